#!/usr/bin/env bash
# Shows that the release rebuilds bit for bit: clones the current commit twice into fresh folders of
# different names and depths, runs scripts/package.sh in each (its own configure and build, nothing
# shared), and compares the SHA-256 sums of the two zips. Prints both sums; exit 1 when they differ.
#
#   bash scripts/check-reproducible.sh
#
# Only committed work is checked (the clones hold HEAD). The second build also runs with another
# umask, time zone and locale and, when it may (root), under another host name and as another user
# (nobody), so that none of those can leak into the package unseen. Both exes are also searched for
# their build folder's path.
set -euo pipefail
cd "$(dirname "$0")/.."

commit=$(git rev-parse HEAD)
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "reproducible: note: uncommitted changes are not checked, only commit ${commit:0:12}"
fi

tmp=$(mktemp -d /tmp/wk-repro.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
dirs=("$tmp/a/whirligo" "$tmp/second-clone/of/the/source/wk")

# Packages one clone; the arguments run before package.sh (an environment for it).
package() {
  local dir=$1
  shift
  git clone -q --no-hardlinks "$PWD" "$dir"
  git -C "$dir" -c advice.detachedHead=false checkout -q --detach "$commit"
  [[ -z $owner ]] || chown -R "$owner" "$dir"
  # Nothing comes from the caller's environment that would make both builds alike by chance.
  (cd "$dir" && env -u SOURCE_DATE_EPOCH CCACHE_DISABLE=1 "$@" bash scripts/package.sh >"$dir.log" 2>&1) || {
    cat "$dir.log" >&2
    echo "reproducible: package.sh failed in $dir" >&2
    exit 1
  }
}

# The second build's differences that need root: another host name, another user.
other=()
other_user=''
if [[ $(id -u) -eq 0 ]] && unshare --uts true 2>/dev/null; then
  other=(unshare --uts sh -c 'hostname wk-repro-other-host && exec "$@"' sh)
fi
if [[ $(id -u) -eq 0 ]] && id nobody >/dev/null 2>&1; then
  other_user=nobody
  other+=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME="${dirs[1]}/.home")
  chmod 755 "$tmp"  # mktemp made it private to root
fi

owner=''
start=$SECONDS
package "${dirs[0]}" env TZ=UTC0 LC_ALL=C
t1=$((SECONDS - start))
owner=$other_user
package "${dirs[1]}" "${other[@]}" env TZ=Asia/Tokyo LC_ALL=C.UTF-8 sh -c 'umask 077 && exec "$@"' sh
t2=$((SECONDS - start - t1))

zips=()
for d in "${dirs[@]}"; do
  z=("$d"/dist/*.zip)
  [[ -f ${z[0]} ]] || { echo "reproducible: no zip in $d/dist" >&2; exit 1; }
  zips+=("${z[0]}")
done

echo "commit $commit"
printf '%-34s %s\n' "build 1 (${t1} s):" "${dirs[0]}" "build 2 (${t2} s):" "${dirs[1]}"
echo "zip:"
sha256sum "${zips[@]}" | sed "s|$tmp/||"
echo "exe:"
sha256sum "${dirs[0]}"/build/win64/whirligo-kablooey.exe "${dirs[1]}"/build/win64/whirligo-kablooey.exe | sed "s|$tmp/||"

fail=0
# No build folder in the program (ASCII or UTF-16 strings).
for d in "${dirs[@]}"; do
  exe=$d/build/win64/whirligo-kablooey.exe
  if { strings -a "$exe"; strings -a -el "$exe"; } | grep -F -e "$tmp" -e "$d"; then
    echo "reproducible: FAIL: $exe names its build folder" >&2
    fail=1
  fi
done
if ! cmp -s "${zips[@]}"; then
  echo "reproducible: FAIL: the two packages differ" >&2
  cmp -l "${dirs[0]}"/build/win64/whirligo-kablooey.exe "${dirs[1]}"/build/win64/whirligo-kablooey.exe |
    awk 'END { printf "reproducible: the exes differ in %d bytes\n", NR }' >&2 || true
  diff <(unzip -Zv "${zips[0]}" | sed 1d) <(unzip -Zv "${zips[1]}" | sed 1d) | head -40 >&2 || true
  fail=1
fi
((fail == 0)) || exit 1
echo "reproducible: the same bytes from two clean clones"
