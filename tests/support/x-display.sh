# shellcheck shell=bash
# Sourced by the scripts that test on a private X server: the Qt program's X11 tests, the
# minimal root's window, and the Windows tests under Wine. Also brings checks.sh.
#
# start_x_server FOLDER WIDTHxHEIGHT
#   Xvfb on a display of its own: it picks one that no other server holds and writes its
#   number once it takes connections, so tests that run side by side never share a display.
#   It runs with -noreset: without it the server resets whenever its last client leaves, and
#   a readiness check that is its only client would take the window manager's connection,
#   half made, with it ("Openbox-Message: Failed to open the display").
#   Exports DISPLAY; x_server_pid is the server's; its log is FOLDER/xvfb.log.
# start_window_manager [COMMAND...]
#   openbox on that display, started through COMMAND when given (runuser -u USER -- env
#   DISPLAY=...); returns once it manages the screen, or prints its log and the X server's
#   and fails. Its log is FOLDER/openbox.log.
# active_title_is TITLE
#   Whether the active window has that title.
# answer TITLE [TEXT]
#   Once the window titled TITLE is active, types TEXT (when given) and presses Return.
# background, end_background
#   What a script starts in the background (the two above are added), and their end, the
#   last started first, as the script's exit trap calls it.

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

background=()
x_server_pid=""
x_log_folder=""

end_background() {
  local i=${#background[@]}
  while [ "$i" -gt 0 ]; do
    i=$((i - 1))
    kill "${background[i]}" 2>/dev/null || true
    wait "${background[i]}" 2>/dev/null || true
  done
  background=()
}

start_x_server() {
  x_log_folder=$1
  Xvfb -displayfd 3 -screen 0 "$2x24" -nolisten tcp -noreset 3>"$x_log_folder/display" 2>"$x_log_folder/xvfb.log" &
  x_server_pid=$!
  background+=("$x_server_pid")
  await grep -q '^[0-9]' "$x_log_folder/display" || {
    echo "Xvfb did not start:" >&2
    cat "$x_log_folder/xvfb.log" >&2
    return 1
  }
  DISPLAY=:$(head -1 "$x_log_folder/display")
  export DISPLAY
}

x_window_manager_pid=""
window_manager_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
window_manager_ready_or_ended() { window_manager_ready || ! kill -0 "$x_window_manager_pid" 2>/dev/null; }

start_window_manager() {
  "$@" openbox >"$x_log_folder/openbox.log" 2>&1 &
  x_window_manager_pid=$!
  background+=("$x_window_manager_pid")
  { await window_manager_ready_or_ended && window_manager_ready; } || {
    echo "openbox did not start on $DISPLAY:" >&2
    cat "$x_log_folder/openbox.log" >&2
    echo "The X server's log:" >&2
    cat "$x_log_folder/xvfb.log" >&2
    return 1
  }
}

active_title_is() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }

answer() {
  await active_title_is "$1" || { echo "no active window titled '$1'" >&2; return 1; }
  [ -z "${2-}" ] || xdotool type --delay 10 "$2"
  xdotool key Return
}
