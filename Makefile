# Two commands for a new engineer: `make demo` and `make test`. Both install
# what is missing (scripts/install-deps.sh), configure and build as needed.
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
ARM64_BUILD_DIR ?= build-arm64
LOG_API_BUILD_DIR ?= build-log-api
JOBS ?= $(shell nproc)

.PHONY: all deps configure build demo test test-asan fuzz clean device-deps test-arm64 test-log-api

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	@$(BUILD_DIR)/bin/orvo-calib demo --out out --force

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_SANITIZE=ON -DORVO_BUILD_BENCH=OFF
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (default 60) each; see scripts/run-fuzzers.sh.
fuzz: deps
	@bash scripts/run-fuzzers.sh

# Host tools for the two device-side builds below (cross compiler, qemu-user,
# mmdebstrap, the system log library); native packages only.
device-deps:
	@bash scripts/install-device-deps.sh

# The library, the tool and the whole suite built for arm64 against an
# extracted arm64 root (scripts/arm64-root.sh, cached) and run under qemu-user;
# the cross-architecture test compares the station's outputs with the native
# tool's. Python stays out of the arm64 build.
test-arm64: build device-deps
	@root="$$(bash scripts/arm64-root.sh)" && \
	  cmake -S . -B $(ARM64_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/aarch64-linux-gnu.cmake \
	    -DORVO_ARM64_ROOT="$$root" -DORVO_BUILD_BENCH=OFF -DORVO_BUILD_PYTHON=OFF \
	    -DORVO_CROSS_REFERENCE_TOOL=$(abspath $(BUILD_DIR))/bin/orvo-calib
	@cmake --build $(ARM64_BUILD_DIR) -j $(JOBS)
	@ctest --test-dir $(ARM64_BUILD_DIR) --output-on-failure -j $(JOBS)
	@cat $(ARM64_BUILD_DIR)/tests/cross_arch/cross_arch_figures.txt

# The library built against the real <android/log.h> and the system log
# library (the device's log path), with its station log test.
test-log-api: device-deps
	@cmake -S . -B $(LOG_API_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DORVO_SYSTEM_LOG=ON
	@cmake --build $(LOG_API_BUILD_DIR) -j $(JOBS)
	@ctest --test-dir $(LOG_API_BUILD_DIR) --output-on-failure -j $(JOBS)

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(ARM64_BUILD_DIR) $(LOG_API_BUILD_DIR) build-fuzz out
