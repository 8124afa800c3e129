#!/usr/bin/env bash
# sway_session.sh WORK COMMAND... (inside with_sway.sh's D-Bus session): starts sway, waits
# for its Wayland socket and swaybar's watcher, runs COMMAND, then stops sway.
set -u
work="$1"
shift
sway -c "$work/sway.cfg" >"$work/home/sway.log" 2>&1 &
sway_pid=$!
trap 'kill "$sway_pid" 2>/dev/null; wait "$sway_pid" 2>/dev/null' EXIT
ready=
for _ in $(seq 200); do
  kill -0 "$sway_pid" 2>/dev/null || break
  socket="$(cd "$XDG_RUNTIME_DIR" && ls wayland-? 2>/dev/null | head -n1)"
  if [ -n "$socket" ] && gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  cat "$work/home/sway.log" >&2
  echo "sway or swaybar's tray did not start" >&2
  exit 2
fi
# As a full path: each app instance under test gets its own XDG_RUNTIME_DIR.
export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$socket"
SWAYSOCK="$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n1)"
export SWAYSOCK
"$@"
