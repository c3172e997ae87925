#!/usr/bin/python3
"""Exports the glyph outlines of a font, point by point, with fontTools'
reference measures, for the outline geometry tests and benchmarks.

Output (little-endian unless noted):
  "QVGO", uint32 version 1, uint32 glyph count, then per glyph:
    int32 glyph id, int32 contour count,
    uint8 has bounds, 4 doubles ControlBoundsPen box, 4 doubles BoundsPen box
      over the contours of 2 points or more (xMin, yMin, xMax, yMax; zero when
      the glyph is empty or --no-reference),
    per contour:
      double AreaPen area (0 with --no-reference),
      int32 points of the contour after fontTools.cu2qu (-1 without --cu2qu),
      the contour in the engine's project-stream form (version 3): curve kind
      (uint16 BE, 0 quadratic, 1 cubic), closed byte, point count (uint32 BE),
      per point on-curve (uint16 BE) and X, Y (doubles LE).
Composite glyphs are decomposed. A closed contour whose last on-curve point
repeats its first loses the repeat (the closing segment is implied).
"""
import argparse
import struct
import sys

from fontTools.pens.areaPen import AreaPen
from fontTools.pens.boundsPen import BoundsPen, ControlBoundsPen
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont


def split_contours(ops):
    contours, current = [], []
    for op, args in ops:
        current.append((op, args))
        if op in ("closePath", "endPath"):
            contours.append(current)
            current = []
    if current:
        contours.append(current)
    return contours


def contour_points(ops):
    points, closed = [], False
    for op, args in ops:
        if op in ("moveTo", "lineTo"):
            points.append((args[0], True))
        elif op == "qCurveTo":
            *offs, last = args
            points += [(p, False) for p in offs]
            if last is not None:
                points.append((last, True))
        elif op == "curveTo":
            if len(args) != 3:
                raise ValueError("curveTo with %d points" % len(args))
            points += [(args[0], False), (args[1], False), (args[2], True)]
        elif op == "closePath":
            closed = True
    if closed and len(points) > 1 and points[-1][1] and points[0][1] and points[-1][0] == points[0][0]:
        points.pop()
    return points, closed


def cu2qu_points(points, tolerance):
    from fontTools.cu2qu import curve_to_quadratic

    n, count = len(points), 0
    for i, (p, on) in enumerate(points):
        if not on:
            continue
        count += 1
        if not points[(i + 1) % n][1]:
            cubic = [p, points[(i + 1) % n][0], points[(i + 2) % n][0], points[(i + 3) % n][0]]
            count += len(curve_to_quadratic(cubic, tolerance)) - 2
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("font")
    parser.add_argument("--face", type=int, default=0)
    parser.add_argument("--out", required=True)
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--cu2qu", type=float, default=0)
    parser.add_argument("--no-reference", action="store_true")
    a = parser.parse_args()

    font = TTFont(a.font, fontNumber=a.face, lazy=True)
    cubic = "glyf" not in font
    glyphs = font.getGlyphSet()
    order = font.getGlyphOrder()
    if a.limit:
        order = order[: a.limit]
    out = bytearray(b"QVGO" + struct.pack("<II", 1, len(order)))
    for gid, name in enumerate(order):
        glyph = glyphs[name]
        recording = DecomposingRecordingPen(glyphs)
        glyph.draw(recording)
        contours = split_contours(recording.value)
        out += struct.pack("<ii", gid, len(contours))
        cbox = box = None
        if not a.no_reference:
            control = ControlBoundsPen(glyphs)
            glyph.draw(control)
            # A lone point draws nothing: the ink box leaves it out.
            ink = BoundsPen(glyphs)
            for ops in contours:
                if len(contour_points(ops)[0]) >= 2:
                    for op, args in ops:
                        getattr(ink, op)(*args)
            cbox, box = control.bounds, ink.bounds
        out += struct.pack("<B", 1 if cbox else 0)
        out += struct.pack("<8d", *(cbox or (0, 0, 0, 0)), *(box or (0, 0, 0, 0)))
        for ops in contours:
            area = 0.0
            if not a.no_reference:
                pen = AreaPen(glyphs)
                for op, args in ops:
                    getattr(pen, op)(*args)
                area = pen.value
            points, closed = contour_points(ops)
            quadratic = cu2qu_points(points, a.cu2qu) if a.cu2qu and cubic else -1
            out += struct.pack("<di", area, quadratic)
            out += struct.pack(">HBI", 1 if cubic else 0, 1 if closed else 0, len(points))
            for (x, y), on in points:
                out += struct.pack(">H", 1 if on else 0) + struct.pack("<dd", x, y)
    with open(a.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    sys.exit(main())
