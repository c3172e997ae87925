#!/usr/bin/python3
"""Prints the name records of a font (face FACE of a collection) as fontTools
decodes them, one line each: platform encoding language nameID and the
string's UTF-8 bytes in hexadecimal."""
import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]) if len(sys.argv) > 2 else -1, lazy=True)
for r in font["name"].names:
    text = r.toUnicode()
    print(r.platformID, r.platEncID, r.langID, r.nameID, text.encode("utf-8", "surrogatepass").hex() or "-")
