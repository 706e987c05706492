#!/usr/bin/env bash
# Times kelvaris-cli with a seal (a key of L + 32 bytes) against the same run
# without one (a key of exactly L bytes), in alternating runs: encryption, then
# decryption of what each encrypted, each kind first in every other pair.
# Sealing should cost at most a tenth more.
# Usage: bench/compare-seal.sh [SIZE_MIB] [RUNS] [FOLDER]   (defaults: 1024, 7, /var/tmp/kelvaris-seal-bench)
set -euo pipefail
size_mib=${1:-1024}
runs=${2:-7}
folder=${3:-/var/tmp/kelvaris-seal-bench}
cli="$(cd "$(dirname "$0")/.." && pwd)/build/linux/src/cli/kelvaris-cli"
[ -x "$cli" ] || { echo "build first: cmake --preset linux && cmake --build --preset linux" >&2; exit 1; }

mkdir -p "$folder/sealed" "$folder/plain"
trap 'rm -rf "$folder"' EXIT
bytes=$((size_mib * 1024 * 1024))
echo "Making a ${size_mib} MiB source and keys in $folder"
head -c "$bytes" /dev/urandom >"$folder/sealed/source"
head -c "$((bytes + 32))" /dev/urandom >"$folder/sealed/key.kelkey"
cp "$folder/sealed/source" "$folder/plain/source"
head -c "$bytes" "$folder/sealed/key.kelkey" >"$folder/plain/key.kelkey"

seconds() {
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -a encSealed encPlain decSealed decPlain
for ((i = 0; i < runs; i++)); do
  # The first run of a pair meets the writeback the runs before it left: each kind goes first in turn.
  order=(sealed plain)
  ((i % 2)) && order=(plain sealed)
  for kind in "${order[@]}"; do
    rm -f "$folder/$kind/source.kelvaris" "$folder/$kind/source.kelvaris.siegel"
    t=$(seconds "$cli" encrypt "$folder/$kind/source" "$folder/$kind/key.kelkey")
    [ "$kind" = sealed ] && encSealed+=("$t") || encPlain+=("$t")
  done
  for kind in "${order[@]}"; do
    mv "$folder/$kind/source" "$folder/$kind/original"
    t=$(seconds "$cli" decrypt "$folder/$kind/source.kelvaris" "$folder/$kind/key.kelkey")
    [ "$kind" = sealed ] && decSealed+=("$t") || decPlain+=("$t")
    cmp -s "$folder/$kind/source" "$folder/$kind/original" || { echo "$kind: decryption differs" >&2; exit 1; }
    rm "$folder/$kind/original"
  done
done
[ -f "$folder/sealed/source.kelvaris.siegel" ] && [ ! -e "$folder/plain/source.kelvaris.siegel" ]
report() {
  local with without
  with=$(printf '%s\n' "${@:2:$runs}" | median)
  without=$(printf '%s\n' "${@:$((runs + 2))}" | median)
  echo "$1: median of $runs with a seal ${with} s, without ${without} s, ratio $(echo "scale=3; $with / $without" | bc)"
}
report encrypt "${encSealed[@]}" "${encPlain[@]}"
report decrypt "${decSealed[@]}" "${decPlain[@]}"
