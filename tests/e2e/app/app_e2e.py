"""Helpers for the whole-program tests: the real `vorn` (driven through WebKit's WebDriver like a
user) against the real local backend `vorn-devserver` on 127.0.0.1:5000, inside the private
desktop of tests/e2e/shell/with_desktop.sh."""

import calendar
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))

from vorn_e2e import VORN, Sandbox, WebDriver, wait_until, xdotool  # noqa: E402,F401

DEVSERVER = os.environ.get("VORN_DEVSERVER", "")
# The page's built-in backend address and the only plain-HTTP origin its content policy allows.
BACKEND_PORT = 5000
DEMO = ("demo@vorn.local", "vorn-demo")
SOLO = ("solo@vorn.local", "vorn-demo")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def instant_ns(text):
    """An RFC 3339 instant as whole nanoseconds since the Unix epoch."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?(Z|([+-])(\d\d):(\d\d))", text)
    if not m:
        raise AssertionError(f"not an RFC 3339 instant: {text!r}")
    seconds = calendar.timegm(tuple(int(m[i]) for i in range(1, 7)))
    if m[8] != "Z":
        offset = int(m[10]) * 3600 + int(m[11]) * 60
        seconds -= offset if m[9] == "+" else -offset
    return seconds * 10**9 + int((m[7] or "").ljust(9, "0"))


def whole_seconds(from_ns, to_ns):
    """Seconds between two instants, rounded toward zero."""
    return int((to_ns - from_ns) / 10**9) if to_ns >= from_ns else -((from_ns - to_ns) // 10**9)


def port_in_use(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Backend:
    """The real local backend on port 5000 with its own data folder, which outlives restarts."""

    def __init__(self, data):
        if not DEVSERVER:
            raise AssertionError("VORN_DEVSERVER is not set")
        self.data = data
        self.process = None
        self.output = []

    def start(self):
        if port_in_use(BACKEND_PORT):
            raise AssertionError(f"port {BACKEND_PORT} is taken on this machine: the app's page talks only to "
                                 f"http://127.0.0.1:{BACKEND_PORT}, so these tests need it free")
        self.output = []
        self.process = subprocess.Popen([DEVSERVER, "--data", self.data, "--port", str(BACKEND_PORT)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        output, process = self.output, self.process
        threading.Thread(target=lambda: output.extend(process.stdout), daemon=True).start()

        def listening():
            if any(line.startswith(f"listening on http://127.0.0.1:{BACKEND_PORT}") for line in output):
                return True
            if process.poll() is not None:
                raise AssertionError(f"vorn-devserver exited with {process.returncode}: {''.join(output)}")
            return False

        wait_until(listening, timeout=30, what="vorn-devserver to listen on port 5000")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
        self.process = None

    def admin(self, *args):
        done = subprocess.run([DEVSERVER, "admin", "--data", self.data, *args], capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"vorn-devserver admin {' '.join(args)}: {done.stdout}{done.stderr}")
        return done.stdout

    def events(self, device_id=None):
        """Received events in sequence order, optionally those of one device."""
        rows = json.loads(self.admin("events", "--json"))
        return [r for r in rows if device_id is None or r["deviceId"] == device_id]

    def sessions(self):
        return {s["trackingSessionId"]: s for s in json.loads(self.admin("sessions", "--json"))}

    def devices(self):
        return json.loads(self.admin("devices", "--json"))


def start_app(cls, prefix, notifications=False):
    """For a test class: a fresh local backend, the app's sandbox and the app itself driven through
    WebDriver, all ended with the class. `notifications` adds a notification daemon, as on a desktop."""
    cls.root = tempfile.mkdtemp(prefix=prefix)
    cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
    cls.backend = Backend(os.path.join(cls.root, "backend"))
    cls.addClassCleanup(cls.backend.stop)
    cls.backend.start()
    cls.sandbox = Sandbox()
    cls.addClassCleanup(cls.sandbox.close)
    cls.data = AppData(cls.sandbox)
    if notifications:
        cls.addClassCleanup(stop_process, subprocess.Popen(["dunst"], stdout=subprocess.DEVNULL,
                                                           stderr=subprocess.DEVNULL))
    cls.driver = WebDriver(cls.sandbox)
    cls.addClassCleanup(cls.driver.quit)
    cls.page = Page(cls.driver)


def session_events(events, session_id):
    return [e for e in events if e["payload"].get("trackingSessionId") == session_id
            and e["type"].startswith("session.")]


def assert_gap_free(test, events):
    """The events one device sent: each once, sequence numbers consecutive, received in order."""
    numbers = [e["sequenceNo"] for e in events]
    test.assertEqual(numbers, list(range(numbers[0], numbers[0] + len(numbers))), "sequence numbers")
    ids = [e["eventId"] for e in events]
    test.assertEqual(len(ids), len(set(ids)), "an event arrived twice")
    test.assertTrue(all(e["status"] == "accepted" for e in events),
                    [(e["type"], e["status"], e["code"]) for e in events if e["status"] != "accepted"])
    received = [e["receivedNo"] for e in events]
    test.assertEqual(received, sorted(received), "events arrived out of order")


class BackendEvents:
    """For test classes with `backend` and `device_id`: the device's events at the backend."""

    def device_events(self):
        return self.backend.events(self.device_id)

    def wait_backend(self, predicate, timeout=30, what="the backend"):
        """Polls the device's events at the backend until `predicate` holds for them; returns them."""
        def check():
            events = self.device_events()
            return events if predicate(events) else None
        return wait_until(check, timeout=timeout, step=0.25, what=what)


class AppData:
    """Read-only views of the app's data folder (vorn.db)."""

    def __init__(self, sandbox):
        self.path = os.path.join(sandbox.data_folder, "vorn.db")

    def _query(self, sql, *args):
        db = sqlite3.connect(f"file:{self.path}?mode=ro", uri=True, timeout=5)
        try:
            return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def kv(self, key):
        rows = self._query("SELECT value FROM kv WHERE key = ?", key)
        return json.loads(rows[0][0]) if rows else None

    def outbox(self):
        return [{"eventId": i, "sequenceNo": n, "type": t, "payload": json.loads(p)} for i, n, t, p in
                self._query("SELECT event_id, sequence_no, type, payload FROM outbox ORDER BY sequence_no")]

    def screenshot_queue_size(self):
        return self._query("SELECT COUNT(*) FROM screenshots")[0][0]


def secret_device_key():
    """The device key as the Secret Service of this D-Bus session holds it, or "" when absent."""
    done = subprocess.run(["secret-tool", "lookup", "service", "app.vorn.desktop", "username", "device-key"],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else ""


def folder_contains(folder, needle):
    """Paths of files below `folder` whose bytes contain `needle`."""
    hits = []
    data = needle.encode()
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    if data in f.read():
                        hits.append(path)
            except OSError:
                pass
    return hits


def app_pid(driver):
    """The `vorn` process that WebKitWebDriver started for this session."""
    target = os.path.realpath(VORN)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == driver.server.pid and os.path.realpath(f"/proc/{entry}/exe") == target:
                return int(entry)
        except (OSError, ValueError, IndexError):
            pass
    return None


def stop_process(process):
    if process.poll() is None:
        process.terminate()
    process.wait()


def read_text(path):
    """The file's text, or "" when it cannot be read (gone, for a process that ended)."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def xpath_literal(text):
    if "'" not in text:
        return f"'{text}'"
    return "concat('" + "', \"'\", '".join(text.split("'")) + "')"


def button(text):
    """A button by its visible text or its accessible name."""
    lit = xpath_literal(text)
    return f"//button[normalize-space()={lit} or @aria-label={lit}]"


def labelled(label, tag="*"):
    """A form control by the text of its label (wrapping, or pointing at it with `for`)."""
    lit = xpath_literal(label)
    return (f"(//label[normalize-space(span)={lit}]//{tag} | "
            f"//{tag}[@id=//label[normalize-space()={lit}]/@for])")


def with_text(text, tag="*"):
    return f"//{tag}[normalize-space()={xpath_literal(text)}]"


class Page:
    """The app's page as a user meets it: elements found by text, label or role, clicked and typed into."""

    def __init__(self, driver):
        self.driver = driver

    def _session(self, method, path, body=None):
        return self.driver._request(method, f"/session/{self.driver.session}{path}", body)

    def screenshot(self, name):
        """Saves the main window as NAME.png under $VORN_E2E_SCREENSHOTS (the README's pictures).

        Taken from the X server, best effort: a picture that cannot be taken fails nothing."""
        folder = os.environ.get("VORN_E2E_SCREENSHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        try:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vorn$"], capture_output=True,
                                   text=True, timeout=10).stdout.split()
            if found:
                time.sleep(0.5)  # let the last change paint
                subprocess.run(["import", "-window", found[0], os.path.join(folder, name + ".png")],
                               capture_output=True, timeout=20)
        except (OSError, subprocess.SubprocessError):
            pass

    def find_all(self, xpath):
        # WebKit may answer "stale element reference" to a search that runs while React
        # replaces nodes; the search is simply made again.
        for attempt in range(20):
            try:
                return [e[ELEMENT] for e in self._session("POST", "/elements", {"using": "xpath", "value": xpath})]
            except AssertionError as e:
                if "stale element" not in str(e) or attempt == 19:
                    raise
                time.sleep(0.05)

    def wait(self, xpath, timeout=20, what=None):
        try:
            return wait_until(lambda: next(iter(self.find_all(xpath)), None), timeout=timeout, step=0.1,
                              what=what or xpath)
        except AssertionError as e:
            raise AssertionError(f"{e}; the page shows: {self.shown()!r}") from None

    def shown(self):
        try:
            return self.driver.execute("return document.body.textContent.replace(/\\s+/g, ' ').trim();")
        except (AssertionError, OSError) as e:
            return f"(unreadable: {e})"

    def wait_gone(self, xpath, timeout=20, what=None):
        wait_until(lambda: not self.find_all(xpath), timeout=timeout, step=0.1, what=what or f"{xpath} to go")

    def visible(self, xpath):
        return bool(self.find_all(xpath))

    def text(self, xpath):
        """The element's text with white space collapsed (WebDriver's own text read reports nothing
        for some truncated lines)."""
        return self.driver.execute("return arguments[0].textContent.replace(/\\s+/g, ' ').trim();",
                                   {ELEMENT: self.wait(xpath)})

    def texts(self, xpath):
        return [self.driver.execute("return arguments[0].textContent.replace(/\\s+/g, ' ').trim();", {ELEMENT: e})
                for e in self.find_all(xpath)]

    def value(self, xpath):
        return self.driver.execute("return arguments[0].value;", {ELEMENT: self.wait(xpath)})

    def enabled(self, xpath):
        return self._session("GET", f"/element/{self.wait(xpath)}/enabled")

    def _retrying(self, xpath, action, timeout):
        """Runs `action(element)` on the enabled element; React may replace it under us, so retry."""
        last = []

        def attempt():
            element = next(iter(self.find_all(xpath)), None)
            if element is None or not self._session("GET", f"/element/{element}/enabled"):
                return False
            try:
                action(element)
                return True
            except AssertionError as e:  # stale element, click intercepted by an overlay
                last[:] = [str(e)]
                return False

        try:
            wait_until(attempt, timeout=timeout, step=0.1, what=f"{xpath} to accept input")
        except AssertionError as e:
            raise AssertionError(f"{e}; last error: {last}") from None

    def click(self, xpath, timeout=20):
        self._retrying(xpath, lambda el: self._session("POST", f"/element/{el}/click", {}), timeout)

    def type(self, xpath, text, timeout=20):
        self._retrying(xpath, lambda el: self._session("POST", f"/element/{el}/value", {"text": text}), timeout)

    def choose(self, label, option, timeout=20):
        """Picks `option` in the drop-down list labelled `label`."""
        self.click(f"{labelled(label, 'select')}/option[normalize-space()={xpath_literal(option)}]", timeout)

    def selected(self, label):
        return self.driver.execute(
            "const s = arguments[0]; return s.options[s.selectedIndex].text;",
            {ELEMENT: self.wait(labelled(label, "select"))})

    def state(self):
        """The core's snapshot, as the page receives it."""
        kind, value = self.driver.invoke("get_state")
        if kind != "ok":
            raise AssertionError(f"get_state: {value}")
        return value


def sign_in(page, account, company=None):
    """Signs in on the sign-in screen and, when asked to choose, picks `company`."""
    page.wait(with_text("Sign in to start tracking", "h1"), timeout=30)
    page.type(labelled("Email", "input"), account[0])
    page.type(labelled("Password", "input"), account[1])
    page.click(button("Sign in"))
    if company is not None:
        page.wait(with_text("Choose a company", "h1"))
        page.click(button(company))
    page.wait(with_text("Your projects", "h2"), timeout=30, what="the home screen")


def sign_out(page):
    """Presses "Sign out"; when the app asks first because records wait for the server, signs out
    and deletes them."""
    page.click(button("Sign out"))
    signed_out = with_text("Sign in to start tracking", "h1")
    confirm = button("Sign out and delete")
    wait_until(lambda: page.visible(signed_out) or page.visible(confirm), timeout=20, step=0.1,
               what="the sign-in screen or the sign-out confirmation")
    if page.visible(confirm):
        page.click(confirm)
    page.wait(signed_out)


def open_project(page, name):
    """Opens the timer screen from the project's card on the home screen."""
    page.click(f"//button[.//*[normalize-space()={xpath_literal(name)}]][not(@aria-label)]")
    page.wait(button("Projects"), what="the timer screen")


def timer_status(page):
    """"Tracking", "Paused" or "Not tracking" as the timer card shows it."""
    for status in ("Tracking", "Paused", "Not tracking"):
        if page.visible(f"//section[@data-status]/div[normalize-space()={xpath_literal(status)}]"):
            return status
    return None


def wait_status(page, status, timeout=20):
    wait_until(lambda: timer_status(page) == status, timeout=timeout, step=0.1, what=f"the timer to show {status!r}")
