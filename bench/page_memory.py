#!/usr/bin/env python3
"""Memory of built pages in bare WebKitGTK windows, beside the floor's, on one private display.

    bench/page_memory.py BUILD_DIR NAME=DIR [NAME=DIR ...] [--settle S] [--shown]

Each DIR is a built page (ui/dist, or a variant of it) shown by vorn_webkit_page, hidden once
loaded (as the main window is while a timer runs) unless --shown; the floor (vorn_webkit_floor)
runs beside them. After S seconds (default 45: the web processes' memory-pressure poll is 30 s)
each process's PSS, anonymous memory and resident file pages are printed. Anonymous memory and
resident file pages do not depend on what else maps the same libraries, so they compare variants
better than PSS does.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from procstats import comm, descendants  # noqa: E402


def rollup(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[-1] == "kB":
                out[parts[0].rstrip(":")] = int(parts[1]) / 1024
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("pages", nargs="+", metavar="NAME=DIR")
    ap.add_argument("--settle", type=float, default=45)
    ap.add_argument("--shown", action="store_true")
    args = ap.parse_args()
    shell = os.path.join(os.path.abspath(args.build), "shell")
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = os.read(read, 64).decode().strip()
    os.close(read)
    env = dict(os.environ, DISPLAY=":" + display, WEBKIT_DISABLE_DMABUF_RENDERER="1")
    env.pop("WAYLAND_DISPLAY", None)
    runs = []
    try:
        runs.append(("floor", subprocess.Popen([os.path.join(shell, "vorn_webkit_floor")], env=env,
                                               stdout=subprocess.PIPE, text=True)))
        for spec in args.pages:
            name, folder = spec.split("=", 1)
            argv = [os.path.join(shell, "vorn_webkit_page"), folder] + ([] if args.shown else ["--hide"])
            runs.append((name, subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, text=True)))
        for _, p in runs:
            p.stdout.readline()  # loaded
        time.sleep(args.settle)
        print(f"{'page':14} {'process':18} {'PSS MB':>7} {'anon MB':>8} {'file MB':>8}")
        for name, p in runs:
            for pid in descendants(p.pid):
                try:
                    r = rollup(pid)
                except OSError:
                    continue  # a helper process that ended meanwhile
                print(f"{name:14} {comm(pid):18} {r['Pss']:7.1f} {r['Anonymous']:8.1f} {r['Rss'] - r['Anonymous']:8.1f}")
    finally:
        for _, p in runs:
            p.terminate()
            p.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
