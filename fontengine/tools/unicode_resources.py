#!/usr/bin/python3
"""Prepares the character data the font engine carries as program resources,
each file deflated with zlib (the engine inflates an item when it reads it):

  UnicodeData.txt, Blocks.txt, Scripts.txt, ArabicShaping.txt
      the Unicode Character Database files as they stand;
  ompl.txt
      the mirroring pairs: the data lines of BidiMirroring.txt (code point;
      mirror # name), the closest file of the Unicode Character Database;
  <table>.dat
      one code-page table per name given with --code-pages: lines of
      "code;unicode" in hexadecimal, one per character the code page
      defines, from Python's codecs (single bytes, then lead and trail byte
      pairs for the double-byte code pages).

    unicode_resources.py --ucd /usr/share/unicode --out DIR --code-pages MSWC1250 ...

A code page or a database file that cannot be found fails the build: no
table may go missing without notice.
"""
import argparse
import codecs
import os
import sys
import zlib

UCD_FILES = ["UnicodeData.txt", "Blocks.txt", "Scripts.txt", "ArabicShaping.txt"]

# Table name -> codec. The OEM character set is the United States OEM code
# page 437; ASMO 708 is ISO 8859-6.
CODECS = {
    "MSWC1250": "cp1250", "MSWC1251": "cp1251", "MSWC1253": "cp1253", "MSWC1254": "cp1254",
    "MSWC1255": "cp1255", "MSWC1256": "cp1256", "MSWC1257": "cp1257", "MSWC1258": "cp1258",
    "MSWC874": "cp874", "MSWC932": "cp932", "MSWC936": "cp936", "MSWC949": "cp949", "MSWC950": "cp950",
    "MCROMAN": "mac_roman", "OEM": "cp437",
    "MSWC869": "cp869", "MSWC866": "cp866", "MSWC865": "cp865", "MSWC864": "cp864", "MSWC863": "cp863",
    "MSWC862": "cp862", "MSWC861": "cp861", "MSWC860": "cp860", "MSWC857": "cp857", "MSWC855": "cp855",
    "MSWC852": "cp852", "MSWC775": "cp775", "MSWC737": "cp737", "MSWC708": "asmo_708", "MSWC850": "cp850",
    "MSWC437": "cp437",
}


def decode_one(codec, data):
    """The single character the bytes stand for, or None."""
    try:
        text = codecs.decode(data, codec, "strict")
    except (UnicodeDecodeError, ValueError):
        return None
    return text if len(text) == 1 else None


def code_page_table(name):
    codec = CODECS.get(name)
    if codec is None:
        sys.exit(f"unicode_resources.py: no code page known for table {name}")
    try:
        codecs.lookup(codec)
    except LookupError:
        sys.exit(f"unicode_resources.py: Python has no codec {codec} for table {name}")
    lines = [f"# {name}: code;unicode of code page {codec}, generated from Python's codecs"]
    for lead in range(256):
        single = decode_one(codec, bytes([lead]))
        if single is not None:
            lines.append("%X;%04X" % (lead, ord(single)))
            continue
        for trail in range(0x30, 0x100):
            pair = decode_one(codec, bytes([lead, trail]))
            if pair is not None:
                lines.append("%X;%04X" % (lead * 256 + trail, ord(pair)))
    if len(lines) < 2:
        sys.exit(f"unicode_resources.py: code page {codec} gave no characters for table {name}")
    return "\n".join(lines) + "\n"


def ompl(ucd):
    with open(os.path.join(ucd, "BidiMirroring.txt"), encoding="utf-8") as f:
        source = f.read().splitlines()
    version = source[0].lstrip("# ").strip() if source else "BidiMirroring.txt"
    lines = [f"# Mirroring pairs (code point; mirror # name), the data lines of {version}"]
    lines += [line for line in source if line.strip() and not line.lstrip().startswith("#")]
    if len(lines) < 2:
        sys.exit("unicode_resources.py: BidiMirroring.txt holds no pairs")
    return "\n".join(lines) + "\n"


def write(path, data):
    """Deflated; rewritten only when the bytes change, so nothing rebuilds needlessly."""
    packed = zlib.compress(data, 9)
    try:
        with open(path, "rb") as f:
            if f.read() == packed:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(packed)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ucd", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--code-pages", nargs="*", default=[])
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in UCD_FILES:
        path = os.path.join(args.ucd, name)
        if not os.path.isfile(path):
            sys.exit(f"unicode_resources.py: {path} is missing (Debian package unicode-data)")
        with open(path, "rb") as f:
            write(os.path.join(args.out, name + ".z"), f.read())
    write(os.path.join(args.out, "ompl.txt.z"), ompl(args.ucd).encode("utf-8"))
    for name in args.code_pages:
        write(os.path.join(args.out, name + ".dat.z"), code_page_table(name).encode("ascii"))


if __name__ == "__main__":
    main()
