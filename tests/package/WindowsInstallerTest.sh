#!/usr/bin/env bash
# Checks the Windows installer that `make package` wrote: built again, the same bytes; its file
# types and the folders it removes, as its tables hold them; in a Wine prefix of its own,
# installed per user over an older version and once more, with its files, shortcuts and file
# types in place and the association's command starting the decryption; removed, nothing of it
# left, and the user's folders that it wrote into still there.
# Usage: WindowsInstallerTest.sh MSI WINE WORK EPOCH PYTHON MAKE-MSI WXS CONTENTS...
set -euo pipefail
msi=$1 wine=$2 work=$3 epoch=$4 python=$5 make_msi=$6 wxs=$7
shift 7
contents=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$msi" ] || fail "no $msi: run 'make package'"
[ -n "${DISPLAY:-}" ] || fail "no X display: run it through tools/run-windows-tests.sh"
version=$(basename "$msi" -windows-x64.msi)
version=${version#Kelvaris-}

rm -rf "$work"
mkdir -p "$work/home" "$work/files"
work=$(cd "$work" && pwd)

# The same inputs give the same bytes, whenever they are built.
"$python" "$make_msi" "$work/again.msi" "$epoch" "$version" "$wxs" "${contents[@]}"
cmp -s "$msi" "$work/again.msi" || fail "a second build of the installer differs from $msi"
# The programs of this build as an older version, to be replaced.
"$python" "$make_msi" "$work/older.msi" "$epoch" 1.0.0 "$wxs" "${contents[@]}"

# Per user: no administrator needed (word count bit 8), nothing for all users.
words=$(msiinfo suminfo "$msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
(((words & 8) != 0)) || fail "the installer asks for an administrator (word count $words)"
! msiinfo export "$msi" Property | grep -q '^ALLUSERS' || fail "the installer installs for all users"

# The three file types, each with its name and its icon in Kelvaris.exe; only the encrypted file
# opens with Kelvaris. Columns of the Registry table: its own key, root (1, HKCU), key, name, value.
msiinfo export "$msi" Registry | tr -d '\r' |
  awk -F '\t' 'NR > 3 && $4 == "" && index($3, "Software\\Classes\\") == 1 { print $3 "\t" $5 }' | sort >"$work/types.txt"
sort >"$work/types-expected.txt" <<'TYPES'
Software\Classes\.kelkey	Kelvaris.Schluessel
Software\Classes\.kelvaris	Kelvaris.Datei
Software\Classes\.siegel	Kelvaris.Siegel
Software\Classes\Kelvaris.Datei	Kelvaris-Datei
Software\Classes\Kelvaris.Datei\DefaultIcon	[INSTALLDIR]Kelvaris.exe,0
Software\Classes\Kelvaris.Datei\shell\open\command	"[INSTALLDIR]Kelvaris.exe" "%1"
Software\Classes\Kelvaris.Schluessel	Kelvaris-Schlüssel
Software\Classes\Kelvaris.Schluessel\DefaultIcon	[INSTALLDIR]Kelvaris.exe,1
Software\Classes\Kelvaris.Siegel	Kelvaris-Siegel
Software\Classes\Kelvaris.Siegel\DefaultIcon	[INSTALLDIR]Kelvaris.exe,2
TYPES
diff "$work/types-expected.txt" "$work/types.txt" >"$work/types.diff" ||
  fail "the file types in the Registry table differ: $(cat "$work/types.diff")"
msiinfo export "$msi" Registry | awk -F '\t' 'NR > 3 && $2 != 1' | grep -q . && fail "a registry value outside HKCU"
# Folders it removes: its own, no other. "Senden an", the Start menu's Programs and
# %LOCALAPPDATA%\Programs are there without Kelvaris.
folders=$(msiinfo export "$msi" RemoveFile | tr -d '\r' | awk -F '\t' 'NR > 3 && $3 == "" { print $4 }' | sort -u)
[ "$folders" = INSTALLDIR ] || fail "the installer removes the folders: $folders"

export HOME=$work/home WINEPREFIX=$work/prefix WINEDEBUG=-all
# No menus or file types of the desktop around Wine: only what Windows would see. No crash
# debugger either: when one of Wine's own processes crashed under load, the debugger wrote its
# settings into the user's registry, and the removal was blamed for them. The crash itself is
# still printed, and whatever it stopped fails the checks below.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
trap 'wineserver -k 2>/dev/null || true' EXIT
"$wine" wineboot -i >/dev/null 2>&1
wineserver -w

user_folder=$WINEPREFIX/drive_c/users/$(id -un)
programs=$user_folder/AppData/Local/Programs/Kelvaris
start_menu="$user_folder/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
send_to=$user_folder/AppData/Roaming/Microsoft/Windows/SendTo
key_maker="Kelvaris – Schlüssel erzeugen.lnk"

# The user's files and the registry, without times, each value beside its key. Left out: the
# hardware that Wine enumerates anew on each start, and the empty keys and folder in which the
# system keeps its own list of installations.
snapshot() {
  wineserver -w
  (cd "$WINEPREFIX/drive_c/users" && find . | sort) | grep -v '^\./[^/]*/AppData/Roaming/Microsoft/Installer$'
  for hive in user.reg system.reg userdef.reg; do
    awk '/^#time=/ || /^$/ { next } /^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key); print key; next }
         { print key "\t" $0 }' "$WINEPREFIX/$hive"
  done | grep -vE '^\[System\\\\CurrentControlSet|NetworkCards|^\[[^]]*\\\\Installer\\\\[^]]*\]$'
}
msiexec() { "$wine" msiexec "$@" </dev/null >"$work/msiexec.log" 2>&1 || fail "msiexec $*: $(cat "$work/msiexec.log")"; }
# Wine's reg answers 0, or 1 for a key that is not there. Under load a Wine program now and then
# crashed (about once in fifty runs of this test): a query that ends otherwise is asked again, and
# said, so that a crash of the tool is not taken for the installer's fault.
reg_query() {
  local status attempt
  for attempt in 1 2 3; do
    status=0
    "$wine" reg query "$@" </dev/null >"$work/reg.out" 2>"$work/reg.err" || status=$?
    if [ "$status" -le 1 ]; then
      tr -d '\r' <"$work/reg.out"
      return "$status"
    fi
    echo "note: wine reg query $1 (attempt $attempt) ended with status $status: $(cat "$work/reg.err")" >&2
  done
  return "$status"
}
registered() { reg_query "$1" /ve | sed -n 's/^ *(Default) *REG_SZ *//p'; }
# Uninstall entries of Kelvaris, wherever Wine keeps them.
installations() {
  for root in HKCU HKLM; do
    reg_query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s
  done | grep -c 'DisplayName *REG_SZ *Kelvaris$' || true
}

# The user's own entry in the Start menu, which must stay, and the folders that the installer
# writes into or below, there and empty before it: "Senden an", as a new profile has it, and
# %LOCALAPPDATA%\Programs, as other programs installed per user leave it. (A removed component's
# folder goes when it is empty, under Wine whoever made it.)
printf 'own\r\n' >"$start_menu/Eigener Eintrag.txt"
user_programs=$(dirname "$programs")
mkdir -p "$user_programs"
[ -z "$(ls -A "$send_to")" ] || fail "$send_to is not empty before the installation"
snapshot >"$work/before.txt"
msiexec /i "$(winepath -w "$work/older.msi")" /qn
[ "$(installations)" = 1 ] || fail "the older version is not installed"
for pass in upgrade again; do
  msiexec /i "$(winepath -w "$msi")" /qn
  [ "$(installations)" = 1 ] || fail "$pass: $(installations) installations of Kelvaris"
  reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
    grep -q "DisplayVersion *REG_SZ *$version$" || fail "$pass: version $version is not the one installed"
done

for file in Kelvaris.exe kelvaris-cli.exe LICENSE.txt LIESMICH.txt; do
  [ -f "$programs/$file" ] || fail "no $file in $programs"
done
[ "$(ls "$programs" | wc -l)" = 4 ] || fail "more than the four files: $(ls "$programs")"
cmp -s "$programs/Kelvaris.exe" "${contents[1]}" || fail "the installed Kelvaris.exe is not this build's"
for link in "$start_menu/Kelvaris.lnk" "$start_menu/$key_maker" "$send_to/$key_maker"; do
  [ -f "$link" ] || fail "no shortcut $link"
  strings -a "$link" | grep -qxF "$(winepath -w "$programs/Kelvaris.exe")" || fail "$link does not start Kelvaris.exe"
done
# A shortcut keeps its arguments in UTF-16.
for link in "$start_menu/$key_maker" "$send_to/$key_maker"; do
  strings -a -el "$link" | grep -qx /schluessel || fail "$link does not make keys"
done
! strings -a -el "$start_menu/Kelvaris.lnk" | grep -q schluessel || fail "the Start menu's Kelvaris makes keys"

# Wine 8 does not merge the user's classes into HKCR, nor does its ShellExecute read them: the
# association is read where the installer writes it, as Windows would merge it, and its command
# run as the shell would run it.
classes='HKCU\Software\Classes'
[ "$(registered "$classes\.kelvaris")" = Kelvaris.Datei ] || fail ".kelvaris is not Kelvaris.Datei"
[ "$(registered "$classes\Kelvaris.Datei")" = Kelvaris-Datei ] || fail "the type is not named Kelvaris-Datei"
program=$(winepath -w "$programs/Kelvaris.exe")
command=$(registered "$classes\Kelvaris.Datei\shell\open\command")
[ "$command" = "\"$program\" \"%1\"" ] || fail "open command: $command"
# Wine's reg writes to a pipe in the OEM code page (437 or 850, "ü" being 0x81 in both).
described() { registered "$1" | iconv -f CP850 -t UTF-8; }
while IFS=: read -r extension type description icon; do
  [ "$(registered "$classes\\$extension")" = "$type" ] || fail "$extension is not $type"
  [ "$(described "$classes\\$type")" = "$description" ] || fail "$type is not named $description"
  [ "$(registered "$classes\\$type\DefaultIcon")" = "$program,$icon" ] ||
    fail "$type's icon: $(registered "$classes\\$type\DefaultIcon")"
done <<'TYPES'
.kelvaris:Kelvaris.Datei:Kelvaris-Datei:0
.kelkey:Kelvaris.Schluessel:Kelvaris-Schlüssel:1
.siegel:Kelvaris.Siegel:Kelvaris-Siegel:2
TYPES
for type in Kelvaris.Schluessel Kelvaris.Siegel; do
  status=0
  reg_query "$classes\\$type\shell" >/dev/null || status=$?
  [ "$status" = 1 ] || fail "$type opens with a program"
done

printf 'verschluesselt' >"$work/files/brief.txt.kelvaris"
"$wine" "$program" "$(winepath -w "$work/files/brief.txt.kelvaris")" >/dev/null 2>&1 &
started=$!
window=""
for _ in $(seq 150); do
  window=$(xdotool search --pid "$started" --name '^Information \(entschl' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "the open command with brief.txt.kelvaris showed no decryption window"
wineserver -k
wineserver -w

msiexec /x "$(winepath -w "$msi")" /qn
[ "$(installations)" = 0 ] || fail "still installed after removal"
for key in .kelvaris Kelvaris.Datei .kelkey Kelvaris.Schluessel .siegel Kelvaris.Siegel; do
  status=0
  reg_query "$classes\\$key" >/dev/null || status=$?
  [ "$status" = 1 ] || fail "the file type $key is left after removal"
done
for folder in "$send_to" "$user_programs" "$start_menu"; do
  [ -d "$folder" ] || fail "the removal took $folder, which was there before"
done
snapshot >"$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" >"$work/left.txt"; then
  fail "the removal left behind: $(cat "$work/left.txt")"
fi
echo "installer $version: built twice alike; file types and folders to remove as they should be; installed" \
  "over 1.0.0 and again, one installation; files, shortcuts, the three file types and the open command in" \
  "place; removed without a trace, the folders it wrote into kept"
