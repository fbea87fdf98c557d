#!/usr/bin/env bash
# The compact benchmark. Builds in build-bench/ as bench/run.sh does, makes a
# BBS with mkbbs at each size (cached under build-bench/data/), removes about
# 10% of its files with sh_sw -K, and then measures, side by side in one run
# (each pair alternating in every repetition, so that both see the same
# machine):
#   size     each database after the sweep and recutil compact, against a
#            fresh recutil load of the same records into an empty file;
#   compact  recutil compact GALFILF.DAT --key 1 of the swept file, against
#            SQLite's VACUUM INTO of the same file;
#   report   sh_sw -d -a -t on the compacted BBS, against floor_scan
#            --unordered (SELECT data FROM records, the fields the sweep
#            reads) over the same records stored as schema version 2 stores
#            them (whole), in insertion order: what merely reading today's
#            file costs;
#   removal  sh_sw -K on the compacted BBS, against floor_remove --every 512
#            (the same deletes straight in SQLite, committed every 512 files,
#            as the sweep's barrier), each on a fresh copy.
# Prints the tables and writes them, with the machine and its load, into
# docs/PERFORMANCE.md between the compact markers.
#
# Environment: BENCH_SIZES (default "200000 1000000"), BENCH_SEED (1),
# BENCH_RECORDS (filled, or bare for mkbbs --bare-records), BENCH_REPEATS
# (3), BENCH_REBUILD=1 to make the BBS directories anew, BENCH_DOC=0 to leave
# docs/PERFORMANCE.md alone, BENCH_ROWS (default "size compact report
# removal") to measure only some of the rows.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=$build/data
sizes=${BENCH_SIZES:-"200000 1000000"}
seed=${BENCH_SEED:-1}
records=${BENCH_RECORDS:-filled}
repeats=${BENCH_REPEATS:-3}
rows=" ${BENCH_ROWS:-size compact report removal} "
doc=$root/docs/PERFORMANCE.md
started=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# The sweep before the compact removes about 10% of the files; the removal
# measured on the compacted BBS another 10% or so of what is left (see the
# limits in bench/run.sh for how mkbbs spreads ages and downloads).
sweep_limits=(-D 25 -A 1314)
report_limits=(-D 40 -A 1752)
remove_limits=(-D 60 -A 1100)

log() { printf '%s\n' "$*" >&2; }
bin=$build/bin
bbin=$build/bench-bin

build_programs() {
  log "== build (build-bench, RelWithDebInfo)"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHSW_BENCH=ON \
    -DSHSW_TESTS=ON >/dev/null
  cmake --build "$build" -j 6 --target sh_sw recutil mkbbs bench_measure floor_scan \
    floor_remove >/dev/null
}

# shellcheck source=bench/bbs_data.sh
source "$root/bench/bbs_data.sh"
records_options

sweep() {
  log "   then sh_sw -K ${sweep_limits[*]}"
  (cd "$1" && "$bin/sh_sw" -K "${sweep_limits[@]}" >/dev/null 2>&1)
}

# bbs_dir SIZE: mkbbs's BBS of SIZE files, then swept; built when missing.
bbs_dir() { kept_bbs "$data/compact-$1-seed$seed-$records" "$1" sweep; }

measure() { "$bbin/bench_measure" "$@"; }
wanted() { [[ $rows == *" $1 "* ]]; }
fastest() { sort -g | head -n1; }
fresh_copy() { rm -rf "$2"; mkdir -p "$2"; cp "$1"/GAL* "$2"/; }
file_size() { stat -c %s "$1"; }
row_count() { sqlite3 "$1" 'SELECT count(*) FROM records'; }

# remake FROM TO [VERSION]: TO made empty by recutil create from FROM's
# description (as schema VERSION, 2 for the whole records of today's
# files), then FROM's records loaded in their insertion order.
remake() {
  local from=$1 to=$2 version=${3:-}
  rm -f "$to" "$to.desc" "$to.seq"
  "$bin/recutil" describe "$from" >"$to.desc"
  "$bin/recutil" create "$to" "$to.desc"
  # An empty file of version 3 has the tables of version 2: only the mark differs.
  [[ -z $version ]] || sqlite3 "$to" "PRAGMA user_version=$version"
  "$bin/recutil" save "$from" "$to.seq"
  "$bin/recutil" load "$to" "$to.seq" >/dev/null
  rm -f "$to.desc" "$to.seq"
}

results=()  # "size|operation|ours|floor|peakKb|target"
sizes_rows=()  # "size|file|compacted|fresh"

# Both commands of a pair, alternating, the fastest of each kept.
# pair NAME OURS_SETUP OURS... -- FLOOR_SETUP FLOOR...: setups are functions.
bench_compact() {
  local size=$1 swept=$2 work=$3 i
  : >"$work/ours.times"
  : >"$work/floor.times"
  for ((i = 0; i < repeats; ++i)); do
    cp "$swept/GALFILF.DAT" "$work/c.DAT"
    cat "$work/c.DAT" "$swept/GALFILF.DAT" >/dev/null
    measure -- "$bin/recutil" compact "$work/c.DAT" --key 1 >>"$work/ours.times"
    rm -f "$work/v.DAT"
    measure -- sqlite3 "$swept/GALFILF.DAT" "VACUUM INTO '$work/v.DAT'" >>"$work/floor.times"
    rm -f "$work/c.DAT" "$work/v.DAT"
  done
  local ours floor
  ours=$(fastest <"$work/ours.times")
  floor=$(fastest <"$work/floor.times")
  log "   compact $size: ours $ours, VACUUM INTO $floor"
  results+=("$size|recutil compact GALFILF.DAT vs VACUUM INTO|${ours% *}|${floor% *}|${ours#* }|2.0")
}

bench_sizes() {
  local size=$1 compacted=$2 fresh=$3 f
  for f in GALFILF GALFILL GALFILK; do
    sizes_rows+=("$size|$f.DAT|$(file_size "$compacted/$f.DAT")|$(file_size "$fresh/$f.DAT")")
  done
}

bench_report() {
  local size=$1 compacted=$2 older=$3 work=$4 i
  : >"$work/ours.times"
  : >"$work/floor.times"
  cat "$compacted"/GAL* "$older/GALFILF.DAT" >/dev/null
  for ((i = 0; i < repeats; ++i)); do
    measure --dir "$compacted" --out "$work/ours.txt" -- "$bin/sh_sw" -d -a -t \
      "${report_limits[@]}" >>"$work/ours.times"
    measure --out "$work/floor.txt" -- "$bbin/floor_scan" "$older/GALFILF.DAT" \
      "${report_limits[1]}" "${report_limits[3]}" --unordered >>"$work/floor.times"
  done
  local ours floor a b
  ours=$(fastest <"$work/ours.times")
  floor=$(fastest <"$work/floor.times")
  a="$(grep -cE '^.{12}   [ 0-9]{6}[0-9]   [ 0-9-]{6}[0-9]$' "$work/ours.txt" || true)"
  a+=" $(sed -n 's/^SYSTEM TOTAL = //p' "$work/ours.txt")"
  b="$(sed -n 's/^records [0-9]* candidates //p' "$work/floor.txt")"
  b+=" $(sed -n 's/^SYSTEM TOTAL = //p' "$work/floor.txt")"
  [[ $a == "$b" ]] || log "!! report at $size: candidates and total $a, floor's $b"
  log "   report  $size: ours $ours, unordered scan of version 2 $floor"
  results+=("$size|sh_sw -d -a -t, compacted, vs unordered scan of version 2|${ours% *}|${floor% *}|${ours#* }|1.5")
}

bench_removal() {
  local size=$1 compacted=$2 work=$3 i
  : >"$work/ours.times"
  : >"$work/floor.times"
  for ((i = 0; i < repeats; ++i)); do
    fresh_copy "$compacted" "$work/ours"
    measure --dir "$work/ours" -- "$bin/sh_sw" -K "${remove_limits[@]}" >>"$work/ours.times" \
      2>/dev/null
    fresh_copy "$compacted" "$work/floor"
    measure -- "$bbin/floor_remove" "$work/floor" "${remove_limits[1]}" "${remove_limits[3]}" \
      --every 512 >>"$work/floor.times"
  done
  local ours floor f
  ours=$(fastest <"$work/ours.times")
  floor=$(fastest <"$work/floor.times")
  for f in GALFILF GALFILK; do
    [[ $(row_count "$work/ours/$f.DAT") == $(row_count "$work/floor/$f.DAT") ]] ||
      log "!! removal at $size: $f.DAT keeps other rows than the floor's"
  done
  log "   removal $size: ours $ours, floor committing every 512 files $floor"
  results+=("$size|sh_sw -K, compacted, vs deletes committed every 512 files|${ours% *}|${floor% *}|${ours#* }|1.3")
  rm -rf "$work/ours" "$work/floor"
}

machine() {
  local cpu mem disk
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
  mem=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
  disk=$(df -hT "$build" | awk 'NR == 2 {print $1 " (" $2 "), " $3 " total, " $5 " free"}')
  echo "- Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $mem memory; load average" \
    "$load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo "- Disk: $disk; SQLite $(sqlite3 --version | cut -d' ' -f1)"
  echo "- Commit: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- \
    src tools bench 2>/dev/null || echo ' (with local changes)'); run $(date -u '+%Y-%m-%d %H:%M UTC')"
}

tables() {
  echo "| records | file | compacted (bytes) | fresh load (bytes) | ratio | target | |"
  echo "|---:|---|---:|---:|---:|---|---|"
  local r
  for r in "${sizes_rows[@]}"; do
    IFS='|' read -r size file ours fresh <<<"$r"
    awk -v s="$size" -v f="$file" -v o="$ours" -v n="$fresh" 'BEGIN {
      ratio = o / n
      printf "| %d | %s | %d | %d | %.2f | <= 1.1 | %s |\n", s, f, o, n, ratio,
        (ratio <= 1.1 ? "met" : "**missed**") }'
  done
  echo
  echo "| records | operation | ours (s) | floor (s) | ratio | target | | peak RSS (MB) |"
  echo "|---:|---|---:|---:|---:|---|---|---:|"
  for r in "${results[@]}"; do
    IFS='|' read -r size op ours floor kb target <<<"$r"
    awk -v s="$size" -v op="$op" -v o="$ours" -v f="$floor" -v kb="$kb" -v t="$target" 'BEGIN {
      ratio = (f > 0 ? o / f : 0)
      printf "| %d | %s | %.3f | %.3f | %.2f | <= %.1f | %s | %.1f |\n", s, op, o, f, ratio, t,
        (ratio <= t ? "met" : "**missed**"), kb / 1024 }'
  done
}

section() {
  echo "<!-- compact-bench:begin (written by bench/compact.sh; edit outside the markers) -->"
  echo "Latest run of \`bench/compact.sh\` (sizes: $sizes; seed $seed; $records file records;" \
    "the BBS swept with \`sh_sw -K ${sweep_limits[*]}\` first; report limits" \
    "\`${report_limits[*]}\`, removal limits \`${remove_limits[*]}\`; each time the fastest of" \
    "$repeats, the two sides alternating; whole run $(($(date +%s) - started)) s):"
  echo
  machine
  echo
  tables
  echo "<!-- compact-bench:end -->"
}

write_doc() {
  local body=$1
  if ! grep -q '<!-- compact-bench:begin' "$doc"; then
    printf '\n## Compacted files\n\n%s\n' "$body" >>"$doc"
    return
  fi
  awk -v body="$body" '
    /<!-- compact-bench:begin/ { print body; skip = 1; next }
    /<!-- compact-bench:end -->/ { skip = 0; next }
    !skip { print }' "$doc" >"$doc.new"
  mv "$doc.new" "$doc"
}

main() {
  command -v sqlite3 >/dev/null || { log "bench/compact.sh: needs the sqlite3 program"; exit 1; }
  build_programs
  mkdir -p "$data"
  local size swept work
  for size in $sizes; do
    swept=$(bbs_dir "$size")
    work=$build/work/compact-$size
    rm -rf "$work"
    mkdir -p "$work/fresh" "$work/older"
    log "== $size files"
    local f
    if wanted size; then
      for f in GALFILF GALFILL GALFILK; do remake "$swept/$f.DAT" "$work/fresh/$f.DAT"; done
    fi
    if wanted report; then remake "$swept/GALFILF.DAT" "$work/older/GALFILF.DAT" 2; fi
    wanted compact && bench_compact "$size" "$swept" "$work"
    fresh_copy "$swept" "$work/compacted"
    for f in "GALFILF.DAT --key 1" GALFILL.DAT GALFILK.DAT; do
      # shellcheck disable=SC2086
      "$bin/recutil" compact "$work/compacted/"$f >/dev/null
    done
    wanted size && bench_sizes "$size" "$work/compacted" "$work/fresh"
    wanted report && bench_report "$size" "$work/compacted" "$work/older" "$work"
    wanted removal && bench_removal "$size" "$work/compacted" "$work"
    rm -rf "$work"
  done
  local body
  body=$(section)
  printf '%s\n' "$body"
  [[ ${BENCH_DOC:-1} == 0 ]] || write_doc "$body"
}

main "$@"
