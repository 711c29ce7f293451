#!/usr/bin/env bash
# Prints the window's start-up figures; provides a display and a session bus when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DISPLAY:-}" ]]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window_startup.js
fi
exec node bench/window_startup.js
