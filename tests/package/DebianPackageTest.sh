#!/usr/bin/env bash
# Checks the .deb that `make package` wrote.
# Usage: DebianPackageTest.sh contents|lintian|metadata|installs DEB VERSION WORK
set -euo pipefail
check=$1 deb=$2 version=$3 work=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no $deb: run 'make package'"
rm -rf "$work"
mkdir -p "$work"

# A page as man shows it: no warning from groff, in its own language, with the workflow of
# one key per file and nothing that invites using a key twice.
manual_page() {
  local file=$1 page=$2 shown
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --nh --nj --warnings -l "$file" 2>"$work/man-warnings") || fail "man -l $page failed"
  [ ! -s "$work/man-warnings" ] || fail "man -l $page warns: $(cat "$work/man-warnings")"
  local heading=NAME warning="Never use one key file for two files"
  if [[ $page == de/* ]]; then
    heading=BEZEICHNUNG warning="Verwenden Sie eine Schlüsseldatei nie für zwei Dateien"
  fi
  grep -qx "$heading" <<<"$shown" || fail "$page has no $heading section"
  grep -q "$warning" <<<"$(tr -s ' \n' ' ' <<<"$shown")" || fail "$page lacks the warning on key reuse"
  grep -q "kelvaris-cli key bericht.kelkey --for bericht.pdf" <<<"$shown" || fail "$page lacks a key made for one file"
  ! grep -Eq "kelvaris-cli key [^ ]+ [0-9]+[KMG]?$" <<<"$shown" || fail "$page shows a key made for no file in particular"
}

contents() {
  local expected listed
  expected=$(cat <<'LIST'
./usr/
./usr/bin/
./usr/bin/kelvaris
./usr/bin/kelvaris-cli
./usr/share/
./usr/share/applications/
./usr/share/applications/kelvaris.desktop
./usr/share/doc/
./usr/share/doc/kelvaris/
./usr/share/doc/kelvaris/changelog.gz
./usr/share/doc/kelvaris/copyright
./usr/share/icons/
./usr/share/icons/hicolor/
./usr/share/icons/hicolor/128x128/
./usr/share/icons/hicolor/128x128/apps/
./usr/share/icons/hicolor/128x128/apps/kelvaris.png
./usr/share/icons/hicolor/16x16/
./usr/share/icons/hicolor/16x16/mimetypes/
./usr/share/icons/hicolor/16x16/mimetypes/application-x-kelvaris-key.png
./usr/share/icons/hicolor/16x16/mimetypes/application-x-kelvaris-siegel.png
./usr/share/icons/hicolor/256x256/
./usr/share/icons/hicolor/256x256/mimetypes/
./usr/share/icons/hicolor/256x256/mimetypes/application-x-kelvaris-key.png
./usr/share/icons/hicolor/256x256/mimetypes/application-x-kelvaris-siegel.png
./usr/share/icons/hicolor/32x32/
./usr/share/icons/hicolor/32x32/mimetypes/
./usr/share/icons/hicolor/32x32/mimetypes/application-x-kelvaris-key.png
./usr/share/icons/hicolor/32x32/mimetypes/application-x-kelvaris-siegel.png
./usr/share/icons/hicolor/48x48/
./usr/share/icons/hicolor/48x48/apps/
./usr/share/icons/hicolor/48x48/apps/kelvaris.png
./usr/share/icons/hicolor/48x48/mimetypes/
./usr/share/icons/hicolor/48x48/mimetypes/application-x-kelvaris-key.png
./usr/share/icons/hicolor/48x48/mimetypes/application-x-kelvaris-siegel.png
./usr/share/icons/hicolor/64x64/
./usr/share/icons/hicolor/64x64/apps/
./usr/share/icons/hicolor/64x64/apps/kelvaris.png
./usr/share/man/
./usr/share/man/de/
./usr/share/man/de/man1/
./usr/share/man/de/man1/kelvaris-cli.1.gz
./usr/share/man/de/man1/kelvaris.1.gz
./usr/share/man/man1/
./usr/share/man/man1/kelvaris-cli.1.gz
./usr/share/man/man1/kelvaris.1.gz
./usr/share/metainfo/
./usr/share/metainfo/de.kelvaris.Kelvaris.metainfo.xml
./usr/share/mime/
./usr/share/mime/packages/
./usr/share/mime/packages/kelvaris.xml
LIST
)
  listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sort)
  [ "$listed" = "$expected" ] || fail "files differ from the expected list:
$(diff <(echo "$expected") <(echo "$listed"))"
  # Owned by root, and every time stamp the same (SOURCE_DATE_EPOCH).
  dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner | awk '$2 != "0/0" { exit 1 }' ||
    fail "files not owned by root"
  [ "$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4, $5 }' | sort -u | wc -l)" = 1 ] ||
    fail "files with different times"

  local field
  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = kelvaris ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
  [ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
  [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
  # Depends comes from dpkg-shlibdeps: the libraries the two programs link (libsodium for keys, libssl3 for the seal), with versions;
  # and the window's face. Qt's German texts are recommended.
  local depends
  depends=$(field Depends)
  for library in libc6 libstdc++6 libgcc-s1 libqt6core6 libqt6gui6 libqt6widgets6 libsodium23 libssl3; do
    grep -Eq "(^|, )${library//+/\\+} \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks $library: $depends"
  done
  grep -Eq '(^|, )fonts-quicksand(,|$)' <<<"$depends" || fail "Depends lacks fonts-quicksand: $depends"
  [ "$(field Recommends)" = qt6-translations-l10n ] || fail "Recommends: $(field Recommends)"
  # Not through a pipe: grep -q ends at its match, and a writer still writing then fails the pipe.
  grep -q "Never use one key file for two files" <<<"$(field Description)" || fail "Description lacks the key warning"

  dpkg-deb -x "$deb" "$work/root"
  local doc=$work/root/usr/share/doc/kelvaris
  head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
  grep -qx 'License: Expat' "$doc/copyright" || fail "copyright names no Expat (MIT) licence"
  zcat "$doc/changelog.gz" | head -1 | grep -q "^kelvaris ($version) " || fail "changelog does not start at $version"
  local page
  for page in man1/kelvaris man1/kelvaris-cli de/man1/kelvaris de/man1/kelvaris-cli; do
    local file=$work/root/usr/share/man/$page.1.gz
    gzip -t "$file" || fail "$page.1.gz is no gzip file"
    # gzip -n: no file name flag (byte 3) and no time (bytes 4 to 7) in the header.
    [ "$(od -An -tx1 -j3 -N5 "$file" | tr -d ' ')" = 0000000000 ] || fail "$page.1.gz has a name or a time"
    grep -q "^\.TH [A-Z-]* 1 \"[0-9-]*\" \"Kelvaris $version\"" <<<"$(zcat "$file")" || fail "$page.1 lacks date and version"
    manual_page "$file" "$page"
  done
  (cd "$(dirname "$deb")" && sha256sum --check --strict SHA256SUMS) || fail "SHA256SUMS does not match"
  echo "contents: $(grep -c '[^/]$' <<<"$listed") files, Depends: $depends"
}

run_lintian() {
  local output
  output=$(lintian --info --display-info "$deb" 2>&1) || true
  echo "$output"
  if grep -q '^E: ' <<<"$output"; then fail "lintian reports errors"; fi
  # Without Keywords a desktop search for "Verschlüsselung" does not find the program.
  if grep -q 'desktop-entry-lacks-keywords-entry' <<<"$output"; then fail "the desktop entry lacks Keywords"; fi
  echo "lintian: no errors, the desktop entry has keywords"
}

# A PNG file of SIZE x SIZE pixels.
png_is() {
  local file=$1 size=$2
  [ -f "$file" ] || fail "no icon $file"
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$file is no PNG"
  [ "$(od -An -tu1 -j16 -N8 "$file" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')" = "$size $size" ] ||
    fail "$file is not $size x $size pixels"
}

metadata() {
  dpkg-deb -x "$deb" "$work/root"
  local entry=$work/root/usr/share/applications/kelvaris.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate"
  # "Open with" hands the chosen files over; a .kelvaris file offers the program. A key or a seal
  # is never a file to encrypt: neither offers it.
  grep -qx 'Exec=kelvaris %F' "$entry" || fail "Exec does not take files: $(grep '^Exec' "$entry")"
  grep -qx 'MimeType=application/x-kelvaris;' "$entry" || fail "MimeType: $(grep '^MimeType' "$entry")"
  ! grep -Eq '^MimeType=(.*;)?application/x-kelvaris-(key|siegel);' "$entry" ||
    fail "the program opens keys or seals: $(grep '^MimeType' "$entry")"
  # The file types as the desktop will see them, from a MIME database of their own.
  mkdir -p "$work/data/mime/packages"
  cp "$work/root/usr/share/mime/packages/kelvaris.xml" "$work/data/mime/packages/"
  update-mime-database "$work/data/mime" || fail "update-mime-database refuses kelvaris.xml"
  touch "$work/x.kelvaris" "$work/x.kelkey" "$work/x.kelvaris.siegel"
  local file type
  while read -r file type; do
    [ "$(XDG_DATA_DIRS="$work/data:/usr/share" mimetype --brief "$work/$file")" = "$type" ] ||
      fail "$file is not $type"
  done <<'TYPES'
x.kelvaris application/x-kelvaris
x.kelkey application/x-kelvaris-key
x.kelvaris.siegel application/x-kelvaris-siegel
TYPES
  # Three types, each with its German name and an icon of its own that the package brings: the
  # program's for the encrypted file, drawn ones at four sizes for the key and the seal.
  local types
  types=$(python3 - "$work/data/mime/packages/kelvaris.xml" <<'PYTHON'
import sys
import xml.etree.ElementTree as tree
space = "{http://www.freedesktop.org/standards/shared-mime-info}"
for kind in tree.parse(sys.argv[1]).getroot().iter(space + "mime-type"):
    german = [c.text for c in kind.iter(space + "comment") if c.get("{http://www.w3.org/XML/1998/namespace}lang") == "de"]
    icons = [i.get("name") for i in kind.iter(space + "icon")]
    print(kind.get("type"), icons[0] if icons else "-", "|".join(german), sep="\t")
PYTHON
) || fail "kelvaris.xml cannot be read"
  [ "$types" = "$(printf '%s\t%s\t%s\n' \
    application/x-kelvaris kelvaris 'Mit Kelvaris verschlüsselte Datei' \
    application/x-kelvaris-key application-x-kelvaris-key Kelvaris-Schlüssel \
    application/x-kelvaris-siegel application-x-kelvaris-siegel Kelvaris-Siegel)" ] ||
    fail "the file types, their icons and German names are: $types"
  local hicolor=$work/root/usr/share/icons/hicolor icon size
  for size in 48 64 128; do
    png_is "$hicolor/${size}x$size/apps/kelvaris.png" "$size"
  done
  for icon in application-x-kelvaris-key application-x-kelvaris-siegel; do
    for size in 16 32 48 256; do
      png_is "$hicolor/${size}x$size/mimetypes/$icon.png" "$size"
    done
  done
  [ "$(cat "$hicolor"/*/mimetypes/application-x-kelvaris-key.png | sha256sum)" != \
    "$(cat "$hicolor"/*/mimetypes/application-x-kelvaris-siegel.png | sha256sum)" ] || fail "the key and the seal look alike"
  # What a desktop search in either language should find the program by.
  local key word
  while read -r key word; do
    grep -Eq "^$key=(.*;)?$word;" "$entry" || fail "$key lacks '$word': $(grep "^Keywords" "$entry")"
  done <<'WORDS'
Keywords encryption
Keywords one-time pad
Keywords XOR
Keywords\[de\] Verschlüsselung
Keywords\[de\] Entschlüsselung
Keywords\[de\] One-Time-Pad
WORDS
  local metainfo=$work/root/usr/share/metainfo/de.kelvaris.Kelvaris.metainfo.xml
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  # The summary in both languages, a screenshot and the content rating are there.
  grep -q '<summary>' "$metainfo" && grep -q '<summary xml:lang="de">' "$metainfo" || fail "no English and German summary"
  grep -q '<screenshot type="default">' "$metainfo" || fail "no screenshot"
  grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "no content rating"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version"
  echo "metadata: desktop entry, file types and AppStream data valid"
}

installs() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the package needs root"
    exit 77
  fi
  if dpkg-query -W -f='${Status}' kelvaris 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: kelvaris is already installed here, and this test would remove it"
    exit 77
  fi
  trap 'apt-get remove -y -qq kelvaris >/dev/null 2>&1 || true' EXIT
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    fail "apt-get install $deb"
  }
  [ "$(dpkg-query -W -f='${Version}' kelvaris)" = "$version" ] || fail "installed version"
  /usr/bin/kelvaris-cli --help >"$work/help.txt" || fail "kelvaris-cli --help"
  grep -q "^Aufruf: kelvaris-cli \[-q\] encrypt DATEI SCHLÜSSEL" "$work/help.txt" ||
    fail "kelvaris-cli --help printed: $(cat "$work/help.txt")"
  [ "$(/usr/bin/kelvaris-cli --version)" = "kelvaris-cli $version" ] || fail "kelvaris-cli --version"
  # What man finds: the English page by default, the German one for a German reader.
  LANGUAGE= LC_ALL=C.UTF-8 man -w kelvaris-cli | grep -qx /usr/share/man/man1/kelvaris-cli.1.gz ||
    fail "man -w kelvaris-cli: $(man -w kelvaris-cli)"
  LANGUAGE= LC_ALL=C.UTF-8 man -L de -w kelvaris-cli | grep -qx /usr/share/man/de/man1/kelvaris-cli.1.gz ||
    fail "man -L de -w kelvaris-cli: $(man -L de -w kelvaris-cli)"
  ! ldd /usr/bin/kelvaris | grep -q "not found" || fail "kelvaris lacks libraries: $(ldd /usr/bin/kelvaris)"
  # The installed program does what it is for: a key, then the file there and back.
  cd "$work"
  printf 'Ein Bericht.\n' >bericht.txt
  /usr/bin/kelvaris-cli key bericht.kelkey --for bericht.txt 2>/dev/null
  /usr/bin/kelvaris-cli encrypt bericht.txt bericht.kelkey 2>/dev/null
  mv bericht.txt original.txt
  /usr/bin/kelvaris-cli decrypt bericht.txt.kelvaris bericht.kelkey 2>/dev/null
  cmp -s original.txt bericht.txt || fail "decrypting the encrypted file did not give the file back"
  # Debian's triggers have brought the MIME database up to date: the desktop knows the type.
  [ "$(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype bericht.txt.kelvaris)" = application/x-kelvaris ] ||
    fail "xdg-mime query filetype: $(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype bericht.txt.kelvaris)"
  grep -q '^application/x-kelvaris=kelvaris.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database does not offer kelvaris for .kelvaris files"
  # The key and the seal are types of their own, which no program is offered for.
  local file type
  while read -r file type; do
    [ "$(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$file")" = "$type" ] ||
      fail "$file is $(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$file"), not $type"
    ! grep -q "^$type=" /usr/share/applications/mimeinfo.cache || fail "the desktop database offers a program for $type"
  done <<'TYPES'
bericht.kelkey application/x-kelvaris-key
bericht.txt.kelvaris.siegel application/x-kelvaris-siegel
TYPES

  apt-get remove -y -qq kelvaris >"$work/apt.log" 2>&1 || fail "apt-get remove kelvaris"
  trap - EXIT
  [ ! -e /usr/bin/kelvaris-cli ] && [ ! -e /usr/bin/kelvaris ] || fail "programs left after removal"
  # The file types and their icons went with it.
  local left
  left=$(find /usr/share/icons/hicolor /usr/share/mime/packages -name 'application-x-kelvaris*' -o -name kelvaris.xml)
  [ -z "$left" ] || fail "left after removal: $left"
  for file in bericht.txt.kelvaris bericht.kelkey bericht.txt.kelvaris.siegel; do
    type=$(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$file")
    [[ $type != application/x-kelvaris* ]] || fail "$file is still $type after removal"
  done
  echo "installs: apt-get install, /usr/bin/kelvaris-cli ran, the three file types known; apt-get remove took them away"
}

case $check in
  contents) contents ;;
  lintian) run_lintian ;;
  metadata) metadata ;;
  installs) installs ;;
  *) fail "unknown check $check" ;;
esac
