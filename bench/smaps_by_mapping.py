#!/usr/bin/env python3
"""PSS of running processes summed by mapping, two process trees side by side.

    bench/smaps_by_mapping.py APP_PID FLOOR_PID [--top N]

Each PID is taken with every process below it (WebKit's web and network processes); processes
are matched across the two trees by their name. A mapping is named by its file's base name, or
[heap], [stack], [anon] (anonymous memory), or the kernel's own bracketed name. Rows are sorted
by the larger difference first, so what the app carries beyond the floor is at the top.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from procstats import comm, descendants  # noqa: E402

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def mapping_name(rest):
    # The fields after the address: perms offset dev inode [path]
    parts = rest.split(None, 4)
    path = parts[4].strip() if len(parts) == 5 else ""
    if not path:
        return "[anon]"
    if path.startswith("["):
        return "[stack]" if path.startswith("[stack") else path
    if path.startswith("/memfd:") or path.startswith("/dev/"):
        return path.split(" ")[0]
    name = os.path.basename(path.split(" (deleted)")[0])
    # Versions of one library are one row: libfoo.so.1.2.3 -> libfoo.so
    return re.sub(r"(\.so)(\.[0-9.]+)?$", r"\1", name)


def pss_by_mapping(pid):
    """{mapping name: Pss kB} of one process ({} when it is gone)."""
    out = defaultdict(int)
    try:
        with open(f"/proc/{pid}/smaps") as f:
            name = None
            for line in f:
                if HEADER.match(line):
                    name = mapping_name(line.split(" ", 1)[1])
                elif line.startswith("Pss:") and name is not None:
                    out[name] += int(line.split()[1])
    except OSError:
        pass
    return out


def by_process(root):
    """{process name: {mapping: kB}}; several processes of one name are summed."""
    out = defaultdict(lambda: defaultdict(int))
    for p in descendants(root):
        try:
            name = comm(p)
        except OSError:
            continue
        for mapping, kb in pss_by_mapping(p).items():
            out[name][mapping] += kb
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("app", type=int)
    parser.add_argument("floor", type=int)
    parser.add_argument("--top", type=int, default=12)
    args = parser.parse_args()
    app, floor = by_process(args.app), by_process(args.floor)
    # The two UI processes have different names; they are one row.
    app_ui, floor_ui = comm(args.app), comm(args.floor)
    pairs = [(f"{app_ui} / {floor_ui}", app.pop(app_ui, {}), floor.pop(floor_ui, {}))]
    pairs += [(name, app.get(name, {}), floor.get(name, {})) for name in sorted(set(app) | set(floor))]
    for title, a, f in pairs:
        total_a, total_f = sum(a.values()) / 1024, sum(f.values()) / 1024
        print(f"\n{title}: app {total_a:.1f} MB, floor {total_f:.1f} MB, difference {total_a - total_f:+.1f} MB")
        print(f"  {'mapping':40}{'app MB':>9}{'floor MB':>10}{'diff':>8}")
        rows = sorted(set(a) | set(f), key=lambda m: -abs(a.get(m, 0) - f.get(m, 0)))
        for m in rows[: args.top]:
            va, vf = a.get(m, 0) / 1024, f.get(m, 0) / 1024
            print(f"  {m[:40]:40}{va:9.2f}{vf:10.2f}{va - vf:+8.2f}")


if __name__ == "__main__":
    main()
