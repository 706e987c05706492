#!/usr/bin/env bash
# The real program on a private X server with a window manager (openbox), for what
# Qt's offscreen platform cannot show: the centring with the manager's frame, the
# window hints the manager gets, the link buttons handing their addresses to the
# desktop's browser launcher (a recording xdg-open), a click with no launcher at all,
# closing with Alt+F4 and exit code 0, and long runs on a large file: the progress
# window, closing it to cancel, a close request to the main window during a run, and
# SIGTERM, SIGHUP and SIGQUIT during a run, during a dialog and without either; files named
# on the command line, encrypted and decrypted through the key dialog and the boxes, one without
# its seal only after Yes to the question about it, whose default is No; the key
# maker with and without a file, and its save dialog cancelled; and SIGKILL and the X
# server's end during a run.
# Usage: ProgramOnX11Test.sh PATH/TO/kelvaris WEBSITE_ROOT
set -uo pipefail
source "$(dirname "$0")/../../support/x-display.sh"
program=$(readlink -f "$1")
site=$2
title='Kelvaris - die perfekte Verschlüsselung'
screen_width=1024
screen_height=768

work=$(mktemp -d)
trap 'end_background; rm -rf "$work"' EXIT

unset WAYLAND_DISPLAY BROWSER DEFAULT_BROWSER XDG_CURRENT_DESKTOP QT_QPA_PLATFORM
start_x_server "$work" ${screen_width}x${screen_height} || exit 1
start_window_manager || exit 1

mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$*" >>"$work/opened"
EOF
chmod +x "$work/bin/xdg-open"

window_id=""
start_program() {  # start_program PATH_FOR_THE_PROGRAM [FILE...]
  # A script's background job starts with SIGQUIT ignored; the program is started as from a desktop.
  PATH=$1 /usr/bin/env --default-signal=QUIT "$program" "${@:2}" 2>>"$work/stderr" &
  program_pid=$!
  background+=($program_pid)
  window_id=""
  find_window() { window_id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1); [ -n "$window_id" ]; }
  await find_window || { echo "no window titled '$title'" >&2; cat "$work/stderr" >&2; exit 1; }
  # The manager reparents the window into its frame; the program then centres it again.
  await sh -c "xprop -id $window_id _NET_FRAME_EXTENTS | grep -q ="
}

geometry() {  # sets x y width height of the client area and the frame's left right top bottom
  local info
  info=$(xwininfo -id "$window_id")
  x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
  width=$(awk '/^ *Width:/ {print $NF}' <<<"$info")
  height=$(awk '/^ *Height:/ {print $NF}' <<<"$info")
  read -r left right top bottom < <(xprop -id "$window_id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
}
centred() {
  geometry
  local outer_width=$((width + left + right)) outer_height=$((height + top + bottom))
  [ $((x - left)) -eq $(((screen_width - outer_width) / 2)) ] &&
    [ $((y - top)) -eq $(((screen_height - outer_height) / 2)) ]
}
client_size_is_fixed() {
  geometry
  [ "$width" -eq 290 ] && [ "$height" -eq 187 ] &&
    xprop -id "$window_id" WM_NORMAL_HINTS | grep -q 'minimum size: 290 by 187' &&
    xprop -id "$window_id" WM_NORMAL_HINTS | grep -q 'maximum size: 290 by 187'
}
# Motif hints: functions word, no minimise (0x8) or maximise (0x10); close (0x20) stays.
asks_for_close_only() {
  local functions
  functions=$(xprop -id "$window_id" _MOTIF_WM_HINTS | sed 's/.*= //' | cut -d, -f2)
  [ $((functions & 0x18)) -eq 0 ] && [ $((functions & 0x20)) -ne 0 ]
}
click() { xdotool mousemove --window "$window_id" "$1" "$2" click 1; }
opened_count() { [ "$(wc -l <"$work/opened" 2>/dev/null || echo 0)" -eq "$1" ]; }
close_with_alt_f4() {
  xdotool windowactivate --sync "$window_id" >/dev/null 2>&1
  xdotool key alt+F4
  await exited "$program_pid"
}
exit_code_is_zero() {
  wait "$program_pid"
  local status=$?
  [ "$status" -eq 0 ] || echo "exit code $status" >&2
  [ "$status" -eq 0 ]
}

# With a browser launcher.
start_program "$work/bin:$PATH"
check "window centred on the screen, frame included" await centred
check "client area fixed at 290 x 187" client_size_is_fixed
check "window asks for a close button only" asks_for_close_only
click 45 142
check "keys button opened one page" await opened_count 1
click 245 142
check "help button opened one page" await opened_count 2
click 245 142
check "a second click opens the page again" await opened_count 3
check "the pages are the two addresses, unchanged" \
  diff <(printf '%s\n' "$site/software/" "$site/wie-die-verschluesselung-funktioniert/" \
    "$site/wie-die-verschluesselung-funktioniert/") "$work/opened"
check "Alt+F4 closes without a question" close_with_alt_f4
check "exit code 0" exit_code_is_zero

# Without any launcher: the click reports nothing. A box would block the close below.
start_program /nonexistent
click 45 142
check "no launcher: still one window" sh -c "[ \$(xdotool search --onlyvisible --pid $program_pid | wc -l) -eq 1 ]"
check "no launcher: Alt+F4 still closes" close_with_alt_f4
check "no launcher: exit code 0" exit_code_is_zero

# Long runs: sparse files of several gigabytes take no room and outlast half a second.
files=$work/files
mkdir -p "$files"
truncate -s 8G "$files/film.mkv" "$files/p.kelkey"
printf 'die alte Fassung' >"$work/old-target"
cp "$work/old-target" "$files/film.mkv.kelvaris"
progress_id=""
find_progress() { progress_id=$(xdotool search --onlyvisible --name '^Bitte warten \.\.\.$' 2>/dev/null | head -1); [ -n "$progress_id" ]; }
start_large_run() {
  click 145 142
  answer 'Bitte wählen Sie eine Datei zum Verschlüsseln ...' "$files/film.mkv" &&
    answer 'Information (verschlüsseln)' &&
    answer 'Bitte wählen Sie einen privaten Schlüssel...' "$files/p.kelkey" &&
    answer 'Information (privater Schlüssel)' &&
    answer 'Information' &&
    await find_progress
}
owned_by_the_window() { xprop -id "$progress_id" WM_TRANSIENT_FOR | grep -q "# $(printf '0x%x' "$window_id")\$"; }
progress_is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$progress_id" ]; }
one_window_only() { [ "$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | wc -l)" -eq 1 ]; }
nothing_left_behind() {
  [ "$(ls -A "$files" | tr '\n' ' ')" = "film.mkv film.mkv.kelvaris p.kelkey " ] &&
    cmp -s "$work/old-target" "$files/film.mkv.kelvaris"
}

start_program "$work/bin:$PATH"
check "a long run shows the progress window" start_large_run
check "the progress window belongs to the main window" owned_by_the_window
check "the progress window has the focus" await progress_is_active
# Alt+F4 is the window manager's close, here of the progress window.
xdotool key alt+F4
check "closing the progress window cancels: the abort notice" answer 'Information'
check "back at the main window" await active_title_is "$title"
sleep 1
check "no box after the abort notice" one_window_only
check "cancelled: old target kept, no temporary file" nothing_left_behind

check "a second long run shows the progress window" start_large_run
wmctrl -i -c "$window_id"
check "a close request to the main window during a run ends the program" await exited "$program_pid"
# Still running, it is ended here, so the check below fails rather than waits.
exited "$program_pid" || kill "$program_pid"
check "closed during a run: exit code 0" exit_code_is_zero
check "closed during a run: old target kept, no temporary file" nothing_left_behind

# A signal (a logout, kill, the closed terminal) is a close request: the run is cancelled, its
# temporary file removed, and the program ends with 0. SIGINT is not among them here: a
# script's background job starts with it ignored, and an ignored signal stays ignored.
for signal in TERM HUP QUIT; do
  start_program "$work/bin:$PATH"
  check "SIG$signal: a long run shows the progress window" start_large_run
  kill -"$signal" "$program_pid"
  check "SIG$signal during a run ends the program" await exited "$program_pid"
  exited "$program_pid" || kill -KILL "$program_pid"
  check "SIG$signal during a run: exit code 0" exit_code_is_zero
  check "SIG$signal during a run: old target kept, no temporary file" nothing_left_behind
done

# During the dialogue the dialogs close and no run starts afterwards.
start_program "$work/bin:$PATH"
click 145 142
check "SIGTERM: the source dialog is open" await active_title_is 'Bitte wählen Sie eine Datei zum Verschlüsseln ...'
kill -TERM "$program_pid"
check "SIGTERM during a dialog ends the program" await exited "$program_pid"
exited "$program_pid" || kill -KILL "$program_pid"
check "SIGTERM during a dialog: exit code 0" exit_code_is_zero
check "SIGTERM during a dialog: nothing written" nothing_left_behind

start_program "$work/bin:$PATH"
kill -HUP "$program_pid"
check "SIGHUP without a run closes the program" await exited "$program_pid"
exited "$program_pid" || kill -KILL "$program_pid"
check "SIGHUP without a run: exit code 0" exit_code_is_zero

# Files named on the command line, as "Open with" and a double click hand them over: the
# sequence that fits starts at once, with the file as the source dialog's choice.
handed=$work/handed
mkdir -p "$handed"
head -c 50000 /dev/urandom >"$handed/Bericht März 2026.pdf"
head -c 60000 /dev/urandom >"$handed/p.kelkey"
cp "$handed/Bericht März 2026.pdf" "$work/original.pdf"
xor_of() {  # xor_of A B: A XOR the first bytes of B
  python3 -c 'import sys; a = open(sys.argv[1], "rb").read(); b = open(sys.argv[2], "rb").read()
sys.stdout.buffer.write(bytes(x ^ y for x, y in zip(a, b)))' "$1" "$2"
}
handed_run() {  # handed_run VERB: acknowledgement, key dialog and its acknowledgement, question, completion
  answer "Information ($1)" &&
    answer 'Bitte wählen Sie einen privaten Schlüssel...' "$handed/p.kelkey" &&
    answer 'Information (privater Schlüssel)' &&
    answer 'Information' &&
    answer 'Information' &&
    await active_title_is "$title"
}
start_program "$work/bin:$PATH" "$handed/Bericht März 2026.pdf"
check "a named file is encrypted through the key dialog and the boxes" handed_run verschlüsseln
check "a named file: the encrypted file is the XOR with the key" \
  cmp -s <(xor_of "$handed/Bericht März 2026.pdf" "$handed/p.kelkey") "$handed/Bericht März 2026.pdf.kelvaris"
check "a named file: Alt+F4 closes" close_with_alt_f4
check "a named file: exit code 0" exit_code_is_zero

rm "$handed/Bericht März 2026.pdf"
(cd "$handed" && PATH="$work/bin:$PATH" "$program" "Bericht März 2026.pdf.kelvaris" 2>>"$work/stderr") &
program_pid=$!
background+=($program_pid)
check "a named .kelvaris file, relative to the folder, is decrypted" handed_run entschlüsseln
check "a named .kelvaris file: the plain file is back" cmp -s "$work/original.pdf" "$handed/Bericht März 2026.pdf"
window_id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
check "a named .kelvaris file: Alt+F4 closes" close_with_alt_f4
check "a named .kelvaris file: exit code 0" exit_code_is_zero

# A file without a seal: after the question "Jetzt entschlüsseln?" the program asks whether to
# decrypt it unchecked, with No as the default.
box_after() { [ "$(xdotool getactivewindow 2>/dev/null)" != "$1" ] && active_title_is 'Information'; }
unsealed_run() {  # unsealed_run KEY...: KEYs pressed on the question about the missing seal
  local box
  answer 'Information (entschlüsseln)' &&
    answer 'Bitte wählen Sie einen privaten Schlüssel...' "$handed/p.kelkey" &&
    answer 'Information (privater Schlüssel)' &&
    await active_title_is 'Information' && box=$(xdotool getactivewindow) && xdotool key Return &&
    await box_after "$box" && box=$(xdotool getactivewindow) && xdotool key "$@" &&
    await box_after "$box" && xdotool key Return &&
    await active_title_is "$title"
}

# Handed names as the kernel reads them: "lnk/../x.kelvaris" is the file beside the link's
# target, not a decoy in the current folder; a Latin-1 name is opened under its own bytes.
mkdir -p "$handed/far/sub" "$handed/here"
ln -s ../far/sub "$handed/here/lnk"
head -c 1000 /dev/urandom >"$work/x.plain"
xor_of "$work/x.plain" "$handed/p.kelkey" >"$handed/far/x.kelvaris"
printf 'Köder' >"$handed/here/x.kelvaris"
(cd "$handed/here" && PATH="$work/bin:$PATH" "$program" "lnk/../x.kelvaris" 2>>"$work/stderr") &
program_pid=$!
background+=($program_pid)
check "no seal: Return on the question answers its default, No" unsealed_run Return
check "no seal: after No nothing is written" test ! -e "$handed/far/x"
window_id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
check "no seal: Alt+F4 closes" close_with_alt_f4
check "no seal: exit code 0" exit_code_is_zero
(cd "$handed/here" && PATH="$work/bin:$PATH" "$program" "lnk/../x.kelvaris" 2>>"$work/stderr") &
program_pid=$!
background+=($program_pid)
check "lnk/../x.kelvaris is decrypted after Yes to the question about its missing seal" unsealed_run Tab Return
check "lnk/../x.kelvaris: the file beside the link's target is back" cmp -s "$work/x.plain" "$handed/far/x"
check "lnk/../x.kelvaris: the decoy in the current folder is left alone" test ! -e "$handed/here/x"
window_id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
check "lnk/../x.kelvaris: Alt+F4 closes" close_with_alt_f4
check "lnk/../x.kelvaris: exit code 0" exit_code_is_zero

latin1=$(printf 'caf\xe9.pdf')
head -c 2000 /dev/urandom >"$handed/$latin1"
start_program "$work/bin:$PATH" "$handed/$latin1"
check "a Latin-1 name is encrypted" handed_run verschlüsseln
check "a Latin-1 name: the encrypted file has the name's own bytes" \
  cmp -s <(xor_of "$handed/$latin1" "$handed/p.kelkey") "$handed/$latin1.kelvaris"
check "a Latin-1 name: Alt+F4 closes" close_with_alt_f4
check "a Latin-1 name: exit code 0" exit_code_is_zero

# The key maker, without the main window: each handed file gets a key beside it, 32 bytes
# longer, private, made through the save dialog's proposed name; an existing one stays.
keys=$work/keys
mkdir -p "$keys"
head -c 3000 /dev/urandom >"$keys/Vertrag.pdf"
head -c 100 /dev/urandom >"$keys/Brief.txt"
PATH="$work/bin:$PATH" "$program" --schluessel "$keys/Vertrag.pdf" "$keys/Brief.txt" 2>>"$work/stderr" &
program_pid=$!
background+=($program_pid)
make_key() {  # the proposed name taken, then the completion box
  answer 'Schlüssel speichern unter ...' && answer 'Information'
}
await active_title_is 'Schlüssel speichern unter ...'
check "key maker: no main window" test -z "$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null)"
check "key maker: the first file's key" make_key
check "key maker: the second file's key" make_key
check "key maker: ends by itself" await exited "$program_pid"
check "key maker: exit code 0" exit_code_is_zero
check "key maker: keys of the files' lengths plus 32" \
  test "$(stat -c %s "$keys/Vertrag.pdf.kelkey") $(stat -c %s "$keys/Brief.txt.kelkey")" = "3032 132"
check "key maker: the keys are private" \
  test "$(stat -c %a "$keys/Vertrag.pdf.kelkey") $(stat -c %a "$keys/Brief.txt.kelkey")" = "600 600"
check "key maker: the keys differ" sh -c "! cmp -s -n 132 '$keys/Vertrag.pdf.kelkey' '$keys/Brief.txt.kelkey'"
cp "$keys/Brief.txt.kelkey" "$work/old-key"
PATH="$work/bin:$PATH" "$program" --schluessel "$keys/Brief.txt" 2>>"$work/stderr" &
program_pid=$!
background+=($program_pid)
check "key maker: an existing key's name is refused" make_key
check "key maker: after the refusal it ends" await exited "$program_pid"
check "key maker: the existing key is unchanged" cmp -s "$work/old-key" "$keys/Brief.txt.kelkey"
# Without a file the key maker asks for one first; started elsewhere, the key is still proposed
# beside the chosen file.
chosen=$work/chosen
mkdir -p "$chosen"
head -c 700 /dev/urandom >"$chosen/Notiz 2026.txt"
(cd "$work" && PATH="$work/bin:$PATH" "$program" --schluessel 2>>"$work/stderr") &
program_pid=$!
background+=($program_pid)
check "key maker without a file: the file dialog asks which file" \
  answer 'Für welche Datei soll ein Schlüssel erzeugt werden?' "$chosen/Notiz 2026.txt"
check "key maker without a file: the proposed name beside it is taken" make_key
check "key maker without a file: ends by itself" await exited "$program_pid"
exited "$program_pid" || kill -KILL "$program_pid"  # not left for the wait below
check "key maker without a file: exit code 0" exit_code_is_zero
check "key maker without a file: the key beside the file, its length plus 32, private" \
  test "$(stat -c '%s %a' "$chosen/Notiz 2026.txt.kelkey")" = "732 600"
check "key maker without a file: nothing else" \
  test "$(LC_ALL=C ls -A "$chosen" | tr '\n' '|')" = "Notiz 2026.txt|Notiz 2026.txt.kelkey|"
# Escape in the save dialog: no key, not for the next file either, and the program ends.
head -c 70 /dev/urandom >"$chosen/Liste.csv"
head -c 80 /dev/urandom >"$chosen/Zweite.txt"
PATH="$work/bin:$PATH" "$program" --schluessel "$chosen/Liste.csv" "$chosen/Zweite.txt" 2>>"$work/stderr" &
program_pid=$!
background+=($program_pid)
await active_title_is 'Schlüssel speichern unter ...'
xdotool key Escape
check "key maker: a cancelled save dialog ends the rest" await exited "$program_pid"
exited "$program_pid" || kill -KILL "$program_pid"
check "key maker: after a cancel, exit code 0" exit_code_is_zero
check "key maker: a cancelled save dialog makes nothing" \
  test "$(LC_ALL=C ls -A "$chosen" | tr '\n' '|')" = "Liste.csv|Notiz 2026.txt|Notiz 2026.txt.kelkey|Zweite.txt|"
# A large key shows the progress window; closing it cancels, and nothing is left.
truncate -s 8G "$keys/film.mkv"
PATH="$work/bin:$PATH" "$program" --schluessel "$keys/film.mkv" 2>>"$work/stderr" &
program_pid=$!
background+=($program_pid)
start_large_key() { answer 'Schlüssel speichern unter ...' && await find_progress; }
check "key maker: a large key shows the progress window" start_large_key
xdotool windowactivate --sync "$progress_id" >/dev/null 2>&1
xdotool key alt+F4
check "key maker: closing the progress window cancels: the abort notice" answer 'Information'
check "key maker: after the cancel it ends" await exited "$program_pid"
check "key maker: cancelled, no key and no temporary file" \
  test "$(LC_ALL=C ls -A "$keys" | tr '\n' ' ')" = "Brief.txt Brief.txt.kelkey Vertrag.pdf Vertrag.pdf.kelkey film.mkv "

# Killed outright, or its X server gone under it: whatever the program can still do, the folder
# is as before, since the result has no name until it is complete.
result_being_written() {  # the program holds a file without a name in the folder
  ls -l "/proc/$program_pid/fd" 2>/dev/null | grep -q -- "-> $files/#[0-9]* (deleted)\$"
}
start_program "$work/bin:$PATH"
check "SIGKILL: a long run shows the progress window" start_large_run
check "SIGKILL: the result is being written without a name" await result_being_written
kill -KILL "$program_pid"
check "SIGKILL during a run ends the program" await exited "$program_pid"
wait "$program_pid" 2>/dev/null
check "SIGKILL during a run: old target kept, no temporary file" nothing_left_behind

# The last check here: nothing that needs the X server comes after it.
start_program "$work/bin:$PATH"
check "X server killed: a long run shows the progress window" start_large_run
check "X server killed: the result is being written without a name" await result_being_written
kill -KILL "$x_server_pid"
check "X server killed during a run ends the program" await exited "$program_pid"
exited "$program_pid" || kill -KILL "$program_pid"
wait "$program_pid" 2>/dev/null
check "X server killed during a run: old target kept, no temporary file" nothing_left_behind

report
