#!/usr/bin/env bash
# Runs every test: the normal build, then the same tests under AddressSanitizer
# and UndefinedBehaviorSanitizer in a build without the desktop backend, then the
# checks (local pages in Chromium, the desktop under Xvfb, the Secret Service).
# Ends with each suite's count and one line that sums them up. Under CI=true a missing
# tool or a skipped test (but those of scripts/checks/allowed-skips.txt) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${VARNISK_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Each suite leaves its record here (scripts/lib/results.py); the last lines sum them up.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export VARNISK_REPORT_DIR=$reports
mkdir "$reports/raw"

echo "== build and test (RelWithDebInfo)"
scripts/build.sh build -DVARNISK_LINE_TABLES=ON
ctest --test-dir build -j "$jobs" --output-on-failure --output-junit "$reports/raw/build.xml"
python3 scripts/lib/results.py ctest "ctest (normal build)" "$reports/raw/build.xml"

# The sanitizer build is also the headless-only build: the GTK code runs only under
# Xvfb in the desktop check, on the normal build, so compiling it here again would
# add time and no test, while building without it keeps that configuration working.
echo "== build and test without the desktop (AddressSanitizer + UndefinedBehaviorSanitizer)"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNISK_SANITIZE=ON -DVARNISK_DESKTOP=OFF -DVARNISK_LINE_TABLES=ON
ctest --test-dir build-asan -j "$jobs" --output-on-failure --output-junit "$reports/raw/build-asan.xml"
python3 scripts/lib/results.py ctest "ctest (sanitizer build)" "$reports/raw/build-asan.xml"

for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  "$check"
done

# Every step above stops the script on a failure; the summary still fails a run under CI=true
# whose skipped ctest cases ran in no check.
echo "== summary"
python3 scripts/lib/results.py summary
