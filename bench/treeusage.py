#!/usr/bin/env python3
"""Runs a command and prints what its whole process tree used:

    wall=SECONDS cpu=SECONDS peak_mb=MB status=N

cpu is the user + system time of the command and all its descendants;
peak_mb is the largest sum of the resident sets of the tree's processes seen
at any one moment (sampled every 10 ms), so a run of parallel processes
counts all of them at once, not only its largest.
"""
import os
import resource
import subprocess
import sys
import time


def children(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss_kb(root):
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += rss_kb(pid)
        todo += children(pid)
    return total


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, tree_rss_kb(proc.pid))
        time.sleep(0.01)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    print(f"wall={wall:.3f} cpu={cpu:.3f} peak_mb={peak / 1024:.1f} status={proc.returncode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
