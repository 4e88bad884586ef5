"""Small raster toolkit for the asset generator.

Pictures are composed as premultiplied RGBA float arrays (rows, columns, 4)
in 0..1. Vector shapes are drawn with cairo at SS times the final size and
box-filtered down, which gives clean edges; soft effects (shadows, glows)
are blurred at the final size, where they are cheap.
"""

import math

import cairo
import numpy as np
from PIL import Image

SS = 4  # supersampling factor for vector drawing and shading

# One light for every picture: from the upper left, a little above the surface.
LIGHT = np.array([-0.55, -0.65, 0.85])
LIGHT = LIGHT / np.linalg.norm(LIGHT)


# --- colours -------------------------------------------------------------------

def rgb(hex_rgb):
    """0xRRGGBB to a float triple."""
    return np.array([(hex_rgb >> 16) & 255, (hex_rgb >> 8) & 255, hex_rgb & 255], dtype=np.float64) / 255.0


def solid(h, w, colour, alpha):
    """A premultiplied layer of one colour; alpha may be a scalar or an (h, w) array."""
    a = np.broadcast_to(np.asarray(alpha, dtype=np.float64), (h, w))
    out = np.empty((h, w, 4))
    out[..., :3] = a[..., None] * np.asarray(colour)[None, None, :]
    out[..., 3] = a
    return out


def paint(colour_map, alpha):
    """Premultiplied layer from an (h, w, 3) colour map and an (h, w) alpha."""
    out = np.empty(colour_map.shape[:2] + (4,))
    out[..., :3] = colour_map * alpha[..., None]
    out[..., 3] = alpha
    return out


def over(top, bottom):
    return top + bottom * (1.0 - top[..., 3:4])


def over_all(*layers):
    """Composite layers given from bottom to top."""
    out = layers[0]
    for layer in layers[1:]:
        out = over(layer, out)
    return out


def translucent_over_shadow(body, opacity, shadow):
    """A body drawn at a fixed opacity whose shadow shows only where the body does not cover.

    The body keeps exactly that opacity instead of darkening further over its own shadow.
    """
    coverage = body[..., 3:4]
    return body * opacity + shadow * (1.0 - coverage)


def scale_alpha(layer, factor):
    return layer * np.asarray(factor)[..., None] if np.ndim(factor) else layer * factor


# --- vector drawing at supersampled resolution -----------------------------------

class Canvas:
    """A cairo surface SS times larger than the picture, in picture units."""

    def __init__(self, w, h, ss=SS):
        self.w, self.h, self.ss = w, h, ss
        self.surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w * ss, h * ss)
        self.ctx = cairo.Context(self.surface)
        self.ctx.scale(ss, ss)
        self.ctx.set_antialias(cairo.ANTIALIAS_BEST)

    def array_hi(self):
        """The drawing at full supersampled resolution, premultiplied RGBA."""
        self.surface.flush()
        buf = np.ndarray((self.h * self.ss, self.w * self.ss, 4), np.uint8,
                         self.surface.get_data(), strides=(self.surface.get_stride(), 4, 1))
        bgra = buf.astype(np.float64) / 255.0
        return bgra[..., [2, 1, 0, 3]]

    def array(self):
        return downsample(self.array_hi(), self.ss)

    def mask_hi(self):
        return self.array_hi()[..., 3]

    def mask(self):
        return self.array()[..., 3]


def downsample(a, f=SS):
    if f == 1:
        return a
    h, w = a.shape[0] // f, a.shape[1] // f
    if a.ndim == 2:
        return a.reshape(h, f, w, f).mean(axis=(1, 3))
    return a.reshape(h, f, w, f, a.shape[2]).mean(axis=(1, 3))


def shape_mask(w, h, draw, ss=SS, hi=False):
    """Coverage of whatever draw(ctx) fills, as an (h, w) array (or supersampled)."""
    c = Canvas(w, h, ss)
    c.ctx.set_source_rgba(1, 1, 1, 1)
    draw(c.ctx)
    return c.mask_hi() if hi else c.mask()


def rounded_rect(ctx, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


# --- coordinates and profiles --------------------------------------------------

def grid(w, h, ss=1, cx=None, cy=None):
    """Pixel-centre coordinates relative to (cx, cy) in picture units."""
    cx = w / 2 if cx is None else cx
    cy = h / 2 if cy is None else cy
    ys = (np.arange(h * ss) + 0.5) / ss - cy
    xs = (np.arange(w * ss) + 0.5) / ss - cx
    return np.meshgrid(xs, ys)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


# --- blur ----------------------------------------------------------------------

def _kernel(sigma):
    radius = max(1, int(math.ceil(3.0 * sigma)))
    k = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    return k / k.sum(), radius


def blur(a, sigma, wrap=False):
    """Separable gaussian blur of an (h, w) or (h, w, c) array; zero or periodic edges."""
    if sigma <= 0:
        return a
    k, r = _kernel(sigma)
    out = a
    for axis in range(min(2, out.ndim)):
        if wrap:
            padded = out
        else:
            pad = [(0, 0)] * out.ndim
            pad[axis] = (r, r)
            padded = np.pad(out, pad)
        acc = np.zeros_like(out)
        n = out.shape[axis]
        for i, weight in enumerate(k):
            if wrap:
                acc += weight * np.roll(padded, r - i, axis=axis)
            else:
                acc += weight * np.take(padded, range(i, i + n), axis=axis)
        out = acc
    return out


def shift(a, dx, dy):
    """Move an array by whole pixels, filling with zeros."""
    out = np.zeros_like(a)
    h, w = a.shape[:2]
    ys, yd = (slice(0, h - dy), slice(dy, h)) if dy >= 0 else (slice(-dy, h), slice(0, h + dy))
    xs, xd = (slice(0, w - dx), slice(dx, w)) if dx >= 0 else (slice(-dx, w), slice(0, w + dx))
    out[yd, xd] = a[ys, xs]
    return out


def drop_shadow(mask, dx, dy, sigma, strength, colour=(0.0, 0.0, 0.0)):
    m = blur(shift(mask, dx, dy), sigma) * strength
    return solid(mask.shape[0], mask.shape[1], colour, np.clip(m, 0, 1))


# --- height-field lighting -----------------------------------------------------

def normals(height, px=1.0):
    """Unit surface normals of a height field sampled every px picture units."""
    gy, gx = np.gradient(height, px)
    n = np.stack([-gx, -gy, np.ones_like(height)], axis=-1)
    return n / np.linalg.norm(n, axis=-1, keepdims=True)


def lighting(n, shininess=30.0):
    """Diffuse and specular terms for the shared light, viewer straight above."""
    diffuse = np.clip(n @ LIGHT, 0.0, 1.0)
    half = LIGHT + np.array([0.0, 0.0, 1.0])
    half = half / np.linalg.norm(half)
    specular = np.clip(n @ half, 0.0, 1.0) ** shininess
    return diffuse, specular


def periodic_noise(h, w, sigma, seed):
    """Seamless noise: white noise low-passed in the frequency domain, scaled to unit deviation."""
    rng = np.random.default_rng(seed)
    white = rng.standard_normal((h, w))
    if sigma > 0:
        fy = np.fft.fftfreq(h)[:, None]
        fx = np.fft.fftfreq(w)[None, :]
        gain = np.exp(-2.0 * (math.pi * sigma) ** 2 * (fx ** 2 + fy ** 2))
        white = np.real(np.fft.ifft2(np.fft.fft2(white) * gain))
    return (white - white.mean()) / (white.std() + 1e-12)


# --- output --------------------------------------------------------------------

def to_rgba8(layer):
    """Premultiplied float layer to straight-alpha 8-bit RGBA."""
    a = np.clip(layer[..., 3], 0.0, 1.0)
    safe = np.where(a > 1e-6, a, 1.0)
    colour = np.clip(layer[..., :3] / safe[..., None], 0.0, 1.0)
    out = np.empty(layer.shape[:2] + (4,), np.uint8)
    out[..., :3] = np.round(colour * 255.0).astype(np.uint8)
    out[..., 3] = np.round(a * 255.0).astype(np.uint8)
    out[out[..., 3] == 0] = 0
    return out


def to_image(layer):
    return Image.fromarray(to_rgba8(layer), "RGBA")


# Bayer 4 x 4 thresholds in (0, 1): a fixed pattern, so equal pixels at the same place get the same entry.
BAYER4 = (np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]) + 0.5) / 16.0


def _premultiplied(rgba8):
    """Straight 8-bit RGBA (n, 4) to premultiplied floats in 0..255."""
    p = rgba8.astype(np.float64)
    p[:, :3] *= p[:, 3:4] / 255.0
    return p


def _nearest(pixels, entries, chunk=65536):
    """Index of the nearest entry for each pixel, and the squared distance (premultiplied space)."""
    norms = (entries ** 2).sum(1)
    idx = np.empty(len(pixels), np.int64)
    dist = np.empty(len(pixels))
    for s in range(0, len(pixels), chunk):
        x = pixels[s:s + chunk]
        d = norms[None, :] - 2.0 * x @ entries.T
        i = np.argmin(d, axis=1)
        idx[s:s + chunk] = i
        dist[s:s + chunk] = np.maximum(d[np.arange(len(x)), i] + (x ** 2).sum(1), 0.0)
    return idx, dist


def _straight8(premul):
    """Premultiplied entries back to straight 8-bit RGBA."""
    a = np.clip(np.round(premul[:, 3]), 0, 255)
    safe = np.where(a > 0, a, 1.0)
    rgb = np.clip(np.round(premul[:, :3] * 255.0 / safe[:, None]), 0, 255)
    rgb[a == 0] = 0
    return np.concatenate([rgb, a[:, None]], 1).astype(np.uint8)


def _palette(pixels, seed, rounds=4):
    """Entries (premultiplied) for the pixels: libimagequant's choice, refined by a few Lloyd rounds.

    libimagequant picks the colours well but may keep entries far from every pixel; the rounds move
    each entry to the mean of the pixels nearest to it and re-seed unused ones where the error is
    largest. Entry 0 stays fully transparent, so clear pixels stay exactly clear.
    """
    entries = np.vstack([np.zeros((1, 4)), _premultiplied(seed[seed[:, 3] > 0])])
    for _ in range(rounds):
        idx, dist = _nearest(pixels, entries)
        counts = np.bincount(idx, minlength=len(entries)).astype(np.float64)
        sums = np.stack([np.bincount(idx, pixels[:, c], minlength=len(entries)) for c in range(4)], 1)
        used = counts > 0
        entries[used] = sums[used] / counts[used, None]
        entries[0] = 0.0
        spare = np.nonzero(~used)[0]
        spare = spare[spare != 0]
        if len(spare):
            worst = np.argsort(-dist, kind="stable")[:len(spare)]
            entries[spare] = pixels[worst]
        entries = _premultiplied(_straight8(entries))
    return entries


def _knoll_dither(pixels, entries, thresholds, candidates=4):
    """Ordered dithering for an arbitrary palette (pattern dithering after Knoll).

    Each pixel gets a short list of entries whose mean approaches its colour, chosen by error
    feedback within the pixel only; the threshold pattern picks one of them, sorted by brightness.
    No error travels between pixels, so no pixel can drift to a colour far from its own.
    """
    luma = entries[:, :3] @ np.array([0.299, 0.587, 0.114]) + entries[:, 3] * 1e-3
    picks = np.empty((len(pixels), candidates), np.int64)
    error = np.zeros_like(pixels)
    nearest, _ = _nearest(pixels, entries)
    # A candidate may lie at most twice as far from the pixel as its nearest entry (plus a level):
    # where the palette is sparse, the feedback would otherwise reach for unrelated colours.
    reach = 2.0 * np.abs(pixels - entries[nearest]).max(1) + 1.0
    for i in range(candidates):
        pick, _ = _nearest(pixels + error, entries)
        far = np.abs(pixels - entries[pick]).max(1) > reach
        picks[:, i] = np.where(far, nearest, pick)
        error += pixels - entries[picks[:, i]]
    order = np.argsort(luma[picks], axis=1, kind="stable")
    ranked = np.take_along_axis(picks, order, axis=1)
    slot = np.minimum((thresholds * candidates).astype(np.int64), candidates - 1)
    return ranked[np.arange(len(pixels)), slot]


def quantize(images):
    """256-colour palette images with a transparency table, one palette for all given pictures.

    All pictures are mapped through one palette with a fixed dither pattern, so pixels that are
    equal in the pictures stay equal in the files and pictures meant to be blended stay registered.
    Pictures with at most 256 colours keep them exactly.
    """
    arrays = [np.asarray(im.convert("RGBA")) for im in images]
    h, w = arrays[0].shape[:2]
    rgba = np.concatenate([a.reshape(-1, 4) for a in arrays])
    pixels = _premultiplied(rgba)
    distinct = np.unique(rgba, axis=0)
    if len(distinct) <= 256:
        entries = _premultiplied(distinct)
        index, _ = _nearest(pixels, entries)
    else:
        stack = Image.fromarray(np.concatenate(arrays, 0), "RGBA")
        seed = np.array(stack.quantize(colors=255, method=Image.Quantize.LIBIMAGEQUANT).getpalette("RGBA")).reshape(-1, 4)
        entries = _palette(pixels, seed)
        ys, xs = np.mgrid[0:h, 0:w]
        thresholds = np.tile(BAYER4[ys % 4, xs % 4].ravel(), len(arrays))
        index = _knoll_dither(pixels, entries, thresholds)
    table = _straight8(entries)
    out = []
    for k in range(len(arrays)):
        img = Image.fromarray(index[k * h * w:(k + 1) * h * w].reshape(h, w).astype(np.uint8), "P")
        img.putpalette(table[:, :3].ravel().tolist(), "RGB")
        img.info["transparency"] = bytes(table[:, 3].tolist())
        out.append(img)
    return out


def save_pngs(layers, paths, palette):
    """Write layers as 8-bit RGBA, or as palette pictures sharing one palette."""
    images = [to_image(layer) for layer in layers]
    if palette:
        images = quantize(images)
    for img, path in zip(images, paths):
        img.save(path, format="PNG", optimize=True)


def save_png(layer, path, palette):
    save_pngs([layer], [path], palette)
