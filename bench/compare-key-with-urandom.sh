#!/usr/bin/env bash
# Times kelvaris-cli key against head -c SIZE /dev/urandom > FILE && sync FILE,
# the same bytes from the same kernel generator written and flushed by the
# shell's tools. The two alternate (ABBA), so drift in the disk or the machine
# falls on both alike; each run starts after a sync with its file removed.
# Then the peak memory of one key run.
# Usage: bench/compare-key-with-urandom.sh [SIZE] [ROUNDS] [FOLDER]   (defaults: 1G, 5, /var/tmp/kelvaris-bench)
set -euo pipefail
size=${1:-1G}
rounds=${2:-5}
folder=${3:-/var/tmp/kelvaris-bench}
cli="$(cd "$(dirname "$0")/.." && pwd)/build/linux/src/cli/kelvaris-cli"
[ -x "$cli" ] || { echo "build first: cmake --preset linux && cmake --build build/linux --target kelvaris-cli" >&2; exit 1; }

mkdir -p "$folder"
trap 'rm -rf "$folder"' EXIT

# Prints the seconds one command took, from a clean start.
timed() {
  rm -f "$folder/key.kelkey" "$folder/urandom"
  sync
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
key() { "$cli" key "$folder/key.kelkey" "$size" 2>/dev/null; }
shell() { head -c "$size" /dev/urandom >"$folder/urandom" && sync "$folder/urandom"; }

key_times=()
shell_times=()
for round in $(seq "$rounds"); do
  if ((round % 2)); then
    key_times+=("$(timed key)")
    shell_times+=("$(timed shell)")
  else
    shell_times+=("$(timed shell)")
    key_times+=("$(timed key)")
  fi
  echo "round $round: kelvaris-cli key ${key_times[-1]} s, head + sync ${shell_times[-1]} s"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
key_median=$(median "${key_times[@]}")
shell_median=$(median "${shell_times[@]}")
echo "median: kelvaris-cli key $key_median s, head + sync $shell_median s, ratio $(awk -v a="$key_median" -v b="$shell_median" 'BEGIN { printf "%.3f", a / b }')"

rm -f "$folder/key.kelkey"
/usr/bin/time -f "kelvaris-cli key $size: peak resident memory %M KiB, %e s" "$cli" key "$folder/key.kelkey" "$size" 2>&1 |
  tail -1
