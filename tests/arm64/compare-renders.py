#!/usr/bin/python3
"""Renders a table of scenarios with two builds of vorlen-render (the x86-64
one, natively, and the aarch64 one, under an emulator) and compares them
sample by sample: the largest difference must stay below 1e-6, or 1e-5
wherever STONE runs. Prints one line per scenario and the largest difference
per model; exits 1 on a difference above the bound or a failed render.

  compare-renders.py --reference X86_RENDER --target ARM_RENDER --emulator "qemu-aarch64 -L ..." --work DIR
"""
import argparse
import math
import shlex
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np

MODELS = ["STONE", "DPLUS", "BIPHA", "MF12"]
SECONDS = 1.5

# name, sample rate, channels, options; the options of each model's rows add --model.
PER_MODEL = [
    ("steady free 48k", 48000, 2, []),
    ("steady sync 48k", 48000, 2, ["--sync", "1", "--bpm", "120"]),
    ("ramps 44.1k block 333", 44100, 2,
     ["--block", "333", "--set", "10000:Color=0.95", "--set", "25000:Depth=0.15", "--set", "40000:Spread=1",
      "--set", "52000:Speed=0.9", "--set", "60000:Color=0.05"]),
    ("speed ramp 96k sub-blocks", 96000, 2,
     ["--block", "256", "--max-block", "1024", "--set", "30000:Speed=0.2", "--set", "70000:Speed=0.95",
      "--set", "110000:Speed=0.5"]),
    ("sync tempo 192k", 192000, 2, ["--sync", "1", "--bpm", "140", "--ppq", "3.3", "--division", "1/8"]),
    ("mono ramps 48k block 37", 48000, 1,
     ["--block", "37", "--max-block", "64", "--set", "20000:Depth=0.3", "--set", "45000:Color=0.9"]),
]
SWITCHES = [
    ("model switches free 48k", 48000, 2,
     ["--block", "128"] + [a for k in range(12) for a in ("--set", f"{5000 * (k + 1)}:Model={k % 4}")]),
    ("model switches sync 44.1k", 44100, 2,
     ["--block", "97", "--sync", "1", "--bpm", "128", "--model", "MF12", "--bypass", "30000:33000"]
     + [a for k in range(10) for a in ("--set", f"{6000 * (k + 1)}:Model={(k + 3) % 4}")]),
]


def write_input(path, rate, channels):
    """A few partials and a little noise from a fixed generator, different per channel (32-bit float WAV)."""
    n = int(SECONDS * rate)
    t = np.arange(n) / rate
    data = np.empty((n, channels), dtype=np.float32)
    for c in range(channels):
        h = ((np.arange(n, dtype=np.uint64) * 2 + c) * 2654435761) & 0xffffffff
        h ^= h >> 15
        noise = (h & 0xffff).astype(np.float64) / 32768.0 - 1.0
        v = np.sin(2 * math.pi * 220.0 * t) + 0.5 * np.sin(2 * math.pi * (1330.0 + 17.0 * c) * t) + 0.2 * noise
        data[:, c] = 0.3 * v
    body = data.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def read_float_wav(path):
    raw = Path(path).read_bytes()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        chunk = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels, _, _, _, bits = struct.unpack("<HHIIHH", chunk[:16])
            if bits != 32 or fmt not in (3, 0xfffe):
                raise ValueError(f"{path}: not 32-bit float")
        elif tag == b"data":
            samples = np.frombuffer(chunk, dtype="<f4")
        pos += 8 + size + (size & 1)
    if channels is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    return samples.reshape(-1, channels)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reference", required=True, help="the x86-64 vorlen-render")
    ap.add_argument("--target", required=True, help="the aarch64 vorlen-render")
    ap.add_argument("--emulator", required=True, help="command line that runs an aarch64 program")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)

    rows = [(f"{m} {name}", m, rate, ch, ["--model", m] + opts) for m in MODELS for name, rate, ch, opts in PER_MODEL]
    rows += [(name, "switches", rate, ch, opts) for name, rate, ch, opts in SWITCHES]

    inputs = {}
    largest = {}
    failed = 0
    print(f"{'scenario':<42} {'frames':>7} {'max |x86-64 - aarch64|':>24} {'bound':>7}")
    for k, (name, group, rate, channels, opts) in enumerate(rows):
        key = (rate, channels)
        if key not in inputs:
            inputs[key] = work / f"input-{rate}-{channels}.wav"
            write_input(inputs[key], rate, channels)
        outs = []
        for which, command in (("x86_64", [args.reference]), ("aarch64", shlex.split(args.emulator) + [args.target])):
            out = work / f"{k:02d}-{which}.wav"
            run = subprocess.run(command + [str(inputs[key]), str(out), "--bits", "32f"] + opts,
                                 capture_output=True, text=True)
            if run.returncode != 0:
                print(f"FAIL: {which} render of '{name}': {run.stderr.strip() or run.stdout.strip()}")
                failed += 1
                break
            outs.append(read_float_wav(out))
        if len(outs) != 2:
            continue
        a, b = outs
        bound = 1e-5 if group in ("STONE", "switches") else 1e-6
        if a.shape != b.shape or a.shape[0] != int(SECONDS * rate):
            print(f"FAIL: '{name}': shapes {a.shape} and {b.shape}")
            failed += 1
            continue
        diff = np.abs(a.astype(np.float64) - b.astype(np.float64))
        d = math.inf if not np.all(np.isfinite(diff)) else float(diff.max())
        # A render of silence would compare equal and prove nothing.
        if float(np.abs(a).max()) < 1e-3:
            print(f"FAIL: '{name}': the x86-64 render is silent")
            failed += 1
        largest[group] = max(largest.get(group, 0.0), d)
        verdict = "ok" if d < bound else "FAIL"
        failed += verdict != "ok"
        print(f"{name:<42} {a.shape[0]:>7} {d:>24.3g} {bound:>7.0e} {verdict}")

    print()
    print(f"{'model':<10} {'largest difference':>20}")
    for group in MODELS + ["switches"]:
        if group in largest:
            print(f"{group:<10} {largest[group]:>20.3g}")
    if failed:
        print(f"compare-renders: {failed} scenario(s) failed")
        return 1
    print(f"compare-renders: {len(rows)} scenarios within bounds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
