# Wraps CMake: `make run` builds and runs the program in demo/, `make test` runs every test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-win32
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-native test-sanitized test-windows bench fuzz install clean

all: build

$(BUILD)/build.ninja $(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(firstword $(wildcard $(BUILD)/build.ninja $(BUILD)/Makefile) $(BUILD)/build.ninja)
	cmake --build $(BUILD) -j $(JOBS)

# Runs the program on the sample book in demo/, reading the terminal.
run: build
	cp $(BUILD)/quelb.eer demo/quelb.eer
	cd demo && ../$(BUILD)/bookdecode

test: test-native test-sanitized

test-native: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitized:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DBOOKDECODE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD)
