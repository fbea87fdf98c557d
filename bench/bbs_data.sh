# shellcheck shell=bash disable=SC2154  # root, bin, seed, records: the driver's
# The BBS directories the bench drivers measure on, made by mkbbs and kept
# under build-bench/data/ (sourced by bench/run.sh, bench/compact.sh,
# bench/shelf_preview.sh, bench/shelf_restore.sh and bench/page.sh).
# The driver sets root, bin, seed and records (BENCH_RECORDS: filled, the
# file records as a real BBS keeps them, or bare, mkbbs --bare-records) and
# defines log.

# mkbbs's options for the records asked for, into the array mkbbs_records.
records_options() {
  case $records in
    filled) mkbbs_records=() ;;
    bare) mkbbs_records=(--bare-records) ;;
    *) echo "$(basename "$0"): BENCH_RECORDS is filled or bare, not $records" >&2; exit 1 ;;
  esac
}

# What a kept BBS depends on besides its size and seed: the builder and the
# BBS's layouts, the engine's schema version and its journal mode.
data_stamp() {
  { cat "$root"/tools/mkbbs/*.cpp "$root"/src/bbs/*.cpp "$root"/src/bbs/*.h
    grep -rh --include='*.h' 'kSchemaVersion =' "$root"/src/recman
    grep -rh --include='*.cpp' 'journal_mode' "$root"/src/recman; } |
    sha1sum | cut -c1-16
}

# kept_bbs DIR SIZE THEN: DIR, a BBS of SIZE files made by mkbbs and then
# handed to the function THEN (with DIR), made anew when it is missing, was
# made from other sources (data_stamp) or BENCH_REBUILD=1. Prints DIR.
kept_bbs() {
  local dir=$1 size=$2 then=$3 stamp
  stamp=$(data_stamp)
  if [[ ${BENCH_REBUILD:-0} == 1 || ! -f $dir/.complete || $(cat "$dir/.complete") != "$stamp" ]]
  then
    log "== mkbbs $size files (seed $seed, $records records)"
    rm -rf "$dir" "$dir.seq"
    mkdir -p "$(dirname "$dir")"  # mkbbs makes DIR itself, never its parents
    local t0=$SECONDS
    "$bin/mkbbs" "$dir" --files "$size" --seed "$seed" --no-disk-files "${mkbbs_records[@]}" \
      >/dev/null
    "$then" "$dir"
    echo "$stamp" >"$dir/.complete"
    log "   built in $((SECONDS - t0)) s"
  fi
  echo "$dir"
}

# bbs_with_files SIZE: the kept BBS of SIZE files with its disk files
# (build-bench/data/bbs-files-SIZE-seedSEED), as mkbbs makes it by default.
bbs_with_files() {
  local dir=$data/bbs-files-$1-seed$seed stamp
  stamp=$(cat "$root"/tools/mkbbs/*.cpp "$root"/src/recman/*.h | sha1sum | cut -c1-16)
  if [[ ${BENCH_REBUILD:-0} == 1 || ! -f $dir/.complete || $(cat "$dir/.complete") != "$stamp" ]]
  then
    log "== mkbbs $1 files with disk files (seed $seed)"
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    "$bin/mkbbs" "$dir" --files "$1" --seed "$seed" >/dev/null
    echo "$stamp" >"$dir/.complete"
  fi
  echo "$dir"
}

