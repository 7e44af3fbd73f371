#!/usr/bin/env bash
# Starts the built program; without a display it runs under a virtual one.
set -euo pipefail
build="${1:-build}"
program="$build/bin/kestravin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting Kestravin on a virtual display (Xvfb)"
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$program"
fi
exec "$program"
