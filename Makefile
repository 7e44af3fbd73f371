# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
# `make run` and `make bench` use the optimised build; `make test` builds the whole suite with AddressSanitizer
# and UndefinedBehaviorSanitizer in a folder of its own, runs it, then builds only the memory-scan programs in the
# optimised folder and runs their scans there (freed copies stay visible without the sanitizer's quarantine),
# then runs every fuzz harness briefly.
BUILD ?= build
TEST_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# Tests wait on timers, child processes and files for part of their time: two per core keep the cores busy.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
FUZZ_SECONDS ?= 600

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	bash scripts/stage.sh install-deps bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) --parallel $(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

# Each stage prints its wall and CPU time.
test: deps
	bash scripts/stage.sh configure cmake -S . -B $(TEST_BUILD) -G Ninja -DKV_SANITIZE=ON
	bash scripts/stage.sh build-libraries cmake --build $(TEST_BUILD) --parallel $(JOBS) --target kv_libraries
	bash scripts/stage.sh build-tests cmake --build $(TEST_BUILD) --parallel $(JOBS)
	bash scripts/stage.sh build-fuzz bash scripts/fuzz.sh --build-only $(TEST_BUILD)
	bash scripts/stage.sh run-tests ctest --test-dir $(TEST_BUILD) --output-on-failure --parallel $(TEST_JOBS)
	bash scripts/stage.sh configure-plain cmake -S . -B $(BUILD) -G Ninja
	bash scripts/stage.sh build-memory-scans cmake --build $(BUILD) --parallel $(JOBS) --target kv_memory_scan_tests
	bash scripts/stage.sh run-memory-scans ctest --test-dir $(BUILD)/tests/memory_scans -L memory_scan --output-on-failure --parallel $(TEST_JOBS)
	bash scripts/stage.sh run-fuzz bash scripts/fuzz.sh $(TEST_BUILD)

bench: build
	bash scripts/bench.sh $(BUILD)

fuzz: deps
	KV_FUZZ_SECONDS=$(FUZZ_SECONDS) KV_FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh $(TEST_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
