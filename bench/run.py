#!/usr/bin/env python3
"""End-to-end benchmark: the jobs users run most, each timed against its
floor (djpeg decoding the input, or dd reading it) in interleaved rounds
(ours, floor, ours, floor, ...), so that the machine's drift lands in both
sides of the ratio alike, and against ImageMagick and GraphicsMagick doing
the same job. Prints per job the medians, the median of the per-round
ratios with their range, the peak memory of our run, and the SHA-256 of each
of our outputs (--check compares them with bench/expected.sha256, so a
speed-up can be shown not to change a byte). The --smooth jobs follow, each
against the same job without --smooth and against vipsthumbnail. The resize
quality table is bench/quality.py's (bench/run.sh --quality)."""

import argparse
import hashlib
import os
import re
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
PREFIX = ""  # e.g. "taskset -c 0 " to hold every command to one processor


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, cwd=WORK, **kw)


def make_pictures(work, exe):
    """A 4000 x 3000 photo-like picture (ImageMagick's plasma fractal) as
    JPEG, BMP and TIFF, 1 and 3 megapixel JPEGs of it, and a 704 x 576
    backdrop."""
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
    if not os.path.exists(os.path.join(work, "in1.jpg")):
        sh(f"{IM} {big} -resize 1155x866 -quality 92 in1.jpg")
        sh(f"{IM} {big} -resize 2000x1500 -quality 92 in3.jpg")


def run_once(cmd):
    t0 = time.perf_counter()
    subprocess.run(PREFIX + cmd, shell=True, cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def time_runs(cmd, runs):
    return statistics.median(run_once(cmd) for _ in range(runs))


def interleaved(ours, floor, runs):
    """Medians of ours and the floor, and the per-round ratios, from rounds
    that run one after the other."""
    run_once(ours)  # warm the page cache and the binaries
    run_once(floor)
    t_ours, t_floor, ratios = [], [], []
    for _ in range(runs):
        a = run_once(ours)
        b = run_once(floor)
        t_ours.append(a)
        t_floor.append(b)
        ratios.append(a / b)
    return statistics.median(t_ours), statistics.median(t_floor), ratios


def peak_rss_mib(cmd):
    r = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", PREFIX + cmd + " >/dev/null 2>&1"], cwd=WORK,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) / 1024 if m else float("nan")


def cpu_seconds(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S", "sh", "-c", PREFIX + cmd + " >/dev/null 2>&1"], cwd=WORK,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    u, s = r.stderr.strip().splitlines()[-1].split()
    return float(u) + float(s)


FIT = "-filter Catrom -resize 704x576 -background black -gravity center -extent 704x576"
FILL = "-filter Catrom -resize 704x576^ -gravity center -extent 704x576"

# Each job once: its name, our command, ImageMagick's and GraphicsMagick's
# (None: not timed), the floor, and our output file.
JOBS = [
    dict(name="JPEG /Z to JPEG", ours="{exe} in.jpg q1.jpg /Z",
         im=f"{IM} in.jpg {FIT} -quality 75 m1.jpg", gm=f"{GM} convert in.jpg {FIT} -quality 75 g1.jpg",
         floor="djpeg -ppm -outfile /dev/null in.jpg", out="q1.jpg"),
    dict(name="BMP /F to BMP", ours="{exe} in.bmp q2.bmp /F",
         im=f"{IM} in.bmp {FILL} BMP3:m2.bmp", gm=f"{GM} convert in.bmp {FILL} g2.bmp",
         floor="dd if=in.bmp of=/dev/null bs=1M status=none", out="q2.bmp"),
    # GraphicsMagick's composite takes no parentheses: resize first, then compose.
    dict(name="TIFF /Z /S10 /P to TIFF", ours="{exe} in.tif q3.tif /Z /S10 /Pback.tif",
         im=f"{IM} back.tif \\( in.tif -filter Catrom -resize 704x576 \\) -gravity center -composite "
            "-compress none m3.tif",
         gm=f"{GM} convert in.tif -filter Catrom -resize 704x576 g3tmp.miff && "
            f"{GM} composite -gravity center g3tmp.miff back.tif g3.tif",
         floor="dd if=in.tif of=/dev/null bs=1M status=none", out="q3.tif"),
    dict(name="true colour to PCX", ours="{exe} in.bmp q4.pcx /Z",
         im=f"{IM} in.bmp {FIT} -colors 256 m4.pcx", gm=f"{GM} convert in.bmp {FIT} -colors 256 g4.pcx",
         floor="dd if=in.bmp of=/dev/null bs=1M status=none", out="q4.pcx"),
    dict(name="JPEG 3 MP /Z to JPEG", ours="{exe} in3.jpg q5.jpg /Z", im=None, gm=None,
         floor="djpeg -ppm -outfile /dev/null in3.jpg", out="q5.jpg"),
    dict(name="JPEG 1 MP /Z to JPEG", ours="{exe} in1.jpg q6.jpg /Z", im=None, gm=None,
         floor="djpeg -ppm -outfile /dev/null in1.jpg", out="q6.jpg"),
]

# The smooth resize, each job timed against the same job without --smooth
# (the floor column is then the default job) and against vipsthumbnail
# making the same 704 x 528 picture (shrink-on-load, Lanczos 3), in rounds
# of ours, default, ours, default, ...; the ratio says how the smooth job
# compares with the default. Their outputs are checked like the others'.
SMOOTH_JOBS = [
    dict(name="JPEG /Z --smooth", ours="{exe} in.jpg s1.jpg /Z --smooth", default="{exe} in.jpg q1.jpg /Z",
         vips="vipsthumbnail in.jpg -s 704x576 -o v1.jpg[Q=75]", out="s1.jpg"),
    dict(name="JPEG 3 MP /Z --smooth", ours="{exe} in3.jpg s5.jpg /Z --smooth",
         default="{exe} in3.jpg q5.jpg /Z", vips="vipsthumbnail in3.jpg -s 704x576 -o v5.jpg[Q=75]",
         out="s5.jpg"),
    dict(name="JPEG 1 MP /Z --smooth", ours="{exe} in1.jpg s6.jpg /Z --smooth",
         default="{exe} in1.jpg q6.jpg /Z", vips="vipsthumbnail in1.jpg -s 704x576 -o v6.jpg[Q=75]",
         out="s6.jpg"),
    dict(name="BMP /Z --smooth", ours="{exe} in.bmp s2.bmp /Z --smooth", default="{exe} in.bmp q7.bmp /Z",
         vips="vipsthumbnail in.bmp -s 704x576 -o v2.bmp", out="s2.bmp"),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "quorvel"))
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "quorvel-bench"))
    ap.add_argument("--runs", type=int, default=11, help="interleaved rounds per job")
    ap.add_argument("--cpus", default="", help="run every command under taskset -c CPUS (e.g. 0)")
    ap.add_argument("--only", default="", help="only the jobs whose name contains this")
    ap.add_argument("--no-others", action="store_true", help="skip ImageMagick and GraphicsMagick")
    ap.add_argument("--check", action="store_true", help="compare output checksums with bench/expected.sha256")
    ap.add_argument("--record", action="store_true", help="write bench/expected.sha256")
    args = ap.parse_args()
    exe = os.path.abspath(args.exe)
    os.makedirs(args.work, exist_ok=True)
    global WORK, PREFIX
    w = WORK = os.path.abspath(args.work)
    if args.cpus:
        PREFIX = f"taskset -c {args.cpus} "
    make_pictures(w, exe)

    print(f"{args.runs} interleaved rounds per job{' on CPUs ' + args.cpus if args.cpus else ''}; "
          "medians of wall time in seconds; ratio = median of ours/floor per round (range)")
    print(f"{'job':24} {'ours':>7} {'floor':>7} {'ratio':>6} {'range':>11} {'IM':>7} {'GM':>7} "
          f"{'IM/ours':>8} {'GM/ours':>8} {'GM cpu':>7} {'peak MiB':>9}")
    sums = {}
    for job in JOBS:
        if args.only and args.only not in job["name"]:
            continue
        ours = job["ours"].format(exe=exe)
        t_ours, t_floor, ratios = interleaved(ours, job["floor"], args.runs)
        peak = peak_rss_mib(ours)
        others = ""
        if job["im"] and not args.no_others:
            t_im = time_runs(job["im"], max(3, args.runs // 3))
            t_gm = time_runs(job["gm"], max(3, args.runs // 3))
            gm_cpu = cpu_seconds(job["gm"])
            others = f"{t_im:7.3f} {t_gm:7.3f} {t_im / t_ours:8.2f} {t_gm / t_ours:8.2f} {gm_cpu:7.2f}"
        else:
            others = f"{'-':>7} {'-':>7} {'-':>8} {'-':>8} {'-':>7}"
        spread = f"{min(ratios):.2f}-{max(ratios):.2f}"
        print(f"{job['name']:24} {t_ours:7.3f} {t_floor:7.3f} {statistics.median(ratios):6.2f} {spread:>11} "
              f"{others} {peak:9.1f}", flush=True)
        with open(os.path.join(w, job["out"]), "rb") as f:
            sums[job["out"]] = hashlib.sha256(f.read()).hexdigest()

    if not args.only or any(args.only in j["name"] for j in SMOOTH_JOBS):
        print(f"\n{'smooth job':24} {'ours':>7} {'default':>7} {'ratio':>6} {'range':>11} {'vips':>7} "
              f"{'ours/vips':>9} {'range':>11} {'peak MiB':>9} {'default MiB':>11}")
    for job in SMOOTH_JOBS:
        if args.only and args.only not in job["name"]:
            continue
        ours = job["ours"].format(exe=exe)
        default = job["default"].format(exe=exe)
        t_ours, t_default, ratios = interleaved(ours, default, args.runs)
        vips = ""
        if not args.no_others:
            _, t_vips, vips_ratios = interleaved(ours, job["vips"], args.runs)
            vips_spread = f"{min(vips_ratios):.2f}-{max(vips_ratios):.2f}"
            vips = f"{t_vips:7.3f} {statistics.median(vips_ratios):9.2f} {vips_spread:>11}"
        else:
            vips = f"{'-':>7} {'-':>9} {'-':>11}"
        spread = f"{min(ratios):.2f}-{max(ratios):.2f}"
        print(f"{job['name']:24} {t_ours:7.3f} {t_default:7.3f} {statistics.median(ratios):6.2f} {spread:>11} "
              f"{vips} {peak_rss_mib(ours):9.1f} {peak_rss_mib(default):11.1f}", flush=True)
        with open(os.path.join(w, job["out"]), "rb") as f:
            sums[job["out"]] = hashlib.sha256(f.read()).hexdigest()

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
        bad = [o for o, h in sums.items() if o in expected and expected[o] != h]
        new = [o for o in sums if o not in expected]
        if new:
            print("not recorded yet (bench/run.py --record):", ", ".join(new))
        print("checksums:", "all equal" if not bad else "DIFFER: " + ", ".join(bad))
        return 1 if bad else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
