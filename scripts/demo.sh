#!/usr/bin/env bash
# Shows Shelf Sweeper at work: installs the Debian packages the build needs
# when run as root (otherwise prints the apt-get line), builds in build/
# everything `cmake --install build` installs (the programs, their manual
# pages and the rest; a new build/ leaves the tests out), makes a sample BBS
# in demo-bbs/ with mkbbs when there is none, and runs a report there of
# every file older than a year with fewer than 5 downloads. Nothing is
# removed: the report only lists. The report is all it writes to standard
# output; what it does on the way goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
packages=("${build_packages[@]}")
# A build/ configured with its tests needs GoogleTest as well.
if grep -qs '^SHSW_TESTS:BOOL=ON$' build/CMakeCache.txt; then
  packages+=(libgtest-dev libgmock-dev)
fi
install_missing scripts/demo.sh "${packages[@]}"

echo "== building (cmake -B build && cmake --build build)" >&2
if [[ -f build/CMakeCache.txt ]]; then
  cmake -S . -B build >&2
else
  cmake -S . -B build -DSHSW_TESTS=OFF >&2
fi
cmake --build build -j "$(nproc)" >&2

if [[ ! -d demo-bbs ]]; then
  echo "== making demo-bbs/ with mkbbs" >&2
  build/bin/mkbbs demo-bbs --files 400 --libraries 6 --seed 1 >&2
fi

echo "== in demo-bbs/: sh_sw -d -a -t -D 5 -A 365" >&2
cd demo-bbs
exec "$root/build/bin/sh_sw" -d -a -t -D 5 -A 365
