#!/usr/bin/python3
"""proxy_clients.py [--reads] URL CLIENTS STOPFILE OUTFILE DN...

CLIENTS python3-ldap clients, each on its own connection bound as
cn=admin (password "secret"), search and modify the entries DN... in turn
(with --reads, only search them) until STOPFILE exists. Every request has a time limit of its own on the
client side (30 s, times WEV_TEST_TIME_SCALE): one that runs out is
written as "hang". Each answer is a line "SECONDS OP CODE CLIENT" of
OUTFILE, written at once (SECONDS since the start of the run, OP search or
modify, CODE the result code, "hang" or "down" for a connection the server
closed, CLIENT the client's number from 0); one connection the server
closed is made again. A line "clients N" at the end says how many clients
ended on the stop file (one that failed otherwise, say its bind or a
reconnection, is not counted)."""
import os
import sys
import threading
import time

import ldap

ARGS = sys.argv[1:]
READS = bool(ARGS) and ARGS[0] == "--reads"
if READS:
    ARGS = ARGS[1:]
URL, CLIENTS, STOP, OUT = ARGS[0], int(ARGS[1]), ARGS[2], ARGS[3]
DNS = ARGS[4:]
OPS = ("search",) if READS else ("search", "modify")
LIMIT = 30 * max(1, int(os.environ.get("WEV_TEST_TIME_SCALE", "1") or "1"))
START = time.monotonic()
lock = threading.Lock()
out = open(OUT, "w", buffering=1)
ended = 0


def record(op, code, k):
    with lock:
        out.write("%.3f %s %s %d\n" % (time.monotonic() - START, op, code, k))


def connect():
    c = ldap.initialize(URL)
    c.set_option(ldap.OPT_NETWORK_TIMEOUT, LIMIT)
    c.set_option(ldap.OPT_TIMEOUT, LIMIT)
    c.simple_bind_s("cn=admin", "secret")
    return c


def code_of(e):
    if isinstance(e, ldap.TIMEOUT):
        return "hang"
    if isinstance(e, ldap.SERVER_DOWN):
        return "down"
    info = e.args[0] if e.args and isinstance(e.args[0], dict) else {}
    return str(info.get("result", "other"))


def client(k):
    global ended
    c = connect()
    n = 0
    while not os.path.exists(STOP):
        dn = DNS[(k + n) % len(DNS)]
        n += 1
        for op in OPS:
            try:
                if op == "search":
                    c.search_ext_s(dn, ldap.SCOPE_BASE, "(objectclass=*)", ["description"], timeout=LIMIT)
                else:
                    c.modify_ext_s(dn, [(ldap.MOD_REPLACE, "description", [b"c%d-%d" % (k, n)])])
                record(op, 0, k)
            except ldap.LDAPError as e:
                code = code_of(e)
                record(op, code, k)
                if code == "down":
                    c = connect()
    with lock:
        ended += 1


threads = [threading.Thread(target=client, args=(k,)) for k in range(CLIENTS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
out.write("clients %d\n" % ended)
out.close()
