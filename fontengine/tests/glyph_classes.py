"""Dumps, per glyph of a font in glyph order, what fontTools says about it:
name, GDEF glyph class (0 without one) and each mapped code point with the
OpenType script tags of its Unicode script ("common" or "inherited" for the
neutral scripts).

Line format: name TAB class TAB cp:tag|tag,cp:tag ...
"""
import sys

from fontTools import unicodedata
from fontTools.ttLib import TTFont


def tags(cp):
    script = unicodedata.script(chr(cp))
    if script == "Zyyy":
        return "common"
    if script == "Zinh":
        return "inherited"
    return "|".join(unicodedata.ot_tags_from_script(script))


def main(path):
    font = TTFont(path)
    classes = {}
    if "GDEF" in font and font["GDEF"].table.GlyphClassDef:
        classes = font["GDEF"].table.GlyphClassDef.classDefs
    mapped = {}
    for cp, name in font.getBestCmap().items():
        mapped.setdefault(name, []).append(cp)
    out = sys.stdout
    for name in font.getGlyphOrder():
        cps = ",".join("%d:%s" % (cp, tags(cp)) for cp in sorted(mapped.get(name, [])))
        out.write("%s\t%d\t%s\n" % (name, classes.get(name, 0), cps))


if __name__ == "__main__":
    main(sys.argv[1])
