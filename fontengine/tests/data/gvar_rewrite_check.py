#!/usr/bin/python3
"""Checks a rewritten glyph variations table against the font it came from.

  gvar_rewrite_check.py FONT GVAR

GVAR is a whole 'gvar' table. fontTools decompiles it in place of the font's
own; then every glyph's outline and advance at each named instance (and at
the corners of the design space) is compared with the original's: each
coordinate within 1 unit. Prints a summary; exits 1 at the first difference.
"""
import itertools
import sys

from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont, newTable


def outline(glyph_set, name):
    pen = RecordingPen()
    glyph_set[name].draw(pen)
    values = []
    for op, args in pen.value:
        values.append(op)
        for arg in args:
            if isinstance(arg, str):
                values.append(arg)
            else:
                values.extend(arg)
    return values, glyph_set[name].width


def close(x, y):
    if isinstance(x, str) or isinstance(y, str):
        return x == y
    return abs(x - y) <= 1


def main():
    font_file, gvar_file = sys.argv[1:3]
    original = TTFont(font_file)
    rewritten = TTFont(font_file)
    table = newTable("gvar")
    with open(gvar_file, "rb") as f:
        table.decompile(f.read(), rewritten)
    rewritten["gvar"] = table
    axes = original["fvar"].axes
    locations = [dict(i.coordinates) for i in original["fvar"].instances]
    for corner in itertools.product(*[(a.minValue, a.maxValue) for a in axes]):
        locations.append({a.axisTag: v for a, v in zip(axes, corner)})
    names = original.getGlyphOrder()
    variations = sum(len(v) for v in table.variations.values())
    for location in locations:
        a = original.getGlyphSet(location=location)
        b = rewritten.getGlyphSet(location=location)
        for name in names:
            pa, wa = outline(a, name)
            pb, wb = outline(b, name)
            if len(pa) != len(pb) or abs(wa - wb) > 1 or not all(close(x, y) for x, y in zip(pa, pb)):
                print("differs", name, location, wa, wb)
                sys.exit(1)
    print("glyphs", len(names), "tuples", variations, "locations", len(locations))


main()
