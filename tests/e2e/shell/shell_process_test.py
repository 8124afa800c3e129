"""The real app on a private X desktop: start-up, the data folder, single instance, the close
rule and the tray. Run through with_desktop.sh (ctest does)."""

import os
import sqlite3
import stat
import subprocess
import time
import unittest

from vorn_e2e import Sandbox, choose_tray_entry, click_tray, wait_until


class ShellProcessTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def start(self):
        app = self.sandbox.launch()
        self.sandbox.wait_loaded()
        return app

    def test_empty_data_folder_gets_the_database_in_wal_mode(self):
        self.assertFalse(os.path.exists(self.sandbox.data_folder))
        self.start()
        db = os.path.join(self.sandbox.data_folder, "vorn.db")
        self.assertTrue(os.path.isfile(db))
        with sqlite3.connect(db) as conn:
            self.assertEqual(conn.execute("PRAGMA journal_mode").fetchone()[0], "wal")
            tables = {r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        self.assertEqual(tables, {"kv", "outbox", "screenshots"})

    def test_a_folder_named_vorn_db_ends_start_up_with_the_database_message(self):
        os.makedirs(os.path.join(self.sandbox.data_folder, "vorn.db"))
        app = self.sandbox.launch()
        _, err = app.communicate(timeout=60)
        self.assertNotEqual(app.returncode, 0)
        self.assertIn("Local storage error: unable to open database file", err)

    def test_the_data_folder_is_private_and_old_leftovers_are_swept(self):
        """Under the common umask 022; a second start finds what an older version left: loose
        modes, the files of a killed run and screenshot files that nothing refers to."""
        self.addCleanup(os.umask, os.umask(0o022))
        folder = self.sandbox.data_folder
        db = os.path.join(folder, "vorn.db")
        database_files = [db, db + "-wal", db + "-shm"]
        app = self.start()
        self.assert_modes({folder: 0o700, **{f: 0o600 for f in database_files}})

        shots = os.path.join(folder, "screenshots")
        os.makedirs(shots)
        now = time.time()

        def shot(name, age_minutes):
            path = os.path.join(shots, name)
            with open(path, "wb") as f:
                f.write(b"\xff\xd8")
            os.utime(path, (now - age_minutes * 60, now - age_minutes * 60))
            return path

        queued = [shot("queued-0.jpg", 300), shot("queued-0_thumb.jpg", 300)]
        fresh, stale = shot("fresh-0.jpg", 10), shot("stale-0.jpg", 300)
        with sqlite3.connect(db) as conn:
            conn.execute("INSERT INTO screenshots (event_id, session_id, captured_at, monitor_index, width, height, "
                         "image_path, thumb_path) VALUES ('e-1', 's-1', '2025-01-01T00:00:00+00:00', 0, 2, 2, ?, ?)",
                         queued)
        conn.close()
        # Killed as in a crash, after the row was written beside it: -wal and -shm stay.
        app.kill()
        app.communicate()
        for path in [folder, shots]:
            os.chmod(path, 0o755)
        for path in database_files + queued + [fresh, stale]:
            self.assertTrue(os.path.exists(path), path)
            os.chmod(path, 0o644)

        self.start()
        self.assertFalse(os.path.exists(stale))
        self.assertEqual(sorted(os.listdir(shots)), sorted(os.path.basename(p) for p in queued + [fresh]))
        self.assert_modes({folder: 0o700, shots: 0o700, **{f: 0o600 for f in database_files + queued + [fresh]}})

    def assert_modes(self, modes):
        self.assertEqual({path: oct(stat.S_IMODE(os.stat(path).st_mode)) for path in modes},
                         {path: oct(mode) for path, mode in modes.items()})

    def test_closing_hides_and_a_second_launch_shows_the_window_again(self):
        app = self.start()
        self.assertTrue(self.sandbox.main_visible())
        subprocess.run(["wmctrl", "-c", "Vorn"], check=True)
        wait_until(lambda: not self.sandbox.main_visible(), what="the window to hide")
        self.assertIsNone(app.poll())
        self.assertNotIn("Vorn", subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout)

        # A second launch never opens the database: a broken one would make it fail.
        os.rename(os.path.join(self.sandbox.data_folder, "vorn.db"), os.path.join(self.sandbox.data_folder, "moved"))
        os.makedirs(os.path.join(self.sandbox.data_folder, "vorn.db"))
        second = self.sandbox.launch()
        out, err = second.communicate(timeout=30)
        self.assertEqual(second.returncode, 0, err)
        wait_until(self.sandbox.main_visible, what="the window to come back")
        self.assertIsNone(app.poll())
        wait_until(lambda: "Vorn" in subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout,
                   what="the window manager to list the window")

    def test_a_test_build_runs_commands_given_on_the_instance_socket(self):
        # What the benchmarks drive the app with, instead of a WebDriver session.
        self.sandbox.seed_config()
        self.start()
        kind, state = self.sandbox.call("get_state")
        self.assertEqual((kind, state["status"]), ("ok", "stopped"))
        self.assertEqual(self.sandbox.call("no_such_command"), ["rejected", "unknown command `no_such_command`"])
        self.assertEqual(self.sandbox.call("resolve_idle", {"discard": "yes"}),
                         ["rejected", "invalid args `discard` for command `resolve_idle`: expected a boolean"])
        kind, _ = self.sandbox.call("start_timer", {"projectId": "p1", "projectName": "Website redesign"})
        self.assertEqual(kind, "ok")
        self.assertEqual(self.sandbox.call("get_state")[1]["status"], "running")
        self.assertEqual(self.sandbox.call("stop_timer")[0], "ok")

    def test_tray_tooltip_left_click_and_quit(self):
        app = self.start()
        tray = wait_until(lambda: (lambda p: p["tray"] if p["tray"]["embedded"] and p["tray"]["geometry"] else None)(
            self.sandbox.probe()), what="the tray icon to embed")
        self.assertEqual(tray["tooltip"], "Vorn \u2014 not tracking")

        subprocess.run(["wmctrl", "-c", "Vorn"], check=True)
        wait_until(lambda: not self.sandbox.main_visible(), what="the window to hide")
        # A right click opens the menu only.
        click_tray(self.sandbox, 3)
        wait_until(lambda: self.sandbox.probe()["tray"]["menuOpen"], what="the tray menu")
        self.assertFalse(self.sandbox.main_visible())
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait_until(lambda: not self.sandbox.probe()["tray"]["menuOpen"], what="the menu to close")

        click_tray(self.sandbox, 1)
        wait_until(self.sandbox.main_visible, what="a left click to show the window")

        choose_tray_entry(self.sandbox, "Quit Vorn")
        self.assertEqual(app.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
