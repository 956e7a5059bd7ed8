#!/usr/bin/env bash
# The credential store against the Secret Service on a private session bus, three ways:
# a real gnome-keyring unlocked with a throw-away password, no service at all, and a
# service that never answers. The bus has no activation directories, so nothing starts
# a keyring behind the test's back.
set -euo pipefail
cd "$(dirname "$0")/../.."
tests=${VARNISK_TEST_BINARY:-build/tests/varnisk_tests}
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
      '$tests' --gtest_filter='SecretServiceBus.*' --gtest_brief=1
    "
}

echo "-- gnome-keyring"
run_case keyring 'echo -n throwaway-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null; wait_for_service'
echo "-- no secret service"
run_case absent ':'
echo "-- a secret service that never answers"
run_case hung "tests/peers/silent_secret_service.py & wait_for_service"
