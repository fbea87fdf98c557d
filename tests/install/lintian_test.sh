#!/usr/bin/env bash
# lintian_test.sh BUILD VERSION: packs BUILD with `cpack -G DEB` into a
# temporary directory and runs lintian on the package; any error (E:) or
# warning (W:) fails, and lintian's whole output is shown. Exit 77 (skipped)
# without lintian or the Debian package tools.
set -euo pipefail
build=$1 version=$2
# shellcheck source=tests/install/pack_deb.sh
source "$(dirname "$0")/pack_deb.sh"
fail() { echo "lintian_test: $*" >&2; exit 1; }

pack_deb lintian_test "$build" "$version" lintian dpkg-deb dpkg-shlibdeps

# Tags are judged from the output; lintian's exit code then only tells of
# lintian itself failing. (As root it warns on standard error that it
# should not run as root; that line is not about the package.)
code=0
lintian --info --fail-on none "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" || code=$?
tags=$(grep -E '^[EW]: ' "$tmp/lintian.out" || true)
if [[ -n $tags || $code != 0 ]]; then
  cat "$tmp/lintian.out" "$tmp/lintian.err" >&2
  [[ -z $tags ]] || fail "lintian found errors or warnings:"$'\n'"$tags"
  fail "lintian exited $code"
fi
echo "lintian: no errors or warnings on ${deb##*/}"
