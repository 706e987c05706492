#!/usr/bin/env bash
# Builds libsodium for the Windows programs from Debian's own source package with
# the mingw-w64 compilers: a static library and its headers under PREFIX. Once:
# a PREFIX that holds them already is left alone. Adds a deb-src entry beside
# the machine's Debian entries when apt knows no source packages (root only).
# Usage: build-windows-libsodium.sh PREFIX [C-COMPILER]
set -euo pipefail
prefix=$1
cc=${2:-x86_64-w64-mingw32-gcc-posix}
host=x86_64-w64-mingw32

if [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ]; then exit 0; fi

if ! apt-get source --print-uris libsodium >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "apt has no deb-src entry for Debian's source packages; run this once as root to add one." >&2
    exit 1
  fi
  entry=/etc/apt/sources.list.d/kelvaris-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$entry"
  else
    entry=/etc/apt/sources.list.d/kelvaris-deb-src.list
    sed -n -E 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$entry"
  fi
  echo "Added $entry for Debian's source packages"
  apt-get update -qq
fi

work="$prefix.work"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
apt-get source -qq libsodium >source.log 2>&1 || { cat source.log >&2; exit 1; }
source_dir=$(find . -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
[ -n "$source_dir" ] || { echo "apt-get source gave no libsodium folder" >&2; exit 1; }
cd "$source_dir"

# Debian's source holds no configure script: its build makes it first, as here.
autoreconf -fi >"$work/autoreconf.log" 2>&1 || { tail -n 30 "$work/autoreconf.log" >&2; exit 1; }
# Only the primitives Kelvaris calls are needed (--enable-minimal keeps the one-time
# authenticator); no stack protector, which would need libssp's DLL on Windows.
# The build folder stays out of the objects, so the library is the same wherever it is built.
echo "Building libsodium for Windows ($(basename "$source_dir")) with $cc in $work"
./configure --host="$host" CC="$cc" CFLAGS="-O2 -ffile-prefix-map=$work/=" --prefix="$prefix" \
  --disable-shared --enable-static --enable-minimal --disable-ssp --disable-dependency-tracking \
  >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; exit 1; }
make -j2 >"$work/make.log" 2>&1 || { tail -n 30 "$work/make.log" >&2; exit 1; }
make install >"$work/install.log" 2>&1 || { tail -n 30 "$work/install.log" >&2; exit 1; }
cd /
rm -rf "$work"
