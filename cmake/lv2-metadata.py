"""Corrects the plug-in description the framework writes into the LV2 bundle.

    lv2-metadata.py DSP_TTL PLUGIN_URI CLASS

The framework's turtle writer (JUCE 7.0.5) gets three things wrong for this
plug-in, and this step, run after it on every build, puts them right:

- Scale points of a stepped parameter carry the normalised value i/(n-1),
  while the plug-in reads a value a host sends as a plain value in the
  parameter's range (0..3 for the model). Each point gets its plain value.
- An effect is only ever an lv2:Plugin; CLASS is added as its class.
- The maintainer's e-mail is written as a relative URI; it becomes mailto:.

Each fix is checked to have found what it rewrites, so a framework that
writes something else stops the build instead of shipping a wrong bundle.
Running it again on its own output changes nothing.
"""

import os
import re
import sys


def fail(message):
    sys.exit("lv2-metadata: " + message)


def number(text):
    try:
        return float(text)
    except ValueError:
        fail("not a number in a parameter description: " + text)


def plain(value):
    return str(int(round(value))) if abs(value - round(value)) < 1e-9 else repr(value)


def fix_scale_points(ttl):
    """Each statement with scale points gets them in the parameter's range."""
    statements = ttl.split(" .\n\n")
    fixed = 0
    for i, statement in enumerate(statements):
        if "lv2:scalePoint" not in statement:
            continue
        low = re.search(r"\blv2:minimum\s+(\S+?)\s*;", statement)
        high = re.search(r"\blv2:maximum\s+(\S+?)\s*;", statement)
        values = list(re.finditer(r"(\brdf:value\s+)(\S+?)(\s*;)", statement))
        if not low or not high or len(values) < 2:
            fail("a parameter with scale points has no range or too few points:\n" + statement)
        lo, hi, steps = number(low.group(1)), number(high.group(1)), len(values) - 1
        pieces, at = [], 0
        for index, match in enumerate(values):
            # The writer lists the points in order, one per step of the range.
            pieces += [statement[at:match.start(2)], plain(lo + (hi - lo) * index / steps)]
            at = match.end(2)
        statements[i] = "".join(pieces) + statement[at:]
        fixed += 1
    if fixed == 0:
        fail("no parameter with scale points found")
    return " .\n\n".join(statements)


def plugin_statement(ttl, uri):
    start = ttl.find("<" + uri + ">\n")
    if start < 0:
        fail("the plug-in's own description <" + uri + "> is missing")
    end = ttl.find(" .\n", start)
    return start, (end if end >= 0 else len(ttl))


def fix_class(ttl, uri, klass):
    start, end = plugin_statement(ttl, uri)
    body = ttl[start:end]
    if klass in body:
        return ttl
    if "\ta lv2:Plugin ;\n" not in body:
        fail("the plug-in's type (a lv2:Plugin) was not found")
    body = body.replace("\ta lv2:Plugin ;\n", "\ta lv2:Plugin , " + klass + " ;\n", 1)
    return ttl[:start] + body + ttl[end:]


def fix_mailbox(ttl):
    boxes = re.findall(r"foaf:mbox <([^>]*)>", ttl)
    if not boxes:
        fail("no maintainer e-mail (foaf:mbox) found")
    return re.sub(r"foaf:mbox <(?!mailto:)([^>:]+)>", r"foaf:mbox <mailto:\1>", ttl)


def main():
    if len(sys.argv) != 4:
        fail("usage: lv2-metadata.py DSP_TTL PLUGIN_URI CLASS")
    path, uri, klass = sys.argv[1:]
    with open(path, encoding="utf-8") as f:
        ttl = f.read()

    fixed = fix_mailbox(fix_class(fix_scale_points(ttl), uri, klass))

    if fixed != ttl:
        temp = path + ".tmp"
        with open(temp, "w", encoding="utf-8") as f:
            f.write(fixed)
        os.replace(temp, path)


if __name__ == "__main__":
    main()
