#!/usr/bin/env python3
"""The partition of a distributed directory's entry, computed apart from the
C++ code: the ELF (PJW) hash of the RDN just below the base, over its bytes
taken as signed characters, then (h mod 5009) mod n + 1.

Usage: elf_hash.py N RDN...   prints one partition number per RDN.
"""
import sys


def partition(rdn: bytes, n: int) -> int:
    h = 0
    for b in rdn:
        c = b - 256 if b > 127 else b
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return (h % 5009) % n + 1


if __name__ == "__main__":
    n = int(sys.argv[1])
    for rdn in sys.argv[2:]:
        print(partition(rdn.encode(), n))
