# Ignistart: the top-level driver. CMake does the real work in build/.
BUILD   ?= build
BOARD   ?= raspi2b
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure test lint fuzz run clean perf bench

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

# Checks the sources without rewriting them (scripts/lint.sh); `make test` runs
# the same checks as CTest's lint.* tests.
lint: setup
	./scripts/lint.sh

# Boot cost and footprint: prints a table and writes $(BUILD)/perf.json.
perf: all
	python3 bench/perf.py $(BUILD)

# The former name of `make perf`.
bench: perf

clean:
	rm -rf $(BUILD)
