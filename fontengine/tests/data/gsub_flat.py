#!/usr/bin/python3
"""Prints every single, multiple, alternate and ligature substitution of a
font's GSUB at glyph level, one sorted line each, as fontTools decompiles
them (extension subtables unwrapped):
  S in out / M in: outs / A in: alternates / L components: ligature"""
import sys

from fontTools.ttLib import TTFont

f = TTFont(sys.argv[1])
gid = f.getReverseGlyphMap()
lines = []
for lookup in f["GSUB"].table.LookupList.Lookup:
    for sub in lookup.SubTable:
        kind = lookup.LookupType
        if kind == 7:
            kind = sub.ExtSubTable.LookupType
            sub = sub.ExtSubTable
        if kind == 1:
            lines += ["S %d %d" % (gid[a], gid[b]) for a, b in sub.mapping.items()]
        elif kind == 2:
            lines += ["M %d: %s" % (gid[a], " ".join(str(gid[g]) for g in b)) for a, b in sub.mapping.items()]
        elif kind == 3:
            lines += ["A %d: %s" % (gid[a], " ".join(str(gid[g]) for g in b)) for a, b in sub.alternates.items() if b]
        elif kind == 4:
            for first, ligs in sub.ligatures.items():
                for lig in ligs:
                    comps = [gid[first]] + [gid[c] for c in lig.Component]
                    lines.append("L %s: %d" % (" ".join(map(str, comps)), gid[lig.LigGlyph]))
print("".join(l + "\n" for l in sorted(lines)), end="")
