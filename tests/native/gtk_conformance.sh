#!/usr/bin/env bash
# The native interface's conformance cases on the GTK 3 backend (build/linux/gtk-conformance), on a private
# Xvfb and a private session bus, once per place the backend can show its notification icon in, since the
# sends the cases make are clicks on that icon:
#   xembed  every case, with a stand-alone XEmbed tray (trayer) and no watcher on the bus;
#   item    the icon's cases, with a stand-in StatusNotifierWatcher and host on the bus (the host calls the
#           item's Activate over the bus), and trayer there too: the item must win, never shown twice;
#   corner  the icon's cases with neither: the program's own window in the screen's corner, clicked.
# Everything it starts is stopped by its PID. Prints the program's lines ("ok   - ", "FAIL - ",
# "n/a  - <case>: <reason>", "# " figures) and its summary per place; exits 1 on any failure or when the
# program reports nothing.
#
#   gtk_conformance.sh <build dir>     the linux preset's build: gtk-conformance at its top
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"   # wk_xvfb_start / wk_xvfb_stop: a private display, stopped by its PID
# shellcheck source=../e2e/tray.sh
source "$root/tests/e2e/tray.sh"     # tray_desktop_start / tray_desktop_stop

[[ $# -eq 1 ]] || { echo "usage: $0 <build dir>" >&2; exit 1; }
EXE=$(cd "$1" && pwd)/gtk-conformance
[[ -x $EXE ]] || { echo "missing $EXE: build the linux preset first" >&2; exit 1; }
for tool in Xvfb trayer dbus-daemon /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done
ICON_CASES=SendNotifyMessage   # the cases whose sends are clicks on the icon

work=$(mktemp -d /tmp/wk-gtk-conformance.XXXXXX)
bus_pid='' watcher_pid=''
stop_bus() {
  if [[ -n $watcher_pid ]]; then kill "$watcher_pid" 2>/dev/null; wait "$watcher_pid" 2>/dev/null; fi
  if [[ -n $bus_pid ]]; then kill "$bus_pid" 2>/dev/null; wait "$bus_pid" 2>/dev/null; fi
  watcher_pid='' bus_pid=''
}
cleanup() {
  stop_bus
  tray_desktop_stop
  wk_xvfb_stop
  rm -rf "$work"
}
trap cleanup EXIT
wk_xvfb_start || { echo "FAIL - no private X display"; exit 1; }

# A session bus of this run's own (as a desktop session has one): the program watches it for a watcher.
start_bus() {
  local n=$1
  mkdir -p "$work/$n"
  dbus-daemon --session --nofork --address="unix:path=$work/$n/bus" --print-address=3 3>"$work/$n/address" \
    </dev/null >/dev/null 2>&1 &
  bus_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do [[ -s $work/$n/address ]] && break; sleep 0.05; done
  [[ -s $work/$n/address ]] || { echo "FAIL - $n: no session bus"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/$n/bus"
}

# The stand-in watcher, ready once it owns its name.
start_watcher() {
  local log=$work/watcher.log
  mkfifo "$work/watcher.in"
  /usr/bin/python3 "$root/tests/e2e/harness/sni_standin.py" <"$work/watcher.in" >"$log" 2>&1 &
  watcher_pid=$!
  exec {watcher_in}>"$work/watcher.in"   # held open: the stand-in ends when its input ends
  local i
  for ((i = 0; i < 200; i++)); do grep -q '^ready$' "$log" && return 0; sleep 0.05; done
  echo "FAIL - the stand-in watcher did not come up: $(cat "$log")"
  return 1
}

failed=0
# run <place> [--only TEXT]
run() {
  local place=$1 out rc
  shift
  echo "# the notification icon's place: $place"
  # No accessibility bus here: nothing reads the boxes through it.
  out=$(WK_ICON_PLACE=$place NO_AT_BRIDGE=1 timeout 300 "$EXE" "$@" 2>&1)
  rc=$?
  echo "$out"
  if ! grep -q '^ok   - ' <<<"$out"; then
    echo "FAIL - $place: the conformance program reported no case (exit $rc)"
    failed=1
  elif ((rc != 0)); then
    failed=1
  fi
}

start_bus xembed || exit 1
tray_desktop_start trayer || { echo "FAIL - trayer did not take the tray"; exit 1; }
run xembed

stop_bus
start_bus item || exit 1
start_watcher || exit 1
run item --only "$ICON_CASES"
exec {watcher_in}>&-
tray_desktop_stop

stop_bus
start_bus corner || exit 1
run corner --only "$ICON_CASES"

((failed == 0))
