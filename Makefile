# The two commands a newcomer needs:
#   make run    installs what is missing, builds, and starts the desktop program
#   make test   installs what is missing, builds, and runs every test
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= 2
# WERROR=ON makes every compiler warning an error, as CI builds (.ci/run); off by default, so
# that a compiler newer than Debian 12's, with warnings of its own, still builds and tests.
WERROR ?= OFF

.PHONY: all deps configure build run test web bench sanitize fuzz-configure fuzz fuzz-png fuzz-image package \
	format format-check tidy clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHALOTRIM_TESTS=ON -DHALOTRIM_WERROR=$(WERROR)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-halotrim $(BUILD)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The page (web/), built as `make test` builds it, served by a plain static server on
# 127.0.0.1 only; Ctrl-C stops it.
WEB_PORT ?= 8000
web: configure
	@cmake --build $(BUILD) --target web_page -j $(JOBS)
	@echo "The page: http://127.0.0.1:$(WEB_PORT)/  (Ctrl-C stops the server)"
	@python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(BUILD)/web/site

# The tests once more, built by clang under AddressSanitizer and UBSan: every one but the
# page's (WebAssembly has no sanitizers) and the two the sanitizers cannot run (tests/ui).
sanitize: deps
	@cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DHALOTRIM_GUI=ON -DHALOTRIM_SANITIZE=ON \
		-DHALOTRIM_WEB=OFF -DHALOTRIM_WERROR=$(WERROR) -DCMAKE_CXX_COMPILER=clang++
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# Speed targets; each benchmark ends with `ratio <name> <measured> <target>` lines.
bench:
	@scripts/install-deps bench
	@cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHALOTRIM_TESTS=OFF -DHALOTRIM_BENCH=ON
	@cmake --build build-bench -j $(JOBS)
	@scripts/run-benchmarks build-bench

# The BMP reader's fuzzer (`fuzz`) and the PNG reader's (`fuzz-png`) for FUZZ_SECONDS each,
# starting from their committed seed corpora; what they find new goes to $(FUZZ_BUILD)/corpus
# and $(FUZZ_BUILD)/corpus-png, crashes to $(FUZZ_BUILD)/crash-* and $(FUZZ_BUILD)/png-crash-*.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
fuzz-configure: deps
	@cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALOTRIM_GUI=OFF \
		-DHALOTRIM_TESTS=OFF -DHALOTRIM_FUZZ=ON -DHALOTRIM_WEB=OFF -DHALOTRIM_WERROR=$(WERROR) \
		-DCMAKE_CXX_COMPILER=clang++

fuzz: fuzz-configure
	@cmake --build $(FUZZ_BUILD) --target fuzz_bmpfile -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/corpus
	@$(FUZZ_BUILD)/fuzz/fuzz_bmpfile -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/ \
		-print_final_stats=1 $(FUZZ_BUILD)/corpus fuzz/corpus

fuzz-png: fuzz-configure
	@cmake --build $(FUZZ_BUILD) --target fuzz_pngfile -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/corpus-png
	@$(FUZZ_BUILD)/fuzz/fuzz_pngfile -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/png- \
		-print_final_stats=1 $(FUZZ_BUILD)/corpus-png fuzz/corpus-png

# The whole path of either format through the image-file layer: read, clean, write, read again;
# seeded from both readers' corpora.
fuzz-image: fuzz-configure
	@cmake --build $(FUZZ_BUILD) --target fuzz_imagefile -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/corpus-image
	@$(FUZZ_BUILD)/fuzz/fuzz_imagefile -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/image- \
		-print_final_stats=1 $(FUZZ_BUILD)/corpus-image fuzz/corpus fuzz/corpus-png

# The Debian packages (halotrim-batch, and halotrim with the desktop program), from the same
# build as `make test`; cpack puts them in $(BUILD)/packages, and each is named on a line
# "package: PATH".
package: build
	@rm -rf $(BUILD)/packages
	@cd $(BUILD) && cpack -G DEB
	@for deb in $(abspath $(BUILD))/packages/*.deb; do echo "package: $$deb"; done

# The C and C++ files of the source tree against .clang-format (clang-format 14): `format-check`
# lists those that differ and fails, `format` formats them in place.
format-check: deps
	@scripts/format-tree --check

format: deps
	@scripts/format-tree --fix

# clang-tidy 14 with .clang-tidy over our own sources, two files at a time, failing on any
# finding. It needs only a configured build with every part on, compiled by clang: nothing is
# compiled but the toolkit's generated headers.
TIDY_BUILD ?= build-tidy
tidy: deps
	@cmake -S . -B $(TIDY_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DHALOTRIM_GUI=ON -DHALOTRIM_TESTS=ON \
		-DHALOTRIM_BENCH=ON -DHALOTRIM_FUZZ=ON -DHALOTRIM_WEB=OFF -DCMAKE_CXX_COMPILER=clang++
	@TIDY_JOBS=$(JOBS) scripts/run-tidy $(TIDY_BUILD)

clean:
	rm -rf $(BUILD) build-asan build-bench build-fuzz build-tidy
