"""Screenshots end to end, in the real app against the local backend: with the member's policy
at 3 per block, a capture shows the toast; the viewer deletes it (its files go, nothing is
uploaded); the next capture is kept when its 15-second review ends and reaches the backend's
storage as image and thumbnail. The device signs in for real (password sign-in, registration
through the bridge). Test builds may choose the screenshot times inside the current 10-minute
block (VORN_TEST_SCREENSHOT_OFFSETS); the tracker's own rules still apply to them. Run through
with_desktop.sh (ctest does)."""

import glob
import os
import stat
import time
import unittest

from shots_e2e import AppDriver, backend_with_screenshots, frame_geometry, x_window_ids, xprop
from vorn_e2e import Sandbox, wait_until, xdotool

BLOCK = 600
# From the draw of the block's times: start-up, sign-in and the timer start must fit before
# the first capture; the second comes after the first review has been dealt with.
LEAD = 30
GAP = 20


def choose_offsets():
    """Two screenshot times LEAD and LEAD + GAP seconds ahead within the current block (waiting
    for the next block when this one ends too soon), plus a third draw that lies in the block's
    past and is therefore lost. Returns (block start, [first, second, lost or late])."""
    now = time.time()
    if now % BLOCK > 594 - LEAD - GAP - 10:
        time.sleep(BLOCK - now % BLOCK + 1)
        now = time.time()
    start = int(now) - int(now) % BLOCK
    pos = int(now) - start
    first, second = pos + LEAD, pos + LEAD + GAP
    # Draws earlier than the moment of drawing are dropped by the tracker; right after a block
    # start there is no such moment, so the third goes to the block's end instead.
    third = 5 if pos > 5 else 594
    return start, [first, second, third]


def files_of(folder, capture_id):
    return sorted(glob.glob(os.path.join(folder, f"{capture_id}-*")))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ScreenshotReviewTest(unittest.TestCase):
    def setUp(self):
        self.server, self.token, self.company = backend_with_screenshots(self)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.shots = os.path.join(self.sandbox.data_folder, "screenshots")
        # The common umask, under which files would otherwise be readable by every account.
        self.addCleanup(os.umask, os.umask(0o022))

    def probe_window(self, label):
        return self.sandbox.probe()["windows"].get(label, {})

    def test_toast_viewer_discard_and_upload_of_the_kept_capture(self):
        block, offsets = choose_offsets()
        self.sandbox.env["VORN_TEST_SCREENSHOT_OFFSETS"] = ",".join(map(str, offsets))
        d = AppDriver(self.sandbox)
        self.addCleanup(d.quit)

        registered = d.register(self.server, self.token, self.company, "e2e desktop")
        self.assertTrue(registered["configured"])
        self.assertEqual(registered["companyId"], self.company)
        self.assertEqual(registered["policy"]["screenshotsPerBlock"], 3)
        [device] = self.server.admin("devices", "--json")
        self.assertEqual((device["company"], device["displayName"]), ("Acme Studio", "e2e desktop"))

        xdotool("mousemove", "400", "400")  # fresh input, so the session starts active
        d.invoke_ok("start_timer", {"projectId": "p-e2e", "projectName": "Screenshots e2e"})
        self.assertLess(time.time(), block + offsets[0] - 2,
                        "start-up took longer than the chosen lead: the first screenshot time was already past")

        # First capture: the toast shows it.
        wait_until(lambda: self.probe_window("screenshot-toast").get("visible"), timeout=LEAD + 30,
                   what="the screenshot toast")
        first = d.invoke_ok("screenshot_review")
        self.assertEqual(first["screens"], 1)
        self.assertTrue(first["thumbnail"].startswith("data:image/jpeg;base64,/9j/"))
        first_files = files_of(self.shots, first["captureId"])
        self.assertEqual([os.path.basename(p) for p in first_files],
                         [f"{first['captureId']}-0.jpg", f"{first['captureId']}-0_thumb.jpg"])
        self.assertEqual({p: oct(stat.S_IMODE(os.stat(p).st_mode)) for p in [self.shots, *first_files]},
                         {self.shots: "0o700", **{p: "0o600" for p in first_files}})
        self.check_toast_window()

        # The viewer replaces the toast and deletes the capture.
        d.invoke_ok("open_screenshot_viewer")
        wait_until(lambda: self.probe_window("screenshot-viewer").get("visible"), what="the viewer")
        wait_until(lambda: not self.probe_window("screenshot-toast").get("visible"), what="the toast to hide")
        images = d.invoke_ok("screenshot_images", {"captureId": first["captureId"]})
        self.assertEqual(len(images), 1)
        self.assertTrue(images[0].startswith("data:image/jpeg;base64,/9j/"))
        self.check_viewer_window()
        self.assertIsNone(d.invoke_ok("discard_screenshot", {"captureId": first["captureId"]}))
        self.assertEqual(files_of(self.shots, first["captureId"]), [])
        self.assertEqual(d.invoke("discard_screenshot", {"captureId": first["captureId"]}),
                         ["rejected", {"code": "INVALID_STATE", "message": "Too late: this screenshot was already saved"}])
        d.invoke_ok("hide_screenshot_viewer")
        wait_until(lambda: "screenshot-viewer" not in self.sandbox.probe()["windows"], what="the viewer to close")

        # Second capture: the same toast comes back for it; left alone, it is kept.
        wait_until(lambda: (lambda r: r if r and r["captureId"] != first["captureId"] else None)(
            d.invoke_ok("screenshot_review")), timeout=GAP + 30, what="the second capture")
        second = d.invoke_ok("screenshot_review")
        wait_until(lambda: self.probe_window("screenshot-toast").get("visible"), what="the toast for the second capture")
        # Made afresh (the first one was closed with the viewer's opening): in its corner, without focus.
        self.check_toast_window()
        image_path, thumb_path = (os.path.join(self.shots, f"{second['captureId']}-0{s}.jpg") for s in ("", "_thumb"))
        image, thumb = read(image_path), read(thumb_path)

        # Review over: queued, uploaded as both files, then removed locally.
        stored = wait_until(lambda: [s for s in self.server.admin("screenshots", "--json") if s["completed"]],
                            timeout=60, step=0.5, what="the upload")
        self.assertEqual(len(stored), 1, stored)
        shot = stored[0]
        self.assertEqual(shot["deviceId"], device["deviceId"])
        self.assertEqual(shot["capturedAt"][:19], second["capturedAt"][:19])
        self.assertEqual((shot["width"], shot["height"]), (1920, 1080))
        self.assertEqual(read(shot["imagePath"]), image)
        self.assertEqual(read(shot["thumbPath"]), thumb)
        self.assertEqual((shot["imageBytes"], shot["thumbBytes"]), (len(image), len(thumb)))
        wait_until(lambda: files_of(self.shots, second["captureId"]) == [], what="the uploaded files to go")
        # The end of the review closed the toast, and no row of the deleted capture was ever sent.
        self.assertNotIn("screenshot-toast", self.sandbox.probe()["windows"])
        self.assertEqual(len(self.server.admin("screenshots", "--json")), 1)
        self.assertEqual(os.listdir(self.shots), [])

    def check_toast_window(self):
        """Undecorated, above others, out of the taskbar, never focused, bottom right."""
        [toast] = x_window_ids("Vorn screenshot")
        state = xprop(toast, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertRegex(xprop(toast, "_MOTIF_WM_HINTS"), r"= 0x2, 0x0, 0x0")
        self.assertIn("Client accepts input or input focus: False", xprop(toast, "WM_HINTS"))
        self.assertNotEqual(int(xdotool("getactivewindow") or 0), toast)
        # 1920 x 1080 at scale 1: 1920 - 320 - 16 and 1080 - 300 - 56.
        self.assertEqual(frame_geometry(toast), (1584, 724, 320, 300))

    def check_viewer_window(self):
        """Decorated, above others, in the taskbar, focused, centred."""
        [viewer] = x_window_ids("Review screenshot")
        state = xprop(viewer, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        wait_until(lambda: int(xdotool("getactivewindow") or 0) == viewer, what="the viewer to take focus")
        x, y, w, h = frame_geometry(viewer)
        self.assertEqual((w, h), (960, 640))
        self.assertLess(abs(x + w // 2 - 960), 40)
        self.assertLess(abs(y + h // 2 - 540), 40)


if __name__ == "__main__":
    unittest.main(verbosity=2)
