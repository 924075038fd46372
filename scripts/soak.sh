#!/usr/bin/env bash
# Builds the `fuzz` preset and runs the UBSan soak of the motion timer on the simulated desktop:
# ten million ticks with random label clicks (or the number of ticks given), printing ticks per
# second and memory at start, middle and end. Fails on undefined behaviour or a growing heap.
#
#   scripts/soak.sh            10 000 000 ticks
#   scripts/soak.sh 100000000  a longer soak
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

echo "== soak: ${1:-10000000} ticks under UBSan"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 build/fuzz/tests/fuzz/wk_soak "$@"
