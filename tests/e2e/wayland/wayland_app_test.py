"""The real app under a headless sway (tests/support/with_sway.sh: two outputs, no X display),
against the real local backend: with a timer running it records activity samples
naming the application in front, an application record for a test client that had the focus, and
a screenshot that reaches the backend after its review. Test builds choose the screenshot times
inside the current 10-minute block (VORN_TEST_SCREENSHOT_OFFSETS). Needs a session bus with a
Secret Service (with_sway.sh --keyring)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "shots"))

from shots_e2e import AppDriver, backend_with_screenshots, offsets_ahead  # noqa: E402
from vorn_e2e import Sandbox, wait_until  # noqa: E402

LEAD = 30
CLIENT = os.environ.get("VORN_WL_TEST_CLIENT", "")


def swaymsg(*args):
    return subprocess.run(["swaymsg", *args], check=True, capture_output=True, text=True).stdout


class WaylandAppTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.environ.get("WAYLAND_DISPLAY") and os.environ.get("SWAYSOCK"), "run under sway")
        self.assertNotIn("DISPLAY", os.environ)
        self.server, self.token, self.company = backend_with_screenshots(self)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.client_dir = tempfile.mkdtemp(prefix="vorn-wl-client-")
        self.addCleanup(shutil.rmtree, self.client_dir, ignore_errors=True)

    def launch_client(self):
        """A test client under a name of its own, so its record is told from the app's."""
        exe = os.path.join(self.client_dir, "wayland-e2e-client")
        shutil.copy(CLIENT, exe)
        p = subprocess.Popen([exe, "vorn.e2e.client", "E2E client", "30a050"])

        def stop():
            p.terminate()
            p.wait()
        self.addCleanup(stop)
        wait_until(lambda: '"app_id": "vorn.e2e.client"' in swaymsg("-t", "get_tree") and
                   "vorn.e2e.client" in self.focused(), what="the client to take the focus")

    def focused(self):
        def walk(node):
            if node.get("focused"):
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        node = walk(json.loads(swaymsg("-t", "get_tree", "-r"))) or {}
        return node.get("app_id") or ""

    def test_samples_application_records_and_a_screenshot_reach_the_backend(self):
        self.sandbox.env["VORN_TEST_SCREENSHOT_OFFSETS"] = ",".join(map(str, offsets_ahead(LEAD)))
        d = AppDriver(self.sandbox)
        self.addCleanup(d.quit)
        registered = d.register(self.server, self.token, self.company, "sway desktop")
        self.assertTrue(registered["configured"])
        d.invoke_ok("start_timer", {"projectId": "p-wayland", "projectName": "Wayland e2e"})

        # The client takes the focus for a while, then the app's window has it back.
        self.launch_client()
        wait_until(lambda: self.sample_apps(), timeout=40, what="an activity sample")
        swaymsg("[app_id=\"vorn\"] focus")
        wait_until(lambda: self.focused() == "vorn", what="the app's window to have the focus")

        def client_record():
            return [e for e in self.events("app.session") if e["payload"]["appName"] == "vorn.e2e.client"]
        [record] = wait_until(client_record, timeout=40, what="the client's application record")
        self.assertEqual(record["payload"]["processName"], "wayland-e2e-client")
        self.assertIn("vorn.e2e.client", self.sample_apps())

        shot = wait_until(lambda: [s for s in self.server.admin("screenshots", "--json") if s["completed"]],
                          timeout=LEAD + 90, step=0.5, what="a screenshot at the backend")[0]
        self.assertIn((shot["width"], shot["height"]), [(1024, 768), (800, 600), (1824, 768)])
        self.assertGreater(shot["imageBytes"], 0)

    def events(self, kind):
        return [e for e in self.server.admin("events", "--json") if e["type"] == kind]

    def sample_apps(self):
        return {e["payload"]["activeWindowApp"] for e in self.events("activity.sample")} - {None}


if __name__ == "__main__":
    unittest.main(verbosity=2)
