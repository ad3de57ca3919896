# Front door of the build. Everything lands under $(BUILD); set BUILD=... to
# keep separate trees side by side (each tree also gets its own Wine prefixes).
BUILD   ?= build
JOBS    ?= $(shell nproc)
HOST    := $(BUILD)/host
RELEASE := $(BUILD)/host-release
WIN32   := $(BUILD)/win32
FUZZ    := $(BUILD)/fuzz
CMAKE_GEN := -G Ninja

export ORV_BUILD := $(abspath $(BUILD))

.PHONY: all deps host release win32 fuzz test test-host test-win32 test-e2e demo bench clean

all: host win32

deps:
	@./scripts/install-deps.sh

# Host tree: portable code, the packaging tool and the host tests, with
# AddressSanitizer and UBSan.
host:
	@cmake -S . -B $(HOST) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON >/dev/null
	@cmake --build $(HOST) -j $(JOBS)

# Optimised host tree, for benchmarks and fast packing.
release:
	@cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

# Windows tree: the engine, the Windows unit tests and the test helpers.
win32:
	@cmake -S . -B $(WIN32) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WIN32) -j $(JOBS)

# libFuzzer targets, built with clang.
fuzz:
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) --target fuzzers

test: deps
	@$(MAKE) --no-print-directory host win32 release fuzz
	@$(MAKE) --no-print-directory test-host test-win32 test-e2e

test-host:
	@cd $(HOST) && ctest --output-on-failure -j $(JOBS)
	@./tests/harness/fuzz-smoke.sh $(FUZZ)

test-win32:
	@./tests/harness/with-wine ctest --test-dir $(WIN32) --output-on-failure

test-e2e:
	@./tests/harness/with-wine /usr/bin/python3 -m pytest -q tests/e2e

demo: deps
	@$(MAKE) --no-print-directory host win32 release
	@./tests/harness/with-wine ./scripts/demo.sh

bench: deps
	@$(MAKE) --no-print-directory release win32
	@./bench/run.sh

clean:
	rm -rf $(BUILD)
