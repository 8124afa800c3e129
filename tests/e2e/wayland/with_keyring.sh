#!/usr/bin/env bash
# with_keyring.sh COMMAND...: COMMAND in a private D-Bus session with an unlocked Secret Service
# (the app keeps its device key there); the session ends with COMMAND.
set -u
home="$(mktemp -d -t vorn-keyring-XXXXXX)"
trap 'rm -rf "$home"' EXIT
dbus-run-session -- sh -c '
  printf vorn-test | HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  shift
  exec "$@"' with_keyring "$home" "$@"
