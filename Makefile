# Entry points: `make demo` runs the example flow, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-cpp test-python demo bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@ninja -C $(BUILD) -j $(JOBS)

test: build test-cpp test-python

# The full per-test listing goes to a log; the failures and the summary are printed.
test-cpp:
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600 >$(BUILD)/ctest.log 2>&1; rc=$$?; \
	  grep -v -E '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed +[0-9.]+ sec$$' $(BUILD)/ctest.log; exit $$rc

# pytest only once the module and its tests exist; pytest's "no tests" exit (5) is not a pass.
test-python:
	@if ls tests/python/test_*.py >/dev/null 2>&1 && [ -e $(BUILD)/python ]; then \
	  PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q tests/python; \
	fi

demo: build
	@if [ -f examples/quickstart.py ] && [ -e $(BUILD)/python ]; then \
	  PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) examples/quickstart.py; \
	else \
	  $(BUILD)/core_types_demo; \
	fi

# Benchmarks: every bench/<name>.cpp is the target bench_<name>; the scripts print their figures.
BENCH_TARGETS = $(patsubst bench/%.cpp,bench_%,$(wildcard bench/*.cpp))

bench: build
	@ninja -C $(BUILD) -j $(JOBS) $(BENCH_TARGETS)
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/orders.py --floor $(CURDIR)/$(BUILD)/bench_orders_floor

clean:
	rm -rf $(BUILD)
