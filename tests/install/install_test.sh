#!/usr/bin/env bash
# install_test.sh BUILD VERSION SOURCE: installs BUILD into a temporary prefix with
# `cmake --install` and checks the installed tree (check_tree.sh), and that
# the build's own programs in BUILD/bin hold no test hook either.
set -euo pipefail
build=$1 version=$2 source=$3
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/shsw_install_XXXXXX)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/usr" >/dev/null
"$here/check_tree.sh" "$tmp/usr" "$version" "$source"
for program in "$build"/bin/*; do
  [[ -x $program && ! -d $program ]] || continue
  if grep -q -a SHELF_TEST_ "$program"; then
    echo "install_test: $program holds the test hooks (SHELF_TEST_)" >&2
    exit 1
  fi
done
