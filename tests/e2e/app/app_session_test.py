"""The real app when the user's hosted session ends while the device stays registered: the
project lists say so and offer to sign in again in place; afterwards the lists come back, with no
second device registration, the same timer still running and nothing queued touched. Runs like
the journey: `vorn` on a private desktop, `vorn-devserver` on 127.0.0.1:5000, through
with_desktop.sh (ctest does)."""

import json
import re
import unittest
import urllib.request

from app_e2e import SOLO, button, labelled, open_project, sign_in, start_app, wait_status, with_text

EXPIRED = "Your sign-in has expired."
RENEW_FORM = "//form[@aria-labelledby='sign-in-again-heading']"


class AppSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_app(cls, "vorn-app-session-")

    def revoke_hosted_sessions(self):
        """Ends every hosted session of the signed-in user at the backend, as a password change does."""
        stored = json.loads(self.driver.execute("return localStorage.getItem('vorn-desktop-auth');"))
        anon_key = next(m[1] for line in self.backend.output if (m := re.match(r"anon key: (\S+)", line)))
        request = urllib.request.Request("http://127.0.0.1:5000/auth/v1/logout?scope=global", method="POST",
                                         headers={"apikey": anon_key,
                                                  "authorization": f"Bearer {stored['access_token']}"})
        with urllib.request.urlopen(request, timeout=15) as answer:
            self.assertEqual(answer.status, 204)

    def test_an_ended_sign_in_is_renewed_in_place_and_the_timer_runs_on(self):
        page = self.page
        sign_in(page, SOLO)
        open_project(page, "Internal Tools")
        page.click(button("Start"))
        wait_status(page, "Tracking")
        session = self.data.kv("session")
        config = self.data.kv("config")
        devices = self.backend.devices()
        self.assertEqual(len(devices), 1)

        self.revoke_hosted_sessions()
        page.click(button("Projects"))
        page.wait(with_text(EXPIRED, "span[@role='alert']"), timeout=30, what="the expired sign-in")
        page.screenshot("sign-in-expired")
        page.click(button("Sign in again"))
        self.assertEqual(page.value(labelled("Email", "input")), SOLO[0])
        page.type(labelled("Password", "input"), SOLO[1])
        page.click(f"{RENEW_FORM}//button[normalize-space()='Sign in']")
        page.wait_gone(RENEW_FORM, timeout=30, what="the form to close")
        page.wait("//ul//button[.//*[normalize-space()='Internal Tools']]", timeout=30, what="the project list")
        self.assertFalse(page.visible(with_text(EXPIRED)))

        # The device and the timer were left alone.
        self.assertEqual(self.backend.devices(), devices)
        self.assertEqual(self.data.kv("config"), config)
        self.assertEqual(self.data.kv("session")["sessionId"], session["sessionId"])
        state = page.state()
        self.assertEqual((state["configured"], state["status"]), (True, "running"))


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
