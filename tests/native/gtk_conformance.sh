#!/usr/bin/env bash
# The native interface's conformance cases on the GTK 3 backend (build/linux/gtk-conformance), on a private
# Xvfb with a stand-alone XEmbed tray (trayer), so that the notification icon the sends are clicked on docks
# as on a desktop. Both are started here and stopped by their PIDs. Prints the program's lines ("ok   - ",
# "FAIL - ", "n/a  - <case>: <reason>", "# " figures) and its summary; exits 1 on any failure or when the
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
for tool in Xvfb trayer; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done

cleanup() {
  tray_desktop_stop
  wk_xvfb_stop
}
trap cleanup EXIT
wk_xvfb_start || { echo "FAIL - no private X display"; exit 1; }
tray_desktop_start trayer || { echo "FAIL - trayer did not take the tray"; exit 1; }

# No accessibility bus here: nothing reads the boxes through it.
out=$(NO_AT_BRIDGE=1 timeout 300 "$EXE" 2>&1)
rc=$?
echo "$out"
grep -q '^ok   - ' <<<"$out" || { echo "FAIL - the conformance program reported no case (exit $rc)"; exit 1; }
((rc == 0))
