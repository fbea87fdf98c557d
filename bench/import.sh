#!/usr/bin/env bash
# The import benchmark: recutil import of a DOS record-manager file of
# BENCH_IMPORT_RECORDS records (default 100000) in GALFILF.DAT's layout, 6.x
# and pre-6.x format, against recutil load of the same records (their
# sequential file, from import --data-only) into a file of the same
# description. Each is run BENCH_REPEAT times (default 3), the fastest
# counts. Prints one line per format; "!!" marks an import slower than
# twice the load. Builds in build-bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
records=${BENCH_IMPORT_RECORDS:-100000}
repeat=${BENCH_REPEAT:-3}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHSW_BENCH=ON >/dev/null
cmake --build "$build" -j 6 --target recutil bench_measure bench_dos_file >/dev/null
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fastest() { sort -n | head -1; }

for format in 6.x pre-6.x; do
  flag=$([[ $format == pre-6.x ]] && echo --pre6 || true)
  "$build/bench-bin/bench_dos_file" $flag "$records" "$work/SRC.DAT"
  "$bin/recutil" import --data-only "$work/SRC.DAT" "$work/src.seq"
  "$bin/recutil" import --describe "$work/SRC.DAT" >"$work/src.desc"
  : >"$work/import.times"
  : >"$work/load.times"
  for ((i = 0; i < repeat; ++i)); do
    rm -f "$work"/DEST.DAT* "$work"/LOAD.DAT*
    "$build/bench-bin/bench_measure" -- "$bin/recutil" import "$work/SRC.DAT" "$work/DEST.DAT" \
      >>"$work/import.times"
    "$bin/recutil" create "$work/LOAD.DAT" "$work/src.desc"
    "$build/bench-bin/bench_measure" -- "$bin/recutil" load "$work/LOAD.DAT" "$work/src.seq" \
      >>"$work/load.times"
  done
  import=$(fastest <"$work/import.times")
  load=$(fastest <"$work/load.times")
  ratio=$(awk -v a="${import% *}" -v b="${load% *}" 'BEGIN { printf "%.2f", a / b }')
  mark=$(awk -v r="$ratio" 'BEGIN { print (r > 2 ? "!! " : "") }')
  printf '%simport %s records (%s): %s s, %s KB; load: %s s, %s KB; ratio %s\n' "$mark" \
    "$records" "$format" "${import% *}" "${import#* }" "${load% *}" "${load#* }" "$ratio"
done
