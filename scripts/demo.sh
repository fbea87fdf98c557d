#!/usr/bin/env bash
# Shows Shelf Sweeper at work: builds the four programs when needed, makes a sample
# BBS in demo-bbs/ with mkbbs when there is none, and runs a report there of
# every file older than a year with fewer than 5 downloads. Nothing is
# removed: the report only lists.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

programs=(sh_sw recutil mkbbs shelf)
for program in "${programs[@]}"; do
  if [[ ! -x build/bin/$program ]]; then
    echo "== building (cmake -B build && cmake --build build)" >&2
    cmake -S . -B build >&2
    cmake --build build -j "$(nproc)" --target "${programs[@]}" >&2
    break
  fi
done

if [[ ! -d demo-bbs ]]; then
  echo "== making demo-bbs/ with mkbbs" >&2
  build/bin/mkbbs demo-bbs --files 400 --libraries 6 --seed 1 >&2
fi

echo "== in demo-bbs/: sh_sw -d -a -t -D 5 -A 365" >&2
cd demo-bbs
exec "$root/build/bin/sh_sw" -d -a -t -D 5 -A 365
