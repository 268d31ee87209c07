"""unidata_expect.py - what the case and class functions must answer for
every BMP code point, stated afresh from Python's unicodedata (the same
database the library's tables are built from), for case_ctype_test.

Prints one line per code point: hex upper, hex lower, hex class mask.
"""
import unicodedata

UPPER_COVER = [(0, 0x1FF), (0x03AC, 0x03CE), (0x0430, 0x045F), (0x0491, 0x04CC), (0x1E01, 0x1FF7),
               (0xFF41, 0xFF5A)]
LOWER_COVER = [(0, 0x1FF), (0x0386, 0x03AB), (0x0401, 0x042F), (0x0490, 0x04CB), (0x1E00, 0x1FFC),
               (0xFF21, 0xFF3A)]


def mapped(c, upper):
    cover = UPPER_COVER if upper else LOWER_COVER
    if not any(a <= c <= b for a, b in cover):
        return c
    s = chr(c).upper() if upper else chr(c).lower()
    if len(s) != 1 or not -128 <= ord(s) - c <= 127:
        return c
    return ord(s)


def mask(c):
    cat = unicodedata.category(chr(c))
    spaces = {9, 10, 11, 12, 13, 0x20, 0xA0, 0x1680, 0x180E, 0x2028, 0x202F, 0x205F, 0x3000}
    spaces |= set(range(0x2000, 0x200C))
    m = {
        0x001: cat == "Lu",
        0x002: cat == "Ll",
        0x004: chr(c) in "0123456789",
        0x008: c in spaces,
        0x010: cat[0] in "PS" or cat in ("No", "Nl", "Lm"),
        0x020: c < 0x20 or 0x7F <= c <= 0x9F or c == 0x2028,
        0x040: c in (9, 0x20),
        0x080: chr(c) in "0123456789ABCDEFabcdef",
        0x100: cat.startswith("L"),
        0x200: cat.startswith("L") or cat == "Nd",
        0x400: cat not in ("Cc", "Cf", "Cs", "Cn", "Zs", "Zl", "Zp"),
    }
    m[0x800] = m[0x400] or (c in spaces and c not in (9, 10, 11, 12, 13, 0x2028))
    return sum(bit for bit, on in m.items() if on)


for c in range(0x10000):
    print("%x %x %x" % (mapped(c, True), mapped(c, False), mask(c)))
