"""The real app in a headless GNOME Shell session on Wayland (tests/support/with_gnome.sh: Vorn's
shell extension installed before the shell started, PipeWire and the desktop portal, a Secret
Service), against the real local backend. The user grants screen capture once from the app (the
test answers the portal's dialog as a user would); with a timer running, the backend then
receives activity samples whose idleness rises while nobody types and drops after a key comes in
through mutter's remote desktop, an application record for a test client that had the focus, and
screenshots taken without any further dialog."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "shots"))

from shots_e2e import AppDriver, backend_with_screenshots, offsets_ahead  # noqa: E402
from vorn_e2e import Sandbox, wait_until  # noqa: E402

SHARE_DIALOG = os.path.join(HERE, "..", "..", "integration", "gnome_wayland", "share_dialog.py")
CLIENT = os.environ.get("VORN_WL_TEST_CLIENT", "")
# Screenshot times this far after the app starts: time enough to start, take the grant, sign in
# and start the timer before the first.
LEADS = (75, 105)


def session_call(bus, name, path, interface, method, args=None, reply=None):
    result = bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, 10000, None)
    return result.unpack() if result is not None else None


class Keyboard:
    """Keys typed into the session through mutter's remote desktop, as a keyboard would."""

    def __init__(self, bus):
        self.bus = bus
        (self.session,) = self.call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                                    "CreateSession", reply="(o)")
        self.call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")

    def call(self, path, interface, method, args=None, reply=None):
        return session_call(self.bus, "org.gnome.Mutter.RemoteDesktop", path, interface, method, args, reply)

    def tap(self, keysym=0xffe1):  # Shift_L: types nothing into any window
        for pressed in (True, False):
            self.call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                      GLib.Variant("(ub)", (keysym, pressed)))

    def close(self):
        self.call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", "Stop")


def share_dialogs_open():
    return int(subprocess.run([SHARE_DIALOG, "count"], check=True, capture_output=True, text=True).stdout)


class GnomeAppTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.environ.get("VORN_GNOME_SESSION"), "run under with_gnome.sh")
        self.assertNotIn("DISPLAY", os.environ)
        self.server, self.token, self.company = backend_with_screenshots(self, per_block=len(LEADS))
        # The shortest idle threshold, kept without a prompt: the return shows in the samples.
        self.server.admin("policy", "demo@vorn.local", "--company", "Acme Studio", "idleThresholdMinutes=1",
                          "idleHandling=keep")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.client_dir = tempfile.mkdtemp(prefix="vorn-gnome-client-")
        self.addCleanup(shutil.rmtree, self.client_dir, ignore_errors=True)

    def focus(self):
        (window,) = session_call(self.bus, "app.vorn.desktop.Shell", "/app/vorn/desktop/Shell",
                                 "app.vorn.desktop.Shell1", "GetFocus", reply="(a{sv})")
        return window

    def launch_client(self):
        """A test client under a name of its own, so its record is told from the app's."""
        exe = os.path.join(self.client_dir, "gnome-e2e-client")
        shutil.copy(CLIENT, exe)
        p = subprocess.Popen([exe, "vorn.e2e.client", "GNOME e2e client", "30a050"])

        def stop():
            if p.poll() is None:
                p.terminate()
            p.wait()
        self.addCleanup(stop)
        window = wait_until(lambda: (lambda w: w if w.get("title") == "GNOME e2e client" else None)(self.focus()),
                            what="the client to take the focus")
        self.assertEqual(window["pid"], p.pid)
        return stop

    def grant_capture(self, driver):
        """The user presses "Needs your permission" and shares every monitor in the dialog."""
        # The bridge's answer waits for the dialog: more than WebDriver's usual 30 s on a busy machine.
        driver._request("POST", f"/session/{driver.session}/timeouts", {"script": 120000})
        user = subprocess.Popen([SHARE_DIALOG, "share"])
        try:
            state = driver.invoke_ok("request_capture_grant")
        finally:
            self.assertEqual(user.wait(timeout=90), 0, "the Screen Share dialog was not answered")
        return state

    def test_idle_application_records_and_screenshots_reach_the_backend(self):
        self.sandbox.env["VORN_TEST_SCREENSHOT_OFFSETS"] = ",".join(map(str, offsets_ahead(*LEADS)))
        d = AppDriver(self.sandbox)
        self.addCleanup(d.quit)

        kind, state = d.invoke("get_state")
        self.assertEqual(kind, "ok", state)
        found = {name: (c["mechanism"], c["state"]) for name, c in state["capabilities"].items()}
        self.assertEqual(found, {
            "idle": ("mutter-idle-monitor", "ok"),
            "apps": ("gnome-shell-extension", "ok"),
            # Nothing is captured before the user's grant.
            "screenshots": ("screencast-portal", "needs_grant"),
            # The session runs without the AppIndicator extension.
            "tray": ("status-notifier-item", "needs_extension"),
            # The shell serves notifications itself.
            "notifications": ("libnotify", "ok"),
        })
        # Asking was left to the user: no dialog came up on its own.
        self.assertEqual(share_dialogs_open(), 0)

        granted = self.grant_capture(d)
        self.assertEqual(granted["capabilities"]["screenshots"]["state"], "ok")
        self.assertTrue(os.path.exists(os.path.join(self.sandbox.data_folder, "screencast-grant.json")))

        registered = d.invoke_ok("register_device", {"apiUrl": self.server.url, "accessToken": self.token,
                                                     "companyId": self.company, "displayName": "GNOME desktop"})
        self.assertTrue(registered["configured"])
        d.invoke_ok("start_timer", {"projectId": "p-gnome", "projectName": "GNOME e2e"})

        # The client has the focus for a while, then closes and the app's window has it back.
        close_client = self.launch_client()
        wait_until(lambda: "vorn.e2e.client" in self.sample_apps(), timeout=60, what="a sample naming the client")
        close_client()
        [record] = wait_until(lambda: [e for e in self.events("app.session")
                                       if e["payload"]["processName"] == "gnome-e2e-client"],
                              timeout=60, what="the client's application record")
        self.assertEqual(record["payload"]["appName"], "vorn.e2e.client")

        # Nobody has typed since the shell started: idle past the one-minute threshold.
        went_idle = wait_until(lambda: self.transitions(True), timeout=120, what="the idle transition")[0]
        self.assertEqual(went_idle["payload"]["thresholdMinutes"], 1)
        wait_until(lambda: [s for s in self.samples() if s["payload"]["isIdle"]], timeout=60, what="an idle sample")

        # Each capture takes both monitors, each at its own size.
        def shots():
            done = [s for s in self.server.admin("screenshots", "--json") if s["completed"]]
            return done if {(s["width"], s["height"]) for s in done} >= {(1024, 768), (800, 600)} else None
        try:
            done = wait_until(shots, timeout=max(LEADS) + 120, step=0.5, what="both monitors' screenshots")
        except AssertionError:
            # What the app says of capture now: a lost grant and a failing portal read differently.
            self.fail(f"no screenshots; the app says: {d.invoke('get_state')[1]['capabilities']['screenshots']}")
        for shot in done:
            self.assertIn((shot["width"], shot["height"]), [(1024, 768), (800, 600)])
            self.assertGreater(shot["imageBytes"], 0)
        # The captures ran on the stored grant.
        self.assertEqual(share_dialogs_open(), 0)

        # Without input, not one second counted as active.
        self.assertEqual([s["payload"]["activeSeconds"] for s in self.samples() if s["payload"]["activeSeconds"]], [])

        # A key: the idle period ends and the next samples count active, keyboard seconds.
        keyboard = Keyboard(self.bus)
        self.addCleanup(keyboard.close)

        # The sample that spans the return still tells of the idle part; the next is all present.
        def back():
            keyboard.tap()
            returned = self.transitions(False)
            return returned and [s["payload"] for s in self.samples()
                                 if s["sequenceNo"] > returned[0]["sequenceNo"] and not s["payload"]["isIdle"]]
        present = wait_until(back, timeout=60, step=0.5, what="a sample without idleness after the key")[0]
        self.assertGreater(present["activeSeconds"], 0)
        self.assertEqual(present["keyboardSignal"], present["activeSeconds"])

    def events(self, kind):
        return [e for e in self.server.admin("events", "--json") if e["type"] == kind]

    def samples(self):
        return self.events("activity.sample")

    def sample_apps(self):
        return {e["payload"]["activeWindowApp"] for e in self.samples()} - {None}

    def transitions(self, idle):
        return [e for e in self.events("idle.transition") if e["payload"]["isIdle"] == idle]


if __name__ == "__main__":
    unittest.main(verbosity=2)
