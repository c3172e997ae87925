#!/usr/bin/env python3
"""Creates a database from a schema script, the way the shipped databases are made.

Usage: make_db.py SCRIPT.sql OUTPUT [SCRIPT.sql ...]

The first script creates the database; further scripts are applied after it,
each in its own transaction, exactly as the service's upgrader runs them: one
statement per line, lines trimmed, empty lines and lines starting with "//"
skipped, "#13#10" inside a line standing for a line break. The database text
encoding is UTF-16le, the form in which the service binds its texts. The
output is replaced only when the whole build succeeded.
"""
import os
import sqlite3
import sys


def statements(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if text.startswith("\ufeff"):
        text = text[1:]
    for number, line in enumerate(text.replace("\r\n", "\n").replace("\r", "\n").split("\n"), 1):
        line = line.strip()
        if not line or line.startswith("//"):
            continue
        yield number, line.replace("#13#10", "\r\n")


def run(conn, path):
    conn.execute("BEGIN")
    for number, sql in statements(path):
        try:
            conn.execute(sql)
        except sqlite3.Error as e:
            conn.execute("ROLLBACK")
            raise SystemExit(f"{path}:{number}: {e}")
    conn.execute("COMMIT")


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    first, output, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    tmp = output + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    conn = sqlite3.connect(tmp, isolation_level=None)
    try:
        conn.execute("PRAGMA encoding = 'UTF-16le'")
        conn.execute("PRAGMA foreign_keys = ON")
        conn.execute("PRAGMA recursive_triggers = OFF")
        for path in [first] + rest:
            run(conn, path)
        conn.execute("VACUUM")
    finally:
        conn.close()
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
