#!/usr/bin/env bash
# with_sway.sh COMMAND...
#
# Runs COMMAND inside a headless sway session with no X display: sway with the headless
# back-end and the pixman renderer, XWayland off, in a private D-Bus session, under an own
# XDG_RUNTIME_DIR and HOME. sway refuses to run as root, so when started as root the session
# (COMMAND included) runs as an unprivileged user: uid/gid $VORN_SWAY_UID (default 65534).
#
# COMMAND sees WAYLAND_DISPLAY, SWAYSOCK, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and HOME,
# and VORN_SWAY_WORK, a folder it may write. The bus's activation environment knows the
# Wayland display, as in a desktop session, so services the bus starts (a notification daemon)
# reach the compositor.
#
# Optional: VORN_SWAY_OUTPUTS (default 1) headless outputs; VORN_SWAY_CONFIG, extra lines for
# sway's configuration (e.g. a bar with a tray); VORN_SWAY_XWAYLAND=1 starts XWayland and gives
# COMMAND its DISPLAY, as a desktop session with XWayland would. As root the whole session runs in its own PID
# namespace, so everything it started ends with it; otherwise sway is stopped by its id.
# Exits with COMMAND's status, or 2 when the session could not be set up.
set -u
if [ "$#" -eq 0 ]; then
  echo "usage: with_sway.sh COMMAND..." >&2
  exit 2
fi
for tool in sway swaymsg dbus-run-session dbus-update-activation-environment; do
  command -v "$tool" >/dev/null || { echo "with_sway: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "${1:-}" = "--inside" ]; then
  # Second stage, as the session's user inside dbus-run-session.
  shift
  work="$VORN_SWAY_WORK"
  sway -c "$work/sway.cfg" >"$work/sway.log" 2>&1 &
  sway_pid=$!
  stop_sway() {
    kill "$sway_pid" 2>/dev/null
    wait "$sway_pid" 2>/dev/null
  }
  trap stop_sway EXIT
  sock=""
  for _ in $(seq 400); do
    sock="$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*."$sway_pid".sock 2>/dev/null | head -n1)"
    if [ -n "$sock" ] && SWAYSOCK="$sock" swaymsg -t get_version >/dev/null 2>&1; then break; fi
    sock=""
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$sock" ]; then
    echo "with_sway: sway did not start" >&2
    cat "$work/sway.log" >&2
    exit 2
  fi
  display="$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1)"
  export SWAYSOCK="$sock" WAYLAND_DISPLAY="$display"
  if [ "${VORN_SWAY_XWAYLAND:-0}" = 1 ]; then
    # sway knows the X display it gave XWayland; a command it runs tells.
    swaymsg exec 'echo "$DISPLAY" > "$VORN_SWAY_WORK/x-display"' >/dev/null
    for _ in $(seq 400); do
      [ -s "$work/x-display" ] && DISPLAY="$(cat "$work/x-display")" xdpyinfo >/dev/null 2>&1 && break
      sleep 0.05
    done
    [ -s "$work/x-display" ] || { echo "with_sway: XWayland did not start" >&2; cat "$work/sway.log" >&2; exit 2; }
    export DISPLAY="$(cat "$work/x-display")"
  fi
  dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK XDG_RUNTIME_DIR
  "$@"
  exit $?
fi

work="$(mktemp -d -t vorn-sway-XXXXXX)"
chmod 755 "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/runtime" "$work/home" "$work/tmp"
chmod 700 "$work/runtime"
{
  outputs="${VORN_SWAY_OUTPUTS:-1}"
  x=0
  for i in $(seq 1 "$outputs"); do
    echo "output HEADLESS-$i resolution 1024x768 position $x 0"
    x=$((x + 1024))
  done
  if [ "${VORN_SWAY_XWAYLAND:-0}" = 1 ]; then echo "xwayland force"; else echo "xwayland disable"; fi
  printf '%s\n' "${VORN_SWAY_CONFIG:-}"
} >"$work/sway.cfg"

run_as=()
isolate=()
if [ "$(id -u)" = 0 ]; then
  uid="${VORN_SWAY_UID:-65534}"
  chown -R "$uid:$uid" "$work"
  run_as=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --)
  isolate=(unshare --pid --fork --kill-child)
fi

# Nothing of the caller's desktop leaks in: no X display, no other compositor or bus.
"${isolate[@]}" "${run_as[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK -u DBUS_SESSION_BUS_ADDRESS \
  -u XAUTHORITY -u XDG_SESSION_TYPE -u XDG_CURRENT_DESKTOP \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" VORN_SWAY_WORK="$work" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS="${VORN_SWAY_OUTPUTS:-1}" WLR_LIBINPUT_NO_DEVICES=1 \
  dbus-run-session -- "$here/with_sway.sh" --inside "$@"
