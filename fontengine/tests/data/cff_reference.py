#!/usr/bin/python3
"""Prints the outlines fontTools draws for every glyph of a CFF or CFF2 font,
one line per glyph and one per contour:
  G <glyph id> <glyph name> <contour count>
  <point count> x y on x y on ...
--location takes normalized axis values (tag=value,...) for a CFF2 font,
--user-location user values.
--drop-closing drops a closing point equal to the first (both on-curve).
--sample <n> draws every n-th glyph, the last one and, in a CID-keyed font,
the first glyph of every run of one font dict (so that every dict's private
values and local subroutines are met), after a first line
  count <glyph count of the font>
--build-fixture <out> instead writes the charstring fixture font;
--replace-cff <table file> --out <font> writes the font with that 'CFF ' table.
"""
import argparse
import sys

from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont


def contours(ops, drop):
    out, points = [], []
    for op, args in ops:
        if op == "moveTo":
            points = [(args[0], 1)]
        elif op == "lineTo":
            points.append((args[0], 1))
        elif op == "curveTo":
            points += [(args[0], 0), (args[1], 0), (args[2], 1)]
        elif op in ("closePath", "endPath"):
            if drop and len(points) > 1 and points[-1][1] and points[0][1] and points[-1][0] == points[0][0]:
                points.pop()
            out.append(points)
            points = []
        elif op == "addComponent":
            out.append([("component", args[0], args[1])])
    return out


def dump(a):
    font = TTFont(a.font, fontNumber=a.face, lazy=True)
    location = {}
    text = a.location or a.user_location
    for item in text.split(",") if text else []:
        tag, value = item.split("=")
        location[tag] = float(value)
    if location:
        glyphs = font.getGlyphSet(location=location, normalized=not a.user_location)
    else:
        glyphs = font.getGlyphSet()
    order = font.getGlyphOrder()
    lines = []
    wanted = None
    if a.sample > 1:
        lines.append("count %d" % len(order))
        wanted = set(range(0, len(order), a.sample)) | {len(order) - 1}
        tag = "CFF " if "CFF " in font else "CFF2"
        top = font[tag].cff.topDictIndex[0]
        select = getattr(top, "FDSelect", None)
        if select is not None:
            wanted |= {gid for gid in range(len(order)) if gid == 0 or select[gid] != select[gid - 1]}
    for gid, name in enumerate(order):
        if wanted is not None and gid not in wanted:
            continue
        pen = RecordingPen()
        glyphs[name].draw(pen)
        cs = contours(pen.value, a.drop_closing)
        lines.append("G %d %s %d" % (gid, name, len(cs)))
        for c in cs:
            if c and c[0][0] == "component":
                lines.append("component %s" % c[0][1])
                continue
            lines.append("%d %s" % (len(c), " ".join("%.3f %.3f %d" % (p[0], p[1], on) for p, on in c)))
    sys.stdout.write("\n".join(lines) + "\n")


def build_fixture(out):
    """A small CFF font whose charstrings exercise the decoder: hint masks,
    flex forms, seac, and subroutines nested ten deep (and eleven)."""
    from fontTools.fontBuilder import FontBuilder
    from fontTools.misc.psCharStrings import T2CharString

    names = [".notdef", "A", "acute", "Aacute", "flexes", "hinted", "deep", "toodeep", "curves"]
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41: "A", 0xB4: "acute", 0xC1: "Aacute"})
    # Local subroutines: subr i calls subr i+1; the last draws a box.
    depth = 12
    subrs = []
    for i in range(depth):
        if i == depth - 1:
            prog = [100, 0, "rlineto", 0, 100, "rlineto", -100, 0, "rlineto", "return"]
        else:
            prog = [i + 1 - 107, "callsubr", "return"]
        subrs.append(prog)
    cs = {
        ".notdef": [500, "endchar"],
        "A": [600, 10, 10, "rmoveto", 500, 0, "rlineto", -250, 600, "rlineto", "endchar"],
        "acute": [300, 100, 500, "rmoveto", 100, 100, "rlineto", -50, 0, "rlineto", "endchar"],
        "Aacute": [600, 50, 100, 65, 194, "endchar"],
        "flexes": [700, 0, 0, "rmoveto",
                   100, 10, 50, 10, 50, 0, 50, -10, 50, -10, 100, 0, 50, "flex",
                   100, 50, 20, 50, 50, 50, 50, "hflex",
                   20, 10, 30, 20, 40, 30, 20, 40, 30, "hflex1",
                   20, 10, 30, 20, 40, 0, 40, -10, 30, -20, 20, "flex1",
                   10, 30, 30, 20, 40, -30, 20, -50, 30, -15, 10, "flex1",
                   # larger vertically: ends at the start x; equal: also at the start x
                   10, 30, 10, 40, 10, 30, -10, 20, -10, 30, 10, "flex1",
                   10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 5, "flex1",
                   "endchar"],
        "hinted": [650, 0, 20, 100, 20, 200, 20, "hstemhm", 10, 20, 300, 20, "hintmask", b"\xf0",
                   50, 50, "rmoveto", 200, 0, "rlineto", 0, 200, "rlineto", "hintmask", b"\xc0",
                   -200, 0, "rlineto", 5, 5, "rmoveto", 30, 40, "hlineto", "endchar"],
        "curves": [800, 10, 10, "rmoveto", 10, 20, 30, 40, 50, "hvcurveto", 10, 20, 30, 40, 10, 20, 30, 40, "vhcurveto",
                   5, 10, 20, 30, 40, "hhcurveto", 5, 10, 20, 30, 40, "vvcurveto",
                   10, 10, 20, 20, 30, 30, 40, 40, "rcurveline", 10, 10, 20, 20, 30, 30, 40, 40, "rlinecurve",
                   0, 0, 0, 0, 0, 0, "rrcurveto", "endchar"],
    }
    # deep nests ten subroutine calls (the most allowed), toodeep twelve.
    cs["deep"] = [700, 10, 20, "rmoveto", 2 - 107, "callsubr", 50, 50, "rmoveto", 10, 0, "rlineto", "endchar"]
    cs["toodeep"] = [700, 10, 20, "rmoveto", 0 - 107, "callsubr", "endchar"]
    fb.setupCFF("Fixture", {"FullName": "Fixture"}, {n: T2CharString(program=p) for n, p in cs.items()}, {})
    cff = fb.font["CFF "].cff
    top = cff.topDictIndex[0]
    from fontTools.cffLib import SubrsIndex
    local = SubrsIndex()
    for p in subrs:
        local.append(T2CharString(program=p))
    top.Private.Subrs = local
    for name in top.CharStrings.keys():
        top.CharStrings[name].private = top.Private
    fb.setupHorizontalMetrics({n: (int(cs[n][0]), 0) for n in names})
    fb.setupHorizontalHeader()
    fb.setupOS2()
    fb.setupPost()
    fb.setupNameTable({"familyName": "Fixture", "styleName": "Regular"})
    fb.save(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("font", nargs="?")
    parser.add_argument("--face", type=int, default=0)
    parser.add_argument("--location", default="")
    parser.add_argument("--user-location", default="")
    parser.add_argument("--drop-closing", action="store_true")
    parser.add_argument("--sample", type=int, default=1)
    parser.add_argument("--build-fixture")
    parser.add_argument("--replace-cff")
    parser.add_argument("--out")
    a = parser.parse_args()
    if a.replace_cff:
        from fontTools.ttLib import newTable
        font = TTFont(a.font, fontNumber=a.face)
        table = newTable("CFF ")
        with open(a.replace_cff, "rb") as f:
            table.decompile(f.read(), font)
        font["CFF "] = table
        font.save(a.out)
    elif a.build_fixture:
        build_fixture(a.build_fixture)
    else:
        dump(a)


if __name__ == "__main__":
    sys.exit(main())
