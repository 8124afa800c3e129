"""Updates end to end in the real app against the local backend. Each test installs the app for
the user of a temporary HOME with `make install-user` (the program in ~/.local/lib/vorn, a
launcher link in ~/.local/bin) and starts it through the launcher. The build trusts the key
pair its configure step made in the build folder and reads the manifest from
http://127.0.0.1:5000 (docs/updates.md), so the backend takes that port and `publish-update`
signs with that key. Run through with_desktop.sh (ctest does)."""

import http.server
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

from shots_e2e import REPO, AppDriver, DevServer, instance_pid
from vorn_e2e import Sandbox, wait_until

BUILD_DIR = os.environ["VORN_BUILD_DIR"]
SECRET_KEY = os.environ["VORN_UPDATE_SECRET_KEY"]
INSTALL_COMMAND = ("window.__VORN__.invoke('install_update').then("
                   "  (v) => { window.__installed = ['ok', v]; }, (e) => { window.__installed = ['rejected', e]; });"
                   "return true;")
# The program's folder once installed: the program and its web processes' extension, nothing
# left over from an update.
INSTALLED = ["vorn", "web-extensions"]
MANAGED = "This copy of Vorn is updated by your system's package manager"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=0o755):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


class CountingServer:
    """Counts the requests that reach it and answers none of them with a package."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_error(404)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class UpdateInstallTest(unittest.TestCase):
    def setUp(self):
        self.server = DevServer(port=5000)
        self.addCleanup(self.server.close)
        self.assertEqual(self.server.port, 5000)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.root = tempfile.mkdtemp(prefix="vorn-update-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        home = self.sandbox.env["HOME"]
        self.make("install-user", f"INSTALL_FROM={BUILD_DIR}")
        self.app = os.path.join(home, ".local", "lib", "vorn", "vorn")
        self.folder = os.path.dirname(self.app)
        self.launcher = os.path.join(home, ".local", "bin", "vorn")
        self.desktop_entry = os.path.join(home, ".local", "share", "applications", "app.vorn.desktop.desktop")
        self.assertEqual(os.readlink(self.launcher), "../lib/vorn/vorn")
        # The entry names the program itself: KDE matches it against the running executable.
        self.assertIn(f"Exec={self.app}\n", read(self.desktop_entry).decode())
        self.original = read(self.app)
        # The package: the same program with bytes appended, which an ELF loader ignores, so it
        # runs and is told apart by its contents.
        self.package = os.path.join(self.root, "release", "vorn")
        self.package_bytes = self.original + b"\0vorn 0.6.0 e2e package\0"
        write(self.package, self.package_bytes)

    def make(self, *args):
        subprocess.run(["make", "-s", "-C", REPO, *args], env=self.sandbox.env, check=True, capture_output=True)

    def publish(self, package, *args):
        # Without --signature, publish-update signs with the build folder's key.
        self.server.admin("publish-update", "--version", "0.6.0", "--file", package, "--notes", "Faster sync", *args)

    def start(self):
        d = AppDriver(self.sandbox, binary=self.launcher)
        self.addCleanup(d.quit)
        pid = instance_pid(self.sandbox)
        self.assertEqual(exe_of(pid), self.app)
        self.addCleanup(self.kill_instance)
        return d, pid

    def kill_instance(self):
        pid = instance_pid(self.sandbox)
        if pid and exe_of(pid):
            os.kill(pid, signal.SIGKILL)

    def test_per_user_copy_refuses_a_bad_signature_then_updates_and_uninstalls(self):
        # A package whose bytes differ from what was signed.
        subprocess.run(["minisign", "-S", "-s", SECRET_KEY, "-m", self.package, "-t", "vorn 0.6.0 linux-x86_64"],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)
        tampered = os.path.join(self.root, "tampered", "vorn")
        write(tampered, self.package_bytes + b"x")
        self.publish(tampered, "--signature", self.package + ".minisig")

        d, pid = self.start()
        update = d.invoke_ok("check_update")
        self.assertEqual(update, {"version": "0.6.0", "notes": "Faster sync", "managed": False})
        kind, error = d.invoke("install_update")
        self.assertEqual(kind, "rejected")
        self.assertEqual(error["code"], "INTERNAL_ERROR")
        self.assertTrue(error["message"].startswith("Update failed: "), error)
        self.assertEqual(read(self.app), self.original)
        self.assertEqual(sorted(os.listdir(self.folder)), INSTALLED)
        self.assertEqual(exe_of(pid), self.app)

        # The genuine package.
        self.publish(self.package)
        self.assertEqual(d.invoke_ok("check_update")["version"], "0.6.0")
        installed_inode = os.stat(self.app).st_ino
        d.execute(INSTALL_COMMAND)

        # The same process, now running the new file (a new inode at the same path): exec keeps
        # the process id.
        def runs_new_file():
            try:
                new = os.stat(self.app).st_ino
                return new != installed_inode and exe_of(pid) == self.app and os.stat(f"/proc/{pid}/exe").st_ino == new
            except OSError:
                return False
        wait_until(runs_new_file, timeout=60, step=0.2, what="the process to run the installed file")
        self.assertEqual(read(self.app), self.package_bytes)
        self.assertEqual(read(f"/proc/{pid}/exe"), self.package_bytes)
        self.assertEqual(os.stat(self.app).st_mode & 0o777, 0o755)
        # A restart passes no arguments: the new process is not under automation. The kernel
        # names the new executable a moment before it sets up the new argument list, which
        # reads as empty until then.
        wait_until(lambda: read(f"/proc/{pid}/cmdline") != b"", timeout=10, step=0.05,
                   what="the new program's argument list")
        self.assertEqual(read(f"/proc/{pid}/cmdline").split(b"\0")[1:], [b""])

        probe = self.sandbox.wait_loaded()
        self.assertEqual(instance_pid(self.sandbox), pid)
        self.assertTrue(probe["windows"]["main"]["visible"])
        self.assertEqual(probe["windows"]["main"]["uri"], "vorn://app/index.html")
        # Its healthy start lets the watchdog discard the previous program.
        wait_until(lambda: sorted(os.listdir(self.folder)) == INSTALLED, timeout=60, what="the previous program to go")

        self.kill_instance()
        self.make("uninstall-user")
        for path in (self.folder, self.launcher, self.desktop_entry):
            self.assertFalse(os.path.lexists(path), path)

    def test_new_program_that_exits_at_once_is_rolled_back_and_the_previous_runs_again(self):
        exits_at_once = os.path.join(self.root, "broken", "vorn")
        write(exits_at_once, read("/bin/false"))
        self.publish(exits_at_once)

        d, pid = self.start()
        self.assertEqual(d.invoke_ok("check_update")["version"], "0.6.0")
        d.execute(INSTALL_COMMAND)

        # The watchdog puts the previous program back and starts it in its own place.
        def previous_runs_again():
            now = instance_pid(self.sandbox)
            return now if now not in (None, pid) and exe_of(now) == self.app else None
        restored = wait_until(previous_runs_again, timeout=90, step=0.2, what="the previous program to run again")
        self.assertEqual(read(self.app), self.original)
        self.assertEqual(read(f"/proc/{restored}/exe"), self.original)
        self.assertEqual(sorted(os.listdir(self.folder)), INSTALLED)
        probe = self.sandbox.wait_loaded()
        self.assertTrue(probe["windows"]["main"]["visible"])

    def test_read_only_copy_is_left_to_the_package_manager(self):
        packages = CountingServer()
        self.addCleanup(packages.close)
        self.publish(self.package, "--base-url", packages.url)
        os.chmod(self.folder, 0o555)
        self.addCleanup(os.chmod, self.folder, 0o755)
        if os.geteuid() == 0:
            # Write permission does not stop root; the immutable attribute does.
            if subprocess.run(["chattr", "+i", self.folder], capture_output=True).returncode != 0:
                self.skipTest("running as root on a file system without the immutable attribute")
            self.addCleanup(subprocess.run, ["chattr", "-i", self.folder], capture_output=True)

        d, _ = self.start()
        self.assertEqual(d.invoke_ok("check_update"), {"version": "0.6.0", "notes": "Faster sync", "managed": True})
        kind, error = d.invoke("install_update")
        self.assertEqual(kind, "rejected")
        self.assertEqual(error["message"], MANAGED)
        self.assertEqual(packages.hits, [])
        self.assertEqual(read(self.app), self.original)


if __name__ == "__main__":
    unittest.main(verbosity=2)
