#!/usr/bin/env bash
# Times kelvaris-cli encrypt of a large file next to cp of the same file, and
# reports the peak memory of the encryption. cp copies inside the kernel; the
# two cat runs move the same bytes through a process (one file, and source plus
# key: as much reading as the encryption does).
# Usage: bench/compare-with-cp.sh [SIZE_MIB] [FOLDER]   (defaults: 1024, /var/tmp/kelvaris-bench)
set -euo pipefail
size_mib=${1:-1024}
folder=${2:-/var/tmp/kelvaris-bench}
cli="$(cd "$(dirname "$0")/.." && pwd)/build/linux/src/cli/kelvaris-cli"
[ -x "$cli" ] || { echo "build first: cmake --preset linux && cmake --build --preset linux" >&2; exit 1; }

mkdir -p "$folder"
trap 'rm -rf "$folder"' EXIT
echo "Making a ${size_mib} MiB source and key in $folder"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$folder/source"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$folder/key.kelkey"

hyperfine --warmup 1 --runs 5 \
  --prepare "rm -f '$folder/source.kelvaris' '$folder/copy'; sync" \
  "'$cli' encrypt '$folder/source' '$folder/key.kelkey' 2>/dev/null" \
  "cp '$folder/source' '$folder/copy'" \
  "cat '$folder/source' >'$folder/copy'" \
  "cat '$folder/source' '$folder/key.kelkey' >'$folder/copy'"

rm -f "$folder/source.kelvaris"
/usr/bin/time -f "kelvaris-cli encrypt: peak resident memory %M KiB, %e s" \
  "$cli" encrypt "$folder/source" "$folder/key.kelkey" 2>&1 >/dev/null | tail -1
