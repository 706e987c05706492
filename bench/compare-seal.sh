#!/usr/bin/env bash
# Times kelvaris-cli with a seal against the same run without one, in pairs,
# each kind first in every other pair (the first run of a pair meets the
# writeback the runs before it left): encryption with a key of L + 32 bytes
# against a key of exactly L, and decryption with the seal checked against
# --ohne-siegel. Every run first removes the last result. Prints for each
# direction the median of the pairs' wall ratios, sealed / unsealed, and the
# median user and system seconds of each kind. Sealing should cost at most a
# tenth more, and at most 1.3 × on one processor (--pin 0).
# Usage: bench/compare-seal.sh [--pin CPUS] [SIZE_MIB] [PAIRS] [FOLDER]
#        (defaults: 1024, 11, /var/tmp/kelvaris-seal-bench)
# KELVARIS_CLI names another CLI, words allowed: KELVARIS_CLI="wine build/windows/src/cli/kelvaris-cli.exe"
set -euo pipefail
pin=()
if [ "${1:-}" = --pin ]; then
  pin=(taskset -c "$2")
  shift 2
fi
size_mib=${1:-1024}
pairs=${2:-11}
folder=${3:-/var/tmp/kelvaris-seal-bench}
read -r -a cli <<<"${KELVARIS_CLI:-$(cd "$(dirname "$0")/.." && pwd)/build/linux/src/cli/kelvaris-cli}"
[ -n "${KELVARIS_CLI:-}" ] || [ -x "${cli[0]}" ] ||
  { echo "build first: cmake --preset linux && cmake --build --preset linux --target kelvaris-cli" >&2; exit 1; }

mkdir -p "$folder/sealed" "$folder/plain"
trap 'rm -rf "$folder"' EXIT
bytes=$((size_mib * 1024 * 1024))
echo "Making a ${size_mib} MiB source and keys in $folder"
head -c "$bytes" /dev/urandom >"$folder/source"
head -c "$((bytes + 32))" /dev/urandom >"$folder/sealed/key.kelkey"
head -c "$bytes" "$folder/sealed/key.kelkey" >"$folder/plain/key.kelkey"
ln "$folder/source" "$folder/sealed/source"
ln "$folder/source" "$folder/plain/source"
"${cli[@]}" encrypt "$folder/sealed/source" "$folder/sealed/key.kelkey" >/dev/null
cp "$folder/sealed/source.kelvaris" "$folder/sealed.kelvaris"
cp "$folder/sealed/source.kelvaris.siegel" "$folder/sealed.kelvaris.siegel"
ln "$folder/sealed.kelvaris" "$folder/decrypt-sealed.kelvaris"
ln "$folder/sealed.kelvaris" "$folder/decrypt-plain.kelvaris"
cp "$folder/sealed.kelvaris.siegel" "$folder/decrypt-sealed.kelvaris.siegel"

# Prints "wall user system" in seconds for one run; the bash keyword counts the child's times.
timed() {
  local TIMEFORMAT='%3R %3U %3S' out
  out=$({ time "${pin[@]}" "$@" >/dev/null 2>&1; } 2>&1) || { echo "failed: $*" >&2; exit 1; }
  echo "$out"
}

# One run of a kind, after removing what the last one made; adds "wall user system" to the file of its kind.
run() {
  local direction=$1 kind=$2
  if [ "$direction" = encrypt ]; then
    rm -f "$folder/$kind/source.kelvaris" "$folder/$kind/source.kelvaris.siegel"
    sync
    if [ "$kind" = sealed ]; then
      timed "${cli[@]}" encrypt "$folder/sealed/source" "$folder/sealed/key.kelkey"
    else
      timed "${cli[@]}" encrypt "$folder/plain/source" "$folder/plain/key.kelkey"
    fi >>"$folder/$direction-$kind.times"
  else
    rm -f "$folder/decrypt-$kind"
    sync
    if [ "$kind" = sealed ]; then
      timed "${cli[@]}" decrypt "$folder/decrypt-sealed.kelvaris" "$folder/sealed/key.kelkey"
    else
      timed "${cli[@]}" --ohne-siegel decrypt "$folder/decrypt-plain.kelvaris" "$folder/sealed/key.kelkey"
    fi >>"$folder/$direction-$kind.times"
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for direction in encrypt decrypt; do
  : >"$folder/$direction-sealed.times"
  : >"$folder/$direction-plain.times"
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2)); then
      run "$direction" plain
      run "$direction" sealed
    else
      run "$direction" sealed
      run "$direction" plain
    fi
  done
done
[ -f "$folder/sealed/source.kelvaris.siegel" ] && [ ! -e "$folder/plain/source.kelvaris.siegel" ]
cmp -s "$folder/decrypt-sealed" "$folder/source" && cmp -s "$folder/decrypt-plain" "$folder/source" ||
  { echo "decryption differs from the source" >&2; exit 1; }

echo "${pin[*]:+pinned: ${pin[*]}; }$pairs pairs of ${size_mib} MiB, medians"
for direction in encrypt decrypt; do
  sealed="$folder/$direction-sealed.times"
  plain="$folder/$direction-plain.times"
  ratios=$(paste -d' ' "$sealed" "$plain" | awk '{ printf "%.4f\n", $1 / $4 }')
  printf '%s: sealed / unsealed %.3f (min %.3f, max %.3f); sealed user %.2f s, sys %.2f s; unsealed user %.2f s, sys %.2f s\n' \
    "$direction" "$(median <<<"$ratios")" "$(sort -g <<<"$ratios" | head -1)" "$(sort -g <<<"$ratios" | tail -1)" \
    "$(cut -d' ' -f2 "$sealed" | median)" "$(cut -d' ' -f3 "$sealed" | median)" \
    "$(cut -d' ' -f2 "$plain" | median)" "$(cut -d' ' -f3 "$plain" | median)"
done
