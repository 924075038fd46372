#!/usr/bin/env bash
# Checks the Wine end-to-end harness against fixture_app.exe, without the real program: locale, Xvfb, prefix,
# every robot verb, and the play command's prefix following the desktop (a window manager or none) from start
# to start. Prints one line per check, timings, and "N passed, N failed"; exits 1 on any failure.
#
#   harness_selftest.sh [--bin DIR] [--out DIR] [--keep]
#     --bin   folder with robot.exe and fixture_app.exe (CMake's output); default: compiled here with mingw-w64
#     --out   where the screenshots (and, with --keep, the prefix) stay; default: a new /tmp/wk-e2e.* folder,
#             removed again after a clean pass
#     --keep  leave the prefix in place for inspection
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
# shellcheck source=tray.sh
source "$here/tray.sh"

bin='' out='' keep=0
while (($#)); do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--bin DIR] [--out DIR] [--keep]" >&2; exit 1 ;;
  esac
done
own_out=0
[[ -n $out ]] || { out=$(mktemp -d /tmp/wk-e2e.XXXXXX); own_out=1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok   - $1"; }
bad() { failed=$((failed + 1)); echo "FAIL - $1"; }
# check <name> <expected> <actual>: exact, bytewise comparison.
check() {
  if [[ $2 == "$3" ]]; then ok "$1"; else bad "$1: expected [$2], got [$3]"; fi
}
now_ms() { local t; t=$(date +%s%N); echo $((t / 1000000)); }
# kv <key> <<<"$output": the value of the first `key=` line.
kv() { local k=$1 line; while IFS= read -r line; do [[ $line == "$k="* ]] && { printf '%s' "${line#"$k="}"; return; }; done; }

fixture_pid='' fixture_tag='' display='' started=$(date +%s)
cleanup() {
  local left rc=0
  [[ -z $fixture_pid ]] || wk_pid_end "$fixture_tag"
  wk_prefix_end
  tray_desktop_stop
  wk_xvfb_stop
  # Nothing it started may outlive it: Wine's processes carry the prefix, which is in the output folder, and
  # the X server and its clients the display.
  if ! left=$("$root/scripts/leftovers.sh" --wait 5 --kill --since "$started" "$out" ${display:+"$display"}); then
    echo "FAIL - left running (ended now):"
    echo "$left" | sed 's/^/    /'
    failed=$((failed + 1)) rc=1
  fi
  if ((keep == 0)) && [[ ${WK_PREFIX:-} == "$out/prefix" ]]; then rm -rf "$WK_PREFIX"; fi
  if ((keep == 0 && own_out == 1 && failed == 0 && passed > 0)); then rm -rf "$out"; fi
  ((rc == 0)) || exit 1
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# --- programs --------------------------------------------------------------------------------------------
if [[ -z $bin ]]; then
  bin=$out/bin
  mkdir -p "$bin"
  t=$(now_ms)
  flags=(-std=c++20 -O2 -static -municode -mwindows -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  x86_64-w64-mingw32-g++ "${flags[@]}" "$here/robot.cpp" -o "$bin/robot.exe" -luser32 -lgdi32 &
  x86_64-w64-mingw32-g++ "${flags[@]}" "$here/fixture_app.cpp" -o "$bin/fixture_app.exe" -luser32 -lgdi32 -lshell32 &
  if ! wait -n || ! wait -n; then echo "build failed" >&2; exit 1; fi
  echo "timing: build $(($(now_ms) - t)) ms"
fi
export WK_ROBOT_EXE=$bin/robot.exe
fixture=$bin/fixture_app.exe
[[ -f $WK_ROBOT_EXE && -f $fixture ]] || { echo "robot.exe or fixture_app.exe missing in $bin" >&2; exit 1; }

# --- environment -----------------------------------------------------------------------------------------
t=$(now_ms)
wk_locale || { echo "no ja_JP.UTF-8 locale" >&2; exit 1; }
echo "timing: locale $(($(now_ms) - t)) ms"
wk_xvfb_start || exit 1
display=$DISPLAY
echo "display: $DISPLAY (Xvfb pid $WK_XVFB_PID)"
wk_prefix_init "$out/prefix" || exit 1
echo "timing: prefix init $WK_PREFIX_INIT_MS ms"

robot() { wk_robot "$@"; }
app=(--exe-name fixture_app.exe)

r=$(robot acp)
check "ANSI code page is 932" 932 "$(kv acp <<<"$r")"

# Benchmark: the cost of one robot call with the server kept alive.
times=()
for _ in 1 2 3 4 5; do t=$(now_ms); robot acp >/dev/null; times+=($(($(now_ms) - t))); done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "timing: robot call (acp) sorted of 5: ${sorted}ms"

# --- windows ---------------------------------------------------------------------------------------------
"$WK_WINE" "$fixture" 200 150 &
fixture_pid=$!
fixture_tag=$(wk_pid_tag "$fixture_pid") || fixture_tag="$fixture_pid:gone"
t=$(now_ms)
r=$(robot find "${app[@]}" --caption 1 --visible --timeout 15000)
form=$(kv hwnd <<<"$r")
echo "timing: fixture start to window found $(($(now_ms) - t)) ms"
[[ -n $form ]] || { bad "fixture window found"; exit 1; }
status=$(robot find "${app[@]}" --class WkFixtureStatus | kv hwnd)

# Entries of list-windows, by handle: each row is a window, a field, the value it must have.
r=$(robot list-windows "${app[@]}")
field() {
  local idx
  idx=$(sed -n "s/^window\.\([0-9]*\)\.hwnd=$1\$/\1/p" <<<"$r")
  [[ -n $idx ]] && kv "window.$idx.$2" <<<"$r"
}
while read -r who key want; do
  check "list-windows $who $key" "$want" "$(field "${!who}" "$key")"
done <<'EOF'
form class WkFixtureForm
form caption 1
form visible 1
form enabled 1
form rect 200,150,322,232
form client 122x82
form owner 0x0
form topmost 1
form exe fixture_app.exe
status class WkFixtureStatus
status visible 0
status topmost 0
status caption status down=0 dbl=0 rup=0 queries=0 box=-1
EOF

# status_is <want>: waits (5 s) until the fixture's status caption equals want.
status_is() {
  local want=$1 got='' i
  for ((i = 0; i < 50; i++)); do
    got=$(robot info "$status" | kv caption)
    [[ $got == "$want" ]] && break
    sleep 0.1
  done
  printf '%s' "$got"
}

# Input: each row is verb, client x, y, and the fixture's counts afterwards (they accumulate).
# A double-click arrives as down, up, double-click, up: the second press is no WM_LBUTTONDOWN.
while read -r verb x y want; do
  t=$(now_ms)
  r=$(robot "$verb" "$form" "$x" "$y")
  check "$verb lands on the form" "$form" "$(kv under <<<"$r")"
  check "$verb: form held still" 1 "$(kv stable <<<"$r")"
  check "$verb counted" "status $want queries=0 box=-1" "$(status_is "status $want queries=0 box=-1")"
  echo "timing: $verb and its effect $(($(now_ms) - t)) ms"
done <<'EOF'
click 20 60 down=1 dbl=0 rup=0
dblclick 60 20 down=2 dbl=1 rup=0
rclick 100 70 down=2 dbl=1 rup=1
EOF

# --- pixels ----------------------------------------------------------------------------------------------
# Robot (GetPixel on the screen DC) and ImageMagick (X server) must agree with what the fixture painted.
shot=$out/form.png
t=$(now_ms)
timeout -k 2 10 import -window root "$shot"
echo "timing: screenshot $(($(now_ms) - t)) ms"
while read -r x y want what; do
  check "pixel $x,$y ($what) by robot" "$want" "$(robot pixel "$x" "$y" | kv color)"
  im=$(convert "$shot" -format "%[hex:p{$x,$y}]" info:)
  check "pixel $x,$y ($what) by ImageMagick" "$want" "0x${im,,}"
done <<'EOF'
204 228 0x0080ff form
210 160 0xffffff label
5 5 0x000000 desktop
321 231 0x0080ff form-corner
322 232 0x000000 outside-corner
EOF

# --- message boxes ---------------------------------------------------------------------------------------
# kind | answer | expected box fields | what MessageBoxW returned. Text escapes: \n is a line break.
while IFS='|' read -r kind answer caption text buttons default icon result; do
  robot post "$form" WM_USER "$kind" 0 >/dev/null
  t=$(now_ms)
  r=$(robot wait-box "${app[@]}")
  echo "timing: wait-box (kind $kind) $(($(now_ms) - t)) ms"
  check "box $kind caption" "$caption" "$(kv caption <<<"$r")"
  check "box $kind text" "$text" "$(kv text <<<"$r")"
  check "box $kind buttons" "$buttons" "$(kv buttons <<<"$r")"
  check "box $kind default button" "$default" "$(kv default <<<"$r")"
  check "box $kind icon" "$icon" "$(kv icon <<<"$r")"
  check "box $kind owner" "$form" "$(kv owner <<<"$r")"
  check "box $kind owner caption" 1 "$(kv owner_caption <<<"$r")"
  check "box $kind disables its owner" 0 "$(robot info "$form" | kv enabled)"
  if ((kind == 0)); then timeout -k 2 10 import -window root "$out/box.png"; fi
  box=$(kv box <<<"$r")
  r=$(robot answer-box "$answer" --box "$box")
  check "box $kind closed by $answer" "$box" "$(kv box <<<"$r")"
  check "box $kind answer reaches the program" "status down=2 dbl=1 rup=1 queries=0 box=$result" \
    "$(status_is "status down=2 dbl=1 rup=1 queries=0 box=$result")"
done <<'EOF'
0|IDYES|確認テスト|テスト：本文の一行目です。\n二行目 ABC xyz|YES,NO|YES|question|6
0|IDNO|確認テスト|テスト：本文の一行目です。\n二行目 ABC xyz|YES,NO|YES|question|7
1|IDOK|警告|警告のテスト|OK|OK|warning|1
2|1|エラー|エラーのテスト|OK|OK|error|1
3|IDCANCEL|情報|お知らせのテスト|OK,CANCEL|CANCEL|information|2
4|NO|なし|アイコンなし|CANCEL,YES,NO|YES|none|7
EOF
check "owner enabled again after the boxes" 1 "$(robot info "$form" | kv enabled)"

# Failures must be quick and clear, not hangs.
t=$(now_ms)
err=$(robot wait-box "${app[@]}" --timeout 300 2>&1 >/dev/null)
rc=$?
echo "timing: wait-box timing out after 300 ms took $(($(now_ms) - t)) ms"
check "wait-box without a box exits 2" 2 "$rc"
check "wait-box without a box says so" "robot: wait-box: no message box within 300 ms" "$err"
robot answer-box IDOK "${app[@]}" --timeout 200 >/dev/null 2>&1
check "answer-box without a box exits 2" 2 "$?"
robot click "no such caption" 1 1 "${app[@]}" --timeout 200 >/dev/null 2>&1
check "click on a missing caption exits 2" 2 "$?"
robot post "$form" WM_BOGUS 0 0 >/dev/null 2>&1
check "post with an unknown message name exits 1" 1 "$?"

# --- a moving window ------------------------------------------------------------------------------------
# The real windows move every 50 ms. The robot opens its X connection before it reads the position and clicks
# right after a move (--sync), so that no move falls in between: even the outermost pixels are hit. On a
# loaded machine the robot itself may be held up past the next move, so a click that missed is sent again
# (at most three times); a click is never counted twice, and the misses are reported as a figure.
robot post "$form" WM_USER+1 1 0 >/dev/null
sleep 0.3
moved=$(robot info "$form" | kv rect)
if [[ $moved != 200,150,322,232 ]]; then ok "the form moves (now at $moved)"; else bad "the form did not move"; fi
down=2 misses=0
for x in 1 120 1 120 1 120 1 120 1 120; do
  want="status down=$((down + 1)) dbl=1 rup=1 queries=0 box=7"
  for try in 1 2 3; do
    robot click "$form" "$x" 41 >/dev/null
    got=$(status_is "$want")
    [[ $got == "$want" ]] && break
    misses=$((misses + 1))
  done
  check "click at the edge x=$x of the moving form counted once (within 3 tries)" "$want" "$got"
  down=$(sed -n 's/.*down=\([0-9]*\).*/\1/p' <<<"$got")   # a miss must not fail every later row too
done
echo "info: with --sync, $misses edge clicks on the moving form missed and were sent again"
# For comparison only (a figure, not a check): the same without waiting for a move.
before=$down
for x in 1 120 1 120 1 120 1 120 1 120; do robot click "$form" "$x" 41 --sync 0 >/dev/null; done
sleep 0.3
st=$(robot info "$status" | kv caption)
down=$(sed -n 's/.*down=\([0-9]*\).*/\1/p' <<<"$st")
# Two of these clicks can land on one screen point (the form moved by the distance between the two client
# points in between), which the system counts as a double-click: the count is read, not assumed.
dbl=$(sed -n 's/.*dbl=\([0-9]*\).*/\1/p' <<<"$st")
echo "info: without --sync, $((down - before)) of 10 edge clicks on the moving form landed ($((dbl - 1)) became double-clicks)"
robot post "$form" WM_USER+1 0 0 >/dev/null
sleep 0.1

# --- ending ----------------------------------------------------------------------------------------------
r=$(robot query-end-session "$form")
check "WM_QUERYENDSESSION answered FALSE" 0 "$(kv result <<<"$r")"
want="status down=$down dbl=$dbl rup=1 queries=1 box=7"
check "WM_QUERYENDSESSION reached the program" "$want" "$(status_is "$want")"
robot close "$form" --wait 5000 >/dev/null
check "close: the form is gone within 5 s" 0 "$?"
wait "$fixture_pid"
check "fixture exit code" 0 "$?"
fixture_pid='' fixture_tag=''
robot find "${app[@]}" --caption 1 --timeout 200 >/dev/null 2>&1
check "no fixture window left" 2 "$?"

# --- the prefix follows the desktop --------------------------------------------------------------------------
# The play command fits its prefix to the display at every start (wk_play_prefix): `Managed`=N where no window
# manager runs, Wine's default (no value) under one. One prefix, desktops changing from start to start on this
# display, as a user's may; with the prefix's server running (the registry live in it) and with none (the
# value read from the prefix's files, written only when it must change). After a change the server, running
# nothing but Wine's own processes, is ended: explorer.exe reads the value when it starts (its tray window,
# hidden as the program's icon goes, stalled the end of a retire by 2 s when it had started under the other).
managed_value() {
  local q
  q=$("$WK_WINE" reg query "$WK_X11_KEY" /v Managed 2>/dev/null </dev/null | tr -d '\r') || { echo -; return; }
  awk '$1 == "Managed" { print $3 }' <<<"$q"
}
while read -r desk server want_wm want_value want_action; do
  # up: a new persistent server (one still running, e.g. from the last row's query, would keep -p from taking).
  wk_prefix_end
  [[ $server == down ]] || "$WK_WINESERVER" -p </dev/null >/dev/null 2>&1
  if ! tray_desktop_start "$desk"; then bad "fit: $desk did not start"; continue; fi
  wk_display_wm
  check "fit: $desk, a window manager seen (0) or not (1)" "$want_wm" "$?"
  WK_SAY='' wk_play_prefix "$WK_PREFIX"
  done_=${WK_FIT##*action=}
  check "fit: $desk, server $server: what was done" "$want_action" "${done_// /,}"
  echo "timing: wk_play_prefix on $desk, server $server: $WK_FIT_MS ms ($WK_FIT)"
  # Only now, so that the look above found the server as the row says.
  check "fit: $desk, server $server: Managed" "$want_value" "$(managed_value)"
  tray_desktop_stop
done <<'EOF'
fluxbox up   0 - remove,restarted
fluxbox up   0 - none
none    up   1 N set,restarted
none    down 1 N none
fluxbox down 0 - remove,restarted
fluxbox down 0 - none
trayer  down 1 N set,restarted
EOF

# --- the leftovers checker ------------------------------------------------------------------------------------
# scripts/leftovers.sh decides whether a run left something behind: each way a process may carry a run's folder
# or display, and the look-alikes it must not take for one. Each probe is a `sleep` started that way.
probe_dir=$out/leftovers-probe
mkdir -p "$probe_dir"
probe_listed() {   # probe_listed <pid> <target>...: whether the checker names that process
  local listed
  listed=$("$root/scripts/leftovers.sh" "${@:2}")   # exit 1 when it lists any
  if awk '{ print $1 }' <<<"$listed" | grep -qx "$1"; then echo yes; else echo no; fi
}
while read -r how want; do
  targets=("$probe_dir")
  case $how in
    environment) WK_PROBE=$probe_dir/x sleep 300 </dev/null >/dev/null 2>&1 & ;;
    similar-name) WK_PROBE=${probe_dir}2 sleep 300 </dev/null >/dev/null 2>&1 & ;;
    argument) (exec -a "$probe_dir/arg" sleep 300 </dev/null >/dev/null 2>&1) & ;;
    open-file) sleep 300 </dev/null >"$probe_dir/held.log" 2>&1 & ;;
    working-folder) (cd "$probe_dir" && exec sleep 300 </dev/null >/dev/null 2>&1) & ;;
    display) DISPLAY=$DISPLAY.0 sleep 300 </dev/null >/dev/null 2>&1 & targets=("$DISPLAY") ;;
    other-display) DISPLAY=:9999 sleep 300 </dev/null >/dev/null 2>&1 & targets=("$DISPLAY") ;;
  esac
  probe=$(wk_pid_tag "$!")
  check "leftovers: a process carrying it by $how, listed" "$want" \
    "$(probe_listed "${probe%%:*}" "${targets[@]}")"
  wk_pid_end "$probe"
done <<'EOF'
environment yes
similar-name no
argument yes
open-file yes
working-folder yes
display yes
other-display no
EOF
# Whoever asks, and a pipe reading its answer, carry the folder in their environment too: not leftovers.
check "leftovers: nothing listed for the caller and its pipe" 0 \
  "$(export WK_PROBE=$probe_dir/x; "$root/scripts/leftovers.sh" "$probe_dir" | cat >/dev/null; echo "${PIPESTATUS[0]}")"
WK_PROBE=$probe_dir/x sleep 300 </dev/null >/dev/null 2>&1 &
probe=$(wk_pid_tag "$!")
"$root/scripts/leftovers.sh" --kill "$probe_dir" >/dev/null
check "leftovers: --kill reports what was left (exit 1)" 1 "$?"
wait "${probe%%:*}" 2>/dev/null
wk_pid_alive "$probe"
check "leftovers: --kill ends it" 1 "$?"

((own_out == 1 && keep == 0 && failed == 0)) || echo "screenshots: $out/form.png $out/box.png"
echo "$passed passed, $failed failed"
((failed == 0))
