#!/usr/bin/env bash
# The benchmark driver. Builds the programs and the floor programs in
# build-bench/, makes BBS directories with mkbbs (cached under
# build-bench/data/, keyed by size and seed), and times side by side, for each
# size:
#   report   sh_sw -d -a -t with limits that select about 1% of the files,
#            against floor_scan (the same records read in key-1 order straight
#            from SQLite);
#   removal  sh_sw -K with limits that remove about 10% of the files, against
#            floor_remove (the same rows deleted straight from SQLite in one
#            transaction per file), each on a fresh copy of the BBS;
#   load     recutil load of GALFILF.DAT's sequential file (made by recutil
#            save), against floor_load (the same rows inserted in one
#            transaction), each into a fresh empty file.
# Prints one table and writes it, with the machine it ran on, into
# docs/PERFORMANCE.md between the generated-section markers; the notes
# around them are kept.
#
# Environment: BENCH_SIZES (default "10000 100000 1000000"), BENCH_SEED (1),
# BENCH_RECORDS (filled: mkbbs's file records with uploader, description and
# the like, as a real BBS keeps them; bare: mkbbs --bare-records, only the
# fields sh_sw reads),
# BENCH_PER_REQUEST_MAX (10000: the largest size with the row-by-row floor),
# BENCH_REBUILD=1 to build the cached BBS directories anew, BENCH_DOC=0 to
# leave docs/PERFORMANCE.md alone, BENCH_PROFILE=N to add flat perf profiles
# of the sh_sw runs on the BBS of N files under build-bench/profile/.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=$build/data
sizes=${BENCH_SIZES:-"10000 100000 1000000"}
# The floor that commits each row (four syncs a row) runs once, at sizes up
# to this: at 1,000,000 files it alone would take a quarter of an hour.
per_request_max=${BENCH_PER_REQUEST_MAX:-10000}
seed=${BENCH_SEED:-1}
records=${BENCH_RECORDS:-filled}
doc=$root/docs/PERFORMANCE.md
started=$(date +%s)

# Limits. mkbbs spreads ages evenly over six years (0-2190 days) and gives
# downloads of roll*roll/2500 for a roll of 0-999: -D 1 holds 5% of the files
# and -A 1752 20% of those (1%); -D 25 holds 25% and -A 1314 40% (10%).
report_limits=(-D 1 -A 1752)
remove_limits=(-D 25 -A 1314)

log() { printf '%s\n' "$*" >&2; }

build_programs() {
  log "== build (build-bench, RelWithDebInfo)"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHSW_BENCH=ON \
    -DSHSW_TESTS=ON >/dev/null
  cmake --build "$build" -j 6 --target sh_sw recutil mkbbs bench_measure floor_scan \
    floor_remove floor_load >/dev/null
}

bin=$build/bin
bbin=$build/bench-bin

# shellcheck source=bench/bbs_data.sh
source "$root/bench/bbs_data.sh"
records_options

save_sequential() { "$bin/recutil" save "$1/GALFILF.DAT" "$1.seq"; }

# bbs_dir SIZE: the cached BBS of SIZE files (and GALFILF.DAT's sequential
# file beside it), built when missing or stale.
bbs_dir() { kept_bbs "$data/bbs-$1-seed$seed-$records" "$1" save_sequential; }

# measure ARGS...: one line "SECONDS PEAK_KB" for the command (bench_measure).
measure() { "$bbin/bench_measure" "$@"; }

# The fastest of several runs: "SECONDS PEAK_KB" lines on stdin.
fastest() { sort -g | head -n1; }

repeats_for() {
  if (($1 <= 10000)); then echo 5; elif (($1 <= 100000)); then echo 3; else echo 1; fi
}

fresh_copy() {  # fresh_copy FROM TO: the three databases, nothing else
  rm -rf "$2"
  mkdir -p "$2"
  cp "$1"/GAL* "$1"/SH_SW.TXT "$2"/
}

row_count() { sqlite3 "$1" 'SELECT count(*) FROM records'; }

results=()  # "size|operation|ours|floor|peakKb" per row

bench_report() {
  local size=$1 dir=$2 n ours floor i
  n=$(repeats_for "$size")
  cat "$dir"/GAL* >/dev/null  # both sides read from the page cache
  local out=$build/work/report-$size
  mkdir -p "$out"
  : >"$out/ours.times"
  : >"$out/floor.times"
  for ((i = 0; i < n; ++i)); do
    measure --dir "$dir" --out "$out/ours.txt" -- "$bin/sh_sw" -d -a -t "${report_limits[@]}" \
      >>"$out/ours.times"
    measure --out "$out/floor.txt" -- "$bbin/floor_scan" "$dir/GALFILF.DAT" \
      "${report_limits[1]}" "${report_limits[3]}" >>"$out/floor.times"
  done
  ours=$(fastest <"$out/ours.times")
  floor=$(fastest <"$out/floor.times")
  rm -f "$out"/*.times
  # The same candidates on both sides: file lines and the system total.
  local a b
  a="$(grep -cE '^.{12}   [ 0-9]{6}[0-9]   [ 0-9-]{6}[0-9]$' "$out/ours.txt")"
  a+=" $(sed -n 's/^SYSTEM TOTAL = //p' "$out/ours.txt")"
  b="$(sed -n 's/^records [0-9]* candidates //p' "$out/floor.txt")"
  b+=" $(sed -n 's/^SYSTEM TOTAL = //p' "$out/floor.txt")"
  [[ $a == "$b" ]] || log "!! report at $size: candidates and total $a, floor's $b"
  log "   report  $size: ours $ours, floor $floor ($(sed -n 's/^records //p' "$out/floor.txt"))"
  results+=("$size|report|${ours% *}|${floor% *}|${ours#* }")
}

bench_removal() {
  local size=$1 dir=$2 n i
  n=$(repeats_for "$size")
  local work=$build/work/remove-$size
  mkdir -p "$work"
  : >"$work/ours.times"
  : >"$work/floor.times"
  : >"$work/each.times"
  for ((i = 0; i < n; ++i)); do
    fresh_copy "$dir" "$work/ours"
    # The BBS has no disk files: sh_sw names each one it cannot delete.
    measure --dir "$work/ours" -- "$bin/sh_sw" -K "${remove_limits[@]}" >>"$work/ours.times" \
      2>"$work/ours.err"
    fresh_copy "$dir" "$work/floor"
    measure --out "$work/floor.txt" -- "$bbin/floor_remove" "$work/floor" \
      "${remove_limits[1]}" "${remove_limits[3]}" >>"$work/floor.times"
    if ((size <= per_request_max && i == 0)); then
      fresh_copy "$dir" "$work/each"
      measure -- "$bbin/floor_remove" "$work/each" "${remove_limits[1]}" "${remove_limits[3]}" \
        --per-request >>"$work/each.times"
    fi
  done
  local ours floor each=""
  ours=$(fastest <"$work/ours.times")
  floor=$(fastest <"$work/floor.times")
  [[ -s $work/each.times ]] && each=$(fastest <"$work/each.times")
  local f
  for f in GALFILF GALFILK; do
    local a b
    a=$(row_count "$work/ours/$f.DAT")
    b=$(row_count "$work/floor/$f.DAT")
    [[ $a == "$b" ]] || log "!! removal at $size: $f.DAT keeps $a rows, floor's keeps $b"
  done
  log "   removal $size: ours $ours, floor $floor, row by row ${each:-not run} ($(cat "$work/floor.txt"))"
  results+=("$size|removal|${ours% *}|${floor% *}|${ours#* }")
  [[ -z $each ]] || results+=("$size|removal, floor committing each row|${ours% *}|${each% *}|${ours#* }")
  rm -rf "$work"
}

galfilf_description() {
  cat <<'EOF'
record=1007 key=2
position=10 length=13 duplicates=y segment=y
position=1 length=9 duplicates=y segment=n
position=1 length=9 duplicates=y segment=y
position=10 length=13 duplicates=y segment=n
EOF
}

bench_load() {
  local size=$1 seq=$2 n i
  n=$(repeats_for "$size")
  local work=$build/work/load-$size
  mkdir -p "$work"
  galfilf_description >"$work/galfilf.desc"
  : >"$work/ours.times"
  : >"$work/floor.times"
  cat "$seq" >/dev/null
  for ((i = 0; i < n; ++i)); do
    rm -f "$work"/ours.DAT* "$work"/floor.DAT*
    "$bin/recutil" create "$work/ours.DAT" "$work/galfilf.desc"
    measure -- "$bin/recutil" load "$work/ours.DAT" "$seq" >>"$work/ours.times"
    "$bin/recutil" create "$work/floor.DAT" "$work/galfilf.desc"
    measure -- "$bbin/floor_load" "$work/floor.DAT" "$seq" >>"$work/floor.times"
  done
  local ours floor a b
  ours=$(fastest <"$work/ours.times")
  floor=$(fastest <"$work/floor.times")
  a=$(row_count "$work/ours.DAT")
  b=$(row_count "$work/floor.DAT")
  [[ $a == "$b" && $a == "$size" ]] || log "!! load at $size: $a rows, floor's $b"
  log "   load    $size: ours $ours, floor $floor"
  results+=("$size|load|${ours% *}|${floor% *}|${ours#* }")
  rm -rf "$work"
}

# Flat perf profiles (by library and by symbol) of the two sh_sw runs on the
# BBS of $1 files.
profile() {
  local size=$1 dir out=$build/profile
  command -v perf >/dev/null || { log "   perf not found: no profile"; return; }
  dir=$(BENCH_REBUILD=0 bbs_dir "$size")
  mkdir -p "$out"
  log "== perf profiles at $size"
  (cd "$dir" && perf record -q -F 5000 -o "$out/report.data" "$bin/sh_sw" -d -a -t \
    "${report_limits[@]}" >/dev/null 2>&1) || { log "   perf record failed"; return; }
  fresh_copy "$dir" "$build/work/profile"
  (cd "$build/work/profile" && perf record -q -F 5000 -o "$out/removal.data" "$bin/sh_sw" -K \
    "${remove_limits[@]}" >/dev/null 2>&1) || true
  rm -rf "$build/work/profile"
  local run
  for run in report removal; do
    { perf report -i "$out/$run.data" --stdio --sort dso 2>/dev/null | grep -E '^ +[0-9]'
      echo
      perf report -i "$out/$run.data" --stdio --sort dso,sym 2>/dev/null | grep -E '^ +[0-9]' |
        head -n 60; } >"$out/$run.txt"
  done
  log "   $out/report.txt, $out/removal.txt"
}

machine() {
  local cpu mem disk
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
  mem=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
  disk=$(df -hT "$build" | awk 'NR == 2 {print $1 " (" $2 "), " $3 " total, " $5 " free"}')
  echo "- Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $mem memory"
  echo "- Disk: $disk"
  echo "- Kernel: $(uname -sr); SQLite $(sqlite3 --version | cut -d' ' -f1);" \
    "$(c++ --version | head -n1); build type RelWithDebInfo (-O2 -g)"
  echo "- Commit: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- \
    src tools bench 2>/dev/null || echo ' (with local changes)'); run $(date -u '+%Y-%m-%d %H:%M UTC')"
}

# The table and the targets, in Markdown.
table() {
  echo "| records | operation | ours (s) | floor (s) | ratio | per record (µs) | peak RSS (MB) |"
  echo "|---:|---|---:|---:|---:|---:|---:|"
  local r
  for r in "${results[@]}"; do
    IFS='|' read -r size op ours floor kb <<<"$r"
    awk -v s="$size" -v op="$op" -v o="$ours" -v f="$floor" -v kb="$kb" 'BEGIN {
      printf "| %d | %s | %.3f | %.3f | %.2f | %.2f | %.1f |\n",
        s, op, o, f, (f > 0 ? o / f : 0), o / s * 1e6, kb / 1024 }'
  done
}

targets() {
  printf '%s\n' "${results[@]}" | awk -F'|' '
    { key = $2; if (!(key in small) || $1 < smallN[key]) { smallN[key] = $1; small[key] = $3 / $1;
                                                     smallKb[key] = $5 }
      if (!(key in big) || $1 > bigN[key]) { bigN[key] = $1; big[key] = $3 / $1;
                                             ratio[key] = $3 / $4; bigKb[key] = $5 } }
    function verdict(ok) { return ok ? "met" : "**missed**" }
    END {
      print "| target | measured | |"
      print "|---|---|---|"
      want["report"] = 1.5; want["removal"] = 1.5; want["load"] = 2
      n = split("report removal load", ops, " ")
      for (i = 1; i <= n; ++i) {
        op = ops[i]; if (!(op in big)) continue
        printf "| %s <= %.1fx its floor at %d | %.2fx | %s |\n", op, want[op], bigN[op],
          ratio[op], verdict(ratio[op] <= want[op])
      }
      for (i = 1; i <= n; ++i) {
        op = ops[i]; if (!(op in big) || bigN[op] == smallN[op]) continue
        change = big[op] / small[op] - 1
        printf "| %s per record flat within 20%%, %d to %d | %+.0f%% | %s |\n", op, smallN[op],
          bigN[op], change * 100, verdict(change <= 0.2 && change >= -0.2)
      }
      for (i = 1; i <= 2; ++i) {
        op = ops[i]; if (!(op in big)) continue
        printf "| sh_sw %s peak RSS <= 16 MB at %d | %.1f MB | %s |\n", op, bigN[op],
          bigKb[op] / 1024, verdict(bigKb[op] <= 16384)
        if (bigN[op] != smallN[op])
          printf "| sh_sw %s peak RSS within 2 MB of the %d run | %+.1f MB | %s |\n", op,
            smallN[op], (bigKb[op] - smallKb[op]) / 1024, verdict(bigKb[op] - smallKb[op] <= 2048)
      }
    }'
}

records_note() {
  if [[ $records == filled ]]; then
    echo "mkbbs's uploader, description and the like, about 120-450 bytes a record"
  else
    echo "mkbbs --bare-records: only the fields sh_sw reads, the rest zero"
  fi
}

section() {
  echo "<!-- bench:begin (written by bench/run.sh; edit outside the markers) -->"
  echo "Latest run of \`bench/run.sh\` (sizes: $sizes; seed $seed; $records file records" \
    "($(records_note)); report limits" \
    "\`${report_limits[*]}\`, removal limits \`${remove_limits[*]}\`; each time the fastest of" \
    "5 runs at 10k, 3 at 100k, 1 at 1M; whole run $(($(date +%s) - started)) s):"
  echo
  machine
  echo
  table
  echo
  targets
  echo "<!-- bench:end -->"
}

write_doc() {
  local body=$1
  if [[ ! -f $doc ]] || ! grep -q '<!-- bench:begin' "$doc"; then
    printf '# Performance\n\n%s\n' "$body" >"$doc"
    return
  fi
  awk -v body="$body" '
    /<!-- bench:begin/ { print body; skip = 1; next }
    /<!-- bench:end -->/ { skip = 0; next }
    !skip { print }' "$doc" >"$doc.new"
  mv "$doc.new" "$doc"
}

main() {
  command -v sqlite3 >/dev/null || { log "bench/run.sh: needs the sqlite3 program"; exit 1; }
  build_programs
  mkdir -p "$data" "$build/work"
  local size dir
  for size in $sizes; do
    dir=$(bbs_dir "$size")
    log "== $size files"
    bench_report "$size" "$dir"
    bench_removal "$size" "$dir"
    bench_load "$size" "$dir.seq"
  done
  [[ -z ${BENCH_PROFILE:-} ]] || profile "$BENCH_PROFILE"
  local body
  body=$(section)
  printf '%s\n' "$body"
  [[ ${BENCH_DOC:-1} == 0 ]] || write_doc "$body"
}

main "$@"
