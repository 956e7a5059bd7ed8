#!/usr/bin/env bash
# Checks of the local pages: the pages' own check scripts under Node's test
# runner, then the pages in headless Chromium with a stub page API.
set -euo pipefail
cd "$(dirname "$0")/../.."
node --test pages/connect.test.js pages/local.test.js pages/share.test.js
node --test --test-concurrency=1 tests/pages/
