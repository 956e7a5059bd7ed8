#!/usr/bin/env bash
# Builds the program and runs it: on the desktop when a display is there,
# else on the headless backend. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
exec build/varnisk-hub "$@"
