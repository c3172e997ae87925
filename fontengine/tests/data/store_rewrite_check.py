#!/usr/bin/python3
"""Checks a rewritten item variation store against a font's HVAR store.

  store_rewrite_check.py FONT STORE MAP

STORE is a whole ItemVariationStore; MAP has one line per row of the font's
HVAR store: "outer inner newOuter newInner" (65535 65535 for no variation).
fontTools decompiles STORE, and at every named instance each row's
VarStoreInstancer delta equals the original's. Prints a summary; exits 1 at
the first difference.
"""
import os
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables
from fontTools.ttLib.tables.otBase import OTTableReader
from fontTools.varLib.varStore import VarStoreInstancer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from variation_reference import instance_tuples  # noqa: E402


def main():
    font_file, store_file, map_file = sys.argv[1:4]
    font = TTFont(font_file)
    original = font["HVAR"].table.VarStore
    with open(store_file, "rb") as f:
        data = f.read()
    store = otTables.VarStore()
    store.decompile(OTTableReader(data), font)
    rows = [tuple(int(w) for w in line.split()) for line in open(map_file) if line.strip()]
    for _tags, _instance, location, _ in instance_tuples(font):
        a = VarStoreInstancer(original, font["fvar"].axes, location)
        b = VarStoreInstancer(store, font["fvar"].axes, location)
        for outer, inner, new_outer, new_inner in rows:
            want = a[outer << 16 | inner]
            got = 0 if (new_outer, new_inner) == (0xFFFF, 0xFFFF) else b[new_outer << 16 | new_inner]
            if abs(want - got) > 1e-6:
                print("differs", outer, inner, new_outer, new_inner, location, want, got)
                sys.exit(1)
    print("rows", len(rows), "subtables", len(original.VarData), "->", len(store.VarData), "bytes", len(data))


main()
