"""The whole program as a user meets it, one journey: sign-in with a choice of two companies and
the device registration; a timer started, paused, resumed and stopped; tracking while the backend
is down; a blocked device and the sign-out; tracking turned off by the company's policy.
Everything runs for real: `vorn` on a private X desktop with a tray host, a notification daemon
and a Secret Service, `vorn-devserver` on 127.0.0.1:5000. Run through with_desktop.sh (ctest
does). The steps build on each other and run in the order of their names."""

import unittest

from app_e2e import (BackendEvents, DEMO, assert_gap_free, button, folder_contains, instant_ns, labelled, open_project,
                     secret_device_key, session_events, sign_in, sign_out, start_app, wait_status, wait_until,
                     whole_seconds, with_text)

SESSION_KEYS = {
    "session.start": ["trackingSessionId", "projectId", "taskId", "startedAt"],
    "session.pause": ["trackingSessionId", "at", "reason"],
    "session.resume": ["trackingSessionId", "at"],
    "session.stop": ["trackingSessionId", "at", "reason"],
}


class AppJourneyTest(BackendEvents, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_app(cls, "vorn-app-e2e-", notifications=True)

    # Helpers ---------------------------------------------------------------------------------

    def check_session_events(self, events, session_id, expected):
        """The session's events at the backend: these types and reasons, each payload exactly its keys."""
        got = session_events(events, session_id)
        self.assertEqual([(e["type"], e["payload"].get("reason")) for e in got], expected)
        for e in got:
            self.assertEqual(sorted(e["payload"]), sorted(SESSION_KEYS[e["type"]]), e["type"])
            for key in ("startedAt", "at"):
                if key in e["payload"]:
                    self.assertTrue(e["payload"][key].endswith("+00:00"), e["payload"][key])
        return got

    # The journey -----------------------------------------------------------------------------

    def test_1_sign_in_choose_the_second_company_and_register(self):
        page = self.page
        page.wait(with_text("Sign in to start tracking", "h1"), timeout=30)
        page.type(labelled("Email", "input"), DEMO[0])
        # A mistyped password gets the authentication service's answer; the form stays filled in.
        page.type(labelled("Password", "input"), DEMO[1][:-1])
        page.click(button("Sign in"))
        page.wait(with_text("Invalid login credentials", "div[@role='alert']"))
        page.type(labelled("Password", "input"), DEMO[1][-1])
        page.click(button("Sign in"))
        page.wait(with_text("Choose a company", "h1"))
        # Both companies, in the server's order.
        self.assertEqual(page.texts("//ul//button"), ["Acme Studio", "Northwind Labs"])
        page.screenshot("company-chooser")
        page.click(button("Northwind Labs"))
        page.wait(with_text("Your projects", "h2"), timeout=30, what="the home screen")
        page.wait(with_text("Northwind Labs", "p"), what="the company on the greeting card")
        page.screenshot("home")

        devices = self.backend.devices()
        self.assertEqual([(d["email"], d["company"], d["blocked"]) for d in devices],
                         [("demo@vorn.local", "Northwind Labs", False)])
        AppJourneyTest.device_id = devices[0]["deviceId"]
        config = self.data.kv("config")
        self.assertEqual(config["deviceId"], self.device_id)
        self.assertEqual(config["apiUrl"], "http://127.0.0.1:5000")

        # The device key lives in the Secret Service only.
        key = secret_device_key()
        self.assertEqual(len(key), 43, "a 32-byte key, base64url without padding")
        self.assertEqual(folder_contains(self.sandbox.data_folder, key), [])
        for folder in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"):
            self.assertEqual(folder_contains(self.sandbox.env[folder], key), [], folder)

    def test_2_start_pause_resume_stop_reach_the_backend_and_today_adds_up(self):
        page = self.page
        open_project(page, "Data Pipeline")
        # Completed tasks are not offered.
        page.wait(f"{labelled('Task (optional)', 'select')}/option[normalize-space()='Backfill']")
        self.assertEqual(page.texts(f"{labelled('Task (optional)', 'select')}/option"),
                         ["No specific task", "Backfill", "Monitoring"])
        page.choose("Task (optional)", "Monitoring")
        page.click(button("Start"))
        wait_status(page, "Tracking")
        self.assertEqual(page.text("//section[@data-status]/p[2]"), "Data Pipeline · Monitoring")
        # The tray icon sits in the tray host and tells the same.
        self.assertTrue(self.sandbox.probe()["tray"]["embedded"])
        self.assertRegex(self.sandbox.probe()["tray"]["tooltip"], r"^Tracking 0:00:\d\d \u00b7 Data Pipeline$")
        session = self.data.kv("session")
        # Let the clock count before pausing, so the total is not trivially zero.
        wait_until(lambda: page.text("//*[@data-testid='clock']") >= "0:00:02", what="the clock to count")
        page.screenshot("timer-running")
        page.click(button("Pause"))
        wait_status(page, "Paused")
        page.click(button("Resume"))
        wait_status(page, "Tracking")
        wait_until(lambda: self.page.state()["elapsedSeconds"] >= 3, what="more running time")
        page.click(button("Stop"))
        wait_status(page, "Not tracking")

        sid = session["sessionId"]
        events = self.wait_backend(lambda ev: any(e["type"] == "session.stop" for e in session_events(ev, sid)),
                                   what="session.stop at the backend")
        assert_gap_free(self, events)
        start, pause, resume, stop = self.check_session_events(
            events, sid, [("session.start", None), ("session.pause", "user"), ("session.resume", None),
                          ("session.stop", "user")])
        self.assertEqual(start["payload"]["projectId"], page.value(labelled("Project", "select")))
        self.assertEqual(start["payload"]["projectId"], session["projectId"])
        self.assertEqual(start["payload"]["taskId"], session["taskId"])
        self.assertEqual(instant_ns(start["payload"]["startedAt"]), instant_ns(session["startedAt"]))
        times = [instant_ns(e["payload"].get("startedAt") or e["payload"]["at"]) for e in (start, pause, resume, stop)]
        self.assertEqual(times, sorted(times))

        # Today's total: the two running stretches, each in whole seconds.
        expected = whole_seconds(times[0], times[1]) + max(0, whole_seconds(times[2], times[3]))
        self.assertGreaterEqual(expected, 3)
        state = page.state()
        self.assertEqual(state["todaySeconds"], expected)
        self.assertEqual(self.data.kv("today")["seconds"], expected)
        self.assertIsNone(self.data.kv("session"))
        page.wait(f"//div[span[normalize-space()='Today']]/span[normalize-space()='{expected // 60}m']")
        server = self.backend.sessions()[sid]
        self.assertEqual(server["status"], "stopped")
        self.assertEqual(instant_ns(server["endedAt"]), times[3])

    def test_3_tracking_goes_on_offline_and_every_event_arrives_once_in_order(self):
        page = self.page
        page.click(button("Start"))
        wait_status(page, "Tracking")
        first = self.data.kv("session")["sessionId"]
        self.wait_backend(lambda ev: session_events(ev, first), what="the start at the backend")

        self.backend.stop()
        page.click(button("Pause"))
        wait_status(page, "Paused")
        page.wait("//*[@data-testid='sync-status'][contains(., 'Offline — saving locally')]", timeout=30,
                  what="the offline footer")
        page.click(button("Resume"))
        wait_status(page, "Tracking")
        page.click(button("Stop"))
        wait_status(page, "Not tracking")
        page.click(button("Start"))
        wait_status(page, "Tracking")
        second = self.data.kv("session")["sessionId"]
        page.click(button("Stop"))
        wait_status(page, "Not tracking")
        queued = self.data.outbox()
        self.assertGreaterEqual(len(queued), 5)
        page.wait(f"//*[@data-testid='sync-status'][contains(., '· {len(queued)} to sync')]")

        self.backend.start()
        # The user asks for a sync instead of waiting out the back-off.
        page.click("//button[@title='Sync now']")
        ids = {e["eventId"] for e in queued}
        events = self.wait_backend(lambda ev: ids <= {e["eventId"] for e in ev}, what="the queued events")
        assert_gap_free(self, events)
        wait_until(lambda: self.data.outbox() == [], what="the outbox to drain")
        page.wait("//*[@data-testid='sync-status'][normalize-space()='Online']", what="the online footer")
        arrived = [e for e in events if e["eventId"] in ids]
        self.assertEqual([e["eventId"] for e in arrived], [e["eventId"] for e in queued])
        self.assertEqual([e["payload"] for e in arrived], [e["payload"] for e in queued])
        self.check_session_events(events, first, [("session.start", None), ("session.pause", "user"),
                                                  ("session.resume", None), ("session.stop", "user")])
        self.check_session_events(events, second, [("session.start", None), ("session.stop", "user")])
        sessions = self.backend.sessions()
        self.assertEqual((sessions[first]["status"], sessions[second]["status"]), ("stopped", "stopped"))

    def test_4_a_blocked_device_shows_the_blocked_screen_and_sign_out_empties_the_queues(self):
        page = self.page
        page.click(button("Start"))
        wait_status(page, "Tracking")
        sid = self.data.kv("session")["sessionId"]
        self.wait_backend(lambda ev: session_events(ev, sid), what="the start at the backend")
        self.backend.admin("block", self.device_id)
        # The next thing the device sends is refused.
        page.click(button("Pause"))
        page.wait(with_text("Tracking is blocked on this computer", "h1"), timeout=30)
        self.assertTrue(page.state()["blocked"])
        self.assertEqual(self.sandbox.probe()["tray"]["tooltip"], "Vorn \u2014 device blocked")
        self.assertIsNone(self.data.kv("session"))
        queued = [(e["type"], e["payload"].get("reason")) for e in self.data.outbox()]
        self.assertEqual(queued[-1], ("session.stop", "policy"))

        # The blocked device's queue cannot be delivered: signing out deletes it, after asking.
        sign_out(page)
        wait_until(lambda: self.data.outbox() == [], what="the outbox to be emptied")
        self.assertEqual(self.data.screenshot_queue_size(), 0)
        for key in ("config", "policy", "session", "today"):
            self.assertIsNone(self.data.kv(key), key)
        self.assertEqual(secret_device_key(), "")
        state = page.state()
        self.assertEqual((state["configured"], state["blocked"], state["queueSize"]), (False, False, 0))

    def test_5_tracking_turned_off_by_the_company_stops_the_timer(self):
        page = self.page
        sign_in(page, DEMO, company="Acme Studio")
        devices = [d for d in self.backend.devices() if d["company"] == "Acme Studio"]
        self.assertEqual(len(devices), 1)
        AppJourneyTest.device_id = devices[0]["deviceId"]
        open_project(page, "Internal Tools")
        page.wait(f"{labelled('Task (optional)', 'select')}/option[normalize-space()='No open tasks']")
        page.click(button("Start"))
        wait_status(page, "Tracking")
        sid = self.data.kv("session")["sessionId"]
        self.wait_backend(lambda ev: session_events(ev, sid), what="the start at the backend")

        self.backend.admin("policy", DEMO[0], "--company", "Acme Studio", "trackingEnabled=false")
        # The policy comes with the next heartbeat, at most about 50 seconds away.
        wait_status(page, "Not tracking", timeout=70)
        page.wait(with_text("Time tracking is turned off for you by your company."))
        self.assertFalse(page.enabled(button("Start")))
        events = self.wait_backend(
            lambda ev: any(e["type"] == "session.stop" for e in session_events(ev, sid)), what="the policy stop")
        assert_gap_free(self, events)
        self.check_session_events(events, sid, [("session.start", None), ("session.stop", "policy")])
        self.assertFalse(self.data.kv("policy")["trackingEnabled"])


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
