#!/usr/bin/env bash
# The credential store against the Secret Service on a private session bus, three ways:
# a real gnome-keyring unlocked with a throw-away password, no service at all, and a
# service that never answers. The bus has no activation directories, so nothing starts
# a keyring behind the test's back.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/checks.sh
need_tools "secret service check" dbus-run-session dbus-send gnome-keyring-daemon /usr/bin/python3
tests=${VARNISK_TEST_BINARY:-build/tests/varnisk_tests}
program=${VARNISK_PROGRAM:-build/varnisk-hub}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

wait_for_service() {
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      return 0
    fi
    sleep 0.1
  done
  echo "secret service did not appear on the bus" >&2
  return 1
}
export -f wait_for_service

run_case() {
  local mode=$1 start=$2
  mkdir -p "$work/$mode"
  HOME="$work/$mode" XDG_DATA_HOME="$work/$mode/data" XDG_RUNTIME_DIR="$work/$mode" \
    VARNISK_SECRET_SERVICE=$mode dbus-run-session --config-file="$work/bus.conf" -- bash -c "
      set -e
      $start
      '$tests' --gtest_filter='SecretServiceBus.*' --gtest_brief=1 --gtest_output='json:$work/$mode.json'
    "
  results gtest "Secret Service cases" "$work/$mode.json"
}

echo "-- gnome-keyring"
run_case keyring 'echo -n throwaway-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; wait_for_service'
echo "-- no secret service"
run_case absent ':'
echo "-- a secret service that never answers"
run_case hung "tests/peers/silent_secret_service.py & wait_for_service"

# The real program with a keyring that never answers: two stored accounts make set-up and the
# settings view's look-ups hang in the keyring, and SIGTERM still ends the program at once.
echo "-- the program exits on SIGTERM while the keyring never answers"
mkdir -p "$work/exit/config/com.varnisk.hub"
cat > "$work/exit/config/com.varnisk.hub/settings.json" <<'JSON'
{"server": "https://one.example", "accounts": [{"server": "https://one.example", "user_id": "u1"}, {"server": "https://two.example"}]}
JSON
HOME="$work/exit" XDG_CONFIG_HOME="$work/exit/config" XDG_DATA_HOME="$work/exit/data" XDG_RUNTIME_DIR="$work/exit" \
  DISPLAY= WAYLAND_DISPLAY= dbus-run-session --config-file="$work/bus.conf" -- bash -c "
    set -e
    tests/peers/silent_secret_service.py & wait_for_service
    '$program' > '$work/exit/out' 2>&1 &
    pid=\$!
    for _ in \$(seq 1 200); do grep -q 'headless backend' '$work/exit/out' && break; sleep 0.05; done
    grep -q 'headless backend' '$work/exit/out' || { echo 'the program did not start'; cat '$work/exit/out'; exit 1; }
    sleep 0.5
    started=\$(date +%s%N)
    kill -TERM \$pid
    for _ in \$(seq 1 100); do kill -0 \$pid 2>/dev/null || break; sleep 0.05; done
    if kill -0 \$pid 2>/dev/null; then echo 'SIGTERM did not end the program'; kill -KILL \$pid; exit 1; fi
    wait \$pid || true
    echo \"ended \$(( (\$(date +%s%N) - started) / 1000000 )) ms after SIGTERM\"
  "
program_check "secret service check" "SIGTERM ends the program while the keyring never answers"
