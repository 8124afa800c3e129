#!/usr/bin/env bash
# Start-up to the first loaded page and PSS (shown and hidden) of `vorn` beside a minimal
# WebKitGTK window, in the same run on the private test desktop (Xvfb :93).
#   bench/shell_footprint.sh [build-dir]      (ROUNDS=3 SETTLE_SECONDS=3 by default)
# WEBKIT_DISABLE_DMABUF_RENDERER=1 (software rendering) is used for both unless set otherwise.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/default}"
export WEBKIT_DISABLE_DMABUF_RENDERER="${WEBKIT_DISABLE_DMABUF_RENDERER-1}"
exec "$here/../tests/e2e/shell/with_desktop.sh" python3 "$here/shell_footprint.py" \
  "$build/shell/vorn" "$build/shell/vorn_webkit_floor"
