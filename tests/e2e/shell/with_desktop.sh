#!/usr/bin/env bash
# with_desktop.sh COMMAND...
# Runs COMMAND on a private desktop: Xvfb on $VORN_TEST_DISPLAY (default :93; "auto" takes a
# free one), openbox as the window manager, trayer as the XEmbed system tray (none when
# VORN_TEST_TRAY=none), all inside a private D-Bus session; then stops everything it started
# and exits with COMMAND's status.
set -u
display="${VORN_TEST_DISPLAY:-:93}"
work="$(mktemp -d -t vorn-desktop-XXXXXX)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$display" = auto ]; then
  # Xvfb writes the number it took once it listens.
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 2; }
    sleep 0.05
  done
  display=":$(head -n1 "$work/display")"
else
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  pids+=($!)
fi
export DISPLAY="$display"
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start on $display" >&2; exit 2; }
  sleep 0.05
done
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
if [ "${VORN_TEST_TRAY:-trayer}" != none ]; then
  trayer --edge top --align right --widthtype pixel --width 160 --heighttype pixel --height 32 \
    --SetDockType true --transparent false >"$work/trayer.log" 2>&1 &
  pids+=($!)
fi
for _ in $(seq 100); do
  wmctrl -m >/dev/null 2>&1 && break
  sleep 0.05
done

export NO_AT_BRIDGE=1
# Xvfb has no GPU: without this the page loads but is never painted.
export WEBKIT_DISABLE_DMABUF_RENDERER="${WEBKIT_DISABLE_DMABUF_RENDERER-1}"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# A Secret Service in the same private session: the app reads its device key at start-up.
mkdir -p "$work/keyring-home"
dbus-run-session -- sh -c '
  printf vorn-test | HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  shift
  exec "$@"' with_desktop "$work/keyring-home" "$@"
