#!/usr/bin/python3
"""A copy of a font that positions by the engine's written GPOS alone.

  gpos_splice.py ORIGINAL TABLES COPY

TABLES is a folder with the engine's GPOS.bin (and GDEF.bin). COPY receives
the original with them spliced in as gpos_roundtrip.py splices them, and
without its 'kern' table, so that a shaper kerns by the written pairs only
(a font that kerned through 'kern' alone is held to what it did)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fontTools.ttLib import TTFont  # noqa: E402

from gpos_roundtrip import splice  # noqa: E402


def main():
    original, tables, copy = sys.argv[1:4]
    splice(original, tables, copy)
    font = TTFont(copy)
    if "kern" in font:
        del font["kern"]
        font.save(copy)
    print("spliced")
    return 0


if __name__ == "__main__":
    sys.exit(main())
