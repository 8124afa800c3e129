"""What showing the main window again costs, with its page kept and after a long hide has let
the page go. Run through page_return.sh.

Each case: the app is started on a fresh data folder and its page loaded, the main window is
closed (hidden), left hidden for HIDDEN_SECONDS, and shown again by a second launch. Measured:
from just before the second launch is spawned to the window on screen and, when the page was
let go, to the new page's "load finished"; the CPU time the app's processes spent from the
second launch to 3 seconds after; PSS of all the app's processes hidden and shown again."""

import os
import subprocess
import sys
import time

from fresh_app import FreshApp, until
from procstats import cpu_seconds, descendants, tree_pss_mb

VORN = sys.argv[1]
# The shell's kHiddenPageLifetime is one minute.
LONG_HIDE = float(os.environ.get("LONG_HIDE_SECONDS", "65"))
SHORT_HIDE = float(os.environ.get("SHORT_HIDE_SECONDS", "5"))


def tree_cpu(pid):
    # The processes that drew an earlier page may be gone; those drawing the page now count.
    return sum(cpu_seconds(q, gone=0.0) for q in descendants(pid))


def one_case(hidden_seconds):
    app = FreshApp(VORN)
    try:
        app.launch()
        pid = app.process.pid
        until(lambda: (app.main_window() or {}).get("pageLoads"), step=0.005)
        time.sleep(3)
        subprocess.run(["wmctrl", "-c", "Vorn"], check=True)
        until(lambda: not app.main_window()["visible"], step=0.005)
        time.sleep(hidden_seconds)
        before = app.main_window()
        hidden_pss = tree_pss_mb(pid)
        cpu_before = tree_cpu(pid)

        start = time.monotonic()
        app.launch().wait()
        until(lambda: app.main_window()["visible"], step=0.005)
        visible = time.monotonic() - start
        loaded = None
        if not before["pageLoaded"]:
            until(lambda: app.main_window()["pageLoads"] > before["pageLoads"], step=0.005)
            loaded = time.monotonic() - start
        time.sleep(3)
        return {"page kept": before["pageLoaded"], "visible s": visible, "loaded s": loaded,
                "CPU s": tree_cpu(pid) - cpu_before, "PSS hidden MB": hidden_pss, "PSS shown MB": tree_pss_mb(pid)}
    finally:
        app.close()


for hidden in (SHORT_HIDE, LONG_HIDE):
    r = one_case(hidden)
    loaded = f"{r['loaded s']:.2f}" if r["loaded s"] is not None else "-"
    print(f"hidden {hidden:.0f} s: page kept {r['page kept']}, on screen after {r['visible s']:.2f} s, "
          f"page loaded after {loaded} s, CPU {r['CPU s']:.2f} s, PSS hidden {r['PSS hidden MB']:.1f} MB, "
          f"shown {r['PSS shown MB']:.1f} MB")
