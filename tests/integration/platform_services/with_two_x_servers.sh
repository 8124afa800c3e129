#!/usr/bin/env bash
# Runs a test program with two private X servers on free display numbers: VORN_TEST_X_FULL
# (Xvfb as usual) and VORN_TEST_X_BARE (Xvfb without the MIT-SCREEN-SAVER extension). Stops
# both afterwards.
set -u
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/setup installs it)" >&2; exit 2; }
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

started=""
start_x() {  # name, extra Xvfb arguments...; sets $started to the display
  local name="$1"
  shift
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset "$@" 3>"$work/$name.fd" >"$work/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$work/$name.fd" ] && break
    kill -0 "$!" 2>/dev/null || { cat "$work/$name.log" >&2; exit 2; }
    sleep 0.05
  done
  [ -s "$work/$name.fd" ] || { echo "Xvfb ($name) did not start" >&2; exit 2; }
  started=":$(head -n1 "$work/$name.fd")"
}
start_x full
export VORN_TEST_X_FULL="$started"
start_x bare -extension MIT-SCREEN-SAVER
export VORN_TEST_X_BARE="$started"
"$@"
