#!/usr/bin/env bash
# The real program as a screen reader meets it: on a private X server with a window
# manager, a private D-Bus session and the accessibility bus (AT-SPI), the objects the
# program puts on the bus are read as Orca reads them. Every push button and option
# button has a name, the image buttons have theirs with their tooltips as descriptions,
# the window is a window named by its title; during a long run the progress window's
# bar reports its value and "Abbrechen" cancels through the bus.
# Usage: AccessibilityOnX11Test.sh PATH/TO/kelvaris
set -uo pipefail
if [ -z "${KELVARIS_PRIVATE_SESSION:-}" ]; then
  KELVARIS_PRIVATE_SESSION=1 exec dbus-run-session -- "$0" "$@" \
    2> >(grep -v -e '^dbus-daemon\[' -e '^SpiRegistry daemon' >&2)
fi
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/x-display.sh"
title='Kelvaris - die perfekte Verschlüsselung'

work=$(mktemp -d)
trap 'end_background; rm -rf "$work"' EXIT

unset WAYLAND_DISPLAY XDG_CURRENT_DESKTOP QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_x_server "$work" 1024x768 || exit 1
start_window_manager || exit 1
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
background+=($!)

# Qt joins the bus only when a screen reader asks for it, or when told to always.
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" 2>>"$work/stderr" &
program_pid=$!
background+=($program_pid)

tree=$work/tree
read_tree() { /usr/bin/python3 "$here/ReadAccessibleTree.py" kelvaris >"$tree" 2>>"$work/atspi.log"; }
has_line() { grep -qFx -- "$1" "$tree"; }
# Role and name; description and value may follow.
has_object() { cut -f1,2 "$tree" | grep -qFx -- "$1"; }
window_on_bus() { read_tree && cut -f2 "$tree" | grep -qFx -- "$title"; }

await window_on_bus || { echo "the window is not on the accessibility bus:" >&2; cat "$work/stderr" "$work/atspi.log" >&2; exit 1; }
check "the window is a frame named by its title" has_object "frame	$title"

buttons_named() {
  local nameless
  nameless=$(awk -F'\t' '($1 == "push button" || $1 == "radio button") && $2 == ""' "$tree")
  [ -z "$nameless" ] || { echo "nameless: $nameless" >&2; return 1; }
  [ "$(awk -F'\t' '$1 == "push button" || $1 == "radio button"' "$tree" | wc -l)" -eq 5 ]
}
check "all five buttons and option buttons have names" buttons_named
check "keys button: its name and its tooltip as description" \
  has_line "push button	Downloadbereich für Schlüssel	Hier gelangen Sie zu den Schlüsseln im Downloadbereich.	"
check "help button: its name and its tooltip as description" \
  has_line "push button	Funktionsweise von Kelvaris	Hier erfahren Sie mehr über die Funktionsweise von Kelvaris.	"
texts_are_names() {
  has_object "push button	Ausführen" && has_object "radio button	Verschlüsseln" &&
    has_object "radio button	Entschlüsseln"
}
check "run button and option buttons keep their texts as names" texts_are_names
# A failure shows what the reader found.
[ "$failed" -eq 0 ] || cat "$tree" >&2

# A long run: sparse files of several gigabytes take no room and outlast half a second.
files=$work/files
mkdir -p "$files"
truncate -s 8G "$files/film.mkv" "$files/p.kelkey"
start_large_run() {
  local window_id
  window_id=$(xdotool search --onlyvisible --name "^$title\$" | head -1)
  xdotool mousemove --window "$window_id" 145 142 click 1
  answer 'Bitte wählen Sie eine Datei zum Verschlüsseln ...' "$files/film.mkv" &&
    answer 'Information (verschlüsseln)' &&
    answer 'Bitte wählen Sie einen privaten Schlüssel...' "$files/p.kelkey" &&
    answer 'Information (privater Schlüssel)' &&
    answer 'Information'
}
check "a long run starts" start_large_run

# The bar is named by the line above it, the caption; its value moves from 0 on, up to 100.
progress_window_on_bus() { read_tree && has_object "dialog	Bitte warten ..."; }
progress_reported() {
  read_tree && awk -F'\t' '$1 == "label" { labels[$2] = 1 }
    $1 == "progress bar" { name = $2; split($4, v, " "); moved = v[1] == 0 && v[3] == 100 && v[2] > 0 && v[2] <= 100 }
    END { exit !(moved && name ~ /film\.mkv$/ && (name in labels)) }' "$tree"
}
# The main window's four labels and the progress window's two: its caption and its progress line.
labels_named() {
  [ "$(awk -F'\t' '$1 == "label" && $2 != ""' "$tree" | wc -l)" -eq 6 ] &&
    [ "$(awk -F'\t' '$1 == "label"' "$tree" | wc -l)" -eq 6 ]
}
check "the progress window is a dialog named by its title" await progress_window_on_bus
check "the progress bar reports a value between 0 and 100" await progress_reported
check "the progress window's caption and progress line are named by their texts" labels_named
check "the cancel button is named" has_object "push button	Abbrechen"
[ "$failed" -eq 0 ] || cat "$tree" >&2
press_cancel() { /usr/bin/python3 "$here/ReadAccessibleTree.py" kelvaris --press Abbrechen 2>>"$work/atspi.log"; }
check "Abbrechen, pressed through the bus, cancels the run" await press_cancel
check "the abort notice follows" answer 'Information'
check "back at the main window" await active_title_is "$title"
only_the_two_files() { [ "$(ls -A "$files" | tr '\n' ' ')" = "film.mkv p.kelkey " ]; }
check "cancelled: no file left behind" only_the_two_files

xdotool key alt+F4
check "the program ends" await exited "$program_pid"

report
