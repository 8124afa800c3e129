#!/usr/bin/env bash
# Runs a test program against its own X server: Xvfb on display :91 with openbox as the window
# manager, a private HOME and XDG_DATA_HOME, and stops both afterwards. Missing tools fail the
# test rather than skip it.
set -euo pipefail
DISPLAY_NUMBER=91

for tool in Xvfb openbox xdotool xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "run_under_xvfb: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done
if [ -e "/tmp/.X${DISPLAY_NUMBER}-lock" ]; then
  echo "run_under_xvfb: display :$DISPLAY_NUMBER is already in use" >&2
  exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# -noreset keeps the idle counter when the last client leaves; -displayfd reports readiness.
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x800x24 -noreset -nolisten tcp -displayfd 3 3>"$work/ready" \
  >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  [ -s "$work/ready" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/ready" ] || { echo "run_under_xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$DISPLAY_NUMBER"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# Openbox is ready once it has announced itself on the root window.
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "run_under_xvfb: openbox did not start" >&2; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$work/system-data"
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_DATA_DIRS"
"$@"
