#!/usr/bin/env bash
# Makes dist/ in two fresh clones of HEAD, in folders of different names and depths,
# and compares them byte for byte: a release must depend on its commit alone (and on
# the Debian packages of the build machine), never on where or when it was built.
# Uncommitted changes take no part.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse HEAD)
work=$(mktemp -d /tmp/kelvaris-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
clones=("$work/kelvaris" "$work/second/clone/of/kelvaris-$commit")
for clone in "${clones[@]}"; do
  git clone --quiet --no-checkout "$PWD" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  echo "== make dist in $clone"
  make -C "$clone" --no-print-directory dist >"$clone.log" 2>&1 || {
    tail -n 40 "$clone.log"
    echo "make dist failed in $clone" >&2
    exit 1
  }
done
status=0
for file in $(cd "${clones[0]}/dist" && ls); do
  if cmp -s "${clones[0]}/dist/$file" "${clones[1]}/dist/$file"; then
    echo "same:   $file"
  else
    echo "DIFFER: $file" >&2
    status=1
  fi
done
[ "$(ls "${clones[0]}/dist")" = "$(ls "${clones[1]}/dist")" ] || { echo "DIFFER: the lists of files" >&2; status=1; }
cat "${clones[0]}/dist/SHA256SUMS"
if [ $status -eq 0 ]; then
  echo "reproducible: commit $commit, built in ${clones[0]} and ${clones[1]}"
else
  echo "not reproducible: commit $commit (diffoscope shows where two files differ)" >&2
fi
exit $status
