#!/usr/bin/env python3
"""End-to-end benchmark: the jobs users run most, timed side by side with
ImageMagick and GraphicsMagick doing the same job, and djpeg decoding the
input as the floor. Prints per job the medians, the ratios and the peak
memory, and the SHA-256 of each of our outputs (--check compares them with
bench/expected.sha256, so a speed-up can be shown not to change a byte)."""

import argparse
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
IM = "/usr/bin/convert"
GM = "gm"


WORK = None  # every command runs in the work folder, with relative names:
             # the program reads an argument that starts with "/" as an option


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, cwd=WORK, **kw)


def make_pictures(work, exe):
    """A 4000 x 3000 photo-like picture (ImageMagick's plasma fractal) as
    JPEG, BMP and TIFF, and a 704 x 576 backdrop."""
    big = "photo.ppm"
    if not os.path.exists(os.path.join(work, big)):
        sh(f"{IM} -seed 11 -size 4000x3000 plasma:fractal -blur 0x2 {big}")
        sh(f"{IM} {big} -quality 92 in.jpg")
        sh(f"{IM} {big} BMP3:in.bmp")
        sh(f"{IM} -seed 3 -size 704x576 plasma:fractal back.ppm")
        # Our own writer makes the TIFF inputs (uncompressed, one strip).
        sh(f"{exe} in.bmp in.tif /H4000 /V3000 >/dev/null 2>&1 || true")
        sh(f"{IM} back.ppm BMP3:back.bmp")
        sh(f"{exe} back.bmp back.tif /H704 /V576 >/dev/null 2>&1 || true")


def time_runs(cmd, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, shell=True, cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def peak_rss_mib(cmd):
    r = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", cmd + " >/dev/null 2>&1"], cwd=WORK,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) / 1024 if m else float("nan")


def cpu_seconds(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S", "sh", "-c", cmd + " >/dev/null 2>&1"], cwd=WORK,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    u, s = r.stderr.strip().splitlines()[-1].split()
    return float(u) + float(s)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "quorvel"))
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "quorvel-bench"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--check", action="store_true", help="compare output checksums with bench/expected.sha256")
    ap.add_argument("--record", action="store_true", help="write bench/expected.sha256")
    args = ap.parse_args()
    exe = os.path.abspath(args.exe)
    os.makedirs(args.work, exist_ok=True)
    global WORK
    w = WORK = os.path.abspath(args.work)
    make_pictures(w, exe)

    fit = "-filter Catrom -resize 704x576 -background black -gravity center -extent 704x576"
    fill = "-filter Catrom -resize 704x576^ -gravity center -extent 704x576"
    jobs = [
        ("JPEG /Z to JPEG",
         f"{exe} in.jpg q1.jpg /Z",
         f"{IM} in.jpg {fit} -quality 75 m1.jpg",
         f"{GM} convert in.jpg {fit} -quality 75 g1.jpg",
         f"djpeg -ppm -outfile /dev/null in.jpg", "q1.jpg"),
        ("BMP /F to BMP",
         f"{exe} in.bmp q2.bmp /F",
         f"{IM} in.bmp {fill} BMP3:m2.bmp",
         f"{GM} convert in.bmp {fill} g2.bmp",
         None, "q2.bmp"),
        ("TIFF /Z /S10 /P to TIFF",
         f"{exe} in.tif q3.tif /Z /S10 /Pback.tif",
         f"{IM} back.tif \\( in.tif -filter Catrom -resize 704x576 \\) -gravity center -composite -compress none m3.tif",
         f"{GM} composite -gravity center \\( in.tif -filter Catrom -resize 704x576 \\) back.tif g3.tif",
         None, "q3.tif"),
        ("true colour to PCX",
         f"{exe} in.bmp q4.pcx /Z",
         f"{IM} in.bmp {fit} -colors 256 m4.pcx",
         f"{GM} convert in.bmp {fit} -colors 256 g4.pcx",
         None, "q4.pcx"),
    ]
    # GraphicsMagick's composite takes no parentheses: resize first, then compose.
    jobs[2] = (jobs[2][0], jobs[2][1], jobs[2][2],
               f"{GM} convert in.tif -filter Catrom -resize 704x576 g3tmp.miff && "
               f"{GM} composite -gravity center g3tmp.miff back.tif g3.tif",
               jobs[2][4], jobs[2][5])

    src_frame_bytes = 4000 * 3000 * 3 + 704 * 576 * 3
    print(f"runs per command: {args.runs}; medians of wall time in seconds")
    print(f"{'job':26} {'ours':>7} {'floor':>7} {'IM':>7} {'GM':>7} {'ours/floor':>10} {'IM/ours':>8} {'GM/ours':>8} {'GM cpu':>7} {'peak MiB':>9} {'limit MiB':>9}")
    sums = {}
    for name, ours, im, gm, floor, out in jobs:
        t_ours = time_runs(ours, args.runs)
        t_im = time_runs(im, max(3, args.runs // 2))
        t_gm = time_runs(gm, max(3, args.runs // 2))
        t_floor = time_runs(floor, args.runs) if floor else None
        gm_cpu = cpu_seconds(gm)
        peak = peak_rss_mib(ours)
        limit = 1.3 * src_frame_bytes / 2**20
        fl = f"{t_floor:7.3f}" if t_floor else "      -"
        ratio = f"{t_ours / t_floor:10.2f}" if t_floor else "         -"
        print(f"{name:26} {t_ours:7.3f} {fl} {t_im:7.3f} {t_gm:7.3f} {ratio} {t_im / t_ours:8.2f} {t_gm / t_ours:8.2f} {gm_cpu:7.2f} {peak:9.1f} {limit:9.1f}")
        with open(os.path.join(w, out), "rb") as f:
            sums[out] = hashlib.sha256(f.read()).hexdigest()

    print("\noutput checksums (sha256):")
    for out, h in sums.items():
        print(f"  {h}  {out}")
    expected_path = os.path.join(HERE, "expected.sha256")
    if args.record:
        with open(expected_path, "w") as f:
            for out, h in sums.items():
                f.write(f"{h}  {out}\n")
        print(f"recorded {expected_path}")
    if args.check:
        with open(expected_path) as f:
            expected = dict(reversed(line.split()) for line in f if line.strip())
        bad = [o for o, h in sums.items() if expected.get(o) != h]
        print("checksums:", "all equal" if not bad else "DIFFER: " + ", ".join(bad))
        return 1 if bad else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
