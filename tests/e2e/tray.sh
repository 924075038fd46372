# shellcheck shell=bash disable=SC2034  # the TRAY_* results are for the callers
# The notification-area icon on a real X desktop, for the end-to-end scripts: a desktop with or without a
# tray on the current $DISPLAY, where the program's icon is on the screen, and real pointer clicks on it
# through the X server. Source it after scripts/wine-env.sh; it defines functions and TRAY_* variables only.
# Needs xwininfo and xprop (x11-utils), xdotool, import and convert (imagemagick), python3, and for the
# desktops fluxbox and trayer.
#
#   tray_desktop_start none|fluxbox|trayer
#       none: a bare X server (Wine shows its own tray window, "Wine System Tray"); fluxbox: the window
#       manager with its toolbar's XEmbed tray, in a private configuration (no wallpaper, no dialogs);
#       trayer: the stand-alone XEmbed tray, bottom right, without a window manager. Waits until the tray
#       owns the system-tray selection (none: checks that nobody does). Sets TRAY_DESKTOP. (Whether Wine
#       leaves its windows to a window manager is decided from the display by the play command's code, which
#       wk_prefix_init runs.)
#   tray_desktop_stop
#       stops only the processes tray_desktop_start started (by PID and start time: see wk_pid_tag) and
#       removes its configuration.
#   tray_owner
#       prints the X window that owns _NET_SYSTEM_TRAY_S<screen> (0x0: no XEmbed tray on the display).
#   tray_icon_find [ms]
#       waits up to ms (default 0: one look) for our icon, i.e. of a Wine process of $WINEPREFIX, either
#       docked into an XEmbed tray (a window of explorer.exe, child of the tray, with _XEMBED_INFO) or in
#       Wine's own tray window (found by its name; our program's icon is its first one). Sets TRAY_ICON_KIND
#       (xembed | wine-tray), TRAY_ICON_XID (the X window holding it), TRAY_ICON_RECT (x y w h on the
#       screen), TRAY_ICON_X / TRAY_ICON_Y (its centre) and TRAY_ICON_TOP (its top-level X window).
#   tray_icon_covered
#       true when a mapped top-level window lies over (part of) the icon, above the icon's own top-level
#       (the X stacking: what the screen shows and where the X server sends a click).
#   tray_icon_click [button]
#       real input: looks the icon up again, then `xdotool mousemove X Y click <button>` (1 left, the
#       default; 3 right) and puts the pointer back. Returns 2 and sends nothing while the icon is covered.
#   tray_icon_pixels <shot.png>
#       a screenshot of the root window, and the icon's rectangle counted: TRAY_ICON_BG (the colour at the
#       rectangle's corner, outside the round face: the tray's background), TRAY_ICON_BLACK,
#       TRAY_ICON_WHITE and TRAY_ICON_OTHER (pixels that differ from that background).
#   tray_icon_drawn <shot.png>
#       tray_icon_pixels, then true when the face is there: at least 3/4 of its black pixels
#       (resources/icon.txt) are black on the screen and some pixels differ from the background.

TRAY_DESKTOP='' TRAY_DESKTOP_PIDS=() TRAY_DESKTOP_DIR=''
TRAY_ICON_KIND='' TRAY_ICON_XID='' TRAY_ICON_RECT=() TRAY_ICON_X='' TRAY_ICON_Y='' TRAY_ICON_TOP=''
TRAY_ICON_BG='' TRAY_ICON_BLACK=0 TRAY_ICON_WHITE=0 TRAY_ICON_OTHER=0
_TRAY_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

_tray_log() { echo "tray: $*" >&2; }
_tray_now_ms() { local t; t=$(date +%s%N); echo $((t / 1000000)); }

# --- desktops ----------------------------------------------------------------------------------------------

tray_owner() {
  python3 - <<'PY'
import ctypes, ctypes.util
x = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
x.XOpenDisplay.restype, x.XOpenDisplay.argtypes = ctypes.c_void_p, [ctypes.c_char_p]
x.XDefaultScreen.restype, x.XDefaultScreen.argtypes = ctypes.c_int, [ctypes.c_void_p]
x.XInternAtom.restype, x.XInternAtom.argtypes = ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype, x.XGetSelectionOwner.argtypes = ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
if not d:
    raise SystemExit('tray_owner: cannot open the display')
atom = x.XInternAtom(d, b'_NET_SYSTEM_TRAY_S%d' % x.XDefaultScreen(d), False)
print('0x%x' % x.XGetSelectionOwner(d, atom))
PY
}

# _tray_wait_owner <ms>: until the system-tray selection has an owner.
_tray_wait_owner() {
  local deadline=$(($(_tray_now_ms) + $1)) o
  while :; do
    o=$(tray_owner) || return 1
    [[ $o != 0x0 ]] && return 0
    (($(_tray_now_ms) < deadline)) || return 1
    sleep 0.1
  done
}

# Remembered by tag: one that died early must not have its PID, taken over by another process since,
# signalled at the stop.
_tray_spawn() {
  "$@" </dev/null >>"$TRAY_DESKTOP_DIR/desktop.log" 2>&1 &
  TRAY_DESKTOP_PIDS+=("$(wk_pid_tag "$!" || echo "$!:gone")")
}

tray_desktop_start() {
  local kind=${1:?usage: tray_desktop_start none|fluxbox|trayer}
  [[ -n ${DISPLAY:-} ]] || { _tray_log "DISPLAY is not set"; return 1; }
  [[ -z $TRAY_DESKTOP ]] || { _tray_log "a desktop ($TRAY_DESKTOP) is already started"; return 1; }
  TRAY_DESKTOP_DIR=$(mktemp -d /tmp/wk-tray-desktop.XXXXXX) || return 1
  TRAY_DESKTOP=$kind TRAY_DESKTOP_PIDS=()
  case $kind in
    none)
      [[ $(tray_owner) == 0x0 ]] || { _tray_log "this display already has a tray"; tray_desktop_stop; return 1; }
      ;;
    fluxbox)
      # A private home: fluxbox writes its files there, never into the user's ~/.fluxbox. Debian's default
      # style would set a wallpaper through fbsetbg, which opens an error dialog on a bare Xvfb; "background:
      # none" keeps the root window as it is. The toolbar holds the system tray as in Debian's default.
      local home=$TRAY_DESKTOP_DIR/home
      mkdir -p "$home/.fluxbox"
      printf '%s\n' 'session.screen0.toolbar.tools: workspacename, iconbar, systemtray, clock' \
        'session.screen0.toolbar.widthPercent: 100' 'session.screen0.toolbar.placement: BottomCenter' \
        'session.screen0.strftimeFormat: %H:%M' \
        'session.styleFile: /usr/share/fluxbox/styles/Squared_for_Debian' \
        "session.styleOverlay: $home/.fluxbox/overlay" >"$home/.fluxbox/init"
      printf 'background: none\n' >"$home/.fluxbox/overlay"
      HOME=$home _tray_spawn fluxbox -rc "$home/.fluxbox/init"
      ;;
    trayer)
      _tray_spawn trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel \
        --height 24 --transparent false --tint 0x808080
      ;;
    *) _tray_log "unknown desktop $kind (none, fluxbox, trayer)"; tray_desktop_stop; return 1 ;;
  esac
  if [[ $kind != none ]] && ! _tray_wait_owner 15000; then
    _tray_log "$kind: no tray within 15 s (log: $TRAY_DESKTOP_DIR/desktop.log)"
    cat "$TRAY_DESKTOP_DIR/desktop.log" >&2
    tray_desktop_stop
    return 1
  fi
  return 0
}

tray_desktop_stop() {
  local tag
  # wk_pid_end: TERM, then KILL after 5 s: fluxbox can hang for good inside its own SIGTERM handler (seen: a
  # futex wait there, under load), and a plain wait would then never return.
  for tag in "${TRAY_DESKTOP_PIDS[@]}"; do wk_pid_signal TERM "$tag"; done
  for tag in "${TRAY_DESKTOP_PIDS[@]}"; do wk_pid_end "$tag"; done
  [[ -n $TRAY_DESKTOP_DIR && -d $TRAY_DESKTOP_DIR ]] && rm -rf "$TRAY_DESKTOP_DIR"
  TRAY_DESKTOP='' TRAY_DESKTOP_PIDS=() TRAY_DESKTOP_DIR=''
  return 0
}

# --- finding the icon ------------------------------------------------------------------------------------

# _tray_ours <xid>: the window belongs to a Wine process of $WINEPREFIX (Wine sets _NET_WM_PID).
_tray_ours() {
  local pid env
  pid=$(xprop -id "$1" _NET_WM_PID 2>/dev/null | sed -n 's/^_NET_WM_PID(CARDINAL) = \([0-9]*\)$/\1/p')
  [[ -n $pid && -r /proc/$pid/environ ]] || return 1
  env=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^WINEPREFIX=//p')
  [[ -n $env && $(realpath -m "$env") == $(realpath -m "${WINEPREFIX:-}") ]]
}

# _tray_geometry <xid>: "x y w h viewable" (absolute, viewable 1/0).
_tray_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} /Map State:/ {v = ($NF == "IsViewable")}
    END { if (w && h) print x, y, w, h, v + 0 }'
}

# _tray_top <xid>: the top-level ancestor (child of the root window).
_tray_top() {
  local w=$1 p root
  root=$(xwininfo -root 2>/dev/null | awk '/Window id:/ {print $4; exit}')
  while :; do
    p=$(xwininfo -children -id "$w" 2>/dev/null | awk '/Parent window id:/ {print $4; exit}')
    [[ -n $p ]] || return 1
    [[ $p == "$root" ]] && { echo "$w"; return 0; }
    w=$p
  done
}

# One look. A docked icon is an explorer.exe window below the top level (the tray is its parent) carrying
# _XEMBED_INFO; Wine's own tray window is a top-level window named "Wine System Tray" (under a window
# manager the X window is its client area; without one it also holds the caption Wine draws, with a 1-pixel
# border), icons in one row from its client's top-left corner, each as wide and high as the row (20 pixels
# at 96 dpi: the small icon and 2 on each side), eight places wide at least.
_tray_icon_look() {
  local tree xid g x y w h v s b
  tree=$(xwininfo -root -tree 2>/dev/null) || return 1
  for xid in $(awk '/\("explorer\.exe" "explorer\.exe"\)/ && /^        +0x/ {print $1}' <<<"$tree"); do
    xprop -id "$xid" _XEMBED_INFO 2>/dev/null | grep -q '^_XEMBED_INFO(' || continue
    _tray_ours "$xid" || continue
    g=$(_tray_geometry "$xid") || continue
    read -r x y w h v <<<"$g"
    ((v)) || continue
    TRAY_ICON_KIND=xembed TRAY_ICON_XID=$xid TRAY_ICON_RECT=("$x" "$y" "$w" "$h")
    TRAY_ICON_X=$((x + w / 2)) TRAY_ICON_Y=$((y + h / 2)) TRAY_ICON_TOP=$(_tray_top "$xid")
    return 0
  done
  for xid in $(awk '/"Wine System Tray": \("explorer\.exe"/ {print $1}' <<<"$tree"); do
    _tray_ours "$xid" || continue
    g=$(_tray_geometry "$xid") || continue
    read -r x y w h v <<<"$g"
    ((v)) || continue
    s=$((w / 8)) b=$(((w - 8 * (w / 8)) / 2))
    ((s > 0)) || continue
    TRAY_ICON_KIND=wine-tray TRAY_ICON_XID=$xid
    TRAY_ICON_RECT=("$((x + b))" "$((y + h - b - s))" "$s" "$s")
    TRAY_ICON_X=$((x + b + s / 2)) TRAY_ICON_Y=$((y + h - b - s + s / 2)) TRAY_ICON_TOP=$(_tray_top "$xid")
    return 0
  done
  return 1
}

tray_icon_find() {
  local deadline=$(($(_tray_now_ms) + ${1:-0}))
  TRAY_ICON_KIND='' TRAY_ICON_XID='' TRAY_ICON_RECT=() TRAY_ICON_X='' TRAY_ICON_Y='' TRAY_ICON_TOP=''
  while :; do
    _tray_icon_look && return 0
    (($(_tray_now_ms) < deadline)) || return 1
    sleep 0.1
  done
}

# The root's children come bottom to top; only those above the icon's top level, mapped, and overlapping
# the icon's rectangle count.
tray_icon_covered() {
  [[ -n $TRAY_ICON_TOP ]] || return 1
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk -v top="$TRAY_ICON_TOP" -v x="${TRAY_ICON_RECT[0]}" \
    -v y="${TRAY_ICON_RECT[1]}" -v w="${TRAY_ICON_RECT[2]}" -v h="${TRAY_ICON_RECT[3]}" '
    $1 == top { above = 1; next }
    above && $1 ~ /^0x/ {
      g = ""
      for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]-?[0-9]+[+-]-?[0-9]+$/) { g = $i; break }
      if (!g) next
      n = split(g, v, /[x+]/)
      if (n == 4 && v[3] < x + w && x < v[3] + v[1] && v[4] < y + h && y < v[4] + v[2]) print $1
    }'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}

tray_icon_click() {
  local button=${1:-1}
  tray_icon_find 0 || { _tray_log "no icon to click"; return 1; }
  tray_icon_covered && return 2
  xdotool mousemove "$TRAY_ICON_X" "$TRAY_ICON_Y" click "$button" mousemove restore
}

# --- pixels ------------------------------------------------------------------------------------------------

tray_icon_pixels() {
  local shot=${1:?usage: tray_icon_pixels <shot.png>} x y w h counts
  ((${#TRAY_ICON_RECT[@]} == 4)) || { _tray_log "no icon found yet"; return 1; }
  read -r x y w h <<<"${TRAY_ICON_RECT[*]}"
  timeout -k 2 10 import -window root "$shot" 2>/dev/null || { _tray_log "import failed"; return 1; }
  counts=$(convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage txt:- 2>/dev/null | awk '
    NR == 1 { next }
    { c = $3; if (NR == 2) bg = c; if (c == "#000000") k++; if (c == "#FFFFFF") wh++; if (c != bg) o++ }
    END { print bg, k + 0, wh + 0, o + 0 }')
  read -r TRAY_ICON_BG TRAY_ICON_BLACK TRAY_ICON_WHITE TRAY_ICON_OTHER <<<"$counts"
  [[ -n $TRAY_ICON_BG ]]
}

# The face's black pixels: the '0' characters of the icon's pixel map.
_tray_icon_black_pixels() { grep -v '^#' "$_TRAY_HERE/../../resources/icon.txt" | tr -cd '0' | wc -c; }

tray_icon_drawn() {
  tray_icon_pixels "$1" || return 1
  local want
  want=$(_tray_icon_black_pixels)
  ((TRAY_ICON_BLACK * 4 >= want * 3 && TRAY_ICON_OTHER > 0))
}
