#!/usr/bin/env bash
# check_tree.sh PREFIX VERSION SOURCE [INSTALLED]: checks an installed Shelf
# Sweeper under PREFIX (P/bin, P/share/man/man1 and man5,
# P/share/doc/shelf-sweeper, P/share/bash-completion/completions,
# P/lib/systemd/system) against the source tree SOURCE, checks that no
# installed program holds a test hook, then runs the installed programs as a
# sysop would: --version, a sample BBS made by mkbbs, sh_sw's help and a
# report there, the example policy checked there, man on every installed
# page, and systemd-analyze verify on the units when it is there. INSTALLED is the
# prefix the tree was installed for (/usr for an unpacked package; PREFIX
# when left out). Prints what is wrong and exits 1 on a fault.
set -euo pipefail
prefix=$1 version=$2 source=$3 installed=${4:-$1}
doc=$prefix/share/doc/shelf-sweeper
man1=$prefix/share/man/man1
man5=$prefix/share/man/man5
completions=$prefix/share/bash-completion/completions
work=$(mktemp -d /tmp/shsw_tree_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_tree: $*" >&2; exit 1; }

# gzipped FILE: FILE as Debian compresses it (gzip -9n: no name or time stamp).
gzipped() { gzip -9n -c "$1"; }

# Only programs, their manual pages and completions, the policy file's page,
# the documents, the example policy, the copyright and the changelog, nothing
# else.
while IFS= read -r -d '' path; do
  entry=${path#"$prefix"/}
  name=${entry##*/}
  case $entry in
    bin/*)
      [[ -x $path && ! -d $path ]] || fail "$entry is not a program" ;;
    share/man/man1/*.1.gz)
      cmp -s "$path" <(gzipped "$source/docs/${name%.gz}") || fail "$entry is not docs/${name%.gz}, gzip -9n"
      [[ -x $prefix/bin/${name%.1.gz} ]] || fail "$entry has no program" ;;
    share/man/man5/shelf.toml.5.gz)
      cmp -s "$path" <(gzipped "$source/docs/shelf.toml.5") || fail "$entry is not docs/shelf.toml.5, gzip -9n" ;;
    share/doc/shelf-sweeper/SH_SW.TXT | share/doc/shelf-sweeper/README.md)
      cmp -s "$path" "$source/$name" || fail "$entry differs from the source" ;;
    share/doc/shelf-sweeper/FORMAT.md)
      cmp -s "$path" "$source/docs/FORMAT.md" || fail "$entry is not docs/FORMAT.md" ;;
    share/doc/shelf-sweeper/examples/shelf.toml)
      cmp -s "$path" "$source/packaging/shelf.toml" || fail "$entry is not packaging/shelf.toml" ;;
    share/doc/shelf-sweeper/copyright)
      cmp -s "$path" "$source/packaging/copyright" || fail "$entry is not packaging/copyright" ;;
    share/doc/shelf-sweeper/changelog.gz)
      cmp -s "$path" <(gzipped "$source/packaging/changelog") || fail "$entry is not packaging/changelog, gzip -9n" ;;
    share/bash-completion/completions/*)
      cmp -s "$path" "$source/completions/$name" || fail "$entry is not completions/$name"
      [[ -x $prefix/bin/$name ]] || fail "$entry has no program" ;;
    lib/systemd/system/shelf-sweeper@.service | lib/systemd/system/shelf-sweeper@.timer) ;;
    *)
      fail "$entry should not be installed" ;;
  esac
done < <(find "$prefix" -mindepth 1 \( -type f -o -type l \) -print0)

for program in sh_sw recutil mkbbs; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is missing"
done
for program in "$prefix"/bin/*; do
  name=${program##*/}
  if [[ -f $source/docs/$name.1 && ! -f $man1/$name.1.gz ]]; then
    fail "share/man/man1/$name.1.gz is missing"
  fi
done
for text in SH_SW.TXT README.md FORMAT.md examples/shelf.toml copyright changelog.gz; do
  [[ -f $doc/$text ]] || fail "share/doc/shelf-sweeper/$text is missing"
done
# The changelog's last entry is this version's.
first=$(zcat "$doc/changelog.gz" | sed -n 1p)
[[ $first == "shelf-sweeper ($version) "* ]] || fail "changelog.gz begins: $first"
for program in shelf recutil mkbbs sh_sw; do
  [[ -f $completions/$program ]] || fail "share/bash-completion/completions/$program is missing"
done
[[ -f $man5/shelf.toml.5.gz ]] || fail "share/man/man5/shelf.toml.5.gz is missing"

# The test hooks stay in the tests' own programs: no installed program holds
# a name of their settings.
for program in "$prefix"/bin/*; do
  ! grep -q -a SHELF_TEST_ "$program" || fail "bin/${program##*/} holds the test hooks (SHELF_TEST_)"
done

for program in recutil mkbbs; do
  said=$("$prefix/bin/$program" --version) || fail "$program --version failed"
  [[ $said == "$program $version" ]] || fail "$program --version said: $said"
done

# A sample BBS with its help text, as the installed mkbbs makes it.
bbs=$work/bbs
"$prefix/bin/mkbbs" "$bbs" --files 40 --libraries 3 --seed 7 >/dev/null
cmp -s "$bbs/SH_SW.TXT" "$doc/SH_SW.TXT" || fail "mkbbs did not copy the installed SH_SW.TXT"

{ cat "$doc/SH_SW.TXT"; printf '\n\nUse "SH_SW | MORE" to view help one page at a time.\n\n'; } \
  >"$work/help.expected"
code=0
(cd "$bbs" && "$prefix/bin/sh_sw" -? >"$work/help.out" 2>"$work/help.err") || code=$?
[[ $code == 3 ]] || fail "sh_sw -? exited $code, not 3"
cmp -s "$work/help.out" "$work/help.expected" || fail "sh_sw -? printed: $(head -c 300 "$work/help.out")"
[[ ! -s $work/help.err ]] || fail "sh_sw -? wrote to standard error: $(cat "$work/help.err")"
# A BBS directory without SH_SW.TXT (one that came from DOS): the installed copy.
mkdir "$work/dos-bbs"
code=0
(cd "$work/dos-bbs" && "$prefix/bin/sh_sw" -? >"$work/help.out" 2>"$work/help.err") || code=$?
[[ $code == 3 ]] || fail "sh_sw -? without SH_SW.TXT exited $code, not 3: $(cat "$work/help.err")"
cmp -s "$work/help.out" "$work/help.expected" ||
  fail "sh_sw -? without SH_SW.TXT printed: $(head -c 300 "$work/help.out")"

# A report over the sample: the installed program reaches its databases.
code=0
(cd "$bbs" && "$prefix/bin/sh_sw" -d -a -t -A 365 >"$work/report.out" 2>"$work/report.err") || code=$?
[[ $code == 0 ]] || fail "sh_sw -d -a -t -A 365 exited $code: $(cat "$work/report.err")"
grep -q '^Shelf Sweeper 1.00 run on ' "$work/report.out" || fail "no report header: $(head -c 300 "$work/report.out")"

# The example policy holds, against the sample BBS.
code=0
(cd "$bbs" && "$prefix/bin/shelf" run --check --config "$doc/examples/shelf.toml" >"$work/check.out" 2>"$work/check.err") ||
  code=$?
[[ $code == 0 ]] || fail "shelf run --check of the example policy exited $code: $(cat "$work/check.err")"
grep -q '^  sweep: files with fewer than ' "$work/check.out" ||
  fail "shelf run --check of the example policy said: $(cat "$work/check.out")"

# The nightly units: the service runs the installed shelf.
units=$prefix/lib/systemd/system
for unit in shelf-sweeper@.service shelf-sweeper@.timer; do
  [[ -f $units/$unit ]] || fail "lib/systemd/system/$unit is missing"
done
exec_start=$(sed -n 's/^ExecStart=//p' "$units/shelf-sweeper@.service")
[[ $exec_start == "$installed/bin/shelf run" ]] || fail "ExecStart=$exec_start, not $installed/bin/shelf run"
if command -v systemd-analyze >/dev/null; then
  # An instance for /srv/bbs; the program is looked for where it lies now.
  mkdir "$work/units"
  sed "s|^ExecStart=$installed/bin/|ExecStart=$prefix/bin/|" "$units/shelf-sweeper@.service" \
    >"$work/units/shelf-sweeper@.service"
  cp "$units/shelf-sweeper@.timer" "$work/units/"
  ln -s shelf-sweeper@.service "$work/units/shelf-sweeper@srv-bbs.service"
  ln -s shelf-sweeper@.timer "$work/units/shelf-sweeper@srv-bbs.timer"
  code=0
  systemd-analyze verify --man=no "$work"/units/shelf-sweeper@srv-bbs.{service,timer} \
    >"$work/verify.out" 2>&1 || code=$?
  # Lines about the machine's own units are not ours to judge.
  said=$(grep -e shelf-sweeper -e "$work" "$work/verify.out" || true)
  [[ $code == 0 && -z $said ]] || fail "systemd-analyze verify (exit $code): $said"
fi

for page in "$man1"/*.1.gz "$man5"/*.5.gz; do
  MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$work/man.err" || fail "man -l $page failed"
  [[ ! -s $work/man.err ]] || fail "man --warnings -l ${page##*/}: $(cat "$work/man.err")"
done
