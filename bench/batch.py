#!/usr/bin/python3
"""Batch benchmark: a folder of photo-like JPEGs of 3 to 12 megapixels framed
with /Z into 704 x 576 JPEGs, by the batch mode (--out-dir), by the README's
xargs recipe (one run per picture, xargs -P "$(nproc)"), and by libvips's
vipsthumbnail over the same files in parallel. The three run in interleaved
rounds (A B C A B C ...), so that the drift of a shared machine lands on all
of them alike; printed are the pictures per second of each (median and
range), the per-round ratios of the batch to the others, and the peak memory
of the batch at two batch sizes."""

import argparse
import multiprocessing
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def make_photo(args):
    """One photo-like picture: smooth colour fields (noise at 1/48 of the
    size, enlarged) with a fine grain, as JPEG at quality 90."""
    path, index, count = args
    from PIL import Image, ImageChops
    # Sizes spread evenly over 3 to 12 MP, in an order unrelated to the names,
    # as in a real folder: a batch that ran the largest last would pay for it.
    megapixels = 3 + 9 * (index * 83 % count) / max(count - 1, 1)
    aspect = (4, 3) if index % 3 else (3, 2)
    unit = (megapixels * 1e6 / (aspect[0] * aspect[1])) ** 0.5
    w, h = int(unit * aspect[0]) // 2 * 2, int(unit * aspect[1]) // 2 * 2
    if index % 5 == 0:
        w, h = h, w  # some upright ones
    small = (max(2, w // 48), max(2, h // 48))
    planes = [Image.effect_noise(small, 70 + 10 * c).resize((w, h), Image.BICUBIC) for c in range(3)]
    picture = Image.merge("RGB", planes)
    grain = Image.effect_noise((w, h), 12).convert("RGB")
    picture = ImageChops.add(picture, grain, scale=1.0, offset=-96)
    picture.save(path, quality=90)


def make_photos(folder, count):
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, f"made-{count}-v2")
    if os.path.exists(stamp):
        return
    jobs = [(os.path.join(folder, f"photo{i:03d}.jpg"), i, count) for i in range(count)]
    with multiprocessing.Pool(max(1, min(8, os.cpu_count() or 1))) as pool:
        pool.map(make_photo, jobs)
    open(stamp, "w").close()


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def timed(cmd, cwd, out):
    fresh(os.path.join(cwd, out))
    t0 = time.perf_counter()
    r = subprocess.run(cmd, shell=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {cmd}\n{r.stderr.decode(errors='replace')[-2000:]}")
    return seconds


def peak_mib(cmd, cwd):
    r = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", cmd + " >/dev/null 2>&1"], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1)) / 1024 if m else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "quorvel"))
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "quorvel-batch-bench"))
    ap.add_argument("--photos", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--extra", default="", help="more options for the batch run, e.g. --jobs=8")
    ap.add_argument("--cpus", default="", help="run every command under taskset -c CPUS (e.g. 0-3)")
    args = ap.parse_args()
    exe = os.path.abspath(args.exe)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    make_photos(os.path.join(work, "photos"), args.photos)
    names = sorted(n for n in os.listdir(os.path.join(work, "photos")) if n.endswith(".jpg"))[: args.photos]
    with open(os.path.join(work, "list.txt"), "w") as f:
        f.writelines(f"photos/{n}\n" for n in names)
    count = len(names)

    cmds = {
        "batch": f"{exe} --out-dir=framed /Z --files-from=list.txt {args.extra}",
        # The README's recipe, word for word but for the program's path.
        "xargs": "cat list.txt | tr '\\n' '\\0' | xargs -0 -P \"$(nproc)\" -I{} sh -c '\n"
                 "  out=\"framed/$(basename \"$1\")\"\n"
                 f"  {exe} \"$1\" \"$out\" /Z >/dev/null 2>>framed/errors.log\n"
                 "  [ $? -eq 1 ] || echo \"failed: $1\" >&2' sh {}",
        "vips": "cat list.txt | tr '\\n' '\\0' | xargs -0 -P \"$(nproc)\" -n 4 "
                "vipsthumbnail -s 704x576 -o ../framed/%s.jpg[Q=75]",
    }
    if not shutil.which("vipsthumbnail"):
        del cmds["vips"]
    if args.cpus:
        # nproc, and so the recipes' -P, and the batch's --jobs follow the set.
        cmds = {k: f"taskset -c {args.cpus} sh -c {shlex.quote(c)}" for k, c in cmds.items()}
    print(f"{count} photos of 3-12 MP, {args.rounds} interleaved rounds, {os.cpu_count()} processors "
          f"(nproc {subprocess.run('nproc', shell=True, capture_output=True, text=True).stdout.strip()})")
    for cmd in cmds.values():  # warm the page cache and the binaries
        timed(cmd, work, "framed")
    times = {k: [] for k in cmds}
    for _ in range(args.rounds):
        for k, cmd in cmds.items():
            times[k].append(timed(cmd, work, "framed"))
    for k, ts in times.items():
        rates = [count / t for t in ts]
        print(f"{k:6} {statistics.median(rates):7.1f} pictures/s  (range {min(rates):.1f}-{max(rates):.1f})")
    for k in cmds:
        if k == "batch":
            continue
        ratios = [o / b for b, o in zip(times["batch"], times[k])]
        print(f"batch/{k:6} {statistics.median(ratios):5.2f} x  (per-round range "
              f"{min(ratios):.2f}-{max(ratios):.2f})")
    # The batch wrote what the one-run-per-picture recipe writes.
    timed(cmds["xargs"], work, "framed")
    shutil.rmtree(os.path.join(work, "framed-xargs"), ignore_errors=True)
    os.rename(os.path.join(work, "framed"), os.path.join(work, "framed-xargs"))
    timed(cmds["batch"], work, "framed")
    differ = [n for n in names if open(os.path.join(work, "framed", n), "rb").read() !=
              open(os.path.join(work, "framed-xargs", n), "rb").read()]
    print("outputs of the batch and of the recipe:", "all equal" if not differ else f"{len(differ)} DIFFER")
    # Peak memory: the whole batch, and a tenth of it.
    fresh(os.path.join(work, "framed"))
    whole = peak_mib(cmds["batch"], work)
    with open(os.path.join(work, "list10.txt"), "w") as f:
        f.writelines(f"photos/{n}\n" for n in names[: max(1, count // 10)])
    fresh(os.path.join(work, "framed"))
    tenth = peak_mib(cmds["batch"].replace("list.txt", "list10.txt"), work)
    print(f"batch peak memory: {whole:.0f} MiB for {count} photos, {tenth:.0f} MiB for {max(1, count // 10)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
