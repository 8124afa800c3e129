"""Helpers shared by the screenshot and update end-to-end tests: the local backend as a
subprocess, its admin commands, password sign-in, and a WebDriver session for any binary."""

import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))

import vorn_e2e  # noqa: E402
from vorn_e2e import wait_until  # noqa: E402

DEVSERVER = os.environ.get("VORN_DEVSERVER", "")
REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
# The local backend's public anon key (devserver/anon_key.h); it grants nothing by itself.
ANON_KEY = ("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJpc3MiOiJ2b3JuLWRldnNlcnZlciIsInJlZiI6ImxvY2FsLXZvcm4tZGV2Iiwicm9sZSI6ImFub24iLCJpYXQiOjE3NjU2NzA0MDAs"
            "ImV4cCI6NDkyMTM0NDAwMH0.yYuNPeAq9yoAm9RmRpvM-WwPOLtGTGFWbNdz2YY_BdE")


class DevServer:
    """`vorn-devserver` on its own data folder. Port 5000 is the address built into the app's
    updater and UI; another test run may hold it for a while, so binding it is retried."""

    def __init__(self, port=0, bind_timeout=240.0):
        self.data = tempfile.mkdtemp(prefix="vorn-devserver-")
        deadline = time.monotonic() + bind_timeout
        while True:
            self.process = subprocess.Popen([DEVSERVER, "--data", self.data, "--port", str(port)],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for line in self.process.stdout:
                match = re.match(r"listening on (http://127\.0\.0\.1:(\d+))", line)
                if match:
                    self.url, self.port = match.group(1), int(match.group(2))
                    return
            err = self.process.stderr.read()
            self.process.wait()
            self.process.stdout.close()
            self.process.stderr.close()
            if port == 0 or time.monotonic() > deadline:
                raise AssertionError(f"vorn-devserver did not start: {err}")
            time.sleep(0.2)

    def admin(self, *args):
        out = subprocess.run([DEVSERVER, "admin", "--data", self.data, *args], check=True, capture_output=True,
                             text=True).stdout
        return json.loads(out) if "--json" in args else out

    def request(self, method, path, body=None, headers=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json", **(headers or {})})
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read())

    def sign_in(self, email="demo@vorn.local", password="vorn-demo"):
        """Password sign-in as the UI does it; returns the access token."""
        session = self.request("POST", "/auth/v1/token?grant_type=password", {"email": email, "password": password},
                               {"apikey": ANON_KEY})
        return session["access_token"]

    def company_id(self, token, name):
        me = self.request("GET", "/api/v1/me", headers={"Authorization": f"Bearer {token}"})["data"]
        return next(m["company"]["id"] for m in me["memberships"] if m["company"]["name"] == name)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.data, ignore_errors=True)


BLOCK = 600


def offsets_ahead(*leads):
    """Screenshot times (VORN_TEST_SCREENSHOT_OFFSETS) `leads` seconds ahead in the current
    10-minute block, waiting for the next block when this one ends too soon for the last."""
    now = time.time()
    if now % BLOCK > 594 - max(leads) - 20:
        time.sleep(BLOCK - now % BLOCK + 1)
        now = time.time()
    return [int(now) % BLOCK + lead for lead in leads]


def backend_with_screenshots(test, per_block=3):
    """For a test: a fresh local backend (closed with the test) whose demo member takes
    `per_block` screenshots per block at Acme Studio; returns it with an access token and the
    company's id, ready for "register_device"."""
    server = DevServer()
    test.addCleanup(server.close)
    server.admin("policy", "demo@vorn.local", "--company", "Acme Studio", f"screenshotsPerBlock={per_block}")
    token = server.sign_in()
    return server, token, server.company_id(token, "Acme Studio")


class AppDriver(vorn_e2e.WebDriver):
    """WebKit's WebDriver starting `binary` (default: the built app) with --automation."""

    def __init__(self, sandbox, binary=None):
        self.port = vorn_e2e.free_port()
        self.server = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=sandbox.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._up, what="WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary or vorn_e2e.VORN, "args": ["--automation"]}}}}
        self.session = self._request("POST", "/session", caps)["sessionId"]
        wait_until(lambda: self.execute("return document.readyState === 'complete' && !!window.__VORN__;"),
                   what="the page and bridge")

    def invoke_ok(self, command, args=None):
        kind, value = self.invoke(command, args)
        if kind != "ok":
            raise AssertionError(f"{command} was rejected: {value}")
        return value

    def register(self, server, token, company, display_name):
        """Registers the app with `server` as the sign-in screen does once the member chose
        `company`; returns the snapshot."""
        return self.invoke_ok("register_device", {"apiUrl": server.url, "accessToken": token, "companyId": company,
                                                  "displayName": display_name})


def instance_pid(sandbox):
    """The process id of the instance listening on the single-instance socket, or None."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2)
            s.connect(sandbox.socket_path)
            pid, _, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))
            return pid
    except OSError:
        return None


def x_window_ids(title):
    """X window ids of mapped windows with exactly this title (xdotool)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                           capture_output=True, text=True).stdout
    return [int(w) for w in found.split()]


def xprop(window, *names):
    return subprocess.run(["xprop", "-id", str(window), *names], check=True, capture_output=True, text=True).stdout


def frame_geometry(window):
    """The window's position on the root window and its size, from xwininfo."""
    info = subprocess.run(["xwininfo", "-id", str(window)], check=True, capture_output=True, text=True).stdout
    get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")
