#!/usr/bin/env bash
# Builds the `fuzz` preset (clang, libFuzzer, ASan+UBSan) and fuzzes whole runs of the program on
# the simulated desktop for a bounded time, then prints executions and findings.
#
#   scripts/fuzz.sh            about 60 s (what scripts/test.sh runs)
#   scripts/fuzz.sh 3600       the long run: one hour (any number of seconds)
#   scripts/fuzz.sh 3600 --workers 2
#                              as many fuzzing processes side by side on the shared corpus (one a core);
#                              executions are summed over them
#
# A run longer than five minutes is made of five-minute rounds, each of fresh processes on the
# corpus as the rounds before left it: a fuzzing process slows down as it ages (after 50 minutes it
# ran 1,250 inputs a second, a fresh one 1,930 on the same corpus), though a replay does not.
#
# The corpus grows in build/fuzz/corpus (seeded from tests/fuzz/corpus, which stays as committed);
# findings go to build/fuzz/findings/<time>/. Replay one with its whole transcript:
#   WK_FUZZ_TRACE=1 build/fuzz/tests/fuzz/wk_fuzz <finding>
# Exit code 1 when this run found something.
set -euo pipefail
cd "$(dirname "$0")/.."

secs=60 workers=1
while (($#)); do
  case $1 in
    --workers) workers=${2:-}; shift 2 || { echo "usage: $0 [seconds] [--workers N]" >&2; exit 2; } ;;
    *) secs=$1; shift ;;
  esac
done
if ! [[ $secs =~ ^[0-9]+$ && $workers =~ ^[0-9]+$ ]] || ((secs < 1 || workers < 1)); then
  echo "usage: $0 [seconds] [--workers N]" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

top=$PWD
corpus=$top/build/fuzz/corpus
findings=$top/build/fuzz/findings/$(date +%Y%m%d-%H%M%S)
log=$top/build/fuzz/fuzz.log
mkdir -p "$corpus" "$findings"
fuzz_args=(-max_len=512 -len_control=0 -timeout=20 -print_final_stats=1
  -artifact_prefix="$findings/" "$corpus" "$top/tests/fuzz/corpus")

round=300
rounds=$(((secs + round - 1) / round))
set +e
if ((workers == 1 && rounds == 1)); then
  echo "== fuzzing for ${secs} s (log: $log)"
  build/fuzz/tests/fuzz/wk_fuzz -max_total_time="$secs" "${fuzz_args[@]}" >"$log" 2>&1
  rc=$?
  logs=("$log")
else
  # libFuzzer's jobs: each job a process of its own, all reading and growing the one corpus, each
  # writing fuzz-<job>.log in the folder it starts in; `workers` of them at a time, each for one
  # round, so every round starts fresh processes. The rounds share the time out evenly.
  wdir=$top/build/fuzz/workers
  rm -rf "$wdir" && mkdir -p "$wdir"
  per=$((secs / rounds))
  echo "== fuzzing for ${secs} s with ${workers} workers, in ${rounds} rounds of ${per} s (logs: $wdir)"
  (cd "$wdir" && "$top/build/fuzz/tests/fuzz/wk_fuzz" -jobs=$((workers * rounds)) -workers="$workers" \
    -max_total_time="$per" "${fuzz_args[@]}") >"$log" 2>&1
  rc=$?
  mapfile -t logs < <(printf '%s\n' "$wdir"/fuzz-*.log | sort -V)
  cat "${logs[@]}" >>"$log"
fi
set -e

# A figure summed over the workers' logs (each prints its own final stats).
sum_stat() {
  local f total=0 v
  for f in "${logs[@]}"; do
    v=$(sed -n "s/^stat::$1: *//p" "$f" | tail -1)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
execs=$(sum_stat number_of_executed_units)
echo "executions:     $execs"
echo "exec/s:         $((execs / secs))"
echo "new units:      $(sum_stat new_units_added)"
echo "corpus:         $(find "$corpus" -type f | wc -l) inputs in $corpus"
for f in "${logs[@]}"; do
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$f" | tail -1 || true)
  if [[ -n $done_line ]]; then echo "final:          ${done_line}"; fi
done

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
