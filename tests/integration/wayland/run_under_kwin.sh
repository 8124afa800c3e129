#!/usr/bin/env bash
# Runs one test program under a headless KWin (kwin_wayland --virtual, two outputs of 1024x768
# or VORN_KWIN_SIZE)
# in a private D-Bus session, started once for the whole program and ended by its process id.
# Everything runs as nobody when started as root: a session bus admits only its own user, and
# KWin's file capability would make exec fail for that user, so a copy of kwin_wayland (still
# named kwin_wayland, which its platform plugin requires) is run instead. No X display.
set -euo pipefail
program="$1"; shift

size=${VORN_KWIN_SIZE:-1024x768}
work=$(mktemp -d)
mkdir -p "$work/bin" "$work/home" "$work/runtime"
cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland"
chmod 0755 "$work" "$work/bin"
chmod 0700 "$work/runtime"
runas=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$work/home" "$work/runtime"
  runas=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
session=(env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME -u XDG_CONFIG_HOME
  -u XDG_CACHE_HOME HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=wayland)

# KWin finds the desktop entries that grant restricted interfaces through the ksycoca cache;
# with a cache present from the start it notices the entries a test installs later.
"${session[@]}" "${runas[@]}" kbuildsycoca5 --noincremental >"$work/sycoca.log" 2>&1 || true

"${session[@]}" "${runas[@]}" dbus-run-session -- sh -c \
  'echo "$DBUS_SESSION_BUS_ADDRESS" > "$HOME/bus"; exec "$0" --virtual --width $1 --height $2 --output-count 2 --no-lockscreen --socket wayland-vorn' \
  "$work/bin/kwin_wayland" "${size%x*}" "${size#*x}" >"$work/kwin.log" 2>&1 &
kwin_pid=$!
cleanup() {
  pkill -TERM -P "$kwin_pid" 2>/dev/null || true
  kill "$kwin_pid" 2>/dev/null || true
  wait "$kwin_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ready=""
for _ in $(seq 300); do
  if [ -S "$work/runtime/wayland-vorn" ] && [ -s "$work/home/bus" ]; then
    if "${session[@]}" DBUS_SESSION_BUS_ADDRESS="$(cat "$work/home/bus")" "${runas[@]}" \
         gdbus call --session --dest org.kde.KWin --object-path /Scripting \
         --method org.kde.kwin.Scripting.isScriptLoaded probe >/dev/null 2>&1; then ready=1; break; fi
  fi
  if ! kill -0 "$kwin_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$ready" ]; then echo "KWin did not start" >&2; cat "$work/kwin.log" >&2; exit 1; fi

status=0
"${session[@]}" DBUS_SESSION_BUS_ADDRESS="$(cat "$work/home/bus")" WAYLAND_DISPLAY=wayland-vorn \
  "${runas[@]}" "$program" "$@" || status=$?
exit $status
