#!/usr/bin/env bash
# Starts the built program; without a display it runs under a virtual one. The key file's protector needs a
# Secret Service: the session's own where it has one, else a private one that secret-service.sh starts (and
# says so).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-build}"
program="$build/bin/kestravin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting Kestravin on a virtual display (Xvfb)"
  exec bash "$here/secret-service.sh" xvfb-run -a -s "-screen 0 1280x800x24" "$program"
fi
exec bash "$here/secret-service.sh" "$program"
