#!/usr/bin/env bash
# Runs a test command several times in a row while two CPU hogs run beside it (`sha256sum /dev/zero`, as
# busy as two builds on a two-core machine), in a clean clone of the current commit: a check that passes
# only on an idle machine fails here. The hogs start with the run and end with it, whatever happens.
#
#   bash scripts/test-under-load.sh [--runs N] [--hogs N] [--here] [-- COMMAND...]
#     --runs N   how many times in a row (default 5); stops at the first failure
#     --hogs N   how many CPU hogs (default 2)
#     --here     in this work tree instead of a clean clone
#     COMMAND    what to run each time (default: bash scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5 hogs=2 here=0 cmd=()
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --hogs) hogs=$2; shift 2 ;;
    --here) here=1; shift ;;
    --) shift; cmd=("$@"); break ;;
    *) echo "usage: $0 [--runs N] [--hogs N] [--here] [-- COMMAND...]" >&2; exit 1 ;;
  esac
done
((${#cmd[@]})) || cmd=(bash scripts/test.sh)

dir=$(pwd)
clone=''
if ((here == 0)); then
  clone=$(mktemp -d /tmp/wk-under-load.XXXXXX)
  git clone -q "$dir" "$clone/main"
  # Beside the clone, as on a developer's or CI's machine.
  [[ -d ../shared ]] && cp -r ../shared "$clone/shared"
  dir=$clone/main
fi

pids=()
stop_hogs() {
  if ((${#pids[@]})); then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true   # they end by the signal: not a failure of the run
  fi
  pids=()
  if [[ -n $clone ]]; then rm -rf "$clone"; fi
  return 0
}
trap stop_hogs EXIT
trap 'stop_hogs; exit 130' INT
trap 'stop_hogs; exit 143' TERM
for ((i = 0; i < hogs; i++)); do
  sha256sum /dev/zero >/dev/null &
  pids+=("$!")
done

t0=$(date +%s)
for ((n = 1; n <= runs; n++)); do
  echo "=== run $n of $runs beside $hogs CPU hogs (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  t=$(date +%s)
  if ! (cd "$dir" && "${cmd[@]}"); then
    echo "=== run $n failed after $(($(date +%s) - t)) s"
    stop_hogs
    trap - EXIT
    exit 1
  fi
  echo "=== run $n passed in $(($(date +%s) - t)) s"
done
echo "=== $runs of $runs runs passed beside $hogs CPU hogs in $(($(date +%s) - t0)) s"
# The hogs end with their TERM; their status is not the run's.
stop_hogs
trap - EXIT
exit 0
