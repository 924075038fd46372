#!/usr/bin/env bash
# Builds the release package: dist/whirligo-kablooey-<version>-win64.zip holding the exe, the
# user's read-me and a SHA-256 checksum. The version comes from the project's CMake version.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j2 >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt)
exe=$(find build/win64 -name whirligo-kablooey.exe -print -quit)
[[ -n "$exe" ]] || { echo "whirligo-kablooey.exe was not built" >&2; exit 1; }
name="whirligo-kablooey-${version}-win64"
stage="dist/$name"
rm -rf "$stage" "dist/$name.zip"
mkdir -p "$stage"
cp "$exe" "$stage/whirligo-kablooey.exe"
# Windows users read it in Notepad: CRLF line ends.
sed 's/$/\r/' docs/user-readme.txt > "$stage/README.txt"
(cd "$stage" && sha256sum whirligo-kablooey.exe README.txt > SHA256SUMS.txt)
(cd dist && cmake -E tar cf "$name.zip" --format=zip "$name")
(cd dist && sha256sum "$name.zip" > "$name.zip.sha256")
echo "dist/$name.zip"
cat "dist/$name.zip.sha256"
