#!/usr/bin/env bash
# shelf preview against sh_sw -d -a -t with the same limits, and shelf plan
# --keep-under against shelf preview, over a BBS whose disk files are there
# (preview looks at each candidate's file, plan at every file of every
# library directory). Builds in build-bench/ as bench/run.sh does, makes the
# BBS with mkbbs once (cached under build-bench/data/, keyed by size and
# seed), and prints two lines per size: the fastest of several runs of each,
# and their ratio (each target is at most 1.5). Preview and sh_sw must report
# the same number of candidates; the plan's budget is nine tenths of the
# library directories' bytes, so that it chooses about a tenth of them.
#
# Environment: BENCH_SIZES (default "1000000"), BENCH_SEED (1),
# BENCH_REBUILD=1 to build the cached BBS directories anew.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=$build/data
sizes=${BENCH_SIZES:-1000000}
seed=${BENCH_SEED:-1}
bin=$build/bin
bbin=$build/bench-bin
# The report limits of bench/run.sh: about 1% of mkbbs's files.
limits=(-D 1 -A 1752)

log() { printf '%s\n' "$*" >&2; }

log "== build (build-bench, RelWithDebInfo)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHSW_BENCH=ON >/dev/null
cmake --build "$build" -j 6 --target sh_sw shelf mkbbs bench_measure >/dev/null

# shellcheck source=bench/bbs_data.sh
source "$root/bench/bbs_data.sh"

fastest() { sort -g | head -n1 | cut -d' ' -f1; }

for size in $sizes; do
  dir=$(bbs_with_files "$size")
  work=$build/work/preview-$size
  mkdir -p "$work"
  n=3; ((size <= 100000)) && n=5
  : >"$work/sh_sw.times"
  : >"$work/shelf.times"
  : >"$work/plan.times"
  # The bytes now, from a plan with nothing to do; the budget is 90% of them.
  now=$("$bin/shelf" -C "$dir" plan --keep-under 16777215T --format csv | sed -n 's/^total,,,,,[0-9]*,,\([0-9]*\),.*/\1/p')
  budget=$((now / 10 * 9))
  for ((i = 0; i < n; ++i)); do
    "$bbin/bench_measure" --dir "$dir" --out "$work/sh_sw.txt" -- "$bin/sh_sw" -d -a -t \
      "${limits[@]}" >>"$work/sh_sw.times"
    "$bbin/bench_measure" --dir "$dir" --out "$work/shelf.txt" -- "$bin/shelf" preview \
      "${limits[@]}" >>"$work/shelf.times"
    "$bbin/bench_measure" --dir "$dir" --out "$work/plan.txt" -- "$bin/shelf" plan \
      --keep-under "$budget" --force >>"$work/plan.times"
  done
  ours=$(fastest <"$work/shelf.times")
  plan=$(fastest <"$work/plan.times")
  planned=$(sed -n 's/.*the plan takes \([0-9]*\) file records.*/\1/p' "$work/plan.txt")
  theirs=$(fastest <"$work/sh_sw.times")
  a=$(grep -cE '^.{12}   [ 0-9]{6}[0-9]   [ 0-9-]{6}[0-9]$' "$work/sh_sw.txt")
  b=$(sed -n 's/^(all) *[0-9]* *\([0-9]*\) .*/\1/p' "$work/shelf.txt")
  [[ $a == "$b" ]] || log "!! preview at $size: $b candidates, sh_sw's $a"
  awk -v s="$size" -v o="$ours" -v t="$theirs" -v c="$b" 'BEGIN {
    printf "preview %d files (%d candidates): shelf %.3f s, sh_sw -d -a -t %.3f s, ratio %.2f (target <= 1.5)\n",
      s, c, o, t, o / t }'
  awk -v s="$size" -v p="$plan" -v o="$ours" -v n="$planned" -v b="$now" 'BEGIN {
    printf "plan --keep-under %d files (%d bytes, %d planned): shelf plan %.3f s, shelf preview %.3f s, ratio %.2f (target <= 1.5)\n",
      s, b, n, p, o, p / o }'
done
