#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
# With --package also those that make and check the release packages.
set -euo pipefail

packages=(
  cmake make g++ clang-format googletest libbenchmark-dev libsodium-dev libssl-dev
  g++-mingw-w64-x86-64 mingw-w64-tools
  # libsodium and OpenSSL's Poly1305 for Windows are compiled from Debian's source packages
  # (tools/fetch-debian-source.sh); perl writes the latter's assembly
  dpkg-dev perl
  wine wine64 xvfb xauth openbox xdotool wmctrl x11-utils
  qt6-base-dev qt6-translations-l10n fonts-quicksand acl libacl1-dev libattr1-dev
  dbus-daemon at-spi2-core python3-pyatspi
  fuse3 libfuse3-dev pkg-config dosfstools fusefat
)
if [ "${1:-}" = --package ]; then
  packages+=(git dpkg-dev python3 unzip lintian desktop-file-utils appstream debootstrap xdg-utils
             libfile-mimeinfo-perl wixl msitools)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}; run make as root once to install them." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
