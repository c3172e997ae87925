#!/usr/bin/python3
"""What fontTools reads from a font's tables, as the lines the table tests
print from the engine's own readers:

  tables_reference.py dump FONT [FACE]   header, metric, post, cmap, colour
                                         and kern values of one face
  tables_reference.py cmap FONT DATA [FACE]
                                         the cmap table in file DATA, read
                                         with the face's glyph order
  tables_reference.py vertical FONT FACE  vhea and vmtx values
  tables_reference.py fixtures DIR       small fonts for the table tests
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable


def cmap_lines(cmap, gid):
    out = []
    for t in cmap.tables:
        key = "%d %d" % (t.platformID, t.platEncID)
        if t.format == 14:
            for selector, items in sorted(t.uvsDict.items()):
                for base, name in sorted(items):
                    out.append("uvs %d %d %s" % (base, selector, "default" if name is None else gid(name)))
            continue
        out.append("cmap %s format %d" % (key, t.format))
        for code, name in sorted(t.cmap.items()):
            g = gid(name)
            if g != 0:
                out.append("map %s %d %d" % (key, code, g))
    return out


def dump(path, face):
    font = TTFont(path, fontNumber=face, lazy=False)
    order = font.getGlyphOrder()
    ids = {n: i for i, n in enumerate(order)}
    gid = lambda n: ids[n]
    out = ["numGlyphs %d" % font["maxp"].numGlyphs]
    h = font["head"]
    out.append("head %d %d %d %d %d %d %d %d %d %d %d %d" % (
        round(h.fontRevision * 65536), h.flags, h.unitsPerEm, h.created, h.modified, h.xMin, h.yMin, h.xMax,
        h.yMax, h.macStyle, h.lowestRecPPEM, h.indexToLocFormat))
    hh = font["hhea"]
    out.append("hhea %d %d %d %d %d %d %d %d %d %d %d" % (
        hh.ascent, hh.descent, hh.lineGap, hh.advanceWidthMax, hh.minLeftSideBearing, hh.minRightSideBearing,
        hh.xMaxExtent, hh.caretSlopeRise, hh.caretSlopeRun, hh.caretOffset, hh.numberOfHMetrics))
    m = font["maxp"]
    if m.tableVersion == 0x00010000:
        out.append("maxp " + " ".join(str(getattr(m, f)) for f in (
            "maxPoints", "maxContours", "maxCompositePoints", "maxCompositeContours", "maxZones",
            "maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs", "maxStackElements",
            "maxSizeOfInstructions", "maxComponentElements", "maxComponentDepth")))
    if "OS/2" in font:
        o = font["OS/2"]
        weight = o.usWeightClass if 0 < o.usWeightClass <= 1000 else 400
        p = o.panose
        panose = [p.bFamilyType, p.bSerifStyle, p.bWeight, p.bProportion, p.bContrast, p.bStrokeVariation,
                  p.bArmStyle, p.bLetterForm, p.bMidline, p.bXHeight]
        vals = [o.xAvgCharWidth, weight, o.usWidthClass, o.fsType, o.ySubscriptXSize, o.ySubscriptYSize,
                o.ySubscriptXOffset, o.ySubscriptYOffset, o.ySuperscriptXSize, o.ySuperscriptYSize,
                o.ySuperscriptXOffset, o.ySuperscriptYOffset, o.yStrikeoutSize, o.yStrikeoutPosition,
                o.sFamilyClass] + panose + [
                o.ulUnicodeRange1, o.ulUnicodeRange2, o.ulUnicodeRange3, o.ulUnicodeRange4,
                int.from_bytes(o.achVendID.encode("latin-1").ljust(4, b" ")[:4], "big"), o.fsSelection,
                o.usFirstCharIndex, o.usLastCharIndex, o.sTypoAscender, o.sTypoDescender, o.sTypoLineGap,
                o.usWinAscent, o.usWinDescent, getattr(o, "ulCodePageRange1", 0), getattr(o, "ulCodePageRange2", 0),
                getattr(o, "sxHeight", 0), getattr(o, "sCapHeight", 0), getattr(o, "usDefaultChar", 0),
                getattr(o, "usBreakChar", 0), getattr(o, "usMaxContext", 0),
                getattr(o, "usLowerOpticalPointSize", 0), getattr(o, "usUpperOpticalPointSize", 0xFFFF)]
        out.append("OS/2 " + " ".join(str(v) for v in vals))
    hm = font["hmtx"].metrics
    for i, n in enumerate(order):
        out.append("hmtx %d %d %d" % (i, hm[n][0], hm[n][1]))
    if "loca" in font:
        out.append("loca %d" % len(font["loca"].locations))
    post = font["post"]
    out.append("post %d %d %d %d %d" % (round(post.formatType * 65536), round(post.italicAngle * 65536),
                                       post.underlinePosition, post.underlineThickness, post.isFixedPitch))
    if post.formatType in (1.0, 2.0):
        mapping = getattr(post, "mapping", {})
        for i, n in enumerate(order):
            out.append("postname %d %s" % (i, mapping.get(n, n)))
    if "cmap" in font:
        out += cmap_lines(font["cmap"], gid)
    if "COLR" in font and font["COLR"].version == 0:
        for base, layers in sorted(font["COLR"].ColorLayers.items(), key=lambda kv: gid(kv[0])):
            for layer in layers:
                out.append("colr %d %d %d" % (gid(base), gid(layer.name), layer.colorID))
    if "CPAL" in font:
        for i, palette in enumerate(font["CPAL"].palettes):
            out.append("cpal %d %s" % (i, " ".join("%02x%02x%02x%02x" % (c.blue, c.green, c.red, c.alpha)
                                                  for c in palette)))
    if "kern" in font:
        for sub in font["kern"].kernTables:
            if getattr(sub, "format", None) == 0 and hasattr(sub, "kernTable"):
                for (left, right), value in sorted(sub.kernTable.items(), key=lambda kv: (gid(kv[0][0]), gid(kv[0][1]))):
                    out.append("kern %d %d %d" % (gid(left), gid(right), value))
                break
    print("\n".join(out))


def vertical(path, face):
    font = TTFont(path, fontNumber=face)
    v = font["vhea"]
    out = ["vhea %d %d %d %d %d %d %d %d %d %d %d %d" % (
        v.tableVersion, v.ascent, v.descent, v.lineGap, v.advanceHeightMax, v.minTopSideBearing,
        v.minBottomSideBearing, v.yMaxExtent, v.caretSlopeRise, v.caretSlopeRun, v.caretOffset, v.numberOfVMetrics)]
    metrics = font["vmtx"].metrics
    for i, name in enumerate(font.getGlyphOrder()):
        out.append("vmtx %d %d %d" % (i, metrics[name][0], metrics[name][1]))
    print("\n".join(out))


def cmap_from_data(path, data, face):
    font = TTFont(path, fontNumber=face, lazy=False)
    ids = {n: i for i, n in enumerate(font.getGlyphOrder())}
    table = newTable("cmap")
    with open(data, "rb") as f:
        table.decompile(f.read(), font)
    print("\n".join(cmap_lines(table, lambda n: ids[n])))


def box_glyph():
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 500))
    pen.lineTo((400, 500))
    pen.closePath()
    return pen.glyph()


def base_font(glyphs, cmap=None):
    names = [".notdef"] + ["g%d" % i for i in range(1, glyphs)]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap or {})
    fb.setupGlyf({n: box_glyph() for n in names})
    fb.setupHorizontalMetrics({n: (500 + 10 * i, 100) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Table Fixture", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    return fb


# Long enough that the gzip form is the smaller one (fontTools keeps the
# plain form otherwise).
SVG = ('<svg xmlns="http://www.w3.org/2000/svg" id="glyph%d">' +
       "".join('<path d="M0 0h%d0v100z" fill="red"/>' % i for i in range(30)) + "</svg>")
SVG_KEEP = '<svg xmlns="http://www.w3.org/2000/svg" id="g%d"><rect width="10" height="10"/></svg>'


def fixtures(out):
    # Format 14: default and non-default sequences.
    fb = base_font(8, {0x82A6: "g1", 0x845B: "g2", 0x4E08: "g3"})
    fb.setupCharacterMap({0x82A6: "g1", 0x845B: "g2", 0x4E08: "g3"},
                         uvs=[(0x82A6, 0xE0100, None), (0x82A6, 0xE0101, "g4"), (0x845B, 0xE0100, "g5"),
                              (0x845B, 0xE0101, None), (0x4E08, 0xFE00, "g6"), (0x4E09, 0xE0100, None)])
    fb.save(os.path.join(out, "cmap14.ttf"))
    # SVG documents, plain and gzip-compressed, for glyphs 7 and 8.
    for name, compress in (("svg-plain.ttf", False), ("svg-gzip.ttf", True)):
        fb = base_font(10)
        svg = newTable("SVG ")
        svg.docList = [(SVG % 7, 7, 7), (SVG_KEEP % 8, 8, 8)]
        svg.compressed = compress
        fb.font["SVG "] = svg
        fb.save(os.path.join(out, name))
    # post format 3, and 2.5: fontTools writes no 2.5, so the version of a
    # format 3 table is patched (the header is the same 32 bytes).
    fb = base_font(6)
    fb.font["post"].formatType = 3.0
    fb.save(os.path.join(out, "post3.ttf"))
    with open(os.path.join(out, "post3.ttf"), "rb") as f:
        data = bytearray(f.read())
    count = int.from_bytes(data[4:6], "big")
    for i in range(count):
        record = 12 + 16 * i
        if data[record:record + 4] == b"post":
            offset = int.from_bytes(data[record + 8:record + 12], "big")
            data[offset:offset + 4] = (0x00025000).to_bytes(4, "big")
    with open(os.path.join(out, "post25.ttf"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        dump(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0)
    elif sys.argv[1] == "vertical":
        vertical(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "cmap":
        cmap_from_data(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 0)
    else:
        fixtures(sys.argv[2])
