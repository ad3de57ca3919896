# Front door of the build. Everything lands under $(BUILD); set BUILD=... to
# keep separate trees side by side (each tree also gets its own Wine prefixes).
BUILD   ?= build
JOBS    ?= $(shell nproc)
HOST    := $(BUILD)/host
RELEASE := $(BUILD)/host-release
WIN32   := $(BUILD)/win32
WIN64   := $(BUILD)/win64
FUZZ    := $(BUILD)/fuzz
CMAKE_GEN := -G Ninja

export ORV_BUILD := $(abspath $(BUILD))

.PHONY: all deps host release win32 win64 fuzz test test-host test-win32 test-e2e demo bench clean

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

# The Windows unit tests built for 64-bit Windows: only for a machine that
# cannot run 32-bit programs (tests/harness/runs-32bit), where they stand in
# for the 32-bit ones.
win64:
	@cmake -S . -B $(WIN64) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WIN64) -j $(JOBS) --target unit_tests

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

# Tests that assert what the 32-bit engine sees of the system (its bitness,
# WoW64 redirection, the 32-bit system folder's libraries): left out of the
# 64-bit build's run.
TESTS_32BIT_ONLY := VariablesWinTest.SystemFoldersAndFallbacks:TargetPrepTest.RestorePointFailuresOfTheSystemLibrary:BatchRunTest.SetValuesReachTheBatchLiterally:FsRedirectionGuard.*:SystemIdentification.AnswersForTheRunningSystem

# On a machine that cannot run 32-bit programs, the Windows unit tests run
# from the 64-bit build under Wine's 64-bit loader, and of the end-to-end
# tests only those of the packaging tool run (the others, which run the
# 32-bit engine, are skipped with the reason): both stages say so.
test-win32:
	@if ./tests/harness/runs-32bit; then \
	  ./tests/harness/with-wine ctest --test-dir $(WIN32) --output-on-failure; \
	else \
	  echo "test-win32: this machine cannot run 32-bit programs: the Windows unit tests run from the 64-bit build" >&2; \
	  ctest --test-dir $(WIN32) --output-on-failure -R engine_imports && \
	  $(MAKE) --no-print-directory win64 && \
	  ORV_WINE_ALLOW_64_ONLY=1 ./tests/harness/with-wine ./tests/harness/wine-run $(WIN64)/unit_tests.exe \
	    --gtest_color=no --gtest_filter=-$(TESTS_32BIT_ONLY); \
	fi

test-e2e:
	@if ./tests/harness/runs-32bit; then \
	  ./tests/harness/with-wine /usr/bin/python3 -m pytest -q tests/e2e; \
	else \
	  echo "test-e2e: this machine cannot run 32-bit programs: every test that runs the engine under Wine is skipped" >&2; \
	  ORV_E2E_WITHOUT_WINE=1 /usr/bin/python3 -m pytest -q -rs tests/e2e; \
	fi

demo: deps
	@$(MAKE) --no-print-directory host win32 release
	@./tests/harness/with-wine ./scripts/demo.sh

bench: deps
	@$(MAKE) --no-print-directory release win32
	@./bench/run.sh

clean:
	rm -rf $(BUILD)
