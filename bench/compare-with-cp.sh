#!/usr/bin/env bash
# Times kelvaris-cli encrypt of a large file against cp of the same file
# followed by a sync of the copy, in alternating runs, and reports the peak
# memory of the encryption. The encryption puts its result on disk before it
# reports, so cp alone would not be a fair measure.
# Usage: bench/compare-with-cp.sh [SIZE_MIB] [RUNS] [FOLDER]   (defaults: 1024, 7, /var/tmp/kelvaris-bench)
set -euo pipefail
size_mib=${1:-1024}
runs=${2:-7}
folder=${3:-/var/tmp/kelvaris-bench}
cli="$(cd "$(dirname "$0")/.." && pwd)/build/linux/src/cli/kelvaris-cli"
[ -x "$cli" ] || { echo "build first: cmake --preset linux && cmake --build --preset linux" >&2; exit 1; }

mkdir -p "$folder"
trap 'rm -rf "$folder"' EXIT
echo "Making a ${size_mib} MiB source and key in $folder"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$folder/source"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$folder/key.kelkey"
# Both inputs stay in the page cache: what is measured is the writing.
cat "$folder/source" "$folder/key.kelkey" >/dev/null

seconds() {
  rm -f "$folder/source.kelvaris" "$folder/copy"
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

encrypt=()
copy=()
for ((i = 0; i < runs; i++)); do
  encrypt+=("$(seconds "$cli" encrypt "$folder/source" "$folder/key.kelkey")")
  copy+=("$(seconds sh -c "cp '$folder/source' '$folder/copy' && sync '$folder/copy'")")
done
e=$(printf '%s\n' "${encrypt[@]}" | median)
c=$(printf '%s\n' "${copy[@]}" | median)
echo "median of $runs: kelvaris-cli encrypt ${e} s, cp + sync ${c} s, ratio $(echo "scale=3; $e / $c" | bc)"

rm -f "$folder/source.kelvaris"
/usr/bin/time -f "kelvaris-cli encrypt: peak resident memory %M KiB, %e s" \
  "$cli" encrypt "$folder/source" "$folder/key.kelkey" 2>&1 >/dev/null | tail -1
