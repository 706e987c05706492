#!/usr/bin/env bash
# Unpacks Debian's own source package of libsodium into FOLDER, for the Windows build to
# compile (cmake/libsodium). Once: a FOLDER that holds it already is left alone. Adds a
# deb-src entry beside the machine's Debian entries when apt knows no source packages
# (root only).
# Usage: fetch-libsodium-source.sh FOLDER
set -euo pipefail
folder=$1

if [ -f "$folder/configure.ac" ]; then exit 0; fi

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

work="$folder.work"
rm -rf "$work" "$folder"
mkdir -p "$work"
cd "$work"
apt-get source -qq libsodium >source.log 2>&1 || { cat source.log >&2; exit 1; }
source_dir=$(find . -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
[ -n "$source_dir" ] || { echo "apt-get source gave no libsodium folder" >&2; exit 1; }
echo "Unpacked Debian's libsodium source ($(basename "$source_dir")) for the Windows build"
mv "$source_dir" "$folder"
cd /
rm -rf "$work"
