#!/usr/bin/python3
"""Single and pair adjustment values of a font's GPOS as fontTools reads
them, held against the engine's dump of the same lookups.

  gpos_adjustments.py FONT LOCATIONS OURS

LOCATIONS holds one normalized location per line ("wght=0.5,slnt=-1", an
empty line for the default). OURS holds the engine's lines, one per item:
  L S 1 GIDS VALUES            (single adjustment)
  L S 2 GIDS GIDS VALUES VALUES (pair adjustment)
L counts the GPOS lookups of types 1 and 2 (extensions unwrapped), S the
subtables of the lookup, GIDS are glyph ids joined by commas (sorted), and
VALUES give x placement, y placement, x advance and y advance at each
location ("x,y,a,h;x,y,a,h;..."). Format 2 pair records are read as the
engine reads them: class 0 of ClassDef1 is the covered glyphs no other
class lists, class 0 of ClassDef2 and records zero at every location are
dropped. Prints the differences; exit status 0 when both sides agree."""
import sys
from collections import Counter

from fontTools.ttLib import TTFont
from fontTools.varLib.varStore import VarStoreInstancer

FIELDS = ("XPlacement", "YPlacement", "XAdvance", "YAdvance")
DEVICES = ("XPlaDevice", "YPlaDevice", "XAdvDevice", "YAdvDevice")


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


def main():
    font_path, loc_path, ours_path = sys.argv[1:4]
    font = TTFont(font_path)
    gid = font.getGlyphID
    locs = locations(loc_path)
    store = font["GDEF"].table.VarStore if "GDEF" in font and getattr(font["GDEF"].table, "VarStore", None) else None
    axes = font["fvar"].axes if "fvar" in font else []
    instancers = [VarStoreInstancer(store, axes, loc) if store else None for loc in locs]

    def values(record, fmt):
        out = []
        for inst in instancers:
            v = []
            for field, device in zip(FIELDS, DEVICES):
                x = getattr(record, field, 0) if record is not None and fmt else 0
                x = x or 0
                dev = getattr(record, device, None) if record is not None else None
                if inst is not None and dev is not None and dev.DeltaFormat == 0x8000:
                    x += round(inst[(dev.StartSize << 16) + dev.EndSize])
                v.append(((x + 0x8000) & 0xFFFF) - 0x8000)
            out.append(v)
        return out

    def text(vals):
        return ";".join(",".join(str(n) for n in v) for v in vals)

    def gids(names):
        return ",".join(str(g) for g in sorted(gid(n) for n in names))

    lines = []
    ordinal = 0
    for lookup in font["GPOS"].table.LookupList.Lookup:
        subs = lookup.SubTable
        kind = lookup.LookupType
        if kind == 9:
            subs = [s.ExtSubTable for s in subs]
            kind = subs[0].LookupType if subs else 0
        if kind not in (1, 2):
            continue
        for s, sub in enumerate(subs):
            if kind == 1:
                if sub.Format == 1:
                    for name in sub.Coverage.glyphs:
                        lines.append("%d %d 1 %d %s" % (ordinal, s, gid(name), text(values(sub.Value, sub.ValueFormat))))
                else:
                    for name, value in zip(sub.Coverage.glyphs, sub.Value):
                        lines.append("%d %d 1 %d %s" % (ordinal, s, gid(name), text(values(value, sub.ValueFormat))))
            elif sub.Format == 1:
                for name, pairset in zip(sub.Coverage.glyphs, sub.PairSet):
                    for rec in pairset.PairValueRecord:
                        lines.append("%d %d 2 %d %d %s %s" % (ordinal, s, gid(name), gid(rec.SecondGlyph),
                                                              text(values(rec.Value1, sub.ValueFormat1)),
                                                              text(values(rec.Value2, sub.ValueFormat2))))
            else:
                cd1 = sub.ClassDef1.classDefs if sub.ClassDef1 else {}
                cd2 = sub.ClassDef2.classDefs if sub.ClassDef2 else {}
                firsts = {}
                for name, c in cd1.items():
                    if c:
                        firsts.setdefault(c, []).append(name)
                firsts[0] = [n for n in dict.fromkeys(sub.Coverage.glyphs) if not cd1.get(n, 0)]
                seconds = {}
                for name, c in cd2.items():
                    if c:
                        seconds.setdefault(c, []).append(name)
                for c1, record in enumerate(sub.Class1Record):
                    if not firsts.get(c1):
                        continue
                    for c2, rec in enumerate(record.Class2Record):
                        if not seconds.get(c2):
                            continue
                        v1 = values(getattr(rec, "Value1", None), sub.ValueFormat1)
                        v2 = values(getattr(rec, "Value2", None), sub.ValueFormat2)
                        if not any(any(v) for v in v1 + v2):
                            continue
                        lines.append("%d %d 2 %s %s %s %s" % (ordinal, s, gids(firsts[c1]), gids(seconds[c2]),
                                                              text(v1), text(v2)))
        ordinal += 1
    with open(ours_path) as f:
        ours = [l for l in f.read().split("\n") if l]
    theirs = Counter(lines)
    mine = Counter(ours)
    missing = list((theirs - mine).elements())
    extra = list((mine - theirs).elements())
    print("%d items, fontTools %d; %d only in fontTools, %d only in ours" % (len(ours), len(lines), len(missing),
                                                                             len(extra)))
    for l in sorted(missing)[:5]:
        print("fontTools: " + l)
    for l in sorted(extra)[:5]:
        print("ours:      " + l)
    sys.exit(0 if not missing and not extra else 1)


main()
