#!/usr/bin/python3
"""The end-to-end data of the splitter's tests, and the checks of what it
wrote, apart from the C++ code.

  split_data.py generate DIR      writes DIR/in.ldif (10,000 entries under
                                  three base DNs of 1, 3 and 4 servers, a
                                  parent part, a CN=LOCALHOST subtree), DIR/ddConfig
                                  and DIR/expected.txt (file TAB dn per copy)
  split_data.py verify DIR        parses every output with the ldif module and
                                  compares it, entry by entry, with the input
  split_data.py search DIR FILE BASE SEARCH.ldif
                                  the DNs of a server's search below BASE must
                                  be exactly those the hash gives FILE
"""
import base64
import collections
import os
import sys

import ldif

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf_hash import partition  # noqa: E402

BASES = [("ou=one,o=corp", ["one1.ldif"]),
         ("ou=three,o=corp", ["three1.ldif", "three2.ldif", "three3.ldif"]),
         ("ou=four,o=corp", ["four1.ldif", "four2.ldif", "four3.ldif", "four4.ldif"])]
SERVER_FILES = sorted(f for _, files in BASES for f in files)
TOTAL = 10000


def key(dn):
    """DNs compared without regard to case and blanks around separators."""
    return ",".join("=".join(p.strip() for p in rdn.split("=", 1)) for rdn in dn.split(",")).lower()


def light_rdn(rdn):
    """The RDN in the light normal form the hash sees: type upper-cased."""
    t, v = rdn.split("=", 1)
    return t.strip().upper() + "=" + v.strip()


def fold(line, width=40):
    out = [line[:width]]
    rest = line[width:]
    while rest:
        out.append(" " + rest[:width - 1])
        rest = rest[width - 1:]
    return "\n".join(out)


def generate(d):
    entries = []  # (dn, [(type, value)], how): how in plain, b64dn, foldeddn

    def add(dn, attrs, how="plain"):
        entries.append((dn, attrs, how))

    add("o=corp", [("objectClass", "organization"), ("o", "corp")])
    add("ou=people,o=corp", [("objectClass", "organizationalUnit"), ("ou", "people")])
    for i in range(300):
        add("cn=p%d,ou=people,o=corp" % i, [("objectClass", "person"), ("cn", "p%d" % i), ("sn", "p")])
    local = [("CN=LOCALHOST", [("objectClass", "organizationalRole"), ("cn", "LOCALHOST")]),
             ("CN=CRYPTO,CN=LOCALHOST", [("objectClass", "organizationalRole"), ("cn", "CRYPTO")])]
    for i in range(3):
        local.append(("cn=k%d,CN=CRYPTO,CN=LOCALHOST" % i, [("objectClass", "organizationalRole"),
                                                             ("cn", "k%d" % i), ("description", "key %d" % i)]))
    for base, _ in BASES:
        ou = base.split(",")[0].split("=")[1]
        add(base, [("objectClass", "organizationalUnit"), ("ou", ou)])
    left = TOTAL - len(entries) - len(local)
    per_base = left // len(BASES)
    n = 0
    for bi, (base, _) in enumerate(BASES):
        budget = per_base if bi < len(BASES) - 1 else left - per_base * (len(BASES) - 1)
        g = 0
        while budget > 0:
            # A group container with up to nine leaves below it, then a leaf
            # right below the base.
            grp = "ou=g%d,%s" % (g, base)
            add(grp, [("objectClass", "organizationalUnit"), ("ou", "g%d" % g)])
            budget -= 1
            for leaf in range(min(9, budget)):
                n += 1
                attrs = [("objectClass", "person"), ("cn", "u%d" % n), ("sn", "s%d" % leaf)]
                if n % 10 == 0:
                    attrs.append(("description", "a long description that the file folds over lines, number %d" % n))
                add("cn=u%d,%s" % (n, grp), attrs, "foldeddn" if n % 97 == 0 else "plain")
                budget -= 1
            if budget > 0:
                n += 1
                add("cn=d%d,%s" % (n, base), [("objectClass", "person"), ("cn", "d%d" % n), ("sn", "d")])
                budget -= 1
            g += 1
            if g == 5 and base == "ou=three,o=corp" and budget > 0:
                add("cn=\u00dcn\u00efcode,ou=three,o=corp",
                    [("objectClass", "person"), ("cn", "\u00dcn\u00efcode"), ("sn", "u")], "b64dn")
                budget -= 1
            if g == 7 and bi == 1:
                # The server-local subtree in the middle of the data.
                for dn, attrs in local:
                    add(dn, attrs)
                local = []
    assert len(entries) == TOTAL, len(entries)

    expected = []
    with open(os.path.join(d, "in.ldif"), "w", encoding="utf-8") as f:
        f.write("version: 1\n# generated data\n\n")
        for i, (dn, attrs, how) in enumerate(entries):
            if how == "b64dn":
                f.write("dn:: %s\n" % base64.b64encode(dn.encode()).decode())
            elif how == "foldeddn":
                f.write(fold("dn: " + dn, 20) + "\n")
            else:
                f.write("dn: %s\n" % dn)
            for j, (t, v) in enumerate(attrs):
                if i % 7 == 0 and j == 1:
                    f.write("# a comment inside an entry\n")
                if not v.isascii():
                    f.write("%s:: %s\n" % (t, base64.b64encode(v.encode()).decode()))
                else:
                    f.write(fold("%s: %s" % (t, v)) + "\n")
            f.write("\n")
            if i % 50 == 0:
                f.write("# a comment between entries\n\n")
            expected.extend((fn, dn) for fn in files_of(dn))
    with open(os.path.join(d, "expected.txt"), "w", encoding="utf-8") as f:
        for fn, dn in expected:
            f.write("%s\t%s\n" % (fn, dn))
    with open(os.path.join(d, "ddConfig"), "w") as f:
        f.write("ActionType: SplitOnly\nInputFile: in.ldif\nSplitBy: RDN Hash\nLogFile: split.log\n"
                "DefaultOutputFile: parent.ldif\n")
        for base, files in BASES:
            f.write("\nBaseDN: %s\n" % base)
            for i, fn in enumerate(files):
                f.write("url: ldap://server%d.example:389\nfile: %s\n" % (i + 1, fn))


def files_of(dn):
    k = key(dn)
    if k == "cn=localhost" or k.endswith(",cn=localhost"):
        return SERVER_FILES
    best = None
    for base, files in BASES:
        b = key(base)
        if (k == b or k.endswith("," + b)) and (best is None or len(b) > len(key(best[0]))):
            best = (base, files)
    if best is None:
        return ["parent.ldif"]
    base, files = best
    if k == key(base):
        return files
    rdns = dn.split(",")
    below = rdns[len(rdns) - len(base.split(",")) - 1]
    return [files[partition(light_rdn(below).encode(), len(files)) - 1]]


def expected_of(d):
    exp = collections.defaultdict(list)
    with open(os.path.join(d, "expected.txt"), encoding="utf-8") as f:
        for line in f:
            fn, dn = line.rstrip("\n").split("\t")
            exp[fn].append(dn)
    return exp


def records(path):
    with open(path, "rb") as f:
        p = ldif.LDIFRecordList(f)
        p.parse()
    return p.all_records


def verify(d):
    exp = expected_of(d)
    inp = {key(dn): attrs for dn, attrs in records(os.path.join(d, "in.ldif"))}
    total = 0
    for fn in ["parent.ldif"] + SERVER_FILES:
        got = records(os.path.join(d, fn))
        want = exp[fn]
        if [key(dn) for dn, _ in got] != [key(dn) for dn in want]:
            print("%s: %d entries, expected %d" % (fn, len(got), len(want)))
            return 1
        for dn, attrs in got:
            if attrs != inp[key(dn)]:
                print("%s: %s differs from the input" % (fn, dn))
                return 1
        total += len(got)
    copies = sum(len(v) for v in exp.values())
    print("entries %d, copies %d, written %d" % (len(inp), copies, total))
    return 0 if total == copies and len(inp) == TOTAL else 1


def search(d, fn, base, result):
    want = {key(dn) for dn in expected_of(d)[fn] if key(dn) == key(base) or key(dn).endswith("," + key(base))}
    got = {key(dn) for dn, _ in records(result)}
    if got != want:
        print("%s below %s: %d found, %d expected; missing %s; extra %s" % (
            fn, base, len(got), len(want), sorted(want - got)[:3], sorted(got - want)[:3]))
        return 1
    print("%s below %s: %d entries" % (fn, base, len(got)))
    return 0


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "generate":
        generate(sys.argv[2])
        sys.exit(0)
    if cmd == "verify":
        sys.exit(verify(sys.argv[2]))
    if cmd == "search":
        sys.exit(search(*sys.argv[2:6]))
    sys.exit(2)
