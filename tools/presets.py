#!/usr/bin/python3
"""The factory bank (presets/factory.tsv) turned into what each format reads.

  presets.py check TABLE             checks the table and prints it
  presets.py header TABLE OUT.h      the table as C++ (the render tool, the preset writer, the tests)
  presets.py lv2 TABLE OUTDIR        presets.ttl and manifest-presets.ttl for the LV2 bundle
  presets.py lv2-bundle TABLE BUNDLE presets.ttl into a built bundle, its lines into the bundle's manifest.ttl

Every format's presets are written from this one table; nothing else lists them.
"""

import os
import sys

CATEGORIES = ("Subtle", "Classic", "Synced", "Extreme", "Stereo")
# The parameters in host order: their column here, LV2 port symbol and kind; and
# the models in the Model parameter's order. The same as the plug-in's parameter
# table and model list: the generated header repeats them and the C++ build
# stops where they differ (Source/Processor/PresetColumns.h).
PARAMETERS = (("on", "on", "toggle"), ("model", "model", "choice"), ("color", "color", "number"),
              ("spread", "spread", "number"), ("depth", "depth", "number"), ("speed", "speed", "number"),
              ("sync", "sync", "toggle"))
MODELS = ("STONE", "DPLUS", "BIPHA", "MF12")
VALUES = tuple(column for column, _, _ in PARAMETERS)
KIND = {column: kind for column, _, kind in PARAMETERS}
# The table's columns: the model next to the category, then the other values in host order.
COLUMNS = ("name", "category", "model") + tuple(c for c in VALUES if c != "model") + ("description",)
MIN_PRESETS, MAX_PRESETS, MAX_NAME = 16, 24, 24

PLUGIN_URI = "https://mervo.audio/plugins/vorlen"
PRESET_BASE = PLUGIN_URI + "/presets/"
BANK_URI = PLUGIN_URI + "/presets#factory"

MANIFEST_MARK = "# Generated from presets/factory.tsv by tools/presets.py; lines for the bundle's manifest.ttl."


class TableError(Exception):
    pass


def _number(text, where, lo, hi, whole=False):
    try:
        v = float(text)
    except ValueError:
        raise TableError(f"{where}: '{text}' is not a number")
    if not (lo <= v <= hi):
        raise TableError(f"{where}: {text} is outside {lo}..{hi}")
    if whole and v != int(v):
        raise TableError(f"{where}: '{text}' must be 0 or 1")
    return v


def load(path):
    """The table's rows as dicts with plain values (model as its index), checked."""
    rows, header = [], None
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            where = f"{path}:{number}"
            if header is None:
                if tuple(cells) != COLUMNS:
                    raise TableError(f"{where}: expected the header {' '.join(COLUMNS)}")
                header = cells
                continue
            if len(cells) != len(COLUMNS):
                raise TableError(f"{where}: {len(cells)} columns, expected {len(COLUMNS)}")
            r = dict(zip(COLUMNS, cells))
            name = r["name"]
            if not (0 < len(name) <= MAX_NAME) or name != name.strip() or not all(32 <= ord(c) < 127 for c in name):
                raise TableError(f"{where}: name '{name}' must be 1..{MAX_NAME} printable ASCII characters")
            if any(c in name for c in '"\\/:*?<>|'):
                raise TableError(f"{where}: name '{name}' holds a character file names cannot")
            if r["category"] not in CATEGORIES:
                raise TableError(f"{where}: category '{r['category']}' is not one of {', '.join(CATEGORIES)}")
            if r["model"] not in MODELS:
                raise TableError(f"{where}: model '{r['model']}' is not one of {', '.join(MODELS)}")
            desc = r["description"]
            if not desc or not all(32 <= ord(c) < 127 for c in desc):
                raise TableError(f"{where}: the description must be one line of printable ASCII")
            row = {"name": name, "category": r["category"], "description": desc}
            for column in VALUES:
                if KIND[column] == "choice":
                    row[column] = float(MODELS.index(r[column]))
                else:
                    row[column] = _number(r[column], f"{where} {column}", 0, 1, KIND[column] == "toggle")
            rows.append(row)
    if header is None:
        raise TableError(f"{path}: no header line")
    if not (MIN_PRESETS <= len(rows) <= MAX_PRESETS):
        raise TableError(f"{path}: {len(rows)} presets, expected {MIN_PRESETS}..{MAX_PRESETS}")
    seen = {}
    for r in rows:
        key = r["name"].lower()
        if key in seen:
            raise TableError(f"{path}: '{r['name']}' and '{seen[key]}' differ only in case")
        seen[key] = r["name"]
    return rows


def slug(name):
    return "".join(c if c.isalnum() else "-" for c in name.lower()).strip("-")


def _c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _float(v):
    # Shortest text that reads back as the same single-precision value in C++ and in turtle.
    return repr(float(v))


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def header(rows):
    out = [
        "// Generated from presets/factory.tsv by tools/presets.py; edit the table, not this file.",
        "#pragma once",
        "",
        "#include <array>",
        "",
        "namespace vorlen::presets",
        "{",
        "struct FactoryPreset",
        "{",
        "    const char* name;",
        "    const char* category;",
        "    const char* description;",
        f"    float {', '.join(VALUES)}; // raw values, host order",
        "};",
        "",
        "// The value columns in host order, as tools/presets.py lists them.",
        "struct Column",
        "{",
        "    const char* name;",
        "    const char* lv2Symbol;",
        "    const char* kind;",
        "    float FactoryPreset::*value;",
        "};",
        "",
        f"inline constexpr std::array<Column, {len(PARAMETERS)}> columns {{ {{",
    ]
    for column, symbol, kind in PARAMETERS:
        out.append(f"    {{ {_c_string(column)}, {_c_string(symbol)}, {_c_string(kind)}, &FactoryPreset::{column} }},")
    out += [
        "} };",
        "",
        f"inline constexpr std::array<const char*, {len(MODELS)}> models {{ {', '.join(_c_string(m) for m in MODELS)} }};",
        "",
        f"inline constexpr std::array<FactoryPreset, {len(rows)}> factoryPresets {{ {{",
    ]
    for r in rows:
        values = ", ".join(_float(r[k]) + "f" for k in VALUES)
        out.append(f"    {{ {_c_string(r['name'])}, {_c_string(r['category'])}, {_c_string(r['description'])}, {values} }},")
    out += ["} };", "} // namespace vorlen::presets", ""]
    return "\n".join(out)


def _turtle_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def lv2(rows):
    prefixes = [
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .",
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .",
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .",
        "",
    ]
    presets = ["# Generated from presets/factory.tsv by tools/presets.py."] + prefixes
    presets += [f"<{BANK_URI}>", "    a pset:Bank ;", '    rdfs:label "Vorlen factory" .', ""]
    manifest = [MANIFEST_MARK]
    manifest += prefixes
    for r in rows:
        uri = PRESET_BASE + slug(r["name"])
        presets += [
            f"<{uri}>",
            "    a pset:Preset ;",
            f"    lv2:appliesTo <{PLUGIN_URI}> ;",
            f"    rdfs:label {_turtle_string(r['name'])} ;",
            f"    rdfs:comment {_turtle_string(r['category'] + ': ' + r['description'])} ;",
            f"    pset:bank <{BANK_URI}> ;",
        ]
        ports = []
        for column, symbol, kind in PARAMETERS:
            value = r[column]
            text = str(int(value)) + ".0" if kind != "number" else _float(value)
            ports.append(f'[ lv2:symbol "{symbol}" ; pset:value {text} ]')
        presets.append("    lv2:port " + " ,\n        ".join(ports) + " .")
        presets.append("")
        manifest += [
            f"<{uri}>",
            "    a pset:Preset ;",
            f"    lv2:appliesTo <{PLUGIN_URI}> ;",
            "    rdfs:seeAlso <presets.ttl> .",
            "",
        ]
    return "\n".join(presets), "\n".join(manifest)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("check", "header", "lv2", "lv2-bundle"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        rows = load(argv[2])
    except (TableError, OSError, UnicodeDecodeError) as e:
        print(f"presets.py: {e}", file=sys.stderr)
        return 1
    if argv[1] == "check":
        for r in rows:
            print(f"{r['name']:<24} {r['category']:<8} {MODELS[int(r['model'])]:<5} "
                  + " ".join(f"{r[k]:.4g}" for k in VALUES if KIND[k] != "choice"))
        return 0
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if argv[1] == "header":
        write_if_changed(argv[3], header(rows))
    elif argv[1] == "lv2-bundle":
        presets, manifest = lv2(rows)
        path = os.path.join(argv[3], "manifest.ttl")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # The plug-in's own lines stay; the bank's are replaced, so running this twice adds nothing.
        text = text.split(MANIFEST_MARK)[0].rstrip("\n") + "\n\n"
        write_if_changed(os.path.join(argv[3], "presets.ttl"), presets)
        write_if_changed(path, text + manifest)
    else:
        os.makedirs(argv[3], exist_ok=True)
        presets, manifest = lv2(rows)
        write_if_changed(os.path.join(argv[3], "presets.ttl"), presets)
        write_if_changed(os.path.join(argv[3], "manifest-presets.ttl"), manifest)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
