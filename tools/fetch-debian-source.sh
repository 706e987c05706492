#!/usr/bin/env bash
# Unpacks Debian's own source package PACKAGE into FOLDER, for the Windows build to compile
# (cmake/libsodium, cmake/openssl). Once: a FOLDER that holds it already is left alone. Adds a
# deb-src entry beside the machine's Debian entries when apt knows no source packages (root
# only). A mirror may list a version whose files it does not have yet: then the other versions
# apt knows are tried, newest first.
# Usage: fetch-debian-source.sh PACKAGE FOLDER
set -euo pipefail
package=$1
folder=$2

if [ -f "$folder/debian/control" ]; then exit 0; fi

if ! apt-get source --print-uris "$package" >/dev/null 2>&1; then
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
versions=$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -u |
  sort -r -t' ' -k1,1 --version-sort)
source_dir=
for wanted in "$package" $(printf "$package=%s\n" $versions); do
  rm -rf ./*
  if apt-get source -qq "$wanted" >"$folder.source.log" 2>&1; then
    source_dir=$(find . -maxdepth 1 -type d -name "$package-*" | head -n 1)
    [ -z "$source_dir" ] || break
  fi
done
[ -n "$source_dir" ] || { cat "$folder.source.log" >&2; echo "apt-get source gave no $package folder" >&2; exit 1; }
echo "Unpacked Debian's $package source ($(basename "$source_dir")) for the Windows build"
mv "$source_dir" "$folder"
cd /
rm -rf "$work" "$folder.source.log"
