#!/usr/bin/python3
"""Checks that each model's hot loop in the aarch64 build runs on NEON: the
function's disassembly must hold vector multiplies (fmul or fmla on v
registers). A fast path compiled out, or fallen back to scalar code, leaves
only scalar d/s-register arithmetic there and fails the check.

  check-neon.py OBJDUMP ENGINE_OBJECT_DIR [--show N]

Prints, per model, the function, its vector and scalar floating-point
instruction counts and the first N vector multiplies.
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

# model, object file (under the engine's object folder), function (demangled
# name, regular expression), the vector instructions it must hold. STONE's
# network runs in the fused build on aarch64 (every core has fused
# multiply-adds), so there it must hold vector fmla.
ANY_MUL = r"\b(fmul|fmla|fmls)\s+v\d+\.(2d|4s|2s)"
FMLA = r"\bfmla\s+v\d+\.(2d|4s|2s)"
HOT_LOOPS = [
    ("STONE", "StoneNetwork.cpp.o", r"vorlen::StoneUnit::runPairOn\(", ANY_MUL),
    ("STONE", "StoneNetwork.cpp.o", r"fused::solveInside\(", FMLA),
    ("STONE", "StonePhases.cpp.o", r"vorlen::StoneUnit::advanceTriangles\(", ANY_MUL),
    ("STONE", "StonePhases.cpp.o", r"vorlen::StoneUnit::stageCoefficients\(", ANY_MUL),
    ("DPLUS", "DplusUnit.cpp.o", r"vorlen::AllpassStages<.*>::run\(", ANY_MUL),
    ("DPLUS", "DplusUnit.cpp.o", r"vorlen::DplusUnit::step\(", ANY_MUL),
    ("BIPHA", "PhaserEngine.cpp.o", r"vorlen::PhaserEngine::colourGainsOf<vorlen::BiphaModel>\(", ANY_MUL),
    ("MF12", "Mf12Unit.cpp.o", r"vorlen::Mf12Unit::stepPair\(", ANY_MUL),
    ("MF12", "Mf12Unit.cpp.o", r"vorlen::Mf12Unit::coefficientPair\(", ANY_MUL),
]

VECTOR_FP = re.compile(r"\b(f[a-z]+)\s+v\d+\.(2d|4s|2s)")
X86_PACKED = re.compile(r"\bv?(add|sub|mul|div|min|max|fn?m(add|sub)[0-9]+)p[sd]\b")
SCALAR_FP = re.compile(r"\b(fadd|fsub|fmul|fdiv|fmadd|fmsub|fnmadd|fnmsub|fmax|fmin|fmaxnm|fminnm|fabs|fneg|fsqrt)\s+[ds]\d+,")


def functions(objdump, obj):
    """Demangled function name -> instruction lines."""
    out = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", str(obj)],
                         capture_output=True, text=True, check=True).stdout
    found, name = {}, None
    for line in out.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            name = m.group(1)
            found[name] = []
        elif name and line.strip():
            found[name].append(line.strip())
    return found


def find_object(folder, name):
    """The object file of that name anywhere under the engine's folder (its
    sources may sit in subfolders), or None."""
    found = sorted(Path(folder).rglob(name))
    return found[0] if found else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("objdump")
    ap.add_argument("objects", help="the folder of the engine's object files (…/vorlen_dsp.dir/Source/Engine)")
    ap.add_argument("--show", type=int, default=4)
    ap.add_argument("--x86", help="the x86-64 build's engine object folder, for its packed instruction counts")
    args = ap.parse_args()

    failed = 0
    cache = {}
    print(f"{'model':<6} {'x86 packed':>10} {'NEON FP':>8} {'required':>9} {'scalar FP':>9}  function")
    for model, obj, pattern, required in HOT_LOOPS:
        path = find_object(args.objects, obj)
        if path is None:
            print(f"FAIL: {model}: no {obj} under {args.objects}")
            failed += 1
            continue
        if path not in cache:
            cache[path] = functions(args.objdump, path)
        # Every compiled copy of the function (clones included) counts as its code.
        names = [n for n in cache[path] if re.search(pattern, n)]
        if not names:
            print(f"FAIL: {model}: no function matching {pattern} in {obj}")
            failed += 1
            continue
        lines = [l for n in names for l in cache[path][n]]
        vector = [l for l in lines if VECTOR_FP.search(l)]
        muls = [l for l in lines if re.search(required, l)]
        scalar = [l for l in lines if SCALAR_FP.search(l)]
        short = re.sub(r"\(.*", "(…)", names[0])
        packed = "-"
        if args.x86:
            x86 = find_object(args.x86, obj)
            if x86 is not None and x86 not in cache:
                cache[x86] = functions("objdump", x86)
            if x86 in cache:
                packed = sum(1 for n in cache[x86] if re.search(pattern, n)
                             for l in cache[x86][n] if X86_PACKED.search(l))
        print(f"{model:<6} {packed:>10} {len(vector):>8} {len(muls):>9} {len(scalar):>9}  {short}")
        for l in muls[: args.show]:
            print(f"       {l}")
        if not muls:
            print(f"FAIL: {model}: no {required} in {short}: its fast path is compiled out or scalar")
            failed += 1
    if failed:
        return 1
    print(f"check-neon: every model's hot loop multiplies on NEON vector registers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
