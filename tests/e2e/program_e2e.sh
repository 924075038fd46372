#!/usr/bin/env bash
# End-to-end scenarios of the real program: whirligo-kablooey.exe under Wine on a private Xvfb, in a fresh
# prefix, driven from outside by robot.exe and checked on screenshots. Prints one line per check and
# "N passed, N failed" (plus skipped ones); exits 1 on any failure.
#
#   program_e2e.sh <build dir> [--desktop none|fluxbox] [--out DIR] [--keep] [--only NAME]...
#     <build dir>  the win64 build: whirligo-kablooey.exe at its top, robot.exe in tests/e2e/
#     --out        where logs and screenshots go; default a new /tmp/wk-program-e2e.* folder, removed after a
#                  clean pass
#     --keep       keep the prefix and the output folder
#     --only NAME  run only this scenario (repeatable); names: see SCENARIOS below
#     --desktop    the desktop on the private X server: none (a bare X server, the icon in Wine's own tray
#                  window; the default) or fluxbox (a window manager with an XEmbed tray in its toolbar)
#
# A scenario is a function `scenario_<name>` listed in SCENARIOS. Each starts the program with prog_start,
# reaches the running state with prog_until_form1 (greeting boxes are answered on the way and kept in BOXES),
# checks, and leaves no process behind (prog_kill). Checks that need the run lifecycle (the run record, the
# retire control) are reported as skipped while the program does not have it yet.
set -uo pipefail
shopt -s extglob

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
# shellcheck source=tray.sh
source "$here/tray.sh"

SCENARIOS=(backend_conformance first_start second_start won_run killed_running faults fifth_run start_and_clicks
  damaged_record box_disables_windows press_then_box system_colours screen_change)

build='' out='' keep=0 only=() desktop=none
while (($#)); do
  case $1 in
    --desktop) desktop=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --only) only+=("$2"); shift 2 ;;
    -*) echo "usage: $0 <build dir> [--desktop none|fluxbox] [--out DIR] [--keep] [--only NAME]..." >&2; exit 1 ;;
    *) build=$1; shift ;;
  esac
done
[[ -n $build ]] || { echo "usage: $0 <build dir> [--desktop none|fluxbox] [--out DIR] [--keep] [--only NAME]..." >&2; exit 1; }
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

# answer_open_box <wait-box output>: OK where there is one, else the first button, as a user answers: each kind
# of box (caption, icon, buttons and the start of its text) is first answered with a pointer click on the
# button, the next time with the keyboard (Enter takes the default button), and so on by turns. BOX_WAYS keeps
# how each kind was answered; the run ends with a check that every kind met both ways.
declare -A BOX_WAYS=()
# A kind leaves out what changes from one box of it to the next: a greeting's run number, an error's text.
box_kind() {
  local t icon
  t=$(kv text <<<"$1") icon=$(kv icon <<<"$1")
  t=${t#-}
  t=${t##+([0-9])}
  [[ $icon == error ]] && t=''
  echo "$(kv caption <<<"$1")|$icon|$(kv buttons <<<"$1")|${t:0:6}"
}
answer_open_box() {
  local buttons kind
  buttons=$(kv buttons <<<"$1") kind=$(box_kind "$1")
  local button=${buttons%%,*}
  [[ ,$buttons, == *,OK,* ]] && button=OK
  if [[ ${BOX_WAYS[$kind]:-} == *click* && ${BOX_WAYS[$kind]:-} != *key* ]]; then
    box_keys "$1" Return
  else
    box_click "$1" "$button"
  fi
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
# (under Wine the stacking that routes input may differ from it, see label_input_on). A hidden window keeps
# its X window, unmapped, where it was hidden: only mapped windows count.
# Under a window manager a managed window is a child of its frame: the frame is what stands among the
# root's children, so that is the one compared.
x_top_level() {
  local id=$1 parent root
  root=$(xwininfo -root | awk '/Window id:/ {print $4; exit}')
  for _ in 1 2 3 4 5 6; do
    parent=$(xwininfo -children -id "$id" 2>/dev/null | awk '/Parent window id:/ {print $4; exit}')
    [[ -z $parent || $parent == "$root" || $parent == 0x0 ]] && { echo "$id"; return; }
    id=$parent
  done
  echo "$id"
}
x_uncovered() {
  local over id top
  id=$(xid_of "$1")
  [[ -n $id ]] || return 1
  top=$(x_top_level "$id")
  over=$(xwininfo -root -children | awk -v top="$top" '
    {
      g = ""
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/) { g = $i; break }
      if (g == "") next
      split(g, v, /[x+]/)
      if ($1 == top) { tx = v[3]; ty = v[4]; tw = v[1]; th = v[2]; found = 1; exit }
      if (v[1] > 1 && v[2] > 1) { n++; X[n] = v[3]; Y[n] = v[4]; W[n] = v[1]; H[n] = v[2]; ID[n] = $1 }
    }
    END {
      if (!found) exit 2
      for (i = 1; i <= n; i++)
        if (X[i] < tx + tw && tx < X[i] + W[i] && Y[i] < ty + th && ty < Y[i] + H[i]) print ID[i]
    }') || return 1
  for id in $over; do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 1
  done
  return 0
}

# grab_window <xid> <file>: the window's own pixels. `import -window <xid>` reads them wherever the window
# is (a moving window is caught whole) but grabs the X server around its read, and on some Wine windows it
# then waits for a reply that never comes, holding every other client (the program included): so it runs
# under a timeout, and once it has hung, this run takes its shots from the root window instead, cropped,
# with the program held still (SIGSTOP, resumed at once) so that the position read and the pixels belong to
# the same moment; parts off the screen come out black.
SCREEN_PAD=400
grab_window() {
  local g rc=1 w h x y
  if [[ ! -e $out/import-hung ]]; then
    timeout -k 1 5 import -window "$1" "$2" 2>/dev/null && return 0
    (($? == 124 || $? == 137)) && : >"$out/import-hung"
    [[ -e $out/import-hung ]] || return 1
  fi
  prog_alive && kill -STOP "$prog_pid" 2>/dev/null
  g=$(xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END { if (w && h) print w, h, x, y }')
  if [[ -n $g ]] && read -r w h x y <<<"$g" && timeout -k 2 10 import -window root "$out/root.png" 2>/dev/null; then
    rc=0
  fi
  prog_alive && kill -CONT "$prog_pid" 2>/dev/null
  ((rc == 0)) || return 1
  convert "$out/root.png" -bordercolor black -border "$SCREEN_PAD" \
    -crop "${w}x${h}+$((x + SCREEN_PAD))+$((y + SCREEN_PAD))" +repage "$2" 2>/dev/null
}

# shot_window <caption> <file>: the window's pixels (wherever it is at that moment, so a moving window is
# caught whole), taken while no other window lies over it. Wine names each X window after its window's
# caption. Right after a move the X server may show a moved window's old surroundings until Wine has put
# its surface back, so a shot counts only once the next one shows the same pixels.
shot_window() {
  local xid i prev='' sum
  for ((i = 0; i < 60; i++)); do
    xid=$(xwininfo -root -tree | awk -v c="\"$1\": (\"$EXE_NAME\"" 'index($0, c) { print $1; exit }')
    [[ -n $xid ]] || return 1
    if x_uncovered "$1" && grab_window "$xid" "$2" && x_uncovered "$1"; then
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
# sys_colour <name>: an entry of the prefix's colour scheme (HKCU\Control Panel\Colors, e.g. ButtonFace) as
# #RRGGBB; the program reads the scheme when it starts and paints panels and bevels in it.
COLOURS_KEY='HKCU\Control Panel\Colors'
WINE_SESSION_COLOURS_KEY='HKCU\Software\Wine\Temporary System Parameters\Control Panel\Colors'
sys_colour_rgb() { "$WK_WINE" reg query "$COLOURS_KEY" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { print $3, $4, $5 }'; }
sys_colour() { local r g b; read -r r g b <<<"$(sys_colour_rgb "$1")"; printf '#%02X%02X%02X' "$r" "$g" "$b"; }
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
# prints the last one seen and keeps it in LABEL_SEEN. Returns 2 when the label has gone past that colour
# (lime, yellow, aqua): the input counted more than once, and sending it again would not help.
LABEL_SEEN='' LABEL_ORDER='lime yellow aqua'
# A window found hidden meanwhile is past every colour (LABEL_SEEN "hidden", return 2): the click that showed
# the colour landed while the window could not be seen, and the next one hid it.
wait_label() {
  local want=$1 deadline=$(($(now_ms) + ${2:-2500})) cap=${3:-1} later h=''
  later=${LABEL_ORDER#*"$want"}
  LABEL_SEEN=''
  while :; do
    if shot_window "$cap" "$out/label-$cap.png"; then
      LABEL_SEEN=$(label_color "$out/label-$cap.png")
    else
      # No picture: asked only then, since every robot call is a look less.
      [[ -n $h ]] || h=$(kv hwnd <<<"$(robot find --exe-name "$EXE_NAME" --caption "$cap" --class TWhirligoForm --timeout 0)")
      if [[ -n $h && $(kv visible <<<"$(robot info "$h")") == 0 ]]; then LABEL_SEEN=hidden; echo hidden; return 2; fi
    fi
    [[ $LABEL_SEEN == "$want" ]] && { echo "$LABEL_SEEN"; return 0; }
    [[ -n $LABEL_SEEN && " $later " == *" $LABEL_SEEN "* ]] && { echo "$LABEL_SEEN"; return 2; }
    (($(now_ms) < deadline)) || { echo "$LABEL_SEEN"; return 1; }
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
# sent twice; a check that returns 2 (the effect overshot) ends the tries. LABEL_SENT and LABEL_REFUSED count
# the inputs sent and held back.
LABEL_SENT=0 LABEL_REFUSED=0
label_input_on() {
  local h=$1 verb=$2 r deadline=$(($(now_ms) + 30000))
  shift 2
  while (($(now_ms) < deadline)); do
    r=$(robot "$verb" "$h" "${LABEL_POINT[@]}" --if-on-top)
    printf '%s %s\n%s\n' "$verb" "$h" "$r" >>"$out/clicks.log"
    if [[ $(kv sent <<<"$r") != 0 && -n $(kv sent <<<"$r") ]]; then
      LABEL_SENT=$((LABEL_SENT + 1))
      "$@"
      case $? in
        0) return 0 ;;
        2) return 1 ;;   # past the effect: no second try
      esac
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

# --- the run lifecycle -----------------------------------------------------------------------------------
# The program's texts, byte for byte, as the robot prints them: a line feed is the two characters \n.
T_FIRST_RUN='このプログラムは Pentium II 以上で実行することを奨励しています。それ未満のコンピュータでは……\n\nおそろしすぎて、これ以上は私の口から言えません。'
T_EARLIER_EDITION='前作の Whirligo ～Spinflux～、\n前々作の Whirligo を知っていると、\nよりいっそう楽しめます。'
T_SUFFIX_CLEARED='回目の実行です。\nあんたも好きねぇ。'
T_SUFFIX_RUNNING='回目の実行です。\n\n前回、正常な方法で終了しなかったようですね。\n私にはわかります。うんうん。\n\n今度こそ、正常な方法で終了してくださいね。'
T_SUFFIX_RETIRED='回目の実行です。\n\n前回は、リタイアしてしまったようですね。\nつらかったんでしょう。うんうん。\n\n今度こそ、正常な方法で終了してくださいね。'
T_SUFFIX_TAMPERED='回目の実行です。\nデータ改造を試みるなんて、あんたも好きねぇ。'
T_CONGRATULATION='おめでとう！  QUILLFEN スタッフ一同'
T_SEQUELS="次回作、\n\n・Whirligo International (16個のﾃﾞｽｸﾄｯﾌﾟ)\n・Whirligo Director's cut Dual Shock Ver.(32個、ｷｰﾎﾞｰﾄﾞﾊﾞｲﾌﾞﾚｰｼｮﾝ機能付き)\n・The King of Whirligo (窓65536個)\n\nをお楽しみ。"
T_RETRACTION='うそです。'
T_RETIRE='リタイアしますか？'
TITLE='Whirligo KABLOOEY'
earlier_key='HKCU\Software\Quillfenworks\Whirligo\Spinflux'

# record: the run record as `wine reg query` shows it, one "NAME TYPE DATA" per value joined by "; "
# ("none" when the key is missing).
record() {
  local o line out='' fields
  o=$("$WK_WINE" reg query "$record_key" 2>/dev/null) || { echo none; return; }
  while IFS= read -r line; do
    line=${line%$'\r'}
    [[ $line == "    "* ]] || continue
    read -r -a fields <<<"$line"
    out+="${out:+; }${fields[*]}"
  done <<<"$o"
  echo "$out"
}
# record_raw: `wine reg query` of the key, byte for byte (quoted by %q), with its exit status.
record_raw() {
  local o rc
  o=$("$WK_WINE" reg query "$record_key" 2>/dev/null)
  rc=$?
  printf 'rc=%s %q' "$rc" "$o"
}
# rec <MAJIN> <RINGO>: the record() line of two REG_DWORD values.
rec() { printf 'MAJIN REG_DWORD 0x%x; RINGO REG_DWORD 0x%x' "$1" "$2"; }
record_set() {
  "$WK_WINE" reg delete "$record_key" /f >/dev/null 2>&1
  "$WK_WINE" reg add "$record_key" /v MAJIN /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  "$WK_WINE" reg add "$record_key" /v RINGO /t REG_DWORD /d "$2" /f >/dev/null 2>&1
}
# record_prepare <MAJIN> <RINGO>: what the scenario before leaves; set only when a scenario runs on its own.
record_prepare() {
  [[ $(record) == "$(rec "$1" "$2")" ]] && return
  echo "# run record set to MAJIN $1, RINGO $2 (the scenario before did not leave it so)"
  record_set "$1" "$2"
}
# record_now: MAJIN and RINGO in decimal ("none" without a record); both must be REG_DWORD.
record_now() {
  local r m g
  r=$(record)
  [[ $r == none ]] && { echo none; return; }
  [[ $r =~ ^MAJIN\ REG_DWORD\ (0x[0-9a-f]+)\;\ RINGO\ REG_DWORD\ (0x[0-9a-f]+)$ ]] || { echo "odd: $r"; return; }
  m=$((BASH_REMATCH[1])) g=$((BASH_REMATCH[2]))
  echo "$m $g"
}

# greetings <MAJIN RINGO | none>: the greeting texts the next start shows, joined by " | ".
greetings() {
  local m=${1:-0} p=${2:-0}
  [[ $1 == none ]] && m=0 p=0
  local n=$((m + 1))
  if ((n == 1)); then
    if "$WK_WINE" reg query "$earlier_key" >/dev/null 2>&1; then echo "$T_FIRST_RUN"
    else echo "$T_FIRST_RUN | $T_EARLIER_EDITION"; fi
    return
  fi
  case $p in
    0) echo "$n$T_SUFFIX_CLEARED" ;;
    1) echo "$n$T_SUFFIX_RUNNING" ;;
    2) echo "$n$T_SUFFIX_RETIRED" ;;
    *) echo "$n$T_SUFFIX_TAMPERED" ;;
  esac
}
# box_texts: the texts of the boxes in BOXES, joined by " | ".
box_texts() {
  local b s=''
  for b in "${BOXES[@]}"; do s+="${s:+ | }$(kv text <<<"$b")"; done
  echo "$s"
}
# box_form <wait-box output>: caption|buttons|icon|owner.
box_form() { echo "$(kv caption <<<"$1")|$(kv buttons <<<"$1")|$(kv icon <<<"$1")|$(kv owner <<<"$1")"; }

# next_box <ms>: the program's next message box (wait-box output in BOX); false when none comes in time.
BOX=''
next_box() { BOX=$(robot wait-box --exe-name "$EXE_NAME" --timeout "$1"); }

# --- answering boxes as a user does: a pointer click on a button, or keys typed into the box ------------------
# Both go through the X server (xdotool: XTest), so the window manager, the focus and Wine's input handling are
# all on the way, as for a user. BOX_CLICKS / BOX_KEYS count the answers given each way, BOX_MISSES those that
# did not close the box (each one is a failed check as well).
BOX_CLICKS=0 BOX_KEYS=0 BOX_MISSES=0
# ask_retire [1|3]: a real click with that button (1 left, 3 right) on the program's icon wherever the desktop
# shows it (Wine's own tray window on a bare X server, the XEmbed tray of a desktop), until the question comes;
# sets BOX. A roaming window passing over the icon takes a click meant for it, as it would a user's: the click
# is held back while the icon is covered and given again when no question follows. ICON_CLICKS counts them.
ICON_CLICKS=0
ask_retire() {
  local tries=0 rc
  while ((tries < 5)); do
    if ! tray_icon_find 5000; then bad "icon: not on the screen (desktop: $TRAY_DESKTOP)"; return 1; fi
    tray_icon_click "${1:-1}"
    rc=$?
    if ((rc == 2)); then sleep 0.1; continue; fi   # covered: nothing sent
    tries=$((tries + 1)) ICON_CLICKS=$((ICON_CLICKS + 1))
    next_box 2500 && return 0
  done
  return 1
}

# box_gone <box hwnd> [ms]: true once that box no longer exists.
box_gone() {
  local deadline=$(($(now_ms) + ${2:-3000}))
  while (($(now_ms) < deadline)); do
    [[ $(kv visible <<<"$(robot info "$1" 2>/dev/null)") == 1 ]] || return 0
    sleep 0.05
  done
  return 1
}
# box_click <wait-box output> <NAME> (OK, YES, NO): a left click at the centre of that button, its position read
# right before the click (a window manager may have placed the box meanwhile).
box_click() {
  local box btn l t r b
  box=$(kv box <<<"$1") btn=$(kv "button.$2.hwnd" <<<"$1")
  IFS=, read -r l t r b <<<"$(kv rect <<<"$(robot info "$btn")")"
  if [[ -z $btn || -z $b ]]; then bad "box: no button $2 to click"; BOX_MISSES=$((BOX_MISSES + 1)); return 1; fi
  xdotool mousemove --sync $(((l + r) / 2)) $(((t + b) / 2)) click 1
  BOX_CLICKS=$((BOX_CLICKS + 1))
  box_gone "$box" && { BOX_WAYS[$(box_kind "$1")]+=" click"; return 0; }
  BOX_MISSES=$((BOX_MISSES + 1))
  bad "box: a click on $2 at $(((l + r) / 2)),$(((t + b) / 2)) did not close \"$(kv caption <<<"$1")\""
  return 1
}
# box_keys <wait-box output> <key>...: types the keys once the box has the keyboard focus, as a user types once
# the box is there to take them: X's focus window carries the box's caption and one of its buttons has the
# focus (a box takes its window first and focuses its button a moment later: a key in between is lost).
box_keys() {
  local box cap deadline=$(($(now_ms) + 3000)) answered=$1
  box=$(kv box <<<"$1") cap=$(kv caption <<<"$1")
  shift
  local f
  # Typed keys reach the box when the X server gives it the focus and Windows holds it as the foreground
  # window with the focus inside.
  until f=$(robot focus "$box" 2>/dev/null) && [[ $(xdotool getwindowfocus getwindowname 2>/dev/null) == "$cap" &&
    $(kv focus_inside <<<"$f") == 1 && $(kv foreground_is <<<"$f") == 1 ]]; do
    if (($(now_ms) >= deadline)); then
      BOX_MISSES=$((BOX_MISSES + 1))
      bad "box: \"$cap\" never took the keyboard focus (X focus on \"$(xdotool getwindowfocus getwindowname 2>/dev/null)\", foreground $(kv foreground <<<"$f"), box $box)"
      return 1
    fi
    sleep 0.05
  done
  printf '%s: keys %s after %d ms of waiting for the focus (%s)\n' "$cap" "$*" $(($(now_ms) - deadline + 3000)) \
    "$(tr '\n' ' ' <<<"$f")" >>"$out/keys.log"
  xdotool key --delay 60 "$@"
  BOX_KEYS=$((BOX_KEYS + 1))
  box_gone "$box" && { BOX_WAYS[$(box_kind "$answered")]+=" key"; return 0; }
  BOX_MISSES=$((BOX_MISSES + 1))
  bad "box: keys $* did not close \"$cap\""
  # For whoever reads it: where the keyboard focus was then, and whether the box went later after all.
  {
    echo "## keys $* did not close \"$cap\" ($box) at $(now_ms) ms"
    echo "X focus: $(xdotool getwindowfocus getwindowname 2>&1)"
    robot focus "$box" 2>&1
    box_gone "$box" 5000 && echo "the box went within 5 s more" || echo "the box is still open 5 s later"
  } >>"$out/keys-diagnose.log"
  import -window root "$out/keys-not-taken-$BOX_MISSES.png" 2>/dev/null || true
  echo "# box: what was seen is in $out/keys-diagnose.log"
  return 1
}

# strict_subset "<words>" "<words>": every word of the first is in the second, which has more.
strict_subset() {
  local w
  [[ $1 == "$2" ]] && return 1
  for w in $1; do [[ " $2 " == *" $w "* ]] || return 1; done
  return 0
}

# still_running <ms>: the process is still there after that time.
still_running() { ! prog_wait_exit "$1"; }

# forms_visible: the captions of the visible roaming windows, sorted ("2 3").
forms_visible() {
  local l i s='' c
  l=$(robot list-windows --exe-name "$EXE_NAME" --visible)
  for ((i = 0; ; i++)); do
    c=$(kv "window.$i.class" <<<"$l")
    [[ -n $c ]] || break
    [[ $c == TWhirligoForm && $(kv "window.$i.caption" <<<"$l") =~ ^[1-8]$ ]] && s+="$(kv "window.$i.caption" <<<"$l") "
  done
  tr ' ' '\n' <<<"$s" | grep . | sort -n | tr '\n' ' ' | sed 's/ $//'
}

# form_hwnd <n>: the handle of roaming window n.
form_hwnd() { kv hwnd <<<"$(robot find --exe-name "$EXE_NAME" --caption "$1" --class TWhirligoForm --timeout 2000)"; }

# post_clicks <n>: three left clicks on window n's label as posted window messages (down and up at the label's
# client point, all six in one robot call), not as input: for the fault scenarios, which need the finale quickly
# and test no input.
post_clicks() {
  local h lp
  h=$(form_hwnd "$1")
  [[ -n $h ]] || echo "# post_clicks: window $1 not found" >&2
  lp=$(((LABEL_POINT[1] << 16) | LABEL_POINT[0]))
  robot post "$h" WM_LBUTTONDOWN 1 "$lp" WM_LBUTTONUP 0 "$lp" WM_LBUTTONDOWN 1 "$lp" WM_LBUTTONUP 0 "$lp" \
    WM_LBUTTONDOWN 1 "$lp" WM_LBUTTONUP 0 "$lp" >/dev/null
}
# defeat_by_posts: posted clicks on the labels of all eight windows, and again (at most three rounds) on any still
# up half a second later. Under Wine without a window manager, hiding a window moves the X focus, and the window
# that then loses it is sent WM_CANCELMODE, which voids a press in progress there (as a lost capture must): a
# press and its release posted to that window just then make no click. POST_ROUNDS: the rounds it took.
POST_ROUNDS=0
defeat_by_posts() {
  local n vis="1 2 3 4 5 6 7 8" again=''
  POST_ROUNDS=0
  while [[ -n $vis ]] && ((POST_ROUNDS < 3)); do
    POST_ROUNDS=$((POST_ROUNDS + 1))
    for n in $vis; do post_clicks "$n"; done
    sleep 0.5
    vis=$(forms_visible)
    ((POST_ROUNDS == 1)) && again=$vis
  done
  ((POST_ROUNDS > 1)) && echo "# posted clicks: $POST_ROUNDS rounds (still up after the first: $again)"
  return 0
}

# end_session: `wineboot --end-session`, Wine's log-off: WM_QUERYENDSESSION to every top-level window of every
# process; all agreeing, WM_ENDSESSION and then the end of each process; one refusing, nothing ends and
# wineboot exits 1. Prints wineboot's exit code.
end_session() {
  timeout 60 "$WK_WINE" wineboot --end-session >>"$out/wineboot.log" 2>&1
  echo $?
}

# shot_stable <xid> <file>: the X window's contents, once two shots in a row agree (it may be covered).
shot_stable() {
  local i prev='' sum
  for ((i = 0; i < 20; i++)); do
    if grab_window "$1" "$2"; then
      sum=$(convert "$2" rgb:- 2>/dev/null | md5sum)
      [[ $sum == "$prev" ]] && return 0
      prev=$sum
    fi
    sleep 0.03
  done
  return 1
}
xid_of() { xwininfo -root -tree | awk -v c="\"$1\": (\"$EXE_NAME\"" 'index($0, c) { print $1; exit }'; }

# ink_span <file> <y0> <y1> <colour>: the first and last column holding that colour in those rows.
ink_span() {
  convert "$1" -crop "$(identify -format %w "$1")x$(($3 - $2 + 1))+0+$2" +repage txt:- 2>/dev/null |
    awk -v c="$4" 'NR > 1 && $3 == c { split($1, p, /[,:]/); x = p[1] + 0; if (min == "" || x < min) min = x; if (x > max) max = x }
      END { if (min == "") print "none"; else print min, max }'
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
      # A case this backend cannot do, with the reason the suite's table gives: shown, not counted.
      "n/a  - "*) echo "# backend: not on this backend: ${line#n/a  - }" ;;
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
    local hi sh
    hi=$(sys_colour ButtonHilight) sh=$(sys_colour ButtonShadow)
    check "picture: raised bevel, light top and left (highlight $hi)" "$hi / $hi" "$(colors "$f" 0 0 120 0) / $(colors "$f" 0 0 0 80)"
    check "picture: raised bevel, dark bottom and right (shadow $sh)" "$sh / $sh" "$(colors "$f" 0 81 121 81) / $(colors "$f" 121 0 121 81)"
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
  local r
  if ! ask_retire 1; then bad "box: no question on a click on the icon"; prog_kill; return; fi
  r=$BOX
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
  box_click "$r" NO
  sleep 0.3
  enabled_after=$(states)
  if [[ -n $enabled_after && $enabled_after != *:0* ]]; then ok "box: all enabled again once answered ($enabled_after)"
  else bad "box: windows after the answer: $enabled_after"; fi
  prog_kill
}

# The screen changes under the running program: xrandr on the test's own X server switches its one output off
# and on again (Xvfb offers no other size), and Wine then tells every program a 0x0 screen, and afterwards its
# full size again, without sending any WM_DISPLAYCHANGE. The ticks right after each change already move by the
# new size: window 3 (8 px to the right a tick; past the right edge it wraps to x = -122, and to y = 0 on a
# screen no taller than itself) wraps at the new right edge, 0, tick after tick; once the output is back it
# travels right again. Window 3's position is read by the robot: `info` gives its rectangle.
scenario_screen_change() {
  command -v xrandr >/dev/null || { bad "screen: xrandr is missing (bash scripts/install-deps.sh)"; return; }
  local output full r
  output=$(xrandr 2>/dev/null | awk '$2 == "connected" { print $1; exit }')
  r=$(robot screen) full="$(kv width <<<"$r")x$(kv height <<<"$r")"
  prog_start
  if ! prog_until_form1; then bad "screen: window 1 becomes visible"; prog_kill; return; fi
  local h3 l t deadline i samples='' wrapped=1
  h3=$(form_hwnd 3)
  left3() { IFS=, read -r l t _ _ <<<"$(kv rect <<<"$(robot info "$h3")")"; }
  # Well inside the screen, so that on the old size it would go on to the right for a while.
  deadline=$(($(now_ms) + 15000))
  while left3 && ! ((l >= 100 && l <= 700)) && (($(now_ms) < deadline)); do sleep 0.1; done
  if ! ((l >= 100 && l <= 700)); then bad "screen: window 3 between x 100 and 700 (at $l)"; prog_kill; return; fi
  local before=$l
  xrandr --output "$output" --off >/dev/null 2>&1
  if robot screen --until 0x0 --timeout 5000 >/dev/null; then
    sleep 0.2
    for ((i = 0; i < 6; i++)); do
      left3
      samples+="($l,$t) "
      ((l >= -122 && l <= 0 && t == 0)) || wrapped=0
      sleep 0.15
    done
    if ((wrapped)); then ok "screen: off (0x0), window 3 wraps at the new right edge, tick after tick: $samples"
    else bad "screen: off (0x0), window 3 should wrap at x 0 to (-122..0, 0); seen $samples(it was at x $before before)"; fi
  else
    bad "screen: Wine reports no 0x0 screen after the output was switched off"
  fi
  xrandr --output "$output" --auto >/dev/null 2>&1
  if robot screen --until "$full" --timeout 5000 >/dev/null; then
    deadline=$(($(now_ms) + 3000))
    while left3 && ((l <= 40)) && (($(now_ms) < deadline)); do sleep 0.1; done
    if ((l > 40)); then ok "screen: back to $full, window 3 travels right again (x $l)"
    else bad "screen: back to $full, window 3 still at x $l"; fi
  else
    bad "screen: Wine reports $full again once the output is back"
  fi
  check "screen: the X server is back to its size" "$full" "$(xrandr 2>/dev/null | awk '/ current / { print $8 "x" $10; exit }' | tr -d ,)"
  prog_kill
}

# The user's colour scheme, set to unusual colours before the start (HKCU\Control Panel\Colors; each program
# reads it as it starts): the splash's panel and the backgrounds of its four labels show the button face, the
# bevels of the splash and of window 1 the highlight and shadow colours. The scheme is put back afterwards.
# The label areas checked leave out the screen's middle, where windows 2 to 8 stand over the splash (README).
scenario_system_colours() {
  local name saved=() face='#4DAA21' hi='#FAF00A' sh='#78145A'
  for name in ButtonFace ButtonHilight ButtonShadow; do saved+=("$name|$(sys_colour_rgb "$name")"); done
  # A colour set with SetSysColors (the conformance cases change the button face and put it back) is kept by
  # Wine for the session in a volatile key that shadows Control Panel\Colors until the wineserver ends, as a
  # session's scheme on Windows outlives registry edits until the next logon: the scheme is changed here for a
  # fresh session.
  "$WK_WINE" reg delete "$WINE_SESSION_COLOURS_KEY" /f >/dev/null 2>&1 || true
  "$WK_WINE" reg add "$COLOURS_KEY" /v ButtonFace /t REG_SZ /d "77 170 33" /f >/dev/null 2>&1
  "$WK_WINE" reg add "$COLOURS_KEY" /v ButtonHilight /t REG_SZ /d "250 240 10" /f >/dev/null 2>&1
  "$WK_WINE" reg add "$COLOURS_KEY" /v ButtonShadow /t REG_SZ /d "120 20 90" /f >/dev/null 2>&1
  prog_start
  local r deadline=$(($(now_ms) + 20000)) xid='' f=$out/splash-colours.png
  while (($(now_ms) < deadline)) && prog_alive; do
    robot find --exe-name "$EXE_NAME" --caption Splash --visible --timeout 0 >/dev/null && xid=$(xid_of Splash)
    [[ -n $xid ]] && break
    if r=$(robot wait-box --exe-name "$EXE_NAME" --timeout 250); then answer_open_box "$r"; fi
  done
  if [[ -z $xid ]] || ! shot_stable "$xid" "$f"; then
    bad "colours: a picture of the splash"
  else
    check "colours: splash panel in the button face" "$face $face" "$(pixel "$f" 10 10) $(pixel "$f" 415 260)"
    check "colours: splash bevel, light top and left" "$hi / $hi" "$(colors "$f" 0 0 425 0) / $(colors "$f" 0 0 0 271)"
    check "colours: splash bevel, dark bottom and right" "$sh / $sh" "$(colors "$f" 0 272 426 272) / $(colors "$f" 426 0 426 272)"
    # Each label's area holds its ink and the button face, nothing else.
    check "colours: Label1's background (title)" "$BLACK $face" "$(colors "$f" 128 40 310 63)"
    check "colours: Label2's background (edition name, left part)" "$face $RED" "$(colors "$f" 40 80 150 134)"
    check "colours: Label3's background (notice, left part)" "$BLUE $face" "$(colors "$f" 88 144 150 167)"
    check "colours: Label4's background (status line)" "$BLACK $face" "$(colors "$f" 151 216 275 237)"
  fi
  if prog_until_form1 20000 && shot_window 1 "$out/form1-colours.png"; then
    f=$out/form1-colours.png
    check "colours: window 1's bevel, light top and left" "$hi / $hi" "$(colors "$f" 0 0 120 0) / $(colors "$f" 0 0 0 80)"
    check "colours: window 1's bevel, dark bottom and right" "$sh / $sh" "$(colors "$f" 0 81 121 81) / $(colors "$f" 121 0 121 81)"
  else
    bad "colours: a picture of window 1"
  fi
  prog_kill
  local entry
  for entry in "${saved[@]}"; do
    "$WK_WINE" reg add "$COLOURS_KEY" /v "${entry%%|*}" /t REG_SZ /d "${entry#*|}" /f >/dev/null 2>&1
  done
}

# A press on window 1's label, then a box (the retire question), then the release, all real input through the X
# server: no click, whether the release comes while the box is open or after it has closed (the box disabled
# the window and cancelled the press). The question is opened by the icon's callback posted to window 1: that
# sets up the box; the user's way to it, the tray icon, is not what is under test here. A click afterwards
# still counts.
scenario_press_then_box() {
  prog_start
  if ! prog_until_form1; then bad "press: window 1 becomes visible"; prog_kill; return; fi
  detect_lifecycle
  if [[ $lifecycle != 1 ]]; then skip "press: no box on an icon click (no retire control yet)"; prog_kill; return; fi
  local when r
  for when in open closed; do
    if ! label_input press true; then bad "press, box $when: a press on window 1's label"; break; fi
    robot post "$FORM1" WM_USER 0 WM_LBUTTONUP >/dev/null
    if ! next_box 3000; then
      bad "press, box $when: the question opens"
      robot release "$FORM1" "${LABEL_POINT[@]}" >/dev/null
      break
    fi
    if [[ $when == open ]]; then
      robot release "$FORM1" "${LABEL_POINT[@]}" >>"$out/clicks.log"
      robot answer-box NO --box "$(kv box <<<"$BOX")" >/dev/null
    else
      robot answer-box NO --box "$(kv box <<<"$BOX")" >/dev/null
      sleep 0.3
      # Over the label wherever it is now, as a release that would complete a click.
      label_input release true || bad "press, box closed: the release over the label"
    fi
    sleep 0.5
    check "press, released while the box is $when: no click" "lime" "$(wait_label lime 1000)"
  done
  check "press: a click afterwards counts" "yellow" "$(click_label click yellow)"
  prog_kill
}

# The first start in a fresh prefix: the first-run greeting and the earlier-edition notice (no earlier-edition
# key), the record written only once they are answered, the splash in its three stages with windows 2 to 8
# released in three groups, then the retire control: the icon's callback (WM_USER with WM_LBUTTONUP, posted
# to window 1, the window the icon is registered with) asks, No keeps the run, Yes ends it with MAJIN 1, RINGO 2.
scenario_first_start() {
  if ((prog_runs == 0)); then
    check "first start: no run record in the fresh prefix" "none" "$(record)"
  else
    echo "# first start: not the first start in this prefix; run record removed"
    "$WK_WINE" reg delete "$record_key" /f >/dev/null 2>&1
  fi
  "$WK_WINE" reg delete "$earlier_key" /f >/dev/null 2>&1

  prog_start
  if ! next_box 15000; then bad "first start: greeting box"; return; fi
  find_app
  check "first start: greeting text" "$T_FIRST_RUN" "$(kv text <<<"$BOX")"
  check "first start: greeting caption, button, icon, owner" "$TITLE|OK|warning|$APP" "$(box_form "$BOX")"
  check "first start: no record while the greeting is open" "none" "$(record)"
  answer_open_box "$BOX"
  if ! next_box 5000; then bad "first start: earlier-edition notice"; return; fi
  check "first start: earlier-edition notice text (no earlier-edition key)" "$T_EARLIER_EDITION" "$(kv text <<<"$BOX")"
  check "first start: notice caption, button, icon, owner" "お知らせ|OK|information|$APP" "$(box_form "$BOX")"
  check "first start: no record while the notice is open" "none" "$(record)"
  answer_open_box "$BOX"

  # The splash: centred, stay-on-top, first in the z-order.
  local r splash sw sh
  if ! r=$(robot find --exe-name "$EXE_NAME" --caption Splash --visible --timeout 5000); then
    bad "splash: shown after the greeting"; return
  fi
  splash=$(kv hwnd <<<"$r")
  check "splash: record written before the splash (MAJIN 1, RINGO 1)" "$(rec 1 1)" "$(record)"
  read -r sw sh < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
  r=$(robot info "$splash")
  check "splash: centred 427x273, stay-on-top, owned by the application window" \
    "$(((sw - 427) / 2)),$(((sh - 273) / 2)),$(((sw - 427) / 2 + 427)),$(((sh - 273) / 2 + 273)) 427x273 1 $APP" \
    "$(kv rect <<<"$r") $(kv client <<<"$r") $(kv topmost <<<"$r") $(kv owner <<<"$r")"

  # Until window 1 shows, poll which roaming windows are up and, while the splash is there, take its picture.
  # A picture belongs to a group of windows only when the same windows were up before and after it.
  local deadline=$(($(now_ms) + 15000)) vis vis2 xid i=0 zfirst='' shot
  local samples=() shots=()
  while (($(now_ms) < deadline)); do
    prog_alive || break
    vis=$(forms_visible)
    [[ " $vis " == *" 1 "* ]] && break
    samples+=("$vis")
    xid=$(xid_of Splash)
    if [[ -n $xid ]]; then
      [[ -n $zfirst ]] || zfirst=$(kv window.0.caption <<<"$(robot list-windows --exe-name "$EXE_NAME" --visible)")
      shot=$out/splash.$i.png
      i=$((i + 1))
      if shot_stable "$xid" "$shot"; then
        vis2=$(forms_visible)
        [[ " $vis2 " == *" 1 "* ]] && break
        samples+=("$vis2")
        [[ $vis2 == "$vis" ]] && shots+=("$vis|$(convert "$shot" -crop 427x26+0+214 +repage rgb:- 2>/dev/null | md5sum | cut -c1-8)|$shot")
      fi
    fi
    sleep 0.1
  done
  FORM1=$(kv hwnd <<<"$(robot find --exe-name "$EXE_NAME" --caption 1 --visible --timeout 3000)")
  find_app
  if [[ -n $FORM1 ]]; then ok "start: window 1 shown once the start-up has ended"; else bad "start: window 1 not shown"; return; fi
  check "splash: first in the z-order while shown (stay-on-top)" "Splash" "$zfirst"
  # Runs of equal samples: "group count".
  local runs=() g c=0 prevg=$'\x01'
  for g in "${samples[@]}"; do
    if [[ $g == "$prevg" ]]; then c=$((c + 1)); else ((c)) && runs+=("$c:$prevg"); prevg=$g c=1; fi
  done
  ((c)) && runs+=("$c:$prevg")
  local groups='' k next
  for ((k = 0; k < ${#runs[@]}; k++)); do
    g=${runs[$k]#*:} next=${runs[$((k + 1))]:-}
    next=${next#*:}
    # A partial group, seen once, caught between two windows of a group being shown.
    if [[ ${runs[$k]%%:*} == 1 && -n $next && $g != "2 3" && $g != "2 3 4 5 6" ]] && strict_subset "$g" "$next"; then
      continue
    fi
    groups+="[$g] "
  done
  check "splash: windows 2 to 8 released behind it in three groups" "[2 3] [2 3 4 5 6] [2 3 4 5 6 7 8] " "$groups"
  # One status line per group, a different one each time. The status line changes just after its group has
  # been shown, so each group's last picture is taken (it comes before the next group is shown).
  local per_group='' seen_status=' ' first_shot='' e st
  for g in "2 3" "2 3 4 5 6" "2 3 4 5 6 7 8"; do
    st=''
    for e in "${shots[@]}"; do
      [[ ${e%%|*} == "$g" ]] || continue
      st=${e#*|} st=${st%%|*}
      [[ $g == "2 3" ]] && first_shot=${e##*|}
    done
    if [[ -z $st ]]; then per_group+="none "
    elif [[ $seen_status == *" $st "* ]]; then per_group+="same "
    else per_group+="new "; seen_status+="$st "; fi
  done
  check "splash: a new status line with each group (pictures taken at each stage)" "new new new " "$per_group"

  # The first stage's picture, taken from the screen while windows 2 and 3 stand at its centre: the
  # stay-on-top splash covers them, so none of their maroon desktop shows through anywhere in it.
  if [[ -z $first_shot ]]; then bad "splash: screenshot"; else
    cp "$first_shot" "$out/splash-stage1.png"
    local f=$out/splash-stage1.png span
    check "splash: in front of windows 2 and 3 at the centre (maroon pixels in it)" "0" \
      "$(count "$f" "$MAROON" 0 0 426 272)"
    check "splash: screenshot size" "427x273" "$(identify -format %wx%h "$f")"
    local hi sh face
    hi=$(sys_colour ButtonHilight) sh=$(sys_colour ButtonShadow) face=$(sys_colour ButtonFace)
    check "splash: raised bevel, light top and left (highlight $hi)" "$hi / $hi" "$(colors "$f" 0 0 425 0) / $(colors "$f" 0 0 0 271)"
    check "splash: raised bevel, dark bottom and right (shadow $sh)" "$sh / $sh" "$(colors "$f" 0 272 426 272) / $(colors "$f" 426 0 426 272)"
    check "splash: button-face panel ($face)" "$face $face" "$(pixel "$f" 10 10) $(pixel "$f" 415 260)"
    local black red blue
    black=$(count "$f" "$BLACK" 128 40 310 63) red=$(count "$f" "$RED" 40 80 152 134) blue=$(count "$f" "$BLUE" 88 144 152 167)
    if ((black > 200 && red > 500 && blue > 100)); then
      ok "splash: black title, red edition name, blue notice ($black, $red, $blue pixels)"
    else bad "splash: labels: black $black, red $red, blue $blue pixels (want > 200, 500, 100)"; fi
    span=$(ink_span "$f" 214 239 "$BLACK")
    local x0 x1
    read -r x0 x1 <<<"$span"
    if [[ $span != none ]] && ((x1 - x0 > 60 && x1 - x0 < 300 && (x0 + x1) / 2 >= 208 && (x0 + x1) / 2 <= 218)); then
      ok "splash: status line \"Now Loading...\" centred (ink $x0..$x1)"
    else bad "splash: status line at stage 1: ink $span, want about 140 px centred on 213"; fi
  fi

  # The retire control, through the icon on the screen: a real left click asks; No typed, then the icon
  # again and Yes clicked.
  check "running: record MAJIN 1, RINGO 1" "$(rec 1 1)" "$(record)"
  if ! ask_retire 1; then bad "retire: question on a left click on the icon ($TRAY_ICON_KIND)"; return; fi
  check "retire: question text" "$T_RETIRE" "$(kv text <<<"$BOX")"
  check "retire: question caption, buttons, icon, owner" "Whirligo 3.1E|YES,NO|question|$APP" "$(box_form "$BOX")"
  box_keys "$BOX" n
  if still_running 1000; then ok "retire: No (typed) keeps the run going"; else bad "retire: process ended after No (exit $prog_exit)"; return; fi
  check "retire: No leaves the record" "$(rec 1 1)" "$(record)"
  if ! ask_retire 1; then bad "retire: the icon answers again after No"; return; fi
  check "retire: the icon answers again after No" "$T_RETIRE|Whirligo 3.1E|YES,NO|question" \
    "$(kv text <<<"$BOX")|$(kv caption <<<"$BOX")|$(kv buttons <<<"$BOX")|$(kv icon <<<"$BOX")"
  retire_yes_ends_the_run click
  check "retire: record MAJIN 1, RINGO 2 (retired)" "$(rec 1 2)" "$(record)"
}

# retire_yes_ends_the_run click|key: answers the open question (BOX) Yes, with a click on はい or the key Y, and
# checks that the process has ended with exit code 0 within a second of the box closing, however the icon's
# callback reached the program.
retire_yes_ends_the_run() {
  local t ms
  if [[ $1 == click ]]; then box_click "$BOX" YES || return; else box_keys "$BOX" y || return; fi
  set -- "$1"
  t=$(now_ms)
  if prog_wait_exit 1000; then
    ms=$(($(now_ms) - t))
    check "retire: Yes ($*) ends the process within 1 s ($ms ms), exit code 0" "0" "$prog_exit"
  else
    local left
    left=$(kv window.0.caption <<<"$(robot list-windows --exe-name "$EXE_NAME" --visible 2>/dev/null)")
    bad "retire: process still running 1 s after Yes ($*)${left:+, window \"$left\" still up}"
    prog_wait_exit 10000 || prog_kill
  fi
}

# The second start greets with the run number and the retired suffix, writes the new run (MAJIN 2, RINGO 1),
# and a right-button release on the icon asks as well; Yes records the retire again.
scenario_second_start() {
  record_prepare 1 2
  prog_start
  if ! next_box 15000; then bad "second start: greeting box"; return; fi
  find_app
  check "second start: greeting text" "2$T_SUFFIX_RETIRED" "$(kv text <<<"$BOX")"
  check "second start: greeting caption, button, icon, owner" "$TITLE|OK|warning|$APP" "$(box_form "$BOX")"
  check "second start: record unchanged while the greeting is open" "$(rec 1 2)" "$(record)"
  answer_open_box "$BOX"
  if ! prog_until_form1 20000; then bad "second start: window 1 shown"; return; fi
  check "second start: no further greeting box" "" "$(box_texts)"
  check "second start: record MAJIN 2, RINGO 1 while running" "$(rec 2 1)" "$(record)"
  if ! ask_retire 3; then bad "retire: question on a right click on the icon"; return; fi
  check "retire: a right click on the icon asks as well" "$T_RETIRE|Whirligo 3.1E|YES,NO|question" \
    "$(kv text <<<"$BOX")|$(kv caption <<<"$BOX")|$(kv buttons <<<"$BOX")|$(kv icon <<<"$BOX")"
  retire_yes_ends_the_run key
  check "retire: record MAJIN 2, RINGO 2" "$(rec 2 2)" "$(record)"
}

# hunt <n>: real clicks on window n's label, each aimed at where the window is at that moment and sent again
# on a miss, until the third has hidden it: lime -> yellow -> aqua -> hidden, one step a click. A click aimed at
# one moving window may land on another that has just moved under the pointer: that is real input too, and
# the other window then starts its own turn a step on; the check is that every click moves one step and the
# third hides the window.
LABEL_ORDER_ARRAY=(lime yellow aqua)
# hunt_diagnose <n>: what Windows and the X server say of the program's windows when the hunt lost window n.
hunt_diagnose() {
  {
    echo "## hunt lost window $1 at $(now_ms) ms"
    robot list-windows --exe-name "$EXE_NAME" 2>&1
    xwininfo -root -tree 2>&1 | grep -F "\"$EXE_NAME\"" -B1
  } >>"$out/hunt-diagnose.log"
  import -window root "$out/hunt-lost-$1.png" 2>/dev/null || true
  echo "# won run: what the hunt saw is in $out/hunt-diagnose.log and hunt-lost-$1.png"
}
hunt() {
  local n=$1 h hidden=0 t sent=$LABEL_SENT refused=$LABEL_REFUSED i start=-1 seen=()
  t=$(now_ms)
  h=$(kv hwnd <<<"$(robot find --exe-name "$EXE_NAME" --caption "$n" --visible --timeout 1000)")
  if [[ -z $h ]]; then
    # Three clicks aimed at others may have landed on it: then it is hidden already, as it should be.
    h=$(kv hwnd <<<"$(robot find --exe-name "$EXE_NAME" --caption "$n" --timeout 0)")
    if [[ -n $h && $(kv visible <<<"$(robot info "$h")") == 0 ]]; then
      echo "# won run: window $n was hidden before its turn (clicks aimed at other windows landed on it)"
      ok "won run: window $n hidden (by clicks aimed at other windows)"
      return 0
    fi
    bad "won run: window $n visible before its clicks"
    hunt_diagnose "$n"
    return 1
  fi
  wait_label lime 2500 "$n" >/dev/null
  if [[ -z $LABEL_SEEN ]]; then
    # Not one picture in time (under a window manager a window that wraps off the screen is unmapped and
    # framed anew when it comes back): its turn starts where every turn starts unless a stray click landed,
    # and the clicks' own checks tell if it did not.
    echo "# won run: window $n: no picture of its label before its turn; taken as lime"
    LABEL_SEEN=lime
  fi
  seen=("$LABEL_SEEN")
  for i in 0 1 2; do [[ ${LABEL_ORDER_ARRAY[i]} == "$LABEL_SEEN" ]] && start=$i; done
  ((start > 0)) && echo "# won run: window $n was $LABEL_SEEN before its turn (a click aimed at another window landed on it)"
  if ((start >= 0)); then
    for ((i = start + 1; i < 3; i++)); do
      label_input_on "$h" click wait_label "${LABEL_ORDER_ARRAY[i]}" 4000 "$n" >/dev/null
      seen+=("$LABEL_SEEN")
      [[ $LABEL_SEEN == hidden ]] && break
    done
    if [[ $LABEL_SEEN == hidden ]]; then hidden=1; else label_input_on "$h" click wait_hidden 4000 "$h" && hidden=1; fi
  fi
  local from=${LABEL_ORDER_ARRAY[*]:$((start < 0 ? 0 : start))} steps clicks=$((LABEL_SENT - sent)) got
  steps=$((3 - (start < 0 ? 0 : start)))
  got="${seen[*]} $( ((hidden)) && echo hidden || echo visible)"
  # A colour that every look found covered by another window (under a window manager its frame may stand
  # over this one) is taken as seen when the window ended hidden after exactly one click a step.
  if ((hidden)) && [[ $got != "$from hidden" && ${seen[-1]} == hidden ]] && ((clicks == steps)); then
    echo "# won run: window $n: a colour went unseen (covered at every look); $clicks clicks for $steps steps, then hidden"
    got="$from hidden"
  fi
  check "won run: window $n by real clicks: ${from// / -> } -> hidden, one step a click ($clicks clicks sent, $((LABEL_REFUSED - refused)) held back, $(($(now_ms) - t)) ms)" \
    "$from hidden" "$got"
  ((hidden)) || hunt_diagnose "$n"
  ((hidden))
}

# A won run with real pointer input: every label gets three clicks where its window is at that moment.
# Window 8 chases the cursor, so it goes first (every click elsewhere would draw it along); windows 7 and 8
# move with window 1's count, so window 1 goes last. Then the congratulation, RINGO 0, exit code 0.
scenario_won_run() {
  local before
  before=$(record_now)
  prog_start
  if ! prog_until_form1; then bad "won run: window 1 shown"; return; fi
  check "won run: greeting as the record says ($before)" "$(greetings $before)" "$(box_texts)"
  local m
  read -r m _ <<<"$before"
  [[ $before == none ]] && m=0
  local n
  for n in 8 7 2 3 4 5 6 1; do
    hunt "$n" || { bad "won run: stopped at window $n"; return; }
  done
  if ! next_box 5000; then bad "finale: congratulation box"; return; fi
  check "finale: congratulation text" "$T_CONGRATULATION" "$(kv text <<<"$BOX")"
  check "finale: congratulation caption, button, icon, owner" "$TITLE|OK|information|$APP" "$(box_form "$BOX")"
  check "finale: record still says running while it is open" "$(rec $((m + 1)) 1)" "$(record)"
  answer_open_box "$BOX"
  if (((m + 1) % 10 == 5)); then
    local texts=''
    while next_box 3000; do texts+="${texts:+ | }$(kv text <<<"$BOX")"; answer_open_box "$BOX"; done
    check "finale: run $((m + 1)) announces the sequels" "$T_SEQUELS | $T_RETRACTION" "$texts"
  fi
  if prog_wait_exit 10000; then check "finale: the process ends with exit code 0" "0" "$prog_exit"
  else bad "finale: process still running 10 s after the congratulation"; prog_kill; fi
  check "finale: record RINGO 0 (cleared), MAJIN $((m + 1))" "$(rec $((m + 1)) 0)" "$(record)"
}

# A run ended from outside while it goes on leaves RINGO 1, and the next start says so. That start is ended
# while its greeting is open, which leaves the record exactly as it was.
scenario_killed_running() {
  local before m
  before=$(record_now)
  m=${before%% *}
  [[ $before == none ]] && m=0
  prog_start
  if ! prog_until_form1; then bad "killed run: window 1 shown"; return; fi
  check "killed run: greeting as the record says ($before)" "$(greetings $before)" "$(box_texts)"
  prog_kill
  check "killed run: record MAJIN $((m + 1)), RINGO 1 after the kill" "$(rec $((m + 1)) 1)" "$(record)"
  local raw
  raw=$(record_raw)
  prog_start
  if ! next_box 15000; then bad "killed run: next greeting"; return; fi
  check "killed run: next start greets with the improper-exit text" "$((m + 2))$T_SUFFIX_RUNNING" "$(kv text <<<"$BOX")"
  check "killed run: greeting caption, button, icon" "$TITLE|OK|warning" \
    "$(kv caption <<<"$BOX")|$(kv buttons <<<"$BOX")|$(kv icon <<<"$BOX")"
  prog_kill
  check "greeting killed: record byte for byte as before the start" "$raw" "$(record_raw)"
}

# Faults at every stage, each next start greeting as the record says; the log-off refused while windows are
# up and not refused once all are hidden. The finale is reached here by posted label clicks (this scenario
# tests the record, not input; won_run does it with real input).
scenario_faults() {
  # A greeting box open: record MAJIN 0 (a first run, as with no record), earlier-edition key present.
  record_set 0 2
  "$WK_WINE" reg add "$earlier_key" /f >/dev/null 2>&1
  local raw
  raw=$(record_raw)
  prog_start
  if ! next_box 15000; then bad "faults: greeting box"; return; fi
  check "faults: MAJIN 0 greets as a first run" "$T_FIRST_RUN" "$(kv text <<<"$BOX")"
  prog_kill
  check "faults: killed during the greeting: record byte for byte as before" "$raw" "$(record_raw)"

  # The splash: no earlier-edition notice with the key present; the record is written before the splash.
  prog_start
  if ! next_box 15000; then bad "faults: greeting box after the kill"; return; fi
  check "faults: the same greeting again" "$T_FIRST_RUN" "$(kv text <<<"$BOX")"
  answer_open_box "$BOX"
  local r
  if r=$(robot find --exe-name "$EXE_NAME" --caption Splash --visible --timeout 5000); then
    ok "faults: no earlier-edition notice with the earlier-edition key present (the splash comes next)"
  else bad "faults: splash after the first-run greeting: $(robot wait-box --exe-name "$EXE_NAME" --timeout 0 | grep -E '^(caption|text)=' | tr '\n' ' ')"; return; fi
  local vis
  vis=$(forms_visible)
  prog_kill
  if [[ $vis != *1* ]]; then ok "faults: killed during the splash (windows up: [$vis])"
  else bad "faults: window 1 was already shown when killed ([$vis])"; fi
  check "faults: killed during the splash: record MAJIN 1, RINGO 1" "$(rec 1 1)" "$(record)"
  "$WK_WINE" reg delete "$earlier_key" /f >/dev/null 2>&1

  # Running: the log-off is refused while windows are up; all hidden (finale box open), it is not.
  prog_start
  if ! prog_until_form1; then bad "faults: window 1 shown"; return; fi
  check "faults: after a kill during the splash the greeting says so" "2$T_SUFFIX_RUNNING" "$(box_texts)"
  local rc
  rc=$(end_session)
  if still_running 1500; then ok "log-off: refused while windows are up (process keeps running)"
  else bad "log-off: the process ended (exit $prog_exit) while windows were up"; return; fi
  check "log-off: wineboot --end-session reports the refusal" "1" "$rc"
  check "log-off: record unchanged by the refused log-off" "$(rec 2 1)" "$(record)"
  local n
  defeat_by_posts
  if ! next_box 8000; then bad "faults: congratulation after all windows hidden ($(forms_visible))"; return; fi
  check "faults: congratulation box open" "$T_CONGRATULATION" "$(kv text <<<"$BOX")"
  check "faults: every roaming window hidden" "" "$(forms_visible)"
  rc=$(end_session)
  check "log-off: not refused with all windows hidden (finale box open)" "0" "$rc"
  if prog_wait_exit 10000; then ok "log-off: the session's end ends the process (exit $prog_exit)"
  else bad "log-off: process still running 10 s after the accepted log-off"; prog_kill; fi
  check "log-off: during the congratulation: record still says running" "$(rec 2 1)" "$(record)"

  # The finale's box open: killed.
  prog_start
  if ! prog_until_form1; then bad "faults: window 1 shown"; return; fi
  check "faults: after a log-off during the finale the greeting says so" "3$T_SUFFIX_RUNNING" "$(box_texts)"
  defeat_by_posts
  if ! next_box 8000; then
    import -window root "$out/faults-no-congratulation.png" 2>/dev/null
    bad "faults: congratulation after all windows hidden (visible: [$(forms_visible)])"
    return
  fi
  check "faults: congratulation box open again" "$T_CONGRATULATION" "$(kv text <<<"$BOX")"
  prog_kill
  check "faults: killed during the congratulation: record MAJIN 3, RINGO 1" "$(rec 3 1)" "$(record)"
  prog_start
  if ! next_box 15000; then bad "faults: greeting after the kill during the finale"; return; fi
  check "faults: after a kill during the finale the greeting says so" "4$T_SUFFIX_RUNNING" "$(kv text <<<"$BOX")"
  raw=$(record_raw)
  prog_kill
  check "faults: killed during that greeting: record unchanged" "$raw" "$(record_raw)"
}

# Run 5 (and 15, 25, ...) ends with the sequel announcement and its retraction after the congratulation.
# Reached by posted label clicks: the finale's boxes are under test here, not input.
scenario_fifth_run() {
  local run
  # Runs 5 and 15: each box of the sequel joke is answered once by a click and once by keys.
  for run in 5 15; do
    record_set $((run - 1)) 0
    prog_start
    if ! prog_until_form1; then bad "run $run: window 1 shown"; return; fi
    check "run $run: greeting after a won run" "$run$T_SUFFIX_CLEARED" "$(box_texts)"
    defeat_by_posts
    # Every box until the process ends, answered.
    local got=() deadline=$(($(now_ms) + 20000))
    while prog_alive && (($(now_ms) < deadline)); do
      next_box 250 || continue
      got+=("$(kv text <<<"$BOX")|$(box_form "$BOX")")
      answer_open_box "$BOX"
    done
    local want=("$T_CONGRATULATION|$TITLE|OK|information|$APP" "$T_SEQUELS|$TITLE|OK|information|$APP"
      "$T_RETRACTION|$TITLE|OK|none|$APP")
    check "run $run: boxes in order: congratulation, sequels, retraction (text|caption|button|icon|owner)" \
      "$(printf '%s\n' "${want[@]}")" "$(printf '%s\n' "${got[@]}")"
    if prog_wait_exit 10000; then check "run $run: exit code 0" "0" "$prog_exit"
    else bad "run $run: process still running after the finale"; prog_kill; fi
    check "run $run: record MAJIN $run, RINGO 0" "$(rec "$run" 0)" "$(record)"
  done
}

# --- run -------------------------------------------------------------------------------------------------
cleanup() {
  prog_kill
  wk_tray_fix_stop
  wk_prefix_end
  tray_desktop_stop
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
tray_desktop_start "$desktop" || exit 1
wk_prefix_init "$out/prefix" "${TRAY_PREFIX_OPTS[@]}" || exit 1
# As the play command does: the companion that keeps a docked icon where a tray with fluxbox's fault shows it.
wk_tray_fix_start "$out/tray-fix.log" || exit 1
echo "# prefix ready in ${WK_PREFIX_INIT_MS} ms on $DISPLAY; acp $(wk_check_acp "$WK_ROBOT_EXE" 2>/dev/null | tr -d '\r')"

for s in "${SCENARIOS[@]}"; do
  if ((${#only[@]})) && [[ " ${only[*]} " != *" $s "* ]]; then continue; fi
  ts=$(now_ms)
  "scenario_$s"
  prog_kill
  echo "# $s: $(($(now_ms) - ts)) ms"
done

# Every kind of box met in this run was answered both ways (a kind met once cannot be: listed apart).
if ((${#BOX_WAYS[@]})); then
  both='' once=''
  for k in "${!BOX_WAYS[@]}"; do
    if [[ ${BOX_WAYS[$k]} == *click* && ${BOX_WAYS[$k]} == *key* ]]; then both+="${both:+; }$k"; else once+="${once:+; }$k:${BOX_WAYS[$k]}"; fi
  done
  echo "# box kinds answered by a click and by keys: $both"
  if ((${#only[@]} == 0)); then check "boxes: every kind answered by a click and by keys" "" "$once"
  else echo "# box kinds answered one way only in this selection: ${once:-none}"; fi
fi
echo "# answers by real input: $BOX_CLICKS box buttons clicked, $BOX_KEYS boxes answered by keys, $BOX_MISSES misses; $ICON_CLICKS clicks on the icon ($TRAY_DESKTOP)"
echo "# total $(($(now_ms) - t0)) ms"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
