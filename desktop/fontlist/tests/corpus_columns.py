#!/usr/bin/python3
# For every OpenType face of the corpus: what the service's font reader
# (qv-fontdump) records for the catalogue, beside the texts the font list
# must show for fontTools' reading of the same face (usWeightClass,
# usWidthClass, numGlyphs, outline kind). One tab-separated line per face:
#   file index fontType weight width glyphs variation  type weight width glyphs
#   family style fullName italic
# Usage: corpus_columns.py QV_FONTDUMP CORPUS_DIR
import json
import pathlib
import struct
import subprocess
import sys

from fontTools.ttLib import TTCollection, TTFont

WEIGHT_NAMES = [(149, "Thin"), (249, "Extra-light"), (324, "Light"), (374, "Semi-light"), (449, "Normal"),
                (549, "Medium"), (649, "Semi-bold"), (749, "Bold"), (849, "Extra-bold"), (924, "Black"),
                (974, "Extra-black"), (1000, "Super-bold")]
WIDTHS = ["Ultra-condensed", "Extra-condensed", "Condensed", "Semi-condensed", "Medium", "Semi-expanded",
          "Expanded", "Extra-expanded", "Ultra-expanded"]


def weight_text(w):
    if not 1 <= w <= 1000:
        return "--"
    name = next(n for last, n in WEIGHT_NAMES if w <= last)
    return name if w in (100, 200, 300, 350, 400, 500, 600, 700, 800, 900, 950, 1000) else "%s (%d)" % (name, w)


def width_text(w):
    return WIDTHS[w - 1] if 1 <= w <= 9 else "--"


def expected(font, collection):
    cff = "CFF " in font or "CFF2" in font
    # The outline kind; a single font of TrueType outlines may be catalogued
    # as plain TrueType or as OpenType, which the list tells apart: either
    # text stands for it ("|" between the texts allowed).
    kinds = [("OpenType Collection CFF" if cff else "OpenType Collection TT")] if collection else \
        (["OpenType CFF"] if cff else ["OpenType TT", "TrueType"])
    if "fvar" in font:
        kinds = [k + " (VAR)" for k in kinds]
    kind = "|".join(kinds)
    weight = width = "--"
    if "OS/2" in font:
        try:
            os2 = font["OS/2"]
            weight, width = weight_text(os2.usWeightClass), width_text(os2.usWidthClass)
        except struct.error:
            # A table shorter than its version says: its first fields still stand.
            raw = font.reader["OS/2"]
            weight = weight_text(struct.unpack(">H", raw[4:6])[0])
            width = width_text(struct.unpack(">H", raw[6:8])[0])
    return kind, weight, width, str(font["maxp"].numGlyphs)


def main():
    dump, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    files = sorted(str(p) for p in corpus.glob("*/usr/share/fonts/**/*")
                   if p.is_file() and p.suffix.lower() in (".ttf", ".otf", ".ttc", ".otc"))
    out = subprocess.run([dump] + files, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        record = json.loads(line)
        path = record["file"]
        collection = path.lower().endswith((".ttc", ".otc"))
        fonts = TTCollection(path, lazy=True).fonts if collection else [TTFont(path, lazy=True)]
        for face in record.get("faces", []):
            font = fonts[face["index"]]
            print("\t".join([path, str(face["index"]), str(face["fontType"]), str(face["weight"]),
                             str(face["width"]), str(face["glyphCount"]), face["variation"]] +
                            list(expected(font, collection)) + [face["family"], face["subFamily"],
                                                                face["fullName"], face["italic"]]))


main()
