#!/usr/bin/env python3
"""Crash consistency of the outbox and the timer: runs crash_child (a real Store and Tracker
driven through timer sessions) against a real vorn-devserver, kills it at every labelled crash
point, inside the store and between the writes of every timer transition, and at random moments.
After every kill and restart it checks the store and the server: the database passes its
integrity check; sequence numbers are gap-free over delivered plus queued events and every
delivered event was accepted once; no session has two "session.start" or two "session.stop"
events; today's stored total is exactly the time of the sessions closed so far, each counted
once, as their own events date it. At the end of each epoch every session has one start and one
stop (the server's end stands in for the stop of a session the server ended) and nothing is
queued.

  crash_driver.py --devserver BIN --child BIN --anon-key-header devserver/anon_key.h \
                  [--random-kills 30] [--label-rounds 2] [--sessions 6] [--seed N]
"""
import argparse
import base64
import datetime
import json
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid

# Each timer transition commits its writes together; a crash point follows each write (the
# writes are named by event type or key) and the commit.
TRANSITIONS = {
    "tracker.start": ["session.start", "session"],
    "tracker.pause": ["session.pause", "session"],
    "tracker.resume": ["session.resume", "session"],
    "tracker.discard": ["idle.transition", "session.pause", "session.resume", "session"],
    "tracker.stop": ["session.stop", "today", "session"],
    "tracker.server_end": ["today", "session"],
    "tracker.recover": ["session.stop", "today", "session"],
}
# Every other epoch (the first after the calibration among them) begins with a database file in
# the format from before the key-value table lost its rowid, so its first open upgrades it (and
# dies there once).
UPGRADE = "store.upgrade.before_commit"
LABELS = [
    UPGRADE,
    "outbox.append.before_insert",
    "outbox.append.after_insert",
    "outbox.append.before_commit",
    "outbox.append.after_commit",
    "sync.batch.before_post",
    "sync.batch.after_answer",
    "outbox.delete.before_commit",
    "outbox.delete.after_commit",
] + ["%s.after_%s" % (name, write) for name, writes in TRANSITIONS.items() for write in writes + ["commit"]]
OLD_FORMAT_SQL = """
PRAGMA journal_mode = WAL;
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE outbox (event_id TEXT PRIMARY KEY, sequence_no INTEGER NOT NULL UNIQUE, type TEXT NOT NULL,
  created_at TEXT NOT NULL, payload TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);
CREATE TABLE screenshots (event_id TEXT PRIMARY KEY, session_id TEXT NOT NULL, captured_at TEXT NOT NULL,
  monitor_index INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, activity_percent REAL,
  image_path TEXT NOT NULL, thumb_path TEXT NOT NULL, screenshot_id TEXT, attempts INTEGER NOT NULL DEFAULT 0);
INSERT INTO kv VALUES ('preferences', '{"theme":"dark"}');
"""
OLD_PREFERENCES = '{"theme":"dark"}'
# Recovery runs once per start-up, and only when a killed run left a session open: such a kill
# comes first (a paused session, right after its pause was stored).
LEAVE_A_SESSION_OPEN = "tracker.pause.after_commit"


class Failure(Exception):
    pass


def http_json(method, url, body=None, headers=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method, headers=dict(headers or {}))
    if data is not None:
        req.add_header("content-type", "application/json")
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


class Server:
    def __init__(self, binary, folder):
        self.binary, self.folder = binary, folder
        self.proc = subprocess.Popen([binary, "--data", folder, "--port", "0"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        for line in self.proc.stdout:
            m = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
            if m:
                self.url = m.group(1)
                break
        else:
            raise Failure("vorn-devserver did not start")

    def admin(self, *args):
        return subprocess.run([self.binary, "admin", "--data", self.folder] + list(args), check=True,
                              capture_output=True, text=True).stdout

    def events(self):
        return json.loads(self.admin("events", "--json"))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)


def register(server, anon_key, name):
    token = http_json("POST", server.url + "/auth/v1/token?grant_type=password",
                      {"email": "demo@vorn.local", "password": "vorn-demo"}, {"apikey": anon_key})["access_token"]
    auth = {"Authorization": "Bearer " + token}
    me = http_json("GET", server.url + "/api/v1/me", headers=auth)["data"]
    company = me["memberships"][0]["company"]["id"]
    key = base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode()
    reg = http_json("POST", server.url + "/api/v1/companies/%s/devices/register" % company,
                    {"deviceKey": key, "displayName": name, "platform": "linux", "osVersion": "linux",
                     "appVersion": "0.1.0"}, auth)["data"]
    return {"--api": server.url + "/", "--device-id": reg["deviceId"], "--company-id": reg["companyId"],
            "--member-id": reg["memberId"], "--key": key}


def unix(instant):
    return int(datetime.datetime.fromisoformat(instant).timestamp())


def credited(events):
    """Seconds a closed session adds to today, from its own events in sequence order: running
    stretches up to a pause or the stop, less each discarded idle span (the fake clock keeps
    whole seconds, so no stretch is cut)."""
    total, running_since, discard_from = 0, None, None
    for e in events:
        p, kind = e["payload"], e["type"]
        if kind == "session.start":
            running_since = unix(p["startedAt"])
        elif kind == "session.pause" and p.get("reason") == "idle_discard":
            discard_from = unix(p["at"])
        elif kind == "session.resume" and discard_from is not None:
            total -= unix(p["at"]) - discard_from
            discard_from = None
        elif kind in ("session.pause", "session.stop"):
            if running_since is not None:
                total += unix(p["at"]) - running_since
            running_since = None
        elif kind == "session.resume":
            running_since = unix(p["at"])
    return total


class Epoch:
    """One store folder and one device, driven through `sessions` timer sessions over many kills."""

    def __init__(self, args, server, device, other, root, number):
        self.server, self.device = server, device
        self.folder = os.path.join(root, "store-%d" % number)
        self.argv = [args.child, "--data", self.folder, "--sessions", str(args.sessions),
                     "--other-device-id", other["--device-id"], "--other-key", other["--key"]]
        for k, v in device.items():
            self.argv += [k, v]
        self.old_format = number % 2 == 1
        if self.old_format:
            os.makedirs(self.folder)
            con = sqlite3.connect(os.path.join(self.folder, "vorn.db"))
            con.executescript(OLD_FORMAT_SQL)
            con.close()

    def run(self, crash_at=None, kill_after=None):
        """Runs the child once; answers its return code (-9 when killed)."""
        env = dict(os.environ)
        env.pop("VORN_CRASH_AT", None)
        if crash_at:
            env["VORN_CRASH_AT"] = crash_at
        proc = subprocess.Popen(self.argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if kill_after is not None:
            try:
                proc.wait(timeout=kill_after)
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGKILL)
        try:
            _, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise Failure("child hung")
        if proc.returncode not in (0, -signal.SIGKILL):
            raise Failure("child exited %d: %s" % (proc.returncode, err.decode(errors="replace")[-2000:]))
        return proc.returncode

    def check(self, final):
        db = os.path.join(self.folder, "vorn.db")
        if not os.path.exists(db):
            if final:
                raise Failure("no store after a complete run")
            return
        con = sqlite3.connect(db)
        try:
            integrity = con.execute("PRAGMA integrity_check").fetchone()[0]
            if integrity != "ok":
                raise Failure("integrity_check: " + integrity)
            # A kill while the store was first opened can leave tables not yet created; the
            # next open creates them.
            tables = {name for (name,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
            queued = (con.execute("SELECT sequence_no, event_id, type, payload FROM outbox").fetchall()
                      if "outbox" in tables else [])
            kv = dict(con.execute("SELECT key, value FROM kv").fetchall()) if "kv" in tables else {}
            version = con.execute("PRAGMA user_version").fetchone()[0]
            without_rowid = con.execute("SELECT wr FROM pragma_table_list WHERE name = 'kv'").fetchone()
        finally:
            con.close()
        # Upgraded all at once or not at all, and the records from before kept either way.
        if version not in (0, 1) or (version == 1) != (without_rowid == (1,)):
            raise Failure("format version %d with kv %s" % (version, without_rowid))
        if final and version != 1:
            raise Failure("the file was not upgraded by a complete run")
        if self.old_format and kv.get("preferences") != OLD_PREFERENCES:
            raise Failure("the preferences from before the upgrade are gone: %r" % kv.get("preferences"))
        next_seq = int(kv.get("next_sequence", "1"))

        server_events = self.server.events()
        delivered = [e for e in server_events if e.get("deviceId") == self.device["--device-id"]]
        ids = [e["eventId"] for e in delivered]
        if len(ids) != len(set(ids)):
            raise Failure("an event is stored twice on the server")
        bad = [e for e in delivered if e["status"] != "accepted"]
        if bad:
            raise Failure("server did not accept: %s" % bad[:3])
        by_seq = {}
        for e in delivered:
            if e["sequenceNo"] in by_seq:
                raise Failure("two server events with sequence %d" % e["sequenceNo"])
            by_seq[e["sequenceNo"]] = e
        for seq, event_id, kind, payload in queued:
            if seq in by_seq and by_seq[seq]["eventId"] != event_id:
                raise Failure("sequence %d names two events" % seq)
            by_seq[seq] = {"eventId": event_id, "sequenceNo": seq, "type": kind, "payload": json.loads(payload)}
        expected = set(range(1, next_seq))
        if set(by_seq) != expected:
            lost = sorted(expected - set(by_seq))
            extra = sorted(set(by_seq) - expected)
            raise Failure("sequence numbers not gap-free: missing %s, beyond the counter %s" % (lost[:10], extra[:10]))

        # This device's events by session, delivered or still queued, in sequence order.
        sessions = {}
        for seq in sorted(by_seq):
            e = by_seq[seq]
            sid = e["payload"].get("trackingSessionId") if isinstance(e.get("payload"), dict) else None
            if sid:
                sessions.setdefault(sid, []).append(e)
        ended_by_server = {e["payload"]["trackingSessionId"] for e in server_events
                           if e.get("deviceId") != self.device["--device-id"] and e["type"] == "session.stop"}
        open_session = json.loads(kv["session"])["sessionId"] if "session" in kv else None
        expected_today = 0
        for sid, events in sessions.items():
            starts = sum(1 for e in events if e["type"] == "session.start")
            stops = sum(1 for e in events if e["type"] == "session.stop")
            if starts != 1:
                raise Failure("session %s has %d starts" % (sid, starts))
            if stops > 1:
                raise Failure("session %s has %d stops" % (sid, stops))
            if sid == open_session:
                if stops:
                    raise Failure("session %s is stopped and still stored" % sid)
                continue
            if stops == 0 and sid not in ended_by_server:
                raise Failure("session %s is neither stored nor stopped" % sid)
            expected_today += credited(events)
        if open_session and open_session not in sessions:
            raise Failure("the stored session %s has no start" % open_session)
        today = json.loads(kv["today"])["seconds"] if "today" in kv else 0
        if today != expected_today:
            raise Failure("today holds %d s; the closed sessions' events give %d s" % (today, expected_today))
        if final:
            if queued:
                raise Failure("%d events still queued after a complete run" % len(queued))
            if open_session:
                raise Failure("a session is still stored after a complete run")
        return len(delivered), len(queued), len(sessions)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--devserver", required=True)
    p.add_argument("--child", required=True)
    p.add_argument("--anon-key-header", required=True)
    p.add_argument("--random-kills", type=int, default=30)
    p.add_argument("--sessions", type=int, default=6)
    p.add_argument("--label-rounds", type=int, choices=(1, 2), default=2)
    p.add_argument("--kills-per-epoch", type=int, default=6)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rnd = random.Random(seed)
    header = open(args.anon_key_header).read().split("#define VORN_DEVSERVER_ANON_KEY", 1)[1].split("namespace")[0]
    anon_key = "".join(re.findall(r'"([A-Za-z0-9_.-]+)"', header))

    # Each planned kill: a label with the hit to die at, or a random moment. A second round dies
    # at a later hit (a timer transition comes round once or twice per session).
    plan = [("label", label, 1) for label in LABELS]
    if args.label_rounds == 2:
        plan += [("label", label, rnd.randint(2, 6) if label.startswith("outbox.") or label.startswith("sync.")
                  else 2) for label in LABELS if not label.startswith("tracker.recover.") and label != UPGRADE]
    plan += [("random", None, None)] * args.random_kills
    made = {label: 0 for label in LABELS}
    made_random = 0
    runs = 0
    epochs = 0

    # In memory when the machine offers it: a kill loses no page the kernel holds, so the disk's
    # flushes add only time here.
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix="vorn-crash-", dir=shm) as root:
        server = Server(args.devserver, os.path.join(root, "server"))
        try:
            server.admin("policy", "demo@vorn.local", "idleHandling=discard", "idleThresholdMinutes=1",
                         "appTrackingEnabled=false", "screenshotsPerBlock=0", "trackingEnabled=true")
            other = register(server, anon_key, "crash test, second device")
            # One epoch without kills: its length is the span random kills are drawn from.
            calibration = Epoch(args, server, register(server, anon_key, "crash test"), other, root, epochs)
            epochs += 1
            started = time.monotonic()
            if calibration.run() != 0:
                raise Failure("the calibration run was killed")
            full_run_seconds = time.monotonic() - started
            runs += 1
            calibration.check(final=True)
            while plan:
                epoch = Epoch(args, server, register(server, anon_key, "crash test"), other, root, epochs)
                epochs += 1
                for _ in range(args.kills_per_epoch):
                    if not plan:
                        break
                    kind, label, hit = plan[0]
                    if kind == "label" and label.startswith("tracker.recover."):
                        rc = epoch.run(crash_at=LEAVE_A_SESSION_OPEN)
                        runs += 1
                        epoch.check(final=False)
                        if rc == 0:
                            break
                    if kind == "label":
                        rc = epoch.run(crash_at="%s:%d" % (label, hit))
                    else:
                        rc = epoch.run(kill_after=rnd.uniform(0, full_run_seconds))
                    runs += 1
                    counts = epoch.check(final=False)
                    if args.verbose:
                        print("epoch %d %s %s:%s -> %d, delivered/queued %s" % (epochs, kind, label, hit, rc, counts),
                              flush=True)
                    if rc == 0:
                        break  # the epoch ran to its end before the kill; the kill is kept for the next one
                    plan.pop(0)
                    if kind == "label":
                        made[label] += 1
                    else:
                        made_random += 1
                while epoch.run() != 0:
                    pass
                runs += 1
                epoch.check(final=True)
        except Failure as e:
            print("FAIL (seed %d, epoch %d): %s" % (seed, epochs, e))
            return 1
        finally:
            server.stop()

    missing = [label for label, n in made.items() if n == 0]
    print("crash points: %s" % ", ".join("%s=%d" % kv for kv in made.items()))
    print("random kills: %d (within %.2f s of start); child runs: %d; epochs: %d of %d sessions; seed %d" %
          (made_random, full_run_seconds, runs, epochs, args.sessions, seed))
    print("lost: 0, stored twice: 0, sessions started or stopped twice: 0, today counted twice: 0")
    if missing:
        print("FAIL: never reached %s" % missing)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
