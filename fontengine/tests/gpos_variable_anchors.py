#!/usr/bin/python3
"""A variable fixture whose mark-to-base anchors vary between masters, and
the check of the same anchors written back by the engine.

  gpos_variable_anchors.py make OUT
      a TrueType font with axes wght and wdth, five masters (the default,
      both ends of wght, the wide end of wdth and the heavy wide corner), a
      GDEF item variation store and one mark-to-base lookup ('mark') whose
      format 3 anchors carry the masters' deltas; anchors that no master
      moves are format 1.
  gpos_variable_anchors.py check ORIGINAL TABLES COPY
      splices the engine's GPOS and GDEF store (TABLES, as for
      gpos_roundtrip.py) into COPY, then reads every anchor of the copy with
      fontTools' VarStoreInstancer at every master: each must give that
      master's point, and an anchor equal at all masters must be format 1.
      Prints the differences; exit status 0 when there are none.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString  # noqa: E402
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.pens.ttGlyphPen import TTGlyphPen  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402
from fontTools.ttLib.tables import otTables as ot  # noqa: E402
from fontTools.varLib.models import VariationModel  # noqa: E402
from fontTools.varLib.varStore import OnlineVarStoreBuilder, VarStoreInstancer  # noqa: E402

from gpos_roundtrip import splice  # noqa: E402

AXES = [("wght", 100, 400, 900), ("wdth", 75, 100, 125)]
MASTERS = [{}, {"wght": 1.0}, {"wght": -1.0}, {"wdth": 1.0}, {"wght": 1.0, "wdth": 1.0}]

# glyph, side, class: the point at each master (None: no anchor).
ANCHORS = {
    ("a", "base", "top"): [(250, 500), (280, 560), (230, 470), (300, 500), (340, 570)],
    ("a", "base", "bottom"): [(250, 0)] * 5,
    ("b", "base", "top"): [(260, 700)] * 3 + [(260, 720), (260, 740)],  # y only
    ("b", "base", "bottom"): [(100, -10), (120, -10), (90, -10), (100, -10), (120, -10)],  # x only
    ("acute", "mark", "top"): [(50, 450), (60, 450), (45, 450), (50, 450), (61, 451)],
    ("dotbelow", "mark", "bottom"): [(40, -20)] * 5,
}
GLYPHS = [(".notdef", None, 500, None), ("a", 0x61, 500, 1), ("b", 0x62, 520, 1), ("acute", 0x301, 0, 3),
          ("dotbelow", 0x323, 0, 3)]


def make(out):
    fb = FontBuilder(1000, isTTF=True)
    names = [g[0] for g in GLYPHS]
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({g[1]: g[0] for g in GLYPHS if g[1]})
    glyphs = {}
    for name, _, _, _ in GLYPHS:
        pen = TTGlyphPen(None)
        pen.moveTo((0, 0))
        pen.lineTo((0, 100))
        pen.lineTo((100, 100))
        pen.closePath()
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({g[0]: (g[2], 0) for g in GLYPHS})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Anchors", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.setupFvar([(tag, lo, de, hi, tag) for tag, lo, de, hi in AXES], [])
    kinds = {1: [], 3: []}
    for name, _, _, kind in GLYPHS:
        if kind:
            kinds[kind].append(name)
    # The lookup's structure from feature text, points at the default.
    fea = "table GDEF { GlyphClassDef [%s], , [%s], ; } GDEF;\n" % (" ".join(kinds[1]), " ".join(kinds[3]))
    fea += "markClass acute <anchor %d %d> @top;\n" % ANCHORS[("acute", "mark", "top")][0]
    fea += "markClass dotbelow <anchor %d %d> @bottom;\n" % ANCHORS[("dotbelow", "mark", "bottom")][0]
    fea += "feature mark {\n"
    for base in ("a", "b"):
        fea += "  pos base %s <anchor %d %d> mark @top <anchor %d %d> mark @bottom;\n" % (
            (base,) + ANCHORS[(base, "base", "top")][0] + ANCHORS[(base, "base", "bottom")][0])
    fea += "} mark;\n"
    addOpenTypeFeaturesFromString(fb.font, fea)
    # The masters' deltas into a store; varying anchors become format 3.
    model = VariationModel(MASTERS, axisOrder=[a[0] for a in AXES])
    builder = OnlineVarStoreBuilder([a[0] for a in AXES])
    builder.setModel(model)

    def device(values):
        if len(set(values)) == 1:
            return None
        _, varidx = builder.storeMasters(values)
        d = ot.Device()
        d.StartSize, d.EndSize, d.DeltaFormat = varidx >> 16, varidx & 0xFFFF, 0x8000
        return d

    def vary(anchor, key):
        points = ANCHORS[key]
        dx, dy = device([p[0] for p in points]), device([p[1] for p in points])
        if dx or dy:
            anchor.Format = 3
            anchor.XDeviceTable, anchor.YDeviceTable = dx, dy

    gpos = fb.font["GPOS"].table
    sub = gpos.LookupList.Lookup[0].SubTable[0]
    classes = {}
    for glyph, record in zip(sub.MarkCoverage.glyphs, sub.MarkArray.MarkRecord):
        side = "top" if glyph == "acute" else "bottom"
        classes[record.Class] = side
        vary(record.MarkAnchor, (glyph, "mark", side))
    for glyph, record in zip(sub.BaseCoverage.glyphs, sub.BaseArray.BaseRecord):
        for c, anchor in enumerate(record.BaseAnchor):
            vary(anchor, (glyph, "base", classes[c]))
    gdef = fb.font["GDEF"].table
    gdef.VarStore = builder.finish()
    gdef.Version = 0x00010003
    fb.font.save(out)


def check(original, tables, copy):
    splice(original, tables, copy)
    font = TTFont(copy)
    store = font["GDEF"].table.VarStore
    instancers = [VarStoreInstancer(store, font["fvar"].axes, loc) for loc in MASTERS]
    problems = []
    seen = 0

    def point(anchor, m):
        x, y = anchor.XCoordinate, anchor.YCoordinate
        if anchor.Format == 3:
            for attr, add in (("XDeviceTable", 0), ("YDeviceTable", 1)):
                d = getattr(anchor, attr)
                if d is not None and d.DeltaFormat == 0x8000:
                    delta = round(instancers[m][(d.StartSize << 16) + d.EndSize])
                    x, y = (x + delta, y) if add == 0 else (x, y + delta)
        return (x, y)

    def expect(key, anchor):
        nonlocal seen
        seen += 1
        points = ANCHORS[key]
        if anchor is None:
            problems.append("%s: no anchor" % (key,))
            return
        got = [point(anchor, m) for m in range(len(MASTERS))]
        if got != points:
            problems.append("%s: %s, expected %s" % (key, got, points))
        constant = len(set(points)) == 1
        if constant != (anchor.Format == 1):
            problems.append("%s: format %d" % (key, anchor.Format))

    for lookup in font["GPOS"].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            if lookup.LookupType == 9:
                sub = sub.ExtSubTable
            marks = {}
            for glyph, record in zip(sub.MarkCoverage.glyphs, sub.MarkArray.MarkRecord):
                side = "top" if glyph == "acute" else "bottom"
                marks[record.Class] = side
                expect((glyph, "mark", side), record.MarkAnchor)
            for glyph, record in zip(sub.BaseCoverage.glyphs, sub.BaseArray.BaseRecord):
                for c, anchor in enumerate(record.BaseAnchor):
                    expect((glyph, "base", marks[c]), anchor)
    if seen != len(ANCHORS):
        problems.append("%d anchors read, %d expected" % (seen, len(ANCHORS)))
    print("%d anchors at %d masters, %d problems" % (seen, len(MASTERS), len(problems)))
    for p in problems:
        print(p)
    return 1 if problems else 0


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    return check(sys.argv[2], sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    sys.exit(main())
