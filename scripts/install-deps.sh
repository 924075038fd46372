#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root).
# Skips apt entirely when everything is already there, so it is cheap to call every time.
set -euo pipefail

HOST_PKGS=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pkg-config)
WIN_PKGS=(g++-mingw-w64-x86-64 mingw-w64-tools binutils-mingw-w64-x86-64 wine wine64 xvfb xdotool x11-utils x11-xserver-utils imagemagick fonts-ipafont-gothic fonts-liberation locales
  python3)
# Desktops the end-to-end tests dock the notification-area icon into (tests/e2e/tray.sh): a window manager
# whose toolbar has an XEmbed tray, and a stand-alone XEmbed tray.
WIN_PKGS+=(fluxbox trayer)
# Wine's preloader reserves the addresses Windows programs expect (the shared user data at 0x7ffe0000 among
# them) before anything else is mapped. Without it (Debian only suggests it) the loader's own heap, placed
# at random within 1 GB above the loader, now and then covers that address, and the start ends with
# "failed to map the shared user data: c0000018": about one Wine start in thousands.
WIN_PKGS+=(wine64-preloader)
# The bench's counts per tick (bench/run-bench.sh): system calls and Wine server requests by strace, X11
# requests through xtrace's proxy display.
WIN_PKGS+=(strace xtrace)

# The native Linux program (GTK 3 on X11) and its end-to-end tests: boxes read through the accessibility
# bus (AT-SPI from Debian's python3), a private session bus, the Japanese P Gothic the label is drawn in.
# Its conformance program gives real input through XTest (libxtst) and docks its icons in trayer.
NATIVE_PKGS=(libgtk-3-dev libxtst-dev trayer at-spi2-core python3-pyatspi dbus dbus-x11 fonts-ipafont-gothic xvfb xdotool fluxbox)
# The end-to-end suite of both programs (tests/e2e): pytest, and the X server asked and given real input from
# Python (python3-xlib: windows, pixels, XTest).
NATIVE_PKGS+=(python3-pytest python3-xlib)
# The stand-in session manager the log-off scenario asks (python3-gi with GLib's introspection data) and the
# desktop's log-off request made to it (gdbus).
NATIVE_PKGS+=(python3-gi gir1.2-glib-2.0 libglib2.0-bin)
# A real desktop whose panel hosts StatusNotifierItem icons (tests/e2e, the "xfce" desktop): Xfce's panel,
# whose systray plugin owns org.kde.StatusNotifierWatcher and docks XEmbed icons too, its settings daemon
# xfconfd (started by D-Bus activation from xfconf), and Xfce's window manager.
NATIVE_PKGS+=(xfce4-panel xfconf xfwm4)
# The native program's figures (bench/native-cost.sh): system calls by strace, X11 requests through xtrace's
# proxy display, heap allocations by gdb's breakpoints.
NATIVE_PKGS+=(strace xtrace gdb)

# The Linux package (tests/package/package_test.sh): the Debian package built by CPack with its dependencies
# derived (dpkg-dev: dpkg-shlibdeps), checked by lintian, the desktop entry and the AppStream metainfo
# validated (desktop-file-utils, appstream), the program started from the entry as a desktop starts it
# (gio launch, libglib2.0-bin), the icon theme and man page index it updates (hicolor-icon-theme, man-db).
NATIVE_PKGS+=(dpkg-dev lintian desktop-file-utils appstream hicolor-icon-theme man-db)

# The release package and its reproducibility check: zip, git (the commit's time, clean clones),
# unzip (shows how two packages differ), util-linux (unshare: a build under another host name).
RELEASE_PKGS=(zip unzip git util-linux binutils)

# The fuzz target and the soak: clang, and libclang_rt.fuzzer/asan/ubsan (libclang-rt-14-dev on Debian 12).
FUZZ_PKGS=(clang libclang-rt-14-dev)

want=("${HOST_PKGS[@]}" "${FUZZ_PKGS[@]}")
if [[ "${WK_HOST_ONLY:-0}" != 1 ]]; then want+=("${WIN_PKGS[@]}" "${RELEASE_PKGS[@]}" "${NATIVE_PKGS[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
