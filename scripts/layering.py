#!/usr/bin/env python3
"""layering.py - the folders' layers, read from the sources' own includes.

Every C and C++ file belongs to the folder of the longest prefix below that
names its path; an include of a file of another folder is a dependency of
the one folder on the other. A dependency on a folder of a higher layer
points upward. The README's Layout lists the same layers and the upward
dependencies that are kept, with their reason.

    scripts/layering.py           print the upward dependencies
    scripts/layering.py --check   fail on an include of the server program
                                  from below it, or on an upward dependency
                                  not kept below (the ctest test "layering")
"""
import os
import re
import sys
from collections import defaultdict

# Bottom to top.
LAYERS = [
    ("foundations", ["include", "support", "trace", "textsvc", "ossupport"]),
    ("platform kits", ["platform/qx7", "platform/vkt7ssl", "platform/vkt7krxs", "platform/progexec"]),
    ("client library", ["client"]),
    ("security and database administration", ["security", "dbadmin"]),
    ("configuration and schema", ["config", "schema"]),
    ("server host", ["platform/host", "txn", "platform/pwtools"]),
    ("store", ["store"]),
    ("plug-ins and back ends", ["plugins", "replication", "proxy", "configstore"]),
    ("offline runtime", ["offline/hostrt", "offline/include"]),
    ("server program", ["server"]),
    ("offline tools and loaders", ["offline", "offline/include/repo_lookup.h", "client/tools"]),
    ("administration", ["admin", "splitsetup", "admind"]),
    ("whole suite", ["share", "tests", "bench"]),
]

# Helpers any folder's tests or benchmarks use; their own includes are not
# a folder's dependencies either.
SHARED = ["tests/support", "bench/side_by_side.h"]

# The server program: nothing below it includes from it, kept or not.
SERVER = "server"

# Upward dependencies kept: (from, to): why (the README's Layout says the same).
KEPT = {
    ("offline", "admin"): "the loaders are instance tools: they parse their "
    "command lines with admin/cmdtools and find the instance in the repository "
    "of admin/instance, as the administration tools do",
}

SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def unit_of(path, units):
    best = None
    for u in units:
        if path == u or path.startswith(u + "/"):
            if best is None or len(u) > len(best):
                best = u
    return best


def scan(root):
    layer_of = {}
    for n, (_, folders) in enumerate(LAYERS):
        for f in folders:
            layer_of[f] = n
    units = list(layer_of) + SHARED
    tops = {u.split("/")[0] for u in units}
    edges = defaultdict(list)  # (from, to) -> [file:line]
    for d, subdirs, files in os.walk(root):
        rel_dir = os.path.relpath(d, root)
        if rel_dir == ".":
            subdirs[:] = [s for s in subdirs if s in tops]
        for name in files:
            if not SOURCE.search(name):
                continue
            path = os.path.normpath(os.path.join(rel_dir, name))
            src = unit_of(path, units)
            if src is None or src in SHARED:
                continue
            with open(os.path.join(d, name), encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for m in INCLUDE.finditer(text):
                dst = unit_of(m.group(1), units)
                if dst is None or dst == src or dst in SHARED:
                    continue
                if layer_of[dst] > layer_of[src]:
                    line = text.count("\n", 0, m.start()) + 1
                    edges[(src, dst)].append("%s:%d" % (path, line))
    return layer_of, edges


def kept(src, dst, keys=None):
    """The reason an upward dependency is kept (a key names it or a folder above it)."""
    for a, b in keys or KEPT:
        if unit_of(src, [a]) and unit_of(dst, [b]):
            return KEPT[(a, b)]
    return None


def main(argv):
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    check = "--check" in argv
    layer_of, edges = scan(root)
    bad = 0
    for (src, dst), where in sorted(edges.items()):
        into_server = unit_of(dst, [SERVER]) is not None
        reason = None if into_server else kept(src, dst)
        if reason is None:
            bad += 1
            what = "includes the server program" if into_server else "upward, not kept"
            print("%s -> %s: %s (%s)" % (src, dst, what, LAYERS[layer_of[dst]][0]))
            for w in where:
                print("    " + w)
        elif not check:
            print("%s -> %s: kept: %s (%d includes)" % (src, dst, reason, len(where)))
    for key in sorted(k for k in KEPT if not any(kept(a, b, [k]) for a, b in edges)):
        print("%s -> %s: kept but no longer there (take it off the list)" % key)
    if check and bad:
        print("layering: %d dependencies against the layers (scripts/layering.py, README Layout)" % bad)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
