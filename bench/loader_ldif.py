#!/usr/bin/python3
"""loader_ldif.py - the LDIF of the loader benchmark (bench/loader_rates.sh).

  loader_ldif.py --entries N [--groups K] [--members M] [--suffix o=bench] -o FILE

The generated sample directory of scripts/sample_ldif.py (standard
attributes only, which every peer's schema accepts) with K of its entries
made large groups instead: each groupOfNames "cn=bigKK, ou=Groups" holds up
to M people (a slice of them, taken in turn) and, but for the last, the next
large group as a member (groups nested K deep). Exactly N entries.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import sample_ldif  # noqa: E402


def main():
    p = argparse.ArgumentParser(description="Write the loader benchmark's LDIF.")
    p.add_argument("--entries", type=int, required=True)
    p.add_argument("--groups", type=int, default=10)
    p.add_argument("--members", type=int, default=10000)
    p.add_argument("--suffix", default="o=bench")
    p.add_argument("-o", "--output", required=True)
    a = p.parse_args()
    texts = sample_ldif.generate(a.entries - a.groups, a.suffix, 1)
    people = [t.split("\n", 1)[0][4:] for t in texts if t.startswith("dn: uid=")]
    groups_dn = "ou=Groups, " + a.suffix
    with open(a.output, "w") as f:
        f.write("\n".join(texts))
        take = min(a.members, len(people))
        for k in range(a.groups):
            start = (k * take) % max(len(people), 1)
            members = [people[(start + j) % len(people)] for j in range(take)] if people else [a.suffix]
            if k + 1 < a.groups:
                members.append("cn=big%02d, %s" % (k + 1, groups_dn))
            f.write("\ndn: cn=big%02d, %s\nobjectclass: top\nobjectclass: groupOfNames\ncn: big%02d\n" %
                    (k, groups_dn, k))
            f.writelines("member: %s\n" % m for m in members)
        f.write("\n")


if __name__ == "__main__":
    main()
