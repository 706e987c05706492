#!/usr/bin/env bash
# Times kelvaris-cli encrypt of a large file against cp of the same file
# followed by a sync of the copy, in alternating runs, and reports the peak
# memory of the encryption. The encryption puts its result on disk before it
# reports, so cp alone would not be a fair measure.
# With strace installed, the time of the final fsync of one run is printed.
# Then, during a long run (4 GiB by default, from sparse inputs so that only
# the result is written) of the encryption, of cp --sparse=never + sync and of
# kelvaris-cli key, the most data waiting to be written, sampled by
# most-waiting.py: the run's own files' and the machine's Dirty + Writeback
# (which holds what other programs write too).
# Usage: bench/compare-with-cp.sh [SIZE_MIB] [RUNS] [FOLDER] [WAITING_MIB]
#        (defaults: 1024, 7, /var/tmp/kelvaris-bench, 4096; WAITING_MIB 0 skips the sampling)
# FOLDER must be on the disk to be measured (not a tmpfs such as /tmp often is).
set -euo pipefail
size_mib=${1:-1024}
runs=${2:-7}
folder=${3:-/var/tmp/kelvaris-bench}
waiting_mib=${4:-4096}
cli="$(cd "$(dirname "$0")/.." && pwd)/build/linux/src/cli/kelvaris-cli"
[ -x "$cli" ] || { echo "build first: cmake --preset linux && cmake --build build/linux --target kelvaris-cli" >&2; exit 1; }

mkdir -p "$folder"
trap 'rm -rf "$folder"' EXIT
echo "Making a ${size_mib} MiB source and key in $folder ($(findmnt -no FSTYPE -T "$folder"))"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$folder/source"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$folder/key.kelkey"
# Both inputs stay in the page cache: what is measured is the writing.
cat "$folder/source" "$folder/key.kelkey" >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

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
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

rm -f "$folder/source.kelvaris"
/usr/bin/time -f "kelvaris-cli encrypt: peak resident memory %M KiB, %e s" \
  "$cli" encrypt "$folder/source" "$folder/key.kelkey" 2>&1 >/dev/null | tail -1

if command -v strace >/dev/null; then
  rm -f "$folder/source.kelvaris"
  sync
  # The result's flush comes first, its folder's second.
  strace -qq -T -e trace=fsync -o "$folder/trace" "$cli" encrypt "$folder/source" "$folder/key.kelkey" >/dev/null
  awk -F'<' 'NR == 1 { printf "final fsync of the result: %.3f s\n", $NF + 0 }' "$folder/trace"
fi
rm -f "$folder/source" "$folder/key.kelkey" "$folder/source.kelvaris" "$folder/copy" "$folder/trace"
((waiting_mib > 0)) || exit 0

waiting="$(dirname "$0")/most-waiting.py"
truncate -s "${waiting_mib}M" "$folder/sparse" "$folder/sparse.kelkey"
sync
echo "kelvaris-cli encrypt ${waiting_mib} MiB: $("$waiting" "$cli" encrypt "$folder/sparse" "$folder/sparse.kelkey")"
rm -f "$folder/sparse.kelvaris"
sync
echo "cp + sync ${waiting_mib} MiB: $("$waiting" sh -c "cp --sparse=never '$folder/sparse' '$folder/copy' && sync '$folder/copy'")"
rm -f "$folder/copy"
sync
echo "kelvaris-cli key ${waiting_mib} MiB: $("$waiting" "$cli" key "$folder/new.kelkey" "${waiting_mib}M")"
