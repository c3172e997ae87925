#!/usr/bin/python3
"""Prints every rule of the context, chained context and reverse chaining
subtables of a font's GSUB and GPOS as fontTools decompiles them (extension
subtables unwrapped), one sorted line each:
  TABLE LOOKUP: B classes I classes L classes R sequence:lookup,...
  TABLE LOOKUP: B classes L classes S input>substitute,...   (reverse chaining)
A class is its sorted glyph ids joined by ",", classes are joined by "|";
"*" is class 0 of a ClassDef (the glyphs it lists in no class). The first
input class of a class-based rule set holds the glyphs of its class that
the coverage lists (for class 0: the listed glyphs of no class)."""
import sys

from fontTools.ttLib import TTFont

f = TTFont(sys.argv[1])
gid = f.getReverseGlyphMap()


def glyphs(names):
    return ",".join(str(g) for g in sorted(gid[n] for n in names))


def classes(items):
    return "|".join(items)


def records(rule):
    recs = getattr(rule, "SubstLookupRecord", None) or getattr(rule, "PosLookupRecord", None) or []
    return ",".join("%d:%d" % (r.SequenceIndex, r.LookupListIndex) for r in recs)


def class_members(classdef):
    members = {}
    for name, c in (classdef.classDefs.items() if classdef else []):
        members.setdefault(c, []).append(name)
    return members


def class_text(members, c):
    return "*" if c == 0 else glyphs(members.get(c, []))


def first_class(members, coverage, c):
    listed = set(coverage.glyphs)
    if c == 0:
        classified = set(n for k, v in members.items() if k for n in v)
        return glyphs([n for n in listed if n not in classified])
    return glyphs([n for n in members.get(c, []) if n in listed])


def line(tag, index, back, inp, look, rule):
    return "%s %d: B %s I %s L %s R %s" % (tag, index, classes(back), classes(inp), classes(look), records(rule))


def attr(obj, *names):
    for n in names:
        if hasattr(obj, n):
            return getattr(obj, n)
    return None


lines = []
for tag in ("GSUB", "GPOS"):
    if tag not in f:
        continue
    extension = 7 if tag == "GSUB" else 9
    context, chained = (5, 6) if tag == "GSUB" else (7, 8)
    for index, lookup in enumerate(f[tag].table.LookupList.Lookup):
        for sub in lookup.SubTable:
            kind = lookup.LookupType
            if kind == extension:
                sub = sub.ExtSubTable
                kind = sub.LookupType
            if tag == "GSUB" and kind == 8:
                pairs = sorted(zip((gid[g] for g in sub.Coverage.glyphs), (gid[g] for g in sub.Substitute)))
                lines.append("%s %d: B %s L %s S %s" % (
                    tag, index, classes(glyphs(c.glyphs) for c in sub.BacktrackCoverage),
                    classes(glyphs(c.glyphs) for c in sub.LookAheadCoverage),
                    ",".join("%d>%d" % p for p in pairs)))
                continue
            if kind not in (context, chained):
                continue
            is_chained = kind == chained
            if sub.Format == 1:
                sets = attr(sub, "ChainSubRuleSet", "ChainPosRuleSet", "SubRuleSet", "PosRuleSet") or []
                for first, ruleset in zip(sub.Coverage.glyphs, sets):
                    if ruleset is None:
                        continue
                    for rule in attr(ruleset, "ChainSubRule", "ChainPosRule", "SubRule", "PosRule") or []:
                        if rule is None:
                            continue
                        inp = [glyphs([first])] + [glyphs([g]) for g in rule.Input]
                        back = [glyphs([g]) for g in rule.Backtrack] if is_chained else []
                        look = [glyphs([g]) for g in rule.LookAhead] if is_chained else []
                        lines.append(line(tag, index, back, inp, look, rule))
            elif sub.Format == 2:
                if is_chained:
                    bm = class_members(sub.BacktrackClassDef)
                    im = class_members(sub.InputClassDef)
                    lm = class_members(sub.LookAheadClassDef)
                    sets = attr(sub, "ChainSubClassSet", "ChainPosClassSet") or []
                else:
                    bm = lm = {}
                    im = class_members(sub.ClassDef)
                    sets = attr(sub, "SubClassSet", "PosClassSet") or []
                count = max(im.keys(), default=0) + 1
                for c, ruleset in enumerate(sets[:count]):
                    if ruleset is None:
                        continue
                    for rule in attr(ruleset, "ChainSubClassRule", "ChainPosClassRule", "SubClassRule",
                                     "PosClassRule") or []:
                        if rule is None:
                            continue
                        rest = rule.Input if is_chained else rule.Class
                        inp = [first_class(im, sub.Coverage, c)] + [class_text(im, k) for k in rest]
                        back = [class_text(bm, k) for k in rule.Backtrack] if is_chained else []
                        look = [class_text(lm, k) for k in rule.LookAhead] if is_chained else []
                        lines.append(line(tag, index, back, inp, look, rule))
            elif sub.Format == 3:
                if is_chained:
                    covs = [sub.BacktrackCoverage, sub.InputCoverage, sub.LookAheadCoverage]
                    if any(not c.glyphs for group in covs for c in group):
                        continue
                    back, inp, look = ([glyphs(c.glyphs) for c in group] for group in covs)
                else:
                    back, look = [], []
                    inp = [glyphs(c.glyphs) for c in sub.Coverage]
                lines.append(line(tag, index, back, inp, look, sub))
print("".join(l + "\n" for l in sorted(lines)), end="")
