#!/usr/bin/env bash
# shelf sweep and shelf restore of nearly every file of a BBS, under a limit
# of 256 open descriptors (restore holds a few at a time, never one per
# file). Builds in build-bench/ as bench/run.sh does, makes the BBS with
# mkbbs once (cached under build-bench/data/, keyed by size and seed), and
# for each size sweeps a copy of it with -D 10000 -A 1 and restores the run,
# printing one line: the wall time and peak resident memory of each. The
# restore must give back every record and every file (compared with the
# cached BBS), or the line says it did not.
#
# Environment: BENCH_SIZES (default "20000 100000"), BENCH_SEED (1),
# BENCH_REBUILD=1 to build the cached BBS directories anew.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=$build/data
sizes=${BENCH_SIZES:-20000 100000}
seed=${BENCH_SEED:-1}
bin=$build/bin
bbin=$build/bench-bin

log() { printf '%s\n' "$*" >&2; }
# shellcheck source=bench/bbs_data.sh
source "$root/bench/bbs_data.sh"

log "== build (build-bench, RelWithDebInfo)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHSW_BENCH=ON >/dev/null
cmake --build "$build" -j 6 --target shelf mkbbs recutil bench_measure >/dev/null
mkdir -p "$data"

# saved_records DIR: every record of the three databases in DIR, sorted.
saved_records() {
  local file
  for file in GALFILF.DAT GALFILL.DAT GALFILK.DAT; do "$bin/recutil" save "$1/$file" - | sort; done
}

# limited ARGS...: shelf with ARGS under ulimit -n 256, measured in $bbs.
limited() {
  # shellcheck disable=SC2016  # the child's own "$0" and "$@"
  "$bbin/bench_measure" --dir "$bbs" -- /bin/bash -c 'ulimit -n 256 && exec "$0" "$@"' \
    "$bin/shelf" "$@"
}

for size in $sizes; do
  dir=$(bbs_with_files "$size")
  work=$build/work/restore-$size
  rm -rf "$work"
  mkdir -p "$work"
  bbs=$work/bbs
  cp -a "$dir" "$bbs"
  rm -f "$bbs/.complete"
  read -r sweep_s sweep_kb < <(limited sweep --quarantine "$work/q" -D 10000 -A 1 --max-share 100)
  moved=$(find "$work/q" -mindepth 3 -type f | wc -l)
  read -r restore_s restore_kb < <(limited restore "$work"/q/2*)
  same=yes
  cmp -s <(saved_records "$dir") <(saved_records "$bbs") || same="no: the records differ"
  diff -rq -x '*.DAT' -x '*-journal' -x shelf.lock -x .complete "$dir" "$bbs" >/dev/null ||
    same="no: the files differ"
  awk -v s="$size" -v m="$moved" -v a="$sweep_s" -v b="$sweep_kb" -v c="$restore_s" \
      -v d="$restore_kb" -v e="$same" 'BEGIN {
    printf "restore %d files (%d moved), ulimit -n 256: sweep %.2f s %d MB, restore %.2f s %d MB, all back: %s\n",
      s, m, a, b / 1024, c, d / 1024, e }'
done
