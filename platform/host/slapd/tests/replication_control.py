#!/usr/bin/python3
"""replication_control.py PORT - the replication control operations of
orvslapd driven with python3-ldap, values encoded and decoded with pyasn1.

The server (made by the test) has the administrator cn=root/secret, the
context ou=Outer,o=Example with this server's subentry, and the ordinary
user cn=Reader,o=Example/readerpw. Prints one line per failed check; exits
1 when any failed.
"""
import sys

import ldap
from ldap.extop import ExtendedRequest
from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import namedtype, univ

URL = "ldap://127.0.0.1:%s" % sys.argv[1]
QUIESCE_OID = "1.3.6.1.4.1.32473.1.12.19"
CONTEXT = "ou=Outer,o=Example"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


class QuiesceRequest(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("quiesce", univ.Boolean()),
        namedtype.NamedType("dn", univ.OctetString()))


class Answer(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("result", univ.Integer()),
        namedtype.NamedType("message", univ.OctetString()))


def code(e):
    return e.args[0].get("result") if e.args and isinstance(e.args[0], dict) else None


def bind(dn, pw):
    c = ldap.initialize(URL)
    c.protocol_version = 3
    c.simple_bind_s(dn, pw)
    return c


def request(c, oid, value):
    """(LDAP result, response name, (result, message) of the value)."""
    try:
        name, v = c.extop_s(ExtendedRequest(oid, value))
    except ldap.LDAPError as e:
        return code(e), None, None
    answer, _ = decoder.decode(v, asn1Spec=Answer())
    return 0, name, (int(answer["result"]), bytes(answer["message"]).decode())


def quiesce(flag, dn):
    r = QuiesceRequest()
    r["quiesce"] = flag
    r["dn"] = dn
    return encoder.encode(r)


def quiesced(c):
    res = c.search_s(CONTEXT, ldap.SCOPE_BASE, "(objectclass=*)", ["orv-replicationIsQuiesced"])
    for _, attrs in res:
        for k, v in attrs.items():
            if k.lower() == "orv-replicationisquiesced":
                return [x.decode() for x in v]
    return []


admin = bind("cn=root", "secret")
reader = bind("cn=Reader,o=Example", "readerpw")
check(quiesced(admin) == ["FALSE"], "not quiesced at first: %s" % quiesced(admin))
cases = [
    ("quiesce", admin, quiesce(True, CONTEXT), (0, QUIESCE_OID, (0, "Success"))),
    ("quiesce again", admin, quiesce(True, CONTEXT),
     (0, QUIESCE_OID, (257, "Replication context is already quiesced."))),
    ("an ordinary user", reader, quiesce(False, CONTEXT), (0, QUIESCE_OID, (50, ""))),
    ("the state shows", admin, None, ["TRUE"]),
    ("unquiesce", admin, quiesce(False, CONTEXT), (0, QUIESCE_OID, (0, "Success"))),
    ("unquiesce again", admin, quiesce(False, CONTEXT),
     (0, QUIESCE_OID, (257, "Replication context is already unquiesced."))),
    ("below the context", admin, quiesce(True, "cn=x," + CONTEXT),
     (0, QUIESCE_OID, (53, "Dn is not a replication context."))),
    ("not a sequence", admin, encoder.encode(univ.OctetString(CONTEXT.encode())), (84, None, None)),
    ("the state shows again", admin, None, ["FALSE"]),
]
for what, c, value, want in cases:
    got = quiesced(c) if value is None else request(c, QUIESCE_OID, value)
    check(got == want, "%s: %s, not %s" % (what, got, want))
sys.exit(1 if failures else 0)
