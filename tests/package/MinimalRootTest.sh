#!/usr/bin/env bash
# Installs the .deb as a careful administrator would, on a minimal Debian 12
# (debootstrap --variant=minbase) with apt-get install --no-install-recommends, and checks
# that the window's rounded face is there, kelvaris-cli takes a file there and back, and
# the window opens on a private Xvfb shared into the root.
# Usage: MinimalRootTest.sh DEB VERSION WORK CACHE
# CACHE keeps the downloaded Debian packages between runs; apt and debootstrap check them.
set -euo pipefail
source "$(dirname "$0")/../support/x-display.sh"
deb=$1 version=$2 work=$3 cache=$4
title='Kelvaris - die perfekte Verschlüsselung'
skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ -f "$deb" ] || fail "no $deb: run 'make package'"
[ "$(id -u)" -eq 0 ] || skip "a minimal root needs root (debootstrap, chroot, mounts)"
command -v debootstrap >/dev/null || skip "no debootstrap here: 'make package-deps' installs it"

# Every mount of this test, debootstrap's too, lives in a mount namespace of its own, so none
# outlives it, even when it is killed: a mount left under the build folder would let a later
# rm -rf reach the system's files.
if [ "${KELVARIS_OWN_MOUNT_NAMESPACE:-}" != 1 ]; then
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace can be made here (unshare --mount)"
  KELVARIS_OWN_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

# The Debian registry this machine installs from: "URI SUITE" for bookworm and its updates,
# from one-line and deb822 sources with the main component.
debian_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" && / main( |$)/ { print $2, $3 }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = "" }
      {
        types = ""; uris = ""; suites = ""; components = ""; enabled = "yes"
        lines = split($0, line, "\n")
        for (i = 1; i <= lines; i++) {
          if (line[i] ~ /^#/ || index(line[i], ":") == 0) continue
          key = tolower(substr(line[i], 1, index(line[i], ":") - 1))
          value = " " substr(line[i], index(line[i], ":") + 1) " "
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "components") components = value
          else if (key == "enabled") enabled = tolower(value)
        }
        if (types !~ / deb / || components !~ / main / || enabled ~ /no/) next
        n = split(uris, uri, " ")
        m = split(suites, suite, " ")
        for (u = 1; u <= n; u++) for (s = 1; s <= m; s++) print uri[u], suite[s]
      }' "$file"
  done
}
sources=$(debian_sources | awk '$2 ~ /^bookworm(-updates|-security)?$/' | sort -u)
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || skip "the apt sources here name no Debian 12 (bookworm) registry to debootstrap from"

root=$work/root
cleanup() {
  # The program first, so it does not see its display go.
  end_background
  # The deepest mounts first; --one-file-system keeps rm out of any mount that would not go.
  local mounted
  findmnt -ln -o TARGET | awk -v root="$root/" 'index($0, root) == 1' | sort -r | while read -r mounted; do
    umount "$mounted" 2>/dev/null || umount -l "$mounted" || true
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
cleanup
rm -rf --one-file-system "$work"
mkdir -p "$work" "$cache"
cache=$(realpath "$cache")

echo "debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -20 "$work/debootstrap.log"
  skip "debootstrap could not make a minimal root from $mirror (log above)"
}
echo "debootstrap: done ($SECONDS s)"
awk '{ print "deb", $1, $2, "main" }' <<<"$sources" >"$root/etc/apt/sources.list"
mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

root_environment=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
in_root() { chroot "$root" "${root_environment[@]}" "$@"; }

# What debootstrap fetched is in the root's archive folder already; the rest comes from the
# cache when apt finds it unchanged there.
cp -n "$cache"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
package=$(basename "$deb")
cp "$deb" "$root/tmp/$package"
in_root apt-get update >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  fail "apt-get update in the minimal root"
}
in_root sh -c "cd /tmp && apt-get install -y --no-install-recommends ./$package" >>"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  fail "apt-get install --no-install-recommends ./$package in the minimal root"
}
# The cache keeps the packages installed in this root, and nothing older.
in_root dpkg-query -W -f='${Package}_${Version}_${Architecture}.deb\n' | sed 's/:/%3a/g' >"$work/installed-debs"
cp -n "$root"/var/cache/apt/archives/*.deb "$cache/"
find "$cache" -name '*.deb' -printf '%f\n' | { grep -vxF -f "$work/installed-debs" || true; } |
  sed "s|^|$cache/|" | xargs -r -d '\n' rm -f
[ "$(in_root dpkg-query -W -f='${Version}' kelvaris)" = "$version" ] || fail "kelvaris $version is not installed"
echo "installed: $(grep -o '[0-9]* newly installed' "$work/apt.log") ($SECONDS s)"

# Without fonts-quicksand fontconfig offers DejaVu Sans here.
face=$(in_root fc-match -f '%{family} %{style}' 'Quicksand:bold') || fail "fc-match"
grep -q '^Quicksand.* Bold' <<<"$face" || fail "fc-match 'Quicksand:bold' gives '$face'"
echo "fc-match 'Quicksand:bold': $face"

mkdir "$root/tmp/files"
head -c 100000 /dev/urandom >"$root/tmp/files/original.bin"
cp "$root/tmp/files/original.bin" "$root/tmp/files/bericht.bin"
in_root sh -c 'cd /tmp/files && kelvaris-cli key bericht.kelkey --for bericht.bin &&
  kelvaris-cli encrypt bericht.bin bericht.kelkey && rm bericht.bin &&
  kelvaris-cli decrypt bericht.bin.kelvaris bericht.kelkey' >"$work/cli.log" 2>&1 || {
  cat "$work/cli.log"
  fail "kelvaris-cli key, encrypt and decrypt in the minimal root"
}
! cmp -s "$root/tmp/files/original.bin" "$root/tmp/files/bericht.bin.kelvaris" || fail "the encrypted file is the original"
cmp -s "$root/tmp/files/original.bin" "$root/tmp/files/bericht.bin" || fail "decrypting did not give the file back"
echo "kelvaris-cli: key, encrypt, decrypt: the file came back"

start_x_server "$work" 1024x768 || fail "Xvfb did not start"
display=$DISPLAY
# chroot and env exec, so this is the program's own process.
chroot "$root" "${root_environment[@]}" DISPLAY="$display" /usr/bin/kelvaris >"$work/kelvaris.log" 2>&1 &
background+=($!)
window_is_shown() { DISPLAY=$display xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; }
await window_is_shown || {
  cat "$work/kelvaris.log"
  fail "/usr/bin/kelvaris in the minimal root showed no window titled '$title' on $display"
}
echo "/usr/bin/kelvaris: window '$title' on $display ($SECONDS s)"
