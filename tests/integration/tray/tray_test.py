"""The tray on desktops without an XEmbed tray: the real app under Xvfb in a private D-Bus
session, with a StatusNotifierWatcher of the test's own, and with no tray host at all.
Run through with_desktop.sh with VORN_TEST_TRAY=none (ctest does)."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "e2e", "shell"))

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from vorn_e2e import Sandbox, WebDriver, wait_until  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""
NOT_TRACKING = "Vorn \u2014 not tracking"


def close_main_window():
    """Asks the window manager to close the main window, as its title bar's button does."""
    # The window manager may not list a window it is still mapping; asking again is harmless.
    wait_until(lambda: subprocess.run(["wmctrl", "-c", "Vorn"]).returncode == 0, what="the window manager to close Vorn")


def pump_until(predicate, timeout=30.0, what="condition"):
    """Runs the D-Bus main context (the watcher answers there) until `predicate` holds."""
    context = GLib.MainContext.default()

    def step():
        while context.iteration(False):
            pass
        return predicate()

    return wait_until(step, timeout=timeout, step=0.02, what=what)


class Watcher:
    """A StatusNotifierWatcher that records each registration with its sender."""

    def __init__(self, bus):
        self.bus = bus
        self.registrations = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.object = bus.register_object("/StatusNotifierWatcher", info, self._call, self._get, None)
        self.own()

    def own(self):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (WATCHER, 4)), None,
                                   Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, "the watcher's name is taken"

    def release(self):
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           GLib.Variant("(s)", (WATCHER,)), None, Gio.DBusCallFlags.NONE, -1, None)

    def _call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.registrations.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _get(self, bus, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", [s for _, s in self.registrations]),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def close(self):
        self.release()
        self.bus.unregister_object(self.object)


class SniTrayTest(unittest.TestCase):
    def setUp(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.watcher = Watcher(self.bus)
        self.addCleanup(self.watcher.close)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        # A registered device without a key: timers run, nothing is sent.
        self.sandbox.seed_config()
        self.driver = WebDriver(self.sandbox)
        self.addCleanup(self.driver.quit)
        wait_until(lambda: self.driver.execute("return document.readyState === 'complete' && !!window.__VORN__;"),
                   what="the page and bridge")

    def call(self, service, path, interface, method, args=None):
        reply = self.bus.call_sync(service, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()

    def props(self, service):
        return self.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", (ITEM,)))[0]

    def tooltip(self, service):
        return self.props(service)["ToolTip"][2]

    def click(self, service, entry_id):
        self.call(service, "/MenuBar", MENU, "Event",
                  GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("s", ""), 0)))

    def state(self):
        kind, value = self.driver.invoke("get_state")
        self.assertEqual(kind, "ok", value)
        return value

    def test_item_properties_tooltip_menu_and_watcher_coming_back(self):
        sender, service = pump_until(lambda: self.watcher.registrations and self.watcher.registrations[0],
                                     what="the item to register")
        self.assertEqual(service, sender)
        props = self.props(service)
        self.assertEqual({k: props[k] for k in ("Category", "Id", "Title", "Status", "ItemIsMenu", "Menu")},
                         {"Category": "ApplicationStatus", "Id": "app.vorn.desktop", "Title": "Vorn",
                          "Status": "Active", "ItemIsMenu": False, "Menu": "/MenuBar"})
        self.assertEqual(props["ToolTip"][2], NOT_TRACKING)
        pixmaps = props["IconPixmap"]
        self.assertTrue(pixmaps)
        for width, height, argb in pixmaps:
            self.assertEqual(len(argb), width * height * 4)
            # The icon is opaque somewhere: the bytes are not all zero alpha.
            self.assertTrue(any(argb[i] for i in range(0, len(argb), 4)))
        # The app asks the watcher whether a host draws items; the watcher answers from this loop.
        tray = pump_until(lambda: (lambda t: t if t["mechanism"] == "sni" else None)(self.sandbox.probe()["tray"]),
                          what="the item to show")
        self.assertEqual(tray["capability"], {"mechanism": "sni", "state": "ok", "detail": ""})

        revision, (root, root_props, children) = self.call(service, "/MenuBar", MENU, "GetLayout",
                                                           GLib.Variant("(iias)", (0, -1, [])))
        self.assertEqual([(c[0], c[1]["label"], c[1]["enabled"]) for c in children],
                         [(1, "Open Vorn", True), (2, "Stop timer", True), (3, "Quit Vorn", True)])
        self.assertEqual(self.call(service, "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (MENU, "Version")))[0], 3)
        # Unknown entries are refused, in a group only they are reported back.
        for method, args in (("GetLayout", GLib.Variant("(iias)", (9, -1, []))),
                             ("Event", GLib.Variant("(isvu)", (9, "clicked", GLib.Variant("s", ""), 0)))):
            with self.assertRaises(GLib.Error, msg=method):
                self.call(service, "/MenuBar", MENU, method, args)
        self.assertEqual(self.call(service, "/MenuBar", MENU, "EventGroup",
                                   GLib.Variant("(a(isvu))", ([(9, "clicked", GLib.Variant("s", ""), 0)],))), ([9],))

        # The tooltip follows a running timer, and the host is told when it changes.
        changes = []
        self.bus.signal_subscribe(service, ITEM, "NewToolTip", "/StatusNotifierItem", None,
                                  Gio.DBusSignalFlags.NONE, lambda *a: changes.append(a), None)
        kind, value = self.driver.invoke("start_timer", {"projectId": "p1", "projectName": "Website redesign"})
        self.assertEqual(kind, "ok", value)
        text = pump_until(lambda: (lambda t: t if t.startswith("Tracking ") else None)(self.tooltip(service)),
                          what="the tracking tooltip")
        self.assertRegex(text, r"^Tracking 0:00:\d\d \u00b7 Website redesign$")
        pump_until(lambda: changes, what="NewToolTip")

        # "Stop timer" stops it; a second stop with nothing running changes nothing.
        self.click(service, 2)
        pump_until(lambda: self.tooltip(service) == NOT_TRACKING, what="the tooltip after the stop")
        self.assertEqual(self.state()["status"], "stopped")
        self.click(service, 2)
        self.assertEqual(self.state()["status"], "stopped")

        # Closing hides the window while the tray is there; "Open Vorn" and a left click show it.
        for reopen in (lambda: self.click(service, 1),
                       lambda: self.call(service, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))):
            close_main_window()
            wait_until(lambda: not self.sandbox.main_visible(), what="the window to hide")
            self.assertFalse(self.sandbox.probe()["windows"]["main"]["minimized"])
            reopen()
            wait_until(self.sandbox.main_visible, what="the window to come back")

        # The watcher goes away while the window is hidden: nothing shows the app any more, so the
        # window comes back minimised; the watcher returns: the item registers again.
        close_main_window()
        wait_until(lambda: not self.sandbox.main_visible(), what="the window to hide")
        self.watcher.release()
        pump_until(lambda: self.sandbox.probe()["tray"]["capability"]["state"] == "unsupported",
                   what="the tray to read unsupported")
        main = wait_until(lambda: (lambda w: w if w["visible"] and w["minimized"] else None)(
            self.sandbox.probe()["windows"]["main"]), what="the window to come back minimised")
        self.assertTrue(main["minimized"])

        # With no watcher holding the item, a running timer keeps its tooltip current without
        # telling the bus each second.
        changes.clear()
        kind, value = self.driver.invoke("start_timer", {"projectId": "p1", "projectName": "Website redesign"})
        self.assertEqual(kind, "ok", value)
        first = pump_until(lambda: (lambda t: t if t.startswith("Tracking ") else None)(self.tooltip(service)),
                           what="the tracking tooltip")
        pump_until(lambda: self.tooltip(service) != first, what="the tooltip to count")
        # A signal sent before the last change was read has reached this loop by now.
        pump_until(lambda: True)
        self.assertEqual(changes, [])
        self.assertTrue(self.sandbox.probe()["tray"]["tooltip"].startswith("Tracking "))

        # The watcher returns: the item registers again, its tooltip is the running one, and the
        # host hears of changes again.
        self.watcher.own()
        pump_until(lambda: len(self.watcher.registrations) == 2, what="the item to register again")
        pump_until(lambda: self.sandbox.probe()["tray"]["mechanism"] == "sni", what="the item to show again")
        self.assertTrue(self.tooltip(service).startswith("Tracking "))
        pump_until(lambda: changes, what="NewToolTip after the watcher came back")

        # "Quit Vorn" stops the running timer with reason "user", then the process ends.
        pid = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", GLib.Variant("(s)", (service,)))[0]
        self.click(service, 3)
        wait_until(lambda: not process_alive(pid), what="the process to end")
        stops = [p for t, p in self.sandbox.events() if t == "session.stop"]
        self.assertEqual([p.get("reason") for p in stops], ["user", "user"])


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except FileNotFoundError:
        return False


class NoTrayHostTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def test_closing_minimises_and_the_tray_reads_unsupported(self):
        app = self.sandbox.launch()
        self.sandbox.wait_loaded()
        tray = wait_until(lambda: (lambda t: t if t["capability"]["state"] == "unsupported" else None)(
            self.sandbox.probe()["tray"]), what="the tray to settle")
        self.assertEqual((tray["mechanism"], tray["capability"]["mechanism"]), ("none", "none"))

        close_main_window()
        wait_until(lambda: self.sandbox.probe()["windows"]["main"]["minimized"], what="the window to minimise")
        self.assertTrue(self.sandbox.main_visible())
        self.assertIsNone(app.poll())
        # Still listed, so the desktop's task list brings it back.
        self.assertIn("Vorn", subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
