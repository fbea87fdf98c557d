#!/usr/bin/env bash
# Shared by run.sh and run_corpus.sh: fuzz_all.sh SECONDS scratch|keep.
# Builds every fuzz target, then runs each for SECONDS over its seed corpus.
# With "keep" the inputs found are kept in build-fuzz/corpus/<target>/.
# A target may have fuzz/<target>.options: extra libFuzzer flags.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=$1
mode=$2
build=$(pwd)/build-fuzz
jobs=$(nproc)

echo "== fuzz: configure and build $build"
mkdir -p "$build"
configure() {
  CC=clang CXX=clang++ cmake -S . -B "$build" -DSHSW_FUZZ=ON -DSHSW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "$@" >"$build/fuzz-configure.log" 2>&1
}
if ! configure -DSHSW_TESTS=OFF; then
  # Only the fuzz targets are built, so a tree whose test folders need the
  # tests on still fuzzes; say so, since SHSW_TESTS=OFF should configure.
  echo "fuzz: configuring with SHSW_TESTS=OFF failed (see $build/fuzz-configure.log);" \
       "configuring with the tests on" >&2
  grep -A3 "CMake Error" "$build/fuzz-configure.log" | head -8 >&2
  configure -DSHSW_TESTS=ON || { cat "$build/fuzz-configure.log" >&2; exit 1; }
fi
if ! cmake --build "$build" -j "$jobs" --target fuzzers >"$build/fuzz-build.log" 2>&1; then
  grep -E "error|Error" "$build/fuzz-build.log" | head -40 >&2
  echo "fuzz: the targets do not build (see $build/fuzz-build.log)" >&2
  exit 1
fi

# Targets that reach the file system drop root to nobody (fuzz_sandbox.cpp),
# so everything they write to is open to all.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0777 "$work"
export TMPDIR=$work
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/artifacts"
chmod 0777 "$build/artifacts"

status=0
for bin in "$build"/fuzz-bin/*; do
  name=$(basename "$bin")
  seeds=$(pwd)/fuzz/corpus/$name
  mkdir -p "$seeds"
  if [[ $mode == keep ]]; then
    corpus=$build/corpus/$name
  else
    corpus=$work/corpus-$name
  fi
  mkdir -p "$corpus"
  chmod 0777 "$corpus"
  extra=()
  if [[ -f fuzz/$name.options ]]; then
    read -r -a extra <"fuzz/$name.options"
  fi
  log=$build/$name.log
  if "$bin" -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$name-" "${extra[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $name: ok, $runs executions in ${seconds}s ($(ls "$corpus" | wc -l) corpus entries)"
  else
    echo "fuzz: $name: FAILED (log $log, inputs in $build/artifacts/)" >&2
    grep -E -A30 "ERROR|runtime error|fuzz_[a-z_0-9]+:|deadly signal|SUMMARY" "$log" | head -60 >&2
    status=1
  fi
done
exit $status
