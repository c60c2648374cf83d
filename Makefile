# Ignistart: the top-level driver. CMake does the real work in build/.
BUILD   ?= build
BOARD   ?= raspi2b
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure test lint fuzz run clean perf bench deb demo-map docs

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@./scripts/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Boots the demo image with the console on this terminal; BOARD= picks another
# board, MODE=svc or MODE=hyp the entry mode of the multi-core boards. Builds only
# what it boots: the image tool and the cross build ("target": the loaders, the
# payloads, the entry shims and the firmware stand-in), none of the unit tests
# and fuzz targets.
RUN_TARGETS = ignistart-image target
RUN_LOADER  = $(if $(filter raspi0 raspi1ap,$(BOARD)),ignistart-armv6,ignistart)
RUN_IMAGE   = $(BUILD)/demo-$(RUN_LOADER).bin

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	$(BUILD)/ignistart-image pack $(BUILD)/$(RUN_LOADER).elf $(BUILD)/payloads/demo.list -o $(RUN_IMAGE)
	$(BUILD)/ignistart-image run $(RUN_IMAGE) --board $(BOARD) $(if $(MODE),--entry $(MODE))

# Long fuzzing: every target for FUZZ_SECONDS on FUZZ_JOBS processes each.
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= 3
FUZZ_TARGETS ?= regions cmdline elf modules image_tool

fuzz: all
	./fuzz/run.sh all $(BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Checks the sources without rewriting them (scripts/lint.sh); `make test` runs
# the same checks as CTest's lint.* tests.
lint: setup
	./scripts/lint.sh

# Boot cost and footprint: prints a table and writes $(BUILD)/perf.json.
perf: all
	python3 bench/perf.py $(BUILD)

# The Debian package of what `cmake --install` installs, into $(BUILD)/deb/.
deb: all
	cd $(BUILD) && cpack -G DEB -B deb

# The README's picture (docs/demo-map.png), drawn again from the build.
demo-map: configure
	cmake --build $(BUILD) -j $(JOBS) --target demo-map

# The READMEs' parts made from the tool's documentation source (the option
# tables, the list file's syntax), written anew.
docs: configure
	cmake --build $(BUILD) -j $(JOBS) --target docs

# The former name of `make perf`.
bench: perf

clean:
	rm -rf $(BUILD)
