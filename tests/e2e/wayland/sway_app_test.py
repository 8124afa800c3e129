"""The real app in a Wayland session without any X display, one headless sway for the whole
program (tests/support/with_sway.sh --keyring), against the real local backend on a port of its own.

Unconfigured, it must start, create its database, show its main window as a native Wayland window,
and report through "get_state" what this session offers. Signed in, Settings must show each
capability with the state the app reports, and follow the session when a tray host appears.
"""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "shots"))
sys.path.insert(0, os.path.join(HERE, "..", "app"))

from app_e2e import ELEMENT, Page, button, with_text  # noqa: E402
from shots_e2e import AppDriver, backend_with_screenshots  # noqa: E402
from vorn_e2e import Sandbox, wait_until  # noqa: E402

# What sway 1.7 offers: KDE's idle protocol, its own IPC and wlroots' screen copy; the bus starts
# the notification daemon (dunst) on demand. No bar, so no tray host until a test adds one.
SWAY_OFFERS = {
    "idle": ("wayland-kde-idle", "ok"),
    "apps": ("sway-ipc", "ok"),
    "screenshots": ("wlr-screencopy", "ok"),
    "notifications": ("libnotify", "ok"),
}
# Settings' name for each capability, in its order, and the word it shows for each state.
SETTINGS_NAMES = {"idle": "Idle time", "apps": "App names", "screenshots": "Screenshots", "tray": "Tray icon",
                  "notifications": "Notifications"}
SETTINGS_STATES = {"ok": "Available", "unsupported": "Not available on this desktop",
                   "needs_extension": "Needs the Vorn extension", "needs_grant": "Needs your permission",
                   "denied": "Needs your permission"}
TRAY_BAR = "vorn-e2e-tray"


def swaymsg(*args):
    return subprocess.run(["swaymsg", *args], check=True, capture_output=True, text=True).stdout


def sway_views():
    """Every window sway manages, from its IPC tree."""
    tree = json.loads(swaymsg("-t", "get_tree", "-r"))
    views, stack = [], [tree]
    while stack:
        node = stack.pop()
        if node.get("pid") and node.get("type") in ("con", "floating_con"):
            views.append(node)
        stack.extend(node.get("nodes", []))
        stack.extend(node.get("floating_nodes", []))
    return views


def watcher_present():
    answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                             "org.kde.StatusNotifierWatcher"], check=True, capture_output=True, text=True).stdout
    return "true" in answer


def remove_tray_host():
    """Takes the tray off the bar and waits for its watcher to leave, as the session began."""
    swaymsg("bar", TRAY_BAR, "tray_output", "none")
    wait_until(lambda: not watcher_present(), what="swaybar's watcher to leave the bus")


def offered(capabilities):
    return {name: (c["mechanism"], c["state"]) for name, c in capabilities.items()}


def sway_sandbox(test):
    test.assertTrue(os.environ.get("WAYLAND_DISPLAY") and os.environ.get("SWAYSOCK"), "run under with_sway.sh")
    sandbox = Sandbox()
    test.addCleanup(sandbox.close)
    test.assertNotIn("DISPLAY", sandbox.env, "the session must have no X display")
    return sandbox


class UnconfiguredTest(unittest.TestCase):
    def test_starts_shows_its_window_and_reports_what_this_session_offers(self):
        sandbox = sway_sandbox(self)
        driver = AppDriver(sandbox)
        self.addCleanup(driver.quit)
        wait_until(lambda: os.path.exists(os.path.join(sandbox.data_folder, "vorn.db")), what="the database")
        window = wait_until(lambda: next((v for v in sway_views() if v.get("app_id") == "vorn"), None),
                            what="the main window in sway's tree")
        self.assertEqual(window["name"], "Vorn")
        self.assertTrue(window["visible"])
        # A native Wayland client (with XWayland off there is no other kind).
        self.assertEqual(window.get("shell"), "xdg_shell")

        state = driver.invoke_ok("get_state")
        print("capabilities under sway:", json.dumps(state["capabilities"]), flush=True)
        tray = state["capabilities"]["tray"]
        self.assertEqual(offered(state["capabilities"]), {**SWAY_OFFERS, "tray": (tray["mechanism"], "unsupported")})
        self.assertNotEqual(tray["detail"], "")
        self.assertFalse(state["configured"])


class SignedInTest(unittest.TestCase):
    def setUp(self):
        self.server, token, company = backend_with_screenshots(self)
        self.driver = AppDriver(sway_sandbox(self))
        self.addCleanup(self.driver.quit)
        self.assertTrue(self.driver.register(self.server, token, company, "sway desktop")["configured"])
        self.page = Page(self.driver)

    def settings_lines(self):
        """Settings' line for each capability, as the page shows it."""
        lines = {}
        for element in self.page.find_all("//li[@data-capability-key]"):
            # Its texts one by one: the name, the state's word, the detail.
            key, text = self.driver.execute(
                "const li = arguments[0], texts = [];"
                "const walk = document.createTreeWalker(li, NodeFilter.SHOW_TEXT);"
                "while (walk.nextNode()) texts.push(walk.currentNode.textContent.trim());"
                "return [li.dataset.capabilityKey, texts.filter((t) => t !== '').join(' ')];",
                {ELEMENT: element})
            lines[key] = text
        return lines

    def expected_lines(self, capabilities):
        def line(key, c):
            words = [SETTINGS_NAMES[key], SETTINGS_STATES[c["state"]]]
            return " ".join(words + ([c["detail"]] if c["state"] != "ok" and c["detail"] else []))
        return {key: line(key, c) for key, c in capabilities.items()}

    def test_settings_show_each_capability_as_reported_and_follow_a_tray_host(self):
        self.page.click(button("Settings"), timeout=30)
        self.page.wait(with_text("On this desktop", "h3"))
        capabilities = self.page.state()["capabilities"]
        tray = capabilities["tray"]
        self.assertEqual(offered(capabilities), {**SWAY_OFFERS, "tray": (tray["mechanism"], "unsupported")})
        self.assertEqual(self.settings_lines(), self.expected_lines(capabilities))
        self.assertEqual(list(self.settings_lines()), list(SETTINGS_NAMES))

        # A bar with a tray: swaybar becomes the StatusNotifierWatcher, the item registers with it.
        swaymsg("bar", TRAY_BAR, "tray_output", "*")
        self.addCleanup(remove_tray_host)
        shown = wait_until(lambda: (lambda c: c if c["tray"]["state"] == "ok" else None)(
            self.page.state()["capabilities"]), timeout=30, what="the tray to be reported shown")
        self.assertEqual(offered(shown), {**SWAY_OFFERS, "tray": ("sni", "ok")})
        expected = self.expected_lines(shown)
        wait_until(lambda: self.settings_lines() == expected, what=f"Settings to show {expected}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
