#!/usr/bin/env bash
# The desktop backend end to end, on a virtual X display and a private session
# bus: the WebKitGTK tests (the connect page's command is admitted and
# answered, a page of another origin - top-level or framed - is refused; a
# secure-browser window reaches its site through the relay and a TLS gateway
# (squid behind stunnel), a blocked site shows the information page; the
# meeting windows' styles, displays from GdkMonitor and the consent dialog;
# XTEST pointer moves seen by xdotool, keys, text, buttons and wheel), then
# the real program: it shows its main window with the connect page, a second
# start hands over and exits, SIGTERM ends it with exit code 0 and leaves the
# window state for the next start, and a hidden start shows its window on the
# global shortcut. The WebKitGTK tests cover frames, popups, the page bridge
# against a framing page, media requests, window.close(), hidden windows, the
# quick-reply window and the window state. A screenshot of
# the window is left in build/desktop-check/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
program=${VARNISK_PROGRAM:-build/varnisk-hub}
tests=${VARNISK_TEST_BINARY:-build/tests/varnisk_tests}
out=build/desktop-check
mkdir -p "$out"
if ! command -v xvfb-run >/dev/null || ! pkg-config --exists webkit2gtk-4.1; then
  echo "desktop check: skipped (no Xvfb or WebKitGTK)"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
cd "$ROOT"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
fail() { echo "desktop check: $*" >&2; exit 1; }

"$TESTS" --gtest_filter='GtkDesktop*:GtkTray*:X11IdleTime*' --gtest_brief=1 2>&1 | grep -v -E 'dbus-daemon|SpiRegistry' || fail "WebKitGTK tests"

"$PROGRAM" > "$WORK/first.log" 2>&1 &
first=$!
window=""
for _ in $(seq 1 150); do
  window=$(xdotool search --name '^Varnisk Hub$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$first" 2>/dev/null || fail "the program ended early: $(cat "$WORK/first.log")"
  sleep 0.2
done
[ -n "$window" ] || fail "no main window"
log="$HOME/.local/share/com.varnisk.hub/logs/desktop.log"
# The connect page asks get_settings at load; give it a moment to render.
sleep 3
import -window root "$OUT/connect.png"

timeout 20 "$PROGRAM" --hidden "$WORK/missing.docx" || fail "the second start did not hand over"
for _ in $(seq 1 50); do grep -q 'ikinci başlatma: 2 argüman' "$log" && break; sleep 0.1; done
grep -q 'ikinci başlatma: 2 argüman' "$log" || fail "the running program did not hear the second start"
kill -0 "$first" || fail "the first program ended"

kill -TERM "$first"
code=0
wait "$first" || code=$?
[ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
grep -q 'çıkılıyor' "$log" || fail "no orderly exit"
grep -q 'başlatıldı: sürüm' "$log" || fail "no start line"
# The main window's size and position are kept for the next start.
state="$HOME/.config/com.varnisk.hub/.window-state.json"
grep -q '"main"' "$state" 2>/dev/null || fail "no window state after the exit"

# A hidden start keeps the main window hidden; the global shortcut brings it.
"$PROGRAM" --hidden > "$WORK/hidden.log" 2>&1 &
hidden=$!
for _ in $(seq 1 100); do
  [ "$(grep -c 'başlatıldı: sürüm' "$log")" -ge 2 ] && break
  sleep 0.1
done
sleep 2
[ -z "$(xdotool search --onlyvisible --name '^Varnisk Hub$' 2>/dev/null || true)" ] || fail "the hidden start showed a window"
xdotool key ctrl+shift+h
shown=""
for _ in $(seq 1 50); do
  shown=$(xdotool search --onlyvisible --name '^Varnisk Hub$' 2>/dev/null | head -1 || true)
  [ -n "$shown" ] && break
  sleep 0.1
done
[ -n "$shown" ] || fail "CommandOrControl+Shift+H did not show the main window"
kill -TERM "$hidden"
wait "$hidden" || fail "the hidden start did not end with 0"
echo "desktop check: window shown, second start handed over, shortcut shows a hidden start, SIGTERM ends with 0"
INNER
chmod +x "$work/inner.sh"

ROOT="$root" WORK="$work" OUT="$root/$out" PROGRAM="$root/$program" TESTS="$root/$tests" \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$work/inner.sh" 2> >(grep -v -E 'dbus-daemon|SpiRegistry' >&2)
