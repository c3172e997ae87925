"""Coverage and ClassDef tables of a font's GSUB and GPOS as fontTools reads
them. "dump FONT OUTDIR" writes each table's raw bytes to OUTDIR/GSUB and
OUTDIR/GPOS and prints one line per Coverage or ClassDef read:
  TABLE C OFFSET gid,gid,...      (coverage order)
  TABLE D OFFSET gid:class,...    (classes above 0)
"check FONT FILE" decompiles the tables listed in FILE (lines: C|D OFFSET,
offsets into FILE's data after the line "--") and prints them the same way
with the table name "OUT".
"""
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otBase, otTables

records = []
orig_decompile = otBase.BaseTable.decompile


def recording_decompile(self, reader, font):
    start = reader.offset
    orig_decompile(self, reader, font)
    if isinstance(self, otTables.Coverage):
        records.append(("C", start, [font.getGlyphID(g) for g in self.glyphs]))
    elif isinstance(self, otTables.ClassDef):
        pairs = sorted((font.getGlyphID(g), c) for g, c in self.classDefs.items() if c)
        records.append(("D", start, pairs))


def line(table, kind, start, data):
    if kind == "C":
        body = ",".join(str(g) for g in data)
    else:
        body = ",".join("%d:%d" % p for p in data)
    return "%s %s %d %s" % (table, kind, start, body)


def dump(path, outdir):
    otBase.BaseTable.decompile = recording_decompile
    font = TTFont(path, lazy=False)
    for tag in ("GSUB", "GPOS"):
        if tag not in font:
            continue
        with open("%s/%s" % (outdir, tag), "wb") as f:
            f.write(font.reader[tag])
        del records[:]
        font[tag].ensureDecompiled()
        seen = set()
        for kind, start, data in records:
            if (kind, start) in seen:
                continue
            seen.add((kind, start))
            print(line(tag, kind, start, data))


def check(path, listing):
    font = TTFont(path, lazy=False)
    blob = open(listing, "rb").read()
    head, data = blob.split(b"--\n", 1)
    for entry in head.decode().split("\n"):
        if not entry:
            continue
        kind, start = entry.split()
        start = int(start)
        reader = otBase.OTTableReader(data, offset=start)
        table = otTables.Coverage() if kind == "C" else otTables.ClassDef()
        table.decompile(reader, font)
        if kind == "C":
            print(line("OUT", "C", start, [font.getGlyphID(g) for g in table.glyphs]))
        else:
            pairs = sorted((font.getGlyphID(g), c) for g, c in table.classDefs.items() if c)
            print(line("OUT", "D", start, pairs))


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        dump(sys.argv[2], sys.argv[3])
    else:
        check(sys.argv[2], sys.argv[3])
