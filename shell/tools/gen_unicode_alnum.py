#!/usr/bin/env python3
"""Writes src/unicode_alnum_table.inc: the code point ranges above ASCII whose Unicode general
category is a letter (L*) or a number (N*). File names offered in the save dialog keep exactly
these characters, so the table follows the Unicode version of the Python that generates it."""
import pathlib
import unicodedata

ranges, start = [], None
for cp in range(0x80, 0x110000):
    ok = unicodedata.category(chr(cp))[0] in "LN"
    if ok and start is None:
        start = cp
    elif not ok and start is not None:
        ranges.append((start, cp - 1))
        start = None
if start is not None:
    ranges.append((start, 0x10FFFF))

out = pathlib.Path(__file__).resolve().parent.parent / "src" / "unicode_alnum_table.inc"
with out.open("w") as f:
    f.write("// Generated from the Unicode %s character database: code point ranges (above ASCII) of\n"
            % unicodedata.unidata_version)
    f.write("// the general categories L* (letters) and N* (numbers). Regenerate with tools/gen_unicode_alnum.py.\n")
    for a, b in ranges:
        f.write("{0x%X, 0x%X},\n" % (a, b))
