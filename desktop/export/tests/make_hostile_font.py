#!/usr/bin/env python3
"""A small TrueType font whose names try to put markup and a script
address into a web page: the vendor's address is "javascript:alert(1)",
the designer "<b>x</b>", the copyright holds a script element.

usage: make_hostile_font.py OUTPUT.ttf
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def box(width, height):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0))
    pen.lineTo((50, height))
    pen.lineTo((width - 50, height))
    pen.lineTo((width - 50, 0))
    pen.closePath()
    return pen.glyph()


def main():
    order = [".notdef", "space"] + [chr(c) for c in range(ord("A"), ord("Z") + 1)] + \
            ["a" + chr(c) for c in range(ord("a"), ord("z") + 1)]
    cmap = {0x20: "space"}
    for c in range(ord("A"), ord("Z") + 1):
        cmap[c] = chr(c)
        cmap[c + 32] = "a" + chr(c + 32)
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(cmap)
    glyphs = {name: box(600, 700) for name in order}
    glyphs["space"] = TTGlyphPen(None).glyph()
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (600, 50) for name in order})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({
        "familyName": "Hostile Test",
        "styleName": "Regular",
        "uniqueFontIdentifier": "Hostile Test Regular",
        "fullName": "Hostile Test Regular",
        "psName": "HostileTest-Regular",
        "version": "Version 1.000",
        "copyright": "Copyright <script>alert(2)</script> & friends",
        "manufacturer": "Quill & <i>Co</i>",
        "designer": "<b>x</b>",
        "vendorURL": "javascript:alert(1)",
    })
    builder.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                     achVendID="QVHT", fsType=0)
    builder.setupPost()
    builder.save(sys.argv[1])


if __name__ == "__main__":
    main()
