# The two commands a newcomer needs:
#   make run    installs what is missing, builds, and starts the desktop program
#   make test   installs what is missing, builds, and runs every test
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= 2

.PHONY: all deps configure build run test bench sanitize fuzz package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHALOTRIM_TESTS=ON

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-halotrim $(BUILD)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Core, file and batch-tool tests once more under AddressSanitizer and UBSan.
sanitize: deps
	@cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DHALOTRIM_GUI=OFF -DHALOTRIM_SANITIZE=ON \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# Speed targets; each benchmark ends with `ratio <name> <measured> <target>` lines.
bench: deps
	@cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHALOTRIM_TESTS=OFF -DHALOTRIM_BENCH=ON
	@cmake --build build-bench -j $(JOBS)
	@scripts/run-benchmarks build-bench

clean:
	rm -rf $(BUILD) build-asan build-bench build-fuzz
