#!/usr/bin/python3
"""Font copies and checks for the kerning and Indic shaping tests, with
fontTools.

  kern_fixtures.py coverage FONT OUT COVERAGE
      OUT is FONT with the low byte of its first kern subtable's coverage
      set to COVERAGE (1 horizontal, 0 vertical, 2 minimum, 4 cross-stream,
      8 override).
  kern_fixtures.py drop-script FONT OUT TAG
      OUT is FONT without script TAG in GSUB and GPOS.
  kern_fixtures.py same-kern FONT TABLE
      TABLE holds the bytes of a kern table; says whether its pairs and
      values are exactly those of FONT's own kern table (exit status 0) or
      what differs (1)."""
import sys

from fontTools.ttLib import TTFont, newTable


def coverage(font, out, value):
    f = TTFont(font)
    f["kern"].kernTables[0].coverage = int(value)
    f.save(out)


def drop_script(font, out, tag):
    f = TTFont(font)
    for table in ("GSUB", "GPOS"):
        if table in f:
            scripts = f[table].table.ScriptList
            scripts.ScriptRecord = [r for r in scripts.ScriptRecord if r.ScriptTag != tag]
            scripts.ScriptCount = len(scripts.ScriptRecord)
    f.save(out)


def same_kern(font, table):
    f = TTFont(font)
    theirs = {}
    for sub in f["kern"].kernTables:
        theirs.update(sub.kernTable)
    kern = newTable("kern")
    with open(table, "rb") as data:
        kern.decompile(data.read(), f)
    ours = {}
    for sub in kern.kernTables:
        ours.update(sub.kernTable)
    missing = sorted(set(theirs) - set(ours))
    extra = sorted(set(ours) - set(theirs))
    values = sorted(p for p in set(ours) & set(theirs) if ours[p] != theirs[p])
    print("%d pairs, the font's kern table %d; %d missing %s, %d extra %s, %d other values %s"
          % (len(ours), len(theirs), len(missing), missing[:5], len(extra), extra[:5], len(values),
             [(p, ours[p], theirs[p]) for p in values[:5]]))
    return 0 if not missing and not extra and not values else 1


def main():
    command = sys.argv[1]
    if command == "coverage":
        coverage(*sys.argv[2:5])
    elif command == "drop-script":
        drop_script(*sys.argv[2:5])
    elif command == "same-kern":
        return same_kern(*sys.argv[2:4])
    else:
        print("unknown command " + command)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
