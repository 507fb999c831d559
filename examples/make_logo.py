#!/usr/bin/env python3
"""Draws examples/logo.png, the transparent logo of the README's gallery: a
ring of soft translucency around a solid disc and star, on nothing. Drawn at
four times the size and scaled down, so every edge is antialiased."""
import math
import os

from PIL import Image, ImageDraw

SCALE = 4
W, H = 360, 240


def star(cx, cy, outer, inner, points=5):
    pts = []
    for i in range(2 * points):
        r = outer if i % 2 == 0 else inner
        t = math.pi * i / points - math.pi / 2
        pts.append((cx + r * math.cos(t), cy + r * math.sin(t)))
    return pts


def main():
    w, h = W * SCALE, H * SCALE
    logo = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    cx, cy = w // 2, h // 2
    # A translucent amber ring, fading outwards.
    ring = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(ring)
    for k in range(40):
        r = 110 * SCALE - k * SCALE
        a = int(20 + 200 * k / 39)
        d.ellipse((cx - r, cy - r, cx + r, cy + r), outline=(255, 170, 40, a), width=SCALE + 1)
    logo = Image.alpha_composite(logo, ring)
    d = ImageDraw.Draw(logo)
    # A solid disc, a white star on it, and two half-transparent bars.
    r = 68 * SCALE
    d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(30, 90, 200, 255))
    d.polygon(star(cx, cy, 58 * SCALE, 24 * SCALE), fill=(255, 255, 255, 255))
    d.rounded_rectangle((16 * SCALE, cy - 10 * SCALE, cx - 118 * SCALE, cy + 10 * SCALE), 10 * SCALE,
                        fill=(220, 40, 80, 160))
    d.rounded_rectangle((cx + 118 * SCALE, cy - 10 * SCALE, w - 16 * SCALE, cy + 10 * SCALE), 10 * SCALE,
                        fill=(220, 40, 80, 160))
    logo = logo.resize((W, H), Image.LANCZOS)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "logo.png")
    logo.save(out, optimize=True)


if __name__ == "__main__":
    main()
