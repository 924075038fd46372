#!/usr/bin/env bash
# Builds the `fuzz` preset (clang, libFuzzer, ASan+UBSan) and fuzzes whole runs of the program on
# the simulated desktop for a bounded time, then prints executions and findings.
#
#   scripts/fuzz.sh            about 60 s (what scripts/test.sh runs)
#   scripts/fuzz.sh 3600       the long run: one hour (any number of seconds)
#
# The corpus grows in build/fuzz/corpus (seeded from tests/fuzz/corpus, which stays as committed);
# findings go to build/fuzz/findings/<time>/. Replay one with its whole transcript:
#   WK_FUZZ_TRACE=1 build/fuzz/tests/fuzz/wk_fuzz <finding>
# Exit code 1 when this run found something.
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-60}
if ! [[ $secs =~ ^[0-9]+$ ]] || ((secs < 1)); then
  echo "usage: $0 [seconds]" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

corpus=build/fuzz/corpus
findings=build/fuzz/findings/$(date +%Y%m%d-%H%M%S)
log=build/fuzz/fuzz.log
mkdir -p "$corpus" "$findings"

echo "== fuzzing for ${secs} s (log: $log)"
set +e
build/fuzz/tests/fuzz/wk_fuzz -max_total_time="$secs" -max_len=512 -len_control=0 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" tests/fuzz/corpus >"$log" 2>&1
rc=$?
set -e

stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
echo "executions:     $(stat number_of_executed_units)"
echo "exec/s:         $(stat average_exec_per_sec)"
echo "new units:      $(stat new_units_added)"
echo "corpus:         $(find "$corpus" -type f | wc -l) inputs in $corpus"
[[ -n $done_line ]] && echo "final:          ${done_line}"

mapfile -t found < <(find "$findings" -type f | sort)
if ((${#found[@]} == 0)) && ((rc == 0)); then
  rmdir "$findings" 2>/dev/null || true
  echo "findings:       none"
  exit 0
fi
echo "findings:       ${#found[@]} (libFuzzer exit code $rc)"
grep -E 'WK-FUZZ VIOLATION|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|SUMMARY' "$log" | head -20 || true
for f in "${found[@]}"; do
  echo "  $f   replay: WK_FUZZ_TRACE=1 build/fuzz/tests/fuzz/wk_fuzz $f"
done
exit 1
