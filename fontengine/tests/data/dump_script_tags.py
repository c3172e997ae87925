#!/usr/bin/python3
"""The OpenType tags fontTools gives each script of a Scripts.txt file:
one line per script name, "<name>\t<tag>,<tag>..." (the preferred tag first).
"""
import sys

from fontTools.unicodedata import Scripts, ot_tags_from_script

codes = {name: code for code, name in Scripts.NAMES.items()}
seen = []
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        fields = line.split("#")[0].split(";")
        if len(fields) == 2 and fields[1].strip() not in seen:
            seen.append(fields[1].strip())
for name in seen:
    print("%s\t%s" % (name, ",".join(ot_tags_from_script(codes[name]))))
