#!/usr/bin/env bash
# Runs the Windows test programs under Wine. Wine run by root ignores the
# read-only attribute, so the tests run as an unprivileged user, on an X
# display (a private Xvfb with a window manager when none is set).
# Usage: run-windows-tests.sh [--preset NAME] [ctest arguments]; the preset is
# `windows` unless given, its build folder build/NAME. KELVARIS_WINEPREFIX
# chooses the Wine prefix (default: ~/.wine-kelvaris of the user who runs them).
# run-windows-tests.sh --prepare only makes the prefix, which `make test` does
# while it builds.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/support/x-display.sh
preset=windows
prepare_only=false
if [ "${1:-}" = --prepare ]; then
  prepare_only=true
  shift
fi
if [ "${1:-}" = --preset ]; then
  preset=$2
  shift 2
fi
build_dir="$PWD/build/$preset"
test_user=kelvaris-test

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  id -u "$test_user" >/dev/null 2>&1 || useradd --create-home --shell /usr/sbin/nologin "$test_user"
  if ! $prepare_only; then
    # The user writes the test logs and the test lists into the build folder.
    chown -R "$test_user" "$build_dir"
    dir="$build_dir"
    while [ "$dir" != / ]; do
      if ! runuser -u "$test_user" -- test -x "$dir"; then
        echo "note: letting $test_user pass through $dir" >&2
        chmod o+x "$dir"
      fi
      dir=$(dirname "$dir")
    done
  fi
  run_as=(runuser -u "$test_user" --)
  home=$(getent passwd "$test_user" | cut -d: -f6)
else
  home=$HOME
fi

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${KELVARIS_WINEPREFIX:-$home/.wine-kelvaris}"
# One run of a prefix at a time: each run ends its Wine session with `wineserver -k`,
# which would end another run's test programs midway.
exec 9>"${WINEPREFIX%/}.lock"
flock 9

x_logs=$(mktemp -d)
cleanup() {
  "${run_as[@]}" env WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  end_background
  rm -rf "$x_logs"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  start_x_server "$x_logs" 1280x1024
  start_window_manager "${run_as[@]}" env DISPLAY="$DISPLAY"
fi

# With the user's own environment: Wine refuses a prefix that is not its user's.
as_user() { "${run_as[@]}" env HOME="$home" DISPLAY="$DISPLAY" WINEDEBUG="$WINEDEBUG" \
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES" WINEPREFIX="$WINEPREFIX" "$@"; }

# One Wine session for the whole run. Each Wine program needs a wineserver with
# the prefix's system processes (services, explorer, winedevice, plugplay,
# rpcss), which wineboot takes one to three seconds to start, and Debian starts
# wineserver with -p0: it ends the session as soon as the last program exits.
# So a persistent server must run before the first test, or every test process
# starts and ends a session of its own.
#
# A new prefix is made by `wineboot -i` alone, and its server is waited for:
# it takes seconds to shut down, and while it runs `wineserver -p` refuses (so
# a first run used to go without a persistent server). Starting the persistent
# server first instead makes wineboot set the prefix up twice in one session
# (two services.exe), after which ShellExecute waits 20 s once it has idled.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparing the Wine prefix $WINEPREFIX"
  as_user wineboot -i >"$x_logs/wineboot.log" 2>&1 || {
    echo "wineboot -i could not make the prefix:" >&2
    cat "$x_logs/wineboot.log" >&2
    exit 1
  }
  as_user timeout 60 wineserver -w 2>/dev/null || true
fi
$prepare_only && exit 0
if ! as_user wineserver -p 2>/dev/null; then
  # A server of this prefix runs already: one that is shutting down is gone in
  # a moment; a persistent one stays, and serves this run too.
  as_user timeout 15 wineserver -w 2>/dev/null || true
  as_user wineserver -p 2>/dev/null || true
fi
# Start Wine's own background processes now, with their output going nowhere:
# started by the first test they would inherit its pipe and keep ctest waiting.
as_user wine wineboot </dev/null >/dev/null 2>&1 || true
as_user ctest --preset "$preset" "$@"
