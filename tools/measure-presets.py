#!/usr/bin/python3
"""Renders every factory preset over the demo signal at -6 dBFS peak and measures it.

  measure-presets.py RENDER_TOOL TABLE OUT_DIR

Writes OUT_DIR/<slug>.wav, OUT_DIR/bank.md (peak, RMS, notch sweep range, and the
closest other preset of the same model) and OUT_DIR/contact-sheet.png (the
spectrograms with names). Fails (exit 1) when a preset takes the input above
0 dBFS or two presets of one model are too alike: RMS within 1 dB and their
spectrograms within 1.5 dB of each other on average.
Needs sox, numpy, Pillow.
"""

import os
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import presets  # noqa: E402

RATE = 48000
BPM = 120
SPECTRO_DB_FLOOR = -90.0


# The table's settings as the report shows them: the model first, then the other
# parameters in host order (the bank's own column order).
SETTINGS = presets.COLUMNS[2:-1]
MEASURES = ("peak dBFS", "RMS dBFS", "notch range Hz", "closest (spectrogram dB, RMS dB)")


def setting(row, column):
    """A preset's value as the report writes it: the model's name, a switch as 0 or 1, an amount as it is."""
    kind = presets.KIND[column]
    if kind == "choice":
        return presets.MODELS[int(row[column])]
    if kind == "toggle":
        return str(int(row[column]))
    return f"{row[column]:g}"


def read(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-e", "floating-point", "-"], check=True,
                         stdout=subprocess.PIPE).stdout
    channels = int(subprocess.run(["soxi", "-c", path], check=True, stdout=subprocess.PIPE).stdout)
    return np.frombuffer(raw, dtype="<f4").reshape(-1, channels).T.astype(np.float64)


def db(x):
    return 20.0 * np.log10(max(x, 1e-12))


def spectrogram(x, n=2048, hop=512):
    """Mono (mid) magnitude spectrogram in dB, frames by bins."""
    mid = x.mean(axis=0)
    window = np.hanning(n)
    frames = [mid[i:i + n] * window for i in range(0, len(mid) - n, hop)]
    spec = np.abs(np.fft.rfft(np.array(frames), axis=1)) + 1e-9
    return 20.0 * np.log10(spec)


def notch_range(out_spec, dry_spec):
    """10th..90th percentile of the deepest notch's frequency per frame, 150 Hz..6 kHz."""
    freqs = np.fft.rfftfreq(2048, 1.0 / RATE)
    band = (freqs > 150) & (freqs < 6000)
    transfer = out_spec[:, band] - dry_spec[:, band]
    # Smooth over a few bins so single noisy bins do not win.
    kernel = np.ones(5) / 5
    smooth = np.array([np.convolve(row, kernel, mode="same") for row in transfer])
    notches = freqs[band][np.argmin(smooth, axis=1)]
    lo, hi = np.percentile(notches, [10, 90])
    return lo, hi


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tool, table, out = argv[1:]
    os.makedirs(out, exist_ok=True)
    rows = presets.load(table)

    # The demo at exactly -6 dBFS peak.
    subprocess.run([tool, "--demo", os.path.join(out, "dry-raw.wav"), "--on", "0"], check=True)
    dry_path = os.path.join(out, "dry.wav")
    subprocess.run(["sox", "-V1", os.path.join(out, "dry-raw.wav"), "-e", "floating-point", "-b", "32",
                    dry_path, "gain", "-n", "-6"], check=True)
    os.remove(os.path.join(out, "dry-raw.wav"))
    dry = read(dry_path)
    dry_spec = spectrogram(dry)

    results = []
    for r in rows:
        s = presets.slug(r["name"])
        path = os.path.join(out, s + ".wav")
        subprocess.run([tool, dry_path, path, "--preset", r["name"], "--bpm", str(BPM)], check=True)
        y = read(path)
        spec = spectrogram(y)
        lo, hi = notch_range(spec, dry_spec)
        results.append({
            "row": r, "slug": s, "peak": db(np.max(np.abs(y))), "rms": db(np.sqrt(np.mean(y ** 2))),
            "spec": spec, "notch": (lo, hi),
        })
        png = os.path.join(out, s + ".png")
        subprocess.run(["sox", "-V1", path, "-n", "remix", "1", "rate", "12k", "spectrogram", "-x", "450",
                        "-y", "200", "-z", "80", "-r", "-o", png], check=True)

    failures = []
    for a in results:
        closest = None
        for b in results:
            if b is a or b["row"]["model"] != a["row"]["model"]:
                continue
            spec_diff = float(np.mean(np.abs(np.maximum(a["spec"], SPECTRO_DB_FLOOR)
                                              - np.maximum(b["spec"], SPECTRO_DB_FLOOR))))
            rms_diff = abs(a["rms"] - b["rms"])
            if closest is None or spec_diff < closest[1]:
                closest = (b["row"]["name"], spec_diff, rms_diff)
            if rms_diff <= 1.0 and spec_diff < 1.5 and a["row"]["name"] < b["row"]["name"]:
                failures.append(f"{a['row']['name']} and {b['row']['name']} are too alike "
                                f"(RMS {rms_diff:.2f} dB apart, spectrograms {spec_diff:.2f} dB)")
        a["closest"] = closest
        if a["peak"] > 0.0:
            failures.append(f"{a['row']['name']} peaks at {a['peak']:+.2f} dBFS")

    dry_peak, dry_rms = db(np.max(np.abs(dry))), db(np.sqrt(np.mean(dry ** 2)))
    lines = [
        "# Factory bank, measured",
        "",
        f"Generated by `tools/measure-presets.py` from `presets/factory.tsv`: each preset rendered by "
        f"`vorlen-render --preset NAME --bpm {BPM}` over the built-in demo scaled to -6 dBFS peak "
        f"(dry: peak {dry_peak:.2f} dBFS, RMS {dry_rms:.2f} dBFS). Notch range: 10th to 90th percentile of the "
        "deepest notch (output over dry, 150 Hz to 6 kHz). Closest: the same model's preset whose spectrogram "
        "is nearest (mean absolute difference in dB) and the RMS difference to it.",
        "",
        "| " + " | ".join(("name", "category") + SETTINGS + MEASURES) + " |",
        "|" + "---|" * (2 + len(SETTINGS) + len(MEASURES)),
    ]
    for a in results:
        r = a["row"]
        c = a["closest"]
        lines.append(
            f"| {r['name']} | {r['category']} | " + "".join(setting(r, s) + " | " for s in SETTINGS)
            + f"{a['peak']:.2f} | {a['rms']:.2f} | {a['notch'][0]:.0f}-{a['notch'][1]:.0f} | {c[0]} ({c[1]:.1f}, {c[2]:.2f}) |")
    lines.append("")
    with open(os.path.join(out, "bank.md"), "w") as f:
        f.write("\n".join(lines))

    # Contact sheet: four columns (one per model), six rows.
    cell_w, cell_h, label_h = 450, 200, 18
    models = list(presets.MODELS)
    per_model = {m: [a for a in results if presets.MODELS[int(a["row"]["model"])] == m] for m in models}
    rows_n = max(len(v) for v in per_model.values())
    sheet = Image.new("RGB", (cell_w * len(models), (cell_h + label_h) * rows_n + 30), "white")
    draw = ImageDraw.Draw(sheet)
    font = ImageFont.load_default()
    draw.text((8, 8), "Vorlen factory bank: left channel, 0-6 kHz, 6 s demo at -6 dBFS", fill="black", font=font)
    for col, m in enumerate(models):
        for row, a in enumerate(per_model[m]):
            x, y = col * cell_w, 30 + row * (cell_h + label_h)
            r = a["row"]
            draw.text((x + 6, y + 4), f"{r['name']}  ({m}, {r['category']})  peak {a['peak']:.1f} dBFS",
                      fill="black", font=font)
            sheet.paste(Image.open(os.path.join(out, a["slug"] + ".png")).convert("RGB"), (x, y + label_h))
    sheet.quantize(colors=64).save(os.path.join(out, "contact-sheet.png"), optimize=True)

    for f in failures:
        print("measure-presets: " + f, file=sys.stderr)
    print("\n".join(lines))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
