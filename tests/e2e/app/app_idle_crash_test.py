"""The whole program as a user meets it, second journey: with a one-company account the
registration follows the sign-in at once; a minute without keyboard or mouse, then input (real X
input through xdotool), brings the idle prompt, whose "Discard" takes the idle span out; then the
program is killed with SIGKILL while tracking, with events still queued, and started again: the
session is closed with reason "system" at its last alive mark and nothing queued is lost.
Run through with_desktop.sh (ctest does). The steps run in the order of their names."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from app_e2e import (BackendEvents, SOLO, AppData, Backend, Page, Sandbox, WebDriver, app_pid, assert_gap_free, button, instant_ns,
                     open_project, read_text, session_events, stop_process, sign_in, wait_status, wait_until, whole_seconds, with_text, xdotool)


class AppIdleCrashTest(BackendEvents, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vorn-app-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.backend = Backend(os.path.join(cls.root, "backend"))
        cls.addClassCleanup(cls.backend.stop)
        cls.backend.start()
        # The shortest idle threshold; the registration hands the policy to the device.
        cls.backend.admin("policy", SOLO[0], "idleThresholdMinutes=1", "idleHandling=prompt")
        cls.sandbox = Sandbox()
        cls.addClassCleanup(cls.sandbox.close)
        cls.data = AppData(cls.sandbox)
        cls.addClassCleanup(stop_process, subprocess.Popen(["dunst"], stdout=subprocess.DEVNULL,
                                                           stderr=subprocess.DEVNULL))
        # Every notification call on this session bus, to see the idle notification go out.
        cls.notifications = os.path.join(cls.root, "notifications.txt")
        with open(cls.notifications, "w") as out:
            cls.addClassCleanup(stop_process, subprocess.Popen(
                ["dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'"],
                stdout=out, stderr=subprocess.DEVNULL))
        cls.driver = WebDriver(cls.sandbox)
        # The driver is replaced when the app is started again.
        cls.addClassCleanup(lambda: cls.driver.quit())
        cls.page = Page(cls.driver)

    def test_1_one_company_registers_straight_after_sign_in(self):
        sign_in(self.page, SOLO)
        self.assertFalse(self.page.visible(with_text("Choose a company", "h1")))
        devices = self.backend.devices()
        self.assertEqual([(d["email"], d["company"]) for d in devices], [("solo@vorn.local", "Acme Studio")])
        AppIdleCrashTest.device_id = devices[0]["deviceId"]
        self.assertEqual(self.data.kv("policy")["idleThresholdMinutes"], 1)

    def test_2_idle_prompt_discard_sends_the_idle_discard_pair(self):
        page = self.page
        open_project(page, "Support Rotation")
        page.wait(with_text("Idle after 1 min without input. Typed text is never recorded."))
        # The user moves the mouse to the button and starts; then leaves the desk.
        xdotool("mousemove", "400", "300")
        page.click(button("Start"))
        wait_status(page, "Tracking")
        session = self.data.kv("session")
        AppIdleCrashTest.session_id = sid = session["sessionId"]

        def went_idle(events):
            return next((e for e in events if e["type"] == "idle.transition" and e["payload"]["isIdle"]), None)

        idle = went_idle(self.wait_backend(went_idle, timeout=90, what="the idle transition"))
        self.assertEqual(idle["payload"]["trackingSessionId"], sid)
        self.assertEqual(idle["payload"]["thresholdMinutes"], 1)
        idle_since = instant_ns(idle["payload"]["idleSince"])
        self.assertGreater(idle_since, instant_ns(session["startedAt"]) - 5 * 10**9)

        # Back at the desk.
        xdotool("mousemove", "600", "500")
        page.wait(with_text("You were idle for 1 min", "h2"), timeout=10, what="the idle prompt")
        # The system notification went to the notification daemon as well.
        wait_until(lambda: "No activity for 1 min. Keep or discard that time?" in read_text(self.notifications),
                   timeout=5, what="the idle notification")
        self.assertIn('"You were idle"', read_text(self.notifications))
        self.assertEqual(page.state()["idle"]["minutes"], 1)
        page.click(button("Discard 1 min"))
        page.wait_gone("//*[@role='dialog']", what="the prompt to close")

        events = self.wait_backend(
            lambda ev: any(e["payload"].get("reason") == "idle_discard" for e in ev) and
            any(e["type"] == "session.resume" for e in ev), what="the idle_discard pair")
        assert_gap_free(self, events)
        back = next(e for e in events if e["type"] == "idle.transition" and not e["payload"]["isIdle"])
        pause, resume = [e for e in session_events(events, sid) if e["type"] != "session.start"]
        self.assertEqual((pause["type"], pause["payload"]["reason"], resume["type"]),
                         ("session.pause", "idle_discard", "session.resume"))
        # The span removed is from the later of the last input and the start, to the return.
        self.assertEqual(instant_ns(pause["payload"]["at"]), max(idle_since, instant_ns(session["startedAt"])))
        returned = instant_ns(resume["payload"]["at"])
        self.assertLess(abs(returned - instant_ns(back["createdAt"])), 10**9)
        self.assertGreaterEqual(whole_seconds(idle_since, returned), 60)
        stored = self.data.kv("session")
        self.assertEqual(stored["status"], "running")
        removed = whole_seconds(instant_ns(pause["payload"]["at"]), returned)
        self.assertEqual(stored["bankedSeconds"], -removed)

    def test_3_kill_while_tracking_closes_the_session_at_its_alive_mark_and_loses_nothing(self):
        page = self.page
        sid = self.session_id
        # The session has run past 60 ticks: its alive mark has moved on from the start.
        wait_until(lambda: self.data.kv("session")["lastAliveAt"] != self.data.kv("session")["startedAt"],
                   timeout=40, what="the alive mark")
        # Events that only the outbox holds when the process dies.
        self.backend.stop()
        page.click(button("Pause"))
        wait_status(page, "Paused")
        page.click(button("Resume"))
        wait_status(page, "Tracking")
        queued = self.data.outbox()
        self.assertEqual([e["type"] for e in queued][-2:], ["session.pause", "session.resume"])

        pid = app_pid(self.driver)
        self.assertIsNotNone(pid, "the vorn process")
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: read_text(f"/proc/{pid}/stat").split(")")[-1].split()[:1] in ([], ["Z"]),
                   what="the process to die")
        stored = self.data.kv("session")
        self.assertEqual(stored["sessionId"], sid)
        self.assertEqual(stored["status"], "running")
        # Whatever was queued before the kill is still queued after it.
        self.assertTrue({e["eventId"] for e in self.data.outbox()} >= {e["eventId"] for e in queued})
        queued = self.data.outbox()
        self.driver.quit()

        self.backend.start()
        AppIdleCrashTest.driver = driver = WebDriver(self.sandbox)
        AppIdleCrashTest.page = page = Page(driver)
        # Signed in still, no timer: the session was closed at start-up.
        page.wait(with_text("Your projects", "h2"), timeout=30, what="the home screen")
        page.wait(with_text("Ready to start"))
        ids = [e["eventId"] for e in queued]
        events = self.wait_backend(
            lambda ev: set(ids) <= {e["eventId"] for e in ev} and
            any(e["type"] == "session.stop" for e in session_events(ev, sid)), what="the queued events and the stop")
        assert_gap_free(self, events)
        self.assertEqual([e["eventId"] for e in events if e["eventId"] in ids], ids)
        got = session_events(events, sid)
        self.assertEqual([(e["type"], e["payload"].get("reason")) for e in got],
                         [("session.start", None), ("session.pause", "idle_discard"), ("session.resume", None),
                          ("session.pause", "user"), ("session.resume", None), ("session.stop", "system")])
        stop = got[-1]
        self.assertEqual(instant_ns(stop["payload"]["at"]), instant_ns(stored["lastAliveAt"]))
        self.assertEqual(stop["sequenceNo"], events[-1]["sequenceNo"])
        server = self.backend.sessions()[sid]
        self.assertEqual((server["status"], instant_ns(server["endedAt"])),
                         ("stopped", instant_ns(stored["lastAliveAt"])))

        # Today's total gains the session up to its alive mark.
        alive = instant_ns(stored["lastAliveAt"])
        running = whole_seconds(instant_ns(stored["runningSince"]), alive) if stored["runningSince"] else 0
        expected = stored["bankedSeconds"] + (running if running >= 1 else 0)
        self.assertEqual(page.state()["todaySeconds"], expected)
        self.assertEqual(self.data.kv("today")["seconds"], expected)
        self.assertIsNone(self.data.kv("session"))
        wait_until(lambda: self.data.outbox() == [], what="the outbox to drain")


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
