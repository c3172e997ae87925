#!/usr/bin/python3
"""Holds what `engine-probe load` prints against fontTools and fc-scan.

importer_check.py FONT PROBE_JSON [--index N]

Glyph count, head/maxp/OS/2 values, characters (the best cmap fontTools
picks), glyph names (fonts with PostScript names), advances (the default
location's glyphs), family and style as fc-scan lists them, axes and named
instances (names as fc-scan lists them), STAT values, palettes and colour
layers (COLR/CPAL) and kern pairs.

Prints one line per mismatch (at most 20) and a summary; exits 1 on any.
"""
import json
import subprocess
import sys

from fontTools.ttLib import TTFont

MAX_REPORT = 20


class Report:
    def __init__(self):
        self.count = 0

    def add(self, text):
        self.count += 1
        if self.count <= MAX_REPORT:
            print(text)

    def equal(self, what, mine, theirs):
        if mine != theirs:
            self.add(f"{what}: {str(mine)[:200]}, expected {str(theirs)[:200]}")


def fc_scan(font_file, index):
    out = subprocess.run(["fc-scan", "--format", "%{index}\t%{family[0]}\t%{style[0]}\n", font_file],
                         capture_output=True, text=True, check=True).stdout
    faces = {}
    for line in out.splitlines():
        face, family, style = line.split("\t")
        face = int(face)
        # The default instance comes first; the variable face's own pattern
        # (no style) repeats its index.
        if face & 0xFFFF == index and face >> 16 not in faces:
            faces[face >> 16] = (family, style)
    return faces


def check(font_file, probe_file, index):
    probe = json.load(open(probe_file))
    mine = probe["font"]
    font = TTFont(font_file, fontNumber=index, lazy=False)
    report = Report()
    order = font.getGlyphOrder()
    report.equal("glyph count", mine["glyphs"], font["maxp"].numGlyphs)
    head = font["head"]
    for key in ("unitsPerEm", "flags", "xMin", "yMin", "xMax", "yMax", "macStyle", "indexToLocFormat"):
        report.equal(f"head {key}", mine["head"][key], getattr(head, key))
    report.equal("maxp numGlyphs", mine["maxp"]["numGlyphs"], font["maxp"].numGlyphs)
    if font["maxp"].tableVersion == 0x00010000:
        for key in ("maxPoints", "maxContours"):
            report.equal(f"maxp {key}", mine["maxp"][key], getattr(font["maxp"], key))
    if "OS/2" in font:
        os2 = font["OS/2"]
        for key, value in mine["OS/2"].items():
            theirs = getattr(os2, key)
            if key == "usWeightClass" and (theirs == 0 or theirs > 1000):
                theirs = 400
            report.equal(f"OS/2 {key}", value, theirs)
    best = font.getBestCmap() or {}
    cmap = {c: g for c, g in mine["cmap"]}
    theirs = {c: font.getGlyphID(n) for c, n in best.items()}
    # Mappings to glyph 0 (.notdef) are not characters of the font.
    theirs = {c: g for c, g in theirs.items() if g != 0}
    for code, glyph in theirs.items():
        if cmap.get(code) != glyph:
            report.add(f"U+{code:04X}: glyph {cmap.get(code)}, expected {glyph}")
    # The engine also takes the codes only other subtables map (the control
    # codes of a Macintosh subtable): each must be a mapping of the font.
    anywhere = {}
    for table in font["cmap"].tables:
        for code, name in table.cmap.items():
            anywhere.setdefault(code, set()).add(font.getGlyphID(name))
    for code, glyph in cmap.items():
        if code not in theirs and glyph not in anywhere.get(code, ()):
            report.add(f"U+{code:04X}: glyph {glyph} is no mapping of the font")
    if "post" in font and font["post"].formatType in (1, 2) and len(set(order)) == len(order):
        for gid, (a, b) in enumerate(zip(mine["names"], order)):
            if a != b:
                report.add(f"glyph {gid} name {a!r}, expected {b!r}")
    elif "CFF " in font:
        for gid, (a, b) in enumerate(zip(mine["names"], font["CFF "].cff.topDictIndex[0].charset)):
            if a != b:
                report.add(f"glyph {gid} name {a!r}, expected {b!r}")
    hmtx = font["hmtx"]
    for glyph in probe["locations"][0]["glyphs"]:
        advance = hmtx[order[glyph["i"]]][0]
        if abs(glyph["aw"] - advance) > 0.001:
            report.add(f"glyph {glyph['i']} advance {glyph['aw']}, expected {advance}")
    faces = fc_scan(font_file, index)
    if 0 in faces:
        family = mine["typographicFamily"] or mine["family"]
        style = mine["typographicStyle"] or mine["style"]
        report.equal("family", family, faces[0][0])
        report.equal("style", style, faces[0][1])
    if "fvar" in font:
        fvar = font["fvar"]
        axes = [(a["tag"], a["min"], a["default"], a["max"]) for a in mine["axes"] if a["used"]]
        report.equal("axes", axes, [(a.axisTag, a.minValue, a.defaultValue, a.maxValue) for a in fvar.axes])
        named = [i for i in mine["instances"]]
        # fc-scan lists the instance at the default location as face 0.
        expected = [(faces.get(n + 1, faces.get(0, ("", "")))[1],
                     [round(i.coordinates[a.axisTag], 3) for a in fvar.axes])
                    for n, i in enumerate(fvar.instances)]
        got = [(i["name"], [round(v, 3) for v in i["user"][:len(fvar.axes)]]) for i in named]
        for e in expected:
            if e not in got:
                report.add(f"named instance {e} missing")
    if "STAT" in font and font["STAT"].table.AxisValueArray:
        report.equal("STAT values", len(mine["stat"]), len(font["STAT"].table.AxisValueArray.AxisValue))
    if "CPAL" in font:
        palettes = [[(c.alpha << 24) | (c.red << 16) | (c.green << 8) | c.blue for c in p]
                    for p in font["CPAL"].palettes]
        report.equal("palettes", mine["palettes"], palettes)
    if "COLR" in font and font["COLR"].version == 0:
        layers = []
        for base in sorted(font["COLR"].ColorLayers, key=font.getGlyphID):
            for layer in font["COLR"].ColorLayers[base]:
                layers.append([font.getGlyphID(base), font.getGlyphID(layer.name), layer.colorID])
        report.equal("colour layer count", len(mine["layers"]), len(layers))
        report.equal("colour layers", sorted(map(tuple, mine["layers"])), sorted(map(tuple, layers)))
    if "kern" in font:
        pairs = {}
        for table in font["kern"].kernTables:
            if table.format == 0 and not pairs:
                pairs = {(font.getGlyphID(l), font.getGlyphID(r)): v for (l, r), v in table.kernTable.items()}
        report.equal("kern pairs", {(l, r): v for l, r, v in mine["kernPairs"]}, pairs)
    print(f"{mine['glyphs']} glyphs, {len(cmap)} characters, {report.count} mismatches")
    return report.count == 0


def main(argv):
    index = 0
    if "--index" in argv:
        at = argv.index("--index")
        index = int(argv[at + 1])
        del argv[at:at + 2]
    return check(argv[0], argv[1], index)


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv[1:]) else 1)
