#!/usr/bin/python3
"""The script of every code point as fontTools' own Unicode tables give it,
as runs of code points with one script: "<first hex> <last hex> <name>" per
line, the name as Scripts.txt writes it ("Old_Italic"; "Unknown" for code
points of no script).
"""
from fontTools.unicodedata import script
from fontTools.unicodedata.Scripts import NAMES

start, current = 0, script(chr(0))
for cp in range(1, 0x110001):
    code = script(chr(cp)) if cp <= 0x10FFFF else None
    if code != current:
        print("%X %X %s" % (start, cp - 1, NAMES[current]))
        start, current = cp, code
