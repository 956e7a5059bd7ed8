#!/usr/bin/env bash
# Own-scheme links from the desktop, end to end: on a virtual X display, with a
# .desktop entry registered for x-scheme-handler/zevuzovivu in a private XDG data
# folder, the running program is started against the fixture server;
# `xdg-open zevuzovivu://chat/General` starts a second instance through that
# entry, which hands the link over, and the running program's main window loads
# the server's chat page (the fixture server records the request).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
program=${VARNISK_PROGRAM:-build/varnisk-hub}
if ! command -v xvfb-run >/dev/null || ! command -v xdg-open >/dev/null || ! pkg-config --exists webkit2gtk-4.1; then
  echo "deep-link check: skipped (no Xvfb, xdg-utils or WebKitGTK)"
  exit 0
fi

work=$(mktemp -d)
peer=""
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/runtime" "$work/data/applications" "$work/config/com.varnisk.hub"
chmod 700 "$work/runtime"

node tests/peers/hub_server.js > "$work/peer.out" &
peer=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/peer.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "deep-link check: the fixture server did not start" >&2; exit 1; }
printf '{"server": "http://127.0.0.1:%s"}\n' "$port" > "$work/config/com.varnisk.hub/settings.json"

cat > "$work/data/applications/varnisk-hub-check.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Varnisk Hub (check)
Exec=$root/$program %U
MimeType=x-scheme-handler/zevuzovivu;x-scheme-handler/mailto;
NoDisplay=true
EOF
desktop-file-validate "$work/data/applications/varnisk-hub-check.desktop"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config"
export XDG_DATA_DIRS="$WORK/data:/usr/share" XDG_CURRENT_DESKTOP=X-Generic
fail() { echo "deep-link check: $*" >&2; exit 1; }
chat_requests() { curl -s "http://127.0.0.1:$PORT/_peer/requests" | grep -o '"path":"/chat"' | wc -l; }

update-desktop-database "$XDG_DATA_HOME/applications" 2>/dev/null || true
xdg-mime default varnisk-hub-check.desktop x-scheme-handler/zevuzovivu
[ "$(xdg-mime query default x-scheme-handler/zevuzovivu)" = varnisk-hub-check.desktop ] || fail "the scheme is not registered"

"$PROGRAM" > "$WORK/first.log" 2>&1 &
first=$!
log="$XDG_DATA_HOME/com.varnisk.hub/logs/desktop.log"
for _ in $(seq 1 150); do
  [ -f "$log" ] && grep -q 'başlatıldı: sürüm' "$log" && break
  kill -0 "$first" 2>/dev/null || fail "the program ended early: $(cat "$WORK/first.log")"
  sleep 0.2
done
sleep 2
[ "$(chat_requests)" -eq 0 ] || fail "the chat page was loaded before the link"

timeout 30 xdg-open 'zevuzovivu://chat/General' || fail "xdg-open failed"
for _ in $(seq 1 100); do
  [ "$(chat_requests)" -ge 1 ] && break
  sleep 0.2
done
grep -q 'ikinci başlatma: 1 argüman, 0 dosya' "$log" || fail "the running program did not hear the second start"
[ "$(chat_requests)" -ge 1 ] || fail "the link did not reach the main window"
curl -s "http://127.0.0.1:$PORT/_peer/requests" | grep -q '"path":"/chat","query":"?c=General"' || fail "wrong route"
kill -0 "$first" || fail "the first program ended"
kill -TERM "$first"
wait "$first" || fail "the program did not end with 0"
echo "deep-link check: xdg-open zevuzovivu://chat/General reached the running program and its chat page"
INNER
chmod +x "$work/inner.sh"

WORK="$work" PORT="$port" PROGRAM="$root/$program" \
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$work/inner.sh" 2> >(grep -v -E 'dbus-daemon|SpiRegistry' >&2)
