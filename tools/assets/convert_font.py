#!/usr/bin/python3
"""Converts League Spartan Medium (CFF outlines) into the embedded TrueType font.

    tools/assets/convert_font.py [--out DIR]

Writes DIR/Spartan-Medium.ttf and DIR/Spartan-OFL.txt (default DIR: Assets/).
Cubic outlines become quadratic ones (cu2qu, at most 1 font unit off); layout
tables (kerning, substitutions) are kept. The converted font is renamed
"Spartan": the original declares no Reserved Font Name, and a changed font
should not pass itself off as the original.
"""

import argparse
import os
import re

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCE = "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Medium.otf"
COPYRIGHT = "/usr/share/doc/fonts-league-spartan/copyright"

FAMILY = "Spartan"
STYLE = "Medium"
MAX_ERR_UNITS = 1.0


def to_truetype(font):
    glyph_order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    max_err = MAX_ERR_UNITS
    glyf = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = {}
    for name in glyph_order:
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, max_err, reverse_direction=True))
        glyf[name] = pen.glyph()
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]

    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
                  "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
                  "maxComponentElements"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1
    maxp.maxComponentDepth = 0

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = glyph_order

    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\x00\x01\x00\x00"


def pair_kerning(font, glyphs):
    """Horizontal pair adjustments of the 'kern' feature, flattened for the given glyphs.

    Some text engines read kerning only from the legacy 'kern' table, so the
    pairs that matter for Latin text are copied there too.
    """
    gpos = font["GPOS"].table
    lookups = set()
    for record in gpos.FeatureList.FeatureRecord:
        if record.FeatureTag == "kern":
            lookups.update(record.Feature.LookupListIndex)
    wanted = set(glyphs)
    pairs = {}
    for index in sorted(lookups):
        lookup = gpos.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            kind = lookup.LookupType
            if kind == 9:  # extension: the real subtable sits one level down
                kind, sub = sub.ExtensionLookupType, sub.ExtSubTable
            if kind != 2:
                continue
            coverage = [g for g in sub.Coverage.glyphs]
            if sub.Format == 1:
                for first, pair_set in zip(coverage, sub.PairSet):
                    if first not in wanted:
                        continue
                    for rec in pair_set.PairValueRecord:
                        value = getattr(rec.Value1, "XAdvance", 0) if rec.Value1 else 0
                        if rec.SecondGlyph in wanted and value and (first, rec.SecondGlyph) not in pairs:
                            pairs[(first, rec.SecondGlyph)] = value
            elif sub.Format == 2:
                class1 = sub.ClassDef1.classDefs
                class2 = sub.ClassDef2.classDefs
                for first in coverage:
                    if first not in wanted:
                        continue
                    row = sub.Class1Record[class1.get(first, 0)]
                    for second in glyphs:
                        rec = row.Class2Record[class2.get(second, 0)]
                        value = getattr(rec.Value1, "XAdvance", 0) if rec.Value1 else 0
                        if value and (first, second) not in pairs:
                            pairs[(first, second)] = value
    return pairs


def add_kern_table(font):
    cmap = font.getBestCmap()
    glyphs = sorted({cmap[c] for c in cmap if 0x20 <= c <= 0x17F})
    pairs = pair_kerning(font, glyphs)
    kern = newTable("kern")
    kern.version = 0
    sub = KernTable_format_0()
    sub.version, sub.coverage, sub.format = 0, 1, 0
    sub.kernTable = pairs
    kern.kernTables = [sub]
    font["kern"] = kern
    return len(pairs)


def rename(font):
    name = font["name"]
    full = "%s %s" % (FAMILY, STYLE)
    postscript = "%s-%s" % (FAMILY, STYLE)
    version = name.getDebugName(5) or "Version 1.0"
    for record in list(name.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17, 21, 22):
            name.removeNames(nameID=record.nameID)
    # Windows and Mac records, so every platform's font stack sees the same names.
    for platform, encoding, lang in ((3, 1, 0x409), (1, 0, 0)):
        name.setName(FAMILY, 1, platform, encoding, lang)
        name.setName("Regular", 2, platform, encoding, lang)
        name.setName("%s;%s" % (version.replace("Version ", ""), postscript), 3, platform, encoding, lang)
        name.setName(full, 4, platform, encoding, lang)
        name.setName(postscript, 6, platform, encoding, lang)
        name.setName(FAMILY, 16, platform, encoding, lang)
        name.setName(STYLE, 17, platform, encoding, lang)
    copyright_line = "Copyright 2011-2020 Micah Rich, Caroline Hadilaksono, Tyler Finck (League Spartan)"
    name.setName(copyright_line, 0, 3, 1, 0x409)
    name.setName(copyright_line, 0, 1, 0, 0)
    font["OS/2"].usWeightClass = 500
    if "CFF " in font:
        font["CFF "].cff.fontNames = [postscript]


def license_text():
    """The OFL text and copyright lines, taken from the package's copyright file."""
    with open(COPYRIGHT, encoding="utf-8") as f:
        text = f.read()
    stanza = text.split("\n\n")[1] if text.startswith("Format:") else text
    lines = stanza.splitlines()
    copyright_lines, licence = [], []
    in_licence = False
    for line in lines:
        if line.startswith("Copyright:"):
            copyright_lines.append(line[len("Copyright:"):].strip())
        elif line.startswith(" ") and not in_licence and copyright_lines and not licence:
            copyright_lines.append(line.strip())
        if line.startswith("License:"):
            in_licence = True
            continue
        if in_licence:
            if not line.startswith(" "):
                break
            body = line[1:]
            licence.append("" if body.strip() == "." else body)
    header = ["Spartan-Medium.ttf is League Spartan Medium converted to TrueType outlines",
              "and renamed \"Spartan\" (a Modified Version under the licence below).",
              "",
              "Copyright " + "\nCopyright ".join(copyright_lines),
              ""]
    return "\n".join(header + licence).rstrip() + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "Assets"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    font = TTFont(SOURCE)
    to_truetype(font)
    add_kern_table(font)
    rename(font)
    # A fixed timestamp keeps the output identical from run to run.
    font["head"].created = font["head"].modified = 3600 * 24 * 365 * 90
    font.recalcTimestamp = False
    font.save(os.path.join(args.out, "Spartan-Medium.ttf"), reorderTables=True)
    with open(os.path.join(args.out, "Spartan-OFL.txt"), "w", encoding="utf-8") as f:
        f.write(license_text())


if __name__ == "__main__":
    main()
