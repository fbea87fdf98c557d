#!/usr/bin/env bash
# package_test.sh BUILD VERSION SOURCE: packs BUILD with `cpack -G DEB` into a
# temporary directory, checks the package's control fields and file list
# (`dpkg-deb -c`), then unpacks it and checks the tree as installed under
# /usr (check_tree.sh). As root, where no shelf-sweeper is installed, it
# then installs the package with apt-get as a sysop would and checks it in
# place (install_check.sh), and removes it again.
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
# The completions load only where bash-completion is.
[[ $(field Recommends) =~ (^|, )bash-completion( |,|$) ]] || fail "Recommends lacks bash-completion: $(field Recommends)"

# Every entry lies under /usr; the tree itself is checked once unpacked.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -vx '\./' || true)
[[ -z $outside ]] || fail "entries outside /usr: $outside"
# The nightly units where systemd looks for them, the manual pages
# compressed, the copyright and changelog where Debian wants them, the
# completions where bash-completion looks.
entries=$(dpkg-deb -c "$deb" | awk '{print $6}')
wanted=(lib/systemd/system/shelf-sweeper@.service lib/systemd/system/shelf-sweeper@.timer
        share/doc/shelf-sweeper/copyright share/doc/shelf-sweeper/changelog.gz
        share/doc/shelf-sweeper/FORMAT.md share/doc/shelf-sweeper/examples/shelf.toml
        share/man/man5/shelf.toml.5.gz)
for program in sh_sw shelf recutil mkbbs; do
  wanted+=("share/man/man1/$program.1.gz")
done
for program in shelf recutil mkbbs sh_sw; do
  wanted+=("share/bash-completion/completions/$program")
done
for entry in "${wanted[@]}"; do
  grep -qxF "./usr/$entry" <<<"$entries" || fail "the package lacks /usr/$entry"
done
uncompressed=$(grep -E '^\./usr/share/man/.*\.[0-9]$' <<<"$entries" || true)
[[ -z $uncompressed ]] || fail "manual pages not compressed: $uncompressed"
dpkg-deb -x "$deb" "$tmp/root"
"$here/check_tree.sh" "$tmp/root/usr" "$version" "$source" /usr

# Installed for real: only as root, and never over a shelf-sweeper a sysop
# installed (the test removes what it installs). One package test at a time
# on the machine installs (a lock of its own), and apt waits for dpkg's.
if [[ $(id -u) != 0 ]] || ! command -v apt-get >/dev/null; then
  echo "package_test: not root or no apt-get: the package was not installed"
  exit 0
fi
exec 9>/run/lock/shelf-sweeper-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' shelf-sweeper 2>/dev/null | grep -q 'install ok installed'; then
  echo "package_test: a shelf-sweeper is installed on this machine: left alone, not reinstalled"
  exit 0
fi
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y "$@"; }
trap 'apt remove shelf-sweeper >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
apt install "$deb" >"$tmp/apt.out" 2>&1 || fail "apt-get install $deb: $(tail -5 "$tmp/apt.out")"
"$here/install_check.sh" "$tmp"
apt remove shelf-sweeper >"$tmp/apt.out" 2>&1 || fail "apt-get remove shelf-sweeper: $(tail -5 "$tmp/apt.out")"
[[ ! -e /usr/bin/shelf && ! -e /usr/share/man/man5/shelf.toml.5.gz ]] || fail "apt-get remove left the files"
echo "package_test: installed with apt-get, checked in place and removed"
