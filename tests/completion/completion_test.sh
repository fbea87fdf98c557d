#!/usr/bin/env bash
# completion_test.sh COMPLETIONS: sources each bash completion file in the
# folder COMPLETIONS (shelf, recutil, mkbbs, sh_sw), checks that it sets
# `complete -F FUNCTION PROGRAM`, then calls FUNCTION as bash does on <TAB>
# (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT) for each line of a table
# and checks what it offers. Runs in a folder with a few files and
# folders, for the name completions. Prints what is wrong and exits 1.
set -uo pipefail
completions=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/shsw_completion_XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir bbs quarantine
touch GALFILF.DAT GALFILL.DAT plan.json
faults=0
fault() { echo "completion_test: $*" >&2; faults=$((faults + 1)); }

declare -A function_of
for program in shelf recutil mkbbs sh_sw; do
  file=$completions/$program
  [[ -f $file ]] || { fault "no completions/$program"; continue; }
  # shellcheck disable=SC1090
  source "$file" || fault "sourcing completions/$program failed"
  line=$(complete -p "$program" 2>/dev/null) || { fault "completions/$program sets no complete -p $program"; continue; }
  [[ $line =~ -F\ ([^ ]+)\ $program$ ]] || { fault "complete -p $program: $line"; continue; }
  function_of[$program]=${BASH_REMATCH[1]}
done

# offers LINE EXPECTED: the words offered for LINE (the cursor at its end;
# a LINE ending in a blank completes an empty word), sorted in byte order, are EXPECTED.
# COMP_WORDS is split as bash splits it with its COMP_WORDBREAKS: '='
# stands alone.
offers() {
  local line=$1 expected=$2
  local -a words
  read -r -a words <<<"${line//=/ = }"
  [[ $line == *' ' ]] && words+=("")
  local program=${words[0]}
  [[ -n ${function_of[$program]-} ]] || return
  COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  "${function_of[$program]}" "$program" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  got=${got% }
  [[ $got == "$expected" ]] || fault "'$line<TAB>' offered '$got', not '$expected'"
}

offers "shelf pr" "preview"
offers "shelf " "duplicates find orphans page plan preview quarantine restore run sweep"
offers "shelf --v" "--version"
offers "shelf -C b" "bbs"
offers "shelf -C bbs pr" "preview"
offers "shelf preview --f" "--format"
offers "shelf preview --format " "csv json text"
offers "shelf preview --format=j" "json"
offers "shelf run --format " "json text"
offers "shelf preview -A " ""
offers "shelf preview -A 365 -" "--format --help -A -C -D -h"
offers "shelf sweep --quarantine q" "quarantine"
offers "shelf sweep --plan p" "plan.json"
offers "shelf sweep --comp" "--compact"
offers "shelf plan --protect-l" "--protect-library"
offers "shelf page --q" "--quarantine"
offers "shelf page -o p" "plan.json"
offers "shelf restore q" "quarantine"
offers "shelf restore -C b" "bbs"
offers "shelf restore -C bbs q" "quarantine"
offers "shelf run --m" "--metrics"
offers "shelf run --metrics p" "plan.json"
offers "shelf page -o p" "plan.json"
offers "shelf page --pro" "--protect --protect-library"
offers "shelf restore --f" "--find"
offers "shelf quarantine " "list purge"
offers "shelf quarantine purge --older-than 30 q" "quarantine"
offers "shelf quarantine purge --f" "--force"
offers "shelf quarantine list q" "quarantine"
offers "shelf find --quarantine q" "quarantine"
offers "shelf find DOOM* --f" "--format"
offers "recutil c" "check compact create"
offers "recutil --" "--help --version"
offers "recutil stat GALFILF" "GALFILF.DAT"
offers "recutil compact GALFILF.DAT --" "--help --key"
offers "recutil compact GALFILF.DAT --key " ""
offers "recutil import --d" "--data-only --describe"
offers "recutil backup GALFILF.DAT G" "GALFILF.DAT GALFILL.DAT"
offers "recutil stat GALFILF.DAT G" ""
offers "mkbbs --fi" "--files"
offers "mkbbs --files " ""
offers "mkbbs --files=" ""
offers "mkbbs --no" "--no-disk-files"
offers "mkbbs b" "bbs"
offers "sh_sw -" "-? -A -D -K -L -a -d -i -o -t -x"
offers "sh_sw -d -A 365 -" "-? -A -D -K -L -a -d -i -o -t -x"
offers "sh_sw -K" "-K"
offers "sh_sw -A " ""
offers "sh_sw -o p" "plan.json"
offers "sh_sw -o b" "bbs"

((faults == 0)) || exit 1
