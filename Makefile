# Ignistart: the top-level driver. CMake does the real work in build/.
BUILD   ?= build
BOARD   ?= raspi2b
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure test fuzz run clean bench deb

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@./scripts/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Boots the demo image with the console on this terminal; BOARD= and MODE= pick
# another board or entry (see bench/board.py).
run: all
	./bench/run_demo.py $(BUILD) $(BOARD) $(MODE)

# Long fuzzing: every target for FUZZ_SECONDS on FUZZ_JOBS processes each.
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= 3
FUZZ_TARGETS ?= regions cmdline elf modules image_tool

fuzz: all
	./fuzz/run.sh all $(BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Boot cost and footprint: prints a table and writes $(BUILD)/bench.json.
bench: all
	python3 bench/perf.py $(BUILD)

# The Debian package of what `cmake --install` installs, into $(BUILD)/deb/.
deb: all
	cd $(BUILD) && cpack -G DEB -B deb

clean:
	rm -rf $(BUILD)
