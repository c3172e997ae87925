#!/usr/bin/python3
"""Reference reading of font files with fontTools, compared with qv-fontdump.

Derives, independently of the C++ readers, what the catalogue keeps of each
face: names by the naming platform, encoding and language rules, weight and
width classes, the normalised embedding value, the version (head or name ID
5), style flags, GPOS-then-GSUB feature tags, the named instances of variable
fonts with their STAT names, character counts summed from the raw cmap bytes,
and for Type 1 fonts what fontTools' t1Lib reads from the outline file and a
struct reading of the metrics file. Collections are checked against
fc-scan's face indices.

usage: fontref.py DUMP.jsonl
  DUMP.jsonl holds qv-fontdump's output for the files to compare (run with
  LC_ALL=en_US.UTF-8). Prints every difference; exits 1 when there is one.
"""
import json
import logging
import math
import re
import struct
import subprocess
import sys

from fontTools import t1Lib
from fontTools.ttLib import TTCollection, TTFont

LOCALE = 1033  # en_US
WEIGHT_AXIS, WIDTH_AXIS, ITALIC_AXIS = "wght", "wdth", "ital"
FIXED_MIN = -32768.0
FIXED_MAX = 32767 + 65535 / 65536


class Refused(Exception):
    """The rules end the reading of the font with this error text."""


# ---------------------------------------------------------------- names

def decode_name(pid, eid, raw):
    if raw is None:
        return ""
    if pid in (0, 3):
        raw = raw[: len(raw) // 2 * 2]
        units = struct.unpack(">%dH" % (len(raw) // 2), raw)
        if pid == 3 and eid in (3, 4, 5):
            b = bytearray()
            for u in units:
                if u >= 256:
                    b.append(u >> 8)
                b.append(u & 0xFF)
            try:
                text = bytes(b).decode({3: "cp936", 4: "cp950", 5: "cp949"}[eid])
            except UnicodeDecodeError:
                return ""
            return text.split("\0")[0]
        if 0 in units:
            units = units[: units.index(0)]
        text = struct.pack("<%dH" % len(units), *units).decode("utf-16-le", "surrogatepass")
        return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text)
    if pid == 1:
        raw = raw.split(b"\0")[0]
        codec = {0: "mac_roman", 1: "shift_jis", 2: "big5", 3: "euc_kr"}.get(eid, "cp1252")
        try:
            return raw.decode(codec).split("\0")[0]
        except UnicodeDecodeError:
            return ""
    return ""


class NameString:
    def __init__(self, pid, eid, lid, nid, raw, length):
        self.pid, self.eid, self.lid, self.nid = pid, eid, lid, nid
        self.raw, self.length = raw, length

    def value(self):
        return decode_name(self.pid, self.eid, self.raw)

    def raw_size(self):
        return self.length & ~1 if self.pid in (0, 3) else self.length


class NameTable:
    """The name records in a tree: platform -> encoding -> language -> strings,
    each level in order of first appearance."""

    def __init__(self, data):
        if len(data) < 6:
            raise Refused("Unable to read nametable header!")
        fmt, count, string_offset = struct.unpack(">HHH", data[:6])
        if len(data) < 6 + 12 * count:
            raise Refused("Unable to read name table records!")
        self.tree = {}
        self.all = []
        for i in range(count):
            pid, eid, lid, nid, length, offset = struct.unpack(">6H", data[6 + 12 * i: 18 + 12 * i])
            start = string_offset + offset
            raw = data[start: start + length] if start + length <= len(data) else None
            s = NameString(pid, eid, lid, nid, raw, length)
            self.tree.setdefault(pid, {}).setdefault(eid, {}).setdefault(lid, []).append(s)
            self.all.append(s)


# ---------------------------------------------------------------- cmap

def cmap_subtables(data):
    """(platform, encoding) -> [format, count], as the cmap rules read them."""
    if len(data) < 4:
        raise Refused("Unable to read cmaptable header!")
    version, n = struct.unpack(">HH", data[:4])
    if version != 0:
        raise Refused("Unknown cmap table version %d!" % version)
    if len(data) < 4 + 8 * n:
        raise Refused("Unable to read cmap table records!")
    subtables = {}
    for i in range(n):
        pid, eid, offset = struct.unpack(">HHI", data[4 + 8 * i: 12 + 8 * i])
        entry = subtables.setdefault((pid, eid), [0, 0])
        if offset > len(data):
            raise Refused("Subtable %d %d offset %d out of range" % (pid, eid, offset))
        if not load_subtable(data, offset, entry):
            del subtables[(pid, eid)]
    return subtables


def add(entry, n):
    entry[1] = min(entry[1] + n, 0xFFFFFFFF)


def load_subtable(data, offset, entry):
    if offset + 2 > len(data):
        raise Refused("Unable to read cmap subtable header!")
    fmt = struct.unpack(">H", data[offset: offset + 2])[0]
    entry[0] = fmt
    if fmt in (0, 2, 4):
        if offset + 4 > len(data):
            raise Refused("Unable to read cmap subtable!")
        length = struct.unpack(">H", data[offset + 2: offset + 4])[0]
    elif fmt in (12, 13):
        if offset + 16 > len(data):
            raise Refused("Unable to read cmap subtable!")
        groups = struct.unpack(">I", data[offset + 12: offset + 16])[0]
        length = 16 + 12 * groups
    else:
        return True
    if offset + length > len(data):
        raise Refused("cmap subtable length is not within the table")
    sub = data[offset: offset + length]
    if fmt == 0:
        entry[1] = 256
    elif fmt == 2:
        keys = struct.unpack(">256H", sub[6: 518])
        seen_zero = False
        for k in keys:
            if k == 0:
                if seen_zero:
                    continue
                seen_zero = True
            add(entry, struct.unpack(">H", sub[518 + k + 2: 518 + k + 4])[0])
    elif fmt == 4:
        seg = struct.unpack(">H", sub[6:8])[0] // 2
        ends = struct.unpack(">%dH" % seg, sub[14: 14 + 2 * seg])
        starts = struct.unpack(">%dH" % seg, sub[16 + 2 * seg: 16 + 4 * seg])
        for i in range(seg - 1):
            if ends[i] >= starts[i]:
                add(entry, ends[i] - starts[i] + 1)
        if any(ends[i] < ends[i - 1] for i in range(1, seg)):
            return False
    else:
        for g in range(groups):
            start, end = struct.unpack(">II", sub[16 + 12 * g: 24 + 12 * g])
            if end >= start:
                add(entry, end - start + 1)
    return True


# ---------------------------------------------------------------- loading

def os2_check(data):
    if len(data) <= 2:
        return
    version = struct.unpack(">H", data[:2])[0]
    needed = {0: 78, 1: 86, 2: 96, 3: 96, 4: 96}.get(version, 100)
    read = min(len(data), 100)
    if read != needed or needed != len(data):
        return
    ascent, descent = struct.unpack(">HH", data[74:78])
    if ascent == 0 and descent == 0:
        raise Refused("OS/2 (%d) usWinAscent and usWinDescent both 0!" % version)


def maxp_check(data):
    if len(data) < 6:
        return
    version = struct.unpack(">I", data[:4])[0]
    needed = {0x5000: 6, 0x10000: 32}.get(version)
    if needed and len(data) < needed:
        raise Refused("maxp table is not %d bytes long %d!" % (needed, len(data)))


LOAD_CHECKS = {"cmap": cmap_subtables, "name": NameTable, "OS/2": os2_check, "maxp": maxp_check}


def load_checks(font, done):
    """The errors table objects raise while the directory is read, last record first."""
    for tag in reversed(list(font.reader.keys())):
        entry = font.reader.tables[tag]
        if tag in LOAD_CHECKS and entry.offset not in done and entry.length:
            done.add(entry.offset)
            LOAD_CHECKS[tag](font.reader[tag])


# ---------------------------------------------------------------- faces

def features_of(font, tag):
    if tag not in font.reader:
        return []
    data = font.reader[tag]
    feature_list = struct.unpack(">H", data[6:8])[0]
    if feature_list < 10:
        return []
    count = struct.unpack(">H", data[feature_list: feature_list + 2])[0]
    base = feature_list + 2
    return [data[base + 6 * i: base + 6 * i + 4].decode("latin-1") for i in range(count)]


def round_even(x):
    return int(round(x))


def width_class(p):
    for limit, cls in ((175, 9), (137.5, 8), (118.75, 7), (106.25, 6), (93.75, 5), (81.25, 4), (68.75, 3), (56.25, 2)):
        if p > limit:
            return cls
    return 1


def primary_default(lcid):
    return {0x07: 1031, 0x09: 1033, 0x0A: 1034, 0x0C: 1036, 0x10: 1040, 0x13: 1043, 0x14: 1044, 0x16: 2070,
            0x18: 1048}.get(lcid & 0x3FF, lcid)


MAC_LANGUAGE = {1033: 0, 1036: 1, 1031: 2, 1040: 3, 1043: 4, 1053: 5, 1034: 6, 1030: 7, 2070: 8, 1044: 9, 1037: 10}


class Face:
    """One face by the font information rules."""

    def __init__(self, font, cff):
        self.font = font
        self.cff = cff
        tables = set(font.reader.keys())
        r = {}
        if "maxp" not in tables:
            raise Refused("No maxp table found")
        maxp_version = struct.unpack(">I", font.reader["maxp"][:4])[0]
        r["glyphCount"] = font["maxp"].numGlyphs if maxp_version in (0x5000, 0x10000) else 0
        if "head" not in tables:
            raise Refused("No HEAD table found")
        head = font["head"]
        raw_revision = struct.unpack(">i", font.reader["head"][4:8])[0]
        r["version"] = round_even(raw_revision / 65536 * 1000) if raw_revision >= 0 else 0
        mac = head.macStyle
        weight = 700 if mac & 1 else 400
        width = 3 if mac & 0x20 else 7 if mac & 0x40 else 5
        regular = "Y" if not mac & 3 else "N"
        italic = "Y" if mac & 2 else "N"
        embedding = 0
        monospaced = "-"
        self.os2_version = -1
        if "OS/2" in tables:
            # Up to 100 bytes; what a short table lacks reads as 0 (fontTools
            # refuses such tables, so the fields are taken from the bytes).
            data = font.reader["OS/2"]
            image = (data[:100] + bytes(100))[:100]
            version, weight, width, fs_type = struct.unpack_from(">HxxHHH", image, 0)
            fs_selection, = struct.unpack_from(">H", image, 62)
            if len(data) <= 2:
                version, weight, width, fs_type, fs_selection, image = 0, 400, 0, 0, 0, bytes(100)
            self.os2_version = version
            monospaced = "Y" if image[32] == 2 and image[35] == 9 else "N"
            regular = "Y" if fs_selection & 0x40 else "N"
            italic = "Y" if fs_selection & 1 else "N"
            embedding = fs_type
        self.weight, self.width, self.italic = weight, width, italic
        r.update(regular=regular, monospaced=monospaced, embedding=embedding)
        self.r = r
        self.names_and_cmap()
        features = []
        for tag in ("GPOS", "GSUB"):
            for f in features_of(font, tag):
                if f not in features:
                    features.append(f)
        r["features"] = features
        if cff:
            r["fontType"] = 3
            if "CFF " not in tables and "CFF2" not in tables:
                raise Refused("No CFF(2) table found")
            if maxp_version == 0x10000:
                raise Refused("Invalid maxp table version 1.0!")
        else:
            if "loca" not in tables:
                raise Refused("No loca table found")
            loca = len(font.reader["loca"])
            fmt = head.indexToLocFormat
            glyphs = (loca // 2 - 1 if fmt == 0 else loca // 4 - 1 if fmt == 1 else 0) & 0xFFFF
            if r["glyphCount"] == 0:
                r["glyphCount"] = glyphs
            opentype = self.os2_version > 1 or not self.truetype_only or any(
                t in tables for t in ("DSIG", "GPOS", "GSUB"))
            r["fontType"] = 2 if opentype else 1
            if "glyf" not in tables:
                raise Refused("No glyf table found")
            if len(font.reader["glyf"]) == 0:
                raise Refused("Glyf table length is 0")
            if maxp_version == 0x5000:
                raise Refused("Invalid maxp table version 0.20480!")
        # What the normalisation leaves.
        r["weight"] = -1 if self.weight <= 0 or self.weight > 1000 else self.weight
        r["width"] = -1 if self.width <= 0 or self.width > 9 else self.width
        r["italic"] = self.italic
        e = embedding & 0x030E
        if e & 8:
            e &= ~6
        elif e & 4:
            e &= ~2
        r["embedding"] = e
        if r["monospaced"] == "-":
            r["monospaced"] = "N"

    # -- names and the character map
    def names_and_cmap(self):
        font, r = self.font, self.r
        if "name" not in font.reader:
            raise Refused("No NAME table found")
        if "cmap" not in font.reader:
            raise Refused("No CMAP table found")
        names = NameTable(font.reader["name"])
        cmap = cmap_subtables(font.reader["cmap"])
        self.truetype_only = not any(13 <= s.nid <= 255 for s in names.all)
        win_names = names.tree.get(3)
        win_map = {eid for (pid, eid) in cmap if pid == 3}
        if not win_names and win_map:
            raise Refused("M$ platform for cmap but not for name")
        chosen = None
        if win_names and win_map:
            for eid in win_names:
                if eid not in win_map:
                    continue
                if eid in (0, 1):
                    if cmap[(3, eid)][0] == 4:
                        chosen = (3, eid)
                        break
                elif eid != 10:
                    chosen = (3, eid)
                    break
        if chosen is None and 0 in names.tree.get(1, {}):
            chosen = (1, 0)
        if chosen is None:
            raise Refused("No valid naming fields found!")
        pid, eid = chosen
        r["symbol"] = ("Y" if eid == 0 else "N") if pid == 3 else "N"
        languages = names.tree[pid][eid]
        primary = primary_default(LOCALE)
        if pid == 1:
            slots = [MAC_LANGUAGE.get(LOCALE), MAC_LANGUAGE.get(primary), 0, next(iter(languages))]
        else:
            slots = [LOCALE, primary]
        self.languages, self.slots = languages, [s for s in slots if s is not None and s in languages]

        def get(nid, allow_empty=False, use_slots=True):
            order = (self.slots if use_slots else []) + [l for l in languages if l & 0x3FF == 9] + list(languages)
            for lid in order:
                first = next((s for s in languages[lid] if s.nid == nid), None)
                if first is None:
                    continue
                if first.raw_size() != 0 or allow_empty:
                    return first.value()
            return None

        self.get = get
        if not self.cff:
            if get(3) is None:
                raise Refused("Font name inUniqueIdentifier is empty. Info  %d %d" % chosen)
            full = get(4)
            if full is None:
                raise Refused("Font name inFullFontName missing. Info %d %d" % chosen)
        else:
            full = ""
        family, sub = get(1), get(2)
        if family is None:
            raise Refused("Font name inFontFamilyName is empty. Info  %d %d" % chosen)
        if sub is None:
            raise Refused("Font name inFontFamilySubName is empty. Info  %d %d" % chosen)
        family_pref, sub_pref = get(16), get(17, True)
        has16, has17 = family_pref is not None, sub_pref is not None
        family_pref, sub_pref = family_pref or "", sub_pref or ""
        v5 = get(5)
        if v5 is not None:
            m = re.search(r"VERSION [0-9]+[.|,][0-9]+", "".join(c.upper() if "a" <= c <= "z" else c for c in v5))
            if m:
                number = m.group(0)[8:]
                value = float(number) if re.fullmatch(r"[0-9.]+", number) else -1
                scaled = round_even(value * 1000)
                if 0 <= scaled <= 0xFFFFFFFF:
                    r["version"] = scaled
        ps = get(6, use_slots=False)
        if ps is None:
            ps = full
        units = list(struct.unpack("<%dH" % (len(ps.encode("utf-16-le")) // 2), ps.encode("utf-16-le")))
        if len(units) >= 130:
            units = units[:129]
        units = [0x2D if u == 0x20 else 0x3F if u > 255 else u for u in units]
        r["postScriptName"] = "".join(chr(u) for u in units)
        if self.cff:
            full = get(6)
            if full is None:
                raise Refused("Font name inPostScriptName missing. Info %d %d" % chosen)
            if full == "":
                raise Refused("Font name inPostScriptName is empty. Info %d %d" % chosen)
        if not has16 and has17:
            family_pref = family
        elif family_pref == "" or not has17:
            family_pref, sub_pref = family, sub
        r.update(family=family, subFamily=sub, familyPref=family_pref, subFamilyPref=sub_pref, fullName=full)
        self.has17 = has17
        r["variations"] = self.variations()
        platform, encoding = chosen
        if chosen == (3, 1) and (3, 10) in cmap:
            encoding = 10
        r["platformId"], r["encodingId"] = platform, encoding
        sub_table = cmap.get((platform, encoding)) or cmap.get((0, 6))
        r["charCount"] = 0
        if sub_table:
            used = (platform, encoding) if (platform, encoding) in cmap else (0, 6)
            if used[0] == 1 and sub_table[0] not in (0, 2, 4):
                raise Refused("Invalid cmap subtable format %d platform %d %d!" % (sub_table[0],) + used)
            r["charCount"] = sub_table[1]

    # -- named instances
    def variations(self):
        font, r = self.font, self.r
        if "fvar" not in font.reader:
            return []
        fvar = font["fvar"]
        axes = fvar.axes
        if any(a.axisTag == WEIGHT_AXIS and (a.minValue < 1 or a.maxValue > 1000) for a in axes):
            return []
        if not fvar.instances:
            return []
        out = []

        def add_variation(gen, part, inst, weight, width, italic):
            gen, part = gen or "Regular", part or "Regular"
            if all(v["nameGen"] != gen for v in out):
                out.append(dict(nameGen=gen, namePart=part, nameInst=inst, weight=weight, width=width, italic=italic))

        pending = True
        if "STAT" in font.reader:
            stat = font["STAT"].table
            design = stat.DesignAxisRecord.Axis if stat.DesignAxisRecord else []
            values = stat.AxisValueArray.AxisValue if stat.AxisValueArray else []
            values = [v for v in values if v.Format in (1, 2, 3)]
            for instance in fvar.instances:
                weight, width, italic = self.weight, self.width, self.italic
                coords = [instance.coordinates[a.axisTag] for a in axes]
                at_default = True
                for a, c in zip(axes, coords):
                    if c != a.defaultValue:
                        at_default = False
                    if a.axisTag == WEIGHT_AXIS:
                        weight = round_even(c)
                    elif a.axisTag == WIDTH_AXIS:
                        width = width_class(c)
                    elif a.axisTag == ITALIC_AXIS:
                        italic = "Y" if math.floor(c) == 1 else "N"
                if at_default:
                    pending = False
                gen, part = self.stat_names(design, values, axes, coords)
                inst = self.get(instance.subfamilyNameID)
                if inst is None:
                    raise Refused("Font name field not found. Info %d" % instance.subfamilyNameID)
                add_variation(gen, part, inst, weight, width, italic)
        if pending:
            add_variation("Regular", "Regular", r["subFamilyPref"] if self.has17 else r["subFamily"], self.weight,
                          self.width, self.italic)
        return out

    def stat_names(self, design, values, axes, coords):
        def matches(v):
            if v.AxisIndex >= len(design):
                return True
            tag = design[v.AxisIndex].AxisTag
            idx = next((i for i, a in enumerate(axes) if a.axisTag == tag), None)
            if idx is None:
                return True
            c = coords[idx]
            if v.Format in (1, 3):
                return c == v.Value
            lo, hi = v.RangeMinValue, v.RangeMaxValue
            if lo == FIXED_MIN:
                return hi == FIXED_MAX or c <= hi
            if hi == FIXED_MAX:
                return c >= lo
            return lo <= c <= hi

        matched = []
        for v in values:
            if matches(v) and all(m.AxisIndex != v.AxisIndex for m in matched):
                matched.append(v)
        if len(matched) != len(design):
            return "", ""
        order = lambda v: design[v.AxisIndex].AxisOrdering if v.AxisIndex < len(design) else 0x10000
        matched = [v for v in sorted(matched, key=order) if not v.Flags & 2]
        gen, part = [], []
        for v in matched:
            name = self.get(v.ValueNameID)
            if name is None:
                break
            gen.append(name)
            if name not in ("Regular", "Bold", "Italic", "Oblique"):
                part.append(name)
        return " ".join(gen), " ".join(part)


# ---------------------------------------------------------------- files

def expected_sfnt(path):
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic == b"ttcf":
        collection = TTCollection(path, lazy=True)
        done = set()
        for font in collection.fonts:
            load_checks(font, done)
        faces = []
        for font in collection.fonts:
            cff = "CFF " in font.reader or "CFF2" in font.reader
            face = Face(font, cff).r
            face["fontType"] = 7 if cff else 6
            faces.append(face)
        return faces
    font = TTFont(path, lazy=True)
    load_checks(font, set())
    return [Face(font, magic != b"\0\1\0\0").r]


def fc_scan_indices(path):
    out = subprocess.run(["fc-scan", "--format", "%{index}\n", path], capture_output=True, text=True, check=True)
    return sorted({int(line) & 0xFFFF for line in out.stdout.split()})


def pfm_struct(path):
    with open(path, "rb") as f:
        data = f.read()
    face_offset, = struct.unpack_from("<I", data, 105)
    weight, = struct.unpack_from("<H", data, 83)
    weight = 700 if weight > 999 else 400 if weight == 0 else weight
    face = data[face_offset:].split(b"\0")[0].decode("latin-1")
    return dict(windowsName=face, weight=weight, italic=data[80] != 0, charSet=data[85])


def mac_roman(code):
    return bytes([code & 0xFF]).decode("mac_roman")


def string_escapes(text):
    """Escapes of a PostScript string as the Type 1 reader resolves them."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        digits = re.match(r"[0-7]{1,3}", text[i + 1:])
        if digits and len(digits.group(0)) == 3:
            out.append(mac_roman(int(digits.group(0), 8)))
            i += 4
        elif digits:
            i += 1 + len(digits.group(0))
        elif i + 1 < len(text) and text[i + 1] in "()\\":
            out.append(text[i + 1])
            i += 2
        else:
            i += 2
    return "".join(out)


def copyright_escapes(text):
    """Escapes left in a copyright text, by the copyright rules."""
    out, escape, digits = [], False, ""
    for c in text:
        if not escape:
            if c == "\\":
                escape, digits = True, ""
            else:
                out.append(c)
        elif c.isdigit() and c in "0123456789":
            digits += c
            if len(digits) == 3:
                if not set(digits) & set("89"):
                    out.append(mac_roman(int(digits, 8)))
                escape = False
        elif c in "()" and not digits:
            out.append(c)
            escape = False
        elif c == "\\":
            if not digits:
                out.append("\\")
                escape = False
            else:
                out.append("\\" + digits)
                digits = ""
        else:
            out.append("\\" + digits + c)
            escape = False
    return "".join(out)


def expected_postscript(pfm, pfb):
    t1 = t1Lib.T1Font(pfb)
    t1.parse()
    info = t1.font.get("FontInfo", {})
    # t1Lib keeps a string's escapes as written.
    notice = string_escapes(info.get("Notice", "")) or string_escapes(info.get("Copyright", ""))
    notice = copyright_escapes(notice)
    try:
        version = round_even(float(info.get("version", "0")) * 1000)
    except ValueError:
        version = 0
    return dict(pfb=dict(fontName=t1.font["FontName"], version=version,
                         copyright=notice, glyphCount=len(t1.font["CharStrings"])),
                pfm=pfm_struct(pfm))


COMPARED = ("family", "subFamily", "familyPref", "subFamilyPref", "fullName", "postScriptName", "weight", "width",
            "embedding", "version", "regular", "italic", "symbol", "monospaced", "features", "charCount",
            "glyphCount", "platformId", "encodingId", "fontType", "variations")


def compare(dump):
    problems = []
    checked = 0
    for d in dump:
        path = d["file"]
        errors = [f for f in d.get("findings", []) if f.startswith("[E] ")]
        try:
            if d.get("format") == "TPostScriptFont":
                want = expected_postscript(path, d["outlineFile"])
                for part in ("pfb", "pfm"):
                    for key, value in want[part].items():
                        if d[part].get(key) != value:
                            problems.append("%s: %s.%s is %r, expected %r" % (path, part, key, d[part].get(key), value))
                checked += 1
                continue
            faces = expected_sfnt(path)
        except Refused as refused:
            if not errors:
                problems.append("%s: read, but expected the error %r" % (path, str(refused)))
            elif errors[-1][4:] != str(refused):
                problems.append("%s: error %r, expected %r" % (path, errors[-1], str(refused)))
            checked += 1
            continue
        if errors:
            problems.append("%s: refused with %r, expected to be read" % (path, errors[-1]))
            continue
        if len(d["faces"]) != len(faces):
            problems.append("%s: %d faces, expected %d" % (path, len(d["faces"]), len(faces)))
            continue
        if d.get("format") == "TTrueTypeCollection":
            indices = fc_scan_indices(path)
            if indices != [f["index"] for f in d["faces"]]:
                problems.append("%s: member indices %r, fc-scan %r" % (path, [f["index"] for f in d["faces"]], indices))
        for got, want in zip(d["faces"], faces):
            for key in COMPARED:
                if got.get(key) != want.get(key):
                    problems.append("%s[%d]: %s is %r, expected %r" % (path, got["index"], key, got.get(key),
                                                                       want.get(key)))
        checked += 1
    return checked, problems


def main():
    logging.disable(logging.WARNING)
    with open(sys.argv[1], encoding="utf-8") as f:
        dump = [json.loads(line) for line in f if line.strip()]
    checked, problems = compare(dump)
    for p in problems:
        print(p)
    print("%d files compared, %d differences" % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
