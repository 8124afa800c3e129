# The commands of the README. `make test` and `make run` install what is missing first.
SHELL := /bin/bash
JOBS ?= 2

.PHONY: all setup build build-asan test test-unit test-asan run bench format format-check clean ui-dev

all: build

setup:
	@scripts/setup

build: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

# Every test of the default build, then the unit tests again under ASan + UBSan.
test: build build-asan
	ctest --preset default
	ctest --preset asan

test-unit: build
	ctest --preset default -L unit

run: build
	@scripts/run

# The web page alone in a browser, on its in-page simulation (Vite dev server, 127.0.0.1).
ui-dev: setup
	cd ui && npm run dev

bench: build
	@scripts/bench

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
