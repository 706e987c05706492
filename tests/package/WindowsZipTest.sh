#!/usr/bin/env bash
# Checks the Windows zip that `make package` wrote, and runs its kelvaris-cli.exe under Wine.
# Usage: WindowsZipTest.sh ZIP WINE WORK
set -euo pipefail
zip=$1 wine=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$zip" ] || fail "no $zip: run 'make package'"

# The version the zip's name carries.
version=$(basename "$zip" -windows-x64.zip)
version=${version#Kelvaris-}
# All in one folder of the zip's own name.
entries=$(unzip -Z1 "$zip")
[ "$entries" = "$(printf "Kelvaris-$version/%s\n" Kelvaris.exe kelvaris-cli.exe LICENSE.txt LIESMICH.txt)" ] ||
  fail "entries: $(echo $entries)"
# One time for every entry.
[ "$(unzip -Z -T "$zip" | awk '/^-/ { print $7 }' | sort -u | wc -l)" = 1 ] || fail "entries with different times"

rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work"
[ "$(ls -A "$work")" = "Kelvaris-$version" ] || fail "unpacked beside its folder: $(ls -A "$work")"
work=$work/Kelvaris-$version
for text in LICENSE.txt LIESMICH.txt; do
  # Every line ends in CR LF.
  ! tr -d '\r' <"$work/$text" | cmp -s - "$work/$text" || fail "$text has no CRLF line ends"
  [ "$(grep -c $'\r$' "$work/$text")" = "$(wc -l <"$work/$text")" ] || fail "$text has lines without CR"
done
grep -q 'Copyright (c) .* the Kelvaris authors' "$work/LICENSE.txt" || fail "LICENSE.txt"
grep -q 'nie für zwei Dateien' "$work/LIESMICH.txt" || fail "LIESMICH.txt lacks the warning on key reuse"
grep -q 'kelvaris-cli key bericht.kelkey --for bericht.pdf' "$work/LIESMICH.txt" || fail "LIESMICH.txt lacks the key command"
# A UTF-8 byte-order mark, or older Notepad shows the umlauts broken.
[ "$(head -c 3 "$work/LIESMICH.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "LIESMICH.txt has no UTF-8 byte-order mark"
# Only one, and the text after it is UTF-8.
[ "$(tail -c +4 "$work/LIESMICH.txt" | head -c 3 | od -An -tx1 | tr -d ' ')" != efbbbf ] || fail "LIESMICH.txt has two marks"
iconv -f UTF-8 -t UTF-8 "$work/LIESMICH.txt" >/dev/null || fail "LIESMICH.txt is not UTF-8"
# The ways to hand files to Kelvaris.exe without its file dialog.
for part in 'Ziehen und Ablegen' 'shell:sendto' '"Öffnen mit"' 'Registrierung'; do
  grep -q "$part" "$work/LIESMICH.txt" || fail "LIESMICH.txt does not explain $part"
done

# No link time in either PE header: TimeDateStamp, 8 bytes into the header at e_lfanew.
for program in Kelvaris.exe kelvaris-cli.exe; do
  header=$(od -An -tu4 -j60 -N4 "$work/$program" | tr -d ' ')
  [ "$(od -An -c -j"$header" -N4 "$work/$program" | tr -d ' ')" = 'PE\0\0' ] || fail "$program is no PE file"
  [ "$(od -An -tu4 -j$((header + 8)) -N4 "$work/$program" | tr -d ' ')" = 0 ] || fail "$program has a time stamp"
done

cd "$work"
"$wine" kelvaris-cli.exe --help >help.txt 2>&1 || fail "kelvaris-cli.exe --help: $(cat help.txt)"
grep -q "^Aufruf: kelvaris-cli \[-q\] encrypt DATEI SCHLÜSSEL" help.txt || fail "kelvaris-cli.exe --help printed: $(cat help.txt)"
[ "$("$wine" kelvaris-cli.exe --version | tr -d '\r')" = "kelvaris-cli $version" ] || fail "kelvaris-cli.exe --version"
# A key, then a file there and back, with the unpacked program.
printf 'Ein Bericht.\r\n' >bericht.txt
"$wine" kelvaris-cli.exe key bericht.kelkey --for bericht.txt >/dev/null 2>&1 || fail "kelvaris-cli.exe key"
"$wine" kelvaris-cli.exe encrypt bericht.txt bericht.kelkey >/dev/null 2>&1 || fail "kelvaris-cli.exe encrypt"
mv bericht.txt original.txt
"$wine" kelvaris-cli.exe decrypt bericht.txt.kelvaris bericht.kelkey >/dev/null 2>&1 || fail "kelvaris-cli.exe decrypt"
cmp -s original.txt bericht.txt || fail "decrypting the encrypted file did not give the file back"
echo "zip: $(echo $entries); kelvaris-cli.exe --help, key, encrypt and decrypt ran under Wine"
