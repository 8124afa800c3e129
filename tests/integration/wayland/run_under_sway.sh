#!/usr/bin/env bash
# Runs one test program under a headless sway 1.7 with two outputs (1024x768 at 0,0 and
# 800x600 at 1024,0, unless VORN_SWAY_MODES says otherwise), started once for the whole program and ended by its process id.
# sway refuses to run as root: it runs as nobody, in a runtime folder of its own; the test
# program (root in CI) reaches its sockets anyway. No X display is passed on.
set -euo pipefail
program="$1"; shift

work=$(mktemp -d)
rt="$work/runtime"
mkdir -m 0700 "$rt"
# The outputs' modes: VORN_SWAY_MODES (benchmarks ask for 1920x1080).
read -r mode1 mode2 <<<"${VORN_SWAY_MODES:-1024x768 800x600}"
cat > "$work/sway.cfg" <<CFG
output HEADLESS-1 resolution $mode1 position 0 0
output HEADLESS-2 resolution $mode2 position ${mode1%x*} 0
default_border none
focus_follows_mouse no
CFG
chmod 0755 "$work"
chmod 0644 "$work/sway.cfg"
runas=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$rt"
  runas=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK HOME="$work" XDG_RUNTIME_DIR="$rt" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=2 WLR_LIBINPUT_NO_DEVICES=1 \
  "${runas[@]}" sway -c "$work/sway.cfg" >"$work/sway.log" 2>&1 &
sway_pid=$!
cleanup() {
  kill "$sway_pid" 2>/dev/null || true
  wait "$sway_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Up to 20 s for both sockets.
sock=""; wl=""
for _ in $(seq 200); do
  sock=$(ls "$rt"/sway-ipc.*.sock 2>/dev/null | head -n1 || true)
  wl=$(cd "$rt" && ls wayland-* 2>/dev/null | grep -v lock | head -n1 || true)
  if [ -n "$sock" ] && [ -n "$wl" ] && swaymsg -s "$sock" -t get_outputs >/dev/null 2>&1; then break; fi
  if ! kill -0 "$sway_pid" 2>/dev/null; then cat "$work/sway.log" >&2; exit 1; fi
  sleep 0.1
done
if [ -z "$sock" ] || [ -z "$wl" ]; then echo "sway did not start" >&2; cat "$work/sway.log" >&2; exit 1; fi

status=0
env -u DISPLAY XDG_RUNTIME_DIR="$rt" WAYLAND_DISPLAY="$wl" SWAYSOCK="$sock" "$program" "$@" || status=$?
exit $status
