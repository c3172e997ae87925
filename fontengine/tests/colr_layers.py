"""Dumps what fontTools reads of a font's COLR version 0 and CPAL tables.

First line: the colours of palette 0 as ARGB hexadecimal numbers.
Then per colour glyph, in glyph order:
index TAB advance TAB layer-index:palette-entry:layer-advance,...
"""
import sys

from fontTools.ttLib import TTFont


def main(path):
    font = TTFont(path)
    order = font.getGlyphOrder()
    index = {name: i for i, name in enumerate(order)}
    hmtx = font["hmtx"].metrics
    palette = font["CPAL"].palettes[0]
    out = sys.stdout
    out.write(" ".join("%02X%02X%02X%02X" % (c.alpha, c.red, c.green, c.blue) for c in palette) + "\n")
    layers = font["COLR"].ColorLayers
    for name in sorted(layers, key=lambda n: index[n]):
        entries = ",".join(
            "%d:%d:%d" % (index[layer.name], layer.colorID, hmtx[layer.name][0]) for layer in layers[name]
        )
        out.write("%d\t%d\t%s\n" % (index[name], hmtx[name][0], entries))


if __name__ == "__main__":
    main(sys.argv[1])
