#!/usr/bin/env python3
"""Times the resampler's micro-benchmarks of two builds against each other.

    bench/resample_ab.py OLD_BENCH NEW_BENCH [--rounds N] [--min-time S] [--filter REGEX]

Each round runs the old build's quorvel_bench, then the new one's (A B A B
...), so that a change in the machine's load falls on both alike. For each
benchmark it prints the median wall time per call of each build, the median
of the rounds' new/old ratios with their range, and whether the two builds
made the same bytes (the benchmarks' "bytes" hash).
"""
import argparse
import json
import statistics
import subprocess
import sys


def run(binary, pattern, min_time):
    out = subprocess.run(
        [binary, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        result[b["name"]] = (b["real_time"] * scale, b.get("bytes"))
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--min-time", default="0.3")
    parser.add_argument("--filter", default="BM_Scale")
    args = parser.parse_args()

    times = {}  # name -> ([old ms], [new ms])
    hashes = {}  # name -> (old hash, new hash)
    for r in range(args.rounds):
        for side, binary in ((0, args.old), (1, args.new)):
            for name, (ms, digest) in run(binary, args.filter, args.min_time).items():
                times.setdefault(name, ([], []))[side].append(ms)
                hashes.setdefault(name, [None, None])[side] = digest
        print(f"round {r + 1} of {args.rounds}", file=sys.stderr)

    print(f"{'benchmark':<42} {'old ms':>8} {'new ms':>8} {'new/old':>8} {'range':>13}  bytes")
    for name, (old, new) in times.items():
        ratios = [n / o for o, n in zip(old, new)]
        same = "same" if hashes[name][0] == hashes[name][1] else "DIFFER"
        print(f"{name:<42} {statistics.median(old):8.3f} {statistics.median(new):8.3f} "
              f"{statistics.median(ratios):8.3f} {min(ratios):6.3f}-{max(ratios):.3f}  {same}")


if __name__ == "__main__":
    main()
