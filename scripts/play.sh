#!/usr/bin/env bash
# Builds the program and starts it.
#
# Linux, by default: the native program (GTK 3 on X11; the `linux` preset), the run record in
# $XDG_CONFIG_HOME/whirligo-kablooey/user.reg (default ~/.config/...). Installs what is missing as root
# (scripts/install-deps.sh), otherwise names the packages.
#
# Linux with --wine: the Windows program under Wine, as follows. Installs what is missing (as root, through scripts/install-deps.sh; otherwise it names the packages
# and the command), cross-builds the win64 preset and starts the program under Wine on the current $DISPLAY,
# in a Wine prefix of its own (~/.local/share/whirligo-kablooey/wineprefix, under $XDG_DATA_HOME when set),
# fitted at every start to the display (with or without a window manager), and a Japanese locale, so that
# every Japanese text renders. The program then runs in this very process: its exit code is the play command's.
# The set-up is scripts/wine-env.sh's (wk_play_prefix, wk_play_exec), which the tests run too.
# Windows (Git Bash/MSYS2): builds the `windows` preset and starts the program.
#
#   bash scripts/play.sh            # native on Linux
#   bash scripts/play.sh --wine     # the Windows program under Wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
wine=0
for arg in "$@"; do
  case $arg in
    --wine) wine=1 ;;
    *) echo "usage: bash scripts/play.sh [--wine]" >&2; exit 1 ;;
  esac
done

# Builds <target> of <preset>. The first build (no build tree yet) takes minutes: it is announced with its
# usual length and shows the build's progress as it goes. A later start rebuilds only what changed, saying so
# when there is something; with nothing to rebuild it prints nothing.
build() {  # <preset> <target> <what> <how long the first build takes here>
  local preset=$1 target=$2 what=$3 first=$4 log
  if [[ ! -f build/$preset/build.ninja ]]; then
    echo "play: building $what for the first time: $first; later starts are quick"
    echo "play: configuring (cmake --preset $preset)"
    log=$(mktemp)
    if ! cmake --preset "$preset" >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      echo "play: cmake --preset $preset failed (above)" >&2
      exit 1
    fi
    rm -f "$log"
    echo "play: compiling ([done/all steps, percent, seconds] before each step)"
  elif [[ $(cmake --build --preset "$preset" --target "$target" -- -n 2>&1) == "ninja: no work to do." ]]; then
    return 0
  else
    echo "play: rebuilding $what (what changed since the last build)"
  fi
  NINJA_STATUS="[%f/%t %p %es] " cmake --build --preset "$preset" -j2 --target "$target"
}

case "$(uname -s)" in
  MINGW* | MSYS* | CYGWIN*)
    cmake --preset windows
    cmake --build --preset windows
    exe=$(find build/windows -name whirligo-kablooey.exe -print -quit)
    [[ -n $exe ]] || { echo "play: the build made no whirligo-kablooey.exe" >&2; exit 1; }
    exec "$exe"
    ;;
esac

# --- the native Linux program ------------------------------------------------------------------------------
if ((wine == 0)); then
  native_pkgs=(cmake ninja-build g++ pkg-config libgtk-3-dev fonts-ipafont-gothic)
  missing=()
  for p in "${native_pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})) && [[ $(id -u) -eq 0 ]]; then
    bash scripts/install-deps.sh
    missing=()
  fi
  if ((${#missing[@]})); then
    echo "play: the native program needs these packages: ${missing[*]}" >&2
    echo "play: install them with:  sudo apt-get install ${missing[*]}" >&2
    echo "play: (or run the Windows program under Wine: bash scripts/play.sh --wine)" >&2
    exit 1
  fi
  if [[ -z ${DISPLAY:-} ]]; then
    echo "play: no X display (\$DISPLAY is empty): run this from a desktop session" >&2
    exit 1
  fi
  # Configured once; the build configures again by itself whenever a CMakeLists.txt has changed.
  build linux whirligo-kablooey "the native program" "about 4 minutes on two cores"
  echo "play: starting whirligo-kablooey (close it by winning, or retire: click its icon in the notification area,"
  echo "play: or in its own small window in the bottom-right corner when the desktop has no tray, and answer はい);"
  echo "play: the run record is ${XDG_CONFIG_HOME:-$HOME/.config}/whirligo-kablooey/user.reg"
  exec "$root/build/linux/whirligo-kablooey"
fi

# --- what the Linux side needs -----------------------------------------------------------------------------
# The commands the build and the run call (with the Debian package of each) are looked up on PATH even where
# dpkg says the packages are installed: a package is no use if its command cannot be found.
need_cmds=(cmake:cmake ninja:ninja-build x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64
  x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 wineserver:wine python3:python3)
# wine64-preloader: without it a start now and then fails with "failed to map the shared user data" (see
# scripts/install-deps.sh).
need_pkgs=(cmake ninja-build g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 wine64-preloader fonts-ipafont-gothic
  fonts-liberation locales python3)
check_needs() {
  missing_pkgs=() missing_cmds=()
  local pair p
  for pair in "${need_cmds[@]}"; do
    command -v "${pair%%:*}" >/dev/null || missing_cmds+=("${pair%%:*} (package ${pair#*:})")
  done
  # Debian's `wine` wrapper; other distributions and WineHQ builds may have only `wine64`.
  command -v wine >/dev/null || command -v wine64 >/dev/null || missing_cmds+=("wine or wine64 (packages wine, wine64)")
  if command -v dpkg-query >/dev/null; then
    for p in "${need_pkgs[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing_pkgs+=("$p")
    done
  else
    fc-list :lang=ja 2>/dev/null | grep -q . || missing_cmds+=("a Japanese font (IPA Gothic)")
  fi
}
check_needs
if ((${#missing_pkgs[@]})) && [[ $(id -u) -eq 0 ]]; then
  bash scripts/install-deps.sh
  check_needs
fi
if ((${#missing_pkgs[@]} + ${#missing_cmds[@]})); then
  echo "play: Whirligo KABLOOEY is a Windows program; on Linux it is cross-built with mingw-w64 and run under" >&2
  echo "play: 64-bit Wine with a Japanese locale and font. Missing:" >&2
  for c in "${missing_cmds[@]}"; do echo "play:   command $c" >&2; done
  for p in "${missing_pkgs[@]}"; do echo "play:   package $p" >&2; done
  if ((${#missing_pkgs[@]})); then
    echo "play: install them with:  sudo apt-get install ${missing_pkgs[*]}" >&2
    echo "play: (or run as root:    sudo bash scripts/install-deps.sh)" >&2
  elif command -v dpkg-query >/dev/null; then
    echo "play: the packages are installed, but these commands are not on your PATH ($PATH)" >&2
  else
    echo "play: install them with your package manager (cmake, ninja, mingw-w64 for x86_64, Wine 64-bit," >&2
    echo "play: IPA Gothic and Liberation fonts, glibc locales)" >&2
  fi
  exit 1
fi

if [[ -z ${DISPLAY:-} ]]; then
  echo "play: no X display (\$DISPLAY is empty): run this from a desktop session" >&2
  exit 1
fi

# --- build -----------------------------------------------------------------------------------------------
# Configured once; the build configures again by itself whenever a CMakeLists.txt has changed.
build win64 whirligo-kablooey "the Windows program" "about 1 to 2 minutes on two cores"
exe=$root/build/win64/whirligo-kablooey.exe

# --- run under Wine ---------------------------------------------------------------------------------------
# shellcheck source=scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
# A Japanese locale: Wine takes the ANSI code page and its font choices from it; without it the dialog font
# has no kanji and the boxes show empty squares.
wk_locale || { echo "play: cannot make the ja_JP.UTF-8 locale available (package: locales)" >&2; exit 1; }

# The prefix, made at the first start, and fitted to this display at every start: whether Wine withdraws its
# windows itself (no window manager) or leaves that to the window manager (see scripts/wine-env.sh). A prefix
# interrupted while being made is ended, not left half-started.
data=${XDG_DATA_HOME:-$HOME/.local/share}/whirligo-kablooey
trap 'wk_play_abort; exit 130' INT
trap 'wk_play_abort; exit 143' TERM
trap 'wk_play_abort; exit 129' HUP
WK_SAY=play
wk_play_prefix "$data/wineprefix" || exit 1
trap - INT TERM HUP

# The icon in the desktop's tray: some trays (Debian 12's fluxbox) tell a docked icon where it is in a way
# Wine misreads, and the icon stays blank and deaf to clicks; a companion tells it right (see
# scripts/wine-env.sh); it ends with the program. Without a tray, Wine shows its own small tray window.
# The program then takes this process over: its exit code, and any signal sent to the play command, are its own.
echo "play: starting $(basename "$exe") (close it by winning, or retire: click its icon in the notification area"
echo "play: (the desktop's tray, or Wine's small \"Wine System Tray\" window when the desktop has none) and answer はい)"
wk_play_exec "$exe" "$data/tray-fix.log"
