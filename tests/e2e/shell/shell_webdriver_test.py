"""WebKit's WebDriver drives the real app: the page, the bridge, the state events, the tray
tooltip with a running timer, the page's reach to the local backend, and local storage that
outlives the process. Run through with_desktop.sh (ctest does)."""

import http.server
import json
import os
import sqlite3
import subprocess
import threading
import unittest

from vorn_e2e import VORN, Sandbox, WebDriver, choose_tray_entry, wait_until


class CorsHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"pong":true}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(port):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), CorsHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


FETCH = ("const done = arguments[arguments.length - 1];"
         "fetch(arguments[0]).then((r) => r.json()).then((j) => done(['ok', j]), (e) => done(['failed', String(e)]));")


def install_link_handler(sandbox):
    """Makes a script the desktop's default handler for https: and mailto: links; returns the
    file it appends each opened link to."""
    opened = os.path.join(sandbox.root, "opened.txt")
    script = os.path.join(sandbox.root, "open-link.sh")
    with open(script, "w") as f:
        # What the handler inherits of the settings the app gives its own web processes.
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n'
                f'printf "%s %s\\n" "${{JSC_useJIT-unset}}" "${{Malloc-unset}}" >> "{opened}.env"\n')
    os.chmod(script, 0o755)
    apps = os.path.join(sandbox.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "vorn-test-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test opener\n"
                f"Exec={script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n")
    with open(os.path.join(sandbox.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=vorn-test-opener.desktop\n"
                "x-scheme-handler/mailto=vorn-test-opener.desktop\n")
    return opened


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class ShellWebDriverTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        # A registered device without a key: timers run, nothing is sent.
        self.sandbox.seed_config()
        self.opened = install_link_handler(self.sandbox)
        self.driver = WebDriver(self.sandbox)
        self.addCleanup(self.driver.quit)
        wait_until(lambda: self.driver.execute(
            "return document.readyState === 'complete' && !!window.__VORN__;"), what="the page and bridge")

    def test_page_bridge_and_state_events(self):
        d = self.driver
        self.assertEqual(d.execute("return document.title;"), "Vorn")
        self.assertEqual(d.execute("return location.href;"), "vorn://app/index.html")
        self.assertEqual(d.execute("return window.__VORN__.label;"), "main")

        kind, state = d.invoke("get_state")
        self.assertEqual(kind, "ok")
        # Key order as the core wrote it (WebDriver's own encoding of results does not keep it).
        keys = d.execute_async("const done = arguments[arguments.length - 1];"
                               "window.__VORN__.invoke('get_state').then((s) => done(Object.keys(s)));")
        self.assertEqual(keys[:5], ["configured", "companyId", "blocked", "status", "session"])
        self.assertEqual(keys[-1], "capabilities")
        self.assertEqual(state["status"], "stopped")
        # This desktop (Xvfb, openbox, trayer, a session bus that starts dunst) offers everything.
        capabilities = wait_until(
            lambda: (lambda c: c if c["tray"]["state"] == "ok" else None)(d.invoke("get_state")[1]["capabilities"]),
            what="the tray icon to embed")
        print("capabilities under Xvfb:", json.dumps(capabilities), flush=True)
        self.assertEqual({name: (c["mechanism"], c["state"]) for name, c in capabilities.items()}, {
            "idle": ("x11-screensaver", "ok"),
            "apps": ("x11-ewmh", "ok"),
            "screenshots": ("x11-root-window", "ok"),
            "tray": ("xembed", "ok"),
            "notifications": ("libnotify", "ok"),
        })

        self.assertEqual(d.invoke("resolve_idle", {"discard": "yes"}),
                         ["rejected", "invalid args `discard` for command `resolve_idle`: expected a boolean"])
        self.assertEqual(d.invoke("no_such_command"), ["rejected", "unknown command `no_such_command`"])
        self.assertEqual(d.invoke("open_external", {"url": "mailto:someone@vorn.example"}),
                         ["rejected", {"code": "INTERNAL_ERROR", "message": "Only web links can be opened"}])
        # A background command answers through the main loop as well.
        # No update source answers here: the check finds nothing.
        self.assertEqual(d.invoke("check_update"), ["ok", None])

        # "tracker://state" carries a full snapshot, and reaches a page on screen only when the
        # state changes: of a stopped tracker's once-a-second states, only those that differ
        # from the one before (a sync pass's outcome, say) are sent.
        watch = ("const done = arguments[arguments.length - 1]; const seen = [];"
                 "const off = window.__VORN__.listen('tracker://state', (s) => seen.push(JSON.stringify(s)));"
                 "setTimeout(() => { off(); done(seen); }, 3500);")
        seen = d.execute_async(watch)
        self.assertLessEqual(len(seen), 2)
        self.assertTrue(all(a != b for a, b in zip(seen, seen[1:])), seen)
        self.assertGreater(self.sandbox.probe()["windows"]["main"]["statesPaced"], 0)
        d.execute("window.seen = []; window.__VORN__.listen('tracker://state', (s) => window.seen.push(s.status));")
        kind, _ = d.invoke("start_timer", {"projectId": "p1", "projectName": "Website redesign"})
        self.assertEqual(kind, "ok")
        wait_until(lambda: d.execute("return window.seen;")[:1] == ["running"], what="the running state")
        d.invoke("stop_timer")
        wait_until(lambda: "stopped" in d.execute("return window.seen;"), what="the stopped state")

    def test_tray_tooltip_follows_the_timer_and_stop_timer_stops_it_for_the_user(self):
        d = self.driver
        kind, _ = d.invoke("start_timer", {"projectId": "p1", "projectName": "Website redesign"})
        self.assertEqual(kind, "ok")
        tooltip = lambda: self.sandbox.probe()["tray"]["tooltip"]
        wait_until(lambda: tooltip().startswith("Tracking 0:00:0") and tooltip() != "Tracking 0:00:00 \u00b7 Website redesign",
                   what="the tooltip to count")
        self.assertRegex(tooltip(), r"^Tracking 0:00:0[1-9] \u00b7 Website redesign$")

        wait_until(lambda: self.sandbox.probe()["tray"]["embedded"], what="the tray icon")
        choose_tray_entry(self.sandbox, "Stop timer")
        wait_until(lambda: tooltip() == "Vorn \u2014 not tracking", what="the tooltip after stop")
        kind, state = d.invoke("get_state")
        self.assertEqual(state["status"], "stopped")
        stops = [p for t, p in self.sandbox.events() if t == "session.stop"]
        self.assertEqual([p["reason"] for p in stops], ["user"])

    def test_quit_from_the_tray_stops_a_running_timer_for_the_user_first(self):
        d = self.driver
        kind, _ = d.invoke("start_timer", {"projectId": "p1", "projectName": "Website redesign"})
        self.assertEqual(kind, "ok")
        wait_until(lambda: self.sandbox.probe()["tray"]["embedded"], what="the tray icon")
        choose_tray_entry(self.sandbox, "Quit Vorn")
        wait_until(lambda: self.sandbox.probe() is None, what="the app to quit")
        sessions = [(t, p) for t, p in self.sandbox.events() if t.startswith("session.")]
        self.assertEqual([t for t, _ in sessions], ["session.start", "session.stop"])
        self.assertEqual(sessions[-1][1]["reason"], "user")

    def test_the_page_reaches_the_local_backend_and_nothing_else_on_plain_http(self):
        d = self.driver
        other = serve(0)
        self.addCleanup(other.server_close)
        self.addCleanup(other.shutdown)
        # The content policy allows the development API on port 5000 only.
        kind, reason = d.execute_async(FETCH, f"http://127.0.0.1:{other.server_address[1]}/ping")
        self.assertEqual(kind, "failed")
        try:
            dev = serve(5000)
        except OSError:
            self.skipTest("port 5000 is taken on this machine")
        self.addCleanup(dev.server_close)
        self.addCleanup(dev.shutdown)
        for origin in ("http://127.0.0.1:5000", "http://localhost:5000"):
            self.assertEqual(d.execute_async(FETCH, origin + "/ping"), ["ok", {"pong": True}], origin)

    def test_links_go_to_the_default_handler(self):
        d = self.driver
        self.assertEqual(d.invoke("open_external", {"url": "https://vorn.example/dashboard"}), ["ok", None])
        wait_until(lambda: read_lines(self.opened) == ["https://vorn.example/dashboard"], what="open_external")
        wait_until(lambda: read_lines(self.opened + ".env"), what="the handler's environment")
        self.assertEqual(read_lines(self.opened + ".env"), ["unset unset"])

        # The click rule: a "_blank" link the page leaves alone is handed over; one the page
        # handled itself is not; the view stays on the app page.
        d.execute("document.body.insertAdjacentHTML('beforeend',"
                  "'<a id=\"handled\" href=\"https://vorn.example/handled\" target=\"_blank\">h</a>"
                  "<a id=\"blank\" href=\"https://vorn.example/blank\" target=\"_blank\">b</a>');"
                  "document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());")
        for element_id in ("handled", "blank"):
            element = d._request("POST", f"/session/{d.session}/element",
                                 {"using": "css selector", "value": f"#{element_id}"})
            d._request("POST", f"/session/{d.session}/element/{list(element.values())[0]}/click", {})
        wait_until(lambda: len(read_lines(self.opened)) >= 2, what="the clicked link")
        self.assertEqual(read_lines(self.opened), ["https://vorn.example/dashboard", "https://vorn.example/blank"])
        self.assertEqual(d.execute("return location.href;"), "vorn://app/index.html")

    def test_local_storage_outlives_the_process(self):
        d = self.driver
        d.execute("localStorage.setItem('vorn-desktop-auth', 'session-token');")
        d.quit()
        self.driver = WebDriver(self.sandbox)
        self.addCleanup(self.driver.quit)
        wait_until(lambda: self.driver.execute("return document.readyState === 'complete';"), what="the page")
        self.assertEqual(self.driver.execute("return localStorage.getItem('vorn-desktop-auth');"), "session-token")
        self.assertTrue(os.path.isdir(os.path.join(self.sandbox.data_folder, "webview")))


    def test_a_second_program_on_the_same_data_folder_stops_at_its_lock(self):
        # With another runtime folder (as under `sudo -u`, or without a login session) the
        # second program cannot see the first through the single-instance check.
        d = self.driver
        kind, _ = d.invoke("start_timer", {"projectId": "p1", "projectName": "Website redesign"})
        self.assertEqual(kind, "ok")
        db = os.path.join(self.sandbox.data_folder, "vorn.db")
        session = read_kv(db, "session")
        self.assertEqual(session["status"], "running")

        env = dict(self.sandbox.env)
        env["XDG_RUNTIME_DIR"] = os.path.join(self.sandbox.root, "other-runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        second = subprocess.Popen([VORN], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.sandbox.processes.append(second)
        # Either it stops at the lock, or it opens the database and closes the first one's session.
        wait_until(lambda: second.poll() is not None or read_kv(db, "session") != session, timeout=60,
                   what="the second program to stop or to touch the session")
        self.assertIsNotNone(second.poll(), f"the second program runs; the stored session is now "
                             f"{read_kv(db, 'session')}")
        _, err = second.communicate()
        self.assertNotEqual(second.returncode, 0)
        self.assertIn(os.path.join(self.sandbox.data_folder, "vorn.lock"), err)
        self.assertIn("is held by process", err)

        # The first one's session is as it was: stored, running, and no stop queued for it.
        self.assertEqual(read_kv(db, "session"), session)
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True) as conn:
            types = [t for (t,) in conn.execute("SELECT type FROM outbox ORDER BY sequence_no")]
        self.assertEqual(types, ["session.start"])
        kind, state = d.invoke("get_state")
        self.assertEqual(kind, "ok")
        self.assertEqual((state["status"], state["session"]["sessionId"]), ("running", session["sessionId"]))


def read_kv(db, key):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True) as conn:
        row = conn.execute("SELECT value FROM kv WHERE key = ?", (key,)).fetchone()
    return json.loads(row[0]) if row else None


if __name__ == "__main__":
    unittest.main(verbosity=2)
