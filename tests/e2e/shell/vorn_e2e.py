"""Helpers for driving the real `vorn` executable on the private desktop of with_desktop.sh."""

import json
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import urllib.request

VORN = os.environ.get("VORN_BINARY", "")


def wait_until(predicate, timeout=20.0, step=0.05, what="condition"):
    """Polls `predicate` until it returns a true value; the value is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Sandbox:
    """A fresh HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR for one app instance."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vorn-e2e-")
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.data_folder = os.path.join(self.env["XDG_DATA_HOME"], "app.vorn.desktop")
        self.socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], "app.vorn.desktop.sock")
        self.processes = []

    def seed_config(self, config=None):
        """Stores a device registration in a fresh vorn.db, as a registration would (no key)."""
        config = config or {"apiUrl": "http://127.0.0.1:9", "deviceId": "d-1", "companyId": "c-1", "memberId": "m-1"}
        os.makedirs(self.data_folder, exist_ok=True)
        db = sqlite3.connect(os.path.join(self.data_folder, "vorn.db"))
        db.execute("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
        db.execute("INSERT OR REPLACE INTO kv VALUES ('config', ?)", (json.dumps(config, separators=(",", ":")),))
        db.commit()
        db.close()

    def events(self):
        """The outbox as (type, payload) pairs in sequence order."""
        db = sqlite3.connect(os.path.join(self.data_folder, "vorn.db"))
        try:
            return [(t, json.loads(p)) for t, p in db.execute("SELECT type, payload FROM outbox ORDER BY sequence_no")]
        finally:
            db.close()

    def launch(self, *args):
        p = subprocess.Popen([VORN, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        self.processes.append(p)
        return p

    def probe(self):
        """The running instance's windows and tray (test builds answer "probe"); None when down."""
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(2)
                s.connect(self.socket_path)
                s.sendall(b"probe\n")
                line = s.makefile().readline()
            return json.loads(line) if line else None
        except (OSError, ValueError):
            return None

    def call(self, command, args=None):
        """Runs a command as the page would, with no WebDriver session (test builds answer
        "call"); returns ["ok", value] or ["rejected", reason] like WebDriver.invoke."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(60)
            s.connect(self.socket_path)
            s.sendall(b"call " + json.dumps({"command": command, "args": args}).encode() + b"\n")
            reply = json.loads(s.makefile().readline())
        if "ok" in reply:
            return ["ok", reply["ok"]]
        return ["rejected", reply["error"] if "error" in reply else reply.get("refused")]

    def wait_loaded(self):
        return wait_until(lambda: (lambda p: p if p and p["windows"].get("main", {}).get("loadFinishedUs") else None)(
            self.probe()), what="the main page to load")

    def main_visible(self):
        p = self.probe()
        return p is not None and p["windows"]["main"]["visible"]

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
            p.communicate()
        shutil.rmtree(self.root, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def click_tray(sandbox, button):
    geometry = sandbox.probe()["tray"]["geometry"]
    x = geometry["x"] + geometry["width"] // 2
    y = geometry["y"] + geometry["height"] // 2
    xdotool("mousemove", str(x), str(y))
    xdotool("click", str(button))


def choose_tray_entry(sandbox, entry):
    """Opens the tray menu with a right click and picks "Open Vorn", "Stop timer" or "Quit Vorn"."""
    click_tray(sandbox, 3)
    # GTK selects the last entry on the first Up; the menu is Open, Stop, Quit.
    ups = {"Quit Vorn": 1, "Stop timer": 2, "Open Vorn": 3}[entry]
    wait_until(lambda: sandbox.probe()["tray"]["menuOpen"], what="the tray menu")
    xdotool("key", *(["Up"] * ups), "Return")


class WebDriver:
    """A minimal W3C WebDriver client over urllib for WebKitWebDriver."""

    def __init__(self, sandbox, args=("--automation",)):
        self.port = free_port()
        self.server = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=sandbox.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._up, what="WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": VORN, "args": list(args)}}}}
        self.session = self._request("POST", "/session", caps)["sessionId"]

    def _up(self):
        try:
            self._request("GET", "/status")
            return True
        except OSError:
            return False

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError(f"WebDriver {method} {path}: {e.read().decode()}") from None

    def execute(self, script, *args):
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls the bridge; returns ("ok", value) or ("rejected", reason)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__VORN__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done(['ok', v]), (e) => done(['rejected', e]));", command, args)

    def quit(self):
        try:
            self._request("DELETE", f"/session/{self.session}")
        except (AssertionError, OSError):
            pass
        self.server.terminate()
        self.server.wait()
