#!/usr/bin/env bash
# Runs every test: the normal build, then the same tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the checks of the local pages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${VARNISK_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== build and test (RelWithDebInfo)"
scripts/build.sh build
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNISK_SANITIZE=ON
ctest --test-dir build-asan -j "$jobs" --output-on-failure

for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  "$check"
done
