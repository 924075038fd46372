#!/usr/bin/env bash
# Builds the release package: dist/whirligo-kablooey-<version>-win64.zip holding the exe, the user's
# read-me and a SHA-256 checksum list, plus dist/whirligo-kablooey-<version>-win64.zip.sha256 beside it.
# The version comes from the project's CMake version (project(... VERSION ...) in CMakeLists.txt); the
# exe's version resource is checked against it before anything is packed.
#
# The same commit packs to the same bytes on any machine with the same Debian packages: the exe has no
# link time, and every zip entry has the commit's time (or SOURCE_DATE_EPOCH when set), fixed
# permissions and no owner ids, in a fixed order. scripts/check-reproducible.sh proves it.
#
#   bash scripts/package.sh
#
# Checks afterwards:  (cd dist && sha256sum -c whirligo-kablooey-<version>-win64.zip.sha256)
#                     unzip -l dist/whirligo-kablooey-<version>-win64.zip
set -euo pipefail
cd "$(dirname "$0")/.."

# --- what the build needs (root installs it; anyone else is told what to install) --------------------------
need=(cmake:cmake ninja:ninja-build x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64
  x86_64-w64-mingw32-windres:binutils-mingw-w64-x86-64 x86_64-w64-mingw32-strings:binutils-mingw-w64-x86-64
  sha256sum:coreutils zip:zip git:git)
missing() {
  local pair
  for pair in "${need[@]}"; do command -v "${pair%%:*}" >/dev/null || echo "${pair%%:*} (package ${pair#*:})"; done
}
if [[ -n $(missing) && $(id -u) -eq 0 ]]; then bash scripts/install-deps.sh; fi
if [[ -n $(missing) ]]; then
  echo "package: missing commands:" >&2
  missing | sed 's/^/package:   /' >&2
  echo "package: on Debian 12:  sudo bash scripts/install-deps.sh  (if they are installed: put them on PATH)" >&2
  exit 1
fi

# --- the commit's time: every entry of the zip carries it ---------------------------------------------------
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  epoch=$SOURCE_DATE_EPOCH
else
  epoch=$(git log -1 --format=%ct 2>/dev/null || true)
fi
[[ $epoch =~ ^[0-9]+$ ]] || { echo "package: no commit time (not a git checkout): set SOURCE_DATE_EPOCH" >&2; exit 1; }
if [[ -z ${SOURCE_DATE_EPOCH:-} && -n $(git status --porcelain --untracked-files=no 2>/dev/null) ]]; then
  echo "package: warning: uncommitted changes: this package is not the commit's" >&2
fi

# --- build -------------------------------------------------------------------------------------------------
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Ninja prints a failing compiler's messages on stdout: keep them, show them on failure.
if ! { cmake --preset win64 && cmake --build --preset win64 -j2 --target whirligo-kablooey; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "package: the build failed" >&2
  exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package: no project version in build/win64/CMakeCache.txt" >&2; exit 1; }
exe=build/win64/whirligo-kablooey.exe
[[ -f $exe ]] || { echo "package: $exe was not built" >&2; exit 1; }

# The version resource (UTF-16 strings FileVersion and ProductVersion) must show the same version.
for key in FileVersion ProductVersion; do
  shown=$(x86_64-w64-mingw32-strings -el "$exe" | grep -x -A1 "$key" | sed -n 2p || true)
  [[ $shown == "$version" ]] || { echo "package: the exe's $key is [$shown], the project's version $version" >&2; exit 1; }
done

# --- pack --------------------------------------------------------------------------------------------------
name="whirligo-kablooey-${version}-win64"
stage="dist/$name"
rm -rf "$stage" "dist/$name.zip" "dist/$name.zip.sha256"
mkdir -p "$stage"
cp "$exe" "$stage/whirligo-kablooey.exe"
# Windows users read it in Notepad: CRLF line ends, and a UTF-8 byte order mark so that every Notepad
# (also those older than Windows 10 1903, which would take it for Shift-JIS or the ANSI code page) shows
# the Japanese in it right.
{ printf '\xEF\xBB\xBF'; sed 's/\r$//; s/$/\r/' docs/user-readme.txt; } >"$stage/README.txt"
(cd "$stage" && sha256sum whirligo-kablooey.exe README.txt >SHA256SUMS.txt)
# Fixed modes whatever the umask, the commit's time on every entry, the entries named one by one (not in
# the order the file system lists them), DOS times in UTC (zip writes local time), and -X: no uid/gid
# or extra time fields.
chmod 755 "$stage" "$stage/whirligo-kablooey.exe"
chmod 644 "$stage/README.txt" "$stage/SHA256SUMS.txt"
touch -d "@$epoch" "$stage"/* "$stage"
(cd dist && TZ=UTC0 zip -q -X -9 "$name.zip" "$name/" "$name/whirligo-kablooey.exe" "$name/README.txt" \
  "$name/SHA256SUMS.txt")
(cd dist && sha256sum "$name.zip" >"$name.zip.sha256")
echo "dist/$name.zip"
cat "dist/$name.zip.sha256"
