# The set-up commands: `make run`, `make test` and `make dist`. Each target
# first installs what its tier is missing from Debian's packages (the tool,
# the Linux tests, the Windows build: scripts/install-deps.sh), then builds
# with CMake's presets.
JOBS ?= $(shell nproc)
# Seconds of search for each fuzz target in `make fuzz`.
FUZZ_SECONDS ?= 180
# The options of `make mutate` (scripts/mutate.py --help); they come after
# -j $(JOBS), so they may set -j too.
MUTATE_ARGS ?= --sample 400 --seed 1

.PHONY: all deps deps-tests deps-windows build run test test-linux test-asan test-windows windows bench \
	test-fuzz test-format fuzz-build fuzz fuzz-keep soak mutate dist test-dist dist-check clean

all: build

deps:
	@bash scripts/install-deps.sh tool tests windows
deps-tests:
	@bash scripts/install-deps.sh tests
deps-windows:
	@bash scripts/install-deps.sh windows

build: deps-tests
	cmake --preset linux -DBUILD_TESTING=ON >/dev/null
	cmake --build --preset linux -j $(JOBS)

# The tool alone: a compiler, CMake, LibYAML and utf8proc; no tests.
run:
	@bash scripts/install-deps.sh tool
	cmake --preset linux -DBUILD_TESTING=OFF >/dev/null
	cmake --build --preset linux -j $(JOBS) --target lol-locale
	./build/linux/lol-locale

test-linux: build
	ctest --preset linux -j $(JOBS)
	python3 fuzz/hostile.py --bin build/linux/lol-locale --cheap

test-asan: deps-tests
	cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan -j $(JOBS)
	ctest --preset linux-asan -j $(JOBS)

# The fuzz targets over their seeds and kept crashers only (no search), and
# the tool with the sanitizers over the test corpus (tests/corpus).
test-fuzz: fuzz-build
	python3 fuzz/run.py check
	cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan -j $(JOBS) --target lol-locale
	python3 fuzz/soak.py --direct --bin build/linux-asan/lol-locale -j $(JOBS)

fuzz-build: deps-tests
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# A bounded search with each fuzz target in turn: FUZZ_SECONDS each.
fuzz: fuzz-build
	python3 fuzz/run.py fuzz --seconds $(FUZZ_SECONDS)

# After a search: fuzz/corpus/<target>/ becomes the small set of inputs that
# reaches every edge the grown corpus reaches, for the next search and for
# make test.
fuzz-keep: fuzz-build
	python3 fuzz/run.py keep

# The tool under valgrind over the test corpus (several minutes), then
# under memory limits 4 KiB apart, then as it is over the hostile inputs
# that are made at run time, in build/.
soak: build
	python3 fuzz/soak.py --bin build/linux/lol-locale -j $(JOBS)
	python3 tests/e2e/memory.py --bin build/linux/lol-locale --step 4096 -j $(JOBS)
	python3 fuzz/hostile.py --bin build/linux/lol-locale

# The mutation run, not part of `make test`: by default 400 mutants of src/
# drawn with seed 1 (of about 3000; MUTATE_ARGS= runs them all, for hours),
# each built into a copy of the tree under build/mutate/ and run against
# the Linux tests; the survivors are the changes no test notices. The
# report: build/mutate/report.json, and a summary on standard output
# (docs/testing.md).
mutate: deps-tests
	python3 scripts/mutate.py -j $(JOBS) $(MUTATE_ARGS)

# The 32-bit Windows exe, cross-compiled: build/windows/lol-locale.exe.
windows: deps-windows
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# After the Linux tests: the exe's resources, then its tests under Wine.
test-windows: windows
	JOBS=$(JOBS) bash tests/windows/run-tests.sh

# Every C and C++ file as clang-format makes it (.clang-format).
test-format: deps-tests
	bash scripts/check-format.sh

test: deps test-format test-linux test-asan test-fuzz test-windows test-dist

# The release zip for players, build/dist/lol-locale-<version>-win32.zip:
# the 32-bit exe that test-windows tests, the guide, the licences, checksums.
# The first time, the notices need Debian's GCC sources package (about 80 MB,
# fetched with apt-get download into build/windows-deps/src; only a few of
# its licence files are kept).
dist: deps-windows
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS) --target lol-locale
	python3 scripts/make-dist.py

test-dist: dist
	python3 tests/dist/notices_test.py
	python3 tests/dist/check_dist.py

# Two `make dist` from clean Windows builds must give the same zip, byte for
# byte (two full builds of the exe and its libraries: a few minutes).
dist-check:
	bash tests/dist/same-bytes.sh

# Benchmarks beside LibYAML and yaml-cpp, on generated inputs under build/.
# `make bench BENCH_QUICK=1` leaves out the 50 MB linearity check;
# BENCH_ROUNDS sets the rounds of timed runs (three times as many for the
# 2 KB and the mixed 1 MiB documents).
BENCH_SIZES = $(if $(BENCH_QUICK),1$(comma)10,1$(comma)10$(comma)50)
BENCH_ROUNDS ?= 5
comma := ,

bench: deps-tests
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS) --target codec_bench roundtrip
	python3 bench/gen.py build/bench-inputs --sizes $(BENCH_SIZES)
	python3 bench/run.py --bin-dir build/linux/bench \
	  --inputs build/bench-inputs --sizes $(BENCH_SIZES) \
	  --repetitions $(BENCH_ROUNDS) --report build/bench-report.md

clean:
	rm -rf build
