#!/usr/bin/env bash
# Every end-to-end test of the Windows build under Wine: the harness's self-test (when present), then the
# Win32 backend's conformance cases and the real program's scenarios. Each prepares its own Xvfb and prefix.
#
#   tests/e2e/run-all.sh <build dir>      e.g. build/win64 (after `cmake --build --preset win64`)
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ $# -eq 1 ]] || { echo "usage: $0 <build dir>" >&2; exit 1; }
build=$(cd "$1" && pwd) || exit 1
command -v wine >/dev/null || command -v wine64 >/dev/null || {
  echo "wine is not installed (bash scripts/install-deps.sh)" >&2
  exit 1
}

now_ms() { local t; t=$(date +%s%N); echo $((t / 1000000)); }
t0=$(now_ms)
failed=()
run() {
  local name=$1 t
  shift
  t=$(now_ms)
  echo "=== $name"
  "$@" || failed+=("$name")
  echo "=== $name: $(($(now_ms) - t)) ms"
}

if [[ -f $here/harness_selftest.sh ]]; then
  run "harness self-test" bash "$here/harness_selftest.sh" --bin "$build/tests/e2e"
fi
run "backend conformance and program scenarios (bare X server)" bash "$here/program_e2e.sh" "$build"
# The icon in a stand-alone XEmbed tray (trayer, no window manager): found, drawn, asked by real clicks.
run "icon in trayer" bash "$here/tray_check.sh" "$build" --only trayer
# The key paths again under a window manager with an XEmbed tray in its toolbar: the first start with the
# splash in front, the retire through a real click on the docked icon, and a run won by real clicks while
# fluxbox frames the windows (one that wraps off the screen is unmapped and framed anew when it comes back).
run "key scenarios under fluxbox" bash "$here/program_e2e.sh" "$build" --desktop fluxbox \
  --only first_start --only second_start --only won_run

echo "=== end-to-end: $(($(now_ms) - t0)) ms in all"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
