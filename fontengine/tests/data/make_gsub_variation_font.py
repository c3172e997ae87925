#!/usr/bin/python3
"""Builds a small variable TrueType font (one wght axis, 100 to 900, default
400) whose GSUB replaces a by a.alt from wght 650 up through a feature
variation: make_gsub_variation_font.py OUT"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.varLib.featureVars import addFeatureVariations

fb = FontBuilder(1000, isTTF=True)
names = [".notdef", "c", "d", "a", "a.alt"]
fb.setupGlyphOrder(names)
fb.setupCharacterMap({ord("a"): "a", ord("c"): "c", ord("d"): "d"})
pen = TTGlyphPen(None)
fb.setupGlyf({n: pen.glyph() for n in names})
fb.setupHorizontalMetrics({n: (500, 0) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Fixture", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
fb.setupFvar([("wght", 100, 400, 900, "Weight")], [])
addFeatureVariations(fb.font, [([{"wght": (0.5, 1.0)}], {"a": "a.alt"})])
fb.save(sys.argv[1])
