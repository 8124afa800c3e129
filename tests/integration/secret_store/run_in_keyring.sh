#!/bin/sh
# Runs the given command inside a private D-Bus session with an unlocked gnome-keyring,
# with HOME and the XDG folders in a temporary folder removed afterwards. The bus, and the
# keyring daemon that depends on it, end with the command.
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorn-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/run"
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
  sh "$@"
