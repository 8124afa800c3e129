# The commands of the README. `make test` and `make run` install what is missing first.
SHELL := /bin/bash
JOBS ?= 2

.PHONY: all setup ui-build build build-asan build-tsan build-fuzz build-windows test-windows package-windows test-windows-program test test-unit run bench fuzz crash-test format format-check clean ui-dev package package-check release-build install-user uninstall-user run-headless
FUZZ_SECONDS ?= 300

all: build

setup:
	@scripts/setup

# The shell embeds the built web UI, so the page is built first.
ui-build: setup
	cd ui && npm run build --silent

build: ui-build
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

# ThreadSanitizer: only the concurrency tests are built and run.
build-tsan: setup
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target tracker_concurrency_test

build-fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# The core and the Windows services for 64-bit Windows, cross-built with mingw-w64. The
# third-party libraries are built once from Debian's sources into build/win-deps.
build-windows: ui-build
	scripts/windows-deps.sh
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# The Windows build's unit and service tests under Wine (label windows), in the build folder's
# own prefix and a private X server; nothing is left running.
test-windows: build-windows
	scripts/windows-tests build/windows -L windows

# The Windows installer (NSIS, per user): build/windows/vorn-VERSION-windows-x86_64-setup.exe,
# with vorn.exe, the page built into it, and the WebView2 loader from the SDK's NuGet package.
package-windows: ui-build build-windows
	cmake --build --preset windows -j $(JOBS) --target vorn_installer

# The installer and the installed program under Wine, in a prefix and X server of their own.
test-windows-program: package-windows
	cmake --build --preset windows -j $(JOBS) --target vorn_probe
	ctest --preset windows -L windows -R windows_installed_program_test

# Every test of the default build, the unit tests again under ASan + UBSan, a short run of
# every fuzz target, the release package checked as a distribution would, and the Windows
# cross-build's tests under Wine.
test: build build-asan build-tsan build-fuzz build-windows
	ctest --preset default
	ctest --preset asan
	ctest --preset tsan
	scripts/fuzz 15
	JOBS=$(JOBS) scripts/package-check
	scripts/windows-tests build/windows -L windows

# The release package, built in build/package-check with a throwaway update key: lintian,
# AppStream and desktop-entry validation, an install with dpkg into a throwaway root, the
# per-user tarball (scripts/package-check).
package-check: ui-build
	JOBS=$(JOBS) scripts/package-check

fuzz: build-fuzz
	scripts/fuzz $(FUZZ_SECONDS)

# The outbox's crash consistency at full length: every crash point, then 500 kills at random
# moments (`make test` runs every crash point once and 10 random kills).
CRASH_KILLS ?= 500
crash-test: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target crash_child vorn-devserver
	python3 tests/integration/crash/crash_driver.py --random-kills $(CRASH_KILLS) \
	  --devserver build/default/devserver/vorn-devserver \
	  --child build/default/tests/integration/crash/crash_child --anon-key-header devserver/anon_key.h

test-unit: build
	ctest --preset default -L unit

run: build
	@scripts/run

# The web page alone in a browser, on its in-page simulation (Vite dev server, 127.0.0.1).
ui-dev: setup
	cd ui && npm run dev

# The shipped build (no test hooks, no WebDriver). It trusts the releases' signing key and reads
# the manifest over https, given here or on the command line; a build that never updates itself
# says so with VORN_SELF_UPDATE=OFF (docs/updates.md):
#   make package VORN_UPDATE_PUBKEY="$$(base64 -w0 vorn-release.pub)" VORN_UPDATE_MANIFEST_URL=https://...
#   make package VORN_SELF_UPDATE=OFF
RELEASE_SETTINGS = $(if $(VORN_UPDATE_PUBKEY),-DVORN_UPDATE_PUBKEY=$(VORN_UPDATE_PUBKEY)) \
  $(if $(VORN_UPDATE_MANIFEST_URL),-DVORN_UPDATE_MANIFEST_URL=$(VORN_UPDATE_MANIFEST_URL)) \
  $(if $(VORN_SELF_UPDATE),-DVORN_SELF_UPDATE=$(VORN_SELF_UPDATE))

release-build: ui-build
	cmake --preset release $(RELEASE_SETTINGS) >/dev/null
	cmake --build --preset release -j $(JOBS)

# A Debian package (installs to /usr; updated by the package manager) with its symbols package
# vorn-dbgsym, and a tarball for a per-user install that updates itself (unpack, then
# ./install-user install).
package: release-build
	@scripts/package build/release >/dev/null
	@scripts/install-user tarball build/release >/dev/null
	@ls -1 build/release/*.deb build/release/*.tar.gz

# Vorn for this user only, in ~/.local (scripts/install-user): the shipped build, or an
# existing build folder with INSTALL_FROM=build/default (what the tests use).
INSTALL_FROM ?=
install-user: $(if $(INSTALL_FROM),,release-build)
	@scripts/install-user install $(if $(INSTALL_FROM),$(INSTALL_FROM),build/release)

uninstall-user:
	@scripts/install-user uninstall

run-headless: build
	@scripts/run --headless

bench: build
	@scripts/bench

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
