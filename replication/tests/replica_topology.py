#!/usr/bin/python3
"""replica_topology.py A_PORT B_PORT C_PORT B_AUDIT S_PORT - the topology request over
the wire (python3-ldap, values encoded and decoded with pyasn1).

A supplies o=sample to B (agreement toB) and C (toC) and has an agreement
toX whose consumer never answers; B and C start with an empty context.
S is slapd holding o=sample; the script gives A an agreement with it.
Administrator cn=admin/secret, master server cn=master/masterpw.
Prints one line per failed check; exits 1 when any failed.
"""
import sys

import ldap
from pyasn1.codec.ber import encoder
from pyasn1.type import univ

from replica_exop import SCALE, bind, check, encode, eventually, failures, request, seq

A, B, C = ("ldap://127.0.0.1:%s" % p for p in sys.argv[1:4])
B_AUDIT, S_PORT = sys.argv[4], sys.argv[5]
TOPOLOGY, ANSWER, QUIESCE = "1.3.6.1.4.1.32473.1.12.54", "1.3.6.1.4.1.32473.1.12.55", "1.3.6.1.4.1.32473.1.12.19"
CONTEXT = "o=sample"
GROUP = "orv-replicaGroup=default,o=sample"
EXTRA = "orv-replicaGroup=extra,o=sample"


TopoReq = seq(univ.OctetString(), univ.Integer(), univ.OctetString())
TopoAns = seq(univ.Integer(), univ.OctetString(), univ.OctetString(), univ.OctetString())
QuiesceReq = seq(univ.Boolean(), univ.OctetString())


def push(c, agmt="", timeout=120 * SCALE, dn=CONTEXT):
    return request(c, TOPOLOGY, encode(TopoReq, dn, timeout, agmt), TopoAns)


def answered(got, result, message):
    return got[:2] == (0, ANSWER) and got[2][:2] == (result, message) and got[2][2] != "" and got[2][3] == ""


def first(c, dn, attr):
    try:
        res = c.search_s(dn, ldap.SCOPE_BASE, "(objectclass=*)", [attr])
    except ldap.NO_SUCH_OBJECT:
        return None
    for _, attrs in res:
        for k, v in attrs.items():
            if k.lower() == attr.lower():
                return [x.decode().strip() for x in v]
    return []


def exists(c, dn):
    return first(c, dn, "objectclass") is not None


def passed_on():
    """How many topology requests B received (its audit texts)."""
    with open(B_AUDIT, errors="replace") as f:
        return f.read().replace("\\0A", "\n").count("Context DN: o=sample\nReplication Agreement DN: \nTimeout: ")


adminA, adminB, adminC = (bind(u, "cn=admin", "secret") for u in (A, B, C))
masterA, masterB = bind(A, "cn=master", "masterpw"), bind(B, "cn=master", "masterpw")
sub = first(adminA, "", "orv-serverId")[0]
TO_B, TO_C, TO_X = ("cn=%s,cn=%s,%s" % (n, sub, GROUP) for n in ("toB", "toC", "toX"))
cId = first(adminA, TO_C, "orv-replicaConsumerId")[0]


def drift():
    """B changed behind A's back, as its master server (no agreement of B sends it on)."""
    masterB.add_s(EXTRA, [("objectclass", [b"orv-replicaGroup"]), ("orv-replicaGroup", [b"extra"])])
    if exists(masterB, TO_X):
        masterB.delete_s(TO_X)
    mods = [(ldap.MOD_REPLACE, "orv-replicaConsumerId", [b"other"])]
    if first(masterB, TO_C, "aclEntry"):
        mods.append((ldap.MOD_DELETE, "aclEntry", None))
    masterB.modify_s(TO_C, mods)


def norm(dn):
    return ",".join(p.strip().replace(" ", "") for p in dn.lower().split(","))


def acl_source(c, dn):
    src = first(c, dn, "aclSource")
    return norm(src[0]) if src else None


# The group's ACL passes down to the subentries and agreements, so A's
# agreements carry inherited values; toC has an ACL of its own.
GROUP_ACL, OWN_ACL = "group:cn=anybody:normal:rsc", "access-id:cn=nobody:normal:rsc"
adminA.modify_s(GROUP, [(ldap.MOD_ADD, "aclEntry", [GROUP_ACL.encode()]),
                        (ldap.MOD_REPLACE, "aclPropagate", [b"TRUE"])])
adminA.modify_s(TO_C, [(ldap.MOD_ADD, "aclEntry", [OWN_ACL.encode()])])
check(acl_source(adminA, TO_X) == norm(GROUP) and acl_source(adminA, TO_C) == norm(TO_C),
      "A's ACL sources: %s %s" % (acl_source(adminA, TO_X), acl_source(adminA, TO_C)))


# ---- refusals ----
for what, value, want in [
    ("a negative timeout", encode(TopoReq, CONTEXT, -1, ""), 2),
    ("no context DN", encode(TopoReq, "", 0, ""), 2),
    ("not decoded", encoder.encode(univ.OctetString(b"x")), 2),  # 84 inside, protocolError on the wire
]:
    got = request(adminA, TOPOLOGY, value, None)
    check(got[0] == want, "%s: %s, not %d" % (what, got, want))
got = push(adminA, dn="cn=p1,o=sample")
check(answered(got, 53, "Dn is not a replication context."), "a DN inside the context: %s" % (got,))
got = push(adminA, dn="o=elsewhere")
check(got[:2] == (0, ANSWER) and got[2][0] == 32, "a DN no back end holds: %s" % (got,))
got = push(adminA, agmt="cn=nothing," + GROUP)
check(answered(got, 32, "Dn is not a replication agreement or the Dn cannot be used by the server."),
      "no such agreement: %s" % (got,))

# ---- the first push brings the consumers A's topology entries ----
got = push(adminA)
check(answered(got, 80, "2 servers replicated successfully out of 3 attempts."), "three agreements, one down: %s" % (got,))
for name, c in (("B", adminB), ("C", adminC)):
    check(all(exists(c, dn) for dn in (GROUP, TO_B, TO_C, TO_X)), "%s holds A's topology entries" % name)
check(passed_on() == 1, "the request passed on to B: %d" % passed_on())

drift()
stamp = first(adminB, GROUP, "modifyTimestamp")

# ---- master to master: nothing changes ----
got = push(masterA)
check(answered(got, 0, "Server is a master. Will not replicate an exop coming from a supplier."),
      "a master's request to a master: %s" % (got,))
check(exists(adminB, EXTRA), "nothing changed on B by a master's request")

# ---- every agreement, toX's consumer down ----
got = push(adminA)
check(answered(got, 80, "2 servers replicated successfully out of 3 attempts."), "three agreements, one down: %s" % (got,))
check(not exists(adminB, EXTRA), "B's extra group removed")
check(exists(adminB, TO_X), "the agreement missing on B added")
check(first(adminB, TO_C, "orv-replicaConsumerId") == [cId],
      "the changed agreement modified: %s" % first(adminB, TO_C, "orv-replicaConsumerId"))
check(first(adminB, GROUP, "modifyTimestamp") == stamp, "an equal entry untouched: %s %s"
      % (stamp, first(adminB, GROUP, "modifyTimestamp")))
check(exists(adminC, TO_X) and not exists(adminC, EXTRA), "C in step")
check(passed_on() == 2, "the request passed on to B again: %d" % passed_on())
# toX came back without A's inherited values (it inherits B's own group's),
# toC got its own ACL back.
check(acl_source(adminB, GROUP) == norm(GROUP), "B's group has its ACL: %s" % acl_source(adminB, GROUP))
check(acl_source(adminB, TO_X) == norm(GROUP), "inherited ACL not copied to toX: source %s" % acl_source(adminB, TO_X))
check(acl_source(adminB, TO_C) == norm(TO_C) and [a.lower() for a in first(adminB, TO_C, "aclEntry") or []]
      == [OWN_ACL], "toC's own ACL copied: %s %s" % (acl_source(adminB, TO_C), first(adminB, TO_C, "aclEntry")))
for name, c in (("A", adminA), ("B", adminB), ("C", adminC)):
    check(first(c, CONTEXT, "orv-replicationIsQuiesced") == ["FALSE"],
          "%s's context not left quiesced: %s" % (name, first(c, CONTEXT, "orv-replicationIsQuiesced")))

# ---- one agreement, the supplier's context quiesced before ----
got = request(adminA, QUIESCE, encode(QuiesceReq, True, CONTEXT), None)
check(got[0] == 0, "quiesce A: %s" % (got,))
drift()
got = push(adminA, agmt=TO_B)
check(answered(got, 0, ""), "single-agreement mode: %s" % (got,))
check(not exists(adminB, EXTRA) and exists(adminB, TO_X), "B brought in step by one agreement")
check(passed_on() == 2, "single-agreement mode passes nothing on: %d" % passed_on())
check(first(adminA, CONTEXT, "orv-replicationIsQuiesced") == ["TRUE"], "A stays quiesced")
request(adminA, QUIESCE, encode(QuiesceReq, False, CONTEXT), None)
got = push(adminA, agmt=TO_X)
check(got[:2] == (0, ANSWER) and got[2][0] == 81 and got[2][1] != "", "single-agreement mode, consumer down: %s" % (got,))

# ---- a slapd target: a failed attempt ----
TO_S = "cn=toS,cn=%s,%s" % (sub, GROUP)
adminA.add_s("cn=slapdCreds,o=sample", [("objectclass", [b"orv-replicationCredentialsSimple"]), ("cn", [b"slapdCreds"]),
                                        ("replicaBindDn", [b"cn=admin,o=sample"]), ("replicaCredentials", [b"secret"])])
adminA.add_s(TO_S, [("objectclass", [b"orv-replicationAgreement"]), ("cn", [b"toS"]),
                    ("orv-replicaUrl", [("ldap://127.0.0.1:%s" % S_PORT).encode()]),
                    ("orv-replicaConsumerId", [b"slapd"]), ("orv-replicaCredentialsDn", [b"cn=slapdCreds,o=sample"])])
# Refused with 81 until A's agent for it is connected.
attempts = []


def pushed():
    attempts.append(push(adminA, agmt=TO_S))
    return attempts[-1][2] is None or attempts[-1][2][0] != 81


eventually(pushed, 60, interval=1)
got = attempts[-1]
check(got[:2] == (0, ANSWER) and got[2][0] == 53, "a slapd target: %s" % (got,))

sys.exit(1 if failures else 0)
