#!/usr/bin/python3
"""Block captions of one 'cmap' subtable as fontTools reads it:

    dump_blocks.py FONT FACE PLATFORM ENCODING UNICODEDATA

One line per block in code point order: "<count>\t<caption>", where count
is the number of characters the subtable maps to a glyph (fontTools leaves
out characters on glyph 0) and the caption is "<block> (<count> of <n>)",
n being the larger of count and the block's characters in UnicodeData.txt
(controls not counted). fontTools' "No_Block" is shown as "Reserved".
"""
import sys
from bisect import bisect_right

from fontTools.ttLib import TTFont
from fontTools.unicodedata import Blocks, block

path, face, platform, encoding, ucd = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
font = TTFont(path, fontNumber=face, lazy=True)
table = font["cmap"].getcmap(platform, encoding)
named = {}
with open(ucd, encoding="utf-8") as f:
    for line in f:
        fields = line.split(";")
        if fields[2] != "Cc":
            b = block(int(fields[0], 16))
            named[b] = named.get(b, 0) + 1
# By range, so that two gaps between blocks stay apart.
counts = {}
for cp in sorted(table.cmap):
    key = bisect_right(Blocks.RANGES, cp) - 1
    counts[key] = counts.get(key, 0) + 1
for key, count in counts.items():
    b = Blocks.VALUES[key]
    name = "Reserved" if b == "No_Block" else b
    size = 0 if b == "No_Block" else named.get(b, 0)
    print("%d\t%s (%d of %d)" % (count, name, count, max(count, size)))
