"""The real app under headless sway with no X display: it starts, shows its main window and
registers its StatusNotifierItem with swaybar's watcher; the menu's "Quit Vorn" ends it.
Run through tests/support/with_sway.sh --tray (ctest does)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "e2e", "shell"))

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from vorn_e2e import Sandbox, wait_until  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"


class SwayTrayTest(unittest.TestCase):
    def setUp(self):
        self.assertNotIn("DISPLAY", os.environ)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def call(self, service, path, interface, method, args=None):
        return self.bus.call_sync(service, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 10000,
                                  None).unpack()

    def registered_items(self):
        return self.call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")))[0]

    def pid_of(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)))[0]

    def test_registers_with_swaybar_and_quits_from_the_menu(self):
        app = self.sandbox.launch()
        try:
            probe = self.sandbox.wait_loaded()
        except AssertionError:
            app.kill()
            self.fail(f"the app did not load its page; it said: {app.communicate()[1][-3000:]}")
        self.assertTrue(probe["windows"]["main"]["visible"])
        self.assertTrue(os.path.exists(os.path.join(self.sandbox.data_folder, "vorn.db")))

        # The watcher names each item by its bus name, with the object path when it is not the usual one.
        items = wait_until(self.registered_items, what="the item to register with swaybar")
        service, _, path = items[0].partition("/")
        self.assertEqual(self.pid_of(service), app.pid)
        path = "/" + path if path else "/StatusNotifierItem"
        self.assertEqual(path, "/StatusNotifierItem")
        tray = wait_until(lambda: (lambda t: t if t["mechanism"] == "sni" else None)(self.sandbox.probe()["tray"]),
                          what="the item to show")
        self.assertEqual(tray["capability"]["state"], "ok")

        menu = self.call(service, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")))[0]
        _, (_, _, entries) = self.call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                                       GLib.Variant("(iias)", (0, -1, [])))
        quit_id = next(e[0] for e in entries if e[1]["label"] == "Quit Vorn")
        self.call(service, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("s", ""), 0)))
        self.assertEqual(app.wait(timeout=30), 0)
        # Nothing on this display was built for X11 only (GTK reports such misuse as criticals).
        self.assertNotIn("CRITICAL", app.communicate()[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
