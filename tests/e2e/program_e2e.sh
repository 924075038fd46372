#!/usr/bin/env bash
# End-to-end scenarios of the real program: whirligo-kablooey.exe under Wine on a private Xvfb, in a fresh
# prefix, driven from outside by robot.exe and checked on screenshots. Prints one line per check and
# "N passed, N failed" (plus skipped ones); exits 1 on any failure.
#
#   program_e2e.sh <build dir> [--out DIR] [--keep] [--only NAME]...
#     <build dir>  the win64 build: whirligo-kablooey.exe at its top, robot.exe in tests/e2e/
#     --out        where logs and screenshots go; default a new /tmp/wk-program-e2e.* folder, removed after a
#                  clean pass
#     --keep       keep the prefix and the output folder
#     --only NAME  run only this scenario (repeatable); names: see SCENARIOS below
#
# A scenario is a function `scenario_<name>` listed in SCENARIOS. Each starts the program with prog_start,
# reaches the running state with prog_until_form1 (greeting boxes are answered on the way and kept in BOXES),
# checks, and leaves no process behind (prog_kill). Checks that need the run lifecycle (the run record, the
# retire control) are reported as skipped while the program does not have it yet.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"

SCENARIOS=(backend_conformance start_and_clicks damaged_record box_disables_windows)

build='' out='' keep=0 only=()
while (($#)); do
  case $1 in
    --out) out=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --only) only+=("$2"); shift 2 ;;
    -*) echo "usage: $0 <build dir> [--out DIR] [--keep] [--only NAME]..." >&2; exit 1 ;;
    *) build=$1; shift ;;
  esac
done
[[ -n $build ]] || { echo "usage: $0 <build dir> [--out DIR] [--keep] [--only NAME]..." >&2; exit 1; }
build=$(cd "$build" && pwd) || exit 1
EXE=$build/whirligo-kablooey.exe
EXE_NAME=whirligo-kablooey.exe
WK_ROBOT_EXE=$build/tests/e2e/robot.exe
for f in "$EXE" "$WK_ROBOT_EXE"; do
  [[ -f $f ]] || { echo "missing $f: build the win64 preset first" >&2; exit 1; }
done
for tool in Xvfb import convert xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done

own_out=0
[[ -n $out ]] || { out=$(mktemp -d /tmp/wk-program-e2e.XXXXXX); own_out=1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

# --- reporting -------------------------------------------------------------------------------------------
passed=0 failed=0 skipped=0
ok() { passed=$((passed + 1)); echo "ok   - $1"; }
bad() { failed=$((failed + 1)); echo "FAIL - $1"; }
skip() { skipped=$((skipped + 1)); echo "skip - $1"; }
# check <name> <expected> <actual>: exact, bytewise.
check() { if [[ $2 == "$3" ]]; then ok "$1"; else bad "$1: expected [$2], got [$3]"; fi; }
now_ms() { local t; t=$(date +%s%N); echo $((t / 1000000)); }
# kv <key> <<<"$output": the value of the first `key=` line.
kv() { local k=$1 line; while IFS= read -r line; do [[ $line == "$k="* ]] && { printf '%s' "${line#"$k="}"; return; }; done; }
robot() { "$WK_WINE" "$WK_ROBOT_EXE" "$@" 2>>"$out/robot.err"; }

# --- the program under test ------------------------------------------------------------------------------
prog_pid='' prog_exit='' prog_runs=0
APP='' FORM1='' BOXES=()

prog_start() {
  prog_runs=$((prog_runs + 1))
  "$WK_WINE" "$EXE" >"$out/program.$prog_runs.log" 2>&1 &
  prog_pid=$! prog_exit='' APP='' FORM1='' BOXES=()
}
prog_alive() { [[ -n $prog_pid ]] && kill -0 "$prog_pid" 2>/dev/null; }
# prog_wait_exit <ms>: true when the process has ended by itself within that time; sets prog_exit.
prog_wait_exit() {
  local deadline=$(($(now_ms) + $1))
  while prog_alive; do
    (($(now_ms) < deadline)) || return 1
    sleep 0.05
  done
  wait "$prog_pid"
  prog_exit=$?
  prog_pid=''
  return 0
}
prog_kill() {
  if prog_alive; then
    kill -9 "$prog_pid" 2>/dev/null
    wait "$prog_pid" 2>/dev/null
  fi
  prog_pid=''
}

# The application window: the one of our class (it may be hidden once the start-up has taken the taskbar
# button away).
find_app() { APP=$(kv hwnd <<<"$(robot find --exe-name "$EXE_NAME" --class TWhirligoApplication --timeout 3000)"); }

# answer_open_box <wait-box output>: OK where there is one, else the first button.
answer_open_box() {
  local box buttons
  box=$(kv box <<<"$1") buttons=$(kv buttons <<<"$1")
  local button=${buttons%%,*}
  [[ ,$buttons, == *,OK,* ]] && button=OK
  robot answer-box "$button" --box "$box" >/dev/null
}

# prog_until_form1 [ms]: answers the boxes of the start-up until window 1 is visible; sets FORM1 and APP.
prog_until_form1() {
  local deadline=$(($(now_ms) + ${1:-40000})) r
  while (($(now_ms) < deadline)); do
    prog_alive || return 1
    if r=$(robot find --exe-name "$EXE_NAME" --caption 1 --visible --timeout 0); then
      FORM1=$(kv hwnd <<<"$r")
      find_app
      return 0
    fi
    if r=$(robot wait-box --exe-name "$EXE_NAME" --timeout 250); then
      BOXES+=("$r")
      answer_open_box "$r"
    fi
  done
  return 1
}

# Whether the program keeps the run record (the start-up writes it); decided once, after the first start.
lifecycle=''
record_key='HKCU\Software\Quillfenworks\Whirligo\KABLOOEY'
detect_lifecycle() {
  [[ -n $lifecycle ]] && return
  if "$WK_WINE" reg query "$record_key" /v MAJIN >/dev/null 2>&1; then lifecycle=1; else lifecycle=0; fi
}

# --- screenshots -----------------------------------------------------------------------------------------
# x_uncovered <caption>: no window lies over ours on the screen. The X stacking is what the screen shows
# (under Wine the stacking that routes input may differ from it, see click_label).
x_uncovered() {
  xwininfo -root -children | awk -v cap="\"$1\": (\"$EXE_NAME\"" '
    {
      g = ""
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/) { g = $i; break }
      if (g == "") next
      split(g, v, /[x+]/)
      if (index($0, cap)) { tx = v[3]; ty = v[4]; tw = v[1]; th = v[2]; found = 1; exit }
      if (v[1] > 1 && v[2] > 1) { n++; X[n] = v[3]; Y[n] = v[4]; W[n] = v[1]; H[n] = v[2] }
    }
    END {
      if (!found) exit 2
      for (i = 1; i <= n; i++)
        if (X[i] < tx + tw && tx < X[i] + W[i] && Y[i] < ty + th && ty < Y[i] + H[i]) exit 1
      exit 0
    }'
}

# shot_window <caption> <file>: the window's own X contents (position-independent, so a moving window is
# caught whole), taken while no other window lies over it. Wine names each X window after its window's
# caption. Right after a move the X server may show a moved window's old surroundings until Wine has put
# its surface back, so a shot counts only once the next one shows the same pixels.
shot_window() {
  local xid i prev='' sum
  for ((i = 0; i < 60; i++)); do
    xid=$(xwininfo -root -tree | awk -v c="\"$1\": (\"$EXE_NAME\"" 'index($0, c) { print $1; exit }')
    [[ -n $xid ]] || return 1
    if x_uncovered "$1" && import -window "$xid" "$2" 2>/dev/null && x_uncovered "$1"; then
      sum=$(convert "$2" rgb:- 2>/dev/null | md5sum)
      [[ $sum == "$prev" ]] && return 0
      prev=$sum
    else
      prev=''
    fi
    sleep 0.03
  done
  return 1
}

# colors <file> <x0> <y0> <x1> <y1>: the distinct colours (#RRGGBB) of that inclusive rectangle, sorted.
colors() {
  convert "$1" -crop "$(($4 - $2 + 1))x$(($5 - $3 + 1))+$2+$3" +repage -unique-colors txt:- 2>/dev/null |
    awk 'NR > 1 { print $3 }' | sort -u | tr '\n' ' ' | sed 's/ $//'
}
# count <file> <#RRGGBB> <x0> <y0> <x1> <y1>: how many pixels of that colour the rectangle holds.
count() {
  convert "$1" -crop "$(($5 - $3 + 1))x$(($6 - $4 + 1))+$3+$4" +repage txt:- 2>/dev/null |
    awk -v c="$2" 'NR > 1 && $3 == c { n++ } END { print n + 0 }'
}
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | sed 's/^/#/' | cut -c1-7; }

# Colours as a screenshot shows them (#RRGGBB).
MAROON='#800000' GREY='#808080' SILVER='#C0C0C0' WHITE='#FFFFFF' BLACK='#000000'
LIME='#00FF00' YELLOW='#FFFF00' AQUA='#00FFFF' RED='#FF0000' BLUE='#0000FF'
# The label's area in window coordinates: it sits at (72, 56) and is sized to its text, which the font may
# make a little larger than 32 x 12; nothing else in this area is lime, yellow or aqua.
LABEL_AREA=(72 56 115 71)

label_color() {
  local f=$1 l y a
  l=$(count "$f" "$LIME" "${LABEL_AREA[@]}") y=$(count "$f" "$YELLOW" "${LABEL_AREA[@]}") a=$(count "$f" "$AQUA" "${LABEL_AREA[@]}")
  if ((l > 20 && y == 0 && a == 0)); then echo lime
  elif ((y > 20 && l == 0 && a == 0)); then echo yellow
  elif ((a > 20 && l == 0 && y == 0)); then echo aqua
  else echo "mixed(lime=$l,yellow=$y,aqua=$a)"; fi
}

# wait_label <color> [ms] [caption]: polls a window's label (window 1's by default) until it shows that colour;
# prints the last one seen.
wait_label() {
  local deadline=$(($(now_ms) + ${2:-2500})) cap=${3:-1} seen=''
  while :; do
    shot_window "$cap" "$out/label-$cap.png" && seen=$(label_color "$out/label-$cap.png")
    [[ $seen == "$1" ]] && { echo "$seen"; return 0; }
    (($(now_ms) < deadline)) || { echo "$seen"; return 1; }
    sleep 0.1
  done
}

# wait_hidden [ms] [hwnd]: polls until the window (window 1 by default) is hidden.
wait_hidden() {
  local deadline=$(($(now_ms) + ${1:-2500})) h=${2:-$FORM1}
  while (($(now_ms) < deadline)); do
    [[ $(kv visible <<<"$(robot info "$h")") == 0 ]] && return 0
    sleep 0.1
  done
  return 1
}

# The quit label's client point in every roaming window: Label1 sits at (72, 56), 32 x 12 (windows/roaming.cpp).
LABEL_POINT=(85 62)

# label_input_on <hwnd> <verb> <effect check...>: real input on that window's label until the effect check
# passes (at most 30 s). Under Wine 8 the stacking that routes input drifts from what the screen shows once
# windows move (moves reorder it, the X stacking stays), so the window may be beneath another one for input
# even where it is seen on top, or its label may be off the screen: the robot then sends nothing
# (--if-on-top) and the input is tried again a little later. A moving window may also dodge the input between
# the robot reading its position and the input arriving; then the effect fails to show and the input is sent
# again. An effect takes milliseconds and the check waits seconds for it, so a click that did land is not
# sent twice. LABEL_SENT and LABEL_REFUSED count the inputs sent and held back.
LABEL_SENT=0 LABEL_REFUSED=0
label_input_on() {
  local h=$1 verb=$2 r deadline=$(($(now_ms) + 30000))
  shift 2
  while (($(now_ms) < deadline)); do
    r=$(robot "$verb" "$h" "${LABEL_POINT[@]}" --if-on-top)
    printf '%s %s\n%s\n' "$verb" "$h" "$r" >>"$out/clicks.log"
    if [[ $(kv sent <<<"$r") != 0 && -n $(kv sent <<<"$r") ]]; then
      LABEL_SENT=$((LABEL_SENT + 1))
      "$@" && return 0
    else
      LABEL_REFUSED=$((LABEL_REFUSED + 1))
      sleep 0.1
    fi
  done
  return 1
}
# label_input <verb> <effect check...>: the same on window 1.
label_input() { label_input_on "$FORM1" "$@"; }

# click_label <verb> <expected colour> [caption hwnd]: prints the label colour seen last (window 1 by default).
click_label() {
  local cap=${3:-1} h=${4:-$FORM1}
  label_input_on "$h" "$1" wait_label "$2" 2500 "$cap" >/dev/null
  shot_window "$cap" "$out/label-$cap.png" && label_color "$out/label-$cap.png"
}

# --- scenarios -------------------------------------------------------------------------------------------

# The Win32 backend on its own (win32-conformance.exe): timers, queue order, boxes, errors stopped in the
# window procedure, registry sizes, placement, painting, measuring. Its lines are taken over one by one.
scenario_backend_conformance() {
  local exe=$build/win32-conformance.exe line seen=0
  [[ -f $exe ]] || { bad "backend: $exe is missing"; return; }
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "ok   - "*) ok "backend: ${line#ok   - }"; seen=$((seen + 1)) ;;
      "FAIL - "*) bad "backend: ${line#FAIL - }"; seen=$((seen + 1)) ;;
      "# "*) echo "$line" ;;
    esac
  done < <(timeout 120 "$WK_WINE" "$exe" 2>>"$out/conformance.err")
  ((seen > 0)) || bad "backend: the conformance program reported nothing"
}

# The process, its windows, the picture, label clicks, the close gate from outside, the log-off query, and
# the orderly end at three clicks.
scenario_start_and_clicks() {
  prog_start
  if ! prog_until_form1; then bad "start: window 1 becomes visible"; prog_kill; return; fi
  local r
  r=$(robot info "$FORM1")
  ok "start: window 1 becomes visible"
  detect_lifecycle

  # Window 1 is placed at the screen centre, then (with the run going) moves up and left by 12 and 8 per
  # tick until it first reaches an edge: its position tells whether it started at the centre. A tick sets
  # Top, then Left, each moving the window at once, so Top may be one step ahead when it is read.
  local sw sh rect l t n centred=0
  read -r sw sh < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
  rect=$(kv rect <<<"$r")
  IFS=, read -r l t _ _ <<<"$rect"
  for ((n = 0; n <= 35; n++)); do
    if ((l == (sw - 122) / 2 - 12 * n && (t == (sh - 82) / 2 - 8 * n || t == (sh - 82) / 2 - 8 * (n + 1)))); then
      centred=1
      break
    fi
  done
  if ((centred)); then ok "start: window 1 placed at the screen centre ($rect, $n ticks on)"; else
    bad "start: window 1 placed at the screen centre: rect $rect on a ${sw}x$sh screen"; fi

  # The application window: zero-size, captioned with the title, unowned; it owns every form and box.
  local app_info
  app_info=$(robot info "$APP")
  check "start: application window caption" "Whirligo KABLOOEY" "$(kv caption <<<"$app_info")"
  check "start: application window client size" "0x0" "$(kv client <<<"$app_info")"
  check "start: application window has no owner" "0x0" "$(kv owner <<<"$app_info")"
  local box owners=''
  for box in "${BOXES[@]}"; do owners+="$(kv owner <<<"$box") "; done
  if ((${#BOXES[@]} == 0)); then ok "start: no box before window 1 (the start-up greets no one yet)"
  elif [[ $owners == *"$APP "* && $owners != *0x0* && $(tr ' ' '\n' <<<"$owners" | sort -u | grep -c .) == 1 ]]; then
    ok "start: all ${#BOXES[@]} start-up boxes owned by the application window"
  else bad "start: start-up boxes owned by the application window $APP: owners $owners"; fi

  # The forms: borderless popups of client 122 x 82, captioned 1..8, owned by the application window.
  local list i cls cap vis forms=0 visible='' wrong=''
  list=$(robot list-windows --exe-name "$EXE_NAME")
  for ((i = 0; ; i++)); do
    cls=$(kv "window.$i.class" <<<"$list")
    [[ -n $cls ]] || break
    [[ $cls == TWhirligoForm ]] || continue
    cap=$(kv "window.$i.caption" <<<"$list") vis=$(kv "window.$i.visible" <<<"$list")
    forms=$((forms + 1))
    ((vis)) && visible+="$cap "
    local client owner style exstyle
    client=$(kv "window.$i.client" <<<"$list") owner=$(kv "window.$i.owner" <<<"$list")
    style=$(kv "window.$i.style" <<<"$list") exstyle=$(kv "window.$i.exstyle" <<<"$list")
    IFS=, read -r l t rr bb <<<"$(kv "window.$i.rect" <<<"$list")"
    [[ $cap =~ ^[1-8]$ ]] || wrong+="caption [$cap]; "
    [[ $client == 122x82 ]] || wrong+="$cap client $client; "
    ((rr - l == 122 && bb - t == 82)) || wrong+="$cap has a frame; "
    [[ $owner == "$APP" ]] || wrong+="$cap owner $owner; "
    ((style & 0x80000000)) || wrong+="$cap not a popup; "
    ((style & 0x00C40000)) && wrong+="$cap has a caption bar or sizing frame; "
    ((exstyle & 0x00040008)) && wrong+="$cap topmost or app-window; "
  done
  if [[ -z $wrong && $forms -ge 1 ]]; then ok "start: $forms form windows, borderless 122x82, owned by the application window"
  else bad "start: form windows: $wrong"; fi
  if ((lifecycle)); then
    check "start: all eight windows shown" "1 2 3 4 5 6 7 8" "$(tr ' ' '\n' <<<"$visible" | grep . | sort -n | tr '\n' ' ' | sed 's/ $//')"
  else
    check "start: only window 1 shown (no run lifecycle yet)" "1 " "$visible"
  fi

  # The picture, as the screen shows it.
  local f=$out/form1.png
  if ! shot_window 1 "$f"; then bad "picture: screenshot of window 1"; else
    check "picture: raised bevel, light top and left" "$WHITE / $WHITE" "$(colors "$f" 0 0 120 0) / $(colors "$f" 0 0 0 80)"
    check "picture: raised bevel, dark bottom and right" "$GREY / $GREY" "$(colors "$f" 0 81 121 81) / $(colors "$f" 121 0 121 81)"
    check "picture: maroon desktop right of the icons" "$MAROON" "$(colors "$f" 57 1 120 55)"
    check "picture: maroon right of and below the label" "$MAROON / $MAROON" \
      "$(colors "$f" $((LABEL_AREA[2] + 1)) 56 120 73) / $(colors "$f" 57 $((LABEL_AREA[3] + 1)) 120 73)"
    check "picture: taskbar's grey top row" "$GREY" "$(colors "$f" 1 74 120 74)"
    check "picture: taskbar silver right of the start button" "$SILVER" "$(colors "$f" 17 75 120 80)"
    check "picture: the flag's four colours" "$YELLOW $LIME $RED $BLUE" \
      "$(pixel "$f" 3 77) $(pixel "$f" 4 77) $(pixel "$f" 3 78) $(pixel "$f" 4 78)"
    local start_button
    start_button=$(colors "$f" 2 76 15 79)
    if [[ " $start_button " == *" $GREY "* && " $start_button " == *" $BLACK "* ]]; then
      ok "picture: grey start button with black lettering"
    else bad "picture: start button colours: $start_button"; fi
    local icons
    icons=$(colors "$f" 1 1 56 73)
    if [[ " $icons " == *" $WHITE "* && " $icons " == *" $BLACK "* && " $icons " == *" $MAROON "* && $(wc -w <<<"$icons") -ge 6 ]]; then
      ok "picture: desktop icons in white, black and touches of colour ($(wc -w <<<"$icons") colours)"
    else bad "picture: desktop icons: $icons"; fi
    check "picture: label drawn in lime on maroon" "lime" "$(label_color "$f")"
    # The underline: one row of the label that is lime from end to end.
    local row best=0 c
    for ((row = 60; row <= 71; row++)); do
      c=$(count "$f" "$LIME" 72 "$row" 115 "$row")
      ((c > best)) && best=$c
    done
    if ((best >= 28)); then ok "picture: label underlined ($best lime pixels in its longest row)"; else
      bad "picture: label underline: longest lime row $best pixels"; fi
  fi

  # Clicks on the label, with real input.
  local seen
  label_input rclick sleep 0.4
  shot_window 1 "$out/form1-rclick.png"
  check "clicks: a right-button click does nothing" "lime" "$(label_color "$out/form1-rclick.png")"
  seen=$(click_label dblclick yellow)
  check "clicks: a double-click counts once (lime -> yellow)" "yellow" "$seen"

  # Below three clicks: the log-off query is refused, closes from outside change nothing.
  r=$(robot query-end-session "$FORM1")
  check "close gate: log-off refused at one click" "0" "$(kv result <<<"$r")"
  robot close "$FORM1" >/dev/null
  robot close "$APP" >/dev/null
  sleep 0.5
  if prog_alive; then ok "close gate: process still running after close requests to window 1 and the application window"
  else bad "close gate: process ended on a close request below three clicks"; fi
  check "close gate: window 1 still visible" "1" "$(kv visible <<<"$(robot info "$FORM1")")"

  seen=$(click_label click aqua)
  check "clicks: second click (yellow -> aqua)" "aqua" "$seen"
  label_input click wait_hidden
  local info exists=0
  info=$(robot info "$FORM1") && exists=1
  check "clicks: third click hides window 1 (hidden, not destroyed)" "1 0" "$exists $(kv visible <<<"$info")"

  r=$(robot query-end-session "$FORM1")
  check "close gate: window 1 agrees to log-off at three clicks" "1" "$(kv result <<<"$r")"
  if ((lifecycle)); then
    r=$(robot query-end-session 2 --exe-name "$EXE_NAME")
    check "close gate: window 2 (no clicks) still refuses log-off" "0" "$(kv result <<<"$r")"
  fi

  # At three clicks a close request from outside ends the run: the process ends with exit code 0.
  robot close "$FORM1" >/dev/null
  if prog_wait_exit 10000; then
    ok "close gate: close request at three clicks ends the process"
    check "close gate: exit code" "0" "$prog_exit"
  else
    bad "close gate: process still running 10 s after the close request at three clicks"
    prog_kill
  fi
}

# A damaged run record: the error escapes the start-up's handler, the error report shows it, the program
# goes on. The string cases tell the ANSI registry query (bytes incl. terminator against a 4-byte buffer).
scenario_damaged_record() {
  local cases=(
    # name | values to store (name:type:data ...) | expected report text
    "no MAJIN|RINGO:REG_DWORD:1|'MAJIN' の取得に失敗しました."
    "RINGO a one-character string|MAJIN:REG_DWORD:3 RINGO:REG_SZ:1|'RINGO' のﾃﾞｰﾀ型が不正です."
    "RINGO a three-character string (4 bytes)|MAJIN:REG_DWORD:3 RINGO:REG_SZ:123|'RINGO' のﾃﾞｰﾀ型が不正です."
    "RINGO a five-character string|MAJIN:REG_DWORD:3 RINGO:REG_SZ:12345|'RINGO' の取得に失敗しました."
  )
  detect_lifecycle
  if [[ $lifecycle != 1 ]]; then
    skip "damaged record: the start-up does not read the run record yet (${#cases[@]} cases)"
    return
  fi
  local c name values want v vname vtype vdata r
  for c in "${cases[@]}"; do
    IFS='|' read -r name values want <<<"$c"
    "$WK_WINE" reg delete "$record_key" /f >/dev/null 2>&1
    for v in $values; do
      IFS=: read -r vname vtype vdata <<<"$v"
      "$WK_WINE" reg add "$record_key" /v "$vname" /t "$vtype" /d "$vdata" /f >/dev/null 2>&1
    done
    prog_start
    if ! r=$(robot wait-box --exe-name "$EXE_NAME" --timeout 15000); then
      bad "damaged record, $name: no box"
      prog_kill
      continue
    fi
    find_app
    check "damaged record, $name: report text" "$want" "$(kv text <<<"$r")"
    check "damaged record, $name: caption, button, icon, owner" \
      "Whirligo KABLOOEY|OK|error|$APP" "$(kv caption <<<"$r")|$(kv buttons <<<"$r")|$(kv icon <<<"$r")|$(kv owner <<<"$r")"
    answer_open_box "$r"
    if prog_until_form1 20000; then ok "damaged record, $name: the program goes on (window 1 shown)"
    else bad "damaged record, $name: window 1 not shown after the report"; fi
    prog_kill
  done
  "$WK_WINE" reg delete "$record_key" /f >/dev/null 2>&1
}

# A box opened while the windows are up (the retire question, through the icon's callback) disables every
# visible window of the program and enables them again when answered. (Whether the windows move meanwhile
# depends on whether the callback was taken between ticks or inside one, which a test cannot choose.)
scenario_box_disables_windows() {
  prog_start
  if ! prog_until_form1; then bad "box: window 1 becomes visible"; prog_kill; return; fi
  detect_lifecycle
  robot post "$FORM1" WM_USER 0 WM_LBUTTONUP >/dev/null
  local r
  if ! r=$(robot wait-box --exe-name "$EXE_NAME" --timeout 3000); then
    skip "box: no box on an icon click (no retire control yet)"
    prog_kill
    return
  fi
  local enabled_during enabled_after
  states() {
    local l j s=''
    l=$(robot list-windows --exe-name "$EXE_NAME" --visible)
    for ((j = 0; ; j++)); do
      local k
      k=$(kv "window.$j.class" <<<"$l")
      [[ -n $k ]] || break
      [[ $k == TWhirligoForm ]] && s+="$(kv "window.$j.caption" <<<"$l"):$(kv "window.$j.enabled" <<<"$l") "
    done
    tr ' ' '\n' <<<"$s" | grep . | sort | tr '\n' ' '
  }
  enabled_during=$(states)
  if [[ -n $enabled_during && $enabled_during != *:1* ]]; then ok "box: every visible window disabled while it is open ($enabled_during)"
  else bad "box: windows while open: $enabled_during"; fi
  local no
  no=$(kv buttons <<<"$r")
  no=${no##*,}
  robot answer-box "$no" --box "$(kv box <<<"$r")" >/dev/null
  sleep 0.3
  enabled_after=$(states)
  if [[ -n $enabled_after && $enabled_after != *:0* ]]; then ok "box: all enabled again once answered ($enabled_after)"
  else bad "box: windows after the answer: $enabled_after"; fi
  prog_kill
}

# --- run -------------------------------------------------------------------------------------------------
cleanup() {
  prog_kill
  wk_prefix_end
  wk_xvfb_stop
  if ((keep == 0)); then
    [[ ${WK_PREFIX:-${WINEPREFIX:-}} == "$out/prefix" ]] && rm -rf "$out/prefix"
    ((own_out == 1 && failed == 0)) && rm -rf "$out"
  fi
  if [[ -d $out ]]; then echo "# logs and screenshots kept in $out"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

t0=$(now_ms)
wk_locale || { echo "cannot make the ja_JP.UTF-8 locale available" >&2; exit 1; }
wk_xvfb_start || exit 1
wk_prefix_init "$out/prefix" || exit 1
echo "# prefix ready in ${WK_PREFIX_INIT_MS} ms on $DISPLAY; acp $(wk_check_acp "$WK_ROBOT_EXE" 2>/dev/null | tr -d '\r')"

for s in "${SCENARIOS[@]}"; do
  if ((${#only[@]})) && [[ " ${only[*]} " != *" $s "* ]]; then continue; fi
  ts=$(now_ms)
  "scenario_$s"
  prog_kill
  echo "# $s: $(($(now_ms) - ts)) ms"
done

echo "# total $(($(now_ms) - t0)) ms"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
