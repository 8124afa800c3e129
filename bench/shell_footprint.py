"""Start-up time and memory of the shell beside its floor (a minimal WebKitGTK window with a
static page), measured in the same run on the same desktop. Run through shell_footprint.sh.

Start-up: from just before the process is spawned to the main page's "load finished"
(CLOCK_MONOTONIC on both sides). Memory: PSS summed over the process and all its descendants
(the WebKit network and web processes) from /proc/PID/smaps_rollup, with the window shown and
then hidden (closed, which hides it)."""

import os
import statistics
import subprocess
import sys
import time

from fresh_app import FreshApp, until
from procstats import tree_pss_mb

VORN, FLOOR = sys.argv[1], sys.argv[2]
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SETTLE = float(os.environ.get("SETTLE_SECONDS", "3"))


def run_vorn():
    app = FreshApp(VORN)
    try:
        start = time.monotonic()
        app.launch()
        loaded = until(lambda: (app.main_window() or {}).get("loadFinishedUs"))
        startup = loaded / 1e6 - start
        time.sleep(SETTLE)
        shown = tree_pss_mb(app.process.pid)
        subprocess.run(["wmctrl", "-c", "Vorn"], check=True)
        until(lambda: not app.main_window()["visible"])
        time.sleep(SETTLE)
        return startup, shown, tree_pss_mb(app.process.pid)
    finally:
        app.close()


def run_floor():
    start = time.monotonic()
    p = subprocess.Popen([FLOOR], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    loaded = int(p.stdout.readline())
    startup = loaded / 1e6 - start
    time.sleep(SETTLE)
    shown = tree_pss_mb(p.pid)
    subprocess.run(["wmctrl", "-c", "Floor"], check=True)
    time.sleep(SETTLE)
    hidden = tree_pss_mb(p.pid)
    p.kill()
    p.wait()
    return startup, shown, hidden


results = {"vorn": [], "floor": []}
for _ in range(ROUNDS):
    results["floor"].append(run_floor())
    results["vorn"].append(run_vorn())

print(f"rounds: {ROUNDS}, WEBKIT_DISABLE_DMABUF_RENDERER={os.environ.get('WEBKIT_DISABLE_DMABUF_RENDERER', '')}")
print(f"{'':8}{'start-up s':>12}{'PSS shown MB':>14}{'PSS hidden MB':>15}")
medians = {}
for name in ("floor", "vorn"):
    m = [statistics.median(r[i] for r in results[name]) for i in range(3)]
    medians[name] = m
    print(f"{name:8}{m[0]:12.2f}{m[1]:14.1f}{m[2]:15.1f}")
ratios = [medians["vorn"][i] / medians["floor"][i] for i in range(3)]
print(f"{'ratio':8}{ratios[0]:12.2f}{ratios[1]:14.2f}{ratios[2]:15.2f}   (target: at most 1.5)")
