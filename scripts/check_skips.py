#!/usr/bin/env python3
"""check_skips.py - fail a test run in which a test skipped for any reason
other than an absent peer.

Reads the JUnit file of a ctest run and lists every skipped test (status
"notrun": skipped, or never started) whose output lacks the marker of
tests/support/peer_skip.h. Exit status 1 when there is one, else 0.
"""
import sys
import xml.etree.ElementTree as ET

MARKER = "[peer absent] "


def main(path):
    bad, absent = [], []
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.get("status") != "notrun":
            continue
        out = case.findtext("system-out") or ""
        (absent if MARKER in out else bad).append(case.get("name"))
    for name in absent:
        print("check_skips: skipped, peer absent: " + name)
    for name in bad:
        print("check_skips: skipped without an absent peer: " + name, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
