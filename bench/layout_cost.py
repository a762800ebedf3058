#!/usr/bin/env python3
"""layout_cost.py - bytes that the input's layout adds to an encoded file's footer (0 when the
footer has none): the layout section and the heads of the sections, which a version-2 footer
does without; read from the file's trailer (version 3 footers hold sections: kind, size, bytes).

Usage: bench/layout_cost.py FILE.svk
"""
import struct
import sys

TRAILER = 32
SECTION_HEAD = 9
LAYOUT = 2

with open(sys.argv[1], "rb") as f:
    data = f.read()
version, n_parts, footer_size = struct.unpack_from("<IIQ", data, len(data) - TRAILER)
cost = 0
if version == 3:
    at = len(data) - footer_size + 24 * n_parts
    end = len(data) - TRAILER
    while at < end:
        kind, size = struct.unpack_from("<BQ", data, at)
        cost += SECTION_HEAD + (size if kind == LAYOUT else 0)
        at += SECTION_HEAD + size
print(cost)
