#!/usr/bin/env python3
"""Reads CSV files as a spreadsheet's import would, with Python's csv module.

Fails (exit 1) when a file's lines do not all end in CR LF, when a cell starts with what a
spreadsheet takes for a formula (=, +, -, @, tab, CR) or holds a control character; otherwise
prints one tab-separated line per cell that starts with "'" (the guard): the file's name, then
the cell.

usage: csv_cells.py FILE...
"""
import csv
import io
import os
import sys

FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            raw = f.read()
        lines = raw.split(b"\r\n")
        if lines[-1] != b"" or any(b"\n" in line for line in lines):
            sys.exit("%s: CSV lines do not all end in CR LF" % path)
        name = os.path.basename(path)
        for row in csv.reader(io.StringIO(raw.decode("utf-8"), newline="")):
            for cell in row:
                if cell.startswith(FORMULA_STARTS):
                    sys.exit("%s: cell %r starts a formula" % (name, cell))
                if any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in cell):
                    sys.exit("%s: cell %r holds a control character" % (name, cell))
                if cell.startswith("'"):
                    print("%s\t%s" % (name, cell))


if __name__ == "__main__":
    main(sys.argv[1:])
