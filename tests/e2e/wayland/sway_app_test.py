"""The real app in a Wayland session without any X display (run by tests/support/with_sway.sh).

It must start, create its database, show its main window as a native Wayland window, and
report through "get_state" what this session offers: no idle time, no application in front
and no screen capture without a Wayland back-end, no tray host, and notifications through
the session bus.
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from vorn_e2e import Sandbox, WebDriver, wait_until  # noqa: E402


def sway_views():
    """Every window sway manages, from its IPC tree."""
    tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree", "-r"], check=True, capture_output=True,
                                     text=True).stdout)
    views, stack = [], [tree]
    while stack:
        node = stack.pop()
        if node.get("pid") and node.get("type") in ("con", "floating_con"):
            views.append(node)
        stack.extend(node.get("nodes", []))
        stack.extend(node.get("floating_nodes", []))
    return views


class SwaySessionTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.environ.get("WAYLAND_DISPLAY"), "run under with_sway.sh")
        self.sandbox = Sandbox()
        env = self.sandbox.env
        self.assertNotIn("DISPLAY", env, "the session must have no X display")
        # The sandbox has its own runtime folder; the compositor's socket stays where it is.
        env["WAYLAND_DISPLAY"] = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"])
        env["NO_AT_BRIDGE"] = "1"
        # No GPU: software rendering, as under Xvfb.
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
        self.driver = WebDriver(self.sandbox)

    def tearDown(self):
        self.driver.quit()
        self.sandbox.close()

    def test_starts_shows_its_window_and_reports_what_this_session_offers(self):
        database = os.path.join(self.sandbox.data_folder, "vorn.db")
        wait_until(lambda: os.path.exists(database), what="the database")
        window = wait_until(lambda: next((v for v in sway_views() if v.get("app_id") == "vorn"), None),
                            what="the main window in sway's tree")
        self.assertEqual(window["name"], "Vorn")
        self.assertTrue(window["visible"])
        # A native Wayland client (with XWayland off there is no other kind).
        self.assertEqual(window.get("shell"), "xdg_shell")

        kind, state = self.driver.invoke("get_state")
        self.assertEqual(kind, "ok", state)
        found = {name: (c["mechanism"], c["state"]) for name, c in state["capabilities"].items()}
        print("capabilities under sway:", json.dumps(state["capabilities"]), flush=True)
        self.assertEqual(found, {
            # sway 1.7 offers KDE's idle protocol, its own IPC and wlroots' screen copy.
            "idle": ("wayland-kde-idle", "ok"),
            "apps": ("sway-ipc", "ok"),
            "screenshots": ("wlr-screencopy", "ok"),
            # No bar, so no tray host in this session.
            "tray": (found["tray"][0], "unsupported"),
            # The bus starts the notification daemon (dunst) on demand.
            "notifications": ("libnotify", "ok"),
        })
        self.assertNotEqual(state["capabilities"]["tray"]["detail"], "")
        self.assertFalse(state["configured"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
