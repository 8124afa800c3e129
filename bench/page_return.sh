#!/usr/bin/env bash
# What showing the hidden main window again costs, with its page kept and after the page was
# let go (bench/page_return.py), on the private test desktop.
#   bench/page_return.sh [build-dir]    VORN_TEST_DISPLAY=auto by default
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/default}"
export WEBKIT_DISABLE_DMABUF_RENDERER="${WEBKIT_DISABLE_DMABUF_RENDERER-1}"
export VORN_TEST_DISPLAY="${VORN_TEST_DISPLAY:-auto}" PYTHONPATH="$here"
exec "$here/../tests/e2e/shell/with_desktop.sh" python3 "$here/page_return.py" "$build/shell/vorn"
