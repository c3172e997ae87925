#!/usr/bin/python3
"""Holds what engine-probe prints and writes against fontTools.

default FONT PROBE_JSON
  The first location of the JSON must be the default location: every glyph's
  contours (points, on-curve flags), components (glyph, offset, matrix),
  advance width and point box equal what fontTools decompiles from glyf and
  hmtx.

instances FONT PROBE_JSON... [--jobs N]
  Every location of each JSON (user values in fvar axis order) is
  instantiated with fontTools.varLib.instancer; every glyph's points,
  component offsets and advance width must lie within 1 unit of the
  instancer's (the engine's values are not rounded), and the advance width
  within 1 unit of FreeType's unscaled advance at that location (except
  composites with a USE_MY_METRICS member, whose advance FreeType takes
  from that member).

glyf FONT ENTRIES
  ENTRIES holds one glyf entry per glyph (32-bit big-endian length, bytes),
  written by the engine; each decompiles in fontTools to the font's own
  glyph data (contours, flags' on-curve bits, end points, components with
  their flags that carry meaning, instructions, header box).

Prints one line per mismatch (at most 20) and a summary; exits 1 on any.
"""
import json
import math
import struct
import sys
from concurrent.futures import ProcessPoolExecutor

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph

MAX_REPORT = 20


class Report:
    def __init__(self):
        self.count = 0

    def add(self, text):
        self.count += 1
        if self.count <= MAX_REPORT:
            print(text)


def point_box(glyph, glyf):
    """The box of the glyph's points as they are (some fonts store stale
    header boxes: DejaVu Sans has glyphs whose stored box is a unit off)."""
    coords, _, _ = glyph.getCoordinates(glyf)
    xs = [p[0] for p in coords]
    ys = [p[1] for p in coords]
    return (math.floor(min(xs)), math.floor(min(ys)), math.ceil(max(xs)), math.ceil(max(ys)))


def glyph_data(font, glyf, name):
    """Contours as lists of (x, y, on), components as (index, dx, dy, matrix)."""
    glyph = glyf[name]
    contours, components = [], []
    if glyph.isComposite():
        order = font.getGlyphOrder()
        for c in glyph.components:
            m = c.transform if hasattr(c, "transform") else [[1, 0], [0, 1]]
            components.append((font.getGlyphID(c.glyphName), c.x, c.y,
                               (m[0][0], m[0][1], m[1][0], m[1][1])))
        del order
    elif glyph.numberOfContours > 0:
        coords, ends, flags = glyph.getCoordinates(glyf)
        start = 0
        for end in ends:
            contours.append([(coords[i][0], coords[i][1], flags[i] & 1) for i in range(start, end + 1)])
            start = end + 1
    return contours, components


def compare_glyph(report, where, gid, mine, contours, components, advance, tolerance):
    if len(mine["contours"]) != len(contours):
        report.add(f"{where} glyph {gid}: {len(mine['contours'])} contours, expected {len(contours)}")
        return
    for c, (a, b) in enumerate(zip(mine["contours"], contours)):
        if len(a) != len(b):
            report.add(f"{where} glyph {gid} contour {c}: {len(a)} points, expected {len(b)}")
            return
        for p, (q, r) in enumerate(zip(a, b)):
            if abs(q[0] - r[0]) > tolerance or abs(q[1] - r[1]) > tolerance or q[2] != r[2]:
                report.add(f"{where} glyph {gid} contour {c} point {p}: {q}, expected {r}")
                return
    if len(mine["components"]) != len(components):
        report.add(f"{where} glyph {gid}: {len(mine['components'])} components, expected {len(components)}")
        return
    for a, b in zip(mine["components"], components):
        if a[0] != b[0] or abs(a[1] - b[1]) > tolerance or abs(a[2] - b[2]) > tolerance or \
                any(abs(x - y) > 1e-3 for x, y in zip(a[3:], b[3])):
            report.add(f"{where} glyph {gid} component: {a}, expected {b}")
            return
    if advance is not None and abs(mine["aw"] - advance) > tolerance:
        report.add(f"{where} glyph {gid}: advance {mine['aw']}, expected {advance}")


def check_default(font_file, probe_file):
    font = TTFont(font_file)
    glyf, hmtx = font["glyf"], font["hmtx"]
    order = font.getGlyphOrder()
    report = Report()
    data = json.load(open(probe_file))["locations"][0]["glyphs"]
    for mine in data:
        name = order[mine["i"]]
        contours, components = glyph_data(font, glyf, name)
        compare_glyph(report, "default", mine["i"], mine, contours, components, hmtx[name][0], 0)
        g = glyf[name]
        if g.numberOfContours != 0:
            box = list(point_box(g, glyf))
            if mine.get("box") != box:
                report.add(f"default glyph {mine['i']}: box {mine.get('box')}, expected {box}")
    print(f"{len(data)} glyphs, {report.count} mismatches")
    return report.count == 0


def instance_reference(args):
    font_file, user = args
    from fontTools.varLib import instancer
    font = TTFont(font_file)
    # The layout tables play no part in outlines and advances and take the
    # instancer most of its time.
    for tag in ("GSUB", "GPOS", "GDEF"):
        if tag in font:
            del font[tag]
    axes = [a.axisTag for a in font["fvar"].axes]
    inst = instancer.instantiateVariableFont(font, dict(zip(axes, user)))
    glyf, hmtx = inst["glyf"], inst["hmtx"]
    import freetype
    face = freetype.Face(font_file)
    face.set_var_design_coords(tuple(user))
    result = []
    for gid, name in enumerate(inst.getGlyphOrder()):
        contours, components = glyph_data(inst, glyf, name)
        # FreeType gives a composite whose member carries USE_MY_METRICS that
        # member's advance; the composite's own phantom points (what the
        # engine and the instancer keep) may differ, so those are left out.
        glyph = glyf[name]
        use_my_metrics = glyph.isComposite() and any(c.flags & 0x0200 for c in glyph.components)
        face.load_glyph(gid, freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_HINTING)
        result.append((contours, components, hmtx[name][0], None if use_my_metrics else face.glyph.advance.x))
    return result


def check_instances(font_file, probe_files, jobs):
    runs = [json.load(open(f))["locations"] for f in probe_files]
    locations = runs[0]
    report = Report()
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        references = list(pool.map(instance_reference, [(font_file, loc["user"]) for loc in locations]))
    glyphs = 0
    for run, probe_file in zip(runs, probe_files):
        for loc, reference in zip(run, references):
            where = probe_file.rsplit("/", 1)[-1] + " at " + ",".join(f"{v:g}" for v in loc["user"])
            for mine in loc["glyphs"]:
                contours, components, advance, freetype_advance = reference[mine["i"]]
                compare_glyph(report, where, mine["i"], mine, contours, components, advance, 1.0)
                if freetype_advance is not None and abs(mine["aw"] - freetype_advance) > 1.0:
                    report.add(f"{where} glyph {mine['i']}: advance {mine['aw']}, FreeType {freetype_advance}")
                glyphs += 1
    print(f"{len(locations)} locations, {glyphs} glyphs, {report.count} mismatches")
    return report.count == 0


def check_glyf(font_file, entries_file):
    font = TTFont(font_file)
    glyf = font["glyf"]
    order = font.getGlyphOrder()
    blob = open(entries_file, "rb").read()
    report = Report()
    pos = 0
    for gid, name in enumerate(order):
        (length,) = struct.unpack(">I", blob[pos:pos + 4])
        data = blob[pos + 4:pos + 4 + length]
        pos += 4 + length
        original = glyf[name]
        if length == 0:
            if original.numberOfContours != 0:
                report.add(f"glyph {gid}: written empty")
            continue
        mine = Glyph(data)
        mine.expand(glyf)
        if mine.numberOfContours != original.numberOfContours:
            report.add(f"glyph {gid}: {mine.numberOfContours} contours, expected {original.numberOfContours}")
            continue
        if (mine.xMin, mine.yMin, mine.xMax, mine.yMax) != point_box(original, glyf):
            report.add(f"glyph {gid}: box {(mine.xMin, mine.yMin, mine.xMax, mine.yMax)}, expected "
                       f"{point_box(original, glyf)}")
        if mine.isComposite():
            for a, b in zip(mine.components, original.components):
                keep = 0x0004 | 0x0200 | 0x0800 | 0x1000
                ta = getattr(a, "transform", None)
                tb = getattr(b, "transform", None)
                if (a.glyphName, a.x, a.y, ta, a.flags & keep) != (b.glyphName, b.x, b.y, tb, b.flags & keep):
                    report.add(f"glyph {gid} component {a.glyphName} {a.x},{a.y} {ta}, "
                               f"expected {b.glyphName} {b.x},{b.y} {tb}")
            mine_program = mine.program.getBytecode() if hasattr(mine, "program") else b""
            original_program = original.program.getBytecode() if hasattr(original, "program") else b""
            if mine_program != original_program:
                report.add(f"glyph {gid}: instructions differ")
            continue
        if list(mine.endPtsOfContours) != list(original.endPtsOfContours):
            report.add(f"glyph {gid}: end points differ")
        if list(mine.coordinates) != list(original.coordinates):
            report.add(f"glyph {gid}: coordinates differ")
        if [f & 1 for f in mine.flags] != [f & 1 for f in original.flags]:
            report.add(f"glyph {gid}: on-curve flags differ")
        if mine.program.getBytecode() != original.program.getBytecode():
            report.add(f"glyph {gid}: instructions differ")
    print(f"{len(order)} glyphs, {report.count} mismatches")
    return report.count == 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "default":
        return check_default(argv[1], argv[2])
    if len(argv) >= 3 and argv[0] == "instances":
        jobs, files = 2, argv[2:]
        if len(files) >= 2 and files[-2] == "--jobs":
            jobs, files = int(files[-1]), files[:-2]
        return check_instances(argv[1], files, jobs)
    if len(argv) >= 3 and argv[0] == "glyf":
        return check_glyf(argv[1], argv[2])
    print(__doc__)
    return False


if __name__ == "__main__":
    sys.exit(0 if main(sys.argv[1:]) else 1)
