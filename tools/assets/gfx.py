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


def quantize(images):
    """256-colour palette images with a transparency table, one palette for all given pictures.

    Sharing the palette (and quantizing the pictures as one stack) keeps pixels that are equal
    in the pictures equal in the files, so pictures meant to be blended stay registered.
    """
    w = images[0].width
    stack = Image.new("RGBA", (w, sum(im.height for im in images)))
    y = 0
    for im in images:
        stack.paste(im, (0, y))
        y += im.height
    q = stack.quantize(colors=256, method=Image.Quantize.LIBIMAGEQUANT, dither=Image.Dither.FLOYDSTEINBERG)
    out, y = [], 0
    for im in images:
        out.append(q.crop((0, y, w, y + im.height)))
        y += im.height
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
