#!/usr/bin/env bash
# Checks of the local pages: the pages' own check scripts under Node's test
# runner, then the pages in headless Chromium with a stub page API.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/checks.sh
need_tools "page check" node chromium
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Readable progress on the terminal, and TAP for the summary's counts and skipped names.
node --test --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$work/node.tap" \
  pages/connect.test.js pages/local.test.js pages/share.test.js
results tap "page tests (Node)" "$work/node.tap"
node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$work/browser.tap" tests/pages/
results tap "page tests (browser)" "$work/browser.tap"
