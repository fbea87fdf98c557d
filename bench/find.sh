#!/usr/bin/env bash
# shelf find over a quarantine of many runs: 30 runs of about 10,000 files
# each by default, made by 30 sweeps of one mkbbs BBS of 300,000 files, each
# sweep taking the oldest tenth-of-a-thirtieth that is left (by -A), so that
# every run holds files of its own, as nightly runs do. Builds in
# build-bench/ as bench/run.sh does, keeps the BBS and its quarantine under
# build-bench/data/ (keyed by sizes, seed and the sources of mkbbs, the
# engine and shelf's sweep), and prints one line per search: the fastest of
# several runs and the peak memory, against the target of one second.
#
# The searches: an exact name, a name no run holds, a glob of names (every
# run holds some), and a library with every file of it.
#
# Environment: BENCH_RUNS (default 30), BENCH_RUN_FILES (10000), BENCH_SEED
# (1), BENCH_REBUILD=1 to make the BBS and the quarantine anew.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
runs=${BENCH_RUNS:-30}
per_run=${BENCH_RUN_FILES:-10000}
seed=${BENCH_SEED:-1}
bin=$build/bin
bbin=$build/bench-bin
files=$((runs * per_run))

log() { printf '%s\n' "$*" >&2; }

log "== build (build-bench, RelWithDebInfo)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHSW_BENCH=ON >/dev/null
cmake --build "$build" -j 6 --target shelf mkbbs bench_measure >/dev/null

data=$build/data/find-$runs-$per_run-seed$seed
stamp=$(cat "$root"/tools/mkbbs/*.cpp "$root"/src/recman/*.h "$root"/tools/shelf/sweep*.cpp \
  "$root"/tools/shelf/quarantine.cpp | sha1sum | cut -c1-16)

# The ages of every dated file, oldest first: sweep k takes the files older
# than the age at place k * per_run of that list.
make_quarantine() {
  rm -rf "$data"
  mkdir -p "$data"
  log "== mkbbs $files files (seed $seed)"
  "$bin/mkbbs" "$data/bbs" --files "$files" --seed "$seed" >/dev/null
  "$bin/shelf" -C "$data/bbs" preview -A 1 --format csv | awk -F, '$1 == "candidate" { print $5 }' |
    sort -rn >"$data/ages"
  local k age
  for ((k = 1; k <= runs; ++k)); do
    age=$(sed -n "$((k * per_run))p" "$data/ages")
    [[ -n $age ]] || age=2
    log "== sweep $k of $runs: -A $((age - 1))"
    "$bin/shelf" -C "$data/bbs" sweep -A $((age - 1)) --force --quarantine "$data/q" >/dev/null
  done
  echo "$stamp" >"$data/.complete"
}

if [[ ${BENCH_REBUILD:-0} == 1 || ! -f $data/.complete || $(cat "$data/.complete") != "$stamp" ]]; then
  make_quarantine
fi

# Facts of the quarantine for the searches: the runs, their files, a name
# (the first file of the middle run; mkbbs gives some names to several
# files), a library.
made=$(find "$data/q" -name manifest.json | wc -l)
bytes=$(du -cb "$data"/q/*/manifest.json | tail -n1 | cut -f1)
middle=$(find "$data/q" -maxdepth 1 -name '2*' | sort | sed -n "$((runs / 2 + 1))p")
name=$(sed -n '/^{"library":/{s/^{"library":"\([^"]*\)","file":"\([^"]*\)".*/\1 \2/p;q}' "$middle/manifest.json")
library=${name% *}
name=${name#* }
held=$(grep -c '"file"' "$data"/q/*/manifest.json | awk -F: '{ n += $2 } END { print n }')
log "== $made runs, $held files, $bytes bytes of manifests; searching for $name and $library/*"

fastest() { sort -g | head -n1; }

# search LABEL PATTERN: the fastest of 5 runs of shelf find, "SECONDS PEAK_KB".
search() {
  local label=$1 pattern=$2 work=$build/work/find
  mkdir -p "$work"
  : >"$work/times"
  for ((i = 0; i < 5; ++i)); do
    # find exits 1 when nothing matched, which is an answer here.
    "$bbin/bench_measure" --dir "$data/bbs" --out "$work/out" -- /bin/sh -c \
      "\"$bin/shelf\" find --quarantine \"$data/q\" --format csv '$pattern'; [ \$? -le 1 ]" >>"$work/times"
  done
  local found
  found=$(($(wc -l <"$work/out") - 1))
  fastest <"$work/times" | awk -v l="$label" -v p="$pattern" -v f="$found" -v r="$made" -v h="$held" '{
    printf "find %s (%s) over %d runs of %d files: %d found, %.3f s, peak %.0f MB (target < 1 s: %s)\n",
      l, p, r, h, f, $1, $2 / 1024, $1 < 1 ? "met" : "missed" }'
}

search "an exact name" "$name"
search "a name no run holds" "NOSUCH.ZIP"
search "a glob every run matches" "*.ZIP"
search "a library" "$library/*"
