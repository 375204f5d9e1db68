#!/usr/bin/env python3
# Reads a CSV file as a spreadsheet would, with Python's own csv module, and prints its records as
# one JSON array of arrays of strings, for tests written in C++ to compare. The byte order mark, if
# any, is not part of the first field. Exit 1 on a file csv cannot read.
import csv
import json
import sys

with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f, strict=True))
json.dump(rows, sys.stdout, ensure_ascii=False)
