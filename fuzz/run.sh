#!/usr/bin/env bash
# The longer fuzz runs: builds the targets in build-fuzz/ and runs each for a
# fixed time (first argument, seconds; default 300), growing a working corpus
# in build-fuzz/corpus/<target>/ that is kept between runs. Fails on the first
# crash; the crashing input is kept in build-fuzz/artifacts/. Prints the
# executions of each target for docs/RELIABILITY.md.
set -euo pipefail
cd "$(dirname "$0")/.."
exec fuzz/fuzz_all.sh "${1:-300}" keep
