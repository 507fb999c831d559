#!/usr/bin/python3
"""Resize quality, measured: the bench's 12-megapixel photo-like JPEG fitted
to 704 x 528 by the program (its default resize and --smooth), ImageMagick,
GraphicsMagick, libvips and Pillow, each compared with a float area-average of
the full decode (PSNR and SSIM over the three colours); and a zone plate
shrunk into the frame, whose corners hold only frequencies above the
destination's limit and should come out flat grey (their standard deviation,
lower is better); and, where the public test suites are at hand, a real
photo (4608 x 1976, a harbour with sparkling water) fitted to 704 x 301 the
same ways. Every output is lossless (PNG), so only the resize shows.

Run through bench/run.sh --quality, or directly:
  /usr/bin/python3 bench/quality.py --exe build/quorvel
numpy and Pillow come from Debian's python3-numpy and python3-pil."""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
IM = "/usr/bin/convert"
GM = "gm"
W, H = 704, 528         # the photo's size in the frame (4000 x 3000 fitted /Z)
FW, FH = 704, 576       # the frame
ZONE = 2000             # zone plate side; it takes 576 x 576 in the frame


def sh(cmd, cwd, out=None):
    """Runs cmd; with `out`, the file it must make (the program exits with 1
    when it wrote a picture, so the exit code says nothing here)."""
    if out:
        path = os.path.join(cwd, out)
        if os.path.exists(path):
            os.remove(path)
    subprocess.run(cmd, shell=True, check=not out, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if out and not os.path.exists(path):
        sys.exit(f"{cmd}: made no {out}")


def load(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)


def area_1d(img, m, axis):
    """Averages the n samples along `axis` into m, each destination sample
    the mean of the source interval [j n / m, (j + 1) n / m), partial
    samples at its ends counted by the part inside: differences of the
    running integral of the samples, taken as constant across each."""
    img = np.moveaxis(img, axis, 0)
    n = img.shape[0]
    integral = np.concatenate([np.zeros((1,) + img.shape[1:]), np.cumsum(img, axis=0)])

    def at(x):  # the integral from 0 to x
        k = np.minimum(np.floor(x).astype(int), n - 1)
        frac = (x - k).reshape((-1,) + (1,) * (img.ndim - 1))
        return integral[k] + frac * img[k]

    edges = np.arange(m + 1) * (n / m)
    out = (at(edges[1:]) - at(edges[:-1])) / (n / m)
    return np.moveaxis(out, 0, axis)


def area_average(img, w, h):
    return area_1d(area_1d(img, h, 0), w, 1)


def gaussian_blur(x, sigma=1.5, radius=5):
    """Separable Gaussian, the valid part only."""
    t = np.arange(-radius, radius + 1)
    k = np.exp(-t * t / (2 * sigma * sigma))
    k /= k.sum()
    n = 2 * radius
    rows = sum(k[i] * x[i:x.shape[0] - n + i] for i in range(n + 1))
    return sum(k[i] * rows[:, i:x.shape[1] - n + i] for i in range(n + 1))


def ssim(a, b):
    """Mean SSIM (Gaussian window, sigma 1.5) over the three colours."""
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    values = []
    for c in range(3):
        x, y = a[:, :, c], b[:, :, c]
        mx, my = gaussian_blur(x), gaussian_blur(y)
        vx = gaussian_blur(x * x) - mx * mx
        vy = gaussian_blur(y * y) - my * my
        cxy = gaussian_blur(x * y) - mx * my
        m = ((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))
        values.append(m.mean())
    return float(np.mean(values))


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255 * 255 / mse)


def make_pictures(work):
    if not os.path.exists(os.path.join(work, "photo.ppm")):
        sh(f"{IM} -seed 11 -size 4000x3000 plasma:fractal -blur 0x2 photo.ppm", work)
    if not os.path.exists(os.path.join(work, "in.jpg")):
        sh(f"{IM} photo.ppm -quality 92 in.jpg", work)
    zone = os.path.join(work, "zone.png")
    if not os.path.exists(zone):
        # Phase pi r^2 / (2 R): the frequency r / (2 R) cycles a pixel grows
        # from 0 at the centre to 0.5 at the corners (R, the corner's
        # distance), so the source itself never aliases.
        y, x = np.mgrid[0:ZONE, 0:ZONE] + 0.5 - ZONE / 2
        r2 = x * x + y * y
        big_r = np.sqrt(2) * ZONE / 2
        v = 127.5 + 127.5 * np.cos(np.pi * r2 / (2 * big_r))
        Image.fromarray(np.round(v).astype(np.uint8), "L").convert("RGB").save(zone)


def photo_jobs(exe, src, w, h, tag):
    fit = f"-resize {w}x{h}!"
    return [
        ("Quorvel (default resize)", f"{exe} {src} {tag}q_default.png /Z", f"{tag}q_default.png", True),
        ("Quorvel --smooth", f"{exe} {src} {tag}q_smooth.png /Z --smooth", f"{tag}q_smooth.png", True),
        ("ImageMagick -filter Catrom", f"{IM} {src} -filter Catrom {fit} {tag}im.png", f"{tag}im.png", False),
        ("GraphicsMagick -filter Catrom", f"{GM} convert {src} -filter Catrom {fit} {tag}gm.png", f"{tag}gm.png",
         False),
        ("vipsthumbnail (shrink-on-load)", f"vipsthumbnail {src} -s {w}x{h}! -o {tag}vips.png", f"{tag}vips.png",
         False),
        ("Pillow BICUBIC", f"/usr/bin/python3 -c \"from PIL import Image; "
         f"Image.open('{src}').convert('RGB').resize(({w},{h}), Image.BICUBIC).save('{tag}pil.png')\"",
         f"{tag}pil.png", False),
    ]


def photo_table(exe, work, src, w, h, tag, title):
    sh(f"djpeg -ppm -outfile {tag}full.ppm {src}", work)
    reference = area_average(load(os.path.join(work, f"{tag}full.ppm")), w, h)
    print(f"{title} fitted to {w} x {h}, against a float area-average of the full decode")
    print(f"{'pipeline':34} {'PSNR dB':>8} {'SSIM':>7}")
    for name, cmd, out, ours in photo_jobs(exe, src, w, h, tag):
        sh(cmd, work, out)
        img = load(os.path.join(work, out))
        if ours:
            img = picture_in_frame(img, w, h)
        print(f"{name:34} {psnr(img, reference):8.2f} {ssim(img, reference):7.4f}", flush=True)


def zone_jobs(exe):
    s = 576
    fit = f"-resize {s}x{s}!"
    return [
        ("Quorvel (default resize)", f"{exe} zone.png zq_default.png /Z", "zq_default.png", True),
        ("Quorvel --smooth", f"{exe} zone.png zq_smooth.png /Z --smooth", "zq_smooth.png", True),
        ("ImageMagick -filter Catrom", f"{IM} zone.png -filter Catrom {fit} zim.png", "zim.png", False),
        ("GraphicsMagick -filter Catrom", f"{GM} convert zone.png -filter Catrom {fit} zgm.png", "zgm.png", False),
        ("vipsthumbnail", f"vipsthumbnail zone.png -s {s}x{s}! -o zvips.png", "zvips.png", False),
        ("Pillow BICUBIC", f"/usr/bin/python3 -c \"from PIL import Image; "
         f"Image.open('zone.png').convert('RGB').resize(({s},{s}), Image.BICUBIC).save('zpil.png')\"", "zpil.png", False),
    ]


def picture_in_frame(img, w, h):
    """The picture's box of a framed output (centred as the fit centres it)."""
    if img.shape[0] == h and img.shape[1] == w:
        return img
    y, x = (FH - h) // 2, (FW - w) // 2
    return img[y:y + h, x:x + w]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "quorvel"))
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "quorvel-bench"))
    args = ap.parse_args()
    exe = os.path.abspath(args.exe)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    make_pictures(work)

    photo_table(exe, work, "in.jpg", W, H, "", "4000 x 3000 photo-like JPEG (the bench's in.jpg)")
    suites = os.environ.get("QUORVEL_TESTSUITES", os.path.join(ROOT, "..", "shared", "testsuites"))
    harbour = os.path.join(suites, "realworld", "files", "exif-samples-HMD_Nokia_8.3_5G.jpg")
    if os.path.exists(harbour):
        with open(harbour, "rb") as f, open(os.path.join(work, "harbour.jpg"), "wb") as g:
            g.write(f.read())
        print()
        photo_table(exe, work, "harbour.jpg", 704, 301, "h_", "4608 x 1976 real photo (a harbour, from the test suites)")
    else:
        print(f"\n(no {harbour}: the real photo's table left out)")

    print(f"\nzone plate {ZONE} x {ZONE} into 576 x 576: standard deviation of the four 64 x 64 corners "
          "(flat grey wanted)")
    print(f"{'pipeline':34} {'std dev':>8}")
    for name, cmd, out, ours in zone_jobs(exe):
        sh(cmd, work, out)
        img = load(os.path.join(work, out))
        if ours:
            img = picture_in_frame(img, 576, 576)
        n = 64
        corners = [img[:n, :n], img[:n, -n:], img[-n:, :n], img[-n:, -n:]]
        print(f"{name:34} {np.mean([c[:, :, 1].std() for c in corners]):8.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
