#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer) in build-fuzz/ and runs each
# one briefly, starting from its committed seed corpus fuzz/corpus/<target>/.
# New inputs go to a scratch directory, never into the committed corpus. Fails
# on the first crash; the crashing input is kept in build-fuzz/artifacts/.
# FUZZ_SECONDS sets the time per target (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
exec fuzz/fuzz_all.sh "${FUZZ_SECONDS:-10}" scratch
