#!/usr/bin/python3
"""Draws every embedded picture of the plug-in and its module icon.

    tools/assets/make_assets.py [--out DIR] [--sheet FILE]

Writes into DIR (default: Assets/ of the source tree) and a review sheet
(default: docs/contact-sheet.png). The output depends only on this code, the
fonts it names and the fixed noise seeds, so two runs give identical bytes.
"""

import argparse
import functools
import io
import math
import os
import struct

import cairo
import numpy as np
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont
from PIL import Image

import gfx
import mockup
from gfx import SS, blur, grid, over, over_all, paint, rgb, shift, smoothstep, solid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT_FONT = "/usr/share/fonts/opentype/lobster/lobster.otf"

# Palette shared by all pictures.
CHARCOAL = rgb(0x2B2C2E)
GOLD = rgb(0xEECC30)
GOLD_DEEP = rgb(0x705E0A)
GOLD_PALE = rgb(0xFFF2B8)


GOLD_RAMP = [  # brightness -> colour of polished gold, from shadow to glint
    (0.00, rgb(0x2A1A04)),
    (0.30, rgb(0x7A560F)),
    (0.55, rgb(0xC39A22)),
    (0.75, rgb(0xEECC30)),
    (0.90, rgb(0xFBE58A)),
    (1.00, rgb(0xFFF8E0)),
]


def ramp(value, stops):
    xs = np.array([p for p, _ in stops])
    cols = np.array([c for _, c in stops])
    v = np.clip(value, 0.0, 1.0)
    return np.stack([np.interp(v, xs, cols[:, i]) for i in range(3)], axis=-1)


def gold_shade(n, gloss=1.0):
    """Polished gold: a warm diffuse term, the sky it mirrors, and a sharp glint."""
    diffuse, specular = gfx.lighting(n, shininess=30.0)
    _, glint = gfx.lighting(n, shininess=220.0)
    # A mirror shows a bright sky where it faces up-left and a dark floor where it faces down-right.
    facing = -(n[..., 0] * 0.55 + n[..., 1] * 0.85)
    sky = gfx.smoothstep(-0.30, 0.45, facing)
    value = 0.04 + 0.26 * diffuse + 0.55 * sky + 0.30 * specular * gloss
    return np.clip(ramp(value, GOLD_RAMP) + (glint * 0.6 * gloss)[..., None], 0.0, 1.0)


# --- knob ----------------------------------------------------------------------

KNOB = 300
KNOB_RIM = 0.38 * KNOB   # outer disc radius
KNOB_CAP = 0.23 * KNOB   # cap edge radius
FLUTES = 30


def knob_layers():
    """The knob's body (opaque, premultiplied) and its coverage, plus the cap's coverage."""
    X, Y = grid(KNOB, KNOB, SS)
    r = np.hypot(X, Y)
    th = np.arctan2(Y, X)

    # Skirt: a shallow cone with a rounded rim.
    rim_round = np.sqrt(np.clip((KNOB_RIM - r) / 6.0, 0.0, 1.0))
    skirt_h = (5.0 + 5.0 * (1.0 - r / KNOB_RIM)) * rim_round
    # Cap: a low dome whose side wall is fluted (scalloped inwards between ridges).
    flute = 0.5 + 0.5 * np.cos(FLUTES * th)
    edge = KNOB_CAP - 3.2 * flute ** 1.5
    wall = gfx.smoothstep(edge, edge - 6.5, r)
    cap_top = 13.0 + 4.0 * (1.0 - (r / KNOB_CAP) ** 2)
    height = skirt_h + wall * cap_top

    n = gfx.normals(height, 1.0 / SS)
    diffuse, specular = gfx.lighting(n, shininess=30.0)

    # Concentric machining marks: a fine random ring pattern (function of radius only).
    rng = np.random.default_rng(7)
    rings = blur(rng.standard_normal(KNOB * SS), 1.2)
    rings = rings / rings.std()
    ring_tex = rings[np.clip((r * SS).astype(int), 0, KNOB * SS - 1)]
    # Brushed metal throws its highlight along the radius that points at the light.
    light_angle = math.atan2(gfx.LIGHT[1], gfx.LIGHT[0])
    conic = np.abs(np.cos(th - light_angle)) ** 10

    albedo = np.where(wall > 0.5, 0.20, 0.135) + 0.012 * ring_tex
    face = wall * gfx.smoothstep(edge - 6.5, edge - 8.5, r)  # flat top of the cap
    # A soft glossy sheen on the cap's top, towards the light.
    sheen = face * np.exp(-(((X + 0.35 * KNOB_CAP) ** 2 + (Y + 0.45 * KNOB_CAP) ** 2) / (0.55 * KNOB_CAP) ** 2))
    shade = albedo * (0.30 + 1.15 * diffuse) + 0.42 * specular + face * 0.13 * conic + 0.05 * sheen \
        + (1.0 - wall) * 0.05 * conic * (r < KNOB_RIM - 3)
    col = np.clip(shade[..., None] * np.array([1.0, 1.01, 1.04])[None, None, :], 0.0, 1.0)

    disc = gfx.smoothstep(KNOB_RIM + 0.5 / SS, KNOB_RIM - 0.5 / SS, r)
    body = gfx.downsample(paint(col, disc))
    cap = gfx.downsample(gfx.smoothstep(edge, edge - 1.0, r))
    return body, cap


def make_knob():
    body, cap = knob_layers()
    disc = body[..., 3]
    # The cap throws a soft shadow on the skirt, the whole knob one on the panel.
    cap_shadow = blur(shift(cap, 4, 6), 4.0) * (1.0 - cap) * 0.8
    body[..., :3] *= (1.0 - cap_shadow)[..., None]
    ground = gfx.drop_shadow(disc, 5, 7, 7.0, 0.62)
    # The body is 80 % opaque; only the shadow fades out beyond it.
    return gfx.translucent_over_shadow(body, 0.8, ground)


def make_knob_glow():
    X, Y = grid(KNOB, KNOB)
    r = np.hypot(X, Y)
    outer = 0.45 * np.exp(-((r - KNOB_RIM) / 1.6) ** 2) + 0.22 * np.exp(-((r - KNOB_RIM) / 6.0) ** 2)
    inner = 0.95 * np.exp(-((r - KNOB_CAP) / 1.4) ** 2) + 0.45 * np.exp(-((r - KNOB_CAP) / 5.0) ** 2)
    alpha = np.clip(outer + inner, 0.0, 1.0)
    core = np.clip(np.exp(-((r - KNOB_CAP) / 1.2) ** 2) + 0.5 * np.exp(-((r - KNOB_RIM) / 1.0) ** 2), 0, 1)
    col = GOLD[None, None, :] * (1.0 - core[..., None] * 0.6) + GOLD_PALE[None, None, :] * core[..., None] * 0.6
    return paint(col, alpha)


# --- buttons -------------------------------------------------------------------

BUTTON_H = 200
BUTTON_MARGIN = 25  # room for the shadow and glow around the body


def pill_sdf(X, Y, w, h):
    """Signed distance to a horizontal pill filling (w, h) less the margin, centred."""
    r = h / 2 - BUTTON_MARGIN
    half_straight = w / 2 - BUTTON_MARGIN - r
    qx = np.maximum(np.abs(X) - half_straight, 0.0)
    return np.hypot(qx, Y) - r


def make_button(w, on):
    h = BUTTON_H
    X, Y = grid(w, h, SS)
    d = pill_sdf(X, Y, w, h)
    # A flat face with a rounded shoulder; rows only depend on y in the straight part,
    # so the middle column stretches without a seam.
    shoulder = np.sqrt(np.clip(-d / 9.0, 0.0, 1.0))
    height = 8.0 * shoulder
    n = gfx.normals(height, 1.0 / SS)
    diffuse, specular = gfx.lighting(n, shininess=22.0)
    base = 0.175 if on else 0.235
    # A faint sheen that runs along the top edge.
    top_line = np.exp(-((d + 4.0) / 1.6) ** 2) * np.clip(-Y / (h / 2 - BUTTON_MARGIN), 0.0, 1.0)
    face_v = 1.0 - 0.10 * np.clip((Y + 40.0) / 80.0, 0.0, 1.0)  # slightly darker towards the bottom
    shade = base * face_v * (0.55 + 0.7 * diffuse) + 0.12 * specular + 0.07 * top_line
    col = np.repeat(np.clip(shade, 0, 1)[..., None], 3, axis=-1) * np.array([1.0, 1.005, 1.02])
    body_mask = gfx.smoothstep(0.5 / SS, -0.5 / SS, d)

    if on:
        # A polished gold rim on the shoulder.
        rim = gfx.smoothstep(-10.5, -9.0, d) * body_mask
        rim_h = 4.5 * np.sqrt(np.clip(1.0 - ((d + 4.8) / 5.2) ** 2, 0.0, 1.0))
        gold = gold_shade(gfx.normals(rim_h, 1.0 / SS), 0.8)
        col = col * (1.0 - rim[..., None]) + gold * rim[..., None]

    body = gfx.downsample(paint(col, body_mask))
    mask = body[..., 3]
    layers = [gfx.drop_shadow(mask, 2, 5, 7.0, 0.75)]
    if on:
        Xs, Ys = grid(w, h)
        ring = np.exp(-((pill_sdf(Xs, Ys, w, h) + 2.0) / 3.0) ** 2)
        glow = np.clip(blur(ring, 6.5) * 2.6, 0.0, 0.9) * (1.0 - mask)
        layers.append(solid(h, w, GOLD, glow))
    layers.append(body)
    return over_all(*layers)


# --- power icons ---------------------------------------------------------------

def power_symbol(colour):
    size = 100

    def draw(ctx):
        ctx.set_line_width(10.0)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        gap = math.radians(42)
        ctx.arc(50, 54, 35, -math.pi / 2 + gap, 1.5 * math.pi - gap)
        ctx.stroke()
        ctx.move_to(50, 9)
        ctx.line_to(50, 50)
        ctx.stroke()

    return solid(size, size, rgb(colour), gfx.shape_mask(size, size, draw))


# --- emblem (logo and module icon) ----------------------------------------------

def draw_emblem(ctx, cx, cy, R):
    """White disc in a gold rim, crossed lower-left to upper-right by a gold band with a white tab."""
    lx, ly = gfx.LIGHT[0], gfx.LIGHT[1]
    # Rim: gold lit from the upper left, with a bright bevel and a dark inner edge.
    g = cairo.LinearGradient(cx + lx * R, cy + ly * R, cx - lx * R, cy - ly * R)
    g.add_color_stop_rgb(0.0, *GOLD_PALE)
    g.add_color_stop_rgb(0.35, *GOLD)
    g.add_color_stop_rgb(1.0, *(GOLD_DEEP * 1.1))
    ctx.arc(cx, cy, R, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    inner = 0.8 * R
    g = cairo.LinearGradient(cx - lx * R, cy - ly * R, cx + lx * R, cy + ly * R)
    g.add_color_stop_rgb(0.0, *GOLD_PALE)
    g.add_color_stop_rgb(0.5, *GOLD)
    g.add_color_stop_rgb(1.0, *GOLD_DEEP)
    ctx.arc(cx, cy, inner + 0.045 * R, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    # White face, faintly shaded so it reads as a slightly domed enamel.
    g = cairo.RadialGradient(cx + lx * 0.4 * inner, cy + ly * 0.4 * inner, 0.1 * inner, cx, cy, inner)
    g.add_color_stop_rgb(0.0, 1.0, 1.0, 1.0)
    g.add_color_stop_rgb(0.75, 0.96, 0.955, 0.94)
    g.add_color_stop_rgb(1.0, 0.84, 0.83, 0.80)
    ctx.arc(cx, cy, inner, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    # The band, clipped to the face.
    ctx.save()
    ctx.arc(cx, cy, inner, 0, 2 * math.pi)
    ctx.clip()
    ctx.translate(cx, cy)
    ctx.rotate(-math.pi / 4)
    bw = 0.34 * R
    # A soft shadow under the band's lower edge lifts it off the face.
    ctx.rectangle(-R, bw, 2 * R, 0.07 * R)
    sh = cairo.LinearGradient(0, bw, 0, bw + 0.07 * R)
    sh.add_color_stop_rgba(0.0, 0.25, 0.2, 0.1, 0.45)
    sh.add_color_stop_rgba(1.0, 0.25, 0.2, 0.1, 0.0)
    ctx.set_source(sh)
    ctx.fill()
    g = cairo.LinearGradient(0, -bw, 0, bw)
    g.add_color_stop_rgb(0.0, *GOLD_RAMP[2][1])
    g.add_color_stop_rgb(0.08, *GOLD_PALE)
    g.add_color_stop_rgb(0.22, *GOLD)
    g.add_color_stop_rgb(0.7, *GOLD_RAMP[2][1])
    g.add_color_stop_rgb(1.0, *GOLD_RAMP[1][1])
    ctx.rectangle(-R, -bw, 2 * R, 2 * bw)
    ctx.set_source(g)
    ctx.fill()
    # Crisp edges so the band reads against the white face even at 16 pixels.
    ctx.set_line_width(max(0.025 * R, 0.35))
    for y, colour in ((-bw, GOLD_RAMP[1][1]), (bw, GOLD_RAMP[0][1])):
        ctx.set_source_rgba(*colour, 0.8)
        ctx.move_to(-R, y)
        ctx.line_to(R, y)
        ctx.stroke()
    # The white tab near the band's upper end.
    tw, th = 0.26 * R, 0.2 * R
    gfx.rounded_rect(ctx, 0.44 * R, -th / 2, tw, th, 0.03 * R)
    ctx.set_source_rgb(1.0, 1.0, 0.99)
    ctx.fill()
    ctx.restore()


def emblem_layer(size, cx, cy, R, w=None, h=None, ss=SS):
    w = size if w is None else w
    h = size if h is None else h
    c = gfx.Canvas(w, h, ss)
    draw_emblem(c.ctx, cx, cy, R)
    return c.array()


def make_icon(size):
    # Small icons are drawn with more supersampling and a little less shadow.
    ss = max(SS, 64 // size) if size < 64 else SS
    R = size * 0.46
    body = emblem_layer(size, size / 2, size / 2 - size * 0.01, R, ss=ss)
    shadow = gfx.drop_shadow(body[..., 3], 0, max(1, size // 48), max(0.6, size / 64.0), 0.45)
    return over(body, shadow)


def write_ico(path, images):
    """Windows icon: small sizes as 32-bit DIBs with an AND mask, 256 as PNG."""
    entries, blobs = [], []
    for size, rgba in images:
        if size >= 256:
            buf = io.BytesIO()
            Image.fromarray(rgba, "RGBA").save(buf, format="PNG", optimize=True)
            blob = buf.getvalue()
        else:
            bgra = rgba[::-1, :, [2, 1, 0, 3]].tobytes()
            mask_row = ((size + 31) // 32) * 4
            mask = bytes(mask_row * size)
            header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(bgra) + len(mask), 0, 0, 0, 0)
            blob = header + bgra + mask
        entries.append((size, blob))
        blobs.append(blob)
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, blob in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(out + b"".join(blobs))


# --- logo ----------------------------------------------------------------------

class CairoPen(BasePen):
    """Feeds font outlines into a cairo path, scaled and placed, y flipped."""

    def __init__(self, glyph_set, ctx, scale, ox, oy):
        super().__init__(glyph_set)
        self.ctx, self.s, self.ox, self.oy = ctx, scale, ox, oy

    def _p(self, pt):
        return self.ox + pt[0] * self.s, self.oy - pt[1] * self.s

    def _moveTo(self, pt):
        self.ctx.move_to(*self._p(pt))

    def _lineTo(self, pt):
        self.ctx.line_to(*self._p(pt))

    def _curveToOne(self, p1, p2, p3):
        self.ctx.curve_to(*self._p(p1), *self._p(p2), *self._p(p3))

    def _closePath(self):
        self.ctx.close_path()


def text_path(ctx, text, font_path, size, x, baseline, tracking=0.0):
    font = TTFont(font_path)
    cmap = font.getBestCmap()
    glyphs = font.getGlyphSet()
    scale = size / font["head"].unitsPerEm
    kern = {}
    if "kern" in font:
        for table in font["kern"].kernTables:
            kern.update(getattr(table, "kernTable", {}))
    names = [cmap[ord(ch)] for ch in text]
    pen_x = x
    for i, name in enumerate(names):
        glyphs[name].draw(CairoPen(glyphs, ctx, scale, pen_x, baseline))
        pen_x += glyphs[name].width * scale + tracking
        if i + 1 < len(names):
            pen_x += kern.get((name, names[i + 1]), 0) * scale
    return pen_x


LOGO_W, LOGO_H = 1000, 213


def make_logo():
    w, h = LOGO_W, LOGO_H
    R = 88.0
    cx, cy = 104.0, 102.0
    emblem = emblem_layer(w, cx, cy, R, w, h)

    def lettering(ctx):
        text_path(ctx, "Vorlen", SCRIPT_FONT, 192.0, 218.0, 160.0, tracking=2.0)

    outline = gfx.shape_mask(w, h, lambda ctx: (lettering(ctx), ctx.set_line_width(13.0),
                                                ctx.set_line_join(cairo.LINE_JOIN_ROUND),
                                                ctx.stroke_preserve(), ctx.fill()))
    fill_hi = gfx.shape_mask(w, h, lambda ctx: (lettering(ctx), ctx.fill()), hi=True)
    # The letters: dark grey, a little lighter at the top, with a soft bevel from the light.
    n = gfx.normals(blur(fill_hi, 2.0 * SS) * 6.0, 1.0 / SS)
    diffuse, specular = gfx.lighting(n, shininess=18.0)
    _, Y = grid(w, h, SS)
    tone = 0.20 - 0.06 * np.clip((Y + 40.0) / 110.0, 0.0, 1.0)
    shade = np.clip(tone * (0.55 + 0.75 * diffuse) + 0.10 * specular, 0.0, 1.0)
    letters = gfx.downsample(paint(np.repeat(shade[..., None], 3, axis=-1), fill_hi))
    white = solid(h, w, (0.97, 0.97, 0.96), outline)
    word = over(letters, white)

    shadow = gfx.drop_shadow(np.maximum(outline, emblem[..., 3]), 3, 6, 5.0, 0.55)
    # The lettering is nearly opaque (alpha 240) and keeps that alpha over its own shadow.
    return over(emblem, gfx.translucent_over_shadow(word, 240.0 / 255.0, shadow))


# --- panel texture -------------------------------------------------------------

def make_panel_texture():
    size = 200
    grain = gfx.periodic_noise(size, size, 0.55, seed=11)
    speck = gfx.periodic_noise(size, size, 1.6, seed=12)
    mottle = gfx.periodic_noise(size, size, 14.0, seed=13)
    # A faint horizontal brushing so the surface reads as a finished material, not noise.
    streak = gfx.periodic_noise(size, size, 0.0, seed=14)
    streak = np.real(np.fft.ifft2(np.fft.fft2(streak) * np.exp(
        -2.0 * math.pi ** 2 * ((np.fft.fftfreq(size)[None, :] * 12.0) ** 2 + (np.fft.fftfreq(size)[:, None] * 0.5) ** 2))))
    streak /= streak.std()
    v = 0.150 + 0.030 * grain + 0.011 * speck + 0.004 * mottle + 0.008 * streak
    col = np.clip(v[..., None] * np.array([1.0, 1.0, 1.03])[None, None, :], 0.0, 1.0)
    return np.round(col * 255.0).astype(np.uint8)


# --- phase-screen pictures -------------------------------------------------------

SCREEN = 300
UNIT = SCREEN / 400.0         # pixels per design unit
GLASS_R = 0.375 * SCREEN      # glass diameter 0.75 of the side
BEZEL_R = 0.87 * SCREEN / 2   # opaque out to here
CELL_DIST, CELL_HW, CELL_HL, CELL_RAD = 64.0, 15.0, 29.0, 7.0  # design units

MODELS = [("stone", 2), ("dplus", 3), ("bipha", 4), ("mf12", 6)]


def cell_frame(X, Y, k, count):
    """Coordinates across (u) and along (v, outwards) the spoke of cell k, in design units."""
    theta = k * 2.0 * math.pi / count
    s, c = math.sin(theta), math.cos(theta)
    xd, yd = X / UNIT, Y / UNIT
    across = s * yd + c * xd
    along = s * xd - c * yd - CELL_DIST
    return across, along


def cell_sdf(across, along, grow=0.0):
    u = np.abs(across) - CELL_HW
    v = np.abs(along) - CELL_HL
    return np.hypot(np.maximum(u, 0), np.maximum(v, 0)) + np.minimum(np.maximum(u, v), 0) - CELL_RAD - grow


def draw_serpentine(ctx):
    """The photo-cell's dark track, a meander across the cell, in the cell's frame (design units)."""
    half_w, half_l, pitch = 10.5, 22.0, 5.5
    rows = int(2 * half_l / pitch)
    y0 = -CELL_DIST - rows * pitch / 2
    ctx.move_to(-half_w, y0)
    for i in range(rows + 1):
        y = y0 + i * pitch
        x_from, x_to = (-half_w, half_w) if i % 2 == 0 else (half_w, -half_w)
        ctx.line_to(x_from, y)
        ctx.line_to(x_to, y)
    ctx.set_line_width(2.4)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.stroke()


def cell_tracks(count):
    def draw(ctx):
        for k in range(count):
            ctx.save()
            ctx.translate(SCREEN / 2, SCREEN / 2)
            ctx.scale(UNIT, UNIT)
            ctx.rotate(k * 2.0 * math.pi / count)
            draw_serpentine(ctx)
            ctx.restore()
    return gfx.shape_mask(SCREEN, SCREEN, draw, hi=True)


def screen_base():
    """Everything the three levels share: the shadow, the bezel, the glass and the lamp hub."""
    X, Y = grid(SCREEN, SCREEN, SS)
    r = np.hypot(X, Y)
    # Bezel profile: a polished rounded ring with a fine step down into the glass.
    t = np.clip((r - GLASS_R) / (BEZEL_R + 1.0 - GLASS_R), 0.0, 1.0)
    bezel_h = 9.0 * np.sin(np.pi * np.clip(t * 0.92 + 0.04, 0, 1)) ** 0.7 + 2.5 * gfx.smoothstep(0.0, 0.12, t)
    bezel_h -= 1.6 * np.exp(-((t - 0.62) / 0.05) ** 2)  # engraved line
    gold = gold_shade(gfx.normals(bezel_h, 1.0 / SS))
    ring = gfx.smoothstep(GLASS_R - 0.5 / SS, GLASS_R + 0.5 / SS, r) * gfx.smoothstep(BEZEL_R + 1.5, BEZEL_R + 0.5, r)
    bezel = gfx.downsample(paint(gold, ring))

    Xs, Ys = grid(SCREEN, SCREEN)
    rs = np.hypot(Xs, Ys)
    outer = gfx.smoothstep(BEZEL_R + 1.5, BEZEL_R + 0.5, rs)
    shadow = gfx.drop_shadow(outer, 3, 5, 5.5, 0.8)

    # Dark glass: nearly black, a touch warmer and lighter towards the upper left.
    glass_mask = gfx.smoothstep(GLASS_R + 1.0, GLASS_R, rs)
    lift = np.clip(1.0 - np.hypot(Xs + 30, Ys + 35) / (1.6 * GLASS_R), 0, 1)
    glass_col = np.array([0.045, 0.040, 0.036])[None, None, :] + lift[..., None] * np.array([0.05, 0.043, 0.035])
    return shadow, bezel, glass_col, glass_mask, (Xs, Ys, rs)


def hub_radius(count):
    # Six cells meet near the centre; a larger hub hides where they would overlap.
    return (41.0 if count > 4 else 19.0) * UNIT


@functools.lru_cache(maxsize=None)
def cell_geometry(count):
    """What a model's three levels share: tile coverage and lighting, the sign, the hub's shading."""
    X, Y = grid(SCREEN, SCREEN, SS)
    r = np.hypot(X, Y)
    tile = np.zeros_like(X)
    socket = np.zeros_like(X)
    height = np.zeros_like(X)
    for k in range(count):
        across, along = cell_frame(X, Y, k, count)
        d = cell_sdf(across, along)
        tile = np.maximum(tile, gfx.smoothstep(0.5 / UNIT / SS, -0.5 / UNIT / SS, d))
        socket = np.maximum(socket, gfx.smoothstep(2.6, 1.6, d))
        height = np.maximum(height, 3.0 * np.sqrt(np.clip(-d / 4.0, 0, 1)))
    diffuse, specular = gfx.lighting(gfx.normals(height, 1.0 / SS), shininess=50.0)
    # A dark socket around each cell separates it from the glass.
    sockets = solid(*X.shape, (0.015, 0.012, 0.01), np.clip(socket - tile, 0, 1) * 0.9)

    # The lamp hub in the centre: a dark metal cap with a small lens.
    hr = hub_radius(count)
    hub_h = 4.0 * np.sqrt(np.clip(1.0 - (r / hr) ** 2, 0, 1))
    hd, hs = gfx.lighting(gfx.normals(hub_h, 1.0 / SS), shininess=35.0)
    hub_grey = 0.12 * (0.4 + 0.9 * hd) + 0.35 * hs
    lens = gfx.smoothstep(0.36 * hr, 0.30 * hr, r)
    hub_mask = gfx.smoothstep(hr + 0.5 / SS, hr - 0.5 / SS, r)
    hub_shadow = solid(*X.shape, (0, 0, 0), gfx.smoothstep(hr + 3.0, hr, r) * 0.6)
    return dict(tile=tile, sockets=sockets, diffuse=diffuse, specular=specular, track=cell_tracks(count),
                hub_grey=hub_grey, lens=lens, hub_mask=hub_mask, hub_shadow=hub_shadow)


def screen_cells(count, level):
    """Cells over the glass, the hub above them, and where the cells throw their glow."""
    g = cell_geometry(count)
    # Level colours: unlit brown, half-lit amber, fully lit warm yellow-orange.
    face = [rgb(0x3B220F), rgb(0x9A5716), rgb(0xFFB23A)][level]
    emit = [0.0, 0.35, 1.0][level]
    col = face[None, None, :] * (0.55 + 0.55 * g["diffuse"][..., None]) + g["specular"][..., None] * 0.35
    if level == 2:
        col = col * 0.85 + np.array([1.0, 0.86, 0.55])[None, None, :] * 0.2
    sign_col = np.array([0.07, 0.035, 0.015]) * (1.0 + emit)
    track = g["track"][..., None]
    col = col * (1.0 - track) + sign_col[None, None, :] * track
    cells = paint(np.clip(col, 0, 1), g["tile"])

    lens = g["lens"][..., None]
    lens_col = [rgb(0x2A1A0C), rgb(0x6E3E12), rgb(0xFFD27A)][level]
    hub_rgb = np.repeat(g["hub_grey"][..., None], 3, -1) * (1 - lens) + lens_col[None, None, :] * lens
    hub = paint(np.clip(hub_rgb, 0, 1), g["hub_mask"])

    layer = gfx.downsample(over(cells, g["sockets"]))
    hub_layer = gfx.downsample(over(hub, g["hub_shadow"]))
    glow_src = gfx.downsample(g["tile"]) * emit
    return layer, hub_layer, glow_src


def make_screen(base, count, level):
    shadow, bezel, glass_col, glass_mask, (Xs, Ys, rs) = base
    cells, hub, glow_src = screen_cells(count, level)

    # Shadow of the bezel on the glass, deepest under its upper-left edge.
    open_glass = blur(shift(glass_mask, 3, 4), 4.0)
    inner_shade = np.clip(1.0 - open_glass, 0, 1) * 0.85
    glass = paint(glass_col, glass_mask)
    layers = [glass]
    if level > 0:
        warm = np.clip(blur(glow_src, 9.0) * (1.3 if level == 2 else 0.9), 0, 0.8)
        layers.append(solid(SCREEN, SCREEN, rgb(0xFF8A1E) if level == 2 else rgb(0x9A4A10), warm * glass_mask))
    cells = cells * glass_mask[..., None]
    layers.append(cells)
    if level == 2:
        bloom = np.clip(blur(glow_src, 3.0) * 0.45, 0, 0.45) * glass_mask * (1.0 - 0.85 * glow_src)
        layers.append(solid(SCREEN, SCREEN, rgb(0xFFC860), bloom))
    layers.append(hub)
    layers.append(solid(SCREEN, SCREEN, (0.0, 0.0, 0.0), inner_shade * glass_mask))
    # A soft reflection on the glass from the light above left.
    refl = np.clip(1.0 - np.hypot((Xs + 38) / 70.0, (Ys + 52) / 42.0), 0, 1) ** 2 * 0.10
    rim_refl = np.exp(-((rs - (GLASS_R - 5.0)) / 2.2) ** 2) * np.clip(-(Xs + Ys) / (1.4 * GLASS_R), 0, 1) * 0.12
    layers.append(solid(SCREEN, SCREEN, (1.0, 0.97, 0.9), (refl + rim_refl) * glass_mask))
    inside = over_all(*layers)
    return over_all(shadow, bezel, inside)


# --- contact sheet -------------------------------------------------------------

def checkerboard(w, h, cell=10):
    yy, xx = np.mgrid[0:h, 0:w]
    v = np.where(((xx // cell) + (yy // cell)) % 2 == 0, 0.62, 0.52)
    return np.repeat(v[..., None], 3, -1)


def flow(items, width, pad):
    """Lays (name, picture) items out left to right in rows no wider than width."""
    rows, row, x = [], [], pad
    for name, img in items:
        w = max(img.shape[1], 7 * len(name))  # room for the label
        if x + w + pad > width and row:
            rows.append(row)
            row, x = [], pad
        row.append((name, img, x))
        x += w + pad
    return rows + [row]


def contact_sheet(path, pictures, zoomed, extra=()):
    """pictures: (name, RGBA uint8) at 1x; zoomed: (name, RGBA uint8) shown at 2x; extra: shown as given."""
    pad, label_h, width = 16, 18, 1600
    rows = flow(pictures, width, pad)
    big_rows = flow([(n, np.asarray(Image.fromarray(i, "RGBA").resize((i.shape[1] * 2, i.shape[0] * 2), Image.LANCZOS)))
                     for n, i in zoomed], width, pad)
    all_rows = rows + big_rows + [[(name, img, pad)] for name, img in extra]
    height = pad + sum(label_h + max(i.shape[0] for _, i, _ in r) + pad for r in all_rows)
    sheet = np.zeros((height, width, 3)) + 0.57
    placements, y = [], pad
    for r in all_rows:
        for name, img, x in r:
            h, w = img.shape[:2]
            cb = checkerboard(w, h)
            a = img[..., 3:4] / 255.0
            sheet[y + label_h:y + label_h + h, x:x + w] = img[..., :3] / 255.0 * a + cb * (1 - a)
            placements.append((name, x, y))
        y += label_h + max(i.shape[0] for _, i, _ in r) + pad
    out = Image.fromarray(np.round(sheet * 255).astype(np.uint8), "RGB")
    surf = cairo.ImageSurface.create_for_data(bytearray(np.dstack([np.asarray(out)[..., ::-1], np.full((height, width), 255, np.uint8)]).tobytes()),
                                              cairo.FORMAT_RGB24, width, height)
    ctx = cairo.Context(surf)
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(12)
    ctx.set_source_rgb(0.08, 0.08, 0.08)
    for name, x, y in placements:
        ctx.move_to(x, y + 13)
        ctx.show_text(name)
    surf.flush()
    data = np.ndarray((height, width, 4), np.uint8, surf.get_data(), strides=(surf.get_stride(), 4, 1))
    Image.fromarray(data[..., [2, 1, 0]].copy(), "RGB").save(path, format="PNG", optimize=True)


# --- main ----------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "Assets"))
    parser.add_argument("--sheet", default=os.path.join(ROOT, "docs", "contact-sheet.png"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.sheet:
        os.makedirs(os.path.dirname(args.sheet), exist_ok=True)

    written = []

    def save(names, layers, palette):
        paths = [os.path.join(args.out, name) for name in names]
        gfx.save_pngs(layers, paths, palette)
        for name, path in zip(names, paths):
            written.append((name, np.asarray(Image.open(path).convert("RGBA"))))

    save(["knob.png"], [make_knob()], True)
    save(["knob_glow.png"], [make_knob_glow()], False)
    save(["button_wide_off.png"], [make_button(400, False)], True)
    save(["button_wide_on.png"], [make_button(400, True)], False)
    save(["button_circle_off.png"], [make_button(200, False)], True)
    save(["button_circle_on.png"], [make_button(200, True)], False)
    save(["logo.png"], [make_logo()], True)
    texture = make_panel_texture()
    Image.fromarray(texture, "RGB").save(os.path.join(args.out, "panel_texture.jpg"), format="JPEG",
                                         quality=92, optimize=False, progressive=False, subsampling=0)
    written.append(("panel_texture.jpg (2x2 tiles)", np.dstack([np.tile(texture, (2, 2, 1)),
                                                                 np.full((400, 400), 255, np.uint8)])))
    save(["power_off.png"], [power_symbol(0xAAACB1)], True)
    save(["power_on.png"], [power_symbol(0xE6C419)], False)

    base = screen_base()
    for model, count in MODELS:
        names = ["screen_%s_%d.png" % (model, level) for level in range(3)]
        layers = [make_screen(base, count, level) for level in range(3)]
        # The three levels of a model share one palette. One picture is stored with full
        # alpha, as the catalogue lists it; the rest are palette pictures.
        rgba_levels = [0] if model == "dplus" else []
        for level in rgba_levels:
            save([names[level]], [layers[level]], False)
        keep = [i for i in range(3) if i not in rgba_levels]
        save([names[i] for i in keep], [layers[i] for i in keep], True)

    icons = []
    for size in (16, 32, 48, 256):
        rgba = gfx.to_rgba8(make_icon(size))
        Image.fromarray(rgba, "RGBA").save(os.path.join(args.out, "icon_%d.png" % size), format="PNG", optimize=True)
        icons.append((size, rgba))
        written.append(("icon_%d.png" % size, rgba))
    write_ico(os.path.join(args.out, "icon.ico"), icons)

    if args.sheet:
        pick = dict(written)
        zoomed = [(n + " @2x", pick[n]) for n in ("knob.png", "knob_glow.png", "button_wide_off.png",
                                                  "button_wide_on.png", "button_circle_off.png",
                                                  "button_circle_on.png", "screen_mf12_2.png")]
        still = np.asarray(mockup.mockup(args.out).convert("RGBA"))
        contact_sheet(args.sheet, written, zoomed, [("in place, window at its default size (review still)", still)])


if __name__ == "__main__":
    main()
