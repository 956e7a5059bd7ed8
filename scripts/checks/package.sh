#!/usr/bin/env bash
# The Debian package: cpack makes it from the build, dpkg installs it into a
# scratch root (its own package database, dependencies not looked at) and
# removes it again; after removal nothing of it is left.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VARNISK_BUILD:-build}
fail() { echo "package check: $*" >&2; exit 1; }
source scripts/lib/checks.sh
need_tools "package check" cpack dpkg dpkg-deb dpkg-shlibdeps desktop-file-validate

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/varnisk-hub_*.deb)
dpkg-deb --field "$deb" Package Depends | grep -q '^Depends: .*libgtk-3-0' || fail "dependencies not found"

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg=(dpkg --root="$root" --log=/dev/null --force-depends --force-not-root)
# The scratch root has none of the libraries: dpkg names every dependency, which is expected here.
"${dpkg[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "install failed"; }
for file in usr/bin/varnisk-hub usr/share/applications/com.varnisk.hub.desktop \
  usr/share/metainfo/com.varnisk.hub.metainfo.xml usr/share/icons/hicolor/256x256/apps/com.varnisk.hub.png; do
  [ -e "$root/$file" ] || fail "$file not installed"
done
desktop-file-validate "$root/usr/share/applications/com.varnisk.hub.desktop" || fail "desktop entry refused"
grep -qx 'Exec=/usr/bin/varnisk-hub %U' "$root/usr/share/applications/com.varnisk.hub.desktop" ||
  fail "the desktop entry does not name the packaged program"
"${dpkg[@]}" --purge varnisk-hub >/dev/null || fail "removal failed"
left=$(find "$root" -path "$root/var" -prune -o -type f -print 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
program_check "package check" "the package installs and is removed cleanly"
echo "package check: installed and removed cleanly"
