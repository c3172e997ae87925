#!/usr/bin/python3
"""Builds the small font the font container tests read, with fontTools'
fontBuilder, into the folder given as the only argument, and prints its
character map as "glyph-index code-point" lines:

  post3.ttf  glyf outlines, a composite, unmapped glyphs, a glyph mapped
             twice and one beyond the BMP; post table format 3, so the
             file carries no glyph names
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def main(out):
    order = [".notdef", "space", "A", "a", "acutecomb", "Aacute", "f", "i", "f_i", "a.sc", "smile", "dash"]
    cmap = {0x20: "space", 0x41: "A", 0x61: "a", 0x301: "acutecomb", 0xC1: "Aacute", 0x66: "f", 0x69: "i",
            0x1F600: "smile", 0x2010: "dash", 0x2011: "dash"}
    glyphs = {name: box(50, 0, 450, 700) for name in order}
    glyphs["space"] = TTGlyphPen(None).glyph()
    pen = TTGlyphPen(glyphs)
    pen.addComponent("A", (1, 0, 0, 1, 0, 0))
    pen.addComponent("acutecomb", (1, 0, 0, 1, 100, 200))
    glyphs["Aacute"] = pen.glyph()
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({name: (500, 50) for name in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Fixture Sans", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost(keepGlyphNames=False)
    fb.save(os.path.join(out, "post3.ttf"))
    for cp, name in sorted(cmap.items()):
        print(order.index(name), cp)


if __name__ == "__main__":
    main(sys.argv[1])
