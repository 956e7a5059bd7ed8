#!/usr/bin/env bash
# `cmake --install` into a scratch root: the program, the desktop entry with the
# link schemes, the hicolor icons and the AppStream metadata are in place, and
# the desktop and AppStream validators accept them.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
share="$root/usr/share"
entry="$share/applications/com.varnisk.hub.desktop"
[ -x "$root/usr/bin/varnisk-hub" ] || fail "program missing"
[ -f "$entry" ] || fail "desktop entry missing"
desktop-file-validate "$entry" || fail "desktop entry refused"
grep -qx 'Exec=varnisk-hub %U' "$entry" || fail "Exec does not take the links"
grep -qx 'MimeType=x-scheme-handler/zevuzovivu;x-scheme-handler/mailto;' "$entry" || fail "schemes not registered"
appstreamcli validate --no-net "$share/metainfo/com.varnisk.hub.metainfo.xml" || fail "metadata refused"
for size in 16 24 32 48 64 128 256; do
  icon="$share/icons/hicolor/${size}x${size}/apps/com.varnisk.hub.png"
  file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $size missing or of another size"
done
echo "install check: passed"
