#!/usr/bin/python3
# python3-ldap against the front end: simple bind, who-am-I, paged results
# through the control classes, compare, the local socket, and abandon of a
# long search (the connection goes on serving afterwards).
import sys

import ldap
from ldap.controls import SimplePagedResultsControl

url, ldapi = sys.argv[1], sys.argv[2]
BASE = "dc=example,dc=com"
ADMIN = ("cn=admin," + BASE, "secret")


def check(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


l = ldap.initialize(url)
l.protocol_version = 3
l.simple_bind_s(*ADMIN)
check(l.whoami_s() == "dn:" + ADMIN[0], "who-am-I as the administrator")

# Paged results: every entry arrives, the last response ends the cookie.
ctl = SimplePagedResultsControl(True, size=2, cookie="")
data, pages = [], 0
while True:
    msgid = l.search_ext(BASE, ldap.SCOPE_SUBTREE, "(uid=*)", ["uid"], serverctrls=[ctl])
    _, page, _, rctrls = l.result3(msgid)
    pages += 1
    check(len(page) <= 2, "a page of %d entries, 2 asked" % len(page))
    data += page
    paged = [c for c in rctrls if c.controlType == SimplePagedResultsControl.controlType]
    check(len(paged) == 1, "a paged response control")
    if not paged[0].cookie:
        break
    ctl.cookie = paged[0].cookie
check(len(data) >= 6 and pages >= 3, "paged search returned %d entries in %d pages" % (len(data), pages))

check(l.compare_s("cn=user2,ou=people," + BASE, "sn", b"Surname2"), "compare true")
check(not l.compare_s("cn=user2,ou=people," + BASE, "sn", b"nope"), "compare false")
try:
    l.compare_s("cn=none," + BASE, "sn", b"x")
    check(False, "compare of a missing entry")
except ldap.NO_SUCH_OBJECT:
    pass

# Many requests sent before any answer is read: the server holds the
# connection back when its queue is full and answers every one, in order.
msgids = [l.search_ext("ou=people," + BASE, ldap.SCOPE_BASE, "(objectClass=*)", ["ou"]) for _ in range(300)]
for m in msgids:
    _, data, got, _ = l.result3(m)
    check(got == m and data == [("ou=people," + BASE, {"ou": [b"people"]})], "pipelined answer %d" % m)

# Abandon of a long search: many entries, one read, then abandon; the
# connection answers the next request.
l.add_s("ou=bulk," + BASE, [("objectClass", [b"organizationalUnit"]), ("ou", [b"bulk"])])
for i in range(1500):
    l.add_s("cn=b%d,ou=bulk,%s" % (i, BASE),
            [("objectClass", [b"person"]), ("cn", [b"b%d" % i]), ("sn", [b"x" * 200])])
msgid = l.search(BASE, ldap.SCOPE_SUBTREE, "(objectClass=*)")
kind, data = l.result(msgid, all=0)
check(kind == ldap.RES_SEARCH_ENTRY, "first entry of the long search")
l.abandon(msgid)
check(l.whoami_s() == "dn:" + ADMIN[0], "the connection serves after abandon")
for i in range(1500):
    l.delete_s("cn=b%d,ou=bulk,%s" % (i, BASE))
l.delete_s("ou=bulk," + BASE)

# A wrong password, then the local socket.
try:
    ldap.initialize(url).simple_bind_s("cn=user1,ou=people," + BASE, "bad")
    check(False, "wrong password accepted")
except ldap.INVALID_CREDENTIALS:
    pass
s = ldap.initialize(ldapi)
s.simple_bind_s("cn=user1,ou=people," + BASE, "pw1")
check(s.whoami_s() == "dn:cn=user1,ou=people," + BASE, "who-am-I over the local socket")
r = s.search_s("ou=people," + BASE, ldap.SCOPE_ONELEVEL, "(uid=user4)", ["mail"])
check(r == [("cn=user4,ou=people," + BASE, {"mail": [b"user4@example.com"]})], "search over the local socket: %r" % r)
s.unbind_s()
l.unbind_s()
print("ok")
