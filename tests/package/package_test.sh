#!/usr/bin/env bash
# The Linux package as a user gets it (run as root: it installs the package on this machine, then removes it):
#   1. the build makes it (the `deb` target of the linux preset: CPack), lintian finds no error or warning;
#   2. `cmake --install` puts the program and its desktop files in their standard places, and the read-me's
#      lines for removing them leave none;
#   3. in both trees the desktop entry passes desktop-file-validate, the metainfo `appstreamcli validate`
#      (the tree: the entry it names is there), the icons are the pixel map drawn crisp at every size;
#   4. `apt-get install ./the.deb`, then the man page is found by `man`, and the installed program is run as
#      a user meets it (tests/package/run_installed.py: its command line, a start from the desktop entry's Exec
#      line on a private X server, GTK's --display);
#   5. `apt-get purge` leaves nothing: every path the package holds is as it was before the install.
# A package left installed by an earlier run is purged first. One run at a time on the machine (a lock).
#
#   bash tests/package/package_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
say() { echo "package-test: $*"; }
fail() { echo "package-test: FAIL: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || fail "needs root: it installs the package on this machine (apt-get)"

pkg=whirligo-kablooey
app_id=com.quillfenworks.WhirligoKablooey
icon_sizes=(16 22 24 32 48 64 128 256)
apt_opts=(-y -q -o DPkg::Lock::Timeout=600)
# dpkg knows the package in any state but "not-installed" (after a purge it may still list it so).
pkg_known() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null) || return 1
  [[ $status != *not-installed ]]
}

# The package is installed for the whole machine: two runs at once (other work trees) would remove it under
# each other.
exec 9>/run/lock/whirligo-kablooey-package-test.lock
flock -w 1800 9 || fail "another package test held the lock for 30 minutes"

work=$(mktemp -d /tmp/wk-package.XXXXXX)
chmod 755 "$work"   # apt's download user reads the .deb from here
installed=0
cleanup() {
  local rc=$?
  if ((installed)); then
    apt-get purge "${apt_opts[@]}" "$pkg" >>"$work/apt.log" 2>&1 || cat "$work/apt.log" >&2
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

# --- 1. the package, built by the build ---------------------------------------------------------------------
say "building the package (cmake --build --preset linux --target deb)"
rm -f build/linux/packages/*.deb
if ! { cmake --preset linux && cmake --build --preset linux -j2 --target deb; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  fail "the build failed"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
deb=build/linux/packages/${pkg}_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "the build made no $deb: $(ls build/linux/packages 2>&1)"
cp "$deb" "$work/" && deb=$work/$(basename "$deb") && chmod 644 "$deb"
say "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

say "lintian (errors and warnings fail; every tag shown)"
if lintian --display-info --display-experimental --pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  lintian_rc=0
else
  lintian_rc=$?
fi
# Only the tags are wanted; lintian's note that it runs as root is not one.
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/  /' || true
((lintian_rc == 0)) || fail "lintian reports errors or warnings (above), exit $lintian_rc"

# --- 2. and 3. the trees: the package's and cmake --install's --------------------------------------------------
check_tree() {  # <root of the tree: the folder holding share/> <label>
  local top=$1 label=$2
  desktop-file-validate "$top/share/applications/$app_id.desktop" || fail "$label: desktop-file-validate"
  appstreamcli validate --no-net "$top/share/metainfo/$app_id.metainfo.xml" >"$work/as.log" 2>&1 ||
    { cat "$work/as.log" >&2; fail "$label: appstreamcli validate"; }
  appstreamcli validate-tree --no-net "$top" >"$work/as.log" 2>&1 ||
    { cat "$work/as.log" >&2; fail "$label: appstreamcli validate-tree"; }
  /usr/bin/python3 tests/package/check_icons.py "$top/share/icons/hicolor" resources/icon.txt "$app_id" \
    "${icon_sizes[@]}" | sed "s/^/  $label: /"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || fail "$label: the icons are not the pixel map"
  grep -q '^Icon='"$app_id"'$' "$top/share/applications/$app_id.desktop" || fail "$label: the entry's Icon is not $app_id"
  zcat "$top/share/man/man6/whirligo-kablooey.6.gz" | grep -q 'whirligo\\-kablooey/user.reg' ||
    fail "$label: the man page does not say where the record lives"
  say "$label: entry, metainfo, icons and man page valid"
}
mkdir "$work/deb-tree"
dpkg-deb -x "$deb" "$work/deb-tree"
check_tree "$work/deb-tree/usr" "package"
[[ -x $work/deb-tree/usr/games/whirligo-kablooey ]] || fail "package: no usr/games/whirligo-kablooey"

cmake --install build/linux --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
[[ -x $work/prefix/bin/whirligo-kablooey ]] || fail "cmake --install: no bin/whirligo-kablooey"
check_tree "$work/prefix" "cmake --install"
# The removal the read-me gives for a `cmake --install` leaves nothing of it (the folders stay: a prefix
# holds others' files too).
(cd "$work/prefix" && eval "$(sed -n '/^# removes a cmake --install/,/^```$/p' "$root/README.md" | sed -n '/^rm /p')")
left=$(find "$work/prefix" -mindepth 1 ! -type d)
[[ -z $left ]] || fail "the read-me's removal of a cmake --install leaves: $left"

# --- 4. installed on this machine ------------------------------------------------------------------------
if pkg_known; then
  say "purging the $pkg left installed by an earlier run"
  apt-get purge "${apt_opts[@]}" "$pkg" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
fi
# What exists now of every path the package holds (its folders too): a purge must bring back exactly this.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/paths"
snapshot() {
  local p
  while read -r p; do
    if [[ -e $p || -L $p ]]; then echo "$p"; fi
  done <"$work/paths"
}
snapshot >"$work/before"

say "apt-get install $(basename "$deb")"
installed=1
apt-get install "${apt_opts[@]}" "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
dpkg-query -W -f='${Status}\n' "$pkg" | grep -qx 'install ok installed' || fail "dpkg does not list $pkg as installed"
dpkg -L "$pkg" | sort >"$work/listed"
grep -vxFf "$work/listed" "$work/paths" >"$work/unlisted" || true
[[ ! -s $work/unlisted ]] || fail "dpkg -L lacks what the package holds: $(cat "$work/unlisted")"
man_path=$(man -w 6 whirligo-kablooey) || fail "man finds no whirligo-kablooey(6)"
[[ $man_path == /usr/share/man/man6/whirligo-kablooey.6.gz ]] || fail "man finds $man_path"
LC_ALL=C MANWIDTH=100 MANPAGER=cat man 6 whirligo-kablooey 2>/dev/null | grep -q 'rm -f ~/.config/whirligo-kablooey/user.reg' ||
  fail "man 6 whirligo-kablooey does not show how to reset the record"
say "installed; man 6 whirligo-kablooey: $man_path"

/usr/bin/python3 tests/package/run_installed.py "/usr/share/applications/$app_id.desktop" "$version" |
  sed 's/^/  /'
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "the installed program (above)"

# --- 5. removed, nothing left ----------------------------------------------------------------------------
say "apt-get purge $pkg"
apt-get purge "${apt_opts[@]}" "$pkg" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
installed=0
snapshot >"$work/after"
if ! diff "$work/before" "$work/after" >"$work/diff"; then
  cat "$work/diff" >&2
  fail "after the purge the package's paths are not as before the install (< before, > after)"
fi
! pkg_known || fail "dpkg still knows $pkg: $(dpkg-query -W -f='${Status}' "$pkg")"
compgen -G "/var/lib/dpkg/info/$pkg.*" >/dev/null && fail "dpkg's records of $pkg remain: $(ls /var/lib/dpkg/info/$pkg.*)"
say "purged: all $(wc -l <"$work/paths") paths of the package as before ($(wc -l <"$work/before") existed before: shared folders)"
say "passed"
