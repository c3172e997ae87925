#!/usr/bin/python3
"""Glyph outlines as element lists (contours and components, not decomposed)
with what fontTools' pens draw of them, for the outline element tests; and a
check of UFO glif files against the font.

export FONT --out FILE [--face N] [--limit N]
  Output (little-endian unless noted): "QVGE", uint32 version 1, uint32 glyph
  count, then per glyph:
    uint16 name length, UTF-8 name,
    int32 element count, per element a type byte:
      0 path: the contour in the engine's project-stream form (version 3):
        curve kind (uint16 BE, 0 quadratic, 1 cubic), closed byte, point
        count (uint32 BE), per point on-curve (uint16 BE) and X, Y (doubles);
      1 component: int32 glyph index, six doubles (xx, xy, yx, yy, dx, dy);
    the RecordingPen value, then the DecomposingRecordingPen value, each as
    int32 operation count and per operation: code byte (0 moveTo, 1 lineTo,
    2 qCurveTo, 3 curveTo, 4 closePath, 5 endPath, 6 addComponent), int32
    point count, a byte that is 1 when the last point is None (a qCurveTo of
    off-curve points only, not counted), the points as doubles; addComponent
    adds its glyph index (int32) and six doubles.
  TrueType glyphs keep their stored points and are drawn from the glyf table
  as stored (fontTools' glyph set moves a glyph whose xMin differs from its
  hmtx left side bearing; an outline keeps its points where they are); CFF
  glyphs are read through a RecordingPen (a closed contour whose last
  on-curve point repeats its first loses the repeat).

check-glif FONT DIR
  Parses every DIR/<glyph name>.glif with fontTools.ufoLib.glifLib and
  compares its contours (points, on-curve flags) and components (base,
  transformation) with the font's glyph. Prints one line per mismatch and
  exits 1 when there is one.
"""
import argparse
import os
import struct
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen, RecordingPen
from fontTools.pens.pointPen import AbstractPointPen
from fontTools.ttLib import TTFont

OPS = {"moveTo": 0, "lineTo": 1, "qCurveTo": 2, "curveTo": 3, "closePath": 4, "endPath": 5, "addComponent": 6}


def contour_bytes(points, closed, cubic):
    out = struct.pack(">HBI", 1 if cubic else 0, 1 if closed else 0, len(points))
    for (x, y), on in points:
        out += struct.pack(">H", 1 if on else 0) + struct.pack("<dd", x, y)
    return out


def recorded_contours(ops):
    """Point lists of a RecordingPen value (CFF outlines)."""
    contours, points = [], []
    for op, args in ops:
        if op in ("moveTo", "lineTo"):
            points.append((args[0], True))
        elif op == "curveTo":
            points += [(args[0], False), (args[1], False), (args[2], True)]
        elif op == "qCurveTo":
            *offs, last = args
            points += [(p, False) for p in offs]
            if last is not None:
                points.append((last, True))
        elif op in ("closePath", "endPath"):
            closed = op == "closePath"
            if closed and len(points) > 1 and points[-1][1] and points[0][1] and points[-1][0] == points[0][0]:
                points.pop()
            contours.append((points, closed))
            points = []
    return contours


def elements(font, name, glyphs):
    out = bytearray()
    items = []
    if "glyf" in font:
        glyf = font["glyf"]
        glyph = glyf[name]
        if glyph.isComposite():
            for c in glyph.components:
                base, t = c.getComponentInfo()
                items.append(b"\x01" + struct.pack("<i6d", font.getGlyphID(base), *t))
        elif glyph.numberOfContours > 0:
            coords, ends, flags = glyph.getCoordinates(glyf)
            start = 0
            for end in ends:
                pts = [(tuple(coords[i]), bool(flags[i] & 1)) for i in range(start, end + 1)]
                items.append(b"\x00" + contour_bytes(pts, True, False))
                start = end + 1
    else:
        pen = RecordingPen()
        glyphs[name].draw(pen)
        for pts, closed in recorded_contours(pen.value):
            items.append(b"\x00" + contour_bytes(pts, closed, True))
    out += struct.pack("<i", len(items))
    for item in items:
        out += item
    return out


def ops_bytes(font, ops):
    out = bytearray(struct.pack("<i", len(ops)))
    for op, args in ops:
        if op == "addComponent":
            base, t = args
            out += struct.pack("<BiB", OPS[op], 0, 0) + struct.pack("<i6d", font.getGlyphID(base), *t)
            continue
        pts = list(args)
        none_last = bool(pts) and pts[-1] is None
        if none_last:
            pts.pop()
        out += struct.pack("<BiB", OPS[op], len(pts), 1 if none_last else 0)
        for x, y in pts:
            out += struct.pack("<dd", x, y)
    return out


class StoredGlyf:
    """Glyphs drawn from the glyf table without the left side bearing shift."""

    class Glyph:
        def __init__(self, glyf, name):
            self.glyf, self.name = glyf, name

        def draw(self, pen):
            self.glyf[self.name].draw(pen, self.glyf)

    def __init__(self, glyf):
        self.glyf = glyf

    def __getitem__(self, name):
        if name not in self.glyf:
            raise KeyError(name)
        return StoredGlyf.Glyph(self.glyf, name)

    def __contains__(self, name):
        return name in self.glyf


def export(a):
    font = TTFont(a.font, fontNumber=a.face, lazy=True)
    glyphs = StoredGlyf(font["glyf"]) if "glyf" in font else font.getGlyphSet()
    order = font.getGlyphOrder()
    if a.limit:
        order = order[: a.limit]
    out = bytearray(b"QVGE" + struct.pack("<II", 1, len(order)))
    for name in order:
        encoded = name.encode("utf-8")
        out += struct.pack("<H", len(encoded)) + encoded
        out += elements(font, name, glyphs)
        plain = RecordingPen()
        glyphs[name].draw(plain)
        decomposed = DecomposingRecordingPen(glyphs)
        glyphs[name].draw(decomposed)
        out += ops_bytes(font, plain.value) + ops_bytes(font, decomposed.value)
    with open(a.out, "wb") as f:
        f.write(out)
    return 0


class Collect(AbstractPointPen):
    def __init__(self):
        self.contours, self.components = [], []

    def beginPath(self, identifier=None, **kwargs):
        self.contours.append([])

    def endPath(self):
        pass

    def addPoint(self, pt, segmentType=None, smooth=False, name=None, identifier=None, **kwargs):
        self.contours[-1].append((tuple(pt), segmentType is not None, segmentType))

    def addComponent(self, baseGlyphName, transformation, identifier=None, **kwargs):
        self.components.append((baseGlyphName, tuple(transformation)))


def check_glif(a):
    from fontTools.ufoLib import glifLib

    font = TTFont(a.font)
    glyf = font["glyf"]
    problems = 0
    names = sorted(f[: -len(".glif")] for f in os.listdir(a.dir) if f.endswith(".glif"))
    for name in names:
        with open(os.path.join(a.dir, name + ".glif"), "rb") as f:
            text = f.read()
        pen = Collect()

        class G:
            pass

        glifLib.readGlyphFromString(text, G(), pen, validate=True)
        glyph = glyf[name]
        expected_contours, expected_components = [], []
        if glyph.isComposite():
            for c in glyph.components:
                base, t = c.getComponentInfo()
                expected_components.append((base, tuple(t)))
        elif glyph.numberOfContours > 0:
            coords, ends, flags = glyph.getCoordinates(glyf)
            start = 0
            for end in ends:
                expected_contours.append([(tuple(coords[i]), bool(flags[i] & 1)) for i in range(start, end + 1)])
                start = end + 1
        got = [[(p, on) for p, on, _ in c] for c in pen.contours]
        if got != expected_contours:
            print("%s: contours differ: %r against %r" % (name, got, expected_contours))
            problems += 1
        for c in pen.contours:
            for i, (p, on, kind) in enumerate(c):
                if on and kind != ("line" if c[i - 1][1] else "qcurve"):
                    print("%s: point %r has type %s" % (name, p, kind))
                    problems += 1
        if len(pen.components) != len(expected_components):
            print("%s: %d components against %d" % (name, len(pen.components), len(expected_components)))
            problems += 1
            continue
        for (base, t), (ebase, et) in zip(pen.components, expected_components):
            if base != ebase or any(abs(x - y) > 1e-9 for x, y in zip(t[:4], et[:4])) or t[4:] != tuple(
                round(v) for v in et[4:]
            ):
                print("%s: component %s %r against %s %r" % (name, base, t, ebase, et))
                problems += 1
    print("%d glif files checked" % len(names))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    e = sub.add_parser("export")
    e.add_argument("font")
    e.add_argument("--out", required=True)
    e.add_argument("--face", type=int, default=0)
    e.add_argument("--limit", type=int, default=0)
    c = sub.add_parser("check-glif")
    c.add_argument("font")
    c.add_argument("dir")
    a = parser.parse_args()
    return export(a) if a.command == "export" else check_glif(a)


if __name__ == "__main__":
    sys.exit(main())
