#!/usr/bin/env bash
# End-to-end scenarios of the native Linux program (GTK 3 on X11) on a private Xvfb, driven from outside as a
# user drives it: boxes read through the accessibility bus (AT-SPI, tests/native/atspi_box.py) and answered by
# real pointer clicks on their buttons (placed by AT-SPI) or by typed keys, the icon clicked where the desktop
# shows it (in fluxbox's tray, or in the program's own corner window on a bare X server), labels clicked with
# real input, the run record read from its file. Prints one line per check and "N passed, N failed"; exits 1
# on any failure.
#
#   native_e2e.sh <build dir> [--only NAME]... [--desktop none|fluxbox]... [--keep]
#     <build dir>  the linux preset's build: whirligo-kablooey at its top
#     --only NAME  run only this scenario (repeatable): first_start second_start won_run damaged_record
#                  killed_running killed_stages logoff
#     --desktop D  run the scenarios only on this desktop (repeatable): none (a bare X server: no window
#                  manager, no tray) or fluxbox (window manager and tray); by default every scenario runs
#                  on both, one after the other
#     --keep       keep the output folder (logs, screenshots)
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# One session bus for the whole run, as a desktop session has one: every start of the program meets the same
# accessibility bus and registry (a registry left from an ended session would not answer the next start).
if [[ -z ${WK_NATIVE_E2E_SESSION:-} ]]; then
  command -v dbus-run-session >/dev/null || { echo "missing dbus-run-session (bash scripts/install-deps.sh)" >&2; exit 1; }
  # A runtime folder of the run's own: the accessibility bus puts its socket there, or else in ~/.cache, where
  # a second run at the same time (another session bus) takes it over and the first one's boxes go unread.
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/wk-native-runtime.XXXXXX) || exit 1
  export XDG_RUNTIME_DIR WK_NATIVE_E2E_RUNTIME=$XDG_RUNTIME_DIR
  WK_NATIVE_E2E_SESSION=1 exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"   # wk_xvfb_start / wk_xvfb_stop: a private display, stopped by its PID
# shellcheck source=../e2e/tray.sh
source "$root/tests/e2e/tray.sh"     # tray_desktop_start / tray_desktop_stop: fluxbox with its tray

SCENARIOS=(first_start second_start won_run damaged_record killed_running killed_stages logoff)
DESKTOPS=(none fluxbox)
build='' only=() desktops=() keep=0
while (($#)); do
  case $1 in
    --only) only+=("$2"); shift 2 ;;
    --desktop) desktops+=("$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    -*) echo "usage: $0 <build dir> [--only NAME]... [--desktop none|fluxbox]... [--keep]" >&2; exit 1 ;;
    *) build=$1; shift ;;
  esac
done
[[ -n $build ]] || { echo "usage: $0 <build dir> [--only NAME]... [--desktop none|fluxbox]... [--keep]" >&2; exit 1; }
((${#desktops[@]})) && DESKTOPS=("${desktops[@]}")
EXE=$(cd "$build" && pwd)/whirligo-kablooey
[[ -x $EXE ]] || { echo "missing $EXE: build the linux preset first" >&2; exit 1; }
PY=/usr/bin/python3   # Debian's, where python3-pyatspi is
for tool in Xvfb xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done

out=$(mktemp -d /tmp/wk-native-e2e.XXXXXX)
CFG=$out/config            # XDG_CONFIG_HOME of the program under test
REC=$CFG/whirligo-kablooey/user.reg

# --- reporting -------------------------------------------------------------------------------------------
passed=0 failed=0
DESK=''   # the desktop the scenario runs on (none | fluxbox), named in every line
ok() { passed=$((passed + 1)); echo "ok   - ${DESK:+[$DESK] }$1"; }
bad() { failed=$((failed + 1)); echo "FAIL - ${DESK:+[$DESK] }$1"; }
check() { if [[ $2 == "$3" ]]; then ok "$1"; else bad "$1: expected [$2], got [$3]"; return 1; fi; }
info() { echo "info - $*"; }
now_ms() { local t; t=$(date +%s%N); echo $((t / 1000000)); }

# --- the program under test --------------------------------------------------------------------------------
prog_pid='' prog_exit='' prog_runs=0 prog_started=0
prog_start() {
  prog_runs=$((prog_runs + 1))
  prog_started=$(now_ms)
  XDG_CONFIG_HOME=$CFG "$EXE" >"$out/program.$prog_runs.log" 2>&1 &
  prog_pid=$! prog_exit=''
}
# prog_alive: still running (a process that has ended but is not yet reaped counts as ended).
prog_alive() {
  [[ -n $prog_pid && -r /proc/$prog_pid/stat ]] || return 1
  [[ $(awk '{print $3}' "/proc/$prog_pid/stat" 2>/dev/null) != Z ]]
}
# prog_wait_exit <ms>: true once the program is gone; sets prog_exit.
prog_wait_exit() {
  local deadline=$(($(now_ms) + $1))
  while prog_alive && (($(now_ms) < deadline)); do sleep 0.02; done
  prog_alive && return 1
  wait "$prog_pid" 2>/dev/null
  prog_exit=$?
  prog_pid=''
  return 0
}
prog_kill() {
  [[ -n $prog_pid ]] || return 0
  kill -KILL "$prog_pid" 2>/dev/null
  wait "$prog_pid" 2>/dev/null
  prog_pid=''
}

# --- boxes, through AT-SPI -----------------------------------------------------------------------------------
BOX_CAPTION='' BOX_TEXT='' BOX_ICON='' BOX_BUTTONS=() BOX_FOCUS=''
# box_wait [seconds]: the open box, read; false when none shows in time.
box_wait() {
  local raw line
  BOX_CAPTION='' BOX_TEXT='' BOX_ICON='' BOX_BUTTONS=() BOX_FOCUS=''
  raw=$("$PY" "$here/atspi_box.py" wait --timeout "${1:-10}" 2>>"$out/atspi.err") || return 1
  while IFS= read -r line; do
    case $line in
      caption=*) BOX_CAPTION=${line#caption=} ;;
      text=*) BOX_TEXT=${line#text=} ;;
      icon=*) BOX_ICON=${line#icon=} ;;
      button=*) BOX_BUTTONS+=("${line#button=}") ;;
      focus=*) BOX_FOCUS=${line#focus=} ;;
    esac
  done <<<"$raw"
  return 0
}
box_names() { local b names=(); for b in "${BOX_BUTTONS[@]}"; do names+=("${b% * * * *}"); done; echo "${names[*]}"; }
# box_check <name> <caption> <text (\n for line breaks)> <icon> <buttons>
box_check() {
  check "$1: in front of the roaming windows (those above it)" "" "$(box_covered_by)"
  check "$1: caption" "$2" "$BOX_CAPTION"
  check "$1: text" "$3" "$BOX_TEXT"
  check "$1: icon" "$4" "$BOX_ICON"
  check "$1: buttons" "$5" "$(box_names)"
}
# box_covered_by: the roaming windows (1 to 8) that stand above the open box on the X server, as "3 5 "; empty
# when it is in front of them all, as on Windows. Under a window manager the box's frame is what stands among
# them. Asked again for a moment while some stand above: the box is put in front once it is mapped.
box_covered_by() {
  local xid top parent root over='' deadline=$(($(now_ms) + 1000)) w
  while :; do
    xid=$(xdotool search --onlyvisible --name "^$BOX_CAPTION\$" 2>/dev/null | head -1)
    [[ -n $xid ]] || { echo "no box window"; return; }
    root=$(xwininfo -root | awk '/Window id:/ {print $4; exit}')
    top=$(printf '0x%x' "$xid")
    for _ in 1 2 3 4 5 6; do
      parent=$(xwininfo -children -id "$top" 2>/dev/null | awk '/Parent window id:/ {print $4; exit}')
      [[ -z $parent || $parent == "$root" || $parent == 0x0 ]] && break
      top=$parent
    done
    over=''
    # xwininfo lists the root's children top first: those before the box's are above it.
    for w in $(xwininfo -root -children | awk -v top="$top" '$1 == top { exit } /^ +0x[0-9a-f]+ "[1-8]"/ { print $1 "/" substr($2, 2, 1) }'); do
      [[ $(xwininfo -id "${w%/*}" 2>/dev/null | awk '/Map State:/ {print $NF}') == IsViewable ]] && over+="${w#*/} "
    done
    [[ -z $over || $(now_ms) -ge $deadline ]] && break
    sleep 0.05
  done
  echo "$over"
}
# box_click <button name>: a real left click in the middle of the button.
box_click() {
  local b
  for b in "${BOX_BUTTONS[@]}"; do
    if [[ ${b% * * * *} == "$1" ]]; then
      read -r x y w h <<<"${b##"$1" }"
      xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
      return 0
    fi
  done
  bad "box: no button $1 in [$(box_names)]"
  return 1
}
# box_keys <key>: typed into the box, which holds the keyboard focus on its default button.
box_keys() {
  [[ -n $BOX_FOCUS ]] || { bad "box: no button holds the keyboard focus"; return 1; }
  xdotool key "$1"
}
box_gone() { "$PY" "$here/atspi_box.py" wait --gone --timeout "${1:-5}" 2>>"$out/atspi.err"; }

# --- windows and the icon --------------------------------------------------------------------------------
# geometry <xid>: "x y w h viewable"
geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} /Map State:/ {v = ($NF == "IsViewable")}
    END { if (w && h) print x, y, w, h, v + 0 }'
}
# window_named <name>: the viewable window of that exact name (WM_NAME), as "xid x y w h".
window_named() {
  local xid g
  for xid in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    g=$(geometry "$xid")
    [[ ${g##* } == 1 ]] && { echo "$xid ${g% *}"; return 0; }
  done
  return 1
}
# icon_find [ms]: the program's icon (named by its tip) where a user sees it: docked in a tray (a small
# window inside the tray) or in the program's own corner window. Sets ICON_X ICON_Y (centre) ICON_W.
ICON_X='' ICON_Y='' ICON_W=''
icon_find() {
  local deadline=$(($(now_ms) + ${1:-0})) found
  while :; do
    if found=$(window_named 'リタイア！'); then
      read -r _ x y w h <<<"$found"
      if ((w >= 8 && h >= 8)); then
        ICON_X=$((x + w / 2)) ICON_Y=$((y + h / 2)) ICON_W=$w
        return 0
      fi
    fi
    (($(now_ms) >= deadline)) && return 1
    sleep 0.1
  done
}
icon_click() {
  icon_find 0 || { bad "icon: not on the screen"; return 1; }
  xdotool mousemove "$ICON_X" "$ICON_Y" click "${1:-1}"
}
# icon_placed <what>: the icon (found by icon_find) where this desktop shows it: docked in fluxbox's tray,
# no window of the program's own showing it; on a bare X server, where no tray takes it, in the program's own
# window in the bottom-right corner of the screen (the 16-pixel icon at twice its size, in a frame).
icon_placed() {
  local sw sh
  read -r sw sh < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
  if [[ $DESK == fluxbox ]]; then
    if ((ICON_W < 30)); then ok "$1: the icon is docked in the tray (${ICON_W} px)"
    else bad "$1: the icon is in a window of its own (${ICON_W} px), not in the tray"; fi
  elif ((ICON_W >= 30 && ICON_X >= sw - ICON_W && ICON_Y >= sh - ICON_W)); then
    ok "$1: the icon is in its own window in the corner (${ICON_W} px at $ICON_X,$ICON_Y)"
  else
    bad "$1: the icon is not in its own corner window (${ICON_W} px at $ICON_X,$ICON_Y on ${sw}x$sh)"
  fi
}
# record: the run record file as it is ("none" when there is none).
record() { if [[ -f $REC ]]; then cat "$REC"; else echo none; fi; }
record_of() {
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY]\n"MAJIN"=dword:%08x\n"RINGO"=dword:%08x\n' "$1" "$2"
}
# wait_running [ms]: window 1 is on the screen and the icon answers (the start-up is over).
wait_running() {
  local deadline=$(($(now_ms) + ${1:-20000}))
  until window_named 1 >/dev/null && icon_find 0; do
    (($(now_ms) >= deadline)) && return 1
    sleep 0.1
  done
}

GREETING_FIRST='このプログラムは Pentium II 以上で実行することを奨励しています。それ未満のコンピュータでは……\n\nおそろしすぎて、これ以上は私の口から言えません。'
NOTICE='前作の Whirligo ～Spinflux～、\n前々作の Whirligo を知っていると、\nよりいっそう楽しめます。'
RETIRED_TAIL='回目の実行です。\n\n前回は、リタイアしてしまったようですね。\nつらかったんでしょう。うんうん。\n\n今度こそ、正常な方法で終了してくださいね。'
CLEARED_TAIL='回目の実行です。\nあんたも好きねぇ。'

# retire_yes <how: click|key> <icon button>: the icon asks, はい ends the process within a second, exit code 0.
retire_yes() {
  icon_click "$2" || return 1
  box_wait 10 || { bad "retire: no question after a click on the icon"; return 1; }
  box_check "retire question" "Whirligo 3.1E" "リタイアしますか？" question "はい いいえ"
  local t0
  t0=$(now_ms)
  if [[ $1 == key ]]; then box_keys y; else box_click はい; fi
  if prog_wait_exit 3000; then
    local ms=$(($(now_ms) - t0))
    if ((ms <= 1000)); then ok "retire: はい ($1) ends the process (${ms} ms)"; else bad "retire: はい took ${ms} ms"; fi
    check "retire: exit code" 0 "$prog_exit"
  else
    bad "retire: the process is still there 3 s after はい"
    # What the screen shows then, and whether the question is still open (the answer never reached it).
    import -window root "$out/retire-still-there-$DESK-$prog_runs.png" 2>/dev/null
    box_wait 1 && info "retire: a box still open: [$BOX_CAPTION] [$BOX_TEXT] focus [$BOX_FOCUS]"
    # Where it is stuck (gdb, where there is one: a look for whoever reads the output, no check).
    command -v gdb >/dev/null && prog_alive &&
      timeout 30 gdb -batch -p "$prog_pid" -ex 'thread apply all bt 20' >"$out/retire-stuck-$DESK-$prog_runs.txt" 2>&1
  fi
}

# --- scenarios ---------------------------------------------------------------------------------------------

MAROON='#800000'   # the roaming windows' desktop, as a screenshot shows it
# count <file> <#RRGGBB>: how many pixels of that colour the picture holds.
count() { convert "$1" txt:- 2>/dev/null | awk -v c="$2" 'NR > 1 && $3 == c { n++ } END { print n + 0 }'; }

# splash_covers_stage1 <x> <y> <w> <h>: the splash's first stage, windows 2 and 3 released behind it at the
# screen's centre (4 not yet): the screen inside the splash, taken then, shows none of their maroon desktop.
# A picture counts only when the same windows were up before and after it was taken.
splash_covers_stage1() {
  local deadline=$(($(now_ms) + 10000)) shot=$out/splash-stage1-$DESK.png got='' w2 w3
  while (($(now_ms) < deadline)) && window_named Splash >/dev/null; do
    if w2=$(window_named 2) && w3=$(window_named 3) && ! window_named 4 >/dev/null; then
      import -window root -crop "$3x$4+$1+$2" +repage "$shot" 2>/dev/null
      if ! window_named 4 >/dev/null && window_named Splash >/dev/null && window_named 2 >/dev/null; then got=1; break; fi
    fi
    sleep 0.05
  done
  [[ -n $got ]] || { bad "splash: no picture while windows 2 and 3 alone stood behind it"; return 1; }
  local x y w h inside=1 g
  for g in "$w2" "$w3"; do
    read -r _ x y w h <<<"$g"
    ((x >= $1 && y >= $2 && x + w <= $1 + $3 && y + h <= $2 + $4)) || inside=0
  done
  ((inside)) && ok "splash: windows 2 and 3 stand inside it (${w2#* } / ${w3#* })" ||
    bad "splash: windows 2 and 3 not inside it (${w2#* } / ${w3#* })"
  check "splash: in front of windows 2 and 3 at the centre (maroon pixels in it)" 0 "$(count "$shot" "$MAROON")"
}

scenario_first_start() {
  tray_desktop_start "$DESK" || { bad "first_start: the desktop did not start"; return; }
  rm -rf "$CFG"
  prog_start
  if box_wait 15; then
    info "start to first box visible (AT-SPI sees it): $(($(now_ms) - prog_started)) ms"
    box_check "first greeting" "Whirligo KABLOOEY" "$GREETING_FIRST" warning OK
    check "first greeting: no record while it is open" none "$(record)"
    box_click OK
  else
    bad "first greeting: no box"
  fi
  if box_wait 10; then
    box_check "notice" "お知らせ" "$NOTICE" information OK
    check "notice: no record while it is open" none "$(record)"
    box_keys Return
  else
    bad "notice: no box"
  fi
  # The splash: centred, in front of the windows released behind it.
  local splash
  if splash=$(window_named Splash) || { sleep 0.5; splash=$(window_named Splash); }; then
    read -r sxid sx sy sw sh <<<"$splash"
    check "splash: centred, 427x273" "298 247 427 273" "$sx $sy $sw $sh"
    splash_covers_stage1 "$sx" "$sy" "$sw" "$sh"
    sleep 1.5
    # The X stacking, top to bottom, of the program's windows on the screen (roaming windows and splash).
    local top
    top=$(xwininfo -root -children | awk '/^ +0x[0-9a-f]+ "([1-8]|Splash)"/ {print $1}' |
      while read -r x; do [[ $(geometry "$x") == *" 1" ]] && echo "$x"; done | head -1)
    check "splash: in front of the windows shown after it" "$(printf '0x%x' "$sxid")" "$top" ||
      xwininfo -root -children >"$out/splash-stacking.txt"
  else
    bad "splash: not shown"
  fi
  if wait_running 20000; then
    ok "running: window 1 and the icon are on the screen"
    icon_placed running
    check "running: record" "$(record_of 1 1)" "$(record)"
    import -window root "$out/first_start-running.png" 2>/dev/null
    # The colour the splash check looks for is the one the windows paint their desktop in.
    local maroon
    maroon=$(count "$out/first_start-running.png" "$MAROON")
    ((maroon > 1000)) && ok "running: the windows' maroon desktop on the screen ($maroon pixels)" ||
      bad "running: only $maroon maroon pixels on the screen"
    # No: typed. The run and the record stay.
    icon_click 1 && box_wait 10 && {
      box_check "retire question (left click)" "Whirligo 3.1E" "リタイアしますか？" question "はい いいえ"
      box_keys n
      box_gone 5 && ok "retire: いいえ (key n) closes the question" || bad "retire: いいえ left the question open"
      sleep 0.3
      prog_alive && ok "retire: いいえ keeps the run" || bad "retire: いいえ ended the process"
      check "retire: いいえ keeps the record" "$(record_of 1 1)" "$(record)"
    }
    retire_yes click 1
    check "retire: record" "$(record_of 1 2)" "$(record)"
  else
    bad "running: window 1 or the icon never showed"
  fi
  prog_kill
  tray_desktop_stop
}

scenario_second_start() {
  tray_desktop_start "$DESK" || { bad "second_start: the desktop did not start"; return; }
  # The record a first run leaves when retired, whatever ran before on this desktop.
  rm -rf "$CFG"
  mkdir -p "$(dirname "$REC")"
  record_of 1 2 >"$REC"
  local before
  before=$(record)
  prog_start
  if box_wait 15; then
    box_check "second greeting" "Whirligo KABLOOEY" "2$RETIRED_TAIL" warning OK
    check "second greeting: record untouched while it is open" "$before" "$(record)"
    box_click OK
  else
    bad "second greeting: no box"
  fi
  if wait_running 20000; then
    check "running: record" "$(record_of 2 1)" "$(record)"
    icon_placed "second start"
    retire_yes key 3
    check "retire: record" "$(record_of 2 2)" "$(record)"
  else
    bad "running: window 1 or the icon never showed"
    import -window root "$out/second_start-not-running.png" 2>/dev/null
  fi
  prog_kill
  tray_desktop_stop
}

# label_hits <n>: real left clicks on window n's label, where the window is at that moment, until it is gone
# from the screen (three hits hide it; a click that misses a moving window lands on the desktop and does
# nothing). Prints the clicks it took.
label_hits() {
  local n=$1 tries=0 found xid x y w h lx ly sw sh deadline=$(($(now_ms) + 30000))
  read -r sw sh < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
  while ((tries < 150 && $(now_ms) < deadline)); do
    found=$(window_named "$n") || { echo "$tries"; return 0; }
    read -r xid x y w h <<<"$found"
    # The label: "[終了]" at (72, 56) in the window, about 32 x 12. While it is off the screen (its window
    # wrapping at an edge) no one can click it (and xdotool would take a negative number for an option):
    # look again a moment later.
    lx=$((x + 86)) ly=$((y + 62))
    if ((lx < 0 || ly < 0 || lx >= sw || ly >= sh)); then sleep 0.05; continue; fi
    xdotool mousemove "$lx" "$ly" click 1
    tries=$((tries + 1))
    sleep 0.12
  done
  echo "$tries"
  return 1
}

# hide_all_by_clicks <scenario>: every roaming window hidden by real clicks on its label. Window 8 first (it
# chases the pointer), window 1 last (7 and 8 speed up with its count).
hide_all_by_clicks() {
  local n clicks all=1
  for n in 8 2 3 4 5 6 7 1; do
    window_named "$n" >/dev/null || continue  # hidden already by a click meant for another
    if clicks=$(label_hits "$n"); then
      info "$1: window $n hidden after $clicks real clicks"
    else
      bad "$1: window $n still there after $clicks clicks (at $(window_named "$n" | cut -d' ' -f2-))"
      import -window root "$out/$1-$DESK-window-$n.png" 2>/dev/null
      box_wait 1 && info "$1: a box open: [$BOX_CAPTION] [$BOX_TEXT]"
      all=0
    fi
  done
  ((all)) && ok "$1: all eight windows hidden by real clicks on their labels"
}

scenario_won_run() {
  tray_desktop_start "$DESK" || { bad "won_run: the desktop did not start"; return; }
  # Its own record: the run's number decides the finale (the fifth run's adds boxes after the congratulation).
  rm -rf "$CFG"
  mkdir -p "$(dirname "$REC")"
  record_of 2 2 >"$REC"
  local majin=3
  prog_start
  box_wait 15 && box_click OK || bad "won_run: no greeting"
  if ! wait_running 20000; then
    bad "won_run: not running"
    prog_kill
    tray_desktop_stop
    return
  fi
  hide_all_by_clicks won_run
  if box_wait 10; then
    box_check "congratulation" "Whirligo KABLOOEY" "おめでとう！  QUILLFEN スタッフ一同" information OK
    check "congratulation: RINGO still 1 while it is open" "$(record_of "$majin" 1)" "$(record)"
    box_click OK
    if prog_wait_exit 3000; then check "won_run: exit code" 0 "$prog_exit"; else bad "won_run: still running after the congratulation"; fi
    check "won_run: record" "$(record_of "$majin" 0)" "$(record)"
  else
    bad "won_run: no congratulation"
  fi
  prog_kill
  tray_desktop_stop
}

# A record edited by hand: each damage gives the box the run record's rules give it, and the file is never
# rewritten (a read-only file is a key the user may not change: no record, so a first start; a file that
# does not parse is left for the user to mend, with a word on the standard error).
scenario_damaged_record() {
  tray_desktop_start "$DESK" || { bad "damaged_record: the desktop did not start"; return; }
  local head='Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\KABLOOEY]\n'
  local cases=(
    # name | file | mode | caption | text | icon
    "RINGO a one-character string|$head\"MAJIN\"=dword:00000003\n\"RINGO\"=\"1\"\n|644|Whirligo KABLOOEY|'RINGO' のﾃﾞｰﾀ型が不正です.|error"
    "RINGO a five-character string|$head\"MAJIN\"=dword:00000003\n\"RINGO\"=\"12345\"\n|644|Whirligo KABLOOEY|'RINGO' の取得に失敗しました.|error"
    "MAJIN missing|$head\"RINGO\"=dword:00000000\n|644|Whirligo KABLOOEY|'MAJIN' の取得に失敗しました.|error"
    "a file that does not parse|$head\"MAJIN\"=dword:00000003\n\"RINGO\"=dword:0000000Z\n|644|Whirligo KABLOOEY|$GREETING_FIRST|warning"
    "a read-only file|$head\"MAJIN\"=dword:00000005\n\"RINGO\"=dword:00000000\n|444|Whirligo KABLOOEY|$GREETING_FIRST|warning"
  )
  local c name content mode caption text icon before
  for c in "${cases[@]}"; do
    IFS='|' read -r name content mode caption text icon <<<"$c"
    rm -rf "$CFG"
    mkdir -p "$(dirname "$REC")"
    printf "$content" >"$REC"
    chmod "$mode" "$REC"
    before=$(cat "$REC"; stat -c %a "$REC")
    prog_start
    if box_wait 15; then
      box_check "damaged ($name)" "$caption" "$text" "$icon" OK
      box_click OK
      sleep 1
    else
      bad "damaged ($name): no box"
    fi
    prog_kill
    check "damaged ($name): the file is as it was" "$before" "$(cat "$REC"; stat -c %a "$REC")"
    ls "$(dirname "$REC")" | grep -q '\.new$' && bad "damaged ($name): a new file was left beside it"
    if [[ $name == "a file that does not parse" ]]; then
      grep -q "user.reg:5: " "$out/program.$prog_runs.log" && ok "damaged ($name): the standard error names the line" ||
        bad "damaged ($name): no word on the standard error"
    fi
  done
  tray_desktop_stop
}

# --- ended from outside -------------------------------------------------------------------------------------

RUNNING_TAIL='回目の実行です。\n\n前回、正常な方法で終了しなかったようですね。\n私にはわかります。うんうん。\n\n今度こそ、正常な方法で終了してくださいね。'
# values: the run record's two values as the file holds them ("MAJIN RINGO", hexadecimal as written).
values() { sed -n 's/^"\(MAJIN\|RINGO\)"=dword:\(.*\)$/\2/p' "$REC" 2>/dev/null | tr '\n' ' ' | sed 's/ $//'; }
values_of() { printf '%08x %08x' "$1" "$2"; }
# same_file <what> <copy>: the record file byte for byte as the copy.
same_file() {
  if cmp -s "$REC" "$2"; then ok "$1: the record file byte for byte as before"
  else bad "$1: the record file changed"; diff "$2" "$REC" | sed 's/^/#   /'; fi
}

# A run killed while it goes on leaves RINGO 1, and the next start greets with the improper-exit text; that
# start killed while its greeting is open leaves the file exactly as it was.
scenario_killed_running() {
  tray_desktop_start "$DESK" || { bad "killed_running: the desktop did not start"; return; }
  rm -rf "$CFG"
  mkdir -p "$(dirname "$REC")"
  record_of 6 0 >"$REC"   # the last run won
  prog_start
  if box_wait 15; then
    box_check "greeting after a won run" "Whirligo KABLOOEY" "7$CLEARED_TAIL" warning OK
    box_click OK
  else
    bad "killed_running: no greeting"
  fi
  if wait_running 20000; then
    check "running: record MAJIN 7, RINGO 1" "$(values_of 7 1)" "$(values)"
    prog_kill
    check "killed while running: record MAJIN 7, RINGO 1" "$(record_of 7 1)" "$(record)"
  else
    bad "killed_running: window 1 or the icon never showed"
  fi
  prog_kill
  cp "$REC" "$out/before-greeting"
  prog_start
  if box_wait 15; then
    box_check "greeting after a killed run" "Whirligo KABLOOEY" "8$RUNNING_TAIL" warning OK
    prog_kill
    same_file "killed during the greeting" "$out/before-greeting"
  else
    bad "killed_running: no greeting after the kill"
  fi
  prog_kill
  tray_desktop_stop
}

# A start killed at each stage before the run: while the first-run greeting is open (the file untouched), then
# during the splash (the record already written: MAJIN 1, RINGO 1), which the next start calls an improper end.
# The earlier edition's key is in the file, so no notice comes between the greeting and the splash, and a
# rewritten file keeps that key.
scenario_killed_stages() {
  tray_desktop_start "$DESK" || { bad "killed_stages: the desktop did not start"; return; }
  rm -rf "$CFG"
  mkdir -p "$(dirname "$REC")"
  { record_of 0 2; printf '\n[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\Spinflux]\n'; } >"$REC"
  cp "$REC" "$out/before-first"
  prog_start
  if box_wait 15; then
    box_check "MAJIN 0: a first run's greeting" "Whirligo KABLOOEY" "$GREETING_FIRST" warning OK
    prog_kill
    same_file "killed during the first-run greeting" "$out/before-first"
  else
    bad "killed_stages: no greeting"
  fi
  prog_kill
  prog_start
  if box_wait 15; then
    box_check "the same greeting again" "Whirligo KABLOOEY" "$GREETING_FIRST" warning OK
    box_click OK
  else
    bad "killed_stages: no greeting after the kill"
  fi
  # The splash next, no notice (the earlier edition's key is there); killed before window 1 shows.
  local deadline=$(($(now_ms) + 10000)) splash=''
  while (($(now_ms) < deadline)); do
    window_named Splash >/dev/null && { splash=1; break; }
    sleep 0.05
  done
  if [[ -n $splash ]]; then
    local up='' n
    for n in 1 2 3 4 5 6 7 8; do window_named "$n" >/dev/null && up+="$n"; done
    prog_kill
    [[ $up != *1* ]] && ok "killed during the splash (windows up: [$up])" || bad "window 1 already up when killed ([$up])"
    check "killed during the splash: record MAJIN 1, RINGO 1" "$(values_of 1 1)" "$(values)"
    grep -q '^\[HKEY_CURRENT_USER\\Software\\Quillfenworks\\Whirligo\\Spinflux\]$' "$REC" &&
      ok "killed during the splash: the earlier edition's key kept" || bad "the earlier edition's key is gone from the file"
  else
    bad "killed_stages: no splash after the greeting"
    box_wait 1 && bad "killed_stages: a box instead of the splash: [$BOX_CAPTION] [$BOX_TEXT]"
  fi
  prog_kill
  cp "$REC" "$out/before-second"
  prog_start
  if box_wait 15; then
    box_check "greeting after a kill during the splash" "Whirligo KABLOOEY" "2$RUNNING_TAIL" warning OK
    prog_kill
    same_file "killed during that greeting" "$out/before-second"
  else
    bad "killed_stages: no greeting after the kill during the splash"
  fi
  prog_kill
  tray_desktop_stop
}

# --- the session's end --------------------------------------------------------------------------------------

# The desktop's session manager, played by tests/native/session_standin.py on the run's session bus.
sm_pid='' SM_LOG=''
sm_start() {
  # The accessibility bus is up first: started later, it would join the session and end with it.
  "$PY" "$here/atspi_box.py" wait --gone --timeout 2 >/dev/null 2>>"$out/atspi.err"
  SM_LOG=$out/session-$DESK.log
  "$PY" "$here/session_standin.py" >"$SM_LOG" 2>&1 &
  sm_pid=$!
  local deadline=$(($(now_ms) + 10000))
  until grep -qx ready "$SM_LOG"; do
    (($(now_ms) < deadline)) && kill -0 "$sm_pid" 2>/dev/null || return 1
    sleep 0.05
  done
}
sm_stop() {
  [[ -n $sm_pid ]] || return 0
  kill "$sm_pid" 2>/dev/null
  wait "$sm_pid" 2>/dev/null
  sm_pid=''
}
# sm_said <regex> [ms]: a line of the manager's log matches, within the time.
sm_said() {
  local deadline=$(($(now_ms) + ${2:-0}))
  until grep -qE "$1" "$SM_LOG"; do
    (($(now_ms) < deadline)) || return 1
    sleep 0.05
  done
}
# logout: the log-off, asked of the manager as the desktop's Log Out asks it (Logout, mode 1: no
# confirmation); the stand-in answers once it is decided and done. Prints what the manager did meanwhile.
logout() {
  local mark
  mark=$(wc -l <"$SM_LOG")
  timeout 60 gdbus call --session --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager \
    --method org.gnome.SessionManager.Logout 1 >/dev/null 2>>"$out/gdbus.err" || echo "logout call failed"
  tail -n +$((mark + 1)) "$SM_LOG"
}

# The log-off asked while the game is under way is refused (the close gate of a window still up says no):
# the process and its record go on. Asked again with every window hidden (the congratulation open), it is
# not refused, and the session's end ends the process, the record still saying the run was going on.
scenario_logoff() {
  tray_desktop_start "$DESK" || { bad "logoff: the desktop did not start"; return; }
  rm -rf "$CFG"
  mkdir -p "$(dirname "$REC")"
  record_of 4 2 >"$REC"
  if ! sm_start; then
    bad "logoff: the stand-in session manager did not start"
    sm_stop
    tray_desktop_stop
    return
  fi
  prog_start
  if box_wait 15; then
    box_check "greeting" "Whirligo KABLOOEY" "5$RETIRED_TAIL" warning OK
    box_click OK
  else
    bad "logoff: no greeting"
  fi
  if ! wait_running 20000; then
    bad "logoff: window 1 or the icon never showed"
    prog_kill; sm_stop; tray_desktop_stop
    return
  fi
  sm_said '^registered com\.quillfenworks\.WhirligoKablooey ' 5000 &&
    ok "session: the program registered with the session manager" || bad "session: the program never registered"
  local said
  said=$(logout)
  if grep -q '^refused .*WhirligoKablooey' <<<"$said"; then ok "log-off: refused while windows are up ($(grep '^refused' <<<"$said"))"
  else bad "log-off: not refused while windows are up: $(tr '\n' ';' <<<"$said")"; fi
  sleep 1.5
  prog_alive && ok "log-off refused: the process keeps running" || bad "log-off refused: the process ended"
  window_named 1 >/dev/null && ok "log-off refused: window 1 still on the screen" || bad "log-off refused: window 1 gone"
  check "log-off refused: record unchanged" "$(record_of 5 1)" "$(record)"
  # The refusal holds the log-off for that round only: the cancelled log-off takes the hold away.
  local cookie
  cookie=$(sed -n 's/^inhibit \([0-9]*\) com\.quillfenworks\.WhirligoKablooey .*/\1/p' <<<"$said" | tail -1)
  if [[ -z $cookie ]]; then bad "log-off refused: the program held nothing"
  elif sm_said "^uninhibit $cookie\$" 3000; then ok "log-off refused: the program's hold released once it was cancelled"
  else bad "log-off refused: the program's hold $cookie still there after the cancel"; fi

  hide_all_by_clicks logoff
  if ! box_wait 10; then
    bad "logoff: no congratulation once every window is hidden"
    prog_kill; sm_stop; tray_desktop_stop
    return
  fi
  box_check "congratulation" "Whirligo KABLOOEY" "おめでとう！  QUILLFEN スタッフ一同" information OK
  said=$(logout)
  grep -qx allowed <<<"$said" && ok "log-off: not refused with every window hidden" ||
    bad "log-off: refused with every window hidden: $(tr '\n' ';' <<<"$said")"
  local name
  name=$(sed -n 's/^registered com\.quillfenworks\.WhirligoKablooey [^ ]* //p' "$SM_LOG" | tail -1)
  grep -qx "left $name" <<<"$said" && ok "log-off: the session's end ends the process (it left the bus)" ||
    bad "log-off: the program did not end with the session: $(tr '\n' ';' <<<"$said")"
  if prog_wait_exit 5000; then check "log-off: exit code" 0 "$prog_exit"; else bad "log-off: still running 5 s after the session's end"; fi
  check "log-off during the congratulation: record still says the run was going on" "$(record_of 5 1)" "$(record)"
  prog_kill
  sm_stop
  tray_desktop_stop
}

# --- run ----------------------------------------------------------------------------------------------------
cleanup() {
  prog_kill
  sm_stop
  tray_desktop_stop
  # The accessibility bus GTK started for our display outlives the session bus; ours by its display.
  local pid
  for pid in $(pgrep -f 'at-spi-bus-launcher|at-spi2-registryd' 2>/dev/null); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "DISPLAY=${DISPLAY:-none}" && kill "$pid" 2>/dev/null
  done
  wk_xvfb_stop
  [[ -n ${WK_NATIVE_E2E_RUNTIME:-} ]] && rm -rf "$WK_NATIVE_E2E_RUNTIME"
}
trap cleanup EXIT
wk_xvfb_start || { echo "no X display"; exit 1; }
for DESK in "${DESKTOPS[@]}"; do
  for s in "${SCENARIOS[@]}"; do
    if ((${#only[@]})); then
      want=0
      for o in "${only[@]}"; do [[ $o == "$s" ]] && want=1; done
      ((want)) || continue
    fi
    echo "# $s ($DESK)"
    "scenario_$s"
  done
done
DESK=
echo "$passed passed, $failed failed"
if ((failed == 0 && keep == 0)); then rm -rf "$out"; else echo "# output kept in $out"; fi
((failed == 0))
