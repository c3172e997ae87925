"""What the engine's layout model should hold after reading GDEF and one of
GSUB or GPOS of a font, derived from what fontTools decompiles.
"layout_model.py FONT GSUB|GPOS [PROBE_OUTPUT]" derives one JSON object in the form of
`engine-probe layout FONT --tables GDEF,<TABLE>`: scripts sorted by tag with
the default and further language systems (required feature first), features
with their lookup indexes, lookups with the type after unwrapping extensions,
the flags (a mark filtering set or mark attachment class becoming the filter
class, bit 4 set with it; none with IgnoreMarks) and the subtable count; the
GDEF glyph classes, mark attachment classes and mark glyph sets."""
import json
import sys

from fontTools.ttLib import TTFont


def tag_bytes(tag):
    return tag.encode("latin-1")


def main():
    font = TTFont(sys.argv[1], lazy=False)
    table_tag = sys.argv[2]
    gid = font.getGlyphID
    out = {}

    gdef = font["GDEF"].table if "GDEF" in font else None
    attach = []
    filters = []
    classes = {}
    if gdef is not None:
        if gdef.GlyphClassDef:
            for name, value in gdef.GlyphClassDef.classDefs.items():
                if 1 <= value <= 4:
                    classes[str(gid(name))] = value
        if gdef.MarkAttachClassDef:
            defs = gdef.MarkAttachClassDef.classDefs
            top = min(max(defs.values(), default=0), 255)
            attach = ["class0"]
            if top >= 1:
                for v in range(1, top + 1):
                    attach.append(sorted(gid(g) for g, c in defs.items() if c == v))
        if getattr(gdef, "MarkGlyphSetsDef", None):
            for coverage in gdef.MarkGlyphSetsDef.Coverage:
                filters.append([gid(g) for g in coverage.glyphs])

    table = font[table_tag].table if table_tag in font else None
    extension = 7 if table_tag == "GSUB" else 9
    lookups = []
    kept = {}
    if table is not None and table.LookupList:
        for i, lookup in enumerate(table.LookupList.Lookup):
            ltype = lookup.LookupType
            subtables = lookup.SubTableCount
            if ltype == extension:
                inner = [s.ExtSubTable.LookupType if hasattr(s, "ExtSubTable") else s.ExtensionLookupType
                         for s in lookup.SubTable]
                ltype = inner[0] if inner else 0
                if ltype == extension:
                    ltype, subtables = 0, 0
            elif not 1 <= ltype <= (8 if table_tag == "GSUB" else 9) or ltype == extension:
                continue
            flags = lookup.LookupFlag
            filt = None
            if flags & 0x10:
                index = lookup.MarkFilteringSet
                if index < len(filters):
                    filt = {"set": index}
                else:
                    flags &= ~0x10
            if filt is None and flags > 255 and (flags >> 8) < len(attach):
                filt = {"attach": flags >> 8}
            flags = flags | 0x10 if filt else flags & ~0x10
            if flags & 0x08:
                filt = None
            kept[i] = len(lookups)
            lookups.append({"type": ltype, "flags": flags, "filter": filt, "subtables": subtables})

    features = []
    if table is not None and table.FeatureList:
        for record in table.FeatureList.FeatureRecord:
            ids = [kept[i] for i in record.Feature.LookupListIndex if i in kept]
            features.append({"tag": record.FeatureTag, "lookups": ids})

    def langsys(ls):
        ids = []
        if ls.ReqFeatureIndex != 0xFFFF:
            ids.append(ls.ReqFeatureIndex)
        ids.extend(ls.FeatureIndex)
        return [i for i in ids if i < len(features)]

    scripts = []
    if table is not None and table.ScriptList:
        for record in sorted(table.ScriptList.ScriptRecord, key=lambda r: tag_bytes(r.ScriptTag)):
            script = record.Script
            scripts.append({
                "tag": record.ScriptTag,
                "default": langsys(script.DefaultLangSys) if script.DefaultLangSys else None,
                "languages": [{"tag": r.LangSysTag, "features": langsys(r.LangSys)}
                              for r in script.LangSysRecord],
            })

    out["scripts"] = scripts
    out["features"] = features
    out["lookups"] = lookups
    out["glyphClasses"] = classes
    out["attachClasses"] = attach
    out["filterClasses"] = filters
    if len(sys.argv) < 4:
        print(json.dumps(out, sort_keys=True))
        return
    with open(sys.argv[3]) as f:
        got = json.load(f)
    for lookup in got["lookups"]:
        lookup.pop("kind", None)
    got["filterClasses"] = [f["glyphs"] for f in got["filterClasses"]]
    differences = [key for key in out if out[key] != got.get(key)]
    if got.get("faults"):
        differences.append("faults")
    for key in differences:
        print("%s: expected %s\n  read %s" % (key, json.dumps(out.get(key))[:600], json.dumps(got.get(key))[:600]))
    if differences:
        sys.exit(1)
    print("same")


main()
