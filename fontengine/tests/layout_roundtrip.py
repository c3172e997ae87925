#!/usr/bin/python3
"""Holds the engine's written GSUB, GPOS and GDEF against the font they were
read from: engine-probe write-layout writes them, fontTools splices them
(and the name table with the feature parameters' names) into a copy, and
then

  - ttx decompiles the copy's GSUB and GDEF,
  - ots-sanitize accepts the copy where it accepts the original,
  - every script, language system and feature finds the same lookups at
    glyph level in both (context lookups as chained ones, extensions
    unwrapped, a mark attachment type as the filtering set of its glyphs,
    a required feature as the first feature, a missing language system as
    the script's default one),
  - the written GDEF gives every glyph the class the original's gives it,
    and classifies no glyph the original leaves out (when the original has
    glyph classes),
  - hb-shape shapes every text alike on both (one per line of TEXTS, with
    hb-shape options after tabs), a variable font also at each of its
    named instances unless the line names its own variations.

When the engine wrote no GPOS, the copy keeps the original one with its
mark attachment types and mark filtering sets renumbered to the written
GDEF's sets of the same glyphs, which is how the engine writes GPOS.

  layout_roundtrip.py PROBE FONT OUTDIR [TEXTS]

Prints one line per check and exits 1 when any failed."""
import hashlib
import os
import subprocess
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables.DefaultTable import DefaultTable


def mark_sets(gdef):
    table = gdef.table if gdef is not None else None
    sets = []
    if table is not None and getattr(table, "MarkGlyphSetsDef", None):
        sets = [frozenset(c.glyphs) for c in table.MarkGlyphSetsDef.Coverage]
    attach = {}
    if table is not None and table.MarkAttachClassDef:
        for glyph, cls in table.MarkAttachClassDef.classDefs.items():
            attach.setdefault(cls, set()).add(glyph)
    return sets, {c: frozenset(g) for c, g in attach.items()}


def lookup_marks(lookup, sets, attach):
    """The lookup's flag bits 0 to 3 and the glyphs it filters marks by."""
    flag = lookup.LookupFlag
    marks = None
    if flag & 0x08:
        marks = None
    elif flag & 0x10:
        index = lookup.MarkFilteringSet
        marks = sets[index] if index < len(sets) else None
    elif flag >> 8:
        marks = attach.get(flag >> 8, frozenset())
    return flag & 0x0F, marks


def unwrap(lookup):
    kind = lookup.LookupType
    subtables = list(lookup.SubTable)
    if kind == 7:
        kind = subtables[0].ExtensionLookupType if subtables else 0
        subtables = [s.ExtSubTable for s in subtables]
    return kind, subtables


class Normaliser:
    def __init__(self, font):
        self.font = font
        self.glyphs = frozenset(font.getGlyphOrder())
        self.gsub = font["GSUB"].table if "GSUB" in font else None
        self.sets, self.attach = mark_sets(font["GDEF"] if "GDEF" in font else None)
        self.memo = {}

    def class_sets(self, classdef):
        defs = classdef.classDefs if classdef is not None else {}
        by_class = {}
        for glyph, cls in defs.items():
            if cls:
                by_class.setdefault(cls, set()).add(glyph)
        classed = set(g for g, c in defs.items() if c)
        zero = self.glyphs - classed
        return lambda c: frozenset(by_class.get(c, ())) if c else zero, defs

    def records(self, records):
        return tuple((r.SequenceIndex, self.lookup_id(r.LookupListIndex)) for r in records)

    def context(self, sub, chained, rules):
        """Rules by first glyph, in matching order."""
        fmt = sub.Format
        names = ("ChainSub", "ChainPos") if chained else ("Sub", "Pos")
        def attr(obj, *options):
            for o in options:
                if hasattr(obj, o):
                    return getattr(obj, o)
            return []
        def add(first, rule):
            rules.setdefault(first, []).append(rule)
        if fmt == 1:
            sets = attr(sub, names[0] + "RuleSet", names[1] + "RuleSet")
            for glyph, ruleset in zip(sub.Coverage.glyphs, sets):
                if ruleset is None:
                    continue
                for rule in attr(ruleset, names[0] + "Rule", names[1] + "Rule"):
                    single = lambda seq: tuple(frozenset([g]) for g in seq)
                    add(glyph, (single(getattr(rule, "Backtrack", [])), single(rule.Input),
                                single(getattr(rule, "LookAhead", [])),
                                self.records(attr(rule, "SubstLookupRecord", "PosLookupRecord"))))
        elif fmt == 2:
            if chained:
                back, _ = self.class_sets(sub.BacktrackClassDef)
                inp, defs = self.class_sets(sub.InputClassDef)
                ahead, _ = self.class_sets(sub.LookAheadClassDef)
            else:
                inp, defs = self.class_sets(sub.ClassDef)
                back = ahead = inp
            sets = attr(sub, names[0] + "ClassSet", names[1] + "ClassSet")
            for glyph in sub.Coverage.glyphs:
                cls = defs.get(glyph, 0)
                if cls >= len(sets) or sets[cls] is None:
                    continue
                for rule in attr(sets[cls], names[0] + "ClassRule", names[1] + "ClassRule"):
                    add(glyph, (tuple(back(c) for c in getattr(rule, "Backtrack", [])),
                                tuple(inp(c) for c in (rule.Input if chained else rule.Class)),
                                tuple(ahead(c) for c in getattr(rule, "LookAhead", [])),
                                self.records(attr(rule, "SubstLookupRecord", "PosLookupRecord"))))
        elif fmt == 3:
            cov = lambda seq: tuple(frozenset(c.glyphs) for c in seq)
            inputs = sub.InputCoverage if chained else sub.Coverage
            if not inputs or any(not c.glyphs for c in inputs):
                return
            rule = (cov(getattr(sub, "BacktrackCoverage", [])), cov(inputs[1:]),
                    cov(getattr(sub, "LookAheadCoverage", [])),
                    self.records(attr(sub, "SubstLookupRecord", "PosLookupRecord")))
            for glyph in inputs[0].glyphs:
                add(glyph, rule)

    def lookup_content(self, index):
        lookup = self.gsub.LookupList.Lookup[index]
        kind, subtables = unwrap(lookup)
        flag, marks = lookup_marks(lookup, self.sets, self.attach)
        content = {}
        if kind in (1, 2, 3):
            for sub in subtables:
                mapping = sub.mapping if kind in (1, 2) else sub.alternates
                for glyph, value in mapping.items():
                    content.setdefault(glyph, tuple(value) if kind != 1 else value)
        elif kind == 4:
            for sub in subtables:
                for first, ligatures in sub.ligatures.items():
                    for lig in ligatures:
                        content.setdefault((first,) + tuple(lig.Component), lig.LigGlyph)
        elif kind in (5, 6):
            for sub in subtables:
                self.context(sub, kind == 6, content)
            kind = 6
        elif kind == 8:
            for sub in subtables:
                for glyph, substitute in zip(sub.Coverage.glyphs, sub.Substitute):
                    content.setdefault(glyph, []).append(
                        (tuple(frozenset(c.glyphs) for c in sub.BacktrackCoverage),
                         tuple(frozenset(c.glyphs) for c in sub.LookAheadCoverage), substitute))
        return kind, flag, marks, content

    def lookup_id(self, index):
        """A digest of the lookup's content, nested lookups by their digests."""
        if index in self.memo:
            return self.memo[index]
        self.memo[index] = "cycle"
        if self.gsub is None or index >= len(self.gsub.LookupList.Lookup):
            digest = "missing"
        else:
            kind, flag, marks, content = self.lookup_content(index)
            text = repr((kind, flag, sorted(marks) if marks is not None else None,
                         sorted((repr(k), canonical(v)) for k, v in content.items())))
            digest = hashlib.sha1(text.encode()).hexdigest()
        self.memo[index] = digest
        return digest

    def systems(self):
        """(script, language) -> feature tag -> lookup digests in lookup order."""
        result = {}
        if self.gsub is None:
            return result
        features = self.gsub.FeatureList.FeatureRecord
        def langsys(ls):
            indexes = list(ls.FeatureIndex)
            if ls.ReqFeatureIndex != 0xFFFF:
                indexes.insert(0, ls.ReqFeatureIndex)
            by_tag = {}
            for i in indexes:
                record = features[i]
                by_tag.setdefault(record.FeatureTag, set()).update(record.Feature.LookupListIndex)
            return {tag: [self.lookup_id(i) for i in sorted(lookups)] for tag, lookups in by_tag.items()}
        for record in self.gsub.ScriptList.ScriptRecord:
            script = record.Script
            default = langsys(script.DefaultLangSys) if script.DefaultLangSys else {}
            entry = result.setdefault(record.ScriptTag, {"dflt": default})
            for ls in script.LangSysRecord:
                entry[ls.LangSysTag] = langsys(ls.LangSys)
        return result


def canonical(value):
    if isinstance(value, frozenset):
        return tuple(sorted(value))
    if isinstance(value, (list, tuple)):
        return tuple(canonical(v) for v in value)
    return value


def resolve(systems, script, language):
    entry = systems.get(script, systems.get("DFLT", {}))
    return entry.get(language, entry.get("dflt", {}))


def gdef_summary(font):
    if "GDEF" not in font:
        return {}, {}
    table = font["GDEF"].table
    classes = {g: c for g, c in (table.GlyphClassDef.classDefs.items() if table.GlyphClassDef else []) if c}
    carets = {}
    if table.LigCaretList:
        for glyph, lig in zip(table.LigCaretList.Coverage.glyphs, table.LigCaretList.LigGlyph):
            carets[glyph] = [c.Coordinate if c.Format in (1, 3) else 0 for c in lig.CaretValue]
    return classes, carets


def adapt_gpos(original, spliced):
    """The original GPOS with its lookups' mark filtering in the written GDEF's sets."""
    if "GPOS" not in original:
        return None
    sets, attach = mark_sets(original["GDEF"] if "GDEF" in original else None)
    new_sets, _ = mark_sets(spliced["GDEF"] if "GDEF" in spliced else None)
    gpos = spliced["GPOS"]
    for lookup in gpos.table.LookupList.Lookup:
        _, marks = lookup_marks(lookup, sets, attach)
        flag = lookup.LookupFlag & 0xEF
        if flag >> 8 or lookup.LookupFlag & 0x10:
            flag &= 0xFF
            if marks is not None:
                if marks not in new_sets:
                    return "a GPOS mark set missing from the written GDEF"
                flag |= 0x10
                lookup.MarkFilteringSet = new_sets.index(marks)
            lookup.LookupFlag = flag
    return None


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def main():
    probe, font_path, outdir = sys.argv[1:4]
    texts = []
    if len(sys.argv) > 4:
        with open(sys.argv[4], encoding="utf-8") as f:
            texts = [line.rstrip("\n") for line in f if line.strip()]
    failures = []
    written = run([probe, "write-layout", font_path, outdir])
    print("write-layout:", written.stdout.strip())
    if written.returncode != 0:
        print("FAILED: the writer failed")
        return 1
    spliced_path = os.path.join(outdir, "spliced-" + os.path.basename(font_path))
    copy = TTFont(font_path)
    for tag in ("GSUB", "GPOS", "GDEF", "name"):
        if tag == "GPOS" and not os.path.exists(os.path.join(outdir, "GPOS.bin")):
            continue
        path = os.path.join(outdir, tag + ".bin")
        if os.path.exists(path):
            table = DefaultTable(tag)
            with open(path, "rb") as f:
                table.data = f.read()
            copy[tag] = table
        elif tag in copy:
            del copy[tag]
    copy.save(spliced_path)
    if not os.path.exists(os.path.join(outdir, "GPOS.bin")):
        # The GPOS the engine would write: the same lookups, filtering marks
        # by the written GDEF's sets.
        original = TTFont(font_path)
        copy = TTFont(spliced_path)
        problem = adapt_gpos(original, copy)
        if problem:
            failures.append(problem)
        copy.save(spliced_path)

    decompiled = run(["ttx", "-q", "-t", "GSUB", "-t", "GDEF", "-o", os.devnull, spliced_path])
    print("ttx:", "decompiled" if decompiled.returncode == 0 else decompiled.stderr.strip()[-300:])
    if decompiled.returncode != 0:
        failures.append("ttx could not decompile")

    ots_original = run(["ots-sanitize", font_path, os.path.join(outdir, "ots-original.ttf")])
    ots_spliced = run(["ots-sanitize", spliced_path, os.path.join(outdir, "ots-spliced.ttf")])
    print("ots-sanitize: original %s, written %s" % ("accepted" if ots_original.returncode == 0 else "refused",
                                                     "accepted" if ots_spliced.returncode == 0 else "refused"))
    if ots_original.returncode == 0 and ots_spliced.returncode != 0:
        failures.append("ots-sanitize refused the written tables: " + (ots_spliced.stdout + ots_spliced.stderr)[-300:])

    theirs = Normaliser(TTFont(font_path)).systems()
    ours = Normaliser(TTFont(spliced_path)).systems()
    compared = differed = 0
    for script in sorted(set(theirs) | set(ours)):
        languages = set(theirs.get(script, {})) | set(ours.get(script, {}))
        for language in sorted(languages):
            a = resolve(theirs, script, language)
            b = resolve(ours, script, language)
            for tag in sorted(set(a) | set(b)):
                compared += 1
                if a.get(tag) != b.get(tag):
                    differed += 1
                    if differed <= 5:
                        failures.append("%s/%s/%s: lookups differ" % (script, language, tag))
    print("lookups: %d features compared, %d differed" % (compared, differed))

    original = TTFont(font_path)
    classes_a, carets_a = gdef_summary(original)
    classes_b, carets_b = gdef_summary(TTFont(spliced_path))
    # Only a font without glyph classes gets calculated ones.
    has_classes = "GDEF" in original and original["GDEF"].table.GlyphClassDef is not None
    changed = [g for g, c in classes_a.items() if classes_b.get(g) != c]
    calculated = sorted(set(classes_b) - set(classes_a))
    print("GDEF: %d glyph classes (%d calculated), %d ligature caret glyphs" %
          (len(classes_b), len(calculated), len(carets_b)))
    if changed:
        failures.append("GDEF classes of %d glyphs differ, first %s" % (len(changed), changed[0]))
    if has_classes and calculated:
        failures.append("GDEF classifies %d glyphs the font leaves out, first %s" % (len(calculated), calculated[0]))
    if carets_a != carets_b:
        failures.append("GDEF ligature carets differ")

    instances = [None]
    if "fvar" in original:
        for instance in original["fvar"].instances:
            instances.append("--variations=" + ",".join(
                "%s=%g" % (tag, value) for tag, value in sorted(instance.coordinates.items())))
    same = shaped = 0
    for line in texts:
        text, *options = line.split("\t")
        own = any(o.startswith("--variations") for o in options)
        for at in ([None] if own else instances):
            extra = [at] if at else []
            a = run(["hb-shape", "--no-glyph-names"] + options + extra + [font_path, text])
            b = run(["hb-shape", "--no-glyph-names"] + options + extra + [spliced_path, text])
            shaped += 1
            if a.returncode != 0 or a.stdout != b.stdout:
                failures.append("hb-shape %r %s: %s against %s" % (text, at or "", a.stdout.strip()[:200],
                                                                   b.stdout.strip()[:200]))
            else:
                same += 1
    print("hb-shape: %d of %d texts alike (%d locations)" % (same, shaped, len(instances)))
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
