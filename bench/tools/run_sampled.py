#!/usr/bin/env python3
"""Runs a command and samples the memory of its process tree while it runs.

usage: run_sampled.py <report file> <command> [arguments...]

Writes one line to the report file: the wall time in seconds (from the start
of the command to its end), the peak resident size and the peak private dirty
memory in KiB, summed over the process and its descendants at each sample,
from /proc/<pid>/smaps_rollup every 10 ms. Private dirty memory is what the
process wrote or copied for itself (heap, stacks, sections the system copied
in instead of mapping them); a payload mapped from the file and only read
counts as resident but not as private dirty. Exits with the command's code.
"""
import os
import subprocess
import sys
import time


def descendants(pid):
    out = [pid]
    i = 0
    while i < len(out):
        p = out[i]
        i += 1
        try:
            for tid in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{tid}/children") as f:
                    out += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def sample(pid):
    rss = dirty = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Private_Dirty:"):
                        dirty += int(line.split()[1])
        except OSError:
            pass
    return rss, dirty


def main():
    report = sys.argv[1]
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    peak_rss = peak_dirty = 0
    while child.poll() is None:
        rss, dirty = sample(child.pid)
        peak_rss, peak_dirty = max(peak_rss, rss), max(peak_dirty, dirty)
        time.sleep(0.01)
    wall = time.monotonic() - start
    with open(report, "w") as f:
        f.write(f"{wall:.3f} {peak_rss} {peak_dirty}\n")
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
