#!/usr/bin/python3
"""proxied_requests.py PORT - orvslapd with the store as a proxy's back end,
driven with python3-ldap: requests that name the identity they run as
(proxied authorisation) and the groups of their access checks (the group
control), the user-type request, and the store's group evaluation and
account status asked through them.

The server's configuration (made by the test) has the administrator
cn=root/secret, the administration-group member cn=agadmin/agsecret and
the store serving o=Example and cn=orvpolicies. Prints one line per failed
check; exits 1 when any failed.
"""
import sys

import ldap
from ldap.controls import RequestControl
from ldap.controls.simple import ProxyAuthzControl
from ldap.extop import ExtendedRequest
from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import namedtype, univ

URL = "ldap://127.0.0.1:%s" % sys.argv[1]
GROUP_OID = "1.3.6.1.4.1.32473.1.10.21"
USER_TYPE_OID = "1.3.6.1.4.1.32473.1.12.37"
GROUP_EVAL_OID = "1.3.6.1.4.1.32473.1.12.50"
ACCOUNT_STATUS_OID = "1.3.6.1.4.1.32473.1.12.58"
WHOAMI_OID = "1.3.6.1.4.1.4203.1.11.3"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


class GroupList(univ.SequenceOf):
    componentType = univ.OctetString()


class GroupControlValue(univ.Sequence):
    componentType = namedtype.NamedTypes(namedtype.NamedType("normalized", univ.Enumerated()),
                                         namedtype.NamedType("groups", GroupList()))


class UserTypeResponse(univ.Sequence):
    componentType = namedtype.NamedTypes(namedtype.NamedType("type", univ.OctetString()),
                                         namedtype.NamedType("count", univ.Integer()),
                                         namedtype.NamedType("roles", GroupList()))


class GroupEvalResponse(univ.Sequence):
    componentType = namedtype.NamedTypes(namedtype.NamedType("normalized", univ.Enumerated()),
                                         namedtype.NamedType("groups", GroupList()))


class DnRequest(univ.Sequence):
    componentType = namedtype.NamedTypes(namedtype.NamedType("dn", univ.OctetString()))


class GroupEvalRequest(univ.Sequence):
    componentType = namedtype.NamedTypes(namedtype.NamedType("dn", univ.OctetString()),
                                         namedtype.NamedType("attrs", GroupList()))


def group_control(groups, normalized=0):
    v = GroupControlValue()
    v["normalized"] = normalized
    for i, g in enumerate(groups):
        v["groups"][i] = g.encode()
    return RequestControl(GROUP_OID, True, encoder.encode(v))


def proxied(authz, critical=True):
    return ProxyAuthzControl(critical, authz.encode())


def connect(dn=None, pw=None):
    c = ldap.initialize(URL)
    c.protocol_version = 3
    if dn:
        c.simple_bind_s(dn, pw)
    return c


def code(e):
    return e.args[0].get("result") if e.args and isinstance(e.args[0], dict) else None


def search(c, base, ctrls=None, scope=ldap.SCOPE_SUBTREE):
    """(0, set of DNs) or (code, None)."""
    try:
        res = c.search_ext_s(base, scope, "(objectclass=*)", ["1.1"], serverctrls=ctrls)
        return 0, {dn.lower().replace(" ", "") for dn, _ in res if dn}
    except ldap.LDAPError as e:
        return code(e), None


def modify(c, dn, value, ctrls=None):
    try:
        c.modify_ext_s(dn, [(ldap.MOD_REPLACE, "description", [value.encode()])], serverctrls=ctrls)
        return 0
    except ldap.LDAPError as e:
        return code(e)


def extop(c, oid, value, ctrls=None):
    """(code, response value)."""
    try:
        _, v = c.extop_s(ExtendedRequest(oid, value), serverctrls=ctrls)
        return 0, v
    except ldap.LDAPError as e:
        return code(e), None


def user_type(c, ctrls=None):
    rc, v = extop(c, USER_TYPE_OID, b"", ctrls)
    if rc != 0 or v is None:
        return rc, None
    r, _ = decoder.decode(v, asn1Spec=UserTypeResponse())
    return rc, str(r["type"])


def description(c, dn):
    res = c.search_s(dn, ldap.SCOPE_BASE, "(objectclass=*)", ["description"])
    return [v.decode() for v in res[0][1].get("description", [])]


def person(uid, pw=None):
    attrs = [("objectclass", [b"top", b"person", b"organizationalPerson", b"inetOrgPerson"]),
             ("uid", [uid.encode()]), ("cn", [uid.encode()]), ("sn", [uid.encode()])]
    if pw:
        attrs.append(("userpassword", [pw.encode()]))
    return attrs


PEOPLE = "ou=People,o=Example"
U1, U2, P1, G1 = ("uid=%s,%s" % (u, PEOPLE) for u in ("u1", "u2", "p1", "g1"))
W1 = "cn=w1,ou=Writable,o=Example"
EDITORS = "cn=Editors,ou=Groups,o=Example"
READERS = "cn=Readers,ou=Groups,o=Example"


def seed(admin):
    entries = [
        ("o=Example", [("objectclass", [b"top", b"organization"]), ("o", [b"Example"]),
                       ("aclentry", [b"group:CN=ANYBODY:normal:rsc"]), ("aclpropagate", [b"TRUE"])]),
        (PEOPLE, [("objectclass", [b"top", b"organizationalUnit"]), ("ou", [b"People"])]),
        (U1, person("u1", "u1-pw")), (U2, person("u2", "u2-pw")), (P1, person("p1", "p1-pw")),
        (G1, person("g1", "g1-pw")),
        # Only u1 and the readers read below ou=Secret.
        ("ou=Secret,o=Example", [("objectclass", [b"top", b"organizationalUnit"]), ("ou", [b"Secret"]),
                                 ("aclentry", [("access-id:%s:normal:rsc" % U1.upper()).encode(),
                                               ("group:%s:normal:rsc" % READERS.upper()).encode()]),
                                 ("aclpropagate", [b"TRUE"])]),
        ("cn=s1,ou=Secret,o=Example", [("objectclass", [b"top", b"person"]), ("cn", [b"s1"]), ("sn", [b"s1"])]),
        ("ou=Groups,o=Example", [("objectclass", [b"top", b"organizationalUnit"]), ("ou", [b"Groups"])]),
        (EDITORS, [("objectclass", [b"top", b"groupOfNames"]), ("cn", [b"Editors"]), ("member", [U2.encode()])]),
        (READERS, [("objectclass", [b"top", b"groupOfNames"]), ("cn", [b"Readers"]), ("member", [P1.encode()])]),
        # Everyone reads below ou=Writable, the editors also write.
        ("ou=Writable,o=Example", [("objectclass", [b"top", b"organizationalUnit"]), ("ou", [b"Writable"]),
                                   ("aclentry", [b"group:CN=ANYBODY:normal:rsc",
                                                 ("group:%s:normal:rwsc" % EDITORS.upper()).encode()]),
                                   ("aclpropagate", [b"TRUE"])]),
        (W1, [("objectclass", [b"top", b"person"]), ("cn", [b"w1"]), ("sn", [b"w1"]),
              ("description", [b"first"])]),
        # p1 may act for others.
        ("cn=proxygroup,cn=orvpolicies", [("objectclass", [b"top", b"orv-proxyGroup"]), ("cn", [b"proxygroup"]),
                                          ("member", [P1.encode()])]),
    ]
    for dn, attrs in entries:
        admin.add_s(dn, attrs)
    admin.modify_s("globalGroupName=GlobalAdminGroup,cn=orvpolicies", [(ldap.MOD_ADD, "member", [G1.encode()])])


def main():
    admin = connect("cn=root", "secret")
    seed(admin)
    anon = connect()
    u1, u2, p1 = connect(U1, "u1-pw"), connect(U2, "u2-pw"), connect(P1, "p1-pw")

    # What each sees bound itself, and the same proxied.
    rc, as_u1 = search(u1, "o=Example")
    check(rc == 0 and "cn=s1,ou=secret,o=example" in as_u1, "u1 reads ou=Secret bound itself: %s %s" % (rc, as_u1))
    rc, as_anon = search(anon, "o=Example")
    check(rc == 0 and "cn=s1,ou=secret,o=example" not in as_anon, "anonymous does not read ou=Secret: %s" % rc)
    for who, conn in (("the administrator", admin), ("a proxied-authorisation group member", p1)):
        rc, got = search(conn, "o=Example", [proxied("dn:" + U1)])
        check(rc == 0 and got == as_u1, "%s proxied as u1 sees what u1 sees: %s %s" % (who, rc, got))
    # p1's own groups (gathered for its connection by its own search) are
    # not those of the identity it acts for.
    rc, as_p1 = search(p1, "o=Example")
    check(rc == 0 and "cn=s1,ou=secret,o=example" in as_p1, "p1 reads ou=Secret as a reader: %s" % rc)
    rc, as_u2 = search(u2, "o=Example")
    rc2, got = search(p1, "o=Example", [proxied("dn:" + U2)])
    check(rc == 0 and rc2 == 0 and got == as_u2 and "cn=s1,ou=secret,o=example" not in got,
          "p1 proxied as u2 sees what u2 sees, not what p1 sees: %s %s" % (rc2, got))
    rc, got = search(p1, "o=Example")
    check(rc == 0 and got == as_p1, "p1's own search after a proxied one: %s" % rc)
    for authz in ("", "dn:"):
        rc, got = search(admin, "o=Example", [proxied(authz)])
        check(rc == 0 and got == as_anon, "proxied as %r sees what anonymous sees: %s %s" % (authz, rc, got))
    # The administrator's connection stays its own between proxied requests.
    rc, mine = search(admin, "o=Example")
    check(rc == 0 and "cn=s1,ou=secret,o=example" in mine and len(mine) > len(as_u1) - 1,
          "the administrator's own search after proxied ones: %s" % rc)

    # Updates: u1 may not write below ou=Writable; the editors' group gives
    # the right for one request only.
    check(modify(admin, W1, "as u1", [proxied("dn:" + U1)]) == 50, "a modify proxied as u1 gets 50")
    check(description(admin, W1) == ["first"], "the refused modify changed nothing")
    for groups, normalized in (([EDITORS.lower()], 0), ([EDITORS.upper()], 1)):
        check(modify(admin, W1, "edited %d" % normalized, [proxied("dn:" + U1), group_control(groups, normalized)])
              == 0, "a modify proxied as u1 with the group control (normalized %d) succeeds" % normalized)
        check(description(admin, W1) == ["edited %d" % normalized], "the modify took effect")
    check(modify(admin, W1, "again", [proxied("dn:" + U1)]) == 50, "the next request has u1's own groups again")
    check(modify(p1, W1, "by p1", [proxied("dn:" + U1), group_control([EDITORS])]) == 0,
          "a proxied-authorisation group member passes the groups on")

    # The same controls from an ordinary user: refused, nothing changed.
    check(search(u2, "o=Example", [proxied("dn:" + U1)])[0] == 123, "u2 may not act as u1 (search)")
    check(modify(u2, W1, "by u2", [proxied("dn:" + U1)]) == 123, "u2 may not act as u1 (modify)")
    check(modify(u1, W1, "by u1", [group_control([EDITORS])]) == 50, "u1 may not name its own groups")
    check(modify(u1, W1, "by u1", [proxied("dn:" + U1), group_control([EDITORS])]) == 123,
          "u1 may not proxy even itself")
    check(description(admin, W1) == ["by p1"], "the refused requests changed nothing")
    # Identities only the root administrator may take, forms not served and
    # a control that is not critical.
    for authz in ("dn:cn=root", "dn:cn=agadmin", "dn:" + G1, "dn:" + P1):
        check(search(p1, "o=Example", [proxied(authz)])[0] == 123, "p1 may not act as %s" % authz)
    for authz in ("u:u1", "dn:not a dn"):
        check(search(admin, "o=Example", [proxied(authz)])[0] == 123, "%s is refused" % authz)
    check(search(admin, "o=Example", [proxied("dn:" + U1, critical=False)])[0] == 2,
          "a proxied-authorisation control that is not critical is refused")
    check(search(admin, "o=Example", [RequestControl(GROUP_OID, True, b"\x30\x03\x0a\x01\x00")])[0] == 2,
          "a group control that does not decode is refused")
    rc, got = search(admin, "o=Example", [proxied("dn:" + G1)])
    check(rc == 0, "the root administrator acts as a global administration group member: %s" % rc)

    # Who am I and what kind: the identity the request runs as.
    rc, v = extop(admin, WHOAMI_OID, None, [proxied("dn:" + U1)])
    check(rc == 0 and v == ("dn:" + U1).encode(), "who am I proxied as u1: %s %r" % (rc, v))
    agadmin, g1 = connect("cn=agadmin", "agsecret"), connect(G1, "g1-pw")
    for who, conn, ctrls, want in (("the administrator", admin, None, "root_administrator"),
                                   ("an administration group member", agadmin, None, "admin_group_member"),
                                   ("a global administration group member", g1, None, "global_admin_group_member"),
                                   ("u1", u1, None, "user"), ("anonymous", anon, None, "anonymous"),
                                   ("the administrator proxied as u1", admin, [proxied("dn:" + U1)], "user"),
                                   ("the administrator proxied as anonymous", admin, [proxied("")], "anonymous"),
                                   ("p1 proxied as u2", p1, [proxied("dn:" + U2)], "user")):
        rc, t = user_type(conn, ctrls)
        check(rc == 0 and t == want, "user type of %s: %s %s" % (who, rc, t))

    # The store's group evaluation and account status answer a proxied
    # request as they answer the identity it names.
    request = GroupEvalRequest()
    request["dn"] = U2.encode()
    request["attrs"] = GroupList()
    eval_value = encoder.encode(request)
    rc, v = extop(admin, GROUP_EVAL_OID, eval_value)
    groups = [str(g).lower() for g in decoder.decode(v, asn1Spec=GroupEvalResponse())[0]["groups"]] if v else []
    check(rc == 0 and EDITORS.lower().replace(" ", "") in [g.replace(" ", "") for g in groups],
          "group evaluation of u2 by the administrator: %s %s" % (rc, groups))
    status_value = encoder.encode(DnRequest().setComponentByName("dn", U1.encode()))
    check(extop(admin, ACCOUNT_STATUS_OID, status_value)[0] == 0, "account status by the administrator")
    for oid, value in ((GROUP_EVAL_OID, eval_value), (ACCOUNT_STATUS_OID, status_value)):
        own = extop(u1, oid, value)[0]
        check(own == 50, "%s refused to u1: %s" % (oid, own))
        got = extop(admin, oid, value, [proxied("dn:" + U1)])[0]
        check(got == own, "%s proxied as u1 answers as for u1: %s" % (oid, got))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
