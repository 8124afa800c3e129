"""The app on a data folder of its own, answering the test builds' probe, for the bench scripts."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time


def until(predicate, timeout=60, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise RuntimeError("timed out")


class FreshApp:
    """Fresh HOME and XDG folders; `launch()` starts the program in them (a second launch
    shows the first one's main window and ends)."""

    def __init__(self, binary):
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="vorn-bench-")
        self.env = dict(os.environ, HOME=self.root, XDG_CONFIG_HOME=f"{self.root}/config",
                        XDG_DATA_HOME=f"{self.root}/data", XDG_RUNTIME_DIR=f"{self.root}/run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.socket = f"{self.root}/run/app.vorn.desktop.sock"
        self.process = None

    def launch(self):
        p = subprocess.Popen([self.binary], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.process is None:
            self.process = p
        return p

    def main_window(self):
        """The main window as the probe describes it; None while the app does not answer."""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(self.socket)
                s.sendall(b"probe\n")
                return json.loads(s.makefile().readline())["windows"]["main"]
        except (OSError, ValueError, KeyError):
            return None

    def close(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)
