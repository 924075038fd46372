#!/usr/bin/env bash
# Figures for the real program under Wine, against raw Win32 programs of our own (bench/win32), plus the host
# tick benchmark; printed as one table. Figures only: nothing here passes or fails on a time. Not part of the
# test command (it takes ~5 minutes).
#
#   bench/run-bench.sh <build/win64 dir> [--host build/host] [--seconds 30] [--rounds 3] [--startup-runs 9]
#                      [--no-idle] [--count-ticks 100] [--counts-only] [--out DIR]
#
# Needs the win64 preset built (the game, tests/e2e/robot.exe, bench/win32/*.exe) and, for --host, the host
# preset's bench/tick_bench. Everything Windows-side runs in one throw-away prefix on a private Xvfb
# (scripts/wine-env.sh); both are removed at the end, and only processes this script started are ended.
#
# What is measured, and how:
#  - CPU while running: the game is brought to its moving state first (start-up boxes answered as in
#    the end-to-end suite; window 1 visible means the start-up handler has returned and Timer1 is on),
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
#  - Counts per tick (after the timed figures; --count-ticks 0 leaves them out, --counts-only runs nothing else):
#    the cost of a tick as numbers that the machine's load does not move. The prefix's server is restarted as
#    `wineserver -f -d1`, which writes every request of every Wine process with the id of the thread that made
#    it; each program runs with DISPLAY on an xtrace proxy of our Xvfb, which writes every X11 request of that
#    program. Over one window of <count-ticks> ticks in each state:
#      system calls     strace -c -f attached to the program's Linux process (all its threads) for the window;
#      server requests  the request lines of the program's threads in the server trace written during the
#                       window (its threads: the Wine thread ids whose init_first_thread/init_thread name the
#                       process's Linux pid or one of its Linux thread ids);
#      X11 requests     the request lines in the xtrace output written during the window (only the program
#                       talks through the proxy).
#    Ticks are counted, not assumed: the WM_TIMER messages handed to the program's threads (get_message replies
#    with msg=00000113) in that same slice of the server trace. The window opens 25 ms after a tick began and
#    closes 25 ms after the <count-ticks>-th tick since began, so both ends fall between ticks, where the
#    program waits. States: running (game against reference_mover and against `reference_mover required`, which
#    also does the work the game's tick must do: timer off and on, the message pump, the cursor read, the screen
#    size reads, windows crossing the screen's edges), a box open while the windows tick (the game's retire
#    question, opened by its icon's callback message posted by the robot, against `reference_mover required
#    edges box`), and all windows hidden with the
#    congratulation open (reached by label clicks posted by the robot; no tick runs there, so per second,
#    against bare_box.exe's open box). Posted messages only set these states up: the clicks and the icon as a
#    user gives them are tests/e2e's business. Tracing slows every program down; the counts per tick are what
#    is compared, never times.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"

usage() {
  echo "usage: $0 <build/win64 dir> [--host build/host] [--seconds N] [--rounds N] [--startup-runs N] [--no-idle]" \
    "[--count-ticks N] [--counts-only] [--out DIR]" >&2
  exit 1
}

build='' host='' seconds=30 rounds=3 startup_runs=9 idle=1 out='' count_ticks=100 timed=1
while (($#)); do
  case $1 in
    --host) host=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --startup-runs) startup_runs=${2:?}; shift 2 ;;
    --no-idle) idle=0; shift ;;
    --count-ticks) count_ticks=${2:?}; shift 2 ;;
    --counts-only) timed=0; shift ;;
    --out) out=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [[ -z $build ]] || usage; build=$1; shift ;;
  esac
done
[[ -n $build ]] || usage
for n in "$seconds" "$rounds" "$startup_runs"; do [[ $n =~ ^[1-9][0-9]*$ ]] || usage; done
[[ $count_ticks =~ ^[0-9]+$ ]] || usage
((timed || count_ticks > 0)) || usage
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
tools=(Xvfb xwininfo "$OBJDUMP" awk)
((count_ticks > 0)) && tools+=(strace xtrace)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done
TICK_BENCH=''
if [[ -n $host ]]; then
  TICK_BENCH=$host/bench/tick_bench
  [[ -x $TICK_BENCH ]] || { echo "missing $TICK_BENCH: build the host preset (needs libbenchmark-dev)" >&2; exit 1; }
fi

work=$(mktemp -d /tmp/wk-bench.XXXXXX) || exit 1

# --- clean-up: our prefix, our own jobs, our Xvfb, our temporary folder -----------------------------------
# The xtrace proxy of the counts leaves its socket behind when it ends, and that display number would look
# taken from then on.
CT_X_DISPLAY=''
# shellcheck disable=SC2317  # called by the EXIT trap too
xtrace_socket_remove() {
  [[ -n $CT_X_DISPLAY ]] && ! wk_pid_alive "${CT_XTRACE_TAG:-}" && rm -f "/tmp/.X11-unix/X${CT_X_DISPLAY#:}"
  CT_X_DISPLAY=''
}
# The prefix first: `wineserver -k` has its server end every process of it. A server killed by a signal (the
# tracing one below is one of our jobs) would leave them running on their own.
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  local p
  wk_prefix_end
  # Before the other jobs: killed, Xvfb would leave its lock file, and the display number would stay taken.
  wk_xvfb_stop
  # Only jobs that are still our children: the PID of one that has ended may belong to another process now.
  for p in $(jobs -p); do is_our_child "$p" && kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  xtrace_socket_remove
  rm -rf "$work"   # the prefix, scratch files, and the logs unless --out put them elsewhere
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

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
# A live (not zombie) child of this shell.
# shellcheck disable=SC2317  # called by the EXIT trap
is_our_child() {
  local s
  s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  s=${s##*) }
  [[ ${s%% *} != Z && $(cut -d' ' -f2 <<<"$s") == "$$" ]]
}
# Jobs are signalled by tag (PID and start time, scripts/wine-env.sh): an ended job's PID may belong to
# another process by then.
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
if [[ -n $TICK_BENCH ]] && ((timed)); then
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
  local r name=${1##*/} p pid='' tag i cpu='' ticks=''
  # Into a file, not a pipe: with --keep the process lives on after procstat, and must not hold our pipe.
  procstat launch-box "$(winpath "$1")" --timeout 30000 --keep >"$work/launch.out" || return 1
  r=$(<"$work/launch.out")
  for p in $(prefix_pids); do cmdline_has "$p" "$name" && pid=$p; done
  if [[ -n $pid ]]; then
    tag=$(wk_pid_tag "$pid")
    sleep 0.2   # the box painted; the process waits
    cpu=$(cpu_us_live "$pid") ticks=$(cpu_ticks "$pid")
    wk_pid_signal KILL "$tag"
    for ((i = 0; i < 100; i++)); do wk_pid_alive "$tag" || break; sleep 0.05; done
  fi
  printf '%s\nexe=%s\nlinux_pid=%s\ncpu_live_us=%s\ncpu_ticks=%s\n\n' "$r" "$name" "$pid" "$cpu" "$ticks" >>"$out/startup.log"
  echo "$(kv box_us <<<"$r") ${cpu:--}"
}
((timed)) || startup_runs=0
((timed)) && launch_box "$BARE" >/dev/null
((timed)) && launch_box "$EXE" >/dev/null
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

# game_until_moving <job's tag> <what>: answers the game's start-up boxes (the first button, OK where there is one)
# until window 1 is visible: the start-up handler has returned and Timer1 is on.
game_until_moving() {
  local job=$1 what=$2 deadline res buttons button
  deadline=$(($(now_us) + 60000000))
  while :; do
    wk_pid_alive "$job" || { log "$what: the game ended during its start-up"; return 1; }
    (($(now_us) < deadline)) || { log "$what: window 1 not visible within 60 s"; return 1; }
    robot find --exe-name "$EXE_NAME" --caption 1 --visible --timeout 0 >/dev/null && return 0
    if res=$(robot wait-box --exe-name "$EXE_NAME" --timeout 250); then
      buttons=$(kv buttons <<<"$res") button=${buttons%%,*}
      [[ ,$buttons, == *,OK,* ]] && button=OK
      robot answer-box "$button" --box "$(kv box <<<"$res")" >/dev/null
    fi
  done
}

run_game() {
  local r=$1 job tag pid rate
  log "round $r: game: starting, answering the start-up boxes"
  "$WK_WINE" "$EXE" >"$out/game.$r.log" 2>&1 &
  job=$!
  tag=$(wk_pid_tag "$job")
  game_until_moving "$tag" "round $r" || { wk_pid_signal KILL "$tag"; wait "$job" 2>/dev/null; return 1; }
  pid=$(linux_pid "$job" "$EXE_NAME") || { log "round $r: no Linux process for $EXE_NAME"; wk_pid_signal KILL "$tag"; wait "$job"; return 1; }
  sleep 2
  rate=$(game_tick_rate)
  log "round $r: game moving (pid $pid, ~$rate ticks/s); measuring ${seconds} s"
  measure_window "$pid"
  local mem
  mem=$(mem_of "$EXE_NAME" "$pid")
  wk_pid_signal KILL "$tag"
  wait "$job" 2>/dev/null
  [[ -n $W_PROC ]] || { log "round $r: the game ended during the window"; return 1; }
  record_round GAME game "$r" "$rate" "$mem"
}

run_ref() {
  local r=$1 job tag pid ticks elapsed i rate
  log "round $r: reference mover: starting"
  "$WK_WINE" "$REF" >"$out/ref.$r.out" 2>"$out/ref.$r.err" &
  job=$!
  tag=$(wk_pid_tag "$job")
  if ! robot find --exe-name "$REF_NAME" --caption "ref 8" --visible --timeout 20000 >/dev/null; then
    log "round $r: the reference mover's windows did not appear"; wk_pid_signal KILL "$tag"; wait "$job"; return 1
  fi
  pid=$(linux_pid "$job" "$REF_NAME") || { log "round $r: no Linux process for $REF_NAME"; wk_pid_signal KILL "$tag"; wait "$job"; return 1; }
  sleep 2
  log "round $r: reference moving (pid $pid); measuring ${seconds} s"
  measure_window "$pid"
  local mem
  mem=$(mem_of "$REF_NAME" "$pid")
  robot close "ref 1" --exe-name "$REF_NAME" >/dev/null
  for ((i = 0; i < 100; i++)); do wk_pid_alive "$tag" || break; sleep 0.05; done
  wk_pid_signal KILL "$tag"
  wait "$job" 2>/dev/null
  ticks=$(kv ticks <"$out/ref.$r.out") elapsed=$(kv elapsed_ms <"$out/ref.$r.out")
  rate=''
  [[ -n $ticks && -n $elapsed && $elapsed -gt 0 ]] && rate=$(awk -v t="$ticks" -v e="$elapsed" 'BEGIN { printf "%.2f", t * 1000 / e }')
  [[ -n $W_PROC ]] || { log "round $r: the reference mover ended during the window"; return 1; }
  record_round REF reference "$r" "$rate" "$mem"
}

IDLE_SRV='' IDLE_X='' IDLE_OTH='' IDLE_NOTE=''
((timed)) || { idle=0; rounds=0; }
if ((idle)); then
  log "idle: ${seconds} s with nothing of ours running (background of the prefix and Xvfb)"
  sleep 2
  measure_window 0
  IDLE_SRV=$W_SRV IDLE_X=$W_X IDLE_OTH=$W_OTH IDLE_NOTE=$W_NOTE
fi

for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then run_game "$r"; run_ref "$r"; else run_ref "$r"; run_game "$r"; fi
done
# --- counts per tick: system calls, Wine server requests, X11 requests (see the top of the file) ------------
CT_DIR=$out/counts
CT_ROWS=()      # "state|subject|ticks|syscalls|server|x11|seconds" per measured window
CT_NOTES=()
ct_size() { stat -c %s "$1"; }
# ct_slice <file> <from> <to>: the bytes written to that file between two sizes.
ct_slice() { tail -c +$(($2 + 1)) "$1" | head -c $(($3 - $2)); }

# The Wine thread ids (as the server trace prints them) of Linux process $1's threads.
ct_tids() {
  local tasks
  tasks=" $(ls "/proc/$1/task" 2>/dev/null | paste -sd' ') "
  awk -v pid="$1" -v tasks="$tasks" '
    $2 == "init_first_thread(" { v = $3; sub(/^unix_pid=/, "", v); sub(/,$/, "", v); if (v == pid) print substr($1, 1, 4) }
    $2 == "init_thread(" { v = $3; sub(/^unix_tid=/, "", v); sub(/,$/, "", v); if (index(tasks, " " v " ")) print substr($1, 1, 4) }' \
    "$CT_SRV_TRACE" | sort -u | paste -sd' '
}

# The awk test for a WM_TIMER handed to one of the threads in `tids`.
CT_TIMER_AWK='index(tids, " " substr($1, 1, 4) " ") && $2 == "get_message()" && / msg=00000113,/'

# ct_wait_timers <n> <offset> <tids>: returns once n WM_TIMER messages have gone to those threads after that
# offset of the server trace (1 when none comes for long).
ct_wait_timers() {
  local fd tp rc
  exec {fd}< <(exec timeout $((${1} / 5 + 60)) tail -c +$(($2 + 1)) -f "$CT_SRV_TRACE")
  tp=$(wk_pid_tag "$!")
  awk -v tids=" $3 " -v n="$1" "$CT_TIMER_AWK"' { if (++c >= n) { found = 1; exit } } END { exit !found }' <&"$fd"
  rc=$?
  wk_pid_signal TERM "$tp"
  exec {fd}<&-
  return $rc
}

# ct_measure <state> <subject> <linux pid> <ticks|0>: one window over that many ticks (0: over
# CT_IDLE_SECONDS, for a state without ticks); appends its counts to CT_ROWS and keeps its traces.
CT_IDLE_SECONDS=5
ct_measure() {
  local state=$1 subject=$2 pid=$3 ticks=$4 tids sp i s0 s1 x0 x1 t0 t1 name=$1.$2
  tids=$(ct_tids "$pid")
  [[ -n $tids ]] || { log "counts: no Wine threads found for pid $pid ($subject)"; return 1; }
  if ((ticks > 0)); then
    ct_wait_timers 1 "$(ct_size "$CT_SRV_TRACE")" "$tids" || { log "counts: $subject does not tick"; return 1; }
    sleep 0.025
  fi
  strace -c -f -p "$pid" -o "$CT_DIR/$name.strace" 2>"$CT_DIR/$name.strace.err" &
  sp=$!
  local stag
  stag=$(wk_pid_tag "$sp")
  for ((i = 0; i < 200; i++)); do grep -q attached "$CT_DIR/$name.strace.err" 2>/dev/null && break; sleep 0.01; done
  s0=$(ct_size "$CT_SRV_TRACE") x0=$(ct_size "$CT_X_TRACE") t0=$(now_us)
  if ((ticks > 0)); then
    ct_wait_timers "$ticks" "$s0" "$tids" || log "counts: $subject stopped ticking"
    sleep 0.025
  else
    sleep "$CT_IDLE_SECONDS"
  fi
  s1=$(ct_size "$CT_SRV_TRACE") x1=$(ct_size "$CT_X_TRACE") t1=$(now_us)
  wk_pid_signal INT "$stag"
  wait "$sp" 2>/dev/null
  ct_slice "$CT_SRV_TRACE" "$s0" "$s1" | awk -v tids=" $tids " 'index(tids, " " substr($1, 1, 4) " ")' >"$CT_DIR/$name.server"
  ct_slice "$CT_X_TRACE" "$x0" "$x1" >"$CT_DIR/$name.x11"
  local n_ticks n_sys n_srv n_x
  n_ticks=$(awk -v tids=" $tids " "$CT_TIMER_AWK"' { c++ } END { print c + 0 }' "$CT_DIR/$name.server")
  n_sys=$(awk '$NF == "total" { print $4 }' "$CT_DIR/$name.strace")
  # strace -c writes no table when not one call completed.
  [[ -z $n_sys && ! -s $CT_DIR/$name.strace ]] && grep -q attached "$CT_DIR/$name.strace.err" && n_sys=0
  # Request lines: "0024: name( ...". Replies ("name() = ...") and the server's own notes ("*wakeup*") are not.
  awk '$2 ~ /^[a-z_0-9]+\($/ { n = $2; sub(/\($/, "", n); c[n]++ } END { for (k in c) print c[k], k }' \
    "$CT_DIR/$name.server" | sort -rn >"$CT_DIR/$name.server.names"
  # xtrace: "NNN:<:SEQ: LEN: Request(12): ConfigureWindow ..." (extensions: "MIT-SHM-Request(130,3): PutImage").
  awk '$1 ~ /^[0-9]+:<:[0-9a-f]+:/ { for (i = 2; i <= NF; i++) if ($i ~ /Request\(/) { e = $i; sub(/\(.*/, "", e)
      sub(/-?Request$/, "", e); c[(e == "" ? "" : e ":") $(i + 1)]++; break } } END { for (k in c) print c[k], k }' \
    "$CT_DIR/$name.x11" | sort -rn >"$CT_DIR/$name.x11.names"
  n_srv=$(awk '{ s += $1 } END { print s + 0 }' "$CT_DIR/$name.server.names")
  n_x=$(awk '{ s += $1 } END { print s + 0 }' "$CT_DIR/$name.x11.names")
  CT_ROWS+=("$state|$subject|$n_ticks|${n_sys:-}|$n_srv|$n_x|$(((t1 - t0) / 1000))")
  log "counts: $state/$subject: ticks $n_ticks, system calls ${n_sys:-?}, server requests $n_srv, X11 requests $n_x over $(((t1 - t0) / 1000)) ms"
}

# ct_start <exe> [args]: starts a program with its X connection through the proxy; CT_JOB is its job.
ct_start() {
  local log=$CT_DIR/${1##*/}.$((++CT_STARTS)).log
  DISPLAY=$CT_X_DISPLAY "$WK_WINE" "$@" >"$log" 2>&1 &
  CT_JOB=$!
  CT_TAG=$(wk_pid_tag "$CT_JOB")
}
CT_STARTS=0
ct_stop() { wk_pid_signal KILL "$CT_TAG"; wait "$CT_JOB" 2>/dev/null; }

# ct_ref <state> <subject> [args]: the reference mover in a state, measured.
ct_ref() {
  local state=$1 subject=$2 pid
  shift 2
  ct_start "$REF" "$@"
  if robot find --exe-name "$REF_NAME" --caption "ref 8" --visible --timeout 30000 >/dev/null &&
    pid=$(linux_pid "$CT_JOB" "$REF_NAME"); then
    sleep 2
    ct_measure "$state" "$subject" "$pid" "$count_ticks"
  else
    log "counts: the reference mover ($*) did not come up"
  fi
  ct_stop
}

counts_run() {
  mkdir -p "$CT_DIR"
  CT_SRV_TRACE=$CT_DIR/server.trace CT_X_TRACE=$CT_DIR/x11.trace
  # The prefix's server, replaced by a tracing one: only our prefix's, stopped through its own prefix.
  wk_prefix_end
  "$WK_WINESERVER" -f -d1 -p </dev/null >/dev/null 2>"$CT_SRV_TRACE" &
  CT_SRV_JOB=$!
  local i n
  # It says so once its socket is open.
  for ((i = 0; i < 200; i++)); do grep -q '^wineserver: starting' "$CT_SRV_TRACE" && break; sleep 0.05; done
  grep -q '^wineserver: starting' "$CT_SRV_TRACE" || { log "counts: the tracing wineserver did not come up"; return 1; }
  # The proxy on the first display number after ours that nobody holds.
  n=${DISPLAY#:}
  for ((n = n + 1; n < ${DISPLAY#:} + 50; n++)); do [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || break; done
  xtrace -d "$DISPLAY" -D ":$n" -n -k -o "$CT_X_TRACE" >"$CT_DIR/xtrace.out" 2>&1 &
  CT_XTRACE_JOB=$!
  CT_XTRACE_TAG=$(wk_pid_tag "$CT_XTRACE_JOB")
  for ((i = 0; i < 200; i++)); do [[ -S /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
  [[ -S /tmp/.X11-unix/X$n ]] || { log "counts: xtrace did not come up on :$n"; return 1; }
  CT_X_DISPLAY=:$n
  log "counts: tracing wineserver (pid $CT_SRV_JOB), xtrace on $CT_X_DISPLAY; $count_ticks ticks a window"

  ct_ref running reference
  ct_ref running required required edges
  ct_ref box required required edges box

  # The game: running; the retire question open while the windows tick; all hidden with the congratulation.
  local pid h res lp round vis
  ct_start "$EXE"
  if game_until_moving "$CT_TAG" "counts" && pid=$(linux_pid "$CT_JOB" "$EXE_NAME"); then
    sleep 2
    ct_measure running game "$pid" "$count_ticks"
    # The icon's callback (a release of the left button over it), posted to window 1: the retire question.
    h=$(kv hwnd <<<"$(robot find --exe-name "$EXE_NAME" --caption 1 --class TWhirligoForm --timeout 2000)")
    robot post "$h" WM_USER 0 WM_LBUTTONUP >/dev/null
    if res=$(robot wait-box --exe-name "$EXE_NAME" --timeout 5000); then
      sleep 1
      ct_measure box game "$pid" "$count_ticks"
      robot answer-box IDNO --box "$(kv box <<<"$res")" >/dev/null
    else
      log "counts: the retire question did not open"
    fi
    # Three posted clicks on every label (press and release at its client point, 85,62), again on any window
    # still up: a press voided by a focus change makes no click.
    lp=$(((62 << 16) | 85))
    for ((round = 0; round < 5; round++)); do
      vis=$(robot list-windows --exe-name "$EXE_NAME" --visible | awk -F= '/^window\.[0-9]+\.caption=[1-8]$/ { print $2 }')
      [[ -n $vis ]] || break
      for n in $vis; do
        h=$(kv hwnd <<<"$(robot find --exe-name "$EXE_NAME" --caption "$n" --class TWhirligoForm --timeout 2000)")
        [[ -n $h ]] && robot post "$h" WM_LBUTTONDOWN 1 "$lp" WM_LBUTTONUP 0 "$lp" WM_LBUTTONDOWN 1 "$lp" \
          WM_LBUTTONUP 0 "$lp" WM_LBUTTONDOWN 1 "$lp" WM_LBUTTONUP 0 "$lp" >/dev/null
      done
      sleep 0.5
    done
    if [[ -z $vis ]] && robot wait-box --exe-name "$EXE_NAME" --timeout 5000 >/dev/null; then
      sleep 1
      ct_measure congratulation game "$pid" 0
    else
      log "counts: the congratulation did not open (windows still up: ${vis:-none})"
    fi
  fi
  ct_stop

  # The floor of a program that only waits in an open box.
  ct_start "$BARE"
  if robot wait-box --exe-name bare_box.exe --timeout 30000 >/dev/null && pid=$(linux_pid "$CT_JOB" bare_box.exe); then
    sleep 1
    ct_measure congratulation reference "$pid" 0
  else
    log "counts: bare_box's box did not open"
  fi
  ct_stop

  wk_pid_signal TERM "$CT_XTRACE_TAG"
  wait "$CT_XTRACE_JOB" 2>/dev/null
  xtrace_socket_remove
  wk_prefix_end
  wait "$CT_SRV_JOB" 2>/dev/null
}
((count_ticks > 0)) && counts_run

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

report_timed() {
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
# --- the counts' table ---------------------------------------------------------------------------------------
# ct_get <state> <subject> <field 3..7>: that field of the row (ticks syscalls server x11 ms), empty if none.
ct_get() {
  local row
  local -a f
  for row in "${CT_ROWS[@]}"; do
    IFS='|' read -r -a f <<<"$row"
    [[ ${f[0]} == "$1" && ${f[1]} == "$2" ]] && { printf '%s' "${f[$(($3 - 1))]}"; return; }
  done
}
# ct_per <state> <subject> <field>: the count per tick (per second in a state without ticks).
ct_per() {
  local v t ms
  v=$(ct_get "$1" "$2" "$3") t=$(ct_get "$1" "$2" 3) ms=$(ct_get "$1" "$2" 7)
  awk -v v="$v" -v t="$t" -v ms="$ms" -v idle="$([[ $1 == congratulation ]] && echo 1 || echo 0)" 'BEGIN {
    if (v !~ /^[0-9]+$/) { print "n/a"; exit }
    if (idle) { if (ms > 0) printf "%.1f", v * 1000 / ms; else print "n/a" }
    else if (t > 0) printf "%.1f", v / t; else print "n/a" }'
}
ct_diff() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/) printf "%+.1f", a - b; else print "-" }'; }

# ct_names <file...>: per-tick counts of each request name in the given .names files (one column each),
# the names most frequent in the last file first; <ticks...> divide each column.
ct_names_table() {
  local n=$1; shift
  local files=() ticks=()
  while (($#)); do files+=("$1"); ticks+=("$2"); shift 2; done
  awk -v n="$n" -v ticks="${ticks[*]}" -v nf="${#files[@]}" '
    BEGIN { split(ticks, t, " ") }
    FNR == 1 { f++ }
    { c[f, $2] = $1; if (!($2 in seen)) { seen[$2] = 1; names[++k] = $2 } }
    END {
      for (i = 1; i <= k; i++) { key[i] = c[nf, names[i]] + c[1, names[i]] / 1e6 }
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (key[j] > key[i]) {
        x = key[i]; key[i] = key[j]; key[j] = x; x = names[i]; names[i] = names[j]; names[j] = x }
      for (i = 1; i <= k && i <= n; i++) {
        printf "      %-38s", names[i]
        for (g = 1; g <= nf; g++) printf " %12.2f", (t[g] > 0 ? c[g, names[i]] / t[g] : 0)
        printf "\n"
      }
    }' "${files[@]}"
}

counts_report() {
  ((count_ticks > 0)) || return 0
  local line='-----------------------------------------------------------------------------------------------------------'
  crow() { printf '  %-26s %11s %11s %11s %11s %9s %8s %8s\n' "$@"; }
  echo
  echo "Counts per tick under Wine ($count_ticks-tick windows; system calls by strace -c -f on the process, Wine"
  echo "server requests from the server's own trace, X11 requests through xtrace; ticks counted in the trace)"
  echo
  local kind field label ref req game floor
  crow "running, per tick" "reference" "+required" "=floor" "game" "ours" "game/fl" "game/ref"
  echo "$line"
  for kind in 4:system\ calls 5:server\ requests 6:X11\ requests; do
    field=${kind%%:*} label=${kind#*:}
    ref=$(ct_per running reference "$field") req=$(ct_per running required "$field") game=$(ct_per running game "$field")
    crow "$label" "$ref" "$(ct_diff "$req" "$ref")" "$req" "$game" "$(ct_diff "$game" "$req")" \
      "$(ratio "$game" "$req")" "$(ratio "$game" "$ref")"
  done
  echo
  crow "box open, per tick" "" "" "floor" "game" "ours" "game/fl" ""
  echo "$line"
  for kind in 4:system\ calls 5:server\ requests 6:X11\ requests; do
    field=${kind%%:*} label=${kind#*:}
    ref=$(ct_per box required "$field") game=$(ct_per box game "$field")
    crow "$label" "" "" "$ref" "$game" "$(ct_diff "$game" "$ref")" "$(ratio "$game" "$ref")" ""
  done
  echo
  crow "congratulation, per second" "bare box" "" "" "game" "" "" "game/ref"
  echo "$line"
  for kind in 4:system\ calls 5:server\ requests 6:X11\ requests; do
    field=${kind%%:*} label=${kind#*:}
    ref=$(ct_per congratulation reference "$field") game=$(ct_per congratulation game "$field")
    crow "$label" "$ref" "" "" "$game" "$(ct_diff "$game" "$ref")" "" "$(ratio "$game" "$ref")"
  done
  echo "$line"
  local row
  echo "  Windows (state subject: ticks counted, system calls, server requests, X11 requests, ms):"
  for row in "${CT_ROWS[@]}"; do echo "    ${row//|/ }"; done
  local t_ref t_req t_game
  t_ref=$(ct_get running reference 3) t_req=$(ct_get running required 3) t_game=$(ct_get running game 3)
  if [[ -n $t_ref && -n $t_req && -n $t_game ]]; then
    echo "  Running, per tick by name:                   reference    +required         game"
    echo "    Wine server requests:"
    ct_names_table 14 "$CT_DIR/running.reference.server.names" "$t_ref" "$CT_DIR/running.required.server.names" "$t_req" \
      "$CT_DIR/running.game.server.names" "$t_game"
    echo "    X11 requests:"
    ct_names_table 10 "$CT_DIR/running.reference.x11.names" "$t_ref" "$CT_DIR/running.required.x11.names" "$t_req" \
      "$CT_DIR/running.game.x11.names" "$t_game"
    echo "    system calls:"
    local f
    for f in reference required game; do
      awk '$NF != "total" && $4 ~ /^[0-9]+$/ { print $4, $NF }' "$CT_DIR/running.$f.strace" >"$CT_DIR/running.$f.strace.names"
    done
    ct_names_table 8 "$CT_DIR/running.reference.strace.names" "$t_ref" "$CT_DIR/running.required.strace.names" "$t_req" \
      "$CT_DIR/running.game.strace.names" "$t_game"
  fi
  echo "  reference = reference_mover (8 moves a tick, all inside the screen); +required = the work the game's"
  echo "    tick must do besides (\`reference_mover required edges\`: timer off and on, the pump, the cursor read,"
  echo "    8 screen size reads, and windows 3 to 6 crossing the screen's edges as the motion rules make them,"
  echo "    which under Wine repaints them); floor = the reference doing all that; ours = game - floor. Box open:"
  echo "    the retire question against \`reference_mover required edges box\`. Congratulation: no tick runs while"
  echo "    it is open (the timer is off inside the tick that opened it), so per second, against bare_box.exe"
  echo "    waiting in its box. Goal: game/floor <= 1.10."
  for row in "${CT_NOTES[@]}"; do echo "  $row"; done
}

report() {
  if ((timed)); then report_timed; else echo "Whirligo KABLOOEY counts  ($(date '+%Y-%m-%d %H:%M'), $("$WK_WINE" --version 2>/dev/null))"; fi
  counts_report
}
report | tee "$out/report.txt"
exit 0
