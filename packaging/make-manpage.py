#!/usr/bin/python3
"""Writes vorlen-render.1 from the tool's own --help text.

The page is generated at packaging time from what the built tool prints, so
an option added to the tool shows up in the page without anyone editing it.

  make-manpage.py VERSION < help.txt > vorlen-render.1

The help text is read as: 'usage:' lines (synopsis), option lines (indented,
starting with '-'; the option spellings come first, the description after a
run of two or more spaces), indented continuation lines, and plain notes.
"""
import datetime
import os
import re
import sys


def roff(text):
    text = text.replace("\\", "\\e")
    text = text.replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def parse(lines):
    synopsis, entries, notes = [], [], []
    for raw in lines:
        line = raw.rstrip()
        if not line.strip():
            continue
        stripped = line.strip()
        m = re.match(r"^\s*usage:\s*(.*)$", line, re.I)
        if m:
            synopsis.append(m.group(1))
            continue
        if synopsis and not entries and not notes and re.match(r"^\s+vorlen-render\b", line):
            synopsis.append(stripped)
            continue
        if stripped.startswith("-"):
            parts = re.split(r"\s{2,}", stripped)
            # Options first; everything from the first part that is not an option is the description.
            first_desc = next((i for i, p in enumerate(parts) if not p.startswith("-")), len(parts))
            spell, desc = parts[:first_desc], " ".join(parts[first_desc:])
            entries.append([spell, desc])
            continue
        indent = len(line) - len(line.lstrip())
        if entries and indent > 4 and not notes:
            # Wrapped description of the option above.
            entries[-1][1] = (entries[-1][1] + " " + stripped).strip()
            continue
        notes.append(stripped)
    return synopsis, entries, notes


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-manpage.py VERSION < help.txt > page.1")
    version = sys.argv[1]
    synopsis, entries, notes = parse(sys.stdin.read().splitlines())
    if not synopsis or not entries:
        sys.exit("make-manpage: the help text has no usage line or no options; is this vorlen-render --help?")

    # A reproducible date: the source's commit time when given, else today.
    stamp = os.environ.get("SOURCE_DATE_EPOCH")
    when = datetime.datetime.fromtimestamp(int(stamp), datetime.timezone.utc) if stamp else datetime.datetime.now(datetime.timezone.utc)

    out = []
    out.append('.TH VORLEN-RENDER 1 "%s" "Vorlen %s" "User Commands"' % (when.strftime("%Y-%m-%d"), version))
    out.append(".SH NAME")
    out.append("vorlen-render \\- run the Vorlen phaser over a WAV file offline")
    out.append(".SH SYNOPSIS")
    for i, s in enumerate(synopsis):
        if i:
            out.append(".br")
        words = s.split()
        out.append(".B " + roff(words[0]) + ("\n" + roff(" ".join(words[1:])) if len(words) > 1 else ""))
    out.append(".SH DESCRIPTION")
    out.append("Runs the plug-in over a mono or stereo WAV file as a host would: one preparation, "
               "then consecutive blocks, parameters set between blocks. Bad input gives a one-line "
               "error, a non-zero exit and no output file.")
    out.append(".SH OPTIONS")
    for spell, desc in entries:
        out.append(".TP")
        out.append(".B " + roff(", ".join(spell)) if len(spell) < 2 else "\\fB" + "\\fR, \\fB".join(roff(s) for s in spell) + "\\fR")
        if desc:
            out.append(roff(desc))
    if notes:
        out.append(".SH NOTES")
        for n in notes:
            out.append(roff(n))
            out.append(".br")
        out.pop()
    out.append(".SH SEE ALSO")
    out.append(".BR vorlen (1)")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
