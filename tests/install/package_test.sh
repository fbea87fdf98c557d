#!/usr/bin/env bash
# package_test.sh BUILD VERSION SOURCE: packs BUILD with `cpack -G DEB` into a
# temporary directory, checks the package's control fields and file list
# (`dpkg-deb -c`), then unpacks it and checks the tree as installed under
# /usr (check_tree.sh).
# Exit 77 (skipped) without the Debian package tools.
set -euo pipefail
build=$1 version=$2 source=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/install/pack_deb.sh
source "$here/pack_deb.sh"
fail() { echo "package_test: $*" >&2; exit 1; }

pack_deb package_test "$build" "$version" dpkg-deb dpkg-shlibdeps

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == shelf-sweeper ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"
for program in sh_sw shelf recutil mkbbs; do
  [[ $(field Description) == *"$program"* ]] || fail "the description does not name $program"
done
# The programs link SQLite's shared library: the package must pull it in.
[[ $(field Depends) =~ (^|, )libsqlite3-0( |,|$) ]] || fail "Depends lacks libsqlite3-0: $(field Depends)"

# Every entry lies under /usr; the tree itself is checked once unpacked.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -vx '\./' || true)
[[ -z $outside ]] || fail "entries outside /usr: $outside"
# The nightly units where systemd looks for them, the manual pages
# compressed, the copyright and changelog where Debian wants them, the
# completions where bash-completion looks.
entries=$(dpkg-deb -c "$deb" | awk '{print $6}')
wanted=(lib/systemd/system/shelf-sweeper@.service lib/systemd/system/shelf-sweeper@.timer
        share/doc/shelf-sweeper/copyright share/doc/shelf-sweeper/changelog.gz)
for program in sh_sw shelf recutil mkbbs; do
  wanted+=("share/man/man1/$program.1.gz")
done
for program in shelf recutil mkbbs; do
  wanted+=("share/bash-completion/completions/$program")
done
for entry in "${wanted[@]}"; do
  grep -qxF "./usr/$entry" <<<"$entries" || fail "the package lacks /usr/$entry"
done
uncompressed=$(grep -E '^\./usr/share/man/.*\.[0-9]$' <<<"$entries" || true)
[[ -z $uncompressed ]] || fail "manual pages not compressed: $uncompressed"
dpkg-deb -x "$deb" "$tmp/root"
"$here/check_tree.sh" "$tmp/root/usr" "$version" "$source" /usr
