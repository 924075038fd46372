#!/usr/bin/env bash
# What a tick of the native Linux program costs, beside two reference movers of ours (bench/linux: eight
# windows moved every 50 ms by plain Xlib and by plain GTK 3), in one run on one private Xvfb. Figures only:
# nothing here passes or fails, and the test command does not run it (~10 minutes with the defaults).
#
#   bench/native-cost.sh [--cpu-seconds 60] [--count-seconds 10] [--idle-seconds 5] [--states abc]
#                        [--programs native,gtk-mover,xlib-mover] [--no-allocs] [--detail S] [--stacks S]
#                        [--out DIR]
#
# States: a all eight windows in flight; b the same with the retire question open; c every window hidden and
# the congratulation open. Per state and program: system calls per tick (strace -c -f), X11 requests per tick
# (through an xtrace proxy display), heap allocations per tick (gdb breakpoints on malloc, calloc, realloc),
# CPU (utime+stime over --cpu-seconds; state c over --idle-seconds), and each against the Xlib mover. How each figure is taken is written at the top of bench/linux/native_cost.py.
# --detail S / --stacks S keep, in --out, a call-by-call strace of the native program over S seconds in each
# state (--stacks: with each call's stack, strace -k) beside the X11 requests of the same stretch.
#
# Builds what it measures (the linux preset's program and movers), then runs bench/linux/native_cost.py with
# Debian's python3 (python3-xlib, python3-pyatspi: the end-to-end suite's harness brings the program to each
# state). Everything it starts (Xvfb, session bus, proxy, programs) it ends.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

missing=()
for tool in Xvfb xtrace strace dbus-daemon cmake; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c 'import Xlib, pyatspi' 2>/dev/null || missing+=("python3-xlib/python3-pyatspi for /usr/bin/python3")
if ((${#missing[@]})); then
  echo "native-cost: missing ${missing[*]} (bash scripts/install-deps.sh)" >&2
  exit 1
fi
# strace attaches to a process it did not start: allowed to root, or everywhere with ptrace_scope 0.
scope=$(cat /proc/sys/kernel/yama/ptrace_scope 2>/dev/null || echo 0)
if [[ $scope != 0 && $(id -u) != 0 ]]; then
  echo "native-cost: strace may not attach here (kernel.yama.ptrace_scope=$scope); run as root or set it to 0" >&2
  exit 1
fi

# The heap allocations are counted with gdb; without it they are left out.
extra=()
if ! command -v gdb >/dev/null; then
  echo "native-cost: no gdb: the heap allocations are left out (package gdb)" >&2
  extra+=(--no-allocs)
fi

[[ -f build/linux/build.ninja ]] || cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target whirligo-kablooey xlib-mover gtk-mover >/dev/null
exec /usr/bin/python3 bench/linux/native_cost.py --build "$root/build/linux" "${extra[@]}" "$@"
