"""The real app keeps the login entry: written at the first start for the program that runs,
removed and written again through the bridge, accepted by desktop-file-validate.
Run through with_desktop.sh (ctest does)."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "e2e", "shell"))

from vorn_e2e import VORN, Sandbox, WebDriver, wait_until  # noqa: E402


class StartAtLoginAppTest(unittest.TestCase):
    def test_entry_follows_the_preference_through_the_bridge(self):
        sandbox = Sandbox()
        self.addCleanup(sandbox.close)
        entry = os.path.join(sandbox.env["XDG_CONFIG_HOME"], "autostart", "app.vorn.desktop.desktop")
        driver = WebDriver(sandbox)
        self.addCleanup(driver.quit)
        wait_until(lambda: driver.execute("return document.readyState === 'complete' && !!window.__VORN__;"),
                   what="the page and bridge")

        # On by default: the first start writes the entry for this very program.
        self.assertEqual(driver.invoke("get_start_at_login"), ["ok", {"enabled": True}])
        with open(entry) as f:
            lines = f.read().splitlines()
        self.assertIn(f"Exec={os.path.realpath(VORN)}", lines)
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))

        self.assertEqual(driver.invoke("set_start_at_login", {"enabled": False}), ["ok", {"enabled": False}])
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(driver.invoke("get_start_at_login"), ["ok", {"enabled": False}])
        self.assertEqual(driver.invoke("set_start_at_login", {"enabled": True}), ["ok", {"enabled": True}])
        self.assertTrue(os.path.exists(entry))

        kind, refusal = driver.invoke("set_start_at_login", {"enabled": "yes"})
        self.assertEqual(kind, "rejected")
        self.assertTrue(os.path.exists(entry))


if __name__ == "__main__":
    unittest.main(verbosity=2)
