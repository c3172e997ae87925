#!/usr/bin/python3
"""What fontTools computes for the variation model, printed as lines the
engine's tests read back.

  instances FONT       per named instance: its user values, then the
                       normalised location (normalizeLocation plus the avar map)
  scalars              supportScalar over regions and locations in steps of
                       1/8: on one axis every (start, peak, end, location)
                       from -1 to 1, the scalar alone in that loop order; then
                       a sample on two axes, each line the coordinates in
                       eighths and the scalar
  store FONT TABLE     per named instance its normalised tuple, then the delta
                       of every row of the table's item variation store there
                       (VarStoreInstancer)
  mvar FONT            the default value of every MVAR record's tag, then per
                       named instance the default plus the MVAR delta
"""
import random
import sys

from fontTools.misc.fixedTools import floatToFixedToFloat
from fontTools.ttLib import TTFont
from fontTools.varLib.models import normalizeLocation, piecewiseLinearMap, supportScalar
from fontTools.varLib.mvar import MVAR_ENTRIES
from fontTools.varLib.varStore import VarStoreInstancer


def normalized(font, coordinates):
    axes = {a.axisTag: (a.minValue, a.defaultValue, a.maxValue) for a in font["fvar"].axes}
    location = normalizeLocation(coordinates, axes)
    if "avar" in font:
        for tag, segments in font["avar"].segments.items():
            location[tag] = piecewiseLinearMap(location[tag], segments)
    return location


def instance_tuples(font):
    tags = [a.axisTag for a in font["fvar"].axes]
    for instance in font["fvar"].instances:
        location = normalized(font, instance.coordinates)
        yield tags, instance, location, [location[t] for t in tags]


def cmd_instances(path):
    font = TTFont(path)
    for tags, instance, _, values in instance_tuples(font):
        print("instance", *(repr(instance.coordinates[t]) for t in tags), "|", *map(repr, values))


def cmd_scalars():
    steps = range(-8, 9)
    for s in steps:
        for p in steps:
            for e in steps:
                for v in steps:
                    scalar = supportScalar({"a": v / 8}, {"a": (s / 8, p / 8, e / 8)})
                    print(repr(scalar))
    rng = random.Random(20261217)
    for _ in range(4000):
        region = [sorted(rng.choice(steps) for _ in range(3)) for _ in range(2)]
        if rng.random() < 0.2:  # some regions out of order
            region[0].reverse()
        location = [rng.choice(steps) for _ in range(2)]
        support = {"a": tuple(x / 8 for x in region[0]), "b": tuple(x / 8 for x in region[1])}
        scalar = supportScalar({"a": location[0] / 8, "b": location[1] / 8}, support)
        print(*region[0], *region[1], *location, repr(scalar))


def cmd_store(path, table):
    font = TTFont(path)
    store = font[table].table.VarStore
    for tags, _, location, values in instance_tuples(font):
        # The tuple as a font carries it: 2.14 values.
        location = {t: floatToFixedToFloat(location[t], 14) for t in tags}
        print("tuple", *(repr(location[t]) for t in tags))
        instancer = VarStoreInstancer(store, font["fvar"].axes, location)
        for outer, data in enumerate(store.VarData):
            for inner in range(data.ItemCount):
                print("delta", outer, inner, repr(instancer[outer << 16 | inner]))


def cmd_mvar(path):
    font = TTFont(path)
    mvar = font["MVAR"].table
    defaults = {}
    for record in mvar.ValueRecord:
        table, field = MVAR_ENTRIES[record.ValueTag]
        defaults[record.ValueTag] = getattr(font[table], field)
        print("default", record.ValueTag, defaults[record.ValueTag])
    for tags, instance, location, _ in instance_tuples(font):
        print("instance", *(repr(instance.coordinates[t]) for t in tags))
        instancer = VarStoreInstancer(mvar.VarStore, font["fvar"].axes, location)
        for record in mvar.ValueRecord:
            print("expect", record.ValueTag, repr(defaults[record.ValueTag] + instancer[record.VarIdx]))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"instances": cmd_instances, "scalars": cmd_scalars, "store": cmd_store, "mvar": cmd_mvar}[command](*args)
