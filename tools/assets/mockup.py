"""A still of the plug-in window at its default size, built from the generated pictures.

It follows the window's layout rules closely enough to judge the pictures in
place (gradients, panel, tiled texture, knobs, buttons, screen and logo); it
is a review aid, not a rendering of the real editor.
"""

import os

import numpy as np
from PIL import Image


def radial(w, h, c1, p1, c2, p2):
    ys, xs = np.mgrid[0:h, 0:w] + 0.5
    radius = np.hypot(p2[0] - p1[0], p2[1] - p1[1])
    t = np.clip(np.hypot(xs - p1[0], ys - p1[1]) / radius, 0, 1)[..., None]
    return np.asarray(c1, float) * (1 - t) + np.asarray(c2, float) * t


def argb(v):
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255)


def rounded_mask(w, h, x, y, rw, rh, r):
    ys, xs = np.mgrid[0:h, 0:w] + 0.5
    qx = np.maximum(np.abs(xs - (x + rw / 2)) - (rw / 2 - r), 0)
    qy = np.maximum(np.abs(ys - (y + rh / 2)) - (rh / 2 - r), 0)
    return np.clip(r + 0.5 - np.hypot(qx, qy), 0, 1)


def mockup(assets, scale=1):
    W, H = 900 * scale, 350 * scale
    s = float(scale)
    img = Image.fromarray(np.uint8(radial(W, H, argb(0xEDCC3A), (0.25 * W, 0.06 * H),
                                          argb(0x705E0A), (0.85 * W, 0.99 * H))), "RGB").convert("RGBA")

    def load(name):
        return Image.open(os.path.join(assets, name)).convert("RGBA")

    def place(pic, x, y, w, h, opacity=1.0):
        pic = pic.resize((max(1, round(w)), max(1, round(h))), Image.LANCZOS)
        if opacity < 1.0:
            a = np.asarray(pic).copy()
            a[..., 3] = (a[..., 3] * opacity).astype(np.uint8)
            pic = Image.fromarray(a, "RGBA")
        img.alpha_composite(pic, (round(x), round(y)))

    # Panel: gradient, texture at half opacity, two outlines.
    P = (25 * s, 44 * s, 848 * s, 264 * s)
    panel = radial(W, H, argb(0xAAABAC), (0.3 * W, 0.15 * H), argb(0x191A1A), (0.75 * W, 1.1 * H))
    m = rounded_mask(W, H, *P, 25 * s)[..., None]
    base = np.asarray(img, float)[..., :3]
    base = base * (1 - m) + panel * m
    tex = np.asarray(Image.open(os.path.join(assets, "panel_texture.jpg")).convert("RGB"), float)
    if scale != 1:
        tex = np.asarray(Image.fromarray(np.uint8(tex)).resize((200 * scale, 200 * scale), Image.LANCZOS), float)
    tiled = np.tile(tex, (H // tex.shape[0] + 1, W // tex.shape[1] + 1, 1))[:H, :W]
    mt = rounded_mask(W, H, P[0] + 3 * s, P[1] + 3 * s, P[2] - 3 * s, P[3] - 3 * s, 25 * s)[..., None] * 0.5
    base = base * (1 - mt) + tiled * mt
    edge = np.clip(m - rounded_mask(W, H, P[0] + 2 * s, P[1] + 2 * s, P[2] - 4 * s, P[3] - 4 * s, 23 * s)[..., None], 0, 1)
    base = base * (1 - edge) + np.array(argb(0x191A1A)) * edge
    img = Image.fromarray(np.uint8(np.clip(base, 0, 255)), "RGB").convert("RGBA")

    # Screen backdrop and the lit picture inside the glass.
    sx, sy, sw = 360 * s, 100 * s, 179 * s
    d = sw * 1.046 / 0.87
    place(load("screen_stone_0.png"), sx + sw / 2 - d / 2, sy + sw / 2 - d / 2, d, d)
    place(load("screen_stone_1.png"), sx + sw / 2 - d / 2, sy + sw / 2 - d / 2, d, d)

    knob, glow = load("knob.png"), load("knob_glow.png")
    for (x, y, k), hovered in zip([(151, 115, 179), (567, 115, 179), (52, 82, 89), (757, 82, 89)], [False, True, False, False]):
        place(knob, x * s, (y - 0.1 * k) * s, k * s, k * s)
        if hovered:
            place(glow, x * s, (y - 0.1 * k) * s, k * s, k * s)

    # Model buttons: caps from the end squares, middle stretched from column 200.
    for i, x in enumerate([254, 356, 458, 561]):
        pic = load("button_wide_on.png" if i == 0 else "button_wide_off.png")
        bw, bh = 86 * s, 33 * s
        place(pic.crop((0, 0, 200, 200)), x * s, 53 * s, bh, bh)
        place(pic.crop((200, 0, 201, 200)), x * s + bh, 53 * s, bw - 2 * bh, bh)
        place(pic.crop((200, 0, 400, 200)), x * s + bw - bh, 53 * s, bh, bh)

    # On/off button: circle background, icon over the middle 40 %.
    place(load("button_circle_off.png"), 828 * s, 6 * s, 33 * s, 33 * s)
    place(load("power_on.png"), (828 + 0.3 * 33) * s, (6 + 0.3 * 33) * s, 0.4 * 33 * s, 0.4 * 33 * s)

    logo = load("logo.png")
    box = Image.fromarray((np.asarray(logo)[..., 3] > 40).astype(np.uint8) * 255).getbbox()
    visible = logo.crop(box)
    lh = 0.732 * 33 * s
    place(visible, P[0], 6 * s + 16.5 * s - lh / 2, visible.width * lh / visible.height, lh)
    return img.convert("RGB")


if __name__ == "__main__":
    import sys
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    mockup(os.path.join(root, "Assets"), int(sys.argv[2]) if len(sys.argv) > 2 else 1).save(sys.argv[1])
