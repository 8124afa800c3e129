"""Per-process figures from /proc for the footprint scripts."""

import os

TICK = os.sysconf("SC_CLK_TCK")


def descendants(pid):
    """The process and every process below it (WebKit's network and web processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def cpu_seconds(pid, gone=None):
    """User plus system CPU time of one process; `gone` when it has ended, if given."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        if gone is None:
            raise
        return gone
    return (int(fields[11]) + int(fields[12])) / TICK


def pss_mb(pid):
    """Proportional set size of one process in MB (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def tree_pss_mb(pid):
    """PSS summed over the process and its descendants."""
    return sum(pss_mb(p) for p in descendants(pid))
