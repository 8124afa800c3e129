#!/usr/bin/env python3
"""Crash consistency of the outbox: runs crash_child against a real vorn-devserver, kills it at
every labelled crash point and at random moments, and after every kill checks the store and the
server: the database passes its integrity check, sequence numbers are gap-free over delivered
plus queued events, and at the end the server holds every event exactly once.

  crash_driver.py --devserver BIN --child BIN --anon-key-header devserver/anon_key.h \
                  [--random-kills 30] [--events 30] [--seed N]
"""
import argparse
import base64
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

LABELS = [
    "outbox.append.before_insert",
    "outbox.append.after_insert",
    "outbox.append.before_commit",
    "outbox.append.after_commit",
    "sync.batch.before_post",
    "sync.batch.after_answer",
    "outbox.delete.before_commit",
    "outbox.delete.after_commit",
]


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

    def events(self):
        out = subprocess.run([self.binary, "admin", "--data", self.folder, "events", "--json"], check=True,
                             capture_output=True, text=True).stdout
        return json.loads(out)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)


def register(server, anon_key):
    token = http_json("POST", server.url + "/auth/v1/token?grant_type=password",
                      {"email": "demo@vorn.local", "password": "vorn-demo"}, {"apikey": anon_key})["access_token"]
    auth = {"Authorization": "Bearer " + token}
    me = http_json("GET", server.url + "/api/v1/me", headers=auth)["data"]
    company = me["memberships"][0]["company"]["id"]
    key = base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode()
    reg = http_json("POST", server.url + "/api/v1/companies/%s/devices/register" % company,
                    {"deviceKey": key, "displayName": "crash test", "platform": "linux", "osVersion": "linux",
                     "appVersion": "0.1.0"}, auth)["data"]
    return {"--api": server.url + "/", "--device-id": reg["deviceId"], "--company-id": reg["companyId"],
            "--member-id": reg["memberId"], "--key": key}


class Epoch:
    """One store folder and one timer session of `events` events, driven to the end over many kills."""

    def __init__(self, args, server, device, root, number):
        self.server, self.events = server, args.events
        self.folder = os.path.join(root, "store-%d" % number)
        self.session = str(uuid.uuid4())
        self.argv = [args.child, "--data", self.folder, "--session", self.session, "--events", str(args.events)]
        for k, v in device.items():
            self.argv += [k, v]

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
            queued = con.execute("SELECT sequence_no, event_id FROM outbox").fetchall() if "outbox" in tables else []
            row = (con.execute("SELECT value FROM kv WHERE key = 'next_sequence'").fetchone()
                   if "kv" in tables else None)
        finally:
            con.close()
        next_seq = int(row[0]) if row else 1

        delivered = [e for e in self.server.events()
                     if isinstance(e.get("payload"), dict) and e["payload"].get("trackingSessionId") == self.session]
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
            by_seq[e["sequenceNo"]] = e["eventId"]
        for seq, event_id in queued:
            if seq in by_seq and by_seq[seq] != event_id:
                raise Failure("sequence %d names two events" % seq)
            by_seq[seq] = event_id
        expected = set(range(1, next_seq))
        if set(by_seq) != expected:
            lost = sorted(expected - set(by_seq))
            extra = sorted(set(by_seq) - expected)
            raise Failure("sequence numbers not gap-free: missing %s, beyond the counter %s" % (lost[:10], extra[:10]))
        if final:
            if queued:
                raise Failure("%d events still queued after a complete run" % len(queued))
            if sorted(e["sequenceNo"] for e in delivered) != list(range(1, self.events + 1)):
                raise Failure("server does not hold every event exactly once")
        return len(delivered), len(queued)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--devserver", required=True)
    p.add_argument("--child", required=True)
    p.add_argument("--anon-key-header", required=True)
    p.add_argument("--random-kills", type=int, default=30)
    p.add_argument("--events", type=int, default=30)
    p.add_argument("--kills-per-epoch", type=int, default=6)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rnd = random.Random(seed)
    header = open(args.anon_key_header).read().split("#define VORN_DEVSERVER_ANON_KEY", 1)[1].split("namespace")[0]
    anon_key = "".join(re.findall(r'"([A-Za-z0-9_.-]+)"', header))

    # Each planned kill: a label with the hit to die at, or a random moment.
    plan = [("label", label, 1) for label in LABELS] + [("label", label, rnd.randint(2, 6)) for label in LABELS]
    plan += [("random", None, None)] * args.random_kills
    made = {label: 0 for label in LABELS}
    made_random = 0
    runs = 0
    epochs = 0

    with tempfile.TemporaryDirectory(prefix="vorn-crash-") as root:
        server = Server(args.devserver, os.path.join(root, "server"))
        try:
            device = register(server, anon_key)
            # One epoch without kills: its length is the span random kills are drawn from.
            calibration = Epoch(args, server, device, root, epochs)
            epochs += 1
            started = time.monotonic()
            if calibration.run() != 0:
                raise Failure("the calibration run was killed")
            full_run_seconds = time.monotonic() - started
            runs += 1
            calibration.check(final=True)
            while plan:
                epoch = Epoch(args, server, device, root, epochs)
                epochs += 1
                for _ in range(args.kills_per_epoch):
                    if not plan:
                        break
                    kind, label, hit = plan[0]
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
    print("random kills: %d (within %.2f s of start); child runs: %d; epochs: %d of %d events; seed %d" %
          (made_random, full_run_seconds, runs, epochs, args.events, seed))
    print("lost: 0, stored twice: 0")
    if missing:
        print("FAIL: never reached %s" % missing)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
