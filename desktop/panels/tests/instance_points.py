#!/usr/bin/python3
# The glyph points of a variable TrueType font at each of its named
# instances, as fontTools' instancer makes the static instance. The font is
# first cut down to the asked glyphs (and their components), keeping glyph
# indices, so that instancing is quick. One block per named instance, in fvar
# order, after a first line naming the axes:
#   axes<TAB>tag<TAB>tag...            (fvar order)
#   instance<TAB>index<TAB>subfamily name<TAB>user value per axis (fvar order)
#   glyph<TAB>index<TAB>advance width
#   contour<TAB>x y on x y on ...      (one line per contour, in order)
#   component<TAB>glyph index<TAB>dx<TAB>dy
# Usage: instance_points.py FONT GLYPH,GLYPH,...
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer


def main(path, glyphs):
    font = TTFont(path)
    order = font.getGlyphOrder()
    names = [font["name"].getDebugName(i.subfamilyNameID) for i in font["fvar"].instances]
    coordinates = [dict(i.coordinates) for i in font["fvar"].instances]
    tags = [a.axisTag for a in font["fvar"].axes]
    options = subset.Options()
    options.retain_gids = True
    options.notdef_outline = True
    options.layout_features = []
    options.name_IDs = ["*"]
    options.drop_tables += ["GSUB", "GPOS", "GDEF", "STAT"]
    cutter = subset.Subsetter(options)
    cutter.populate(gids=glyphs)
    cutter.subset(font)
    print("axes", *tags, sep="\t")
    for index, (name, where) in enumerate(zip(names, coordinates)):
        static = instancer.instantiateVariableFont(font, where, inplace=False)
        glyf, hmtx = static["glyf"], static["hmtx"]
        print("instance", index, name, *(repr(where[t]) for t in tags), sep="\t")
        for gid in glyphs:
            glyph_name = order[gid]
            glyph = glyf[glyph_name]
            print("glyph", gid, hmtx[glyph_name][0], sep="\t")
            if glyph.isComposite():
                for c in glyph.components:
                    print("component", font.getGlyphID(c.glyphName), c.x, c.y, sep="\t")
            elif glyph.numberOfContours > 0:
                points, ends, flags = glyph.getCoordinates(glyf)
                start = 0
                for end in ends:
                    print("contour", " ".join(f"{points[i][0]} {points[i][1]} {flags[i] & 1}"
                                              for i in range(start, end + 1)), sep="\t")
                    start = end + 1


if __name__ == "__main__":
    main(sys.argv[1], [int(g) for g in sys.argv[2].split(",")])
