"""The release build's update settings: `cmake --preset release` refuses to configure without the
releases' public key and an https manifest address (or an explicit -DVORN_SELF_UPDATE=OFF), and
no minisign secret key is tracked in the repository."""

import base64
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("VORN_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
MANIFEST = "https://storage.example.com/storage/v1/object/public/downloads/latest/latest.json"


class ReleaseSettingsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vorn-release-config-")
        self.addCleanup(shutil.rmtree, self.root, True)
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(self.root, "release.pub"), "-s",
                        os.path.join(self.root, "release.key")], check=True, capture_output=True)
        with open(os.path.join(self.root, "release.pub"), "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()

    def configure(self, key="", url="", self_update="ON"):
        # The preset's own settings, into one throwaway folder (the compiler checks run once);
        # every setting is given each time, so none lingers in the cache. Nothing is built.
        r = subprocess.run(["cmake", "--preset", "release", "-B", os.path.join(self.root, "build"),
                            f"-DVORN_UPDATE_PUBKEY={key}", f"-DVORN_UPDATE_MANIFEST_URL={url}",
                            f"-DVORN_SELF_UPDATE={self_update}"], cwd=SOURCE, capture_output=True, text=True)
        r.message = " ".join(r.stderr.split())
        return r

    def test_release_needs_the_key_and_an_https_manifest_or_no_self_update(self):
        refused = [
            ("nothing", {}, "This build has no update settings"),
            ("key only", {"key": self.pubkey}, "This build has no update settings"),
            ("address only", {"url": MANIFEST}, "This build has no update settings"),
            ("plain http", {"key": self.pubkey, "url": "http://127.0.0.1:5000/latest.json"}, "must be an https://"),
            ("not a key", {"key": "AAAA", "url": MANIFEST}, "must be the Base64 text of the whole minisign"),
        ]
        for name, settings, message in refused:
            with self.subTest(name):
                r = self.configure(**settings)
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn(message, r.message)
                # The message says how.
                if name == "nothing":
                    self.assertIn("-DVORN_UPDATE_PUBKEY=", r.message)
                    self.assertIn("-DVORN_UPDATE_MANIFEST_URL=https://", r.message)
                    self.assertIn("-DVORN_SELF_UPDATE=OFF", r.message)
                    self.assertIn("docs/updates.md", r.message)

        for name, settings in (("release settings", {"key": self.pubkey, "url": MANIFEST}),
                               ("no self-update", {"self_update": "OFF"})):
            with self.subTest(name):
                r = self.configure(**settings)
                self.assertEqual(r.returncode, 0, r.stderr)
        # A release build makes no key of its own.
        self.assertFalse(os.path.exists(os.path.join(self.root, "build", "update-key")))

    def test_no_minisign_secret_key_is_tracked(self):
        files = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, check=True, capture_output=True).stdout
        tracked = [f for f in files.decode().split("\0") if f]
        self.assertTrue(tracked)
        holding_keys = []
        for name in tracked:
            path = os.path.join(SOURCE, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                lines = f.read(4096).split(b"\n")
            # A minisign key file: a comment line, then Base64 of "Ed", the KDF and checksum
            # fields and the key; a public key decodes to 42 bytes, a secret key to far more.
            if len(lines) >= 2 and lines[0].startswith(b"untrusted comment:"):
                try:
                    blob = base64.b64decode(lines[1].strip(), validate=True)
                except ValueError:
                    continue
                if blob[:2] == b"Ed" and len(blob) > 42:
                    holding_keys.append(name)
        self.assertEqual(holding_keys, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
