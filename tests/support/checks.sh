# shellcheck shell=bash
# Sourced by the test scripts: named checks that count, and waiting for a condition.
#
# check NAME COMMAND...  runs COMMAND; counts it as passed or failed, and names a failure.
# report                 the closing line "N passed, N failed"; fails when any check failed.
# await COMMAND...       until COMMAND succeeds, up to half a minute on a busy machine; the
#                        tests never assert how long anything takes.
# exited PID             whether the child PID has ended (await exited "$pid").

passed=0
failed=0
check() {
  if "${@:2}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $1" >&2
  fi
}

report() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

await() {
  local _
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

exited() {  # an ended child stays a zombie until it is waited for
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null)
  [ -z "$state" ] || [[ $state == Z* ]]
}
