#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build (SQLite, libsodium, fmt, libjpeg-turbo,
# GoogleTest) for x86_64-w64-mingw32 from Debian's own source packages, with Debian's patches
# applied, so Windows links the same versions as the Linux build. The header-only packages
# (nlohmann-json, tl-expected) are copied from the installed Debian packages.
#
# Everything lands in one sysroot inside the build tree and is built once: a stamp naming the
# versions makes later runs return at once. The source packages come through a private apt
# configuration in the work folder; the system's apt settings and lists are never touched.
#
#   scripts/windows-deps.sh [WORK]     (default build/win-deps; the sysroot is WORK/sysroot)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mkdir -p "${1:-$ROOT/build/win-deps}" && cd "${1:-$ROOT/build/win-deps}" && pwd)
SYSROOT=$WORK/sysroot
TRIPLE=x86_64-w64-mingw32
CC=$TRIPLE-gcc-posix
AR=$TRIPLE-ar
TOOLCHAIN=$ROOT/cmake/toolchains/mingw-w64.cmake
JOBS=${JOBS:-2}

# The Linux build's versions: the source packages must match them.
SOURCES=(sqlite3 libsodium fmtlib libjpeg-turbo)
HEADER_PKGS=(nlohmann-json3-dev libexpected-dev)
pkg_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }
want="sqlite3=$(pkg_version libsqlite3-dev) libsodium=$(pkg_version libsodium-dev)"
want+=" fmtlib=$(pkg_version libfmt-dev) libjpeg-turbo=$(pkg_version libturbojpeg0-dev)"
want+=" googletest=$(pkg_version googletest) $(for p in "${HEADER_PKGS[@]}"; do printf '%s=%s ' "$p" "$(pkg_version "$p")"; done)"
STAMP=$SYSROOT/.vorn-deps
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want" ]; then
  exit 0
fi
for tool in "$CC" nasm autoreconf libtoolize dpkg-source tclsh cmake ninja; do
  command -v "$tool" >/dev/null || { echo "windows-deps: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
echo "windows-deps: building the Windows libraries into $SYSROOT"
rm -rf "$SYSROOT" "$WORK/src"
mkdir -p "$SYSROOT/include" "$SYSROOT/lib/pkgconfig" "$WORK/src"

# Private apt: deb-src stanzas for the same archive as the system's binary packages.
A=$WORK/apt
mkdir -p "$A/lists/partial" "$A/cache/archives/partial" "$A/sources.d"
# The system's enabled sources in either format, the deb822 stanzas and the one-line entries.
rm -f "$A"/sources.d/*
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$A/sources.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$A/sources.d/$(basename "$f")"
done
[ -n "$(ls -A "$A/sources.d")" ] || { echo "windows-deps: no apt sources found in /etc/apt" >&2; exit 1; }
printf 'Dir::Etc::SourceList "/dev/null";\nDir::Etc::SourceParts "%s/sources.d";\nDir::State::Lists "%s/lists";\nDir::Cache "%s/cache";\nDir::State::status "/var/lib/dpkg/status";\n' \
  "$A" "$A" "$A" >"$A/apt.conf"
export APT_CONFIG=$A/apt.conf
apt-get -q -o APT::Sandbox::User=root update >/dev/null
cd "$WORK/src"
for s in "${SOURCES[@]}"; do
  v=$(pkg_version "$(case $s in sqlite3) echo libsqlite3-dev;; libsodium) echo libsodium-dev;;
        fmtlib) echo libfmt-dev;; libjpeg-turbo) echo libturbojpeg0-dev;; esac)")
  apt-get -q -o APT::Sandbox::User=root source --download-only "$s=$v" >/dev/null || {
    echo "windows-deps: the archive has no source of $s $v, the version installed here; upgrade it and run again" >&2
    exit 1
  }
done
# dpkg-source applies Debian's patches. It cannot check the uploaders' signatures without the
# developers' keyring; apt has already checked every file against the archive's signed index.
for d in *.dsc; do dpkg-source -q --no-check -x "$d" >/dev/null; done

# Runs one build step with its output in a log, shown only when the step fails: the libraries'
# own build systems are loud about obsolete macros and the like.
quiet() {
  local log=$WORK/src/step.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "windows-deps: failed in $PWD: $*" >&2
    exit 1
  fi
}

cmake_lib() { # src-dir build-dir extra-args...
  local src=$1 bld=$2; shift 2
  quiet cmake -G Ninja -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVORN_WIN_SYSROOT="$SYSROOT" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$SYSROOT" -DBUILD_SHARED_LIBS=OFF "$@"
  quiet ninja -C "$bld" -j "$JOBS" install
}

# SQLite: the amalgamation is generated natively, then compiled once for Windows.
sq=$(ls -d sqlite3-*/)
mkdir -p "$sq/bld" && (cd "$sq/bld" && quiet ../configure --disable-tcl && quiet make sqlite3.c)
$CC -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -c "$sq/bld/sqlite3.c" -o "$WORK/src/sqlite3.o"
$AR rcs "$SYSROOT/lib/libsqlite3.a" "$WORK/src/sqlite3.o"
cp "$sq/bld/sqlite3.h" "$sq/bld/sqlite3ext.h" "$SYSROOT/include/"

# libsodium: only what signature checks need (Ed25519, BLAKE2b), static.
so=$(ls -d libsodium-*/)
(cd "$so" && { [ -x configure ] || quiet ./autogen.sh -s; } &&
  quiet ./configure --host=$TRIPLE CC="$CC" --prefix="$SYSROOT" --disable-shared --enable-minimal &&
  quiet make -j "$JOBS" && quiet make install)

cmake_lib "$(ls -d fmtlib-*/)" "$WORK/src/fmt-build" -DFMT_TEST=OFF -DFMT_DOC=OFF
cmake_lib "$(ls -d libjpeg-turbo-*/)" "$WORK/src/jpeg-build" -DENABLE_SHARED=OFF -DWITH_JPEG8=OFF
cmake_lib /usr/src/googletest "$WORK/src/gtest-build"

# Header-only packages: the installed Debian files, relocated under the sysroot.
for p in "${HEADER_PKGS[@]}"; do
  dpkg-query -L "$p" | while read -r f; do
    case $f in
      /usr/include/* | /usr/share/cmake/* | /usr/lib/cmake/* | /usr/share/pkgconfig/*)
        if [ -f "$f" ]; then install -D -m644 "$f" "$SYSROOT/${f#/usr/}"; fi ;;
    esac
  done
done

echo "$want" >"$STAMP"
echo "windows-deps: done"
