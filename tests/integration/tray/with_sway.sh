#!/usr/bin/env bash
# with_sway.sh COMMAND...
# Runs COMMAND inside a headless sway session with no X display: sway (headless back-end,
# pixman renderer, one output) with swaybar as the StatusNotifierWatcher and tray host, in a
# private D-Bus session. sway refuses to run as root, so a root caller runs the whole session
# as the unprivileged uid 65534. Stops everything it started; exits with COMMAND's status.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d -t vorn-sway-XXXXXX)"
chmod 755 "$work"
mkdir -m 700 "$work/runtime" "$work/home"
cat >"$work/sway.cfg" <<'CFG'
output HEADLESS-1 resolution 1024x768 position 0 0
bar {
  tray_output *
  status_command while :; do sleep 3600; done
}
CFG
chmod 644 "$work/sway.cfg"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$work/runtime" "$work/home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
"${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/home" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 WLR_LIBINPUT_NO_DEVICES=1 \
  NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 GDK_BACKEND=wayland \
  dbus-run-session -- "$here/sway_session.sh" "$work" "$@" &
session=$!
trap 'kill "$session" 2>/dev/null' INT TERM
wait "$session"
status=$?
rm -rf "$work"
exit "$status"
