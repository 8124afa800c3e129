#!/usr/bin/env bash
# CPU time and PSS of every process of `vorn` with a timer running, beside the minimal WebKitGTK
# window (vorn_webkit_floor) running over the same minutes on the same private desktop.
#   bench/footprint.sh [build-dir]   MINUTES=10, SHOWN_MINUTES=2, VORN_TEST_DISPLAY=:160
# The app is registered against a vorn-devserver on a free port and a timer is started through
# the same commands the page sends, given on the instance socket (a test build's "call", so the
# build needs VORN_TEST_HOOKS): the app runs as a user runs it, with no WebDriver session, which
# would stay in its processes (about 1 MB in the web process) and be measured with them. For SHOWN_MINUTES the main window
# stays on screen (the timer screen counting) beside the floor's; then it is closed (hidden, as
# while tracking) and nothing touches it for MINUTES. CPU is the processes' own CPU time; a
# loaded machine still raises it somewhat (each wakeup costs more), so say the load with it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
export VORN_BINARY="$build/shell/vorn" FLOOR_BINARY="$build/shell/vorn_webkit_floor"
export DEVSERVER_BINARY="$build/devserver/vorn-devserver" MINUTES="${MINUTES:-10}"
export SHOWN_MINUTES="${SHOWN_MINUTES:-2}"
export VORN_TEST_DISPLAY="${VORN_TEST_DISPLAY:-:160}" PYTHONPATH="$here/../tests/e2e/shell:$here"
export VORN_ANON_KEY_HEADER="$here/../devserver/anon_key.h"
exec "$here/../tests/e2e/shell/with_desktop.sh" python3 - <<'PY'
import json, os, re, shutil, signal, subprocess, sys, tempfile, time, urllib.request
from vorn_e2e import Sandbox, wait_until
from procstats import comm, cpu_seconds, pss_mb
from procstats import descendants as tree

MINUTES = float(os.environ["MINUTES"])
SHOWN_MINUTES = float(os.environ["SHOWN_MINUTES"])


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def http_json(method, url, body=None, headers=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method, headers=dict(headers or {}))
    if data is not None:
        req.add_header("content-type", "application/json")
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


server_dir = tempfile.mkdtemp(prefix="vorn-footprint-")
server = subprocess.Popen([os.environ["DEVSERVER_BINARY"], "--data", server_dir, "--port", "0"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
sandbox = floor = vorn_pid = None
try:
    url = None
    for line in server.stdout:
        m = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if m:
            url = m.group(1)
            break
    header = open(os.environ["VORN_ANON_KEY_HEADER"]).read()
    anon = "".join(re.findall(r'"([A-Za-z0-9_.-]+)"', header.split("#define VORN_DEVSERVER_ANON_KEY", 1)[1].split("namespace")[0]))
    token = http_json("POST", url + "/auth/v1/token?grant_type=password",
                      {"email": "demo@vorn.local", "password": "vorn-demo"}, {"apikey": anon})["access_token"]
    auth = {"Authorization": "Bearer " + token}
    company = http_json("GET", url + "/api/v1/me", headers=auth)["data"]["memberships"][0]["company"]["id"]
    project = http_json("GET", url + f"/api/v1/companies/{company}/projects?status=active", headers=auth)["data"][0]

    # GTK keeps the display's GL visuals on the root window (GDK_VISUALS) once the first GTK
    # program on it has probed them, loading the GL driver to do so (about 0.5 MB, kept for the
    # program's life). On a desktop session some earlier program has done that; on this fresh
    # display it would fall to whichever of the app and the floor starts first. A floor window
    # opened and closed before either starts leaves them alike.
    primer = subprocess.Popen([os.environ["FLOOR_BINARY"]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    primer.stdout.readline()
    primer.terminate()
    primer.wait()

    sandbox = Sandbox()
    # Its output is not read over the minutes measured, so it goes nowhere rather than to a pipe.
    app = subprocess.Popen([os.environ["VORN_BINARY"]], env=sandbox.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    sandbox.processes.append(app)
    vorn_pid = app.pid
    sandbox.wait_loaded()
    r = sandbox.call("register_device", {"apiUrl": url, "accessToken": token, "companyId": company,
                                         "displayName": "footprint"})
    assert r[0] == "ok", r
    r = sandbox.call("start_timer", {"projectId": project["id"], "projectName": project["name"],
                                     "taskId": None, "taskName": None})
    assert r[0] == "ok", r
    floor = subprocess.Popen([os.environ["FLOOR_BINARY"]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True)
    floor.stdout.readline()

    shown_web = None
    if SHOWN_MINUTES > 0:
        # The timer screen is on show, counting every second.
        time.sleep(5)
        shown = {"vorn": tree(vorn_pid), "floor": tree(floor.pid)}
        before = {p: cpu_seconds(p) for g in shown.values() for p in g}
        started = time.monotonic()
        time.sleep(SHOWN_MINUTES * 60)
        elapsed = time.monotonic() - started
        print(f"shown: {elapsed / 60:.1f} minutes, timer running, main window on screen beside the floor's")
        for name, pids in shown.items():
            for p in pids:
                cpu = cpu_seconds(p) - before[p]
                print(f"{name + ': ' + comm(p) + ' ' + str(p):32}{cpu:10.2f}{100 * cpu / elapsed:9.3f}")
                if name == "vorn" and comm(p) == "WebKitWebProcess":
                    shown_web = 100 * cpu / elapsed

    subprocess.run(["wmctrl", "-c", "Vorn"], check=True)
    wait_until(lambda: not sandbox.main_visible(), what="the main window to hide")
    time.sleep(5)

    groups = {"vorn": tree(vorn_pid), "floor": tree(floor.pid)}
    names = {p: comm(p) for g in groups.values() for p in g}
    start_cpu = {p: cpu_seconds(p) for g in groups.values() for p in g}
    # A process may end meanwhile (the hidden window's web process): its CPU time is the last
    # one read, and its PSS 0 from then on.
    last_cpu = dict(start_cpu)
    started = time.monotonic()
    pss_samples = {p: [] for g in groups.values() for p in g}
    while time.monotonic() - started < MINUTES * 60:
        for p in pss_samples:
            pss_samples[p].append(pss_mb(p))
            last_cpu[p] = cpu_seconds(p, gone=last_cpu[p])
        time.sleep(min(10, max(1, MINUTES * 60 - (time.monotonic() - started))))
    elapsed = time.monotonic() - started
    for p in pss_samples:
        pss_samples[p].append(pss_mb(p))
        last_cpu[p] = cpu_seconds(p, gone=last_cpu[p])

    print(f"hidden: {elapsed / 60:.1f} minutes, timer running, main window hidden, "
          f"WEBKIT_DISABLE_DMABUF_RENDERER={os.environ.get('WEBKIT_DISABLE_DMABUF_RENDERER', '')}")
    print(f"{'process':32}{'CPU s':>10}{'% core':>9}{'PSS MB (mean)':>15}{'PSS MB (end)':>14}")
    totals = {}
    for name, pids in groups.items():
        cpu_total = pss_total = 0.0
        for p in pids:
            cpu = last_cpu[p] - start_cpu[p]
            mean = sum(pss_samples[p]) / len(pss_samples[p])
            cpu_total += cpu
            pss_total += pss_samples[p][-1]
            print(f"{name + ': ' + names[p] + ' ' + str(p):32}{cpu:10.2f}{100 * cpu / elapsed:9.3f}{mean:15.1f}"
                  f"{pss_samples[p][-1]:14.1f}")
        totals[name] = (cpu_total, pss_total)
        print(f"{name + ' total':32}{cpu_total:10.2f}{100 * cpu_total / elapsed:9.3f}{'':15}{pss_total:14.1f}")
    print(f"core (vorn process) CPU, hidden: {100 * (last_cpu[vorn_pid] - start_cpu[vorn_pid]) / elapsed:.3f}% "
          f"of one core")
    print(f"all vorn processes CPU, hidden: {100 * totals['vorn'][0] / elapsed:.3f}% of one core (target at most 0.3%)")
    print(f"PSS ratio vorn/floor, hidden: {totals['vorn'][1] / totals['floor'][1]:.2f} (target at most 1.25)")
    if shown_web is not None:
        print(f"web process CPU, shown: {shown_web:.3f}% of one core (target under 1%)")
finally:
    if floor:
        floor.kill()
        floor.wait()
    if vorn_pid and alive(vorn_pid):
        # Ended by its own signal handling, so its web processes end with it.
        os.kill(vorn_pid, signal.SIGTERM)
        wait_until(lambda: not alive(vorn_pid), what="the app to end")
    if sandbox:
        sandbox.close()
    server.terminate()
    server.wait()
    shutil.rmtree(server_dir, ignore_errors=True)
PY
