# Entry points: `make demo` runs the example flow, `make test` builds and runs every test (those
# that lift a kernel setting of the whole machine only with LIFT_KERNEL_SETTINGS=1, see below),
# `make test-sanitize` runs them all again under the address and undefined-behaviour sanitizers
# (with a short run of every fuzz program), `make fuzz` runs the fuzz programs for longer,
# `make install` installs the module for the Debian interpreter with pip (`make uninstall`).
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3
CMAKE_FLAGS ?=
# WERROR=ON makes every compiler warning an error (CI sets it); a user's build only warns, so a
# newer compiler's new warnings never stop it.
WERROR ?= OFF

# The sanitizer build (g++) and the fuzz build (clang, libFuzzer) have their own directories.
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-16
FUZZ_CC ?= clang-16
FUZZ_SECONDS ?= 300
FUZZ_SHORT_SECONDS ?= 20

.PHONY: all deps configure build test test-cpp test-python demo bench install uninstall clean \
        test-sanitize sanitize-build sanitize-cpp sanitize-python fuzz fuzz-build fuzz-short

all: build

deps:
	@scripts/install-deps

# Each CMake and ninja run in a build directory holds a lock on the directory (flock), which pip's
# build step (tools/wheel_backend.py) takes too: a `pip install .` that reuses $(BUILD) waits for
# the build running there, rather than running a second ninja in it at once.
LOCKED = flock

# The module is built for $(PYTHON), the interpreter the Python tests and `make install` run, not for
# whichever one CMake would find first on the PATH.
configure: deps
	@mkdir -p $(BUILD) && $(LOCKED) $(BUILD) cmake -S . -B $(BUILD) -G Ninja -DVELMORA_WERROR=$(WERROR) \
	  -DPython3_EXECUTABLE=$(PYTHON) $(CMAKE_FLAGS) >/dev/null

build: configure
	@$(LOCKED) $(BUILD) ninja -C $(BUILD) -j $(JOBS)

test: build test-cpp test-python

# The full per-test listing goes to a log; the failures and the summary are printed (a skipped test
# is named in the summary's list of tests that did not run). A test program runs as long as it takes
# (a loaded machine makes it slower, never failed): a test whose fault is a hang bounds it itself.
test-cpp:
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure >$(BUILD)/ctest.log 2>&1; rc=$$?; \
	  grep -v -E '^ *Start +[0-9]+:|Test +#[0-9]+: .*( Passed|\*\*\*Skipped) +[0-9.]+ sec$$|^Internal ctest changing into directory:' \
	    $(BUILD)/ctest.log; exit $$rc

# pytest's output less the lines in which xdist announces its workers ("bringing up nodes...",
# then a blank line), which it prints on every run; its status is kept in $(1).
PYTEST_OUTPUT = { PYTHONUNBUFFERED=1 $(2); echo $$? >$(1); } | \
  awk '/^bringing up nodes\.\.\.$$/ { skip = 1; next } skip && /^$$/ { skip = 0; next } { skip = 0; print; fflush() }'; \
  exit $$(cat $(1))

# Set LIFT_KERNEL_SETTINGS=1 to run the tests that lift a kernel setting of the whole machine
# (marked lifts_kernel_setting, see tests/python/conftest.py): each changes fs.protected_symlinks,
# fs.protected_hardlinks, fs.protected_regular or fs.lease-break-time for every process while it
# runs, and puts it back as it ends. Without it they skip, saying so, and no setting changes.
LIFT_KERNEL_SETTINGS ?=
LIFTING_ASKED = $(if $(filter 1,$(LIFT_KERNEL_SETTINGS)),VELMORA_TESTS_LIFT_KERNEL_SETTINGS=1 )

# The builds the tests start (pip's, CMake's configures, a program a test compiles) keep to $(JOBS)
# too: they compile one at a time, whichever worker runs them (tests/python/build_support.py), a
# pip build with $(JOBS) compile jobs, so that the run never has more compilers at once. make's
# jobserver cannot reach them: pip closes the descriptors it inherits, and ninja is no client of it.
TEST_BUILD_JOBS = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS)

# The pytest command $(2) over tests/python, its statuses kept beside $(1): the tests that lift a
# kernel setting change how the kernel treats every process, so the others run in parallel first
# and these after, on their own, one at a time, where asked (the reason of each skip is printed
# where not); a failure of either run fails the whole.
PYTEST_APART = ( $(call PYTEST_OUTPUT,$(1).status,$(TEST_BUILD_JOBS) $(2) -n $(JOBS) -m 'not lifts_kernel_setting' tests/python) ); \
  parallel=$$?; \
  ( $(call PYTEST_OUTPUT,$(1)-apart.status,$(TEST_BUILD_JOBS) $(LIFTING_ASKED)$(2) -rs -m lifts_kernel_setting tests/python) ); apart=$$?; \
  [ $$parallel -eq 0 ] && [ $$apart -eq 0 ]

# pytest only once the module and its tests exist; pytest's "no tests" exit (5) is not a pass.
test-python:
	@if ls tests/python/test_*.py >/dev/null 2>&1 && [ -e $(BUILD)/python ]; then \
	  $(call PYTEST_APART,$(BUILD)/pytest,PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q); \
	fi

# The example needs the module alone, so no test program is built for it.
demo: configure
	@if [ -f examples/quickstart.py ]; then \
	  $(LOCKED) $(BUILD) ninja -C $(BUILD) -j $(JOBS) velmora_embedded && \
	  PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) examples/quickstart.py; \
	else \
	  $(LOCKED) $(BUILD) ninja -C $(BUILD) -j $(JOBS) core_types_demo && $(BUILD)/core_types_demo; \
	fi

# pip builds the wheel from the build directory made above (tools/wheel_backend.py) and installs it;
# the build needs nothing from a package index, so none is asked. Debian marks
# its interpreter as managed by dpkg, so pip needs --break-system-packages to install beside it:
# the module goes to /usr/local (or ~/.local without root), where dpkg keeps nothing of its own.
PIP_SYSTEM = $(PYTHON) -m pip --disable-pip-version-check
PIP_SYSTEM_FLAGS = --break-system-packages --root-user-action=ignore

install: build
	@VELMORA_BUILD_DIR=$(CURDIR)/$(BUILD) $(PIP_SYSTEM) install --no-index --no-deps \
	  $(PIP_SYSTEM_FLAGS) .

uninstall:
	@$(PIP_SYSTEM) uninstall --yes $(PIP_SYSTEM_FLAGS) velmora_embedded

# Benchmarks: every bench/<name>.cpp is the target bench_<name>; the scripts print their figures.
BENCH_TARGETS = $(patsubst bench/%.cpp,bench_%,$(wildcard bench/*.cpp))

# bench/orders.py compares order creation with its yardsticks (the engine's statements from C++,
# the least SQL from C++, the engine's statements by hand in Python) and prints the engine's ratio
# to each, median and minimum over the rounds. bench/scale.py measures every landed operation at
# 1k, 10k and 100k rows and the cost of opening (BENCH_SCALE_FLAGS, e.g. --keep DIR to reuse the
# prepared databases, --sizes, --only). bench/memory_crowd.py times 16 processes opening and
# closing ":memory:" databases at one instant (--against MODULE_DIR sets another build beside it).
# bench/kept_journal.py times a first open and write beside an 80 MiB journal SQLite kept at a
# commit against the same beside none, and prints the ratio (the goal: within 2x).
# bench_standard_streams_check times the check of descriptors 0-2 every open makes (one poll)
# against three fcntl calls. bench/connect_counts.py counts the instructions and system calls of
# Python's sqlite3.connect with a read and a close, with the module imported against without.
# bench/copy_and_put_back.py measures the peak memory and time of velmora_files copy and put-back
# of a database over 1 GiB against the sqlite3 shell's .backup and .restore (the goals: within
# 64 MiB of the interpreter with the module imported, and 1.6x for the copy, 1.3x for the put-back).
# bench/churning_locks.py times the open's and keep's refusals of a file held under two names beside
# about 9,600 lock lines of other programs coming and going (--against MODULE_DIR sets another build
# beside it; the goal for the open: within 1.5x of the build it is set against).
BENCH_SCALE_FLAGS ?=

bench: build
	@$(LOCKED) $(BUILD) ninja -C $(BUILD) -j $(JOBS) $(BENCH_TARGETS)
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/orders.py --floor $(CURDIR)/$(BUILD)/bench_orders_floor
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/scale.py $(BENCH_SCALE_FLAGS)
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/memory_crowd.py --rounds 3
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/kept_journal.py
	@$(BUILD)/bench_standard_streams_check
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/connect_counts.py
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/copy_and_put_back.py
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) bench/churning_locks.py

# Every sanitizer report goes to a file, so that none can hide in a captured or discarded
# stream: the run fails when any file is there at the end, whatever the tests said.
SAN_REPORTS = $(CURDIR)/$(SAN_BUILD)/sanitizer-reports
SAN_UBSAN = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(SAN_REPORTS)/ubsan
SAN_CPP_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$(SAN_REPORTS)/asan $(SAN_UBSAN)
# The interpreter is not built with the sanitizers: their runtime (and the C++ library, whose
# exception entry points it must find at start-up) is preloaded into it; CPython's memory held
# until exit is not a leak of ours, and its own allocator would hide our overruns of small objects.
SAN_PYTHON_ENV = LD_PRELOAD="$$(g++ -print-file-name=libasan.so):$$(g++ -print-file-name=libstdc++.so)" \
  PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$(SAN_REPORTS)/asan $(SAN_UBSAN)

# What test-sanitize runs; CI may narrow it to sanitize-cpp when time is short.
SANITIZE_PARTS ?= sanitize-cpp sanitize-python fuzz-short

test-sanitize: sanitize-build
	@rm -rf $(SAN_REPORTS) && mkdir -p $(SAN_REPORTS)
	@$(MAKE) --no-print-directory $(SANITIZE_PARTS); rc=$$?; \
	  if ls $(SAN_REPORTS)/* >/dev/null 2>&1; then \
	    cat $(SAN_REPORTS)/*; echo "test-sanitize: the sanitizer reports above fail the run"; exit 1; \
	  fi; exit $$rc

sanitize-build: deps
	@mkdir -p $(SAN_BUILD) && $(LOCKED) $(SAN_BUILD) cmake -S . -B $(SAN_BUILD) -G Ninja -DVELMORA_SANITIZE=ON \
	  -DVELMORA_WERROR=$(WERROR) -DPython3_EXECUTABLE=$(PYTHON) $(CMAKE_FLAGS) >/dev/null
	@$(LOCKED) $(SAN_BUILD) ninja -C $(SAN_BUILD) -j $(JOBS)

sanitize-cpp:
	@$(SAN_CPP_ENV) $(MAKE) --no-print-directory test-cpp BUILD=$(SAN_BUILD)

sanitize-python:
	@if ls tests/python/test_*.py >/dev/null 2>&1 && [ -e $(SAN_BUILD)/python ]; then \
	  $(call PYTEST_APART,$(SAN_BUILD)/pytest,$(SAN_PYTHON_ENV) PYTHONPATH=$(CURDIR)/$(SAN_BUILD)/python $(PYTHON) -m pytest -q -p no:cacheprovider); \
	fi

fuzz-build: deps
	@fuzz/install-deps
	@mkdir -p $(FUZZ_BUILD) && $(LOCKED) $(FUZZ_BUILD) cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DVELMORA_FUZZ=ON -DVELMORA_WERROR=$(WERROR) \
	  $(CMAKE_FLAGS) >/dev/null
	@$(LOCKED) $(FUZZ_BUILD) ninja -C $(FUZZ_BUILD) -j $(JOBS) fuzz_targets

# A bounded run of every fuzz program; a crash input it finds is kept in fuzz/regressions/<name>/.
fuzz: fuzz-build
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

fuzz-short: fuzz-build
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SHORT_SECONDS) $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
