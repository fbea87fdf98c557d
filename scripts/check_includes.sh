#!/usr/bin/env bash
# Checks the order of the folders: each folder under src/ and tools/ includes
# only the folders below it (the table here and in README.md, "Start here:
# the folders"), and SQLite only inside the record manager's engine. Prints
# one line per include that runs against the order and exits 1; exits 0 when
# there is none. tests/, bench/ and fuzz/ may include any folder, but no
# file outside src/recman includes the engine's internals (recman/internal/).
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders it may include besides itself.
declare -A may=(
  [src/common]=""
  [src/pc]="common"
  [src/calendar]="common pc"
  [src/console]="common pc"
  [src/fatal]="common pc calendar console"
  [src/recman]="common pc"
  [src/dosfile]="common"
  [src/db]="common pc fatal"
  [src/bbs]="common pc calendar"
  [src/sweep]="common pc calendar fatal db bbs"
  [src/cli]="common pc bbs sweep"
  [tools/common]="common"
  [tools/recutil]="common dosfile recman tools/common"
  [tools/mkbbs]="common bbs recman tools/common"
  [tools/shelf]="common pc calendar bbs recman tools/common"
)
# file: what it may include beyond its folder's rule, and why.
declare -A alsoMay=(
  [src/bbs/file_defs.h]="recman/types.h"        # the databases' definitions, for their makers
  [src/bbs/file_defs.cpp]="recman/types.h"
  [src/cli/main.cpp]="recman/interrupt_7b.h"    # installs the resident record manager first
  # -o never empties a database file, ours or the DOS record manager's, told by its first bytes
  [src/cli/command_line.cpp]="recman/database_file.h dosfile/dos_file.h"
  # nothing shelf writes takes the place of a database file, ours or the DOS record manager's
  [tools/shelf/plan_command.cpp]="dosfile/dos_file.h"
)

status=0
complain() { echo "$1: $2" >&2; status=1; }

checkFile() {
  local file=$1 folder=$2 line target top
  while IFS= read -r line; do
    if [[ $line =~ ^#include\ *\<sqlite3\.h\> && $folder != src/recman ]]; then
      complain "$file" "includes sqlite3.h outside src/recman"
      continue
    fi
    [[ $line =~ ^#include\ *\"([^\"]+)\" ]] || continue
    target=${BASH_REMATCH[1]}
    top=${target%%/*}
    [[ $top == tools ]] && top=tools/$(cut -d/ -f2 <<<"$target")
    [[ $top == "$folder" || src/$top == "$folder" ]] && continue
    [[ " ${alsoMay[$file]:-} " == *" $target "* ]] && continue
    [[ " ${may[$folder]} " == *" $top "* ]] && continue
    complain "$file" "$folder may not include $target"
  done <"$file"
}

for folder in "${!may[@]}"; do
  [[ -d $folder ]] || continue
  while IFS= read -r file; do
    checkFile "$file" "$folder"
  done < <(find "$folder" -name '*.cpp' -o -name '*.h' | sort)
done
# The record manager's internals, wherever they are included.
while IFS= read -r file; do
  if [[ $file != src/recman/* ]] && grep -q '^#include *"recman/internal/' "$file"; then
    complain "$file" "includes the record manager's internals (recman/internal/)"
  fi
done < <(find src tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) | sort)

for folder in src/* tools/*; do
  [[ -d $folder && -z ${may[$folder]+set} ]] && complain "$folder" "has no line in the order"
done
exit $status
