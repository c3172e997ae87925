#!/usr/bin/python3
# The information panel's rows of a font file as ttx dumps its tables (name,
# head, OS/2, maxp, post, GSUB and GPOS, head's creation time read as UTC) and as stat sees the file: one line
# per row, "caption<TAB>text"; the feature row gives the sorted unique tags
# separated by commas (the test turns them into names). A line "file<TAB>path"
# opens each file. Usage: fontinfo_rows.py FILE...
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

WEIGHTS = [(149, "Thin"), (249, "Extra-light"), (324, "Light"), (374, "Semi-light"), (449, "Normal"),
           (549, "Medium"), (649, "Semi-bold"), (749, "Bold"), (849, "Extra-bold"), (924, "Black"),
           (974, "Extra-black"), (1000, "Super-bold")]
WIDTHS = ["Ultra-condensed", "Extra-condensed", "Condensed", "Semi-condensed", "Medium", "Semi-expanded",
          "Expanded", "Extra-expanded", "Ultra-expanded"]


def weight(w):
    if not 1 <= w <= 1000:
        return "Invalid value (%d)" % w
    name = next(n for last, n in WEIGHTS if w <= last)
    return name if w in (100, 200, 300, 350, 400, 500, 600, 700, 800, 900, 950, 1000) else "%s (%d)" % (name, w)


def embedding(fs):
    if fs & 0x000E == 0:
        text = "Installable"
    elif fs & 0x0008:
        text = "Editable"
    elif fs & 0x0004:
        text = "Print and preview"
    else:
        text = "Restricted license"
    if fs & 0x0100:
        text += ", No subsetting"
    if fs & 0x0200:
        text += ", Bitmap only"
    return text


def size(n):
    for limit, unit in ((1 << 30, "GB"), (1 << 20, "MB"), (1 << 10, "KB")):
        if n >= limit:
            head = "%.2f %s" % (n / limit, unit)
            break
    else:
        head = "%d B" % n
    return "%s (%s bytes) " % (head, format(n, ","))


def rows(path):
    xml = subprocess.run(["ttx", "-q", "-o", "-", "-t", "name", "-t", "head", "-t", "OS/2", "-t", "maxp", "-t",
                          "post", "-t", "GSUB", "-t", "GPOS", "-t", "fvar", "-t", "CFF ", path],
                         check=True, capture_output=True).stdout
    root = ET.fromstring(xml)

    def value(table, field):
        return root.find("%s/%s" % (table, field)).get("value")

    names = {}
    for record in root.iter("namerecord"):
        if record.get("platformID") == "3" and record.get("langID") == "0x409":
            names[int(record.get("nameID"))] = record.text.strip()
    os2 = lambda f: int(value("OS_2", f))
    fs_selection = value("OS_2", "fsSelection").replace(" ", "")
    italic_angle = round(float(value("post", "italicAngle")) * 1000)
    italic = "Yes" if int(fs_selection, 2) & 1 else "No"
    if italic == "Yes" or italic_angle != 0:
        italic += " (%.2f degrees)" % (italic_angle / 1000)
    kind = "OpenType CFF" if root.find("CFF") is not None else "OpenType TT"
    if root.find("fvar") is not None:
        kind += " (VAR)"
    tags = sorted({r.get("value") for r in root.iter("FeatureTag")})
    stat = os.stat(path)
    out = {
        # A variable font's default instance is named by family and style.
        "Full Font Name": names.get(4) if root.find("fvar") is None else "%s %s" % (
            names.get(16, names.get(1)), names.get(17, names.get(2))),
        "Regular": "Yes" if int(fs_selection, 2) & 0x40 else "No",
        "Created": time.strftime("%d-%m-%Y %H:%M:%S", time.localtime(
            time.mktime(time.strptime(value("head", "created"), "%a %b %d %H:%M:%S %Y")) - time.timezone)),
        "Family": names.get(16, names.get(1)),
        "Style": names.get(17, names.get(2)),
        "Type": kind,
        "Version": "%.3f" % (round(float(value("head", "fontRevision")) * 1000) / 1000),
        "File Size": size(stat.st_size),
        "Italic": italic,
        "Weight": weight(os2("usWeightClass")),
        "Width": WIDTHS[os2("usWidthClass") - 1] if 1 <= os2("usWidthClass") <= 9 else "Invalid",
        "Monospaced": "Yes" if int(value("post", "isFixedPitch")) else "No",
        "Embedding": embedding(int(value("OS_2", "fsType").replace(" ", ""), 2)),
        "Glyphs": value("maxp", "numGlyphs"),
        "Contents and Layout": value("OS_2", "version"),
        "Units per Em": value("head", "unitsPerEm"),
        "Cap Height": str(os2("sCapHeight")) if os2("version") >= 2 else "0",
        "x-height": str(os2("sxHeight")) if os2("version") >= 2 else "0",
        "Typo Ascender": str(os2("sTypoAscender")),
        "Typo Descender": str(os2("sTypoDescender")),
        "Typo Line Gap": str(os2("sTypoLineGap")),
        "Features": ",".join(tags),
        "Family kind": ["Any", "No fit", "Latin Text", "Latin Hand Written", "Latin Decorative",
                        "Latin Symbol (Pictorial)"][int(root.find("OS_2/panose/bFamilyType").get("value"))],
    }
    print("file\t" + path)
    for caption, text in out.items():
        print("%s\t%s" % (caption, text))


for path in sys.argv[1:]:
    rows(path)
