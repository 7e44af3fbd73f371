# Two commands do everything on a fresh Debian 12 machine: `make run` and `make test`.
# `make run` and `make bench` use the optimised build; `make test` builds the whole suite with AddressSanitizer
# and UndefinedBehaviorSanitizer in a folder of its own, runs it, then runs every fuzz harness briefly.
BUILD ?= build
TEST_BUILD ?= build-asan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) --parallel $(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DKV_SANITIZE=ON
	cmake --build $(TEST_BUILD) --parallel $(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure --parallel $(JOBS)
	bash scripts/fuzz.sh $(TEST_BUILD)

bench: build
	bash scripts/bench.sh $(BUILD)

fuzz: deps
	KV_FUZZ_SECONDS=$(FUZZ_SECONDS) KV_FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh $(TEST_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
