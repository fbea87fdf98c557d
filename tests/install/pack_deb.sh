# shellcheck shell=bash disable=SC2034  # deb: for the sourcing test
# Sourced by the package tests. pack_deb TEST BUILD VERSION TOOL...: exits 77
# (skipped) when a TOOL is missing; otherwise packs BUILD with `cpack -G DEB`
# into the temporary directory $tmp (removed on exit) and sets deb to the
# package made.
pack_deb() {
  local test=$1 build=$2 version=$3 tool
  shift 3
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$test: no $tool; skipped"; exit 77; }
  done
  tmp=$(mktemp -d "/tmp/shsw_${test%_test}_XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pack" >/dev/null
  local debs=("$tmp"/pack/shelf-sweeper_"$version"_*.deb)
  if [[ ! -f ${debs[0]} ]]; then
    echo "$test: no shelf-sweeper_${version}_*.deb in $(ls "$tmp/pack")" >&2
    exit 1
  fi
  deb=${debs[0]}
}
