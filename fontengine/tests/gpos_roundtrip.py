#!/usr/bin/python3
"""A font's GPOS as the engine writes it back, held against the original.

  gpos_roundtrip.py ORIGINAL TABLES COPY

TABLES is a folder with the engine's GPOS.bin and GDEF.bin. COPY receives
the original with that GPOS spliced in, and of that GDEF what GPOS refers to:
the item variation store of its device and anchor tables and the mark
glyph sets of its lookups' filters (the original's glyph classes and
ligature carets stay, so that only GPOS differs). Then
ttx decompiles the copy's GPOS, ots-sanitize must accept the copy when it
accepts the original, and both GPOS tables are normalised to what they do,
glyph by glyph: per script, language system and feature the lookups in
order, each with its flags (filter sets as glyph sets), extensions
unwrapped, and its content as the first applying subtable gives it (values
and anchors at every location of the variation regions and named
instances). Prints the differences; exit status 0 when there are none."""
import os
import subprocess
import sys
import tempfile

from fontTools.ttLib import TTFont, newTable
from fontTools.varLib.varStore import VarStoreInstancer

FIELDS = ("XPlacement", "YPlacement", "XAdvance", "YAdvance")
DEVICES = ("XPlaDevice", "YPlaDevice", "XAdvDevice", "YAdvDevice")


def splice(original, tables, copy):
    font = TTFont(original)
    written = {}
    for tag in ("GPOS", "GDEF"):
        path = os.path.join(tables, tag + ".bin")
        if os.path.exists(path):
            table = newTable(tag)
            with open(path, "rb") as f:
                table.decompile(f.read(), font)
            written[tag] = table
    font["GPOS"] = written["GPOS"]
    ours = written["GDEF"].table if "GDEF" in written else None
    if "GDEF" in font:
        gdef = font["GDEF"].table
        store = getattr(ours, "VarStore", None) if ours is not None else None
        sets = getattr(ours, "MarkGlyphSetsDef", None) if ours is not None else None
        if store is not None:
            gdef.VarStore = store
            gdef.Version = max(gdef.Version, 0x00010003)
        elif getattr(gdef, "VarStore", None) is not None:
            gdef.VarStore = None
        if sets is not None or getattr(gdef, "MarkGlyphSetsDef", None) is not None:
            gdef.MarkGlyphSetsDef = sets
            gdef.Version = max(gdef.Version, 0x00010002)
    elif ours is not None:
        font["GDEF"] = written["GDEF"]
    font.save(copy)


def locations(font):
    """Normalised locations: the default, every region peak of GDEF's store
    and every named instance."""
    if "fvar" not in font:
        return [{}]
    axes = [a.axisTag for a in font["fvar"].axes]
    result = [{}]
    store = getattr(font["GDEF"].table, "VarStore", None) if "GDEF" in font else None
    if store is not None:
        for region in store.VarRegionList.Region:
            result.append({axes[i]: r.PeakCoord for i, r in enumerate(region.VarRegionAxis)})
    from fontTools.varLib.models import normalizeLocation
    avar = font["avar"].segments if "avar" in font else {}
    triples = {a.axisTag: (a.minValue, a.defaultValue, a.maxValue) for a in font["fvar"].axes}
    for inst in font["fvar"].instances:
        loc = normalizeLocation(inst.coordinates, triples)
        for tag, mapping in avar.items():
            if tag in loc and mapping:
                from fontTools.varLib.models import piecewiseLinearMap
                loc[tag] = piecewiseLinearMap(loc[tag], mapping)
        result.append(loc)
    unique = []
    for loc in result:
        key = tuple(sorted((k, round(v, 6)) for k, v in loc.items() if v))
        if key not in [u[0] for u in unique]:
            unique.append((key, loc))
    return [u[1] for u in unique]


class Normaliser:
    def __init__(self, font, locs):
        self.font = font
        self.gpos = font["GPOS"].table
        gdef = font["GDEF"].table if "GDEF" in font else None
        self.gdef = gdef
        store = getattr(gdef, "VarStore", None) if gdef is not None else None
        axes = font["fvar"].axes if "fvar" in font else []
        self.instancers = [VarStoreInstancer(store, axes, loc) if store is not None else None for loc in locs]
        self.order = font.getGlyphOrder()
        self.memo = {}
        self.deltas = {}
        self.none = (0,) * len(self.instancers)

    def delta(self, device):
        if device is None or getattr(device, "DeltaFormat", 0) != 0x8000:
            return self.none
        idx = (device.StartSize << 16) + device.EndSize
        if idx not in self.deltas:
            self.deltas[idx] = tuple(round(inst[idx]) if inst is not None else 0 for inst in self.instancers)
        return self.deltas[idx]

    def value(self, record, fmt):
        out = []
        for field, device in zip(FIELDS, DEVICES):
            base = (getattr(record, field, 0) or 0) if record is not None and fmt else 0
            deltas = self.delta(getattr(record, device, None) if record is not None else None)
            out.append(tuple(((base + d + 0x8000) & 0xFFFF) - 0x8000 for d in deltas))
        return tuple(out)

    def anchor(self, a):
        if a is None:
            return None
        dx = self.delta(getattr(a, "XDeviceTable", None)) if a.Format == 3 else [0] * len(self.instancers)
        dy = self.delta(getattr(a, "YDeviceTable", None)) if a.Format == 3 else [0] * len(self.instancers)
        return tuple((a.XCoordinate + x, a.YCoordinate + y) for x, y in zip(dx, dy))

    def zero(self, v):
        return all(all(n == 0 for n in field) for field in v)

    def flags(self, lookup):
        flag = lookup.LookupFlag
        marks = None
        if flag & 0x10:
            marks = ("set", frozenset(self.gdef.MarkGlyphSetsDef.Coverage[lookup.MarkFilteringSet].glyphs))
        elif flag & 0xFF00:
            cls = flag >> 8
            defs = self.gdef.MarkAttachClassDef.classDefs
            marks = ("set", frozenset(g for g, c in defs.items() if c == cls))
        return (flag & 0x0F, marks)

    def lookup(self, index):
        if index in self.memo:
            return self.memo[index]
        self.memo[index] = ("recursion", index)
        lookup = self.gpos.LookupList.Lookup[index]
        kind = lookup.LookupType
        subs = lookup.SubTable
        if kind == 9:
            subs = [s.ExtSubTable for s in subs]
            kind = subs[0].LookupType if subs else 0
        content = getattr(self, "kind%d" % kind)(subs)
        result = (kind, self.flags(lookup), content)
        self.memo[index] = result
        return result

    # Single: the first subtable covering a glyph gives its value.
    def kind1(self, subs):
        out = {}
        for s in subs:
            for i, g in enumerate(s.Coverage.glyphs):
                if g in out:
                    continue
                rec = s.Value if s.Format == 1 else (s.Value[i] if i < len(s.Value) else None)
                out[g] = self.value(rec, s.ValueFormat)
        return {g: v for g, v in out.items() if not self.zero(v)}

    # Pair: per first glyph, the second glyphs with their values and the
    # value of every other second glyph once a class subtable covers it.
    def kind2(self, subs):
        per = {}
        for s in subs:
            if s.Format == 1:
                for i, g1 in enumerate(s.Coverage.glyphs):
                    explicit, default, closed = per.setdefault(g1, ({}, None, False))
                    if closed:
                        continue
                    for rec in s.PairSet[i].PairValueRecord:
                        if rec.SecondGlyph not in explicit:
                            explicit[rec.SecondGlyph] = (self.value(rec.Value1, s.ValueFormat1),
                                                         self.value(rec.Value2, s.ValueFormat2))
            else:
                defs1 = s.ClassDef1.classDefs if s.ClassDef1 else {}
                defs2 = s.ClassDef2.classDefs if s.ClassDef2 else {}
                members = {}
                for g, c in defs2.items():
                    members.setdefault(c, []).append(g)
                rows = {}

                def row(c1):
                    # The class row once: its non-zero classes and the value
                    # of class 0.
                    if c1 not in rows:
                        records = s.Class1Record[c1].Class2Record
                        values = [(self.value(r.Value1, s.ValueFormat1), self.value(r.Value2, s.ValueFormat2))
                                  for r in records]
                        rows[c1] = ([(c2, v) for c2, v in enumerate(values) if c2 and c2 in members and
                                     not (self.zero(v[0]) and self.zero(v[1]))], values[0] if values else None)
                    return rows[c1]

                for g1 in s.Coverage.glyphs:
                    explicit, default, closed = per.setdefault(g1, ({}, None, False))
                    if closed:
                        continue
                    nonzero, default = row(defs1.get(g1, 0))
                    decided = set(explicit)
                    for c2, v in nonzero:
                        for g2 in members[c2]:
                            if g2 not in decided:
                                explicit[g2] = v
                    # Every other second glyph is decided here too: with
                    # zero, or with class 0's value.
                    per[g1] = (explicit, default, True)
        out = {}
        for g1, (explicit, default, closed) in per.items():
            nonzero = {g2: v for g2, v in explicit.items() if not (self.zero(v[0]) and self.zero(v[1]))}
            d = default if default is not None and not (self.zero(default[0]) and self.zero(default[1])) else None
            if nonzero or d:
                out[g1] = (nonzero, d)
        return out

    def kind3(self, subs):
        return [{g: (self.anchor(r.EntryAnchor), self.anchor(r.ExitAnchor))
                 for g, r in zip(s.Coverage.glyphs, s.EntryExitRecord)} for s in subs]

    def marks(self, coverage, array):
        records = list(zip(coverage.glyphs, array.MarkRecord))
        classes = {}
        for g, r in records:
            classes.setdefault(r.Class, set()).add(g)
        keys = {c: frozenset(gs) for c, gs in classes.items()}
        return {g: (keys[r.Class], self.anchor(r.MarkAnchor)) for g, r in records}, keys

    def kind4(self, subs, mark2=False):
        out = []
        for s in subs:
            if mark2:
                marks, keys = self.marks(s.Mark1Coverage, s.Mark1Array)
                bases = zip(s.Mark2Coverage.glyphs, [r.Mark2Anchor for r in s.Mark2Array.Mark2Record])
            else:
                marks, keys = self.marks(s.MarkCoverage, s.MarkArray)
                bases = zip(s.BaseCoverage.glyphs, [r.BaseAnchor for r in s.BaseArray.BaseRecord])
            out.append((marks, {b: {keys[c]: self.anchor(a[c]) for c in keys if c < len(a) and a[c] is not None}
                                for b, a in bases}))
        return out

    def kind5(self, subs):
        out = []
        for s in subs:
            marks, keys = self.marks(s.MarkCoverage, s.MarkArray)
            ligs = {}
            for g, attach in zip(s.LigatureCoverage.glyphs, s.LigatureArray.LigatureAttach):
                ligs[g] = [{keys[c]: self.anchor(comp.LigatureAnchor[c]) for c in keys
                            if c < len(comp.LigatureAnchor) and comp.LigatureAnchor[c] is not None}
                           for comp in attach.ComponentRecord]
            out.append((marks, ligs))
        return out

    def kind6(self, subs):
        return self.kind4(subs, mark2=True)

    # Contexts: per first glyph, the rules of every subtable in order, each
    # a sequence of glyph sets and its lookup records (by the nested
    # lookup's content).
    def classes(self, classdef, restrict=None):
        defs = classdef.classDefs if classdef else {}
        sets = {}
        for g, c in defs.items():
            sets.setdefault(c, set()).add(g)
        listed = set(defs)
        everything = set(self.order)
        return lambda c: frozenset(sets.get(c, set())) if c else frozenset(everything - listed)

    def records(self, recs):
        return tuple((r.SequenceIndex, self.lookup(r.LookupListIndex)) for r in recs)

    def context(self, subs, chained):
        out = {}

        def add(first, rule):
            out.setdefault(first, []).append(rule)

        for s in subs:
            P = "Chain" if chained else ""
            if s.Format == 1:
                sets = getattr(s, P + "PosRuleSet")
                for g, rs in zip(s.Coverage.glyphs, sets):
                    for r in (getattr(rs, P + "PosRule") if rs else []):
                        one = lambda names: tuple(frozenset([n]) for n in names)
                        add(g, (one(getattr(r, "Backtrack", [])), one(r.Input), one(getattr(r, "LookAhead", [])),
                                self.records(r.PosLookupRecord)))
            elif s.Format == 2:
                if chained:
                    back, inp, ahead = (self.classes(s.BacktrackClassDef), self.classes(s.InputClassDef),
                                        self.classes(s.LookAheadClassDef))
                    sets = s.ChainPosClassSet
                    defs = s.InputClassDef.classDefs if s.InputClassDef else {}
                else:
                    inp = self.classes(s.ClassDef)
                    back = ahead = None
                    sets = s.PosClassSet
                    defs = s.ClassDef.classDefs if s.ClassDef else {}
                for g in s.Coverage.glyphs:
                    c = defs.get(g, 0)
                    rs = sets[c] if c < len(sets) else None
                    for r in (getattr(rs, P + "PosClassRule") if rs else []):
                        b = tuple(back(x) for x in r.Backtrack) if chained else ()
                        a = tuple(ahead(x) for x in r.LookAhead) if chained else ()
                        add(g, (b, tuple(inp(x) for x in r.Input if True) if chained else
                                tuple(inp(x) for x in r.Class), a, self.records(r.PosLookupRecord)))
            else:
                if chained:
                    covs = s.InputCoverage
                    b = tuple(frozenset(c.glyphs) for c in s.BacktrackCoverage)
                    a = tuple(frozenset(c.glyphs) for c in s.LookAheadCoverage)
                else:
                    covs = s.Coverage
                    b = a = ()
                rest = tuple(frozenset(c.glyphs) for c in covs[1:])
                for g in covs[0].glyphs:
                    add(g, (b, rest, a, self.records(s.PosLookupRecord)))
        return out

    def kind7(self, subs):
        return self.context(subs, False)

    def kind8(self, subs):
        return self.context(subs, True)

    def table(self):
        features = self.gpos.FeatureList.FeatureRecord
        out = {}
        for sr in self.gpos.ScriptList.ScriptRecord:
            langs = [("dflt", sr.Script.DefaultLangSys)] if sr.Script.DefaultLangSys else []
            langs += [(lr.LangSysTag, lr.LangSys) for lr in sr.Script.LangSysRecord]
            for tag, ls in langs:
                indexes = list(ls.FeatureIndex)
                if ls.ReqFeatureIndex != 0xFFFF:
                    indexes = [ls.ReqFeatureIndex] + indexes
                feats = []
                for fi in indexes:
                    fr = features[fi]
                    feats.append((fr.FeatureTag, tuple(self.lookup(i) for i in fr.Feature.LookupListIndex)))
                out[(sr.ScriptTag, tag)] = sorted(feats, key=lambda f: f[0])
            # A language system that does what the default one does is the
            # default one for a shaper (the writer drops its record).
            standard = out.get((sr.ScriptTag, "dflt"))
            for tag, _ in langs:
                if tag != "dflt" and standard is not None and out[(sr.ScriptTag, tag)] == standard:
                    del out[(sr.ScriptTag, tag)]
        return out


def describe(a, b, path, report, limit=20):
    """The first differences between two normalised structures."""
    if len(report) >= limit or a == b:
        return
    if type(a) != type(b):
        report.append("%s: %r != %r" % (path, str(a)[:200], str(b)[:200]))
    elif isinstance(a, dict):
        for k in sorted(set(a) | set(b), key=str):
            if k not in a or k not in b:
                report.append("%s[%s]: only in %s" % (path, str(k)[:80], "copy" if k not in a else "original"))
            else:
                describe(a[k], b[k], "%s[%s]" % (path, str(k)[:80]), report, limit)
            if len(report) >= limit:
                return
    elif isinstance(a, (list, tuple)):
        if len(a) != len(b):
            report.append("%s: %d items != %d" % (path, len(a), len(b)))
        for i, (x, y) in enumerate(zip(a, b)):
            describe(x, y, "%s[%d]" % (path, i), report, limit)
            if len(report) >= limit:
                return
    elif a != b:
        report.append("%s: %r != %r" % (path, str(a)[:200], str(b)[:200]))


def sanitized(path):
    return subprocess.run(["ots-sanitize", path, os.devnull], capture_output=True).returncode == 0


def main():
    original, tables, copy = sys.argv[1:4]
    splice(original, tables, copy)
    problems = []
    ttx = subprocess.run(["ttx", "-q", "-t", "GPOS", "-o", "-", copy], capture_output=True, text=True)
    if ttx.returncode != 0 or "<GPOS>" not in ttx.stdout:
        problems.append("ttx -t GPOS fails: " + ttx.stderr[-500:])
    if sanitized(original) and not sanitized(copy):
        refusal = subprocess.run(["ots-sanitize", copy, os.devnull], capture_output=True, text=True).stderr
        problems.append("ots-sanitize refuses the copy: " + refusal[-800:])
    a_font, b_font = TTFont(original), TTFont(copy)
    locs = locations(a_font)
    a = Normaliser(a_font, locs).table()
    b = Normaliser(b_font, locs).table()
    report = []
    describe(a, b, "GPOS", report)
    problems += report
    lookups = sum(len(f[1]) for feats in a.values() for f in feats)
    print("%d language systems, %d feature lookups, %d locations, %d problems" % (len(a), lookups, len(locs),
                                                                                   len(problems)))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
