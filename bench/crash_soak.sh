#!/usr/bin/env bash
# The long crash mode: builds sh_sw, recutil, mkbbs and the reliability
# tests in build-soak/, then kills a removal sweep over a large sample BBS
# with SIGKILL at random moments, many times, and checks after each kill and
# after each rerun what tests/reliability/crash_convergence_test.cpp checks.
#   bench/crash_soak.sh [FILES [TRIALS [SEED]]]   (default 100000 200 1)
# Prints the test's summary line (files, trials, kills that landed during a
# run) for docs/RELIABILITY.md. Run it with nohup: it takes a while.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
trials=${2:-200}
seed=${3:-1}
build=build-soak

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target sh_sw recutil mkbbs reliability_test >/dev/null
echo "crash soak: $files files, $trials trials, seed $seed (started $(date -Is))"
SHSW_CRASH_FILES=$files SHSW_CRASH_TRIALS=$trials SHSW_CRASH_SEED=$seed \
  "$build/test-bin/reliability_test" --gtest_filter='CrashConvergence*' 2>&1 | tee "$build/crash_soak.log"
status=${PIPESTATUS[0]}
echo "crash soak: ended $(date -Is) with status $status"
exit "$status"
