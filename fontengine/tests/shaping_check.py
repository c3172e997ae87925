#!/usr/bin/python3
"""Holds engine-probe's shaped runs against hb-shape on a copy of a font
without layout tables (GSUB, GPOS, GDEF, kern), so that both show the
font's own glyphs and advances.

  shaping_check.py PROBE FONT OUTDIR latin TEXT [--variations TAG=V,...] [--tolerance N]
      glyph ids equal, advances and offsets within N units (default 0)
  shaping_check.py PROBE FONT OUTDIR rtl TEXT
      the characters' glyphs in reverse order with their hmtx advances

Exit status 0 when everything matched, 1 otherwise; the report says what
differed."""
import json
import os
import subprocess
import sys

from fontTools.ttLib import TTFont


def copy_without_layout(font, outdir):
    path = os.path.join(outdir, "nolayout-" + os.path.basename(font))
    f = TTFont(font)
    for tag in ("GSUB", "GPOS", "GDEF", "kern"):
        if tag in f:
            del f[tag]
    f.save(path)
    return path


def probe(probe_path, font, text, variations):
    args = [probe_path, "shape", font, text]
    if variations:
        args += ["--variations", variations]
    return json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)


def main():
    probe_path, font, outdir, kind, text = sys.argv[1:6]
    rest = sys.argv[6:]
    variations = None
    tolerance = 0
    while rest:
        if rest[0] == "--variations":
            variations = rest[1]
        elif rest[0] == "--tolerance":
            tolerance = int(rest[1])
        rest = rest[2:]
    copy = copy_without_layout(font, outdir)
    ours = probe(probe_path, copy, text, variations)["glyphs"]
    failures = []
    if kind == "latin":
        args = ["hb-shape", "--output-format=json", "--no-glyph-names", copy, text]
        if variations:
            args.insert(1, "--variations=" + variations)
        theirs = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
        if len(ours) != len(theirs):
            failures.append("%d glyphs, hb-shape %d" % (len(ours), len(theirs)))
        for i, (a, b) in enumerate(zip(ours, theirs)):
            if a["g"] != b["g"]:
                failures.append("glyph %d: id %d, hb-shape %d" % (i, a["g"], b["g"]))
            for key in ("ax", "dx", "dy"):
                if abs(a[key] - b[key]) > tolerance:
                    failures.append("glyph %d (%d): %s %d, hb-shape %d" % (i, a["g"], key, a[key], b[key]))
    else:
        f = TTFont(copy)
        cmap = f.getBestCmap()
        order = f.getGlyphOrder()
        hmtx = f["hmtx"]
        expected = []
        for ch in reversed(text):
            name = cmap[ord(ch)]
            expected.append({"g": order.index(name), "ax": hmtx[name][0]})
        if len(ours) != len(expected):
            failures.append("%d glyphs, expected %d" % (len(ours), len(expected)))
        for i, (a, b) in enumerate(zip(ours, expected)):
            if a["g"] != b["g"] or a["ax"] != b["ax"]:
                failures.append("glyph %d: %s, expected %s" % (i, a, b))
    print("%s %r on %s: %d glyphs, %s" % (kind, text, os.path.basename(font), len(ours),
                                           "; ".join(failures) if failures else "all equal"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
