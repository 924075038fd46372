#!/usr/bin/env bash
# Figures for the real program under Wine, against raw Win32 programs of our own (bench/win32), plus the host
# tick benchmark; printed as one table. Figures only: nothing here passes or fails on a time. Not part of the
# test command (it takes ~5 minutes).
#
#   bench/run-bench.sh <build/win64 dir> [--host build/host] [--seconds 30] [--rounds 3] [--startup-runs 9]
#                      [--no-idle] [--out DIR]
#
# Needs the win64 preset built (the game, tests/e2e/robot.exe, bench/win32/*.exe) and, for --host, the host
# preset's bench/tick_bench. Everything Windows-side runs in one throw-away prefix on a private Xvfb
# (scripts/wine-env.sh); both are removed at the end, and only processes this script started are ended.
#
# What is measured, and how:
#  - CPU while running: the game is brought to its moving state first (start-up boxes answered as in
#    tests/e2e/program_e2e.sh; window 1 visible means the start-up handler has returned and Timer1 is on),
#    then, after 2 s to settle, utime+stime of the Linux process running the exe (/proc/<pid>/stat, all its
#    threads) is read at the start and at the end of a <seconds> window during which nothing else of ours
#    touches Wine. The same for reference_mover.exe. The process is the one `wine <exe> &` started (the
#    /usr/bin/wine wrapper execs the loader, which execs the preloader: same pid), checked by its cmdline.
#    wineserver, Xvfb and the prefix's other Wine processes (explorer.exe, services.exe, ...) are read over
#    the same window and reported separately: they are not in the program's figure. Rounds alternate
#    game/reference (G R, R G, G R, ...); medians are reported.
#  - Ticks per second: the reference counts its own WM_TIMER ticks; for the game it is estimated, before the
#    CPU window, from window 3's X position (8 px per tick) sampled with xwininfo for 5 s.
#  - Start-up: bench/win32/procstat.exe launch-box starts the exe with CreateProcessW and polls every ~1 ms for
#    a visible #32770 window of that process (what MessageBox makes). The clock starts just before
#    CreateProcessW: Wine's process creation and DLL loading are in the figure for both, the launcher's own
#    start-up is not. Then, while the box waits, the process's own CPU time so far is read from /proc (a
#    figure other load on the machine moves less than the wall time) and the process is killed. The game is ended in its
#    greeting, before it writes the run record, so every run is the same first run of a fresh prefix. One
#    warm-up run each, not counted.
#  - Memory: GetProcessMemoryInfo by procstat.exe at the end of each CPU window. Under Wine 8 this reads the
#    Linux process's /proc/<pid>/status (PeakWorkingSetSize = VmHWM, PagefileUsage = RssAnon); both views are
#    taken and compared. Wine's GetProcessTimes for another process is not used (it is far from /proc).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"

usage() {
  echo "usage: $0 <build/win64 dir> [--host build/host] [--seconds N] [--rounds N] [--startup-runs N] [--no-idle] [--out DIR]" >&2
  exit 1
}

build='' host='' seconds=30 rounds=3 startup_runs=9 idle=1 out=''
while (($#)); do
  case $1 in
    --host) host=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --startup-runs) startup_runs=${2:?}; shift 2 ;;
    --no-idle) idle=0; shift ;;
    --out) out=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [[ -z $build ]] || usage; build=$1; shift ;;
  esac
done
[[ -n $build ]] || usage
for n in "$seconds" "$rounds" "$startup_runs"; do [[ $n =~ ^[1-9][0-9]*$ ]] || usage; done
build=$(cd "$build" && pwd) || exit 1
if [[ -n $host ]]; then host=$(cd "$host" && pwd) || exit 1; fi

EXE_NAME=whirligo-kablooey.exe
REF_NAME=reference_mover.exe
EXE=$build/$EXE_NAME
REF=$build/bench/win32/$REF_NAME
BARE=$build/bench/win32/bare_box.exe
PROCSTAT=$build/bench/win32/procstat.exe
WK_ROBOT_EXE=$build/tests/e2e/robot.exe
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
for f in "$EXE" "$REF" "$BARE" "$PROCSTAT" "$WK_ROBOT_EXE"; do
  [[ -f $f ]] || { echo "missing $f: build the win64 preset first (cmake --preset win64 && cmake --build --preset win64)" >&2; exit 1; }
done
for tool in Xvfb xwininfo "$OBJDUMP" awk; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done
TICK_BENCH=''
if [[ -n $host ]]; then
  TICK_BENCH=$host/bench/tick_bench
  [[ -x $TICK_BENCH ]] || { echo "missing $TICK_BENCH: build the host preset (needs libbenchmark-dev)" >&2; exit 1; }
fi

work=$(mktemp -d /tmp/wk-bench.XXXXXX) || exit 1

# --- clean-up: our own jobs, our prefix, our Xvfb, our temporary folder -----------------------------------
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  local p
  for p in $(jobs -p); do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  wk_prefix_end
  wk_xvfb_stop
  rm -rf "$work"   # the prefix, scratch files, and the logs unless --out put them elsewhere
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ -n $out ]]; then mkdir -p "$out" && out=$(cd "$out" && pwd) || exit 1; else out=$work/logs; mkdir -p "$out"; fi
HZ=$(getconf CLK_TCK)

# --- helpers ---------------------------------------------------------------------------------------------
log() { echo "bench: $*" >&2; }
now_us() { local t=${EPOCHREALTIME//[!0-9]/}; echo $((10#$t)); }
kv() { local k=$1 line; while IFS= read -r line; do [[ $line == "$k="* ]] && { printf '%s' "${line#"$k="}"; return; }; done; }
robot() { "$WK_WINE" "$WK_ROBOT_EXE" "$@" 2>>"$out/robot.err"; }
procstat() { "$WK_WINE" "$PROCSTAT" "$@" 2>>"$out/procstat.err"; }
median() { printf '%s\n' "$@" | grep -E '^-?[0-9.]+$' | sort -g | awk '{ a[NR] = $1 } END {
  if (NR == 0) { print "n/a"; exit } if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^-?[0-9.]+$/ && b ~ /^-?[0-9.]+$/ && b + 0 != 0) printf "%.2f", a / b; else print "-" }'; }
fmt() { awk -v v="$1" -v d="${2:-0}" 'BEGIN { if (v ~ /^-?[0-9.e+]+$/) printf "%.*f", d, v; else print v }'; }

# utime+stime of a Linux process, in clock ticks (all its threads); empty when it is gone.
cpu_ticks() {
  local s
  s=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  s=${s##*) }   # the command name may hold spaces and parentheses
  local -a f
  read -r -a f <<<"$s"
  echo $((f[11] + f[12]))   # fields 14 and 15 (f[0] is field 3)
}

# The Wine processes of our prefix: run by a wine binary (loader, preloader, server) with our WINEPREFIX.
prefix_pids() {
  local f p exe
  while IFS= read -r f; do
    p=${f#/proc/} p=${p%/environ}
    exe=$(readlink "/proc/$p/exe" 2>/dev/null) || continue
    [[ ${exe##*/} == wine* ]] && echo "$p"
  done < <(grep -lszxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ)
}
# On-CPU time of a process's live threads in microseconds (schedstat: ns precision, unlike utime+stime's
# clock ticks; threads that have already ended are not in it).
cpu_us_live() {
  local f ns=0 v _rest
  for f in /proc/"$1"/task/*/schedstat; do
    read -r v _rest <"$f" 2>/dev/null && ns=$((ns + v))
  done
  echo $((ns / 1000))
}
is_server() { [[ $(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) == *wineserver* ]]; }
cmdline_has() { [[ $(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) == *"$2"* ]]; }

# linux_pid <bash child pid> <exe name>: the Linux process running that exe (normally the child itself).
linux_pid() {
  if cmdline_has "$1" "$2"; then echo "$1"; return 0; fi
  local p found=()
  for p in $(prefix_pids); do cmdline_has "$p" "$2" && found+=("$p"); done
  ((${#found[@]} == 1)) && { echo "${found[0]}"; return 0; }
  return 1
}

# The whole machine's CPU counters (clock ticks, all CPUs): "busy total steal".
sys_cpu() {
  local _cpu u n s i w q sq st _rest
  read -r _cpu u n s i w q sq st _rest </proc/stat
  echo "$((u + n + s + q + sq + st)) $((u + n + s + i + w + q + sq + st)) $st"
}

# measure_window <program pid>: CPU over $seconds of everything involved, in ms, into W_PROC W_SRV W_X W_OTH
# (and W_WALL_MS, W_BUSY: how busy the whole machine was, other users included). Nothing else of ours
# touches Wine or X meanwhile.
measure_window() {
  local prog=$1 p
  local -A t0=()
  local pids=() srv=() oth=()
  for p in $(prefix_pids); do
    [[ $p == "$prog" ]] && continue
    if is_server "$p"; then srv+=("$p"); else oth+=("$p"); fi
  done
  pids=("$prog" "${srv[@]}" "${oth[@]}" "$WK_XVFB_PID")
  local w0 w1 s0 s1
  w0=$(now_us)
  s0=$(sys_cpu)
  for p in "${pids[@]}"; do t0[$p]=$(cpu_ticks "$p"); done
  sleep "$seconds" &   # waited for with `wait`, which a TERM interrupts at once (a foreground sleep would not)
  wait $!
  local -A t1=()
  for p in "${pids[@]}"; do t1[$p]=$(cpu_ticks "$p"); done
  s1=$(sys_cpu)
  w1=$(now_us)
  local b0 a0 st0 b1 a1 st1
  read -r b0 a0 st0 <<<"$s0"
  read -r b1 a1 st1 <<<"$s1"
  W_BUSY=$(((b1 - b0) * 100 / (a1 - a0 > 0 ? a1 - a0 : 1)))
  W_STEAL=$(((st1 - st0) * 1000 / HZ))
  W_WALL_MS=$(((w1 - w0) / 1000))
  d() { local s=0 q; for q in "$@"; do [[ -n ${t1[$q]} && -n ${t0[$q]} ]] && s=$((s + t1[$q] - t0[$q])); done; echo $((s * 1000 / HZ)); }
  if [[ -z ${t1[$prog]} ]]; then W_PROC=''; else W_PROC=$(d "$prog"); fi
  W_SRV=$(d "${srv[@]}")
  W_X=$(d "$WK_XVFB_PID")
  W_OTH=$(d "${oth[@]}")
  # A Wine process that appeared during the window (none is expected) counts whole into "others".
  local known=" ${pids[*]} " extra=0 v
  for p in $(prefix_pids); do
    [[ $known == *" $p "* ]] && continue
    v=$(cpu_ticks "$p")
    [[ -n $v ]] && extra=$((extra + v))
  done
  W_OTH=$((W_OTH + extra * 1000 / HZ))
  W_NOTE="window ${W_WALL_MS} ms; machine ${W_BUSY}% busy, steal ${W_STEAL} ms; ${#oth[@]} other Wine processes"
}


# --- static figures ----------------------------------------------------------------------------------------
imports() { "$OBJDUMP" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -f | paste -sd' '; }
SIZE_GAME=$(stat -c %s "$EXE") SIZE_REF=$(stat -c %s "$REF") SIZE_BARE=$(stat -c %s "$BARE")
IMP_GAME=$(imports "$EXE") IMP_REF=$(imports "$REF") IMP_BARE=$(imports "$BARE")
NIMP_GAME=$(wc -w <<<"$IMP_GAME") NIMP_REF=$(wc -w <<<"$IMP_REF")

# --- host tick benchmark (first, while nothing of ours runs beside it) ------------------------------------
HB_DIRECT='' HB_LOOP='' HB_ALLOC_DIRECT='' HB_ALLOC_LOOP='' HB_100K='' HB_100K_NS='' HB_NOTE='' HB_SCREEN=''
# csv_field <csv> <row name> <column name>
csv_field() {
  awk -F, -v row="$2" -v col="$3" 'NR == 1 { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); c[h] = i }; next }
    { n = $1; gsub(/"/, "", n); if (n == row && (col in c)) { print $(c[col]); exit } }' <<<"$1"
}
if [[ -n $TICK_BENCH ]]; then
  log "host tick benchmark ($TICK_BENCH)"
  hb1=$("$TICK_BENCH" --benchmark_filter='^BM_Tick' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>"$out/tick_bench.err")
  # A separate run: the CSV writer needs the same counters in every row.
  hb2=$("$TICK_BENCH" --benchmark_filter='^BM_Allocations100kTicks' --benchmark_format=csv 2>>"$out/tick_bench.err")
  printf '%s\n%s\n' "$hb1" "$hb2" >"$out/tick_bench.csv"
  HB_DIRECT=$(csv_field "$hb1" BM_TickDirect_median cpu_time)
  HB_LOOP=$(csv_field "$hb1" BM_TickThroughLoop_median cpu_time)
  HB_ALLOC_DIRECT=$(csv_field "$hb1" BM_TickDirect_median allocs_per_tick)
  HB_ALLOC_LOOP=$(csv_field "$hb1" BM_TickThroughLoop_median allocs_per_tick)
  HB_SCREEN=$(csv_field "$hb1" BM_TickThroughLoop_median screen_queries_per_tick)
  HB_100K=$(csv_field "$hb2" 'BM_Allocations100kTicks/iterations:1' allocations)
  # An inverted rate: seconds per tick.
  HB_100K_NS=$(awk -v v="$(csv_field "$hb2" 'BM_Allocations100kTicks/iterations:1' ns_per_tick)" 'BEGIN { if (v ~ /^[0-9.e+-]+$/) printf "%.0f", v * 1e9 }')
  grep -q 'DEBUG' "$out/tick_bench.err" && HB_NOTE="(the benchmark library reports itself as a DEBUG build; the measured code is the host preset's RelWithDebInfo)"
fi

# --- Wine ---------------------------------------------------------------------------------------------------
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
wk_locale || exit 1
wk_xvfb_start || exit 1
log "Xvfb on $DISPLAY; making a prefix (~15 s)"
wk_prefix_init "$work/prefix" --hide-wine-tray || exit 1
winpath() { _wk_winpath "$1"; }

# Start-up: launch -> first box visible; and the process's own CPU time up to then, read while the box waits
# for an answer (the process is idle in the box's modal loop by then), which other load on the machine barely
# changes.
log "start-up: $startup_runs runs each of the game and bare_box (+1 warm-up each)"
SU_GAME=() SU_BARE=() SUC_GAME=() SUC_BARE=()
launch_box() {   # launch_box <exe> -> "box_us cpu_us" on stdout
  local r name=${1##*/} p pid='' i cpu='' ticks=''
  # Into a file, not a pipe: with --keep the process lives on after procstat, and must not hold our pipe.
  procstat launch-box "$(winpath "$1")" --timeout 30000 --keep >"$work/launch.out" || return 1
  r=$(<"$work/launch.out")
  for p in $(prefix_pids); do cmdline_has "$p" "$name" && pid=$p; done
  if [[ -n $pid ]]; then
    sleep 0.2   # the box painted; the process waits
    cpu=$(cpu_us_live "$pid") ticks=$(cpu_ticks "$pid")
    kill -9 "$pid" 2>/dev/null
    for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  fi
  printf '%s\nexe=%s\nlinux_pid=%s\ncpu_live_us=%s\ncpu_ticks=%s\n\n' "$r" "$name" "$pid" "$cpu" "$ticks" >>"$out/startup.log"
  echo "$(kv box_us <<<"$r") ${cpu:--}"
}
launch_box "$BARE" >/dev/null
launch_box "$EXE" >/dev/null
for ((i = 1; i <= startup_runs; i++)); do
  if ((i % 2)); then order=(bare game); else order=(game bare); fi
  for which in "${order[@]}"; do
    if [[ $which == game ]]; then
      read -r a b < <(launch_box "$EXE") && SU_GAME+=("$a") SUC_GAME+=("$b")
    else
      read -r a b < <(launch_box "$BARE") && SU_BARE+=("$a") SUC_BARE+=("$b")
    fi
  done
done
log "start-up game (us): ${SU_GAME[*]}; its CPU (us): ${SUC_GAME[*]}"
log "start-up bare (us): ${SU_BARE[*]}; its CPU (us): ${SUC_BARE[*]}"

# Running: the game in its moving state, the reference mover; alternating.
R_GAME_PROC=() R_GAME_SRV=() R_GAME_X=() R_GAME_OTH=() R_GAME_RATE=() R_GAME_HWM=() R_GAME_ANON=() R_GAME_PROC_HWM=()
R_REF_PROC=() R_REF_SRV=() R_REF_X=() R_REF_OTH=() R_REF_RATE=() R_REF_HWM=() R_REF_ANON=() R_REF_PROC_HWM=()
ROUND_LINES=()

# game_tick_rate: ticks per second from window 3's X position (8 px per tick to the right, wrapping to the left
# edge every ~144 ticks; intervals across a wrap are skipped).
game_tick_rate() {
  local end t a b x
  end=$(($(now_us) + 5000000))
  while (($(now_us) < end)); do
    a=$(now_us)
    x=$(xwininfo -root -tree | awk -v c="\"3\": (\"$EXE_NAME\"" 'index($0, c) {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/) { split($i, v, /[x+]/); print v[3]; exit } }')
    b=$(now_us)
    [[ -n $x ]] && echo "$(((a + b) / 2)) $x"
    sleep 0.1
  done | awk 'NR > 1 && $2 >= px { ticks += ($2 - px) / 8; us += $1 - pt } { pt = $1; px = $2 }
    END { if (us > 0) printf "%.2f", ticks / (us / 1e6) }'
}

# mem_of <exe name> <linux pid> -> "peak_ws private_anon proc_vmhwm" in KiB
mem_of() {
  local r hwm
  r=$(procstat mem --exe-name "$1")
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$2/status" 2>/dev/null)
  echo "$(($(kv peak_working_set <<<"$r") / 1024)) $(($(kv pagefile_usage <<<"$r") / 1024)) ${hwm:-}"
}

# record_round <GAME|REF> <label> <round> <ticks/s> <mem>: keeps the figures of the window just measured
# (W_*) in that program's R_<kind>_* lists and its line of the per-round table.
record_round() {
  local kind=$1 label=$2 r=$3 rate=$4 ws anon hwm
  local -n proc=R_${kind}_PROC srv=R_${kind}_SRV xv=R_${kind}_X oth=R_${kind}_OTH rates=R_${kind}_RATE
  local -n hwms=R_${kind}_HWM anons=R_${kind}_ANON proc_hwms=R_${kind}_PROC_HWM
  read -r ws anon hwm <<<"$5"
  proc+=("$W_PROC") srv+=("$W_SRV") xv+=("$W_X") oth+=("$W_OTH") rates+=("$rate")
  hwms+=("$ws") anons+=("$anon") proc_hwms+=("$hwm")
  ROUND_LINES+=("$(printf 'round %d  %-9s  process %6s ms  wineserver %6s ms  Xvfb %6s ms  others %5s ms  ticks/s %6s  peak WS %6s KiB  (%s)' \
    "$r" "$label" "$W_PROC" "$W_SRV" "$W_X" "$W_OTH" "${rate:-?}" "$ws" "$W_NOTE")")
}

run_game() {
  local r=$1 job pid deadline res rate
  log "round $r: game: starting, answering the start-up boxes"
  "$WK_WINE" "$EXE" >"$out/game.$r.log" 2>&1 &
  job=$!
  deadline=$(($(now_us) + 60000000))
  while :; do
    kill -0 "$job" 2>/dev/null || { log "round $r: the game ended during its start-up"; return 1; }
    (($(now_us) < deadline)) || { log "round $r: window 1 not visible within 60 s"; kill -9 "$job"; wait "$job"; return 1; }
    robot find --exe-name "$EXE_NAME" --caption 1 --visible --timeout 0 >/dev/null && break
    if res=$(robot wait-box --exe-name "$EXE_NAME" --timeout 250); then
      local buttons button
      buttons=$(kv buttons <<<"$res") button=${buttons%%,*}
      [[ ,$buttons, == *,OK,* ]] && button=OK
      robot answer-box "$button" --box "$(kv box <<<"$res")" >/dev/null
    fi
  done
  pid=$(linux_pid "$job" "$EXE_NAME") || { log "round $r: no Linux process for $EXE_NAME"; kill -9 "$job"; wait "$job"; return 1; }
  sleep 2
  rate=$(game_tick_rate)
  log "round $r: game moving (pid $pid, ~$rate ticks/s); measuring ${seconds} s"
  measure_window "$pid"
  local mem
  mem=$(mem_of "$EXE_NAME" "$pid")
  kill -9 "$job" 2>/dev/null
  wait "$job" 2>/dev/null
  [[ -n $W_PROC ]] || { log "round $r: the game ended during the window"; return 1; }
  record_round GAME game "$r" "$rate" "$mem"
}

run_ref() {
  local r=$1 job pid ticks elapsed i rate
  log "round $r: reference mover: starting"
  "$WK_WINE" "$REF" >"$out/ref.$r.out" 2>"$out/ref.$r.err" &
  job=$!
  if ! robot find --exe-name "$REF_NAME" --caption "ref 8" --visible --timeout 20000 >/dev/null; then
    log "round $r: the reference mover's windows did not appear"; kill -9 "$job"; wait "$job"; return 1
  fi
  pid=$(linux_pid "$job" "$REF_NAME") || { log "round $r: no Linux process for $REF_NAME"; kill -9 "$job"; wait "$job"; return 1; }
  sleep 2
  log "round $r: reference moving (pid $pid); measuring ${seconds} s"
  measure_window "$pid"
  local mem
  mem=$(mem_of "$REF_NAME" "$pid")
  robot close "ref 1" --exe-name "$REF_NAME" >/dev/null
  for ((i = 0; i < 100; i++)); do kill -0 "$job" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$job" 2>/dev/null
  wait "$job" 2>/dev/null
  ticks=$(kv ticks <"$out/ref.$r.out") elapsed=$(kv elapsed_ms <"$out/ref.$r.out")
  rate=''
  [[ -n $ticks && -n $elapsed && $elapsed -gt 0 ]] && rate=$(awk -v t="$ticks" -v e="$elapsed" 'BEGIN { printf "%.2f", t * 1000 / e }')
  [[ -n $W_PROC ]] || { log "round $r: the reference mover ended during the window"; return 1; }
  record_round REF reference "$r" "$rate" "$mem"
}

IDLE_SRV='' IDLE_X='' IDLE_OTH='' IDLE_NOTE=''
if ((idle)); then
  log "idle: ${seconds} s with nothing of ours running (background of the prefix and Xvfb)"
  sleep 2
  measure_window 0
  IDLE_SRV=$W_SRV IDLE_X=$W_X IDLE_OTH=$W_OTH IDLE_NOTE=$W_NOTE
fi

for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then run_game "$r"; run_ref "$r"; else run_ref "$r"; run_game "$r"; fi
done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the table -----------------------------------------------------------------------------------------------
m() { median "$@"; }
G_PROC=$(m "${R_GAME_PROC[@]}") F_PROC=$(m "${R_REF_PROC[@]}")
minimum() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' | sort -g | head -1; }
G_PROC_MIN=$(minimum "${R_GAME_PROC[@]}") F_PROC_MIN=$(minimum "${R_REF_PROC[@]}")
G_SRV=$(m "${R_GAME_SRV[@]}") F_SRV=$(m "${R_REF_SRV[@]}")
G_X=$(m "${R_GAME_X[@]}") F_X=$(m "${R_REF_X[@]}")
G_OTH=$(m "${R_GAME_OTH[@]}") F_OTH=$(m "${R_REF_OTH[@]}")
sum_rounds() {   # sum_rounds <array names...>: per-round sums, for the median of the totals
  local n=$1; shift
  local i name total arr
  for ((i = 0; i < n; i++)); do
    total=0
    for name in "$@"; do arr="${name}[$i]"; total=$((total + ${!arr:-0})); done
    echo "$total"
  done
}
mapfile -t tot_game < <(sum_rounds ${#R_GAME_PROC[@]} R_GAME_PROC R_GAME_SRV R_GAME_X R_GAME_OTH)
mapfile -t tot_ref < <(sum_rounds ${#R_REF_PROC[@]} R_REF_PROC R_REF_SRV R_REF_X R_REF_OTH)
G_TOT=$(m "${tot_game[@]}") F_TOT=$(m "${tot_ref[@]}")
G_RATE=$(m "${R_GAME_RATE[@]}") F_RATE=$(m "${R_REF_RATE[@]}")
G_PER_TICK=$(awk -v c="$G_PROC" -v r="$G_RATE" -v s="$seconds" 'BEGIN { if (r > 0 && c ~ /^[0-9.]+$/) printf "%.0f", c * 1000 / (r * s); else print "n/a" }')
F_PER_TICK=$(awk -v c="$F_PROC" -v r="$F_RATE" -v s="$seconds" 'BEGIN { if (r > 0 && c ~ /^[0-9.]+$/) printf "%.0f", c * 1000 / (r * s); else print "n/a" }')
G_SU=$(awk -v v="$(m "${SU_GAME[@]}")" 'BEGIN { if (v ~ /^[0-9.]+$/) printf "%.1f", v / 1000; else print "n/a" }')
B_SU=$(awk -v v="$(m "${SU_BARE[@]}")" 'BEGIN { if (v ~ /^[0-9.]+$/) printf "%.1f", v / 1000; else print "n/a" }')
G_SUC=$(awk -v v="$(m "${SUC_GAME[@]}")" 'BEGIN { if (v ~ /^[0-9.]+$/) printf "%.1f", v / 1000; else print "n/a" }')
B_SUC=$(awk -v v="$(m "${SUC_BARE[@]}")" 'BEGIN { if (v ~ /^[0-9.]+$/) printf "%.1f", v / 1000; else print "n/a" }')
mib() { awk -v v="$1" 'BEGIN { if (v ~ /^[0-9.]+$/) printf "%.1f", v / 1024; else print "n/a" }'; }
G_HWM=$(mib "$(m "${R_GAME_HWM[@]}")") F_HWM=$(mib "$(m "${R_REF_HWM[@]}")")
G_ANON=$(mib "$(m "${R_GAME_ANON[@]}")") F_ANON=$(mib "$(m "${R_REF_ANON[@]}")")
G_PHWM=$(mib "$(m "${R_GAME_PROC_HWM[@]}")") F_PHWM=$(mib "$(m "${R_REF_PROC_HWM[@]}")")

report() {
  local line='-----------------------------------------------------------------------------------------------------------'
  row() { printf '%-52s %14s %14s %7s %9s\n' "$1" "$2" "$3" "$4" "$5"; }
  echo "Whirligo KABLOOEY benchmarks  ($(date '+%Y-%m-%d %H:%M'), $(nproc) CPUs, $("$WK_WINE" --version 2>/dev/null), load ${LOAD_BEFORE} -> ${LOAD_AFTER})"
  echo
  echo "Per round (CPU over a ${seconds} s window, utime+stime from /proc):"
  printf '  %s\n' "${ROUND_LINES[@]}"
  if ((idle)); then
    echo "  idle     (nothing of ours running)  wineserver ${IDLE_SRV} ms  Xvfb ${IDLE_X} ms  others ${IDLE_OTH} ms  ($IDLE_NOTE)"
  fi
  echo "Start-up runs, launch -> box visible (us): game ${SU_GAME[*]}"
  echo "                                           bare ${SU_BARE[*]}"
  echo "  the process's CPU time to the box (us):  game ${SUC_GAME[*]}"
  echo "                                           bare ${SUC_BARE[*]}"
  echo
  row "figure (medians)" "game" "reference" "ratio" "goal"
  echo "$line"
  row "CPU, program process, ${seconds} s moving (ms)" "$G_PROC" "$F_PROC" "$(ratio "$G_PROC" "$F_PROC")" "<= 1.10"
  row "  the same, lowest round (ms)" "$G_PROC_MIN" "$F_PROC_MIN" "$(ratio "$G_PROC_MIN" "$F_PROC_MIN")" ""
  row "CPU, wineserver, same window (ms)" "$G_SRV" "$F_SRV" "$(ratio "$G_SRV" "$F_SRV")" ""
  row "CPU, Xvfb, same window (ms)" "$G_X" "$F_X" "$(ratio "$G_X" "$F_X")" ""
  row "CPU, other Wine processes of the prefix (ms)" "$G_OTH" "$F_OTH" "$(ratio "$G_OTH" "$F_OTH")" ""
  row "CPU, all of the above (ms)" "$G_TOT" "$F_TOT" "$(ratio "$G_TOT" "$F_TOT")" ""
  row "ticks per second (game: estimated; ref: counted)" "$G_RATE" "$F_RATE" "$(ratio "$G_RATE" "$F_RATE")" ""
  row "CPU per tick, program process (us)" "$G_PER_TICK" "$F_PER_TICK" "$(ratio "$G_PER_TICK" "$F_PER_TICK")" ""
  row "start-up, launch -> first box visible (ms)" "$G_SU" "$B_SU" "$(ratio "$G_SU" "$B_SU")" "<= 1.2"
  row "  its process's CPU time up to the box (ms)" "$G_SUC" "$B_SUC" "$(ratio "$G_SUC" "$B_SUC")" ""
  row "exe size (bytes; reference: reference_mover)" "$SIZE_GAME" "$SIZE_REF" "$(ratio "$SIZE_GAME" "$SIZE_REF")" ""
  row "imported DLLs" "$NIMP_GAME" "$NIMP_REF" "" ""
  row "peak working set (MiB)" "$G_HWM" "$F_HWM" "$(ratio "$G_HWM" "$F_HWM")" ""
  row "private memory, PagefileUsage (MiB)" "$G_ANON" "$F_ANON" "$(ratio "$G_ANON" "$F_ANON")" ""
  if [[ -n $TICK_BENCH ]]; then
    row "host: one tick, handler alone (ns)" "$(fmt "$HB_DIRECT")" "-" "" ""
    row "host: one tick through the main loop (ns)" "$(fmt "$HB_LOOP")" "-" "" ""
    row "host: allocations per tick (direct / loop)" "$(fmt "$HB_ALLOC_DIRECT")/$(fmt "$HB_ALLOC_LOOP")" "-" "" "0"
    row "host: allocations in 100 000 ticks" "$(fmt "$HB_100K")" "-" "" "0"
    row "host: screen size queries per tick" "$(fmt "$HB_SCREEN" 1)" "-" "" ""
    row "host: ns per tick over 100 000 ticks" "$(fmt "$HB_100K_NS")" "-" "" ""
  fi
  echo "$line"
  echo "Notes:"
  echo "  CPU: utime+stime of the Linux process running the exe (all threads), read at the start and end of the"
  echo "    window; wineserver, Xvfb and the prefix's other Wine processes (explorer.exe, services.exe, ...) are"
  echo "    NOT in it and are listed on their own rows. Rounds alternate game/reference; ${rounds} rounds each."
  echo "    Other work on the machine inflates CPU times (shared caches, vCPU steal): see \"machine % busy\" per"
  echo "    round; the lowest round is the least disturbed figure."
  echo "  Ticks/s: reference = its own WM_TIMER count over its run; game = window 3's X position over 5 s before"
  echo "    the window (8 px per tick). CPU per tick = process CPU / (ticks/s x ${seconds} s)."
  echo "  Start-up: procstat.exe launch-box, clock from just before CreateProcessW to a visible #32770 window of"
  echo "    the process, polled every ~1 ms; includes Wine's process creation and DLL loading; the game's figure"
  echo "    is its first run in a fresh prefix (run record absent). bare_box.exe shows one MessageBoxW with"
  echo "    Japanese text like the greeting. ${startup_runs} runs each, interleaved, after one warm-up each. The CPU"
  echo "    row: on-CPU time of the process's live threads (/proc/<pid>/task/*/schedstat), read 0.2 s after the"
  echo "    box appeared, while it waits; wineserver's and explorer's share of the start-up is not in it."
  echo "  Memory: GetProcessMemoryInfo (procstat.exe); under Wine 8 PeakWorkingSetSize is the Linux VmHWM and"
  echo "    PagefileUsage is RssAnon; read directly, VmHWM was game ${G_PHWM} MiB, reference ${F_PHWM} MiB. The"
  echo "    working set counts Wine's own shared libraries (ntdll, win32u, winex11, libX11, fontconfig...)."
  echo "  Sizes: bare_box.exe ${SIZE_BARE} bytes. Imports: game: ${IMP_GAME}"
  echo "         reference_mover: ${IMP_REF}; bare_box: ${IMP_BARE}"
  [[ -n $HB_NOTE ]] && echo "  Host benchmark: median of 5 repetitions, CPU time; ${HB_NOTE}."
  if [[ $out == "$work"/* ]]; then echo "  Figures only: no goal is asserted. Logs not kept (--out DIR keeps them)."
  else echo "  Figures only: no goal is asserted. Logs and this report: $out"; fi
}
report | tee "$out/report.txt"
exit 0
