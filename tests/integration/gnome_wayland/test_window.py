#!/usr/bin/python3
# A Wayland test client: one GTK window of one colour, with a title, fullscreen on a monitor
# when asked. Prints "ready" once drawn; stays until its standard input closes.
#   test_window.py TITLE RRGGBB [MONITOR]
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

title, colour = sys.argv[1], sys.argv[2]
monitor = int(sys.argv[3]) if len(sys.argv) > 3 else None

window = Gtk.Window(title=title)
window.set_default_size(320, 240)
css = Gtk.CssProvider()
css.load_from_data(f"window {{ background: #{colour}; }}".encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
announced = False


def drawn(*_):
    global announced
    if not announced:
        announced = True
        # Once this frame has reached the compositor.
        GLib.timeout_add(300, lambda: (print("ready", flush=True), False)[1])
    return False


window.connect("map-event", drawn)
window.connect("destroy", Gtk.main_quit)
if monitor is not None:
    window.fullscreen_on_monitor(Gdk.Screen.get_default(), monitor)
window.show_all()
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  lambda *_: (Gtk.main_quit(), False)[1])
Gtk.main()
