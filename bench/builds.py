#!/usr/bin/env python3
"""Two builds side by side on the jobs of bench/run.py: each job run by the
old build and the new one in interleaved rounds (old, new, old, new, ...), so
that the machine's drift lands on both alike. Prints per job the medians of
wall time, the median of the per-round ratios new/old with their range, and
whether the two builds wrote the same bytes.

    bench/builds.py --old OLD_EXE --new NEW_EXE [--runs N] [--only TEXT]
"""
import argparse
import hashlib
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as bench  # noqa: E402


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--work", default="/tmp/quorvel-builds")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    old, new = os.path.abspath(args.old), os.path.abspath(args.new)
    os.makedirs(args.work, exist_ok=True)
    bench.WORK = os.path.abspath(args.work)
    bench.make_pictures(bench.WORK, new)
    print(f"{args.runs} interleaved rounds per job; medians of wall time in seconds; ratio = new/old per round")
    print(f"{'job':26} {'old':>7} {'new':>7} {'ratio':>6} {'range':>11}  bytes")
    for job in bench.JOBS + bench.SMOOTH_JOBS:
        if args.only and args.only not in job["name"]:
            continue
        cmd_old, cmd_new = job["ours"].format(exe=old), job["ours"].format(exe=new)
        out = os.path.join(bench.WORK, cmd_new.split()[2])
        bench.run_once(cmd_old)
        first = digest(out)
        bench.run_once(cmd_new)
        same = "same" if digest(out) == first else "DIFFER"
        t_new, t_old, ratios = bench.interleaved(cmd_new, cmd_old, args.runs)
        spread = f"{min(ratios):.2f}-{max(ratios):.2f}"
        print(f"{job['name']:26} {t_old:7.4f} {t_new:7.4f} {statistics.median(ratios):6.2f} {spread:>11}  {same}")


if __name__ == "__main__":
    main()
