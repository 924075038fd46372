#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the host tests on the simulated
# desktop, the native Linux program end to end, the Windows cross build, the release rebuilt bit for bit from two clean clones, and the
# end-to-end tests of the real program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== host build and tests (simulated desktop)"
cmake --preset host >/dev/null
cmake --build --preset host -j2
ctest --preset host -j2

echo "== fuzz target (bounded, ~60 s) and UBSan soak (clang, simulated desktop)"
scripts/fuzz.sh 60
scripts/soak.sh

echo "== native Linux program (GTK 3 on X11): build, end-to-end under a private Xvfb"
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target whirligo-kablooey gtk-conformance
bash tests/native/gtk_conformance.sh build/linux
bash tests/native/native_e2e.sh build/linux

echo "== Windows build (mingw-w64)"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j2

echo "== reproducible release (two clean clones packaged, SHA-256 compared)"
bash scripts/check-reproducible.sh

if [[ -x tests/e2e/run-all.sh ]]; then
  echo "== end-to-end tests under Wine"
  tests/e2e/run-all.sh build/win64
fi
