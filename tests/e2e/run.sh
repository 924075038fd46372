#!/usr/bin/env bash
# The end-to-end suite of both programs (tests/e2e, pytest), after the builds it needs: the native program
# (linux preset) and the Windows one with its robot (win64 preset). Arguments go to pytest, e.g.
#   bash tests/e2e/run.sh --program native --desktop fluxbox -k won_run --keep
set -euo pipefail
cd "$(dirname "$0")/../.."
for f in build/linux/whirligo-kablooey build/win64/whirligo-kablooey.exe build/win64/tests/e2e/robot.exe; do
  [[ -e $f ]] || { echo "missing $f: build the linux and win64 presets first (bash scripts/test.sh does)" >&2; exit 1; }
done
# Debian's python3, where python3-pytest, python3-xlib, python3-pyatspi and python3-gi are.
exec /usr/bin/python3 -m pytest tests/e2e -p no:cacheprovider -rfE "$@"
