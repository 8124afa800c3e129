#!/usr/bin/env bash
# with_sway.sh [OPTIONS] [--] COMMAND...
#
# Runs COMMAND inside a headless sway session with no X display: sway with the headless
# back-end and the pixman renderer, XWayland off, in a private D-Bus session, under an own
# XDG_RUNTIME_DIR, HOME and TMPDIR. sway refuses to run as root, so when started as root the
# session (COMMAND included) runs as an unprivileged user: uid/gid $VORN_SWAY_UID (default
# 65534), in a PID namespace of its own.
#
# Options:
#   --outputs "MODE..."  headless outputs side by side, one per mode (default "1024x768");
#                        e.g. "1024x768 800x600" gives HEADLESS-1 at 0,0 and HEADLESS-2 at 1024,0.
#   --tray               swaybar as the StatusNotifierWatcher and tray host (waits for the watcher).
#   --keyring            an unlocked Secret Service on the session bus.
#   --xwayland           XWayland on, with its DISPLAY given to COMMAND, as in a desktop session.
#
# COMMAND sees WAYLAND_DISPLAY (a full path, so an app given a runtime folder of its own still
# finds the compositor), SWAYSOCK, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME and
# VORN_SWAY_WORK, a folder it may write. The bus's activation environment knows the Wayland
# display, as in a desktop session, so services the bus starts (a notification daemon) reach
# the compositor. When COMMAND ends, every process still connected to the bus and sway are
# stopped by their ids, then the bus. Exits with COMMAND's status, or 2 when the session could
# not be set up.
set -u
usage() {
  echo "usage: with_sway.sh [--outputs \"MODE...\"] [--tray] [--keyring] [--xwayland] [--] COMMAND..." >&2
  exit 2
}

inside=0 tray=0 keyring=0 xwayland=0 outputs="1024x768"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --inside) inside=1 ;;
    --tray) tray=1 ;;
    --keyring) keyring=1 ;;
    --xwayland) xwayland=1 ;;
    --outputs)
      [ "$#" -ge 2 ] || usage
      outputs="$2"
      shift
      ;;
    --) shift; break ;;
    --*) echo "with_sway: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
[ "$#" -gt 0 ] || usage
[ -n "${outputs// /}" ] || { echo "with_sway: --outputs names no mode" >&2; exit 2; }
for mode in $outputs; do
  [[ "$mode" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "with_sway: \"$mode\" is not a mode such as 1024x768" >&2; exit 2; }
done
options=()
[ "$tray" = 1 ] && options+=(--tray)
[ "$keyring" = 1 ] && options+=(--keyring)
[ "$xwayland" = 1 ] && options+=(--xwayland)

tools=(sway swaymsg dbus-run-session dbus-update-activation-environment gdbus)
[ "$tray" = 1 ] && tools+=(swaybar)
[ "$keyring" = 1 ] && tools+=(gnome-keyring-daemon)
[ "$xwayland" = 1 ] && tools+=(Xwayland xdpyinfo)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "with_sway: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done

# Waits up to 20 s for a check to pass; fails early when process $1 has ended.
wait_for() {
  local pid="$1"
  shift
  for _ in $(seq 400); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

bus() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method "org.freedesktop.DBus.$1" "${@:2}" 2>/dev/null
}

has_name() { bus NameHasOwner "$1" | grep -q true; }

if [ "$inside" = 1 ]; then
  # Second stage, as the session's user inside dbus-run-session.
  work="$VORN_SWAY_WORK"
  started=()
  stop_session() {
    # What the bus started on demand (a notification daemon), swaybar and what COMMAND left
    # behind are known to the bus by their process ids; they go first, so that sway still reaps
    # its bar. Then what this stage started, newest first.
    local names name pid peers=() alive
    names="$(bus ListNames | grep -o "':[0-9.]*'" | tr -d "'")"
    for name in $names; do
      pid="$(bus GetConnectionUnixProcessID "$name" | grep -o '[0-9]\+,' | tr -d ,)"
      [ -n "$pid" ] && [ "$pid" != "$$" ] && peers+=("$pid")
    done
    for pid in "${peers[@]}"; do kill "$pid" 2>/dev/null; done
    for _ in $(seq 100); do
      alive=0
      for pid in "${peers[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
      [ "$alive" = 0 ] && break
      sleep 0.05
    done
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[$i]}" 2>/dev/null; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  }
  trap stop_session EXIT
  fail() {
    echo "with_sway: $1" >&2
    cat "$work/sway.log" >&2
    exit 2
  }

  sway -c "$work/sway.cfg" >"$work/sway.log" 2>&1 &
  sway_pid=$!
  started+=("$sway_pid")
  sock=""
  ipc_ready() {
    sock="$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*."$sway_pid".sock 2>/dev/null | head -n1)"
    [ -n "$sock" ] && swaymsg -s "$sock" -t get_outputs >/dev/null 2>&1
  }
  wait_for "$sway_pid" ipc_ready || fail "sway did not start"
  display="$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1)"
  [ -n "$display" ] || fail "sway has no Wayland socket"
  export SWAYSOCK="$sock" WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$display"
  if [ "$xwayland" = 1 ]; then
    # sway knows the X display it gave XWayland; a command it runs tells.
    swaymsg exec 'echo "$DISPLAY" > "$VORN_SWAY_WORK/x-display"' >/dev/null
    x_ready() { [ -s "$work/x-display" ] && DISPLAY="$(cat "$work/x-display")" xdpyinfo >/dev/null 2>&1; }
    wait_for "$sway_pid" x_ready || fail "XWayland did not start"
    export DISPLAY="$(cat "$work/x-display")"
  fi
  dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK XDG_RUNTIME_DIR
  if [ "$keyring" = 1 ]; then
    printf vorn-test | gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
    started+=($!)
    wait_for $! has_name org.freedesktop.secrets || { cat "$work/keyring.log" >&2; fail "the Secret Service did not start"; }
  fi
  if [ "$tray" = 1 ]; then
    wait_for "$sway_pid" has_name org.kde.StatusNotifierWatcher || fail "swaybar's tray watcher did not start"
  fi
  "$@"
  exit $?
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d -t vorn-sway-XXXXXX)"
chmod 755 "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/runtime" "$work/home" "$work/tmp"
chmod 700 "$work/runtime"
{
  x=0
  count=0
  for mode in $outputs; do
    count=$((count + 1))
    echo "output HEADLESS-$count resolution $mode position $x 0"
    x=$((x + ${mode%x*}))
  done
  echo "default_border none"
  echo "focus_follows_mouse no"
  if [ "$xwayland" = 1 ]; then echo "xwayland force"; else echo "xwayland disable"; fi
  # No status command: the bar is there for its tray only.
  [ "$tray" = 1 ] && printf 'bar {\n  tray_output *\n}\n'
} >"$work/sway.cfg"

run_as=()
isolate=()
reaper=()
if [ "$(id -u)" = 0 ]; then
  uid="${VORN_SWAY_UID:-65534}"
  chown -R "$uid:$uid" "$work"
  run_as=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --)
  # Whatever the session leaves behind ends with the namespace. Its own /proc, so that a
  # process id sway or the bus names leads to that process. Its first process, a shell, reaps
  # what the session orphans without a word.
  isolate=(unshare --pid --mount-proc --fork --kill-child)
  reaper=(bash -c '"$@"; exit $?' with_sway)
fi

# Nothing of the caller's desktop leaks in: no X display, no other compositor or bus.
"${isolate[@]}" "${run_as[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK -u DBUS_SESSION_BUS_ADDRESS \
  -u XAUTHORITY -u XDG_SESSION_TYPE -u XDG_CURRENT_DESKTOP \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" VORN_SWAY_WORK="$work" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS="$count" WLR_LIBINPUT_NO_DEVICES=1 \
  NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  "${reaper[@]}" dbus-run-session -- "$here/with_sway.sh" --inside --outputs "$outputs" "${options[@]}" -- "$@"
