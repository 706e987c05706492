#!/usr/bin/env bash
# Runs the Windows test programs under Wine. Wine run by root ignores the
# read-only attribute, so the tests run as an unprivileged user, on an X
# display (a private Xvfb with a window manager when none is set).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="$PWD/build/windows"
test_user=kelvaris-test

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  id -u "$test_user" >/dev/null 2>&1 || useradd --create-home --shell /usr/sbin/nologin "$test_user"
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
  run_as=(runuser -u "$test_user" --)
  home=$(getent passwd "$test_user" | cut -d: -f6)
else
  home=$HOME
fi

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$home/.wine-kelvaris"

xvfb_pid=""
cleanup() {
  "${run_as[@]}" env WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 400))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  "${run_as[@]}" env DISPLAY="$DISPLAY" openbox >/dev/null 2>&1 &
fi

# With the user's own environment: Wine refuses a prefix that is not its user's.
as_user() { "${run_as[@]}" env HOME="$home" DISPLAY="$DISPLAY" WINEDEBUG="$WINEDEBUG" \
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES" WINEPREFIX="$WINEPREFIX" "$@"; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparing the Wine prefix $WINEPREFIX"
  as_user wineboot -i >/dev/null 2>&1
fi
as_user wineserver -p 2>/dev/null || true
# Start Wine's own background processes now, with their output going nowhere:
# started by the first test they would inherit its pipe and keep ctest waiting.
as_user wine wineboot </dev/null >/dev/null 2>&1 || true
as_user ctest --preset windows "$@"
