#!/usr/bin/python3
"""add_stream.py - adds entries to an LDAP server until it stops answering.

  add_stream.py URL BIND-DN PASSWORD PARENT-DN [WORKERS]

Each worker adds uid=w<worker>-<n>,PARENT-DN for n = 0, 1, ... on a
connection of its own and prints the entry's uid on a line of its own as
soon as the server acknowledged the add (never before). It stops at the
first failed add; the exit status is 0.
"""
import sys
import threading

import ldap
import ldap.modlist

url, dn, pw, parent = sys.argv[1:5]
workers = int(sys.argv[5]) if len(sys.argv) > 5 else 4
printing = threading.Lock()


def work(w):
    try:
        conn = ldap.initialize(url)
        conn.set_option(ldap.OPT_NETWORK_TIMEOUT, 10)
        conn.simple_bind_s(dn, pw)
        n = 0
        while True:
            uid = "w%d-%d" % (w, n)
            conn.add_s("uid=%s,%s" % (uid, parent), ldap.modlist.addModlist({
                "objectClass": [b"top", b"person", b"organizationalPerson", b"inetOrgPerson"],
                "uid": [uid.encode()], "cn": [uid.encode()], "sn": [b"Stream"]}))
            with printing:
                print(uid, flush=True)
            n += 1
    except ldap.LDAPError:
        return


threads = [threading.Thread(target=work, args=(w,)) for w in range(workers)]
for t in threads:
    t.start()
for t in threads:
    t.join()
