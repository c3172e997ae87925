#!/usr/bin/python3
"""The reference for the character table: one line per line of the given
UnicodeData.txt, tab-separated:

  code point, source, name, Unicode 1.0 name, category, bidi class,
  combining class, decomposition

Python's unicodedata answers for every character its Unicode version knows
(source "py"). Python may ship an older Unicode version than the Debian
package the engine carries; the characters the package adds since are taken
from the file itself (source "file"), and so are the names the file writes in
angle brackets (controls and the First/Last lines of ranges), which are the
table's names and not Python's.
"""
import sys
import unicodedata

print("#version", unicodedata.unidata_version)
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        fields = line.rstrip("\n").split(";")
        cp = int(fields[0], 16)
        ch = chr(cp)
        known = unicodedata.category(ch) != "Cn" or fields[2] == "Cn"
        if known:
            name = fields[1] if fields[1].startswith("<") else unicodedata.name(ch)
            row = ["py", name, fields[10], unicodedata.category(ch), unicodedata.bidirectional(ch),
                   str(unicodedata.combining(ch)), unicodedata.decomposition(ch)]
        else:
            row = ["file", fields[1], fields[10], fields[2], fields[4], fields[3], fields[5]]
        print("\t".join(["%X" % cp] + row))
