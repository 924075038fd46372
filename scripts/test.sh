#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the host tests on the simulated
# desktop, the conformance cases on the GTK backend, the Windows cross build, the release rebuilt bit for bit
# from two clean clones, and the end-to-end suite of both programs (tests/e2e), run as the play command runs them.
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

echo "== native Linux program (GTK 3 on X11): build, the conformance cases under a private Xvfb"
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target whirligo-kablooey gtk-conformance
bash tests/native/gtk_conformance.sh build/linux
bash tests/package/package_test.sh   # the Debian package built, checked, installed, started from its entry, purged

echo "== Windows build (mingw-w64)"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j2

echo "== reproducible release (two clean clones packaged, SHA-256 compared)"
bash scripts/check-reproducible.sh

echo "== the robot's self-test (the Windows program's driver, against a fixture program under Wine)"
bash tests/e2e/harness_selftest.sh --bin build/win64/tests/e2e

echo "== end-to-end: both programs as the play command starts them, on a bare X server, fluxbox, trayer and an xfce panel"
bash tests/e2e/run.sh
