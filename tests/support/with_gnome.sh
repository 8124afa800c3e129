#!/usr/bin/env bash
# with_gnome.sh [--extension DIR]... [--keyring] COMMAND...
#
# Runs COMMAND inside a headless GNOME Shell session on Wayland, the one the GNOME integration
# test uses (tests/integration/gnome_wayland/gnome_headless.sh: private system and session bus,
# PipeWire with WirePlumber, two virtual monitors, the portal by D-Bus activation). Each
# --extension is installed and enabled before the shell starts. --keyring also starts an
# unlocked Secret Service on the session's bus, where the app keeps its device key.
#
# GNOME Shell runs as an ordinary user: as root, the whole session, COMMAND included, runs as
# nobody. COMMAND sees the session's variables (HOME, XDG_*, WAYLAND_DISPLAY, DBUS_*) and
# VORN_GNOME_SESSION, the session's folder; the GTK programs it starts are Wayland clients
# without the accessibility bridge (the portal's dialog, started by the bus, keeps it). Everything started here is ended by its id, also
# when this script is killed (the session watches this script's process).
# Exits with COMMAND's status, or 2 when the session could not be set up.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
session_script="$here/../integration/gnome_wayland/gnome_headless.sh"
if [ "$(id -u)" = 0 ]; then
  exec "$here/../integration/gnome_wayland/run_unprivileged.sh" "$0" "$@"
fi

extensions=()
keyring=0
while [ "$#" -gt 0 ]; do
  case $1 in
  --extension) extensions+=("$(realpath "$2")"); shift 2 ;;
  --keyring) keyring=1; shift ;;
  *) break ;;
  esac
done
if [ "$#" -eq 0 ]; then
  echo "usage: with_gnome.sh [--extension DIR]... [--keyring] COMMAND..." >&2
  exit 2
fi
for tool in gnome-shell pipewire wireplumber dbus-daemon gdbus gsettings; do
  command -v "$tool" >/dev/null || { echo "with_gnome: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done

dir="$(mktemp -d -t vorn-gnome-XXXXXX)"
keyring_pid=""
status=2
finish() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  "$session_script" stop "$dir"
  # A failed run keeps the shell's and the services' logs for a look.
  if [ "$status" = 0 ]; then rm -rf "$dir"; else echo "with_gnome: the session's logs are in $dir" >&2; fi
}
trap finish EXIT
trap 'exit 143' TERM INT

if ! VORN_SESSION_OWNER=$$ "$session_script" start "$dir" "${extensions[@]}"; then
  echo "with_gnome: the GNOME session did not start; see $dir/gnome-shell.log" >&2
  exit 2
fi
# shellcheck disable=SC1091
. "$dir/env"
# Nothing of the caller's desktop leaks in. The compositor's socket is named by its full path,
# so programs given a runtime folder of their own still reach it; no GPU: software rendering.
unset DISPLAY XAUTHORITY SWAYSOCK
export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" GDK_BACKEND=wayland WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  NO_AT_BRIDGE=1 VORN_GNOME_SESSION="$dir"

if [ "$keyring" = 1 ]; then
  # Unlocked with a password of its own, so no prompt ever asks for one.
  printf vorn-test | gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
  keyring_pid=$!
  limit=$(($(date +%s) + 30))
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    if [ "$(date +%s)" -ge "$limit" ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
      echo "with_gnome: the Secret Service did not start" >&2
      cat "$dir/keyring.log" >&2
      exit 2
    fi
    sleep 0.1
  done
fi

"$@"
status=$?
exit "$status"
