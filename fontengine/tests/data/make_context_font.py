#!/usr/bin/python3
"""Builds a small TrueType font whose GSUB and GPOS come from the feature
text given, with the contextual subtables in one format:

  make_context_font.py OUT FORMAT [--context-pos] [--extension] [--class0] FEATURES

FORMAT 1, 2 or 3 makes every contextual subtable of that format where the
rules allow it (0: the smallest, as feaLib chooses). Contextual positioning
is written as chained (GPOS 8) unless --context-pos asks for GPOS 7 where
the rules have no backtrack or lookahead; --extension wraps every lookup
in an extension lookup; --class0 replaces the subtable of GSUB lookup 1 by
a chained format 2 subtable whose rules use class 0 in every role (see
class0_subtable). Glyphs: a b c d e x y z (mapped),
a.alt b.alt c.alt d.alt, and the mark acutecomb (U+0301, advance 0).
Prints "TABLE TYPE.FORMAT" for every contextual subtable written (extension
subtables unwrapped)."""
import sys

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.otlLib import builder as otl
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables as ot

out, fmt = sys.argv[1], int(sys.argv[2])
args = sys.argv[3:]
context_pos = "--context-pos" in args[:-1]
extension = "--extension" in args[:-1]
class0 = "--class0" in args[:-1]
features = args[-1]

original_size = otl.ChainContextualBuilder.getCompiledSize_


def sized(self, subtables):
    size = original_size(self, subtables)
    return size if not fmt or subtables[0].Format == fmt else size + 10**6


otl.ChainContextualBuilder.getCompiledSize_ = sized


class Unforced(str):
    """"Pos" for every use except the test that makes positioning chained."""

    def __eq__(self, other):
        return False if other == "Pos" else str.__eq__(self, other)

    __hash__ = str.__hash__


if context_pos:
    original_init = otl.ChainContextPosBuilder.__init__

    def init(self, *a, **k):
        original_init(self, *a, **k)
        self.subtable_type = Unforced("Pos")

    otl.ChainContextPosBuilder.__init__ = init

letters = ["a", "b", "c", "d", "e", "x", "y", "z"]
names = [".notdef"] + letters + ["a.alt", "b.alt", "c.alt", "d.alt", "acutecomb"]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
cmap = {ord(n): n for n in letters}
cmap[0x301] = "acutecomb"
fb.setupCharacterMap(cmap)
pen = TTGlyphPen(None)
fb.setupGlyf({n: pen.glyph() for n in names})
fb.setupHorizontalMetrics({n: (0 if n == "acutecomb" else 500 + 10 * i, 0) for i, n in enumerate(names)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Context Fixture", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
gdef = "table GDEF { GlyphClassDef [%s], , [acutecomb], ; } GDEF;\n" % " ".join(n for n in names[1:-1])
addOpenTypeFeaturesFromString(fb.font, gdef + features)


def class0_subtable():
    """Rules calling lookup 0 at the glyph they name: a after x before z;
    a after a glyph of backtrack class 0 (neither x nor y); c (covered, of
    input class 0) before z (d is of input class 0 but not covered). And
    lookup 2 at the second glyph of "b ?" when that is of input class 0
    (neither a nor b)."""
    def classdef(classes):
        cd = ot.ClassDef()
        cd.classDefs = classes
        return cd

    def rule(back, rest, look, records):
        r = ot.ChainSubClassRule()
        r.Backtrack, r.BacktrackGlyphCount = back, len(back)
        r.Input, r.InputGlyphCount = rest, len(rest) + 1
        r.LookAhead, r.LookAheadGlyphCount = look, len(look)
        r.SubstLookupRecord = []
        for sequence, index in records:
            rec = ot.SubstLookupRecord()
            rec.SequenceIndex, rec.LookupListIndex = sequence, index
            r.SubstLookupRecord.append(rec)
        r.SubstCount = len(records)
        return r

    def ruleset(rules):
        rs = ot.ChainSubClassSet()
        rs.ChainSubClassRule, rs.ChainSubClassRuleCount = rules, len(rules)
        return rs

    st = ot.ChainContextSubst()
    st.Format = 2
    st.Coverage = ot.Coverage()
    st.Coverage.glyphs = ["a", "b", "c"]
    st.BacktrackClassDef = classdef({"x": 1, "y": 2})
    st.InputClassDef = classdef({"a": 1, "b": 2})
    st.LookAheadClassDef = classdef({"z": 1})
    st.ChainSubClassSet = [
        ruleset([rule([], [], [1], [(0, 0)])]),
        ruleset([rule([1], [], [1], [(0, 0)]), rule([0], [], [], [(0, 0)])]),
        ruleset([rule([], [0], [], [(1, 2)])]),
    ]
    st.ChainSubClassSetCount = 3
    return st


if class0:
    fb.font["GSUB"].table.LookupList.Lookup[1].SubTable = [class0_subtable()]
if extension:
    for tag, kind, wrapper in (("GSUB", 7, ot.ExtensionSubst), ("GPOS", 9, ot.ExtensionPos)):
        if tag not in fb.font:
            continue
        for lookup in fb.font[tag].table.LookupList.Lookup:
            wrapped = []
            for sub in lookup.SubTable:
                ext = wrapper()
                ext.Format = 1
                ext.ExtensionLookupType = lookup.LookupType
                ext.ExtSubTable = sub
                wrapped.append(ext)
            lookup.SubTable = wrapped
            lookup.LookupType = kind
fb.save(out)

font = TTFont(out)
for tag, extension in (("GSUB", 7), ("GPOS", 9)):
    if tag not in font:
        continue
    for lookup in font[tag].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            kind = lookup.LookupType
            if kind == extension:
                sub, kind = sub.ExtSubTable, sub.ExtSubTable.LookupType
            if kind in ((5, 6, 8) if tag == "GSUB" else (7, 8)):
                print("%s %d.%d%s" % (tag, kind, sub.Format, " (extension)" if lookup.LookupType == extension else ""))
