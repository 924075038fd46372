# shellcheck shell=bash
# Wine side of the end-to-end tests: a Japanese locale, a private Xvfb, a throw-away 64-bit prefix.
# Source this file; it defines functions and WK_* variables only and changes nothing until called.
#
#   wk_locale                 export LANG/LC_ALL=ja_JP.UTF-8 (and LOCPATH if a private build was needed)
#   wk_xvfb_start / _stop     private Xvfb on a free display (:90..:120), exports DISPLAY, WK_XVFB_PID
#   wk_prefix_init <dir>      fresh win64 prefix with test tweaks, server kept alive (WK_PREFIX_INIT_MS)
#   wk_prefix_end             stop that prefix's wineserver and wait for it
#   wk_wine <exe> [args]      run a Windows program in the current prefix
#   wk_robot <verb> [args]    run $WK_ROBOT_EXE (tests/e2e/robot.exe) in the current prefix
#   wk_check_acp [robot.exe]  print the prefix's ANSI code page (932 means the Japanese locale took)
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
  if [[ -n ${WK_XVFB_PID:-} ]] && kill -0 "$WK_XVFB_PID" 2>/dev/null; then return 0; fi   # ours is running
  local n first=${WK_XVFB_FIRST:-90} last=${WK_XVFB_LAST:-120}
  for ((n = first; n <= last; n++)); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    local pid=$! i
    for ((i = 0; i < 200; i++)); do      # up to 10 s
      if ! kill -0 "$pid" 2>/dev/null; then break; fi   # lost a race for this number: try the next
      if [[ -S /tmp/.X11-unix/X$n ]] && [[ $(tr -d ' ' </tmp/.X$n-lock 2>/dev/null) == "$pid" ]]; then
        export DISPLAY=:$n WK_XVFB_PID=$pid
        return 0
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  _wk_log "no free X display in :$first..:$last"
  return 1
}

wk_xvfb_stop() {
  [[ -n ${WK_XVFB_PID:-} ]] || return 0
  kill "$WK_XVFB_PID" 2>/dev/null
  wait "$WK_XVFB_PID" 2>/dev/null   # reaps it when it is our child
  local i
  for ((i = 0; i < 100; i++)); do kill -0 "$WK_XVFB_PID" 2>/dev/null || break; sleep 0.05; done
  unset WK_XVFB_PID DISPLAY
}

# --- prefix ----------------------------------------------------------------------------------------------

wk_prefix_init() {
  local dir=${1:?usage: wk_prefix_init <dir>}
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
  local t0
  t0=$(_wk_now_ms)
  "$WK_WINE" wineboot --init >/dev/null 2>&1 || { _wk_log "wineboot --init failed"; return 1; }
  # Managed=N: without a window manager Wine waits ~2 s for every closed box to be withdrawn.
  # ShowSystray=n: keeps the fallback tray window out of screenshots.
  # Imported while wineboot's server is still up: saves one server start and stop (~2 s).
  local reg=$dir/wk-test-tweaks.reg
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' \
    '"Managed"="N"' '"ShowSystray"="n"' '' >"$reg"
  "$WK_WINE" reg import "$(_wk_winpath "$reg")" >/dev/null 2>&1 || { _wk_log "reg import failed"; return 1; }
  # wineboot returns before the prefix is complete, and the X11 driver reads the tweaks only when the server
  # starts: wait for the server to exit once before anything runs.
  "$WK_WINESERVER" -w
  "$WK_WINESERVER" -p   # persistent: a robot call then costs ~0.1 s instead of ~0.6 s
  WK_PREFIX_INIT_MS=$(($(_wk_now_ms) - t0))
  export WK_PREFIX_INIT_MS
}

# Ends every Wine process of that prefix (the program under test included).
wk_prefix_end() {
  [[ -n ${WK_PREFIX:-} && -n $WK_WINESERVER ]] || return 0
  WINEPREFIX=$WK_PREFIX "$WK_WINESERVER" -k 2>/dev/null
  WINEPREFIX=$WK_PREFIX "$WK_WINESERVER" -w 2>/dev/null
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
