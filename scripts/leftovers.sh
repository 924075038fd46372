#!/usr/bin/env bash
# Lists the processes a run left behind: those whose environment, command line, working folder or open files
# refer to one of the given folders (a Wine prefix, an output folder), or that belong to a given display (":N":
# its X server, or DISPLAY set to it); exits 1 naming them, 0 when there are none.
#
#   scripts/leftovers.sh [--since EPOCH] [--wait SECONDS] [--kill] TARGET...
#
# See tests/e2e/harness/leftovers.py (the same from Python: find(targets, since)).
exec python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/harness/leftovers.py" "$@"
