#!/usr/bin/python3
"""Reference areas for the contour boolean tests, computed with shapely.

Input (a file named on the command line), one item per line, any number
of cases:
  case NAME        starts a case
  op union|intersection|exclusion
  input            the following rings are the operation's input
  result           the following rings are the engine's result
  ring x y x y ... one closed ring (flattened contour), Y up
An area of the input counts by its winding number: +1 for every clockwise
ring around it, -1 for every counter-clockwise one. Union keeps winding
other than 0, intersection winding of 2 or more (either sign), exclusion
winding of exactly 1 (either sign).

The rings of each side are noded together and cut into faces; a face
belongs to an area by the winding at a point inside it. Prints one line
per case:
  NAME ratio R minw A maxw B refarea C area D
R is the area of the symmetric difference of the expected and the
engine's area over the expected area (over 1 when that is empty); minw
and maxw are the smallest and largest winding of the faces of the
engine's result (0 and 1 for clockwise areas with counter-clockwise
holes, none overlapping).
"""
import sys

from shapely.geometry import LineString, Polygon
from shapely.ops import polygonize, unary_union


def winding(rings, x, y):
    w = 0
    for ring in rings:
        n = len(ring)
        for i in range(n):
            (x0, y0), (x1, y1) = ring[i], ring[(i + 1) % n]
            if (y0 <= y < y1) or (y1 <= y < y0):
                cx = x0 + (x1 - x0) * (y - y0) / (y1 - y0)
                if cx > x:
                    w += 1 if y1 < y0 else -1
    return w


def faces(rings):
    lines = [LineString(r + [r[0]]) for r in rings if len(r) >= 3]
    if not lines:
        return []
    return [f for f in polygonize(unary_union(lines)) if f.area > 1e-9]


def area_of(rings, keep):
    kept, ws = [], []
    for f in faces(rings):
        p = f.representative_point()
        w = winding(rings, p.x, p.y)
        ws.append(w)
        if keep(w):
            kept.append(f)
    return (unary_union(kept) if kept else Polygon()), ws


KEEP = {
    "union": lambda w: w != 0,
    "intersection": lambda w: abs(w) >= 2,
    "exclusion": lambda w: abs(w) == 1,
}


def report(name, op, rings):
    expected, _ = area_of(rings["input"], KEEP[op])
    got, ws = area_of(rings["result"], lambda w: w != 0)
    diff = expected.symmetric_difference(got).area
    ratio = diff / expected.area if expected.area > 0 else diff
    print("%s ratio %.9f minw %d maxw %d refarea %.3f area %.3f" %
          (name, ratio, min(ws, default=0), max(ws, default=0), expected.area, got.area))


def main():
    name, op, side, rings = None, "union", None, None
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "case":
                if name is not None:
                    report(name, op, rings)
                name, op, rings = parts[1], "union", {"input": [], "result": []}
            elif parts[0] == "op":
                op = parts[1]
            elif parts[0] in ("input", "result"):
                side = parts[0]
            elif parts[0] == "ring":
                v = [float(t) for t in parts[1:]]
                rings[side].append(list(zip(v[0::2], v[1::2])))
    if name is not None:
        report(name, op, rings)


if __name__ == "__main__":
    main()
