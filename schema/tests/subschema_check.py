#!/usr/bin/python3
"""Independent parse of RFC 4512 descriptions for the subschema test.

Reads lines "AT<TAB>description" and "OC<TAB>description" and prints one
canonical line per definition, parsed with python-ldap's schema models, in
the form the C++ side prints from its own tables.
"""
import sys

from ldap.schema.models import AttributeType, ObjectClass

USAGE = {0: "userApplications", 1: "directoryOperation",
         2: "distributedOperation", 3: "dSAOperation"}
KIND = {0: "STRUCTURAL", 1: "ABSTRACT", 2: "AUXILIARY"}


def text(v):
    return "" if v is None else str(v)


def lst(v):
    return ",".join(v or ())


def main(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, _, desc = line.rstrip("\n").partition("\t")
            if kind == "AT":
                a = AttributeType(desc)
                out.append("|".join([
                    "AT", a.oid, lst(a.names), text(a.desc), lst(a.sup),
                    text(a.equality), text(a.ordering), text(a.substr),
                    text(a.syntax), text(a.syntax_len),
                    "1" if a.single_value else "0", "1" if a.collective else "0",
                    "1" if a.no_user_mod else "0", USAGE[a.usage],
                    "1" if a.obsolete else "0"]))
            elif kind == "OC":
                o = ObjectClass(desc)
                out.append("|".join([
                    "OC", o.oid, lst(o.names), text(o.desc), lst(o.sup),
                    KIND[o.kind], lst(o.must), lst(o.may),
                    "1" if o.obsolete else "0"]))
    for line in sorted(out):
        print(line)


if __name__ == "__main__":
    main(sys.argv[1])
