# shellcheck shell=bash
# Wine side of the play command and of the end-to-end tests: a Japanese locale, the prefix fitted to the display,
# the launch, a private Xvfb, throw-away 64-bit prefixes for tests.
# Source this file; it defines functions and WK_* variables only and changes nothing until called.
#
#   wk_locale                 export LANG/LC_ALL=ja_JP.UTF-8 (and LOCPATH if a private build was needed)
#   wk_play_prefix <dir>      the play command's prefix: made when missing, fitted to $DISPLAY at every start
#   wk_play_exec <exe> [log]  the play command's launch (tray companion, then exec wine <exe>)
#   wk_display_wm             whether a window manager runs on $DISPLAY
#   wk_xvfb_start / _stop     private Xvfb on a free display (:90..:120), exports DISPLAY, WK_XVFB_PID
#   wk_prefix_init <dir> [--hide-wine-tray]
#                             fresh win64 prefix, made and fitted as the play command's, server kept alive
#                             (WK_PREFIX_INIT_MS)
#   wk_prefix_end             end every process of that prefix and wait for them
#   wk_pid_tag / wk_pid_alive / wk_pid_signal / wk_pid_end
#                             a started process remembered by PID and start time, signalled only while it runs
#   wk_wine <exe> [args]      run a Windows program in the current prefix
#   wk_robot <verb> [args]    run $WK_ROBOT_EXE (tests/e2e/robot.exe) in the current prefix
#   wk_check_acp [robot.exe]  print the prefix's ANSI code page (932 means the Japanese locale took)
#   wk_tray_fix_start / _stop the companion that keeps the notification icon right in a desktop's tray (below)
#
# Which Wine binary: Debian 12 ships no `wine64` command on PATH. `/usr/bin/wine` (package wine) is a wrapper
# that, without wine32:i386, execs /usr/lib/wine/wine64 and sets WINELOADER; that is the one to call. With
# WINEDEBUG=-all it stays silent about the missing wine32. `wine64` is used only where `wine` is absent
# (other distributions, WineHQ builds). /usr/bin/wineserver is likewise a wrapper that adds `-p0`, so the
# server exits as soon as the last Wine process ends; `wineserver -p` overrides that.

WK_WINE=${WK_WINE:-$(command -v wine || command -v wine64 || true)}
WK_WINESERVER=${WK_WINESERVER:-$(command -v wineserver || true)}
WK_CACHE_DIR=${WK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/whirligo-kablooey}

_wk_now_ms() { local t; t=$(date +%s%N); echo $((t / 1000000)); }
_wk_log() { echo "wine-env: $*" >&2; }

# --- locale ----------------------------------------------------------------------------------------------

# Prefers a system ja_JP.UTF-8; otherwise compiles one privately into the cache (about 1 s once, then free).
# locale-gen is the last resort because it edits /etc/locale.gen.
wk_locale() {
  local name=ja_JP.UTF-8
  if locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
    unset LOCPATH
  else
    local dir=$WK_CACHE_DIR/locale
    if [[ ! -f $dir/$name/LC_CTYPE ]]; then
      mkdir -p "$dir" || return 1
      # Built aside and renamed so that concurrent runs never see a half-written locale.
      local tmp
      tmp=$(mktemp -d "$dir/.build.XXXXXX") || return 1
      # localedef exits 1 on mere warnings; the files it leaves are what count.
      localedef -i ja_JP -f UTF-8 "$tmp/$name" >/dev/null 2>&1 || true
      if [[ -f $tmp/$name/LC_CTYPE ]]; then
        mv -T "$tmp/$name" "$dir/$name" 2>/dev/null || true   # a concurrent run may have won the race
      fi
      rm -rf "$tmp"
    fi
    if [[ -f $dir/$name/LC_CTYPE ]]; then
      export LOCPATH=$dir
    elif [[ $(id -u) -eq 0 ]] && command -v locale-gen >/dev/null; then
      _wk_log "private localedef failed; enabling $name in /etc/locale.gen"
      sed -i 's/^# *\(ja_JP\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
      grep -q '^ja_JP\.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
      locale-gen >/dev/null || return 1
      unset LOCPATH
    else
      _wk_log "cannot make $name available (need the 'locales' package)"
      return 1
    fi
  fi
  # LC_ALL too: a caller's LC_ALL=C would otherwise keep Wine on code page 1252.
  { export LANG=$name LC_ALL=$name; } 2>/dev/null   # bash itself cannot see LOCPATH and would warn
}

# Prints the ANSI code page Wine derives from the locale (932 = Japanese), via the robot's GetACP().
# `wine cmd /c chcp` is no substitute: under Wine 8 it prints "code page: 0" (in Shift-JIS) whatever the locale.
wk_check_acp() {
  local robot=${1:-${WK_ROBOT_EXE:-}}
  [[ -n $robot ]] || { _wk_log "wk_check_acp needs robot.exe (argument or WK_ROBOT_EXE)"; return 1; }
  "$WK_WINE" "$robot" acp | sed -n 's/^acp=//p'
}

# --- X server --------------------------------------------------------------------------------------------

wk_xvfb_start() {
  if wk_pid_alive "${WK_XVFB_TAG:-}"; then return 0; fi   # ours is running
  local n first=${WK_XVFB_FIRST:-90} last=${WK_XVFB_LAST:-120}
  for ((n = first; n <= last; n++)); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    local pid=$! tag i
    tag=$(wk_pid_tag "$pid")
    for ((i = 0; i < 200; i++)); do      # up to 10 s
      wk_pid_alive "$tag" || break   # lost a race for this number: try the next
      if [[ -S /tmp/.X11-unix/X$n ]] && [[ $(tr -d ' ' </tmp/.X$n-lock 2>/dev/null) == "$pid" ]]; then
        export DISPLAY=:$n WK_XVFB_PID=$pid WK_XVFB_TAG=$tag
        return 0
      fi
      sleep 0.05
    done
    wk_pid_end "$tag" 2000
    wait "$pid" 2>/dev/null
  done
  _wk_log "no free X display in :$first..:$last"
  return 1
}

wk_xvfb_stop() {
  [[ -n ${WK_XVFB_PID:-} ]] || return 0
  wk_pid_end "${WK_XVFB_TAG:-}"
  wait "$WK_XVFB_PID" 2>/dev/null   # reaps it when it is our child
  unset WK_XVFB_PID WK_XVFB_TAG DISPLAY
}

# --- processes by PID, safely ------------------------------------------------------------------------------
#
# PIDs wrap quickly here (pid_max is 32768, and a test run forks tens of thousands of processes): a PID kept in
# a variable may name another process once the one we started has ended and been reaped, and a signal sent to
# it then hits a stranger. A wineserver hit by SIGTERM or SIGKILL exits without ending its prefix's processes,
# which then run for good. So a process that may be signalled later is remembered by a tag, its PID and its
# start time, and signalled only while both still match.
#
#   wk_pid_tag <pid>           prints "<pid>:<start time>"; fails when no such process runs
#   wk_pid_alive <tag>         true while that very process runs (a zombie does not)
#   wk_pid_signal <sig> <tag>  sends the signal to that very process only; true when sent
#   wk_pid_end <tag> [ms]      TERM, then KILL if still there after ms (default 5000); reaped if our child

# Sets _WK_START to the start time of a live process (not a zombie).
_wk_pid_start() {
  local line f
  _WK_START=''
  [[ $1 =~ ^[0-9]+$ ]] || return 1
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -ra f <<<"${line##*) }"
  [[ ${f[0]} != Z ]] || return 1
  _WK_START=${f[19]}
}

wk_pid_tag() { _wk_pid_start "$1" && echo "$1:$_WK_START"; }

wk_pid_alive() {
  [[ -n ${1:-} ]] || return 1
  _wk_pid_start "${1%%:*}" && [[ $_WK_START == "${1#*:}" ]]
}

wk_pid_signal() { wk_pid_alive "$2" && kill "-$1" "${2%%:*}" 2>/dev/null; }

wk_pid_end() {
  local tag=$1 ms=${2:-5000} i
  wk_pid_signal TERM "$tag" || return 0
  for ((i = 0; i < ms / 50; i++)); do wk_pid_alive "$tag" || break; sleep 0.05; done
  wk_pid_signal KILL "$tag" || true   # callers may run under set -e
  for ((i = 0; i < 100; i++)); do wk_pid_alive "$tag" || break; sleep 0.05; done
  wait "${tag%%:*}" 2>/dev/null || true   # reaps it when it is our child; returns at once otherwise
  return 0
}

# --- prefix ----------------------------------------------------------------------------------------------
#
# Wine's X11 driver lets a window manager manage its top-level windows by default, and when it hides or destroys
# one it waits for the window manager to withdraw it. With no window manager on the display nobody does, and
# every closed window (each answered box, each roaming window at the end) stalls about 2 s: a retire took 15 to
# 22 s to end the process. `Managed`=N (key `X11 Driver`) makes Wine withdraw its windows itself; that is right
# only where no window manager runs: under one it must stay at Wine's default, or the boxes lose their frames and
# the window manager's placement. One prefix may be used on a bare X server one day and under a desktop the next,
# so the prefix is fitted to the display at every start.
#
# A window manager is the one client that has selected SubstructureRedirect on the root window (the X server
# lets only one client hold it); the root's attributes carry the union of every client's event mask, so this
# is a read: nothing is held, a window manager starting at that moment is not disturbed, and it needs no
# cooperation from the window manager (EWMH's _NET_SUPPORTING_WM_CHECK is set only by those that implement it).
#
#   wk_display_wm               0: a window manager runs on $DISPLAY; 1: none; 2: the display cannot be read
#   wk_play_prefix <dir>        the play command's prefix: made when missing (wineboot, then its server waited
#                               for), then fitted to $DISPLAY; exports WINEPREFIX WINEARCH WINEDEBUG
#                               WINEDLLOVERRIDES. Sets WK_PREFIX_MADE (1: made now), WK_FIT (the decision:
#                               wm=0|1 server=0|1 managed=<on disk, ? unknown> [live=<in the running server>]
#                               action=set|remove|none [restarted: that server, idle, ended after the change |
#                               kept(<name> runs): not ended, a program of the user's runs there])
#                               and WK_FIT_MS.
#                               Messages go out as "$WK_SAY: ..." (none when WK_SAY is empty)
#   wk_play_exec <exe> [log]    the play command's launch: the tray companion (its log), then `exec wine <exe>`:
#                               this process becomes the program, so its PID, the signals sent to it and its
#                               exit code are the program's. Call it last (in a subshell to keep the caller)
#   wk_play_abort               for a signal trap: ends the prefix wk_play_prefix was making, if any
#
#   wk_prefix_init <dir> [--hide-wine-tray]
#                               a fresh prefix for a test in a new or empty folder: made and fitted to the display
#                               by the same code as the play command's, then its server kept alive
#                               (`wineserver -p`: a robot call costs ~0.1 s instead of ~0.6 s). --hide-wine-tray
#                               sets ShowSystray=n, which keeps Wine's own tray window ("Wine System Tray", shown
#                               when the display has no tray) out of pictures; without it that window stays, so
#                               that a real click can reach the icon in it. Sets WK_PREFIX, WK_PREFIX_INIT_MS.
#   wk_prefix_end               ends every process of WK_PREFIX: `wineserver -k`, `wineserver -w`, then by PID
#                               any Wine process of that prefix whose server had died before (reported)

WK_X11_KEY='HKCU\Software\Wine\X11 Driver'

_wk_say() { [[ -z ${WK_SAY-} ]] || echo "$WK_SAY: $*"; }
_wk_warn() { echo "${WK_SAY:-wine-env}: $*" >&2; }

wk_display_wm() {
  [[ -n ${DISPLAY:-} ]] || return 2
  _wk_display_py wm
}

# _wk_display_py wm                          exit 0: a window manager runs on $DISPLAY; 1: none; 2: unreadable
# _wk_display_py plan <prefix> <fresh 0|1>   prints what the prefix needs for this display, as key=value words
#                                            (exit 2, and nothing to do, when the display cannot be read);
#                                            action=ask: a server runs, and only it knows the value
# One Python process for both looks: its start is most of the cost.
# The value on disk is good enough only while no wineserver of that prefix runs (a running one holds the
# registry and writes it back when it exits); that server is recognised by its working folder, which Wine
# names after the prefix's device and inode. A fresh prefix has no value: wineboot sets none.
_wk_display_py() {
  python3 - "$@" <<'PY'
import ctypes
import ctypes.util
import os
import sys
from ctypes import Structure, byref, c_char_p, c_int, c_long, c_ulong, c_void_p
SUBSTRUCTURE_REDIRECT = 1 << 20


class XWindowAttributes(Structure):
    _fields_ = [('x', c_int), ('y', c_int), ('width', c_int), ('height', c_int), ('border_width', c_int),
                ('depth', c_int), ('visual', c_void_p), ('root', c_ulong), ('c_class', c_int),
                ('bit_gravity', c_int), ('win_gravity', c_int), ('backing_store', c_int),
                ('backing_planes', c_ulong), ('backing_pixel', c_ulong), ('save_under', c_int),
                ('colormap', c_ulong), ('map_installed', c_int), ('map_state', c_int),
                ('all_event_masks', c_long), ('your_event_mask', c_long), ('do_not_propagate_mask', c_long),
                ('override_redirect', c_int), ('screen', c_void_p)]


def window_manager():
    """True or False; None when the display cannot be read."""
    try:   # by its soname first: find_library runs ldconfig, which costs more than all the rest
        x11 = ctypes.CDLL('libX11.so.6')
    except OSError:
        try:
            x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
        except (OSError, TypeError):
            return None
    x11.XOpenDisplay.restype, x11.XOpenDisplay.argtypes = c_void_p, [c_char_p]
    x11.XDefaultRootWindow.restype, x11.XDefaultRootWindow.argtypes = c_ulong, [c_void_p]
    x11.XGetWindowAttributes.restype = c_int
    x11.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, ctypes.POINTER(XWindowAttributes)]
    x11.XCloseDisplay.argtypes = [c_void_p]
    d = x11.XOpenDisplay(None)
    if not d:
        return None
    a = XWindowAttributes()
    ok = x11.XGetWindowAttributes(d, x11.XDefaultRootWindow(d), byref(a))
    x11.XCloseDisplay(d)
    return bool(a.all_event_masks & SUBSTRUCTURE_REDIRECT) if ok else None


def server_running(prefix):
    st = os.stat(prefix)
    name = 'server-%x-%x' % (st.st_dev, st.st_ino)
    for e in os.listdir('/proc'):
        if e.isdigit():
            try:
                if os.path.basename(os.readlink('/proc/%s/cwd' % e)) == name:
                    return True
            except OSError:
                pass
    return False


def managed_on_disk(prefix):
    """The string of Managed in user.reg; '' when absent; None when it cannot be told."""
    try:
        with open(os.path.join(prefix, 'user.reg'), encoding='latin-1') as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    section = None
    for line in lines:
        if line.startswith('['):
            section = line[1:line.rfind(']')].lower()
        elif section == 'software\\\\wine\\\\x11 driver' and line.lower().startswith('"managed"='):
            value = line.split('=', 1)[1]
            return value[1:-1] if len(value) >= 2 and value[0] == value[-1] == '"' else None
    return ''


wm = window_manager()
if sys.argv[1] == 'wm':
    sys.exit(2 if wm is None else 0 if wm else 1)
prefix, fresh = sys.argv[2], sys.argv[3] == '1'
if wm is None:
    print('display=unreadable action=none')
    sys.exit(2)
live = server_running(prefix)
value = '' if fresh else None if live else managed_on_disk(prefix)
if value is None:
    action = 'ask' if live else 'set' if not wm else 'remove'
else:
    # Wine reads the option as true when it starts with y, t or 1; absent is its default, managed.
    managed = value == '' or value[0] in 'yYtT1'
    action = 'none' if managed == wm else 'set' if managed else 'remove'
print('wm=%d server=%d managed=%s action=%s' % (wm, live, '?' if value is None else value or '-', action))
PY
}

# Fits $WINEPREFIX to $DISPLAY (see above). $1: 1 for a prefix made just now.
# shellcheck disable=SC2034  # WK_FIT and WK_FIT_MS are for the callers
_wk_prefix_fit_display() {
  local fresh=${1:-0} t0 rc
  t0=$(_wk_now_ms)
  WK_FIT=$(_wk_display_py plan "$WINEPREFIX" "$fresh")
  rc=$?
  if ((rc != 0)); then
    WK_FIT_MS=$(($(_wk_now_ms) - t0))
    if [[ $WK_FIT == display=unreadable* ]]; then
      _wk_warn "cannot read the display ${DISPLAY:-} to see whether a window manager runs; Wine's window settings left as they are"
    else
      _wk_warn "cannot tell what the prefix $WINEPREFIX needs for this display"
    fi
    return 1
  fi
  # Output to /dev/null, not the caller's: a Wine call that starts the server starts Wine's services with it,
  # and those would hold the caller's pipes open for as long as they run.
  if [[ $WK_FIT == *action=ask ]]; then
    local value managed
    value=$("$WK_WINE" reg query "$WK_X11_KEY" /v Managed </dev/null 2>/dev/null) || value=''
    value=$(awk '$1 == "Managed" { print $3 }' <<<"${value//$'\r'/}")
    if [[ -z $value || $value == [yYtT1]* ]]; then managed=1; else managed=0; fi
    if [[ $WK_FIT == wm=$managed* ]]; then
      WK_FIT="${WK_FIT% action=ask} live=${value:--} action=none"
    elif ((managed)); then
      WK_FIT="${WK_FIT% action=ask} live=${value:--} action=set"
    else
      WK_FIT="${WK_FIT% action=ask} live=${value:--} action=remove"
    fi
  fi
  case $WK_FIT in
    *action=set)
      "$WK_WINE" reg add "$WK_X11_KEY" /v Managed /d N /f </dev/null >/dev/null 2>&1
      rc=$?
      ;;
    *action=remove)
      "$WK_WINE" reg delete "$WK_X11_KEY" /v Managed /f </dev/null >/dev/null 2>&1
      rc=$?
      # It fails when there was nothing to delete (a running server's value is not known beforehand): only a
      # value still there is a failure.
      if ((rc != 0)) && ! "$WK_WINE" reg query "$WK_X11_KEY" /v Managed </dev/null >/dev/null 2>&1; then rc=0; fi
      ;;
    *) rc=0 ;;
  esac
  ((rc == 0)) || { WK_FIT_MS=$(($(_wk_now_ms) - t0)); _wk_warn "could not change Wine's window setting (Managed) in $WINEPREFIX"; return 1; }
  # Wine's own processes read the setting when they start: explorer.exe, whose tray window is hidden when the
  # program's icon goes, among them, and the call above may have just started them with the old value. A
  # fresh prefix's server is waited for by the caller; otherwise, when the server runs nothing but Wine's own
  # processes, it is ended (the registry is saved as it exits), and the program starts a fresh one that
  # reads the new value throughout. Beside a program still running there, only its explorer keeps the old one.
  if ((!fresh)) && [[ $WK_FIT == *action=set || $WK_FIT == *action=remove ]]; then
    local busy
    busy=$(_wk_prefix_busy "$WINEPREFIX")
    if [[ -z $busy ]]; then
      _wk_prefix_stop "$WINEPREFIX"
      WK_FIT+=' restarted'
    else
      WK_FIT+=" kept(${busy// /_} runs)"
    fi
  fi
  WK_FIT_MS=$(($(_wk_now_ms) - t0))
}

# _wk_prefix_busy <dir>: prints the name of a Wine process of that prefix that runs besides Wine's own (server,
# services, explorer, the menu builder wineboot starts with a server...); nothing when there is none.
# A process Wine is still starting shows its loader first (`/usr/lib/wine/wine64 C:\windows\system32\services.exe`)
# until the loader renames it: the program it starts is the first argument that is not a loader (taking the loader
# for a program of the user's once kept a prefix from its restart, on a busy machine).
_wk_prefix_busy() {
  local pid cmd args
  for pid in $(_wk_prefix_pids "$1"); do
    mapfile -d '' args 2>/dev/null <"/proc/$pid/cmdline" || continue
    cmd=''
    for cmd in "${args[@]}"; do
      cmd=${cmd##*[/\\]}
      case ${cmd,,} in
        wine | wine64 | wine-preloader | wine64-preloader) cmd='' ;;
        *) break ;;
      esac
    done
    [[ -n $cmd ]] || continue
    case ${cmd,,} in
      wineserver* | services.exe | winedevice.exe | plugplay.exe | svchost.exe | rpcss.exe | explorer.exe | \
        conhost.exe | reg.exe | start.exe | wineboot.exe | winemenubuilder.exe) ;;
      *) echo "$cmd"; return 0 ;;
    esac
  done
  return 0
}

# _wk_prefix_make <dir>: wineboot --init in a folder that holds no prefix yet. It returns before the prefix is
# complete, with its server still up: settings are best written now, before the `wineserver -w` that must follow.
_wk_prefix_make() {
  WK_PLAY_MAKING=$1
  if ! "$WK_WINE" wineboot --init </dev/null >/dev/null 2>&1; then
    _wk_prefix_stop "$1"
    WK_PLAY_MAKING=''
    return 1
  fi
}

wk_play_prefix() {
  local dir=${1:?usage: wk_play_prefix <dir>}
  [[ -n $WK_WINE && -n $WK_WINESERVER ]] || { _wk_warn "wine/wineserver not found"; return 1; }
  mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || return 1
  export WINEPREFIX=$dir WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WK_PREFIX_MADE=0
  if [[ ! -f $dir/system.reg ]]; then
    _wk_say "preparing a Wine prefix in $dir (once, about 15 s)"
    if ! _wk_prefix_make "$dir"; then
      _wk_warn "could not prepare the Wine prefix in $dir; remove that folder and try again"
      return 1
    fi
    WK_PREFIX_MADE=1
  fi
  _wk_prefix_fit_display "$WK_PREFIX_MADE"   # a failure is reported, and the program runs all the same
  if ((WK_PREFIX_MADE)); then
    if ! "$WK_WINESERVER" -w; then
      _wk_prefix_stop "$dir"
      _wk_warn "could not prepare the Wine prefix in $dir; remove that folder and try again"
      return 1
    fi
  fi
  WK_PLAY_MAKING=''
  return 0
}

wk_play_abort() {
  [[ -n ${WK_PLAY_MAKING:-} ]] || return 0
  _wk_prefix_stop "$WK_PLAY_MAKING"
  WK_PLAY_MAKING=''
}

wk_play_exec() {
  local exe=${1:?usage: wk_play_exec <exe> [companion log]} log=${2:-/dev/null}
  [[ $log == /dev/null ]] || : >"$log"
  # It watches this very process, which is about to become the program, and ends with it.
  WK_TRAY_FIX_WATCH_PID=$BASHPID wk_tray_fix_start "$log" ||
    _wk_warn "could not start the tray companion; in some desktop trays the icon may stay blank"
  exec "$WK_WINE" "$exe"
}

wk_prefix_init() {
  local dir='' hide_tray=0
  while (($#)); do
    case $1 in
      --hide-wine-tray) hide_tray=1 ;;
      -*) _wk_log "wk_prefix_init: unknown option $1 (whether Wine manages its windows follows the display)"; return 1 ;;
      *) [[ -z $dir ]] || { _wk_log "usage: wk_prefix_init <dir> [--hide-wine-tray]"; return 1; }
         dir=$1 ;;
    esac
    shift
  done
  [[ -n $dir ]] || { _wk_log "usage: wk_prefix_init <dir> [--hide-wine-tray]"; return 1; }
  [[ -n $WK_WINE && -n $WK_WINESERVER ]] || { _wk_log "wine/wineserver not found"; return 1; }
  [[ -n ${DISPLAY:-} ]] || { _wk_log "DISPLAY is not set (call wk_xvfb_start first)"; return 1; }
  if [[ -e $dir && -n $(ls -A "$dir" 2>/dev/null) ]]; then
    _wk_log "$dir is not empty; a fresh prefix needs a new or empty folder"
    return 1
  fi
  mkdir -p "$dir" || return 1
  dir=$(cd "$dir" && pwd)
  export WINEPREFIX=$dir WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WK_PREFIX=$dir   # what wk_prefix_end may stop: never a prefix this library did not make
  local t0 WK_SAY=''
  t0=$(_wk_now_ms)
  _wk_prefix_make "$dir" || { _wk_log "wineboot --init failed"; return 1; }
  _wk_prefix_fit_display 1 || return 1
  if ((hide_tray)); then
    "$WK_WINE" reg add "$WK_X11_KEY" /v ShowSystray /d n /f </dev/null >/dev/null 2>&1 ||
      { _wk_log "reg add ShowSystray failed"; return 1; }
  fi
  # The prefix is complete, and the settings Wine reads when its server starts (the tray) are in, once that
  # server has exited.
  "$WK_WINESERVER" -w </dev/null >/dev/null 2>&1
  WK_PLAY_MAKING=''
  # Persistent; and detached from the caller's pipes, which it would otherwise hold for as long as it runs.
  "$WK_WINESERVER" -p </dev/null >/dev/null 2>&1
  WK_PREFIX_INIT_MS=$(($(_wk_now_ms) - t0))
  export WK_PREFIX_INIT_MS
}

# _wk_prefix_pids <dir>: the Wine processes (the loader's or the server's binary) whose WINEPREFIX is dir.
_wk_prefix_pids() {
  local f pid exe
  for f in $(grep -lzxF -- "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/} pid=${pid%/environ}
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    [[ ${exe##*/} == wine* ]] && echo "$pid"
  done
}

# _wk_prefix_stop <dir>: every process of that prefix ends. `wineserver -k` has the server kill its processes
# and exit; a server that died of a signal before has left them running on their own, out of its reach: those
# are ended by PID.
_wk_prefix_stop() {
  local dir=$1 left i
  WINEPREFIX=$dir timeout -k 5 60 "$WK_WINESERVER" -k </dev/null >/dev/null 2>&1
  WINEPREFIX=$dir timeout -k 5 120 "$WK_WINESERVER" -w </dev/null >/dev/null 2>&1
  left=$(_wk_prefix_pids "$dir")
  [[ -n $left ]] || return 0
  _wk_log "ending Wine processes of $dir that its server no longer held: ${left//$'\n'/ }"
  # shellcheck disable=SC2086
  kill -KILL $left 2>/dev/null
  for ((i = 0; i < 100; i++)); do [[ -n $(_wk_prefix_pids "$dir") ]] || break; sleep 0.05; done
  return 0
}

wk_prefix_end() {
  [[ -n ${WK_PREFIX:-} && -n $WK_WINESERVER ]] || return 0
  _wk_prefix_stop "$WK_PREFIX"
  WK_PLAY_MAKING=''
  return 0
}

# Unix path -> Z:\ path, without starting a Wine process for winepath.
_wk_winpath() { local p=$1; echo "Z:${p//\//\\}"; }

wk_wine() { "$WK_WINE" "$@"; }

# The robot writes plain UTF-8 key=value lines with LF ends.
wk_robot() {
  [[ -n ${WK_ROBOT_EXE:-} ]] || { _wk_log "WK_ROBOT_EXE is not set"; return 1; }
  "$WK_WINE" "$WK_ROBOT_EXE" "$@"
}

# --- the notification-area icon in a desktop's tray --------------------------------------------------------
#
# With an XEmbed tray on the display (a panel's or a window manager's notification area), Wine docks each
# notification icon as a small X window into it and places and clips that window from the synthetic
# ConfigureNotify the tray sends after docking, read in root coordinates as ICCCM 4.1.5 requires. Debian 12's
# fluxbox (1.3.5; fluxbox bug 1034, fixed upstream in 2016 after its last release) sends the icon's position
# inside the tray instead (0,0): Wine then believes the icon lies a whole screen away from the tray, paints
# nothing into it and routes clicks on it elsewhere. Nothing in the program or in Wine's settings changes
# that, so the play command runs a small companion that answers every such event with the icon's true
# geometry, which is what a correct tray sends. It touches only docked windows of this prefix's Wine
# processes; where the tray is right already (trayer) what it sends changes nothing, and without a tray (Wine's
# own tray window) it has nothing to do.
#
#   wk_tray_fix_start [log]   start it for $WINEPREFIX on $DISPLAY (python3 with ctypes and libX11); it ends
#                             with the calling shell (or $WK_TRAY_FIX_WATCH_PID), or with wk_tray_fix_stop;
#                             the log gets one line per geometry it sends. Sets WK_TRAY_FIX_PID.
#   wk_tray_fix_stop          stop it (by that PID only)

wk_tray_fix_start() {
  local log=${1:-/dev/null}
  [[ -n ${WINEPREFIX:-} && -n ${DISPLAY:-} ]] || { _wk_log "wk_tray_fix_start needs WINEPREFIX and DISPLAY"; return 1; }
  command -v python3 >/dev/null || { _wk_log "wk_tray_fix_start needs python3"; return 1; }
  if wk_pid_alive "${WK_TRAY_FIX_TAG:-}"; then return 0; fi
  python3 - "$WINEPREFIX" "${WK_TRAY_FIX_WATCH_PID:-$BASHPID}" >>"$log" 2>&1 <<'PY' &
import ctypes
import ctypes.util
import os
import select
import sys
import time
from ctypes import (CFUNCTYPE, POINTER, Structure, Union, byref, c_char_p, c_int, c_long, c_ubyte, c_uint,
                    c_ulong, c_void_p)

prefix, watch_pid = os.path.realpath(sys.argv[1]), int(sys.argv[2])
try:   # by its soname first: find_library runs ldconfig
    x11 = ctypes.CDLL('libX11.so.6')
except OSError:
    x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
Window = Atom = c_ulong
STRUCTURE_NOTIFY, SUBSTRUCTURE_NOTIFY = 1 << 17, 1 << 19
DESTROY_NOTIFY, MAP_NOTIFY, REPARENT_NOTIFY, CONFIGURE_NOTIFY = 17, 19, 21, 22
SETTLE_S = 0.2   # a tray docks a window in a burst of changes: its geometry counts once it has kept still
HEAD = [('type', c_int), ('serial', c_ulong), ('send_event', c_int), ('display', c_void_p)]


class XConfigureEvent(Structure):
    _fields_ = HEAD + [('event', Window), ('window', Window), ('x', c_int), ('y', c_int), ('width', c_int),
                       ('height', c_int), ('border_width', c_int), ('above', Window), ('override_redirect', c_int)]


class XReparentEvent(Structure):
    _fields_ = HEAD + [('event', Window), ('window', Window), ('parent', Window), ('x', c_int), ('y', c_int),
                       ('override_redirect', c_int)]


class XDestroyWindowEvent(Structure):
    _fields_ = HEAD + [('event', Window), ('window', Window)]


class XMapEvent(Structure):
    _fields_ = HEAD + [('event', Window), ('window', Window), ('override_redirect', c_int)]


class XEvent(Union):
    _fields_ = [('type', c_int), ('xconfigure', XConfigureEvent), ('xreparent', XReparentEvent),
                ('xdestroywindow', XDestroyWindowEvent), ('xmap', XMapEvent),
                ('pad', c_long * 24)]


class XWindowAttributes(Structure):
    _fields_ = [('x', c_int), ('y', c_int), ('width', c_int), ('height', c_int), ('border_width', c_int),
                ('depth', c_int), ('visual', c_void_p), ('root', Window), ('c_class', c_int),
                ('bit_gravity', c_int), ('win_gravity', c_int), ('backing_store', c_int),
                ('backing_planes', c_ulong), ('backing_pixel', c_ulong), ('save_under', c_int),
                ('colormap', c_ulong), ('map_installed', c_int), ('map_state', c_int),
                ('all_event_masks', c_long), ('your_event_mask', c_long), ('do_not_propagate_mask', c_long),
                ('override_redirect', c_int), ('screen', c_void_p)]


def proto(name, res, *args):
    f = getattr(x11, name)
    f.restype, f.argtypes = res, list(args)
    return f


XOpenDisplay = proto('XOpenDisplay', c_void_p, c_char_p)
XDefaultRootWindow = proto('XDefaultRootWindow', Window, c_void_p)
XConnectionNumber = proto('XConnectionNumber', c_int, c_void_p)
XInternAtom = proto('XInternAtom', Atom, c_void_p, c_char_p, c_int)
XSelectInput = proto('XSelectInput', c_int, c_void_p, Window, c_long)
XPending = proto('XPending', c_int, c_void_p)
XNextEvent = proto('XNextEvent', c_int, c_void_p, POINTER(XEvent))
XSendEvent = proto('XSendEvent', c_int, c_void_p, Window, c_int, c_long, POINTER(XEvent))
XFlush = proto('XFlush', c_int, c_void_p)
XClearArea = proto('XClearArea', c_int, c_void_p, Window, c_int, c_int, c_uint, c_uint, c_int)
XFree = proto('XFree', c_int, c_void_p)
XGetWindowAttributes = proto('XGetWindowAttributes', c_int, c_void_p, Window, POINTER(XWindowAttributes))
XTranslateCoordinates = proto('XTranslateCoordinates', c_int, c_void_p, Window, Window, c_int, c_int,
                              POINTER(c_int), POINTER(c_int), POINTER(Window))
XQueryTree = proto('XQueryTree', c_int, c_void_p, Window, POINTER(Window), POINTER(Window),
                   POINTER(POINTER(Window)), POINTER(c_uint))
XGetWindowProperty = proto('XGetWindowProperty', c_int, c_void_p, Window, Atom, c_long, c_long, c_int, Atom,
                           POINTER(Atom), POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong),
                           POINTER(POINTER(c_ubyte)))
# Windows go away between an event and the look at them: ignore such errors instead of exiting.
on_error = CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda display, error: 0)
proto('XSetErrorHandler', c_void_p, c_void_p)(ctypes.cast(on_error, c_void_p))

dpy = XOpenDisplay(None)
if not dpy:
    sys.exit('tray-fix: cannot open the display')
root = XDefaultRootWindow(dpy)
NET_WM_PID = XInternAtom(dpy, b'_NET_WM_PID', False)
XEMBED_INFO = XInternAtom(dpy, b'_XEMBED_INFO', False)
tracked = set()   # docked windows of our prefix
settling = {}     # of those, the ones being docked: when their geometry is to be sent


def first_long(w, atom):
    """The first 32-bit value of a window property; None when the window has no such property."""
    kind, fmt, n, rest, data = Atom(), c_int(), c_ulong(), c_ulong(), POINTER(c_ubyte)()
    if XGetWindowProperty(dpy, w, atom, 0, 1, False, 0, byref(kind), byref(fmt), byref(n), byref(rest),
                          byref(data)) != 0:
        return None
    value = ctypes.cast(data, POINTER(c_long))[0] if data and fmt.value == 32 and n.value else None
    if data:
        XFree(data)
    return value if kind.value else None


def of_this_prefix(w):
    """An XEmbed client window made by a Wine process of our prefix (Wine sets _NET_WM_PID)."""
    if first_long(w, XEMBED_INFO) is None:
        return False
    pid = first_long(w, NET_WM_PID)
    try:
        with open('/proc/%d/environ' % pid, 'rb') as f:
            env = dict(e.split(b'=', 1) for e in f.read().split(b'\0') if b'=' in e)
    except (OSError, TypeError):
        return False
    return os.path.realpath(env.get(b'WINEPREFIX', b'').decode(errors='replace')) == prefix


def children(w):
    r, p, kids, n = Window(), Window(), POINTER(Window)(), c_uint()
    if not XQueryTree(dpy, w, byref(r), byref(p), byref(kids), byref(n)):
        return None, []
    found = list(kids[:n.value]) if kids else []
    if kids:
        XFree(kids)
    return p.value, found


def true_geometry(w):
    """The window's outer top-left corner in root coordinates, and its attributes."""
    a = XWindowAttributes()
    if not XGetWindowAttributes(dpy, w, byref(a)):
        return None
    x, y, child = c_int(), c_int(), Window()
    XTranslateCoordinates(dpy, w, root, 0, 0, byref(x), byref(y), byref(child))
    return x.value - a.border_width, y.value - a.border_width, a


def send_geometry(w, why, repaint=False):
    g = true_geometry(w)
    if g is None:
        return
    x, y, a = g
    ev = XEvent()
    c = ev.xconfigure
    c.type, c.event, c.window = CONFIGURE_NOTIFY, w, w
    c.x, c.y, c.width, c.height, c.border_width = x, y, a.width, a.height, a.border_width
    XSendEvent(dpy, w, False, STRUCTURE_NOTIFY, byref(ev))
    if repaint and a.depth != 32:
        # While being docked the icon may have been painted for the size it had before the tray resized
        # it, and the later paint leaves those pixels where the face is transparent: clear the window to
        # the tray's background and let Wine paint it again (what Wine itself does when an icon changes).
        # Windows with an alpha channel are painted another way and keep their pixels.
        XClearArea(dpy, w, 0, 0, 0, 0, True)
    XFlush(dpy)
    print('tray-fix: 0x%x at %d,%d %dx%d (%s)' % (w, x, y, a.width, a.height, why), flush=True)


def track(w):
    """A window of ours has gone into a tray. The tray may have told it its place before we listened, so
    it gets its true geometry once the docking has settled, whatever the tray says meanwhile."""
    if w not in tracked:
        if not of_this_prefix(w):
            return
        tracked.add(w)
        XSelectInput(dpy, w, STRUCTURE_NOTIFY)
    settling[w] = time.monotonic() + SETTLE_S


def forget(w):
    tracked.discard(w)
    settling.pop(w, None)


def scan(w, depth):
    _, kids = children(w)
    for k in kids:
        if depth > 0:
            track(k)
        scan(k, depth + 1)


def handle(ev):
    if ev.type == REPARENT_NOTIFY:
        r = ev.xreparent
        if r.parent == root:
            forget(r.window)
        else:
            track(r.window)
    elif ev.type == CONFIGURE_NOTIFY:
        c = ev.xconfigure
        if c.event != c.window or c.window not in tracked:
            return
        if not c.send_event:
            if c.window in settling:
                settling[c.window] = time.monotonic() + SETTLE_S
            return
        g = true_geometry(c.window)
        if g is not None and (c.x, c.y) != g[:2]:
            send_geometry(c.window, 'the tray said %d,%d' % (c.x, c.y))
    elif ev.type == MAP_NOTIFY:
        w = ev.xmap.window
        if ev.xmap.event == w and w in settling:
            settling[w] = time.monotonic() + SETTLE_S
    elif ev.type == DESTROY_NOTIFY:
        forget(ev.xdestroywindow.window)


XSelectInput(dpy, root, SUBSTRUCTURE_NOTIFY)
scan(root, 0)   # after listening: a window docked in between is seen one way or the other
print('tray-fix: watching %s' % prefix, flush=True)
xfd = XConnectionNumber(dpy)
try:
    ends = [os.pidfd_open(watch_pid)]   # readable once that process has ended
except (AttributeError, OSError):
    ends = []   # no pidfd (an old kernel or Python): looked at once a second instead
ev = XEvent()
while True:
    if not ends:
        try:
            os.kill(watch_pid, 0)
        except ProcessLookupError:
            break
    while XPending(dpy):
        XNextEvent(dpy, byref(ev))
        handle(ev)
    now = time.monotonic()
    for w in [w for w, due in settling.items() if due <= now]:
        del settling[w]
        send_geometry(w, 'docked', repaint=True)
    wait = max(0.0, min(settling.values()) - now) if settling else None
    if not ends:
        wait = 1.0 if wait is None else min(wait, 1.0)
    ready, _, _ = select.select([xfd] + ends, [], [], wait)
    if any(fd in ready for fd in ends):
        break
PY
  WK_TRAY_FIX_PID=$!
  WK_TRAY_FIX_TAG=$(wk_pid_tag "$WK_TRAY_FIX_PID") || true   # callers may run under set -e
}

wk_tray_fix_stop() {
  [[ -n ${WK_TRAY_FIX_PID:-} ]] || return 0
  wk_pid_end "${WK_TRAY_FIX_TAG:-}"
  wait "$WK_TRAY_FIX_PID" 2>/dev/null || true
  unset WK_TRAY_FIX_PID WK_TRAY_FIX_TAG
  return 0
}
