# Wraps CMake: `make run` builds and runs the program in demo/, `make test` runs every test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-win32
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-native test-sanitized test-windows test-windows-if-available bench fuzz install clean

all: build

$(BUILD)/build.ninja $(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(firstword $(wildcard $(BUILD)/build.ninja $(BUILD)/Makefile) $(BUILD)/build.ninja)
	cmake --build $(BUILD) -j $(JOBS)

# Runs the program on the sample book in demo/, reading the terminal.
run: build
	cp $(BUILD)/quelb.eer demo/quelb.eer
	cd demo && ../$(BUILD)/bookdecode

test: test-native test-sanitized test-windows-if-available

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitized:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DBOOKDECODE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Release build, then the microbenchmarks and the whole-process timings of bench/run.sh.
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DBOOKDECODE_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	if [ -x $(BENCH_BUILD)/bench/reading_bench ]; then $(BENCH_BUILD)/bench/reading_bench; fi
	bash bench/run.sh $(BENCH_BUILD)

# The 32-bit Windows program, cross-built with MinGW-w64 and tested under Wine: every end-to-end
# case of the native suite runs against build-win32/bookdecode.exe, then the Windows-only cases.
# The error-text compiler runs on the build machine, so it comes from the native build.
WIN_TOOLCHAIN ?= cmake/toolchain-i686-w64-mingw32.cmake
WIN_CXX       ?= i686-w64-mingw32-g++
WINE          ?= wine
# Why the Windows tests cannot run on this machine; empty when they can.
WINDOWS_MISSING = $(strip \
  $(if $(shell command -v $(WIN_CXX) 2>/dev/null),,the cross compiler $(WIN_CXX) is missing (package g++-mingw-w64-i686).) \
  $(if $(shell command -v $(WINE) 2>/dev/null),,$(WINE) is missing (packages wine and wine32:i386).))

test-windows: build
	@if [ -n "$(WINDOWS_MISSING)" ]; then echo "Cannot run the Windows tests: $(WINDOWS_MISSING)" >&2; exit 1; fi
	cmake -S . -B $(WIN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN) -DBOOKDECODE_HOST_TOOLS=$(abspath $(BUILD))
	cmake --build $(WIN_BUILD) -j $(JOBS) --target bookdecode quelb_eer
	tests/windows/run.sh $(BUILD) $(WIN_BUILD)

# Runs the Windows tests where the cross compiler and Wine are installed; elsewhere says why not.
test-windows-if-available:
	@if [ -n "$(WINDOWS_MISSING)" ]; then echo "Windows tests skipped: $(WINDOWS_MISSING)"; \
	else $(MAKE) --no-print-directory test-windows; fi

# Each libFuzzer target for FUZZ_SECONDS (a minute), built with clang in FUZZ_BUILD. Needs
# clang and its libFuzzer runtime (Debian: libclang-rt-14-dev).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_BUILD=$(FUZZ_BUILD) bash fuzz/run.sh $(FUZZ_SECONDS)

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD)
