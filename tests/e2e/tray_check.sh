#!/usr/bin/env bash
# The notification-area icon through the real desktop, once per kind of desktop: with no tray (Wine's own tray
# window), in fluxbox's toolbar tray and in trayer (XEmbed trays). Each in a fresh X server and prefix: the
# program is started as the play command starts it (the tray companion of scripts/wine-env.sh running), its
# greetings answered, then its icon looked for where a user would see it, its pixels checked, and real
# pointer clicks through the X server sent on it: left and right button each bring the retire question,
# answered No. Prints one `ok`/`FAIL` line per check, `#` lines with figures, and "N passed, N failed".
#
#   tray_check.sh <build dir> [--out DIR] [--keep] [--only none|fluxbox|trayer]... [--no-fix]
#     --no-fix  without the tray companion (shows what the play command works around)
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
# shellcheck source=tray.sh
source "$here/tray.sh"

usage() { echo "usage: $0 <build dir> [--out DIR] [--keep] [--only none|fluxbox|trayer]... [--no-fix]" >&2; exit 1; }
build='' out='' keep=0 only=() fix=1
while (($#)); do
  case $1 in
    --out) out=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --only) only+=("$2"); shift 2 ;;
    --no-fix) fix=0; shift ;;
    -*) usage ;;
    *) build=$1; shift ;;
  esac
done
[[ -n $build ]] || usage
build=$(cd "$build" && pwd) || exit 1
EXE=$build/whirligo-kablooey.exe EXE_NAME=whirligo-kablooey.exe
export WK_ROBOT_EXE=$build/tests/e2e/robot.exe
for f in "$EXE" "$WK_ROBOT_EXE"; do [[ -f $f ]] || { echo "missing $f: build the win64 preset first" >&2; exit 1; }; done
for tool in Xvfb xwininfo xprop xdotool import convert python3 fluxbox trayer; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done
((${#only[@]})) || only=(none fluxbox trayer)
own_out=0
[[ -n $out ]] || { out=$(mktemp -d /tmp/wk-tray-check.XXXXXX); own_out=1; }
mkdir -p "$out" && out=$(cd "$out" && pwd)

passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok   - $1"; }
bad() { failed=$((failed + 1)); echo "FAIL - $1"; }
now_ms() { local t; t=$(date +%s%N); echo $((t / 1000000)); }
kv() { local k=$1 line; while IFS= read -r line; do [[ $line == "$k="* ]] && { printf '%s' "${line#"$k="}"; return; }; done; }
robot() { "$WK_WINE" "$WK_ROBOT_EXE" "$@" 2>>"$out/robot.err"; }

wk_locale || { echo "no ja_JP.UTF-8 locale" >&2; exit 1; }

prog_pid=''
prog_alive() { [[ -n $prog_pid ]] && kill -0 "$prog_pid" 2>/dev/null; }
prog_kill() { if prog_alive; then kill -9 "$prog_pid" 2>/dev/null; wait "$prog_pid" 2>/dev/null; fi; prog_pid=''; }

# Answers the start-up's boxes (greetings: OK) until window 1 is visible.
until_running() {
  local deadline=$(($(now_ms) + 40000)) r box
  while (($(now_ms) < deadline)); do
    prog_alive || return 1
    robot find --exe-name "$EXE_NAME" --caption 1 --visible --timeout 0 >/dev/null && return 0
    if r=$(robot wait-box --exe-name "$EXE_NAME" --timeout 250); then
      box=$(kv box <<<"$r")
      robot answer-box IDOK --box "$box" >/dev/null
    fi
  done
  return 1
}

# click_for_question <button> <name>: real clicks on the icon until the retire question opens (sets BOX).
# A click is held back while a window lies over the icon (the roaming windows fly over trays that have no
# window manager above them); one that was sent and brought no question within 5 s is a failure.
BOX='' HELD=0 CLICK_MS=0
click_for_question() {
  local button=$1 deadline=$(($(now_ms) + 20000)) rc t
  BOX='' HELD=0
  while (($(now_ms) < deadline)); do
    t=$(now_ms)
    tray_icon_click "$button"
    rc=$?
    if ((rc == 2)); then HELD=$((HELD + 1)); sleep 0.1; continue; fi
    ((rc == 0)) || return 1
    BOX=$(robot wait-box --exe-name "$EXE_NAME" --timeout 5000) || return 1
    CLICK_MS=$(($(now_ms) - t))
    return 0
  done
  return 1
}

# answer_by_click NO|YES: a real pointer click on that button of the question box, its place read right before
# the click; true when the box has gone. (The keyboard is proven in program_e2e.sh. Here, in a stand-alone
# XEmbed tray with no window manager, the tray takes the keyboard focus back after the click on the docked
# icon, so a user clicks the box's button, as this does.)
answer_by_click() {
  local box btn l t r b deadline
  box=$(kv box <<<"$BOX") btn=$(kv "button.$1.hwnd" <<<"$BOX")
  IFS=, read -r l t r b <<<"$(kv rect <<<"$(robot info "$btn" 2>/dev/null)")"
  [[ -n $b ]] || { bad "$d: no button $1 in the question"; return 1; }
  xdotool mousemove --sync $(((l + r) / 2)) $(((t + b) / 2)) click 1
  deadline=$(($(now_ms) + 3000))
  while (($(now_ms) < deadline)); do
    [[ $(kv visible <<<"$(robot info "$box" 2>/dev/null)") == 1 ]] || return 0
    sleep 0.05
  done
  bad "$d: a click on $1 did not close the question"
  return 1
}

run_desktop() {
  local d=$1 dir=$out/$1 t0 t_icon want_kind text caption
  mkdir -p "$dir"
  echo "# desktop: $d$( ((fix)) || echo ' (without the tray companion)')"
  wk_xvfb_start || { bad "$d: no X server"; return; }
  if ! tray_desktop_start "$d"; then bad "$d: desktop did not start"; wk_xvfb_stop; return; fi
  if ! wk_prefix_init "$dir/prefix" "${TRAY_PREFIX_OPTS[@]}"; then
    bad "$d: prefix"; tray_desktop_stop; wk_xvfb_stop; return
  fi
  ((fix)) && wk_tray_fix_start "$dir/tray-fix.log"

  t0=$(now_ms)
  "$WK_WINE" "$EXE" >"$dir/program.log" 2>&1 &
  prog_pid=$!
  if ! until_running; then
    bad "$d: program running (window 1 visible after the greetings)"
  else
    local t_running
    t_running=$(now_ms)
    want_kind=xembed
    [[ $d == none ]] && want_kind=wine-tray
    if tray_icon_find 30000; then
      t_icon=$(($(now_ms) - t0))
      if [[ $TRAY_ICON_KIND == "$want_kind" ]]; then
        ok "$d: icon in the $want_kind ($TRAY_ICON_XID at ${TRAY_ICON_RECT[*]})"
      else
        bad "$d: icon in the $want_kind: found in the $TRAY_ICON_KIND ($TRAY_ICON_XID)"
      fi
      echo "# $d: program start to icon on screen: $t_icon ms (window 1 seen to icon: $(($(now_ms) - t_running)) ms)"
      # Drawn within 3 s of being found, seen while nothing covers it.
      local drawn=1 deadline=$(($(now_ms) + 3000)) t1
      t1=$(now_ms)
      until ! tray_icon_covered && tray_icon_drawn "$dir/shot.png" && ! tray_icon_covered; do
        (($(now_ms) < deadline)) || { drawn=0; break; }
        sleep 0.2
        tray_icon_find 0
      done
      convert "$dir/shot.png" -crop "${TRAY_ICON_RECT[2]}x${TRAY_ICON_RECT[3]}+${TRAY_ICON_RECT[0]}+${TRAY_ICON_RECT[1]}" \
        +repage -scale 800% "$dir/icon.png" 2>/dev/null
      if ((drawn)); then
        ok "$d: icon drawn (black $TRAY_ICON_BLACK, white $TRAY_ICON_WHITE, differing from $TRAY_ICON_BG: $TRAY_ICON_OTHER)"
        echo "# $d: icon found to icon drawn: $(($(now_ms) - t1)) ms"
      else
        bad "$d: icon drawn: black $TRAY_ICON_BLACK of $(_tray_icon_black_pixels), white $TRAY_ICON_WHITE, differing from $TRAY_ICON_BG: $TRAY_ICON_OTHER"
        cp "$dir/shot.png" "$dir/not-drawn.png" 2>/dev/null
      fi

      local button name
      for button in 1 3; do
        name=left
        ((button == 3)) && name=right
        if click_for_question "$button"; then
          text=$(kv text <<<"$BOX") caption=$(kv caption <<<"$BOX")
          if [[ $text == 'リタイアしますか？' && $caption == 'Whirligo 3.1E' ]]; then
            ok "$d: real $name click on the icon asks リタイアしますか？ (Whirligo 3.1E)"
          else
            bad "$d: real $name click on the icon: box [$caption] [$text]"
          fi
          echo "# $d: $name click to question: $CLICK_MS ms (clicks held back while covered: $HELD)"
          answer_by_click NO
          sleep 0.5
          if prog_alive; then ok "$d: No keeps the program running"; else bad "$d: No keeps the program running"; fi
        else
          bad "$d: real $name click on the icon asks リタイアしますか？: no question (clicks held back: $HELD)"
          import -window root "$dir/no-question-$name.png" 2>/dev/null
        fi
      done

      # The shell sends the icon's callback (it is not posted): a confirmed retire must still end the process
      # at once.
      if prog_alive && click_for_question 1 && answer_by_click YES; then
        local t_yes ended='' rc
        t_yes=$(now_ms)
        while (($(now_ms) - t_yes < 5000)); do prog_alive || { ended=$(($(now_ms) - t_yes)); break; }; sleep 0.02; done
        if [[ -n $ended ]]; then
          wait "$prog_pid"
          rc=$?
          prog_pid=''
          if ((ended <= 1000 && rc == 0)); then ok "$d: Yes (clicked) ends the process within 1 s ($ended ms), exit code 0"
          else bad "$d: Yes ends the process within 1 s with exit code 0: $ended ms, exit code $rc"; fi
        else bad "$d: Yes ends the process: still running 5 s later"; fi
      else
        bad "$d: a last click on the icon asks again, answered Yes"
      fi
    else
      bad "$d: icon on screen within 30 s of the start"
      import -window root "$dir/no-icon.png" 2>/dev/null
      xwininfo -root -tree >"$dir/tree.txt" 2>&1
    fi
  fi
  if [[ -n ${WK_TRAY_FIX_PID:-} && -r /proc/$WK_TRAY_FIX_PID/stat ]]; then
    local ticks
    ticks=$(awk '{print $14 + $15}' "/proc/$WK_TRAY_FIX_PID/stat")
    echo "# $d: tray companion: $(grep -c ' at ' "$dir/tray-fix.log") geometries sent, CPU time $((ticks * 1000 / $(getconf CLK_TCK))) ms over $((($(now_ms) - t0) / 1000)) s"
  fi
  prog_kill
  wk_tray_fix_stop
  wk_prefix_end
  tray_desktop_stop
  wk_xvfb_stop
}

for d in "${only[@]}"; do run_desktop "$d"; done

if ((failed == 0 && keep == 0 && own_out == 1)); then rm -rf "$out"; else echo "# logs: $out"; fi
echo "$passed passed, $failed failed"
((failed == 0))
