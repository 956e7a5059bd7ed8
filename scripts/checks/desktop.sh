#!/usr/bin/env bash
# The desktop backend end to end, on a virtual X display and a private session
# bus: the WebKitGTK tests (the connect page's command is admitted and
# answered, a page of another origin - top-level or framed - is refused; a
# secure-browser window reaches its site through the relay and a TLS gateway
# (squid behind stunnel), a blocked site shows the information page; the
# meeting windows' styles, displays from GdkMonitor and the consent dialog (no
# run of clicks or keys, button held or click elsewhere answers it);
# XTEST pointer moves seen by xdotool, keys, text, buttons and wheel; the
# remote-control stop shortcut over queued text and over the keys and button
# the controller holds), then
# the real program: it shows its main window with the connect page, a second
# start hands over and exits, SIGTERM ends it with exit code 0 and leaves the
# window state for the next start, and a hidden start shows its window on the
# global shortcut. Then the installed program (`cmake --install` into a scratch
# prefix) against the fixture server: its own desktop entry is the handler of
# the program's scheme, and `xdg-open zevuzovivu://chat/General` starts a second
# instance through it (by the installed path its Exec names; the prefix is not on
# PATH), which hands the link to the running program, whose main
# window loads the server's chat page. With no StatusNotifierWatcher on the bus (no tray), the
# installed entry (accepted by desktop-file-validate) is the way back and out: its About action,
# launched through GIO as a desktop does, opens the about window of a program started hidden and
# leaves its main window hidden; its Quit action ends the program with 0; and Ctrl+Q pressed in the
# main window ends the program with 0 within 2 s. Last, a server page that prints at once: with its print
# dialog open, SIGTERM ends the program in order within its grace. The WebKitGTK tests cover frames, popups, the page bridge
# against a framing page and against requests of any depth, media requests, window.close(), hidden windows, the
# quick-reply window and the window state, Ctrl+Q in the main, a call and a secure-browser window (a quit
# request the page never sees), the hide notice with and without a StatusNotifierWatcher on the bus,
# and the whole program over the real window: a server page
# that cannot be loaded (the splash page with its cause, after a restart too, "Try now" once the server
# is good), the connect page's way back (Cancel, Escape), Tab on the connect and splash pages, and
# the native dialogs' window title, the local pages in the program's language rather than the
# engine's locale, and the About window's update result in view in the four languages. Screenshots
# of the window and of the About window in each language are left in build/desktop-check/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
program=${VARNISK_PROGRAM:-build/varnisk-hub}
tests=${VARNISK_TEST_BINARY:-build/tests/varnisk_tests}
out=build/desktop-check
mkdir -p "$out"
source scripts/lib/checks.sh
need_tools "desktop check" xvfb-run xauth dbus-run-session xdotool import xdg-open xdg-mime \
  update-desktop-database desktop-file-validate xprop curl node cmake pkg-config:webkit2gtk-4.1

work=$(mktemp -d)
peer=""
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/runtime" "$work/links-home/.config/com.varnisk.hub" "$work/print-home/.config/com.varnisk.hub"
chmod 700 "$work/runtime"

cmake --install "$(dirname "$program")" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "desktop check: install failed" >&2; exit 1; }
# What the package manager's trigger does after an install: the scheme handlers into the cache.
update-desktop-database "$work/prefix/share/applications"
# The fixture ends when its input closes: a pipe of our own keeps it open until the cleanup.
mkfifo "$work/peer.in"
: >"$work/peer.out"  # there before the fixture's own start writes it: the port is read from it at once
node tests/peers/hub_server.js <>"$work/peer.in" >"$work/peer.out" &
peer=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*"port": *\([0-9]*\).*/\1/p' "$work/peer.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "desktop check: the fixture server did not start" >&2; exit 1; }
for home in links-home print-home; do
  printf '{"server": "http://127.0.0.1:%s"}\n' "$port" >"$work/$home/.config/com.varnisk.hub/settings.json"
done

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
cd "$ROOT"
source scripts/lib/checks.sh
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
# A GLib critical (an object released twice, a bad argument) ends the tests and the program.
export G_DEBUG=fatal-criticals
fail() { echo "desktop check: $*" >&2; exit 1; }
# Until the log holds N start lines, then a moment for the windows to settle.
wait_for_starts() {
  for _ in $(seq 1 100); do
    [ "$(grep -c 'başlatıldı: sürüm' "$log")" -ge "$1" ] && break
    sleep 0.1
  done
  sleep 2
}
passed() { program_check "desktop check" "$*"; }

# Bounded, so a test that hangs inside the engine or GLib fails the check instead of holding the run
# (they take a few minutes on two cores).
VARNISK_SCREENSHOTS="$OUT" timeout -k 10 900 "$TESTS" --gtest_filter='GtkDesktop*:GtkSecureBrowser*:GtkTray*:X11IdleTime*' --gtest_brief=1 \
  --gtest_output="json:$WORK/gtk-tests.json" 2>&1 | grep -v -E 'dbus-daemon|SpiRegistry' || fail "WebKitGTK tests"
results gtest "GTK tests" "$WORK/gtk-tests.json" || fail "GTK tests skipped"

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
passed "the main window shows"
log="$HOME/.local/share/com.varnisk.hub/logs/desktop.log"
# The connect page asks get_settings at load; give it a moment to render.
sleep 3
import -window root "$OUT/connect.png"

timeout 20 "$PROGRAM" --hidden "$WORK/missing.docx" || fail "the second start did not hand over"
for _ in $(seq 1 50); do grep -q 'ikinci başlatma: 2 argüman' "$log" && break; sleep 0.1; done
grep -q 'ikinci başlatma: 2 argüman' "$log" || fail "the running program did not hear the second start"
kill -0 "$first" || fail "the first program ended"
passed "a second start hands over and exits"

kill -TERM "$first"
code=0
wait "$first" || code=$?
[ "$code" -eq 0 ] || fail "SIGTERM ended the program with $code"
grep -q 'çıkılıyor' "$log" || fail "no orderly exit"
grep -q 'başlatıldı: sürüm' "$log" || fail "no start line"
# The main window's size and position are kept for the next start.
state="$HOME/.config/com.varnisk.hub/.window-state.json"
grep -q '"main"' "$state" 2>/dev/null || fail "no window state after the exit"
passed "SIGTERM ends the program with 0 and keeps the window state"

# A hidden start keeps the main window hidden; the global shortcut brings it.
"$PROGRAM" --hidden > "$WORK/hidden.log" 2>&1 &
hidden=$!
wait_for_starts 2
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
passed "a hidden start stays hidden until the global shortcut"

# Own-scheme links through the installed desktop entry, in a home of their own.
# The prefix's bin folder stays off PATH: the entry names the installed program by its path.
export HOME="$WORK/links-home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_DATA_DIRS="$WORK/prefix/share:/usr/share" XDG_CURRENT_DESKTOP=X-Generic
chat_requests() { curl -s "http://127.0.0.1:$PORT/_peer/requests" | grep -o '"path":"/chat"' | wc -l; }
[ "$(xdg-mime query default x-scheme-handler/zevuzovivu)" = com.varnisk.hub.desktop ] ||
  fail "the installed entry does not handle the scheme"
passed "the installed entry handles the program's scheme"
"$WORK/prefix/bin/varnisk-hub" >"$WORK/links.log" 2>&1 &
linked=$!
log="$XDG_DATA_HOME/com.varnisk.hub/logs/desktop.log"
for _ in $(seq 1 150); do
  [ -f "$log" ] && grep -q 'başlatıldı: sürüm' "$log" && break
  kill -0 "$linked" 2>/dev/null || fail "the installed program ended early: $(cat "$WORK/links.log")"
  sleep 0.2
done
sleep 2
[ "$(chat_requests)" -eq 0 ] || fail "the chat page was loaded before the link"
timeout 30 xdg-open 'zevuzovivu://chat/General' || fail "xdg-open failed"
for _ in $(seq 1 100); do
  [ "$(chat_requests)" -ge 1 ] && break
  sleep 0.2
done
grep -q 'ikinci başlatma: 1 argüman, 0 dosya' "$log" || fail "the running program did not hear the link's start"
curl -s "http://127.0.0.1:$PORT/_peer/requests" | grep -q '"path":"/chat","query":"?c=General"' ||
  fail "the link did not reach the main window's chat page"
kill -TERM "$linked"
wait "$linked" || fail "the linked program did not end with 0"
passed "xdg-open hands a link to the running program through its installed entry"

# Without a tray (no StatusNotifierWatcher on this bus) the installed entry's actions are the way
# back and out: the desktop launches them as GIO does for a click on the program's icon.
entry="$WORK/prefix/share/applications/com.varnisk.hub.desktop"
desktop-file-validate "$entry" || fail "the installed desktop entry is refused"
entry_action() { /usr/bin/python3 -c 'import sys, gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio
Gio.DesktopAppInfo.new_from_filename(sys.argv[1]).launch_action(sys.argv[2], None)' "$entry" "$1"; }
# The shown window whose WM_WINDOW_ROLE is the program's label for it (this xdotool has no --role).
visible_role() {
  local window
  for window in $(xdotool search --onlyvisible --name --class --classname '.*' 2>/dev/null || true); do
    if xprop -id "$window" WM_WINDOW_ROLE 2>/dev/null | grep -qx "WM_WINDOW_ROLE(STRING) = \"$1\""; then
      echo "$window"
      return
    fi
  done
}
# The window of that role once shown, waiting up to $2 seconds; empty when none showed.
shown_role() {
  local window="" tenth
  for tenth in $(seq 1 $(($2 * 10))); do
    window=$(visible_role "$1")
    [ -n "$window" ] && break
    sleep 0.1
  done
  echo "$window"
}
# Whether process $1 ended within $2 seconds; one that did not is killed.
ended_within() {
  local tenth
  for tenth in $(seq 1 $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null || return 0
  kill -KILL "$1"
  return 1
}
"$WORK/prefix/bin/varnisk-hub" --hidden >"$WORK/actions.log" 2>&1 &
acting=$!
wait_for_starts 2
[ -z "$(visible_role main)" ] || fail "the hidden start showed its main window"
entry_action about || fail "the About action could not be launched"
[ -n "$(shown_role about 10)" ] || fail "the entry's About action did not open the about window"
[ -z "$(visible_role main)" ] || fail "the About action showed the hidden main window"
passed "the entry's About action opens the about window of the running program, its main window hidden"
entry_action quit || fail "the Quit action could not be launched"
ended_within "$acting" 5 || fail "the entry's Quit action did not end the program"
code=0
wait "$acting" || code=$?
[ "$code" -eq 0 ] || fail "the Quit action ended the program with $code"
[ "$(grep -c 'çıkılıyor' "$log")" -ge 2 ] || fail "no orderly exit after the Quit action"
passed "the entry's Quit action ends the running program with 0"

# Ctrl+Q in the main window ends the program, as the tray's Quit does, within 2 s.
"$WORK/prefix/bin/varnisk-hub" >"$WORK/keys.log" 2>&1 &
keyed=$!
main=$(shown_role main 30)
[ -n "$main" ] || fail "no main window for the quit keys"
sleep 2
xdotool windowfocus --sync "$main" || fail "the main window took no focus"
xdotool key ctrl+q
ended_within "$keyed" 2 || fail "Ctrl+Q did not end the program within 2 s"
code=0
wait "$keyed" || code=$?
[ "$code" -eq 0 ] || fail "Ctrl+Q ended the program with $code"
passed "Ctrl+Q in the main window ends the program with 0 within 2 s"

# A page's print dialog holds nothing: with it open, SIGTERM ends the program in order and
# within its grace (5 s; WebKit's own modal dialog kept it running until SIGKILL).
export HOME="$WORK/print-home"
unset XDG_DATA_HOME XDG_DATA_DIRS
curl -s -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$PORT/_peer/script" \
  -d '{"path": "/activity", "status": 200, "type": "text/html", "body": "<title>printing</title><script>print()</script>"}' \
  >/dev/null || fail "the fixture took no script"
"$PROGRAM" > "$WORK/print.log" 2>&1 &
printing=$!
dialog=""
for _ in $(seq 1 150); do
  dialog=$(xdotool search --onlyvisible --name '^Print$' 2>/dev/null | head -1 || true)
  [ -n "$dialog" ] && break
  kill -0 "$printing" 2>/dev/null || fail "the printing program ended early: $(cat "$WORK/print.log")"
  sleep 0.2
done
[ -n "$dialog" ] || fail "the page's print dialog did not show"
kill -TERM "$printing"
for _ in $(seq 1 40); do
  kill -0 "$printing" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$printing" 2>/dev/null; then
  kill -KILL "$printing"
  fail "SIGTERM did not end the program within 8 s with the print dialog open"
fi
code=0
wait "$printing" || code=$?
[ "$code" -eq 0 ] || fail "SIGTERM with the print dialog open ended the program with $code"
log="$HOME/.local/share/com.varnisk.hub/logs/desktop.log"
grep -q 'çıkılıyor' "$log" || fail "no orderly exit with the print dialog open"
if grep -q 'çıkış süresi doldu' "$log"; then fail "the exit took the whole grace"; fi
passed "SIGTERM ends the program in order with a page's print dialog open"
echo "desktop check: window shown, second start handed over, shortcut shows a hidden start, SIGTERM ends with 0,"
echo "desktop check: xdg-open zevuzovivu://chat/General reached the running program through its installed entry,"
echo "desktop check: the entry's About and Quit actions reached the running program, Ctrl+Q ended it,"
echo "desktop check: SIGTERM ended the program in order with a page's print dialog open"
INNER
chmod +x "$work/inner.sh"

ROOT="$root" WORK="$work" PORT="$port" OUT="$root/$out" PROGRAM="$root/$program" TESTS="$root/$tests" \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$work/inner.sh" 2> >(grep -v -E 'dbus-daemon|SpiRegistry' >&2)
