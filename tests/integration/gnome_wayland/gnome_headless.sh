#!/bin/bash
# A headless GNOME Shell session for tests, as the calling (unprivileged) user:
#   gnome_headless.sh start DIR [EXTENSION_DIR...]   prints nothing; DIR/env holds the session's
#                                                    variables (sh syntax), DIR/pids what to stop
#   gnome_headless.sh stop DIR                       ends what start began, by process id
#   gnome_headless.sh restart DIR                    a new login: everything ends and starts again
#                                                    with the same home (as after logging out, since
#                                                    the portal services end with the shell too)
# With VORN_SESSION_OWNER=PID, start also leaves a watcher that stops the session once that
# process has gone, so a test killed on a time limit leaves nothing behind.
# The session has a private system bus (gnome-shell will not start without one), its own
# session bus, PipeWire with WirePlumber and two virtual monitors, 1024x768 and 800x600
# ($VORN_GNOME_MONITORS, e.g. "1920x1080 1920x1080", gives others).
# Extensions given to start are copied into the session's home and enabled before the shell
# starts, because a shell on Wayland only sees extensions that were there when it started.
set -eu
cmd=$1
dir=$(realpath -m "$2")
shift 2

waitFor() { # seconds, command...
  local limit=$(( $(date +%s) + $1 )); shift
  until "$@" >/dev/null 2>&1; do
    if [ "$(date +%s)" -ge "$limit" ]; then echo "timed out waiting for: $*" >&2; return 1; fi
    sleep 0.1
  done
}

hasOwner() { # bus-address name
  gdbus call --address "$1" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$2" | grep -q true
}

startShell() {
  local monitors=()
  for size in ${VORN_GNOME_MONITORS:-1024x768 800x600}; do monitors+=(--virtual-monitor "$size"); done
  (cd "$dir" && exec gnome-shell --headless --wayland --no-x11 --wayland-display=vorn-gnome \
     "${monitors[@]}" >>"$dir/gnome-shell.log" 2>&1) &
  echo $! >"$dir/shell.pid"
  # The shell's D-Bus services and, last, its extension manager are up once it has started.
  waitFor 60 hasOwner "$DBUS_SESSION_BUS_ADDRESS" org.gnome.Mutter.IdleMonitor
  waitFor 60 hasOwner "$DBUS_SESSION_BUS_ADDRESS" org.gnome.Shell
  waitFor 60 test -S "$XDG_RUNTIME_DIR/vorn-gnome"
  waitFor 60 sh -c "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell.Extensions ShellVersion"
  # The shell opens in the overview, where new windows get no focus: leave it, as a user would.
  waitFor 15 overview true || true
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null
  waitFor 15 overview false
}

overview() { # true|false: whether the overview is in that state now
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive | grep -q "<$1>"
}

case $cmd in
start)
  mkdir -p "$dir/home/.config" "$dir/home/.local/share/gnome-shell/extensions" "$dir/runtime" "$dir/home/.cache"
  chmod 700 "$dir/runtime"
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" \
    XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache" \
    XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome \
    WAYLAND_DISPLAY=vorn-gnome GSETTINGS_BACKEND=dconf NO_AT_BRIDGE=0
  unset DISPLAY DBUS_SESSION_BUS_ADDRESS
  : >"$dir/pids"
  cat >"$dir/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/system.conf" --nofork >>"$dir/bus.log" 2>&1 &
  echo $! >>"$dir/pids"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus"
  dbus-daemon --session --nofork --address="unix:path=$dir/runtime/bus" >>"$dir/bus.log" 2>&1 &
  echo $! >>"$dir/pids"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
  waitFor 20 test -S "$dir/system_bus"
  waitFor 20 test -S "$dir/runtime/bus"
  for ext in "$@"; do cp -r "$ext" "$HOME/.local/share/gnome-shell/extensions/"; done
  if [ $# -gt 0 ]; then
    enabled=$(for ext in "$@"; do printf "'%s'," "$(basename "$ext")"; done)
    gsettings set org.gnome.shell enabled-extensions "[${enabled%,}]"
  fi
  # No first-login tour over the test windows; the shell's own widgets on the accessibility bus.
  gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
  gsettings set org.gnome.desktop.interface toolkit-accessibility true
  pipewire >>"$dir/pipewire.log" 2>&1 &
  echo $! >>"$dir/pids"
  wireplumber >>"$dir/pipewire.log" 2>&1 &
  echo $! >>"$dir/pids"
  startShell
  if [ -n "${VORN_SESSION_OWNER:-}" ]; then
    (while kill -0 "$VORN_SESSION_OWNER" 2>/dev/null; do [ -e "$dir/pids" ] || exit 0; sleep 1; done
     "$0" stop "$dir") </dev/null >/dev/null 2>&1 &
  fi
  export -p | grep -E ' (HOME|XDG_[A-Z_]+|WAYLAND_DISPLAY|DBUS_[A-Z_]+|GSETTINGS_BACKEND)=' >"$dir/env"
  ;;
restart)
  "$0" stop "$dir"
  "$0" start "$dir"
  ;;
stop)
  # The shell first, then what it used, then the buses (services they started end with them).
  for pid in $(cat "$dir/shell.pid" 2>/dev/null) $(tac "$dir/pids" 2>/dev/null); do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $(cat "$dir/shell.pid" 2>/dev/null) $(cat "$dir/pids" 2>/dev/null); do
    waitFor 20 sh -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
  done
  rm -f "$dir/pids" "$dir/shell.pid"
  ;;
*) echo "usage: $0 start|stop|restart DIR [EXTENSION_DIR...]" >&2; exit 2 ;;
esac
