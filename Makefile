# Wraps CMake. `make` builds the program alone; `make run` builds it and runs it in demo/;
# `make test` runs every test stage and ends with one summary of them all; `make package`
# makes the Debian package and the Windows zips. Each target first installs the Debian
# packages it misses when run as root with apt-get (tools/install-deps.sh), and otherwise
# names the one command to run.
BUILD       ?= build
RUN_BUILD   ?= build-run
ASAN_BUILD  ?= build-asan
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64
PKG_DIR     ?= build-packages
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
COVERAGE_BUILD ?= build-coverage
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
export JOBS
SHELL       := /bin/bash
.SHELLFLAGS := -o pipefail -c

# The results of each test stage, summed up at the end of `make test` by tests/summary.sh.
STAGES   = $(BUILD)/stages
STAGE_NATIVE    = $(STAGES)/1-native.txt
STAGE_SANITIZED = $(STAGES)/2-sanitized.txt
STAGE_WIN32     = $(STAGES)/3-win32.txt
STAGE_WIN64     = $(STAGES)/4-win64.txt
STAGE_PACKAGES  = $(STAGES)/5-packages.txt
STAGE_MEMCHECK  = $(STAGES)/6-memcheck.txt
STAGE_FUZZ      = $(STAGES)/7-fuzz.txt
STAGE_CROSS     = $(CROSS:%=$(STAGES)/9-cross-%.txt)
STAGE_HOSTILE   = $(STAGES)/10-hostile-root.txt $(STAGES)/10-hostile-nobody.txt
STAGE_LOADED    = $(STAGES)/11-loaded.txt
STAGE_RELEASES  = $(foreach release,$(RELEASES),\
  $(foreach stage,1-chroot 2-native 3-sanitized 4-packages,$(STAGES)/12-$(release)-$(stage).txt))
# The unit tests in the builds users and packagers make: one results file per build.
EXTRA_BUILDS = gcc-release gcc-minsizerel clang-release clang-libcxx-release
STAGE_EXTRA  = $(EXTRA_BUILDS:%=$(STAGES)/8-%.txt)

# Stages that CI adds to `make test`: MEMCHECK=yes runs the end-to-end cases under valgrind,
# FUZZ=SECONDS runs each fuzz target that long, CROSS="ARCH..." runs test-cross for each of
# those Debian architectures, with CROSS_CTEST as ctest's choice of tests (-L unit: the unit
# tests alone; empty: every test), HOSTILE=yes runs test-hostile-caller, LOADED=yes
# test-loaded, and RELEASES="RELEASE..." test-release for each of those Debian releases.
MEMCHECK ?= no
HOSTILE  ?= no
LOADED   ?= no
FUZZ     ?= 0
CROSS    ?=
CROSS_CTEST ?=
RELEASES ?=

.PHONY: all build build-run run test test-native test-sanitized test-builds test-windows test-win32 \
  test-win64 test-package test-memcheck test-fuzz test-cross test-hostile-caller test-loaded \
  test-release package bench fuzz coverage install clean \
  deps-run deps-suite deps-package deps-test deps-windows deps-bench deps-fuzz deps-stage-fuzz \
  deps-stage-memcheck

# A plain `make` builds the program and its error-text file, as `make run` does, and installs
# only what that build needs: the test set comes with `make build` and `make test`.
all: build-run

# $(call cmake_build,FOLDER,CONFIGURE OPTIONS,TARGETS): configures FOLDER when it needs it and
# builds TARGETS, or everything, with warnings as errors (tools/cmake-build.sh).
cmake_build = tools/cmake-build.sh $(1) "$(strip $(3))" $(2)

deps-run:
	@tools/install-deps.sh run
deps-suite:
	@tools/install-deps.sh suite
deps-package:
	@tools/install-deps.sh package
deps-test:
	@tools/install-deps.sh test
# The Windows packages are installed when possible; where they cannot be, the Windows stages
# of `make test` are skipped and say which command installs them.
deps-windows:
	@if [ "$$(id -u)" = 0 ]; then tools/install-deps.sh windows || true; fi
deps-bench:
	@tools/install-deps.sh bench
deps-fuzz:
	@tools/install-deps.sh fuzz
# The memcheck and fuzz stages likewise: installed as root; otherwise the stage is recorded as
# not run, with the command that installs what it misses.
deps-stage-memcheck:
	@if [ "$$(id -u)" = 0 ]; then tools/install-deps.sh memcheck || true; fi
deps-stage-fuzz:
	@if [ "$$(id -u)" = 0 ]; then tools/install-deps.sh fuzz || true; fi

# The program and its error-text file alone, without the test libraries: for run, install and
# package.
RUN_OPTIONS = -DBOOKDECODE_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
build-run: deps-run
	@$(call cmake_build,$(RUN_BUILD),$(RUN_OPTIONS),bookdecode quelb_eer)

# Runs the program on the sample book in demo/, reading the terminal.
run: build-run
	cp $(RUN_BUILD)/quelb.eer demo/quelb.eer
	cd demo && $(abspath $(RUN_BUILD))/bookdecode

# The test builds look for quelb.eer last in a data folder of their own that nothing fills, so
# that an installed copy of the program on this machine cannot change what the tests see.
TEST_DATA_DIR = -DBOOKDECODE_DATA_DIR=$(abspath $(1))/share/bookdecode

# Everything, tests and benchmarks included.
build: deps-suite
	@$(call cmake_build,$(BUILD),$(call TEST_DATA_DIR,$(BUILD)),)

# Every stage, whatever the ones before gave, then the summary; fails if any stage failed.
test: deps-test deps-windows
	@rm -rf $(STAGES); status=0; \
	for stage in test-native test-sanitized $(EXTRA_BUILDS:%=test-build-%) test-win32 test-win64 test-package \
	    $(if $(filter yes,$(MEMCHECK)),test-memcheck) $(if $(filter-out 0,$(FUZZ)),test-fuzz) \
	    $(CROSS:%=test-cross-%) $(if $(filter yes,$(HOSTILE)),test-hostile-caller) \
	    $(if $(filter yes,$(LOADED)),test-loaded) $(RELEASES:%=test-release-%); do \
	  $(MAKE) --no-print-directory $$stage WINDOWS_OPTIONAL=yes || status=1; \
	done; \
	tests/summary.sh $(STAGE_NATIVE) $(STAGE_SANITIZED) $(STAGE_EXTRA) $(STAGE_WIN32) $(STAGE_WIN64) \
	  $(STAGE_PACKAGES) $(if $(filter yes,$(MEMCHECK)),$(STAGE_MEMCHECK)) \
	  $(if $(filter-out 0,$(FUZZ)),$(STAGE_FUZZ)) $(STAGE_CROSS) \
	  $(if $(filter yes,$(HOSTILE)),$(STAGE_HOSTILE)) $(if $(filter yes,$(LOADED)),$(STAGE_LOADED)) \
	  $(STAGE_RELEASES) || status=1; \
	exit $$status

test-native: build
	@echo "== native: the whole suite ($(BUILD))"
	@rm -f $(STAGE_NATIVE)
	@tests/run-ctest.sh "native ($(BUILD))" $(BUILD) $(STAGE_NATIVE) $(BUILD)/ctest.log

# The native suite run by a hostile caller, as root and as nobody (tests/hostile-caller.sh): a
# long PATH, umask 077, a private TMPDIR, no HOME, the C and a UTF-8 locale, a checkout path
# with blanks and letters beyond ASCII, a /tmp of mode 0755 and 61 descriptors left open, in a
# copy of the sources and a build of its own in HOSTILE_BUILD. Each run's counts must be those
# of the plain native run, made first when it is missing.
HOSTILE_BUILD ?= build-hostile
test-hostile-caller: deps-test
	@[ -f $(STAGE_NATIVE) ] || $(MAKE) --no-print-directory test-native || true
	@echo "== hostile caller: the native suite in a hostile caller's environment ($(HOSTILE_BUILD))"
	@tests/hostile-caller.sh $(HOSTILE_BUILD) $(STAGE_HOSTILE) $(STAGE_NATIVE)

# The native suite once more, beside one busy loop per processor (tests/under-load.sh); its
# counts must be those of the plain run, made first when it is missing.
test-loaded: build
	@[ -f $(STAGE_NATIVE) ] || $(MAKE) --no-print-directory test-native || true
	@echo "== loaded: the native suite beside a busy loop on every processor ($(BUILD))"
	@rm -f $(STAGE_LOADED)
	@STAGE_LINE=no tests/under-load.sh tests/run-ctest.sh "native under load ($(BUILD))" $(BUILD) \
	  $(STAGE_LOADED) $(BUILD)/ctest-loaded.log; \
	tests/summary.sh --same-counts $(STAGE_NATIVE) $(STAGE_LOADED); \
	tests/summary.sh --stage $(STAGE_LOADED)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitized: deps-suite
	@echo "== sanitized: the whole suite under ASan and UBSan ($(ASAN_BUILD))"
	@rm -f $(STAGE_SANITIZED)
	@$(call cmake_build,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DBOOKDECODE_SANITIZE=ON $(call TEST_DATA_DIR,$(ASAN_BUILD)),)
	@tests/run-ctest.sh "sanitized ($(ASAN_BUILD))" $(ASAN_BUILD) $(STAGE_SANITIZED) \
	  $(ASAN_BUILD)/ctest.log

# The unit tests built as users and packagers build: GCC in Release and in MinSizeRel and Clang
# in Release, with its own C++ library (libc++) as well, each with warnings as errors, in
# build-gcc-release/, build-gcc-minsizerel/, build-clang-release/ and
# build-clang-libcxx-release/. Only the unit tests and what they link are built; with libc++,
# GoogleTest too, from its sources (tools/build-googletest.sh).
LIBCXX = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++
extra_build_options = $(strip \
  $(if $(findstring clang,$(1)),-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++,\
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) \
  $(if $(findstring libcxx,$(1)),$(LIBCXX) -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
    -DGTest_DIR=$(abspath build-$(1))/googletest/install/lib/cmake/GTest) \
  -DCMAKE_BUILD_TYPE=$(if $(findstring minsizerel,$(1)),MinSizeRel,Release) \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
extra_build_title = $(if $(findstring clang,$(1)),Clang,GCC) $(if $(findstring minsizerel,$(1)),MinSizeRel,Release)$(if $(findstring libcxx,$(1)), with libc++): the unit tests (build-$(1))

test-builds: $(EXTRA_BUILDS:%=test-build-%)

test-build-%: deps-test
	@echo "== $(call extra_build_title,$*)"
	@rm -f $(STAGES)/8-$*.txt
	@mkdir -p $(STAGES) build-$*
	@if { $(if $(findstring libcxx,$*),tools/build-googletest.sh build-$*/googletest $(LIBCXX) &&) \
	    $(call cmake_build,build-$*,$(call extra_build_options,$*),unit_tests); } >build-$*/build.log 2>&1 || \
	    { cat build-$*/build.log; false; }; then \
	  tests/run-ctest.sh "$(call extra_build_title,$*)" build-$* $(STAGES)/8-$*.txt \
	    build-$*/ctest.log -L unit; \
	else \
	  printf 'stage\t%s\nfail\tbuild\tthe build failed; see build-%s/build.log\n' \
	    "$(call extra_build_title,$*)" "$*" >$(STAGES)/8-$*.txt; \
	  tests/summary.sh --stage $(STAGES)/8-$*.txt; exit 1; \
	fi

# The Windows programs, cross-built with MinGW-w64 and tested under Wine: the end-to-end cases
# of the native suite run against each .exe, then the Windows-only cases of tests/windows/.
# Inside `make test` (WINDOWS_OPTIONAL=yes) a stage whose tools are missing is recorded as not
# run, with the command that installs them; on its own it fails.
WINE ?= wine
WIN32_TITLE = Windows 32-bit under Wine ($(WIN32_BUILD))
WIN64_TITLE = Windows 64-bit under Wine ($(WIN64_BUILD))
# Wine's loader, 32- or 64-bit: Debian's in /usr/lib/wine, else the one on PATH.
wine_loader = $(or $(wildcard /usr/lib/wine/wine$(1)),$(shell command -v $(if $(1),wine64,$(WINE)) 2>/dev/null))
# Why a Windows stage cannot run here; empty when it can. The loader must have its preloader
# beside it, which reserves the fixed addresses of a Windows process before anything else is
# mapped. Without it Wine reserves them only once its heap is placed, and the kernel places that
# heap at random: now and then over the shared page at 0x7ffe0000, and that run ends with 1
# before the program starts.
windows_missing = $(strip \
  $(if $(shell command -v $(1) 2>/dev/null),,the cross compiler $(1) is missing.) \
  $(if $(shell command -v $(WINE) 2>/dev/null),,$(WINE) is missing.) \
  $(if $(call wine_loader,$(2)),\
    $(if $(wildcard $(call wine_loader,$(2))-preloader),,\
      the Wine preloader $(call wine_loader,$(2))-preloader is missing.),\
    $(if $(2),the 64-bit Wine loader is missing.)))
# The toolchain files of the two Windows builds, which alone name their MinGW-w64 targets.
WIN32_TOOLCHAIN = cmake/toolchain-win32.cmake
WIN64_TOOLCHAIN = cmake/toolchain-win64.cmake
WIN32_CXX := $(shell tools/mingw-tool.sh $(WIN32_TOOLCHAIN) g++)
WIN64_CXX := $(shell tools/mingw-tool.sh $(WIN64_TOOLCHAIN) g++)
WIN32_MISSING = $(call windows_missing,$(WIN32_CXX),)
WIN64_MISSING = $(call windows_missing,$(WIN64_CXX),64)
install_hint = $$(tools/install-deps.sh --check windows 2>&1 | sed -n 's/^  / Install with: /p')

# $(call windows_stage,FOLDER,TOOLCHAIN,MISSING,TITLE,RESULTS)
windows_stage = \
  rm -f $(5); \
  if [ -n "$(3)" ]; then \
    echo "$(4): cannot run: $(3)" >&2; \
    if [ "$(WINDOWS_OPTIONAL)" != yes ]; then echo "$(install_hint)" >&2; exit 1; fi; \
    mkdir -p $(STAGES); printf 'stage\t%s\nnone\t-\t%s%s\n' "$(4)" "$(3)" "$(install_hint)" >$(5); \
    exit 0; \
  fi; \
  echo "== $(4)"; \
  $(call cmake_build,$(1),-DCMAKE_TOOLCHAIN_FILE=$(2),bookdecode quelb_eer) && \
  tests/windows/run.sh "$(4)" $(BUILD) $(1) $(5)

test-windows: test-win32 test-win64

test-win32: build
	@$(call windows_stage,$(WIN32_BUILD),$(WIN32_TOOLCHAIN),$(WIN32_MISSING),$(WIN32_TITLE),$(STAGE_WIN32))

test-win64: build
	@$(call windows_stage,$(WIN64_BUILD),$(WIN64_TOOLCHAIN),$(WIN64_MISSING),$(WIN64_TITLE),$(STAGE_WIN64))

# The Debian source package and binary packages (the program and its -dbgsym), made by
# dpkg-buildpackage, which runs the suite unless DEB_BUILD_OPTIONS holds nocheck, and the
# Windows zips where the cross compilers are installed, in PKG_DIR; the same sources give the
# same bytes wherever and whenever they are built (tools/make-packages.sh).
package: deps-package
	@rm -rf $(PKG_DIR)
	@set -e; win32=; win64=; for arch in 32 64; do \
	  if [ $$arch = 32 ]; then folder=$(WIN32_BUILD) toolchain=$(WIN32_TOOLCHAIN) compiler=$(WIN32_CXX); \
	  else folder=$(WIN64_BUILD) toolchain=$(WIN64_TOOLCHAIN) compiler=$(WIN64_CXX); fi; \
	  if ! command -v $$compiler >/dev/null; then \
	    echo "The $$arch-bit Windows zip is not made: $$compiler is missing."; continue; fi; \
	  $(call cmake_build,$$folder,-DCMAKE_TOOLCHAIN_FILE=$$toolchain,bookdecode quelb_eer); \
	  if [ $$arch = 32 ]; then win32=$$folder; else win64=$$folder; fi; \
	done; \
	tools/make-packages.sh $(PKG_DIR) "$$win32" "$$win64"

# The packages installed into scratch folders and run there (the zips under Wine).
test-package: deps-test package
	@echo "== packages: installed and run ($(PKG_DIR))"
	@rm -f $(STAGE_PACKAGES)
	@WINEPREFIX=$(abspath $(WIN32_BUILD))/wineprefix tests/package/run.sh "packages ($(PKG_DIR))" \
	  $(PKG_DIR) $(STAGE_PACKAGES) "$(WIN32_MISSING)" "$(WIN64_MISSING)"

# The end-to-end cases with every run of the program under valgrind's memcheck, in a build of
# their own (MEMCHECK_BUILD) whose program is linked dynamically.
MEMCHECK_BUILD ?= build-memcheck
test-memcheck: deps-test deps-stage-memcheck
	@echo "== memcheck: the end-to-end cases under valgrind ($(MEMCHECK_BUILD))"
	@rm -f $(STAGE_MEMCHECK)
	@RESULTS=$(STAGE_MEMCHECK) tests/valgrind/run.sh \
	  $(if $(filter-out build-memcheck,$(MEMCHECK_BUILD)),$(MEMCHECK_BUILD))

test-fuzz: deps-stage-fuzz
	@echo "== fuzz: each target for $(FUZZ) seconds ($(FUZZ_BUILD))"
	@rm -f $(STAGE_FUZZ)
	@FUZZ_BUILD=$(FUZZ_BUILD) RESULTS=$(STAGE_FUZZ) bash fuzz/run.sh $(FUZZ)

# The program and the tests cross-built for the Debian architecture ARCH (arm64, armhf, i386,
# ppc64el, riscv64, s390x, mips64el: tools/cross-targets.txt) in build-cross-ARCH, and run under
# qemu-user; CROSS_CTEST chooses the tests (tests/cross/run.sh).
test-cross: deps-test
	@if [ -z "$(ARCH)" ]; then \
	  echo "Name the architecture: make test-cross ARCH=ARCH, one of:$$(awk '$$1 !~ /^#/ { printf " %s", $$1 }' tools/cross-targets.txt)" >&2; \
	  exit 2; fi
	@echo "== $(ARCH) under qemu-user: $(or $(CROSS_CTEST),the whole suite) (build-cross-$(ARCH))"
	@tests/cross/run.sh $(ARCH) build-cross-$(ARCH) $(STAGES)/9-cross-$(ARCH).txt $(CROSS_CTEST)

test-cross-%:
	@$(MAKE) --no-print-directory test-cross ARCH=$*

# The README's two commands and the native and sanitized stages on the Debian release RELEASE
# (bookworm, trixie or sid), in a clean chroot of it that stays in $(BUILD)/releases/RELEASE for
# the next run, then the package built there by a user who is not root, and checked (PACKAGES=no
# leaves it out). Needs root; otherwise each stage is recorded as not run (tests/release/run.sh).
test-release:
	@if [ -z "$(RELEASE)" ]; then \
	  echo "Name the Debian release: make test-release RELEASE=RELEASE, one of: bookworm trixie sid" >&2; \
	  exit 2; fi
	@tests/release/run.sh $(RELEASE) $(BUILD)/releases/$(RELEASE) $(STAGES)

test-release-%:
	@$(MAKE) --no-print-directory test-release RELEASE=$*

# Release build, then the microbenchmarks and the whole-process timings of bench/run.sh (its
# tools installed first: strace, valgrind, GNU time, perf, Google Benchmark); where
# a Windows cross compiler and Wine are installed, Release builds of the Windows program in
# BENCH_WIN32_BUILD and BENCH_WIN64_BUILD are timed under Wine as well.
BENCH_WIN32_BUILD ?= $(BENCH_BUILD)-win32
BENCH_WIN64_BUILD ?= $(BENCH_BUILD)-win64
# $(call bench_windows_build,FOLDER,TOOLCHAIN): a Release build of the Windows program.
bench_windows_build = cmake -S . -B $(1) $$(command -v ninja >/dev/null && echo -G Ninja) -DCMAKE_BUILD_TYPE=Release \
  -DBOOKDECODE_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=$(2) && cmake --build $(1) -j $(JOBS) --target bookdecode quelb_eer
bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) $$(command -v ninja >/dev/null && echo -G Ninja) -DCMAKE_BUILD_TYPE=Release -DBOOKDECODE_TESTS=OFF -DBOOKDECODE_WERROR=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(if $(WIN32_MISSING),,$(call bench_windows_build,$(BENCH_WIN32_BUILD),$(WIN32_TOOLCHAIN)))
	$(if $(WIN64_MISSING),,$(call bench_windows_build,$(BENCH_WIN64_BUILD),$(WIN64_TOOLCHAIN)))
	if [ -x $(BENCH_BUILD)/bench/reading_bench ]; then $(BENCH_BUILD)/bench/reading_bench; fi
	$(if $(WIN32_MISSING),,WIN32_BUILD=$(BENCH_WIN32_BUILD)) $(if $(WIN64_MISSING),,WIN64_BUILD=$(BENCH_WIN64_BUILD)) \
	  bash bench/run.sh $(BENCH_BUILD)

# Each libFuzzer target for FUZZ_SECONDS (a minute), built with clang in FUZZ_BUILD, with
# clang and its libFuzzer runtime (Debian: libclang-rt-14-dev) installed first.
FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	FUZZ_BUILD=$(FUZZ_BUILD) bash fuzz/run.sh $(FUZZ_SECONDS)

# The native suite in a build with coverage instrumentation (COVERAGE_BUILD), then line,
# function and branch coverage per run-time file and an HTML report in COVERAGE_BUILD/coverage/.
# A measure for developers: not part of `make test`, and no threshold.
coverage: deps-test
	@tools/install-deps.sh coverage
	@if [ -d $(COVERAGE_BUILD) ]; then find $(COVERAGE_BUILD) -name '*.gcda' -delete; fi
	@$(call cmake_build,$(COVERAGE_BUILD),-DCMAKE_BUILD_TYPE=Debug -DBOOKDECODE_COVERAGE=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON,)
	@tools/coverage.sh $(COVERAGE_BUILD)

# The program looks in the data folder under PREFIX for its error texts, so the build is
# configured with that prefix before it is installed there.
PREFIX ?= /usr/local
install: build-run
	@cmake -S . -B $(RUN_BUILD) --log-level=WARNING -DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX)) >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS) --target bookdecode quelb_eer >/dev/null
	cmake --install $(RUN_BUILD)

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(ASAN_BUILD) $(WIN32_BUILD) $(WIN64_BUILD) $(PKG_DIR) \
	  $(BENCH_BUILD) $(BENCH_WIN32_BUILD) $(BENCH_WIN64_BUILD) $(FUZZ_BUILD) $(MEMCHECK_BUILD) $(EXTRA_BUILDS:%=build-%) \
	  $(COVERAGE_BUILD) $(HOSTILE_BUILD) build-cross-* demo/quelb.eer
