# The two commands a newcomer needs:
#   make run    installs what the desktop program needs, builds it alone, and starts it
#   make test   installs what is missing, builds everything, and runs every test
# Each kind of build has a folder of its own:
#   build-run/    `make run`: the desktop program alone (Release, GCC)
#   build/        `make test`, `make web`, `make package`: every program, test and the page (Release, GCC)
#   build-clang/  `make sanitize`, the fuzzers and `make tidy`: one clang build serves all three
#   build-bench/  `make bench`: the benchmarks (Release, GCC)
BUILD ?= build
RUN_BUILD ?= build-run
CLANG_BUILD ?= build-clang
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= 2
# WERROR=ON makes every compiler warning an error, as CI builds (.ci/run); off by default, so
# that a compiler newer than Debian 12's, with warnings of its own, still builds and tests.
# Give the clang targets (sanitize, fuzz*, tidy) the same value each time, or the clang build
# is configured anew and compiled again.
WERROR ?= OFF

.PHONY: all deps configure build run test test-stress test-kills web bench sanitize clang-configure fuzz fuzz-png \
	fuzz-image fuzz-all package format format-check tidy clean

all: build

deps:
	@scripts/install-deps test

configure: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHALOTRIM_TESTS=ON -DHALOTRIM_WERROR=$(WERROR)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The desktop program alone, in its own folder: no test program, no page, no npm.
run:
	@scripts/run-halotrim --check-display
	@scripts/install-deps run
	@scripts/build-desktop $(RUN_BUILD) $(JOBS)
	@scripts/run-halotrim $(RUN_BUILD)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite STRESS_RUNS times (default 5) while stress-ng keeps the machine busy: for a
# change to a test that waits on a process, a terminal, a window or a browser. Not part of CI.
STRESS_RUNS ?= 5
test-stress: build
	@scripts/install-deps stress
	@scripts/test-stress $(BUILD) $(STRESS_RUNS) $(JOBS)

# The random-kill test of rewrites in place, KILLS rounds (default 1000; `make test` runs 50):
# each round stops a run at a random moment by SIGKILL, or by Ctrl-C or a termination sent
# twice, and checks that every file is whole, old or new, after the next run. Not part of CI.
KILLS ?= 1000
test-kills: build
	@cd $(BUILD) && HALOTRIM_KILLS=$(KILLS) ./tests/cli/cli_tests \
		--gtest_filter='BatchJournal.EveryFileIsWholeAfterTheNextRunHoweverARewriteInPlaceEnds'

# The page (web/), built as `make test` builds it, served by a plain static server on
# 127.0.0.1:$(WEB_PORT) only; Ctrl-C stops it.
WEB_PORT ?= 8000
web: configure
	@cmake --build $(BUILD) --target web_page -j $(JOBS)
	@scripts/serve-page $(BUILD)/web/site $(WEB_PORT)

# One clang build with AddressSanitizer and UBSan, at -O1: the tests run in it (`sanitize`),
# its libraries carry libFuzzer's coverage so that the fuzz targets link them as they are, and
# its compile_commands.json is clang-tidy's. The benchmarks are configured, for clang-tidy,
# but not built.
clang-configure: deps
	@cmake -S . -B $(CLANG_BUILD) $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DHALOTRIM_GUI=ON -DHALOTRIM_TESTS=ON -DHALOTRIM_BENCH=ON \
		-DHALOTRIM_SANITIZE=ON -DHALOTRIM_FUZZ=ON -DHALOTRIM_WEB=OFF -DHALOTRIM_WERROR=$(WERROR)

# The tests once more, under the sanitizers: every one but the page's (WebAssembly has no
# sanitizers) and the two the sanitizers cannot run (see tests/ui).
sanitize: clang-configure
	@cmake --build $(CLANG_BUILD) -j $(JOBS)
	@cd $(CLANG_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 QT_QPA_PLATFORM=offscreen \
		ctest --output-on-failure -j $(JOBS)

# Speed targets; each benchmark ends with `ratio <name> <measured> <target>` lines.
bench:
	@scripts/install-deps bench
	@cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHALOTRIM_TESTS=OFF -DHALOTRIM_BENCH=ON
	@cmake --build build-bench -j $(JOBS)
	@scripts/run-benchmarks build-bench

# The BMP reader's fuzzer (`fuzz`), the PNG reader's (`fuzz-png`) and the image-file layer's
# (`fuzz-image`) for FUZZ_SECONDS each, from their committed seed corpora; what they find new
# goes to $(CLANG_BUILD)/corpus*, a crash to $(CLANG_BUILD)/*crash-*.
FUZZ_SECONDS ?= 60
FUZZ_RUN = -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1
fuzz: clang-configure
	@cmake --build $(CLANG_BUILD) --target fuzz_bmpfile -j $(JOBS)
	@mkdir -p $(CLANG_BUILD)/corpus
	@$(CLANG_BUILD)/fuzz/fuzz_bmpfile $(FUZZ_RUN) -artifact_prefix=$(CLANG_BUILD)/ $(CLANG_BUILD)/corpus fuzz/corpus

fuzz-png: clang-configure
	@cmake --build $(CLANG_BUILD) --target fuzz_pngfile -j $(JOBS)
	@mkdir -p $(CLANG_BUILD)/corpus-png
	@$(CLANG_BUILD)/fuzz/fuzz_pngfile $(FUZZ_RUN) -artifact_prefix=$(CLANG_BUILD)/png- \
		$(CLANG_BUILD)/corpus-png fuzz/corpus-png

# The whole path of either format through the image-file layer: read, clean, write, read again;
# seeded from both readers' corpora.
fuzz-image: clang-configure
	@cmake --build $(CLANG_BUILD) --target fuzz_imagefile -j $(JOBS)
	@mkdir -p $(CLANG_BUILD)/corpus-image
	@$(CLANG_BUILD)/fuzz/fuzz_imagefile $(FUZZ_RUN) -artifact_prefix=$(CLANG_BUILD)/image- \
		$(CLANG_BUILD)/corpus-image fuzz/corpus fuzz/corpus-png

# All three for FUZZ_SECONDS each, JOBS at a time, as CI runs them.
fuzz-all: clang-configure
	@cmake --build $(CLANG_BUILD) --target fuzz_bmpfile fuzz_pngfile fuzz_imagefile -j $(JOBS)
	@scripts/run-fuzzers $(CLANG_BUILD) $(FUZZ_SECONDS) $(JOBS)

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
# finding, from the clang build's compile_commands.json: nothing is compiled for it but the
# toolkit's generated headers.
tidy: clang-configure
	@TIDY_JOBS=$(JOBS) scripts/run-tidy $(CLANG_BUILD)

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(CLANG_BUILD) build-bench
