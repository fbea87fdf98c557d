#!/usr/bin/env bash
# shelf page over a mkbbs BBS of BENCH_SIZES files (default 100000) with its
# disk files: the fastest of three runs of `shelf page -D 1 -A 1752
# --keep-under` (nine tenths of the library directories' bytes) in wall and
# CPU seconds, the size of the HTML, and how long headless Chromium takes to
# lay the page out and paint it, less what it takes for an empty page (its
# own start). Targets: shelf under 2 s, the page under 5 MB, the layout
# under 2 s. Builds in build-bench/ as bench/run.sh does; the BBS is cached
# under build-bench/data/ by bench/shelf_preview.sh's rule.
#
# Environment: BENCH_SIZES, BENCH_SEED (1), BENCH_REBUILD=1 to make the BBS anew.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=$build/data
sizes=${BENCH_SIZES:-100000}
seed=${BENCH_SEED:-1}
bin=$build/bin
limits=(-D 1 -A 1752)

log() { printf '%s\n' "$*" >&2; }

log "== build (build-bench, RelWithDebInfo)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHSW_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target shelf mkbbs >/dev/null

# shellcheck source=bench/bbs_data.sh
source "$root/bench/bbs_data.sh"

# seconds COMMAND...: "WALL CPU" of one run, CPU being user and system time.
seconds() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$work/time"
}

fastest() { sort -g | head -n1; }

# A script that runs headless Chromium with the network blocked, so that
# /usr/bin/time can time it.
make_browser() {
  local sandbox=""
  [[ $(id -u) == 0 ]] && sandbox=--no-sandbox
  cat >"$1" <<SCRIPT
#!/bin/sh
exec chromium --headless --disable-gpu --user-data-dir="$work/profile" --hide-scrollbars \\
  --proxy-server=127.0.0.1:9 "--host-resolver-rules=MAP * ~NOTFOUND" \\
  --disable-background-networking --disable-component-update --no-first-run $sandbox "\$@"
SCRIPT
  chmod +x "$1"
}

for size in $sizes; do
  dir=$(bbs_with_files "$size")
  work=$build/work/page-$size
  rm -rf "$work" && mkdir -p "$work"
  now=$(cd "$dir" && "$bin/shelf" plan --keep-under 1T --format json |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["total"]["bytes_now"])')
  budget=$((now * 9 / 10))
  page=$work/page.html
  runs=()
  for _ in 1 2 3; do
    rm -f "$page"
    runs+=("$(cd "$dir" && seconds "$bin/shelf" page "${limits[@]}" --keep-under "$budget" -o "$page")")
  done
  shelf_time=$(printf '%s\n' "${runs[@]}" | fastest)
  bytes=$(stat -c %s "$page")
  printf '<!DOCTYPE html><title>empty</title>\n' >"$work/empty.html"
  make_browser "$work/browser"
  "$work/browser" --screenshot="$work/warm.png" "file://$work/empty.html" >/dev/null 2>&1
  empty=$(for _ in 1 2 3; do
            seconds "$work/browser" --window-size=1280,5000 --screenshot="$work/empty.png" "file://$work/empty.html"
          done | fastest | cut -d' ' -f1)
  full=$(for _ in 1 2 3; do
           seconds "$work/browser" --window-size=1280,5000 --screenshot="$work/page.png" "file://$page"
         done | fastest | cut -d' ' -f1)
  printf 'page %8d files: shelf %s s wall, %s s CPU; HTML %d bytes; browser %.2f s (page %.2f s, empty page %.2f s)\n' \
    "$size" "${shelf_time% *}" "${shelf_time#* }" "$bytes" "$(awk "BEGIN { print $full - $empty }")" "$full" "$empty"
done
