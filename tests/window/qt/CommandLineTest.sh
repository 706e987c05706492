#!/usr/bin/env bash
# What the program says before it opens a window: --version, German --help, an unknown
# option, and no display at all (a German line and exit 1, where Qt itself would abort).
# Usage: CommandLineTest.sh PATH/TO/kelvaris VERSION
set -uo pipefail
source "$(dirname "$0")/../../support/checks.sh"
program=$(readlink -f "$1")
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

run() {  # run ARGUMENTS...: sets status, out and err; no display, as on a console or over ssh
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

run --version
check "--version: exit 0" [ "$status" -eq 0 ]
check "--version: the version from the build" [ "$out" = "kelvaris $version" ]
check "--version: nothing on stderr" [ -z "$err" ]

for option in --help -h; do
  run "$option"
  check "$option: exit 0" [ "$status" -eq 0 ]
  check "$option: German usage line" [ "$(head -1 <<<"$out")" = "Aufruf: kelvaris [DATEI …]" ]
  check "$option: names both options" grep -q -- "--version  die Version zeigen" <<<"$out"
done

run --gibt-es-nicht
check "unknown option: exit 2" [ "$status" -eq 2 ]
check "unknown option: says which and where to look" \
  [ "$err" = $'kelvaris: unbekannte Option „--gibt-es-nicht“\nMehr dazu: kelvaris --help' ]

for arguments in "" "bericht.pdf"; do
  run $arguments
  check "no display ($arguments): exit 1, not Qt's abort" [ "$status" -eq 1 ]
  check "no display ($arguments): the German line" \
    [ "$err" = "kelvaris: keine grafische Anzeige gefunden (DISPLAY/WAYLAND_DISPLAY) – für die Kommandozeile gibt es kelvaris-cli." ]
  check "no display ($arguments): no core file" [ -z "$(ls -A "$work" | grep -v '^out$\|^err$')" ]
done

report
