#!/usr/bin/python3
"""Builds a small TrueType font without glyph names whose GSUB comes from
the feature text given: make_gsub_naming_font.py OUT FEATURES"""
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
fb = FontBuilder(1000, isTTF=True)
# Glyphs 1 and 2 are the null and carriage-return glyphs by convention.
names = [".notdef", "c", "d", "a", "a.alt", "b", "b.alt"]
fb.setupGlyphOrder(names)
fb.setupCharacterMap({ord("a"): "a", ord("b"): "b", ord("c"): "c", ord("d"): "d"})
pen = TTGlyphPen(None)
fb.setupGlyf({n: pen.glyph() for n in names})
fb.setupHorizontalMetrics({n: (500, 0) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Fixture", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost(keepGlyphNames=False)
addOpenTypeFeaturesFromString(fb.font, sys.argv[2])
fb.save(sys.argv[1])
