#!/usr/bin/env bash
# Checks that the folders include each other in their order
# (scripts/check_includes.sh), then builds Shelf Sweeper with warnings as
# errors and runs every test, builds the
# Release type with warnings as errors (an optimised build warns where others
# do not) and runs its install and package tests (lintian on its package
# among them), then builds and runs every
# test again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
install_missing scripts/test.sh "${build_packages[@]}" "${test_packages[@]}"

echo "== include order"
scripts/check_includes.sh

jobs=$(nproc)
build_type() {
  local dir=$1 type=$2; shift 2
  echo "== configure $dir ($type $*)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DSHSW_WERROR=ON "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
}
run_suite() {
  local dir=$1; shift
  build_type "$dir" RelWithDebInfo "$@"
  echo "== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# Trees of its own: the user's build/ keeps its type and its install.
run_suite build-test
build_type build-release Release
echo "== install, package and lintian tests of build-release"
ctest --test-dir build-release --output-on-failure -R '^(install|package|lintian)_test$'
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DSHSW_SANITIZE=ON
if [[ -x fuzz/run_corpus.sh ]]; then
  echo "== fuzz targets over the seed corpus"
  fuzz/run_corpus.sh
fi
echo "scripts/test.sh: all suites passed"
