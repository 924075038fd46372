#!/usr/bin/env bash
# Takes the two screenshots of the read-me from the real program: whirligo-kablooey.exe under Wine on a
# private Xvfb (1024x768, plain teal background), in a fresh throw-away prefix with the Japanese locale.
#
#   scripts/make-screenshots.sh <build dir> [--out DIR] [--keep]
#     <build dir>  the win64 build: whirligo-kablooey.exe at its top, robot.exe in tests/e2e/
#     --out        where the PNGs go (default: docs/ of this repository)
#     --keep       keep the work folder (prefix, raw shots, logs) and say where it is
#
# Writes
#   screenshot-splash.png   the start-up: the splash with its first caption "Now Loading...", cropped with a
#                           margin of background around it
#   screenshot-running.png  the whole screen a few seconds into the run: all eight windows in flight
#
# The run is a first run (fresh prefix): the two greeting boxes are answered with OK as they come.
# Splash: taken once window 2 is up and before window 4 shows (the first caption stays for about 2 s), as
# soon as two shots in a row agree (painted). All windows start at the screen centre, behind the
# stay-on-top splash (the program keeps it in front under Wine as Windows does).
# Running: from RUN_SECONDS after the splash has gone (no box open), the first moment at which all eight
# windows are wholly on the screen and at least GAP pixels apart. For each look the program is paused
# (SIGSTOP) so that the positions read (xwininfo, the X stacking, which is what the screen shows) and the
# picture taken (`import -window root`) belong to the same moment; it is resumed at once. A look counts only
# when all eight windows show the same picture (none caught half-drawn after a move). Motion is driven by
# the tick count only, so the moment found is much the same from run to run.
#
# Background: `xsetroot -solid` when it is installed, else ImageMagick's `display -window root` (same
# result). Xvfb resets (and forgets the root background) whenever its last client leaves, so an idle
# `xev -root` keeps one connection open for the whole run.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=scripts/wine-env.sh
source "$here/wine-env.sh"

BACKGROUND=${WK_SHOT_BACKGROUND:-#008080}   # the classic Windows desktop teal
RUN_SECONDS=${WK_SHOT_RUN_SECONDS:-3}
SPLASH_MARGIN=60

usage() { echo "usage: $0 <build dir> [--out DIR] [--keep]" >&2; exit 1; }
build='' outdir=$root/docs keep=0
while (($#)); do
  case $1 in
    --out) [[ $# -ge 2 ]] || usage; outdir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -*) usage ;;
    *) [[ -z $build ]] || usage; build=$1; shift ;;
  esac
done
[[ -n $build ]] || usage
build=$(cd "$build" && pwd) || exit 1
EXE=$build/whirligo-kablooey.exe
EXE_NAME=whirligo-kablooey.exe
WK_ROBOT_EXE=$build/tests/e2e/robot.exe
for f in "$EXE" "$WK_ROBOT_EXE"; do
  [[ -f $f ]] || { echo "screenshots: missing $f (build the win64 preset first)" >&2; exit 1; }
done
for tool in Xvfb import convert xwininfo xev; do
  command -v "$tool" >/dev/null || { echo "screenshots: missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -n $WK_WINE && -n $WK_WINESERVER ]] || { echo "screenshots: missing wine (bash scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$outdir" && outdir=$(cd "$outdir" && pwd) || exit 1

work=$(mktemp -d /tmp/wk-screenshots.XXXXXX)
log() { echo "screenshots: $*" >&2; }
now_ms() { local t; t=$(date +%s%N); echo $((t / 1000000)); }
kv() { local k=$1 line; while IFS= read -r line; do [[ $line == "$k="* ]] && { printf '%s' "${line#"$k="}"; return; }; done; }
robot() { "$WK_WINE" "$WK_ROBOT_EXE" "$@" 2>>"$work/robot.err"; }

# Our processes by tag (PID and start time, scripts/wine-env.sh): an ended one's PID may belong to another
# process by then, which must not be stopped or killed.
prog_pid='' prog_tag='' keeper_pid='' keeper_tag=''
cleanup() {
  if [[ -n $prog_pid ]] && wk_pid_signal KILL "$prog_tag"; then wait "$prog_pid" 2>/dev/null; fi
  wk_prefix_end
  if [[ -n $keeper_pid ]]; then wk_pid_end "$keeper_tag"; fi
  wk_xvfb_stop
  if ((keep)); then log "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() { log "$*"; log "logs: $work (kept)"; keep=1; exit 1; }

# visible <caption>: whether that window of the program is visible now.
visible() { robot find --exe-name "$EXE_NAME" --caption "$1" --visible --timeout 0 >/dev/null; }

# shot_stable <file>: a whole-screen shot, taken again until two in a row agree (everything painted).
shot_stable() {
  local i prev='' sum
  for ((i = 0; i < 20; i++)); do
    timeout -k 2 10 import -window root "$1" 2>/dev/null || return 1
    sum=$(convert "$1" rgb:- 2>/dev/null | md5sum)
    [[ $sum == "$prev" ]] && return 0
    prev=$sum
    sleep 0.1
  done
  return 1
}

# finish <raw png> <out png> [crop]: small and reproducible: no metadata, no dates, a palette when the
# colours fit in one (lossless).
finish() {
  local args=("$1")
  [[ -n ${3:-} ]] && args+=(-crop "$3" +repage)
  local n
  n=$(convert "${args[@]}" -format '%k' info:)
  local fmt=''
  ((n <= 256)) && fmt=PNG8:
  convert "${args[@]}" -strip -define png:exclude-chunks=date,time -define png:compression-level=9 \
    "$fmt$2" || return 1
  log "wrote $2 ($(identify -format '%wx%h' "$2"), $n colours, $(stat -c %s "$2") bytes)"
}

# --- the stage ---------------------------------------------------------------------------------------------
wk_locale || fail "cannot make the ja_JP.UTF-8 locale available (package: locales)"
wk_xvfb_start || fail "no Xvfb display"
xev -root -event property >/dev/null 2>&1 &
keeper_pid=$!
keeper_tag=$(wk_pid_tag "$keeper_pid")
sleep 0.2
if command -v xsetroot >/dev/null; then
  xsetroot -solid "$BACKGROUND"
else
  display -window root -size 8x8 "xc:$BACKGROUND" 2>/dev/null   # exits 1 even when done
fi
log "display $DISPLAY, background $BACKGROUND; preparing a fresh prefix (about 15 s)"
wk_prefix_init "$work/prefix" --hide-wine-tray || fail "wk_prefix_init failed"
acp=$(wk_check_acp "$WK_ROBOT_EXE" 2>/dev/null | tr -d '\r')
[[ $acp == 932 ]] || fail "the prefix took code page [$acp], not 932: Japanese text would not render"

"$WK_WINE" "$EXE" >"$work/program.log" 2>&1 &
prog_pid=$!
prog_tag=$(wk_pid_tag "$prog_pid") || fail "the program ended at once"

# --- start-up: answer the greetings, then the splash with its first caption ----------------------------------
deadline=$(($(now_ms) + 60000))
while :; do
  (($(now_ms) < deadline)) || fail "the splash did not show with window 2 within 60 s"
  wk_pid_alive "$prog_tag" || fail "the program ended during the start-up"
  if visible Splash && visible 2; then break; fi
  if r=$(robot wait-box --exe-name "$EXE_NAME" --timeout 250); then
    log "greeting box [$(kv caption <<<"$r")]: $(kv text <<<"$r")"
    robot answer-box OK --box "$(kv box <<<"$r")" >/dev/null || fail "could not answer the box"
  fi
done
shot_stable "$work/splash.png" || fail "the splash did not settle"
visible 4 && fail "window 4 showed before the splash shot: the caption had already changed"
r=$(robot info Splash --exe-name "$EXE_NAME") || fail "no splash window"
IFS=, read -r l t rr bb <<<"$(kv rect <<<"$r")"
((rr - l == 427 && bb - t == 273)) || log "note: the splash is $((rr - l))x$((bb - t)), not 427x273"
crop="$((rr - l + 2 * SPLASH_MARGIN))x$((bb - t + 2 * SPLASH_MARGIN))+$((l - SPLASH_MARGIN))+$((t - SPLASH_MARGIN))"
finish "$work/splash.png" "$outdir/screenshot-splash.png" "$crop" || fail "could not write the splash shot"

# --- the run: all eight up, splash gone, a few seconds of flight ---------------------------------------------
# geometry: "<n> WxH+X+Y" per window 1..8 as the X server has them (Wine names each X window after its caption).
geometry() {
  xwininfo -root -children | awk -v exe="\"$EXE_NAME\"" '
    index($0, exe) && $2 ~ /^"[1-8]":$/ {
      for (i = 3; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { print substr($2, 2, 1), $i; break }
    }' | sort -n
}
# spread <geometry>: all eight windows wholly on the screen, none closer than GAP pixels to another.
GAP=8
spread() {
  awk -v sw="$sw" -v sh="$sh" -v gap="$GAP" '
    { if (!match($2, /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/)) exit 1
      split($2, v, /[x+]/); n++; W[n] = v[1]; H[n] = v[2]; X[n] = v[3]; Y[n] = v[4] }
    END {
      if (n != 8) exit 1
      for (i = 1; i <= n; i++) {
        if (X[i] < 0 || Y[i] < 0 || X[i] + W[i] > sw || Y[i] + H[i] > sh) exit 1
        for (j = i + 1; j <= n; j++)
          if (X[i] < X[j] + W[j] + gap && X[j] < X[i] + W[i] + gap && Y[i] < Y[j] + H[j] + gap && Y[j] < Y[i] + H[i] + gap) exit 1
      }
      exit 0
    }' <<<"$1"
}
# painted <png> <geometry>: every window shows the same picture at its place (no half-drawn move).
painted() {
  local g sums
  sums=$(while read -r _ g; do convert "$1" -crop "$g" +repage rgb:- | md5sum; done <<<"$2" | sort -u | wc -l)
  [[ $sums == 1 ]]
}

read -r sw sh < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
deadline=$(($(now_ms) + 30000))
until visible 8 && ! visible Splash; do
  (($(now_ms) < deadline)) || fail "the run did not start within 30 s of the splash"
  wk_pid_alive "$prog_tag" || fail "the program ended during the start-up"
  sleep 0.1
done
sleep "$RUN_SECONDS"
robot wait-box --exe-name "$EXE_NAME" --timeout 0 >/dev/null && fail "a box is open during the run"
# The windows are photographed where all eight are apart: the program is paused (SIGSTOP) for each look, so
# that the positions read and the picture taken belong to the same moment, and resumed at once.
deadline=$(($(now_ms) + 40000)) got=0 looks=0
while (($(now_ms) < deadline)); do
  wk_pid_alive "$prog_tag" || fail "the program ended during the run"
  wk_pid_signal STOP "$prog_tag"
  looks=$((looks + 1))
  g=$(geometry)
  if spread "$g"; then
    sleep 0.05   # let the X server finish what was already sent
    if timeout -k 2 10 import -window root "$work/running.png" 2>/dev/null && [[ $(geometry) == "$g" ]] && painted "$work/running.png" "$g"; then
      got=1
    fi
  fi
  wk_pid_signal CONT "$prog_tag"
  ((got)) && break
  sleep 0.05
done
((got)) || fail "no moment with all eight windows apart and on the screen within 40 s ($looks looks)"
log "running shot after $looks looks: $(tr '\n' ' ' <<<"$g")"
finish "$work/running.png" "$outdir/screenshot-running.png" || fail "could not write the running shot"
