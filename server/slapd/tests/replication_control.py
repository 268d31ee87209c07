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
AGMT_OID = "1.3.6.1.4.1.32473.1.12.16"
CONTEXT = "ou=Outer,o=Example"
SUBENTRY = "cn=SERVER-A,orv-replicaGroup=default," + CONTEXT
AGREEMENTS = ["cn=Ag%d,%s" % (i, SUBENTRY) for i in (1, 2, 3)]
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


class AgmtRequest(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("action", univ.Integer()),
        namedtype.NamedType("scope", univ.Integer()),
        namedtype.NamedType("dn", univ.OctetString()))


class AgmtAnswer(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("result", univ.Integer()),
        namedtype.NamedType("message", univ.OctetString()),
        namedtype.NamedType("failed", univ.OctetString()))


def code(e):
    return e.args[0].get("result") if e.args and isinstance(e.args[0], dict) else None


def bind(dn, pw):
    c = ldap.initialize(URL)
    c.protocol_version = 3
    c.simple_bind_s(dn, pw)
    return c


def request(c, oid, value, shape=Answer):
    """(LDAP result, response name, the value's result and texts)."""
    try:
        name, v = c.extop_s(ExtendedRequest(oid, value))
    except ldap.LDAPError as e:
        return code(e), None, None
    answer, _ = decoder.decode(v, asn1Spec=shape())
    return 0, name, tuple(int(x) if isinstance(x, univ.Integer) else bytes(x).decode() for x in answer.values())


def control(action, scope, dn):
    r = AgmtRequest()
    r["action"] = action
    r["scope"] = scope
    r["dn"] = dn
    return encoder.encode(r)


def on_hold(c):
    """The stored orv-replicationOnHold of each agreement ("" when none)."""
    out = []
    for dn in AGREEMENTS:
        res = c.search_s(dn, ldap.SCOPE_BASE, "(objectclass=*)", ["orv-replicationOnHold"])
        vals = [v for _, attrs in res for k, vs in attrs.items() if k.lower() == "orv-replicationonhold" for v in vs]
        out.append(vals[0].decode().upper() if vals else "")
    return out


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
    ("not a sequence", admin, encoder.encode(univ.OctetString(CONTEXT.encode())), (2, None, None)),
    ("the state shows again", admin, None, ["FALSE"]),
]
for what, c, value, want in cases:
    got = quiesced(c) if value is None else request(c, QUIESCE_OID, value)
    check(got == want, "%s: %s, not %s" % (what, got, want))

ag1 = AGREEMENTS[0]
HELD = ["TRUE", "TRUE", "TRUE"]
ACTIVE = ["FALSE", "FALSE", "FALSE"]
ok = (0, AGMT_OID, (0, "", ""))
cases = [
    ("resume of an active one", admin, control(1, 0, ag1), ok, ["", "", ""]),
    ("suspend one", admin, control(0, 0, ag1), ok, ["TRUE", "", ""]),
    ("suspend of a held one", admin, control(0, 0, ag1.upper()), ok, ["TRUE", "", ""]),
    ("replicate now on a held one", admin, control(2, 0, ag1), ok, ["TRUE", "", ""]),
    ("an ordinary user", reader, control(1, 0, ag1), (0, AGMT_OID, (50, "Insufficient access", "")),
     ["TRUE", "", ""]),
    ("scope 0 with the context", admin, control(0, 0, CONTEXT),
     (0, AGMT_OID, (32, "Agreement does not exist or is not serviced by this server.", "")), ["TRUE", "", ""]),
    ("scope 1 inside the context", admin, control(0, 1, SUBENTRY),
     (0, AGMT_OID, (53, "Dn is not a replication context.", "")), ["TRUE", "", ""]),
    ("scope 1 suspend", admin, control(0, 1, CONTEXT), ok, HELD),
    ("scope 1 resume", admin, control(1, 1, CONTEXT), ok, ACTIVE),
    ("action 3", admin, control(3, 0, ag1), (2, None, None), ACTIVE),
    ("action -1", admin, control(-1, 1, CONTEXT), (2, None, None), ACTIVE),
    ("scope 2", admin, control(0, 2, CONTEXT), (2, None, None), ACTIVE),
    ("not decoded", admin, encoder.encode(univ.OctetString(b"x")), (2, None, None), ACTIVE),
]
for what, c, value, want, held in cases:
    got = request(c, AGMT_OID, value, AgmtAnswer)
    check(got == want, "%s: %s, not %s" % (what, got, want))
    check(on_hold(admin) == held, "%s: on hold %s, not %s" % (what, on_hold(admin), held))
sys.exit(1 if failures else 0)
