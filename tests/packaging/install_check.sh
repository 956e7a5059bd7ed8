#!/usr/bin/env bash
# `cmake --install` into a scratch root: the program, the desktop entry with the
# link schemes, its About and Quit actions and the program's installed path, the hicolor icons and the
# AppStream metadata are in place, and the desktop and AppStream validators
# accept them.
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
# The program by its installed path: links work also where the bin folder is not on PATH.
grep -qx 'Exec=/usr/bin/varnisk-hub %U' "$entry" || fail "Exec does not name the installed program or take the links"
grep -qx 'MimeType=x-scheme-handler/zevuzovivu;x-scheme-handler/mailto;' "$entry" || fail "schemes not registered"
# The actions a desktop shows on the program's icon, each handed to the running program.
grep -qx 'Actions=about;quit;' "$entry" || fail "the entry's actions are missing"
grep -qx 'Exec=/usr/bin/varnisk-hub --about' "$entry" || fail "the About action does not start the installed program"
grep -qx 'Exec=/usr/bin/varnisk-hub --quit' "$entry" || fail "the Quit action does not start the installed program"
appstreamcli validate --no-net "$share/metainfo/com.varnisk.hub.metainfo.xml" || fail "metadata refused"
for size in 16 24 32 48 64 128 256; do
  icon="$share/icons/hicolor/${size}x${size}/apps/com.varnisk.hub.png"
  file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $size missing or of another size"
done
# A prefix the entry must quote, installed for real (no DESTDIR).
spaced="$root/my apps"
cmake --install "$build" --prefix "$spaced" >/dev/null
spaced_entry="$spaced/share/applications/com.varnisk.hub.desktop"
desktop-file-validate "$spaced_entry" || fail "desktop entry of a spaced prefix refused"
grep -qxF "Exec=\"$spaced/bin/varnisk-hub\" %U" "$spaced_entry" || fail "Exec does not quote the installed path"
[ -x "$spaced/bin/varnisk-hub" ] || fail "program missing in the spaced prefix"
echo "install check: passed"
