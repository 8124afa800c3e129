"""Updates end to end: a copy of the app (the "installed" program) finds version 0.6.0 on the
local backend, refuses a package whose signature does not match it, then installs a package
signed with the demo key, and the process restarts from the replaced file: same bytes as the
package, the probe answers again and the main window shows. The build trusts the demo key and
reads the manifest from http://127.0.0.1:5000 (docs/updates.md), so the backend takes that
port. Run through with_desktop.sh (ctest does)."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from shots_e2e import REPO, AppDriver, DevServer, instance_pid
from vorn_e2e import VORN, Sandbox, wait_until

DEMO_KEY = os.path.join(REPO, "core", "update", "keys", "vorn-demo.key")
INSTALL_COMMAND = ("window.__VORN__.invoke('install_update').then("
                   "  (v) => { window.__installed = ['ok', v]; }, (e) => { window.__installed = ['rejected', e]; });"
                   "return true;")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=0o755):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def sign(path):
    # The demo key has no password, so minisign asks for none.
    subprocess.run(["minisign", "-S", "-s", DEMO_KEY, "-m", path, "-t", "vorn 0.6.0 e2e"], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    return path + ".minisig"


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


class UpdateInstallTest(unittest.TestCase):
    def setUp(self):
        self.server = DevServer(port=5000)
        self.addCleanup(self.server.close)
        self.assertEqual(self.server.port, 5000)
        self.root = tempfile.mkdtemp(prefix="vorn-update-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        # The "installed" program, and the package: the same program with bytes appended,
        # which an ELF loader ignores, so it runs and is told apart by its contents.
        self.app = os.path.join(self.root, "installed", "vorn")
        os.makedirs(os.path.dirname(self.app))
        shutil.copyfile(VORN, self.app)
        os.chmod(self.app, 0o755)
        os.makedirs(os.path.join(self.root, "release"))
        self.package = os.path.join(self.root, "release", "vorn")
        self.package_bytes = read(VORN) + b"\0vorn 0.6.0 e2e package\0"
        write(self.package, self.package_bytes)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def publish(self, package, signature):
        self.server.admin("publish-update", "--version", "0.6.0", "--file", package, "--signature", signature,
                          "--notes", "Faster sync")

    def test_install_refuses_a_bad_signature_then_installs_and_restarts_into_the_package(self):
        # A package whose bytes differ from what was signed.
        signature = sign(self.package)
        tampered = os.path.join(self.root, "tampered", "vorn")
        os.makedirs(os.path.dirname(tampered))
        write(tampered, self.package_bytes + b"x")
        self.publish(tampered, signature)

        d = AppDriver(self.sandbox, binary=self.app)
        self.addCleanup(d.quit)
        pid = instance_pid(self.sandbox)
        self.assertEqual(exe_of(pid), self.app)
        self.addCleanup(lambda: exe_of(pid) and os.kill(pid, signal.SIGKILL))
        original = read(self.app)

        update = d.invoke_ok("check_update")
        self.assertEqual(update["version"], "0.6.0")
        self.assertEqual(update["notes"], "Faster sync")
        kind, error = d.invoke("install_update")
        self.assertEqual(kind, "rejected")
        self.assertEqual(error["code"], "INTERNAL_ERROR")
        self.assertTrue(error["message"].startswith("Update failed: "), error)
        self.assertEqual(read(self.app), original)
        self.assertEqual(os.listdir(os.path.dirname(self.app)), ["vorn"])
        self.assertEqual(exe_of(pid), self.app)

        # The genuine package.
        self.publish(self.package, signature)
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
        self.assertEqual(os.listdir(os.path.dirname(self.app)), ["vorn"])
        # A restart passes no arguments: the new process is not under automation.
        self.assertEqual(read(f"/proc/{pid}/cmdline").split(b"\0")[1:], [b""])

        probe = self.sandbox.wait_loaded()
        self.assertEqual(instance_pid(self.sandbox), pid)
        self.assertTrue(probe["windows"]["main"]["visible"])
        self.assertEqual(probe["windows"]["main"]["uri"], "vorn://app/index.html")


if __name__ == "__main__":
    unittest.main(verbosity=2)
