#!/usr/bin/python3
"""Mark attachment and cursive subtables: small fixture fonts built from
feature text, and a font's subtables as fontTools reads them held against
the engine's dump of the same subtables.

  gpos_attachments.py make OUT FEATURES [--merge LOOKUP] [--corrupt LOOKUP SUBTABLE FIELD]
      a TrueType font with the glyphs below (GDEF classes included) and the
      GPOS and GSUB of FEATURES; --merge moves the subtables of the GPOS
      lookup after LOOKUP into LOOKUP (the text cannot ask for several
      subtables of a mark lookup); --corrupt then adds one to a count of the
      LOOKUP-th GPOS lookup's SUBTABLE-th subtable in the saved file
      (FIELD: markcount, basecount or entryexit).
  gpos_attachments.py check FONT LOCATIONS OURS
      LOCATIONS holds one normalized location per line ("wght=0.5", an
      empty line for the default). OURS holds the engine's lines:
        L S mark GID REP VALUES      every mark record
        L S base GID COMP REP VALUES every anchor of a base, mark2 or
                                     ligature component that is defined
        L S entry GID VALUES / L S exit GID VALUES
      L counts the GPOS lookups of types 3 to 6 (extensions unwrapped), S
      the subtables of the lookup, REP names a mark class by its smallest
      mark glyph id (classes no mark uses are left out), VALUES give x,y at
      each location joined by ";", "NULL" where no anchor is defined.
      Prints the differences; exit status 0 when both sides agree.
"""
import struct
import sys
from collections import Counter

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.varLib.varStore import VarStoreInstancer

# name, code point, advance, GDEF class (1 base, 2 ligature, 3 mark)
GLYPHS = [
    (".notdef", None, 500, None),
    ("a", "a", 500, 1), ("b", "b", 500, 1), ("f", "f", 300, 1), ("i", "i", 250, 1), ("x", "x", 500, 1),
    ("f_i", None, 550, 2), ("f_f_i", None, 850, 2), ("f_f", None, 600, 2),
    ("acute", 0x0301, 0, 3), ("grave", 0x0300, 0, 3), ("dotbelow", 0x0323, 0, 3), ("macron", 0x0304, 0, 3),
    ("alef", 0x05D0, 600, 1), ("bet", 0x05D1, 600, 1), ("gimel", 0x05D2, 400, 1), ("dalet", 0x05D3, 500, 1),
    ("hiriq", 0x05B4, 0, 3),
]


def merge(gpos, index):
    lookups = gpos.LookupList.Lookup
    lookups[index].SubTable.extend(lookups[index + 1].SubTable)
    lookups[index].SubTableCount = len(lookups[index].SubTable)
    del lookups[index + 1]
    gpos.LookupList.LookupCount = len(lookups)
    for record in gpos.FeatureList.FeatureRecord:
        feature = record.Feature
        feature.LookupListIndex = [i - (i > index + 1) for i in feature.LookupListIndex if i != index + 1]
        feature.LookupCount = len(feature.LookupListIndex)


def make(out, features, merged, corrupt):
    fb = FontBuilder(1000, isTTF=True)
    names = [g[0] for g in GLYPHS]
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({(ord(c) if isinstance(c, str) else c): n for n, c, _, _ in GLYPHS if c is not None})
    pen = TTGlyphPen(None)
    fb.setupGlyf({n: pen.glyph() for n in names})
    fb.setupHorizontalMetrics({n: (adv, 0) for n, _, adv, _ in GLYPHS})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Attach Fixture", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    kinds = {1: [], 2: [], 3: []}
    for n, _, _, k in GLYPHS:
        if k:
            kinds[k].append(n)
    gdef = "table GDEF { GlyphClassDef [%s], [%s], [%s], ; } GDEF;\n" % tuple(" ".join(kinds[k]) for k in (1, 2, 3))
    addOpenTypeFeaturesFromString(fb.font, gdef + features)
    if merged is not None:
        merge(fb.font["GPOS"].table, merged)
    fb.save(out)
    if corrupt:
        patch(out, *corrupt)


def u16(data, at):
    return struct.unpack_from(">H", data, at)[0]


def patch(path, lookup, subtable, field):
    font = TTFont(path)
    table_offset = font.reader.tables["GPOS"].offset
    font.close()
    with open(path, "rb") as f:
        data = bytearray(f.read())
    gpos = table_offset
    lookups = gpos + u16(data, gpos + 8)
    start = lookups + u16(data, lookups + 2 + 2 * int(lookup))
    sub = start + u16(data, start + 6 + 2 * int(subtable))
    if field == "markcount":
        at = sub + u16(data, sub + 8)
    elif field == "basecount":
        at = sub + u16(data, sub + 10)
    elif field == "entryexit":
        at = sub + 4
    else:
        raise SystemExit("unknown field " + field)
    struct.pack_into(">H", data, at, u16(data, at) + 1)
    with open(path, "wb") as f:
        f.write(data)


def locations(path):
    result = []
    with open(path) as f:
        for line in f.read().split("\n"):
            loc = {}
            for part in filter(None, line.split(",")):
                tag, value = part.split("=")
                loc[tag] = float(value)
            result.append(loc)
    return result[:-1] if result and result[-1] == {} and len(result) > 1 else result


def check(font_path, loc_path, ours_path):
    font = TTFont(font_path)
    gid = font.getGlyphID
    locs = locations(loc_path)
    store = font["GDEF"].table.VarStore if "GDEF" in font and getattr(font["GDEF"].table, "VarStore", None) else None
    variable = "fvar" in font
    axes = font["fvar"].axes if variable else []
    instancers = [VarStoreInstancer(store, axes, loc) if store and variable else None for loc in locs]

    def wrap(v):
        return ((v + 0x8000) & 0xFFFF) - 0x8000

    def values(anchor):
        if anchor is None:
            return "NULL"
        out = []
        for inst in instancers:
            x, y = anchor.XCoordinate, anchor.YCoordinate
            if anchor.Format == 3 and inst is not None:
                for axis, dev in (("x", anchor.XDeviceTable), ("y", anchor.YDeviceTable)):
                    if dev is not None and dev.DeltaFormat == 0x8000:
                        d = round(inst[(dev.StartSize << 16) + dev.EndSize])
                        if axis == "x":
                            x += d
                        else:
                            y += d
            out.append("%d,%d" % (wrap(x), wrap(y)))
        return ";".join(out)

    lines = []
    ordinal = 0
    for lookup in font["GPOS"].table.LookupList.Lookup:
        subs = []
        kind = lookup.LookupType
        for sub in lookup.SubTable:
            if kind == 9:
                subs.append((sub.ExtensionLookupType, sub.ExtSubTable))
            else:
                subs.append((kind, sub))
        if not subs or subs[0][0] not in (3, 4, 5, 6):
            continue
        for s, (k, sub) in enumerate(subs):
            head = "%d %d " % (ordinal, s)
            if k == 3:
                for g, rec in zip(sub.Coverage.glyphs, sub.EntryExitRecord):
                    if rec.EntryAnchor is not None:
                        lines.append(head + "entry %d %s" % (gid(g), values(rec.EntryAnchor)))
                    if rec.ExitAnchor is not None:
                        lines.append(head + "exit %d %s" % (gid(g), values(rec.ExitAnchor)))
                continue
            if k == 4:
                marks, bases = sub.MarkCoverage.glyphs, sub.BaseCoverage.glyphs
                records = [[[r.BaseAnchor[c] for c in range(sub.ClassCount)]] for r in sub.BaseArray.BaseRecord]
                markArray = sub.MarkArray
            elif k == 6:
                marks, bases = sub.Mark1Coverage.glyphs, sub.Mark2Coverage.glyphs
                records = [[[r.Mark2Anchor[c] for c in range(sub.ClassCount)]] for r in sub.Mark2Array.Mark2Record]
                markArray = sub.Mark1Array
            else:
                marks, bases = sub.MarkCoverage.glyphs, sub.LigatureCoverage.glyphs
                records = [[[cr.LigatureAnchor[c] for c in range(sub.ClassCount)] for cr in attach.ComponentRecord]
                           for attach in sub.LigatureArray.LigatureAttach]
                markArray = sub.MarkArray
            rep = {}
            for g, rec in zip(marks, markArray.MarkRecord):
                rep[rec.Class] = min(rep.get(rec.Class, 1 << 20), gid(g))
            for g, rec in zip(marks, markArray.MarkRecord):
                lines.append(head + "mark %d %d %s" % (gid(g), rep[rec.Class], values(rec.MarkAnchor)))
            for g, components in zip(bases, records):
                for comp, row in enumerate(components):
                    for c, anchor in enumerate(row):
                        if anchor is not None and c in rep:
                            lines.append(head + "base %d %d %d %s" % (gid(g), comp, rep[c], values(anchor)))
        ordinal += 1

    with open(ours_path) as f:
        ours = [line for line in f.read().split("\n") if line]
    theirs, mine = Counter(lines), Counter(ours)
    missing = list((theirs - mine).elements())
    extra = list((mine - theirs).elements())
    print("%d lines from fontTools, %d from the engine, %d missing, %d extra" %
          (len(lines), len(ours), len(missing), len(extra)))
    for line in sorted(missing)[:10]:
        print("missing: " + line)
    for line in sorted(extra)[:10]:
        print("extra:   " + line)
    return 0 if not missing and not extra else 1


def main():
    if sys.argv[1] == "make":
        rest = sys.argv[4:]
        merged = corrupt = None
        while rest:
            if rest[0] == "--merge":
                merged, rest = int(rest[1]), rest[2:]
            elif rest[0] == "--corrupt":
                corrupt, rest = rest[1:4], rest[4:]
            else:
                raise SystemExit("unknown argument " + rest[0])
        make(sys.argv[2], sys.argv[3], merged, corrupt)
        return 0
    return check(sys.argv[2], sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    sys.exit(main())
