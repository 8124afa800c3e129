#!/bin/sh
# GNOME Shell and its session run as an ordinary user; under root the test drops to nobody
# (its files then live in a world-writable temporary folder of its own).
if [ "$(id -u)" = 0 ]; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent TMPDIR=/tmp "$@"
fi
exec "$@"
