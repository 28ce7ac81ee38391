# The two set-up commands: `make run` and `make test`. Each installs what is
# missing from Debian's packages first, then builds with CMake's presets.
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-linux test-asan test-windows windows clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)

run: build
	./build/linux/lol-locale

test-linux: build
	ctest --preset linux -j $(JOBS)

test-asan: deps
	cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan -j $(JOBS)
	ctest --preset linux-asan -j $(JOBS)

# The 32-bit Windows exe, cross-compiled: build/windows/lol-locale.exe.
windows: deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# After the Linux tests: the exe's resources, then its tests under Wine.
test-windows: windows
	JOBS=$(JOBS) bash tests/windows/run-tests.sh

test: test-linux test-asan test-windows

clean:
	rm -rf build
