#!/usr/bin/env bash
# Runs every test: the normal build, then the same tests under AddressSanitizer
# and UndefinedBehaviorSanitizer in a build without the desktop backend, then the
# checks (local pages in Chromium, the desktop under Xvfb, the Secret Service).
# Ends with one line that sums it up.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${VARNISK_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

echo "== build and test (RelWithDebInfo)"
scripts/build.sh build -DVARNISK_LINE_TABLES=ON
ctest --test-dir build -j "$jobs" --output-on-failure | tee -a "$summary"

# The sanitizer build is also the headless-only build: the GTK code runs only under
# Xvfb in the desktop check, on the normal build, so compiling it here again would
# add time and no test, while building without it keeps that configuration working.
echo "== build and test without the desktop (AddressSanitizer + UndefinedBehaviorSanitizer)"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNISK_SANITIZE=ON -DVARNISK_DESKTOP=OFF -DVARNISK_LINE_TABLES=ON
ctest --test-dir build-asan -j "$jobs" --output-on-failure | tee -a "$summary"

checks=0
for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  "$check"
  checks=$((checks + 1))
done

# Every step above stops the script on a failure, so reaching here means all passed.
cases=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$summary" | awk '{n += $1} END {print n + 0}')
echo "all: $((cases + checks)) passed, 0 failed"
