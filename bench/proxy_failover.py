#!/usr/bin/python3
"""proxy_failover.py PID ROUNDS SETTLE LIMIT NAME|URL|DN|PASSWORD|ENTRY ...

For each round and each target in turn (interleaved): one python3-ldap
client bound as DN reads ENTRY (a base search) in a loop; the server PID
(one of the targets' back ends, the same for all) is frozen with SIGSTOP;
the time from the stop to the first answer after it is noted (a request
on the wire when the stop came counts once it is answered); then the
server is thawed (SIGCONT) and SETTLE seconds pass before the next. A
target that gives no answer within LIMIT seconds is noted as such. Errors
the client got meanwhile are counted. The server is thawed on every way
out."""
import os
import signal
import statistics
import sys
import time

import ldap

PID, ROUNDS, SETTLE, LIMIT = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
TARGETS = [t.split("|") for t in sys.argv[5:]]


def connect(url, dn, pw):
    c = ldap.initialize(url)
    c.set_option(ldap.OPT_NETWORK_TIMEOUT, LIMIT)
    c.simple_bind_s(dn, pw)
    return c


def one_round(url, dn, pw, entry):
    c = connect(url, dn, pw)
    for _ in range(20):  # warm: every pooled path used
        c.search_ext_s(entry, ldap.SCOPE_BASE, "(objectclass=*)", ["1.1"])
    errors = 0
    os.kill(PID, signal.SIGSTOP)
    stopped = time.monotonic()
    try:
        while True:
            left = LIMIT - (time.monotonic() - stopped)
            if left <= 0:
                return None, errors
            try:
                c.search_ext_s(entry, ldap.SCOPE_BASE, "(objectclass=*)", ["1.1"], timeout=left)
                return time.monotonic() - stopped, errors
            except ldap.TIMEOUT:
                return None, errors
            except ldap.SERVER_DOWN:
                errors += 1
                c = connect(url, dn, pw)
            except ldap.LDAPError:
                errors += 1
    finally:
        os.kill(PID, signal.SIGCONT)


results = {t[0]: [] for t in TARGETS}
errors = {t[0]: 0 for t in TARGETS}
try:
    for r in range(ROUNDS):
        for name, url, dn, pw, entry in TARGETS:
            took, errs = one_round(url, dn, pw, entry)
            results[name].append(took)
            errors[name] += errs
            print("round %d %s: %s, %d errors" % (r + 1, name, "none within %gs" % LIMIT if took is None
                                                  else "%.3f s" % took, errs), flush=True)
            time.sleep(SETTLE)
finally:
    os.kill(PID, signal.SIGCONT)
print("| SIGSTOP to the first answer | median | max | answered rounds | errors |")
print("|---|---|---|---|---|")
for name, _, _, _, _ in TARGETS:
    got = [t for t in results[name] if t is not None]
    med = "%.3f s" % statistics.median(got) if got else "-"
    top = "%.3f s" % max(got) if got else "-"
    print("| %s | %s | %s | %d / %d | %d |" % (name, med, top, len(got), len(results[name]), errors[name]))
