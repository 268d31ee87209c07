#!/usr/bin/python3
"""ldap_diff.py - run one script of LDAP operations against two servers and
compare their answers.

The script is generated from a seed: adds of a directory of units, users and
groups; searches of every scope and filter kind, with size limits, paging and
sorting; compares; modifies of every kind; renames and moves; deletes; binds
with right and wrong passwords; requests each server must refuse; and, at
the end, the suffix entry and the root DSE, DNs whose types are written as
OIDs or other names, and a referral entry with what lies at and below it
(referral URLs and continuation references compared as sent). Every
operation runs against server A, then against server B, and the two answers
are compared after normalising what may differ between servers: the order of
entries where no sort was asked, diagnostic texts, the spelling of DNs
(case, spaces and the name a type goes by), and password values (each
server hashes in its own way).

Differences that the system means to have are listed in a file of intended
differences (one "operation-kind<TAB>result-A<TAB>result-B<TAB>reason" per
line, '*' matching any result; the kind may be followed by what the
operation asked, e.g. "search-sub (cn=x)"); the kind "deleted-members" lets B's answers keep
member values naming entries the script deleted, and "renamed-members" member values naming
entries the script renamed by their old DN; everything else is
reported and makes the exit status 1.

  ldap_diff.py --a ldap://127.0.0.1:3890 --a-dn cn=admin,o=x --a-pw secret \
               --b ldap://127.0.0.1:3891 --b-dn cn=admin,o=x --b-pw secret \
               --suffix o=x [--users 300] [--seed 1] [--intended FILE]
"""

import argparse
import random
import sys

import ldap
import ldap.controls
import ldap.dn
import ldap.modlist
from ldap.controls.libldap import SimplePagedResultsControl
from ldap.controls.sss import SSSRequestControl

ldap.set_option(ldap.OPT_REFERRALS, 0)

PASSWORD_ATTRS = {"userpassword"}
# Attributes one server adds to every entry of its own accord (set with
# --ignore-attr): left out of the comparison.
IGNORED_ATTRS = set()


def norm_dn(dn):
    """A DN in one spelling: lower case, no spaces around separators, each
    type by its short name."""
    if dn is None:
        return None
    try:
        rdns = ldap.dn.str2dn(dn)
    except ldap.DECODING_ERROR:
        return dn.lower()
    return ldap.dn.dn2str(
        [[(SHORT_TYPE.get(a.lower(), a.lower()), v.lower(), f) for (a, v, f) in rdn] for rdn in rdns])


def norm_entry(dn, attrs):
    out = {}
    for name, values in attrs.items():
        key = name.lower()
        if key in IGNORED_ATTRS:
            continue
        if key in PASSWORD_ATTRS:
            out[key] = ("<%d values>" % len(values),)
            continue
        out[key] = tuple(sorted(v.decode("utf-8", "replace") for v in values))
    return (norm_dn(dn), tuple(sorted(out.items())))


class Answer:
    """What one operation gave: a result code, the matched DN where the
    server gave one for 32, and the entries (kept in order only when the
    operation asked for an order)."""

    def __init__(self, code, entries=None, ordered=False, extra=None):
        self.code = code
        self.entries = entries or []
        self.ordered = ordered
        self.extra = extra

    def key(self):
        entries = self.entries if self.ordered else sorted(self.entries)
        return (self.code, tuple(entries), self.extra)

    def summary(self):
        extra = "" if self.extra is None else " " + repr(self.extra)
        if len(extra) > 80:
            extra = extra[:76] + " ..."
        return "%d/%d entries%s" % (self.code, len(self.entries), extra)


def code_of(exc):
    info = exc.args[0] if exc.args and isinstance(exc.args[0], dict) else {}
    return info.get("result", -1)


def failure(exc):
    """The answer of a refused operation: its code and, for noSuchObject,
    the matched DN the server named (normalised; None when it named none);
    a referral adds its URLs, exactly as sent."""
    code = code_of(exc)
    info = exc.args[0] if exc.args and isinstance(exc.args[0], dict) else {}
    matched = info.get("matched") or None
    if isinstance(matched, bytes):
        matched = matched.decode("utf-8", "replace")
    if code == 10:
        text = info.get("info") or ""
        if isinstance(text, bytes):
            text = text.decode("utf-8", "replace")
        urls = tuple(text.split("\n")[1:]) if text.startswith("Referral:") else (text,)
        return Answer(code, extra=("referral", norm_dn(matched), urls))
    return Answer(code, extra=("matched", norm_dn(matched)) if code == 32 else None)


class Server:
    def __init__(self, url, dn, pw):
        self.url, self.dn, self.pw = url, dn, pw
        self.conn = self.connect(dn, pw)

    def connect(self, dn, pw):
        conn = ldap.initialize(self.url)
        conn.protocol_version = 3
        conn.set_option(ldap.OPT_NETWORK_TIMEOUT, 30)
        conn.simple_bind_s(dn, pw)
        return conn

    # Each operation returns an Answer; LDAP errors become their result code.
    def add(self, dn, attrs):
        try:
            self.conn.add_s(dn, ldap.modlist.addModlist(attrs))
            return Answer(0)
        except ldap.LDAPError as e:
            return failure(e)

    def modify(self, dn, mods):
        try:
            self.conn.modify_s(dn, mods)
            return Answer(0)
        except ldap.LDAPError as e:
            return failure(e)

    def rename(self, dn, newrdn, newsuperior, delold):
        try:
            self.conn.rename_s(dn, newrdn, newsuperior, delold)
            return Answer(0)
        except ldap.LDAPError as e:
            return failure(e)

    def delete(self, dn, controls=None):
        try:
            self.conn.delete_ext_s(dn, serverctrls=controls)
            return Answer(0)
        except ldap.LDAPError as e:
            return failure(e)

    def compare(self, dn, attr, value):
        try:
            return Answer(6 if self.conn.compare_s(dn, attr, value) else 5)
        except ldap.LDAPError as e:
            return failure(e)

    def bind(self, dn, pw):
        try:
            conn = self.connect(dn, pw)
            who = conn.whoami_s()
            conn.unbind_s()
            return Answer(0, extra=norm_dn(who[3:]) if who.startswith("dn:") else who)
        except ldap.LDAPError as e:
            return failure(e)

    def search(self, base, scope, filt, attrs=None, sizelimit=0, sort=None):
        controls = [SSSRequestControl(criticality=True, ordering_rules=sort)] if sort else []
        entries, code = [], 0
        try:
            msgid = self.conn.search_ext(base, scope, filt, attrs, serverctrls=controls,
                                         sizelimit=sizelimit)
            while True:
                rtype, data, _, _ = self.conn.result3(msgid, all=0)
                for dn, a in data:
                    if dn is not None:
                        entries.append(norm_entry(dn, a))
                    else:  # a continuation reference: its URLs, exactly as sent
                        entries.append(("reference", tuple(a)))
                if rtype == ldap.RES_SEARCH_RESULT:
                    break
        except ldap.LDAPError as e:
            refused = failure(e)
            return Answer(refused.code, entries, ordered=bool(sort), extra=refused.extra)
        return Answer(code, entries, ordered=bool(sort))

    def naming_contexts(self, suffix):
        """The root DSE's namingContexts values that name the suffix, as sent."""
        try:
            _, attrs = self.conn.search_s("", ldap.SCOPE_BASE, "(objectClass=*)", ["namingContexts"])[0]
        except ldap.LDAPError as e:
            return failure(e)
        values = [v.decode("utf-8", "replace") for v in attrs.get("namingContexts", [])]
        return Answer(0, extra=tuple(v for v in values if norm_dn(v) == norm_dn(suffix)))

    def paged(self, base, scope, filt, size):
        ctrl = SimplePagedResultsControl(True, size=size, cookie=b"")
        entries, pages = [], []
        try:
            while True:
                msgid = self.conn.search_ext(base, scope, filt, None, serverctrls=[ctrl])
                _, data, _, rctrls = self.conn.result3(msgid)
                page = [norm_entry(dn, a) for dn, a in data if dn is not None]
                entries += page
                pages.append(len(page))
                cookie = next((c.cookie for c in rctrls
                               if c.controlType == SimplePagedResultsControl.controlType), b"")
                if not cookie:
                    break
                ctrl.cookie = cookie
        except ldap.LDAPError as e:
            return Answer(code_of(e), entries, extra=tuple(pages))
        # A server may learn only on the next request that the last full
        # page ended the results: a closing empty page is not a difference.
        if len(pages) > 1 and pages[-1] == 0:
            pages.pop()
        return Answer(0, entries, extra=tuple(pages))


class Script:
    """The operations, generated from a seed; each is (kind, callable on a
    Server)."""

    def __init__(self, suffix, users, seed):
        self.suffix = suffix
        self.rng = random.Random(seed)
        self.ops = []
        self.users = users
        # (index of the delete operation, normalised DN) of each entry the
        # script deletes.
        self.deleted = []
        self.renamed = []

    def op(self, kind, fn, what=""):
        self.ops.append((kind, fn, what))

    def build(self):
        s, rng = self.suffix, self.rng
        units = ["people", "groups", "staff", "empty"]
        for u in units:
            dn = "ou=%s,%s" % (u, s)
            self.op("add-unit", lambda srv, dn=dn, u=u: srv.add(
                dn, {"objectClass": [b"top", b"organizationalUnit"], "ou": [u.encode()]}))
        people = []
        for i in range(self.users):
            uid = "user%04d" % i
            unit = "people" if i % 3 else "staff"
            dn = "uid=%s,ou=%s,%s" % (uid, unit, s)
            people.append((dn, uid, i))
            attrs = {
                "objectClass": [b"top", b"person", b"organizationalPerson", b"inetOrgPerson"],
                "uid": [uid.encode()],
                "cn": [("User %04d" % i).encode(), ("Person %d" % (i % 17)).encode()],
                "sn": [("Surname%d" % (i % 23)).encode()],
                "givenName": [rng.choice(["Ann", "Bob", "Cy", "Di", "Ed"]).encode()],
                "mail": [("%s@example.com" % uid).encode()],
                "telephoneNumber": [("+1 555 %04d" % (i * 7 % 10000)).encode()],
                "employeeNumber": [str(1000 + i).encode()],
                "userPassword": [("pw-%s" % uid).encode()],
            }
            if i % 5 == 0:
                attrs["description"] = [("level %d" % (i % 4)).encode()]
            self.op("add-user", lambda srv, dn=dn, attrs=attrs: srv.add(dn, attrs))
        groups = []
        for g in range(max(3, self.users // 20)):
            dn = "cn=group%03d,ou=groups,%s" % (g, s)
            members = sorted({people[rng.randrange(len(people))][0] for _ in range(1 + g % 7)})
            groups.append(dn)
            self.op("add-group", lambda srv, dn=dn, g=g, m=members: srv.add(dn, {
                "objectClass": [b"top", b"groupOfNames"], "cn": [("group%03d" % g).encode()],
                "member": [x.encode() for x in m]}))
        self.refusals(people)
        self.value_rules(people, groups)
        self.searches(people)
        self.compares(people, groups)
        self.binds(people)
        self.modifies(people, groups)
        self.renames(people)
        self.deletes(people, groups)
        self.searches(people, after_updates=True)
        self.dn_semantics(people)
        tagged_and_valid_requests(self)

    def refusals(self, people):
        s = self.suffix
        dn0 = people[0][0]
        person = {"objectClass": [b"top", b"person"], "cn": [b"x"], "sn": [b"y"]}
        cases = [
            ("refuse-add-existing", lambda srv: srv.add(dn0, {
                "objectClass": [b"top", b"person", b"organizationalPerson", b"inetOrgPerson"],
                "uid": [b"user0000"], "cn": [b"a"], "sn": [b"b"]})),
            ("refuse-add-no-parent", lambda srv: srv.add("cn=x,ou=nowhere," + s, person)),
            ("refuse-add-missing-must", lambda srv: srv.add("cn=nosn,ou=people," + s, {
                "objectClass": [b"top", b"person"], "cn": [b"nosn"]})),
            ("refuse-add-unknown-attr", lambda srv: srv.add("cn=bad,ou=people," + s, dict(
                person, cn=[b"bad"], noSuchAttribute=[b"v"]))),
            ("refuse-add-unknown-class", lambda srv: srv.add("cn=bad2,ou=people," + s, dict(
                person, cn=[b"bad2"], objectClass=[b"top", b"noSuchClass"]))),
            ("refuse-modify-missing", lambda srv: srv.modify("cn=none,ou=people," + s, [
                (ldap.MOD_REPLACE, "sn", [b"z"])])),
            ("refuse-modify-delete-absent-value", lambda srv: srv.modify(dn0, [
                (ldap.MOD_DELETE, "description", [b"never there"])])),
            ("refuse-modify-add-existing-value", lambda srv: srv.modify(dn0, [
                (ldap.MOD_ADD, "sn", [b"Surname0"])])),
            ("refuse-modify-remove-must", lambda srv: srv.modify(dn0, [
                (ldap.MOD_DELETE, "sn", None)])),
            ("refuse-delete-non-leaf", lambda srv: srv.delete("ou=people," + s)),
            ("refuse-delete-missing", lambda srv: srv.delete("cn=none,ou=people," + s)),
            ("refuse-rename-to-existing", lambda srv: srv.rename(
                people[1][0], rdn_of(people[4][0]), parent_of(people[4][0]), 1)),
            ("refuse-rename-missing", lambda srv: srv.rename("cn=none,ou=people," + s, "cn=x", None, 1)),
            ("refuse-search-missing-base", lambda srv: srv.search(
                "ou=nowhere," + s, ldap.SCOPE_SUBTREE, "(objectClass=*)")),
            ("refuse-compare-missing", lambda srv: srv.compare("cn=none," + s, "cn", b"x")),
        ]
        for kind, fn in cases:
            self.op(kind, fn)

    def searches(self, people, after_updates=False):
        s, rng = self.suffix, self.rng
        tag = "-after" if after_updates else ""
        sub, one, base = ldap.SCOPE_SUBTREE, ldap.SCOPE_ONELEVEL, ldap.SCOPE_BASE
        sample = [people[rng.randrange(len(people))] for _ in range(12)]
        filters = [
            "(objectClass=*)", "(objectClass=inetOrgPerson)", "(objectClass=organizationalUnit)",
            "(uid=user0007)", "(UID=USER0007)", "(cn=Person 3)", "(cn=user 00*)", "(cn=*00*1)",
            "(mail=*@example.com)", "(sn=Surname1*)", "(employeeNumber>=1050)",
            "(employeeNumber<=1010)", "(description=*)", "(!(description=*))",
            "(&(objectClass=person)(sn=Surname2))", "(|(uid=user0001)(uid=user0002)(cn=nobody))",
            "(&(|(sn=Surname3)(sn=Surname4))(!(givenName=Ann)))", "(givenName~=Ann)",
            "(telephoneNumber=+1 555 0007)", "(member=*)", "(cn:=group001)",
            "(noSuchAttribute=x)", "(&)", "(|)",
        ] + ["(uid=%s)" % uid for (_, uid, _) in sample]
        for f in filters:
            self.op("search-sub" + tag, lambda srv, f=f: srv.search(s, sub, f), f)
        for f in filters[:8]:
            self.op("search-one" + tag, lambda srv, f=f: srv.search("ou=people," + s, one, f), f)
        for dn, _, _ in sample[:6]:
            self.op("search-base" + tag, lambda srv, dn=dn: srv.search(dn, base, "(objectClass=*)"))
            self.op("search-base-attrs" + tag, lambda srv, dn=dn: srv.search(
                dn, base, "(objectClass=*)", ["cn", "mail", "nosuchattr"]))
            self.op("search-base-noattrs" + tag, lambda srv, dn=dn: srv.search(
                dn, base, "(objectClass=*)", ["1.1"]))
            self.op("search-base-nomatch" + tag, lambda srv, dn=dn: srv.search(dn, base, "(uid=nobody)"))
        for limit in (1, 5):
            # Which entries come back under a size limit is the server's
            # choice: only the code and the count are compared.
            self.op("search-sizelimit" + tag, lambda srv, limit=limit: count_only(
                srv.search(s, sub, "(objectClass=person)", sizelimit=limit)))
        for size in (1, 10, 7):
            self.op("search-paged" + tag, lambda srv, size=size: srv.paged(
                s, sub, "(objectClass=inetOrgPerson)", size))
        for keys in (["cn:caseIgnoreOrderingMatch"], ["-sn:caseIgnoreOrderingMatch"],
                     ["sn:caseIgnoreOrderingMatch", "uid:caseIgnoreOrderingMatch"]):
            self.op("search-sorted" + tag, lambda srv, keys=keys: srv.search(
                "ou=people," + s, one, "(objectClass=person)", ["uid"], sort=keys), " ".join(keys))

    def value_rules(self, people, groups):
        """Value syntaxes, equality rules and single-valued types: adds and
        modifies each server must refuse, and compares under the rule."""
        s = self.suffix
        dn0, dn3 = people[0][0], people[3][0]
        tel3 = b"+1 555 %04d" % (3 * 7 % 10000)
        person = {"objectClass": [b"top", b"person", b"organizationalPerson", b"inetOrgPerson"], "sn": [b"y"]}

        def add(name, **attrs):
            return lambda srv: srv.add("cn=%s,ou=people,%s" % (name, s), dict(person, cn=[name.encode()], **attrs))

        cases = [
            ("value-add-syntax", add("vs1", description=[b""])),
            ("value-add-syntax", add("vs2", mail=["\u00e9@example.com".encode()])),
            ("value-add-syntax", add("vs3", telephoneNumber=[b"555#1"])),
            ("value-add-syntax", add("vs4", seeAlso=[b"not a dn"])),
            ("value-add-equal", add("ve1", description=[b"dup", b"DUP"])),
            ("value-add-equal", add("ve2", description=[b"a  b", b" a b "])),
            ("value-add-equal", add("ve3", seeAlso=[dn0.encode(), dn0.upper().encode()])),
            ("value-add-equal", add("ve4", telephoneNumber=[b"+1 555 0071", b"+1-555-0071"])),
            ("value-add-equal", add("ve5", description=[b"same", b"same"])),
            ("value-add-single", add("vv1", displayName=[b"a", b"b"])),
            ("value-modify-syntax", lambda srv: srv.modify(dn0, [(ldap.MOD_REPLACE, "mail", ["\u00e9@x".encode()])])),
            ("value-modify-syntax", lambda srv: srv.modify(groups[0], [(ldap.MOD_ADD, "member", [b"nobody"])])),
            ("value-modify-equal", lambda srv: srv.modify(dn0, [(ldap.MOD_ADD, "description", [b"LEVEL  0"])])),
            ("value-modify-equal", lambda srv: srv.modify(dn0, [(ldap.MOD_ADD, "telephoneNumber", [b"+1-555-0000"])])),
            ("value-modify-single", lambda srv: srv.modify(dn0, [(ldap.MOD_REPLACE, "displayName", [b"a"])])),
            ("value-modify-single", lambda srv: srv.modify(dn0, [(ldap.MOD_ADD, "displayName", [b"b"])])),
            # A value deleted as another spelling of it: gone, then absent.
            ("value-modify-delete", lambda srv: srv.modify(dn0, [(ldap.MOD_DELETE, "telephoneNumber", [b"+1-555-0000"])])),
            ("value-modify-delete", lambda srv: srv.modify(dn0, [(ldap.MOD_DELETE, "telephoneNumber", [b"+15550000"])])),
            ("value-modify-delete", lambda srv: srv.modify(dn0, [(ldap.MOD_DELETE, "description", [b" LEVEL  0"])])),
        ]
        for kind, fn in cases:
            self.op(kind, fn)
        for value in (tel3.replace(b" ", b""), tel3.replace(b" ", b"-"), b"+1 555 9999", b"555#1"):
            self.op("value-compare", lambda srv, v=value: srv.compare(dn3, "telephoneNumber", v),
                    "telephoneNumber %s" % value)

    def compares(self, people, groups):
        dn, uid, i = people[3]
        cases = [(dn, "uid", uid.encode()), (dn, "uid", b"other"), (dn, "cn", ("USER %04d" % i).encode()),
                 (dn, "description", b"x"), (dn, "noSuchAttribute", b"x"),
                 (dn, "employeeNumber", str(1000 + i).encode())]
        for g in groups[:3]:
            cases.append((g, "member", people[0][0].encode()))
        for args in cases:
            self.op("compare", lambda srv, a=args: srv.compare(*a), "%s %s" % args[1:])

    def binds(self, people):
        for dn, uid, _ in people[:5]:
            self.op("bind-right", lambda srv, dn=dn, uid=uid: srv.bind(dn, "pw-" + uid))
            self.op("bind-wrong", lambda srv, dn=dn: srv.bind(dn, "wrong"))
        self.op("bind-missing", lambda srv: srv.bind("uid=nobody,ou=people," + self.suffix, "x"))
        self.op("bind-anonymous", lambda srv: srv.bind("", ""))

    def modifies(self, people, groups):
        rng = self.rng
        for n, (dn, uid, i) in enumerate(people[5:5 + max(10, self.users // 5)]):
            kind = n % 6
            if kind == 0:
                mods = [(ldap.MOD_ADD, "description", [b"added %d" % n])]
            elif kind == 1:
                mods = [(ldap.MOD_REPLACE, "sn", [b"Replaced%d" % n, b"Second%d" % n])]
            elif kind == 2:
                mods = [(ldap.MOD_DELETE, "cn", [("Person %d" % (i % 17)).encode()])]
            elif kind == 3:
                mods = [(ldap.MOD_DELETE, "telephoneNumber", None),
                        (ldap.MOD_ADD, "telephoneNumber", [b"+1 555 9999"])]
            elif kind == 4:
                mods = [(ldap.MOD_REPLACE, "description", [])]
            else:
                mods = [(ldap.MOD_REPLACE, "mail", [b"new%d@example.com" % n]),
                        (ldap.MOD_ADD, "givenName", [b"Extra"])]
            self.op("modify", lambda srv, dn=dn, mods=mods: srv.modify(dn, mods))
            self.op("modify-check", lambda srv, dn=dn: srv.search(dn, ldap.SCOPE_BASE, "(objectClass=*)"))
        for g in groups[:3]:
            m = people[rng.randrange(len(people))][0].encode()
            self.op("modify-group", lambda srv, g=g, m=m: srv.modify(g, [(ldap.MOD_ADD, "member", [m])]))

    def renames(self, people):
        s = self.suffix
        picks = people[-6:]
        for n, (dn, uid, _) in enumerate(picks):
            parent = parent_of(dn)
            if n % 3 == 0:
                args = (dn, "uid=%s-renamed" % uid, None, 1)
                newdn = "uid=%s-renamed,%s" % (uid, parent)
            elif n % 3 == 1:
                args = (dn, "cn=Moved %s" % uid, "ou=empty," + s, 0)
                newdn = "cn=Moved %s,ou=empty,%s" % (uid, s)
            else:
                args = (dn, rdn_of(dn), "ou=staff," + s, 1)
                newdn = "%s,ou=staff,%s" % (rdn_of(dn), s)
            self.renamed.append((len(self.ops), norm_dn(dn), norm_dn(newdn)))
            self.op("rename", lambda srv, a=args: srv.rename(*a))
            self.op("rename-check", lambda srv, d=newdn: srv.search(d, ldap.SCOPE_BASE, "(objectClass=*)"))
            self.op("rename-old-gone", lambda srv, d=dn: count_only(
                srv.search(d, ldap.SCOPE_BASE, "(objectClass=*)")))

    def deletes(self, people, groups):
        for dn, _, _ in people[-12:-6]:
            self.deleted.append((len(self.ops), norm_dn(dn)))
            self.op("delete", lambda srv, dn=dn: srv.delete(dn))
            self.op("delete-check", lambda srv, dn=dn: count_only(
                srv.search(dn, ldap.SCOPE_BASE, "(objectClass=*)")))
        self.deleted.append((len(self.ops), norm_dn(groups[-1])))
        self.op("delete-group", lambda srv, g=groups[-1]: srv.delete(g))


    def dn_semantics(self, people):
        """The suffix entry and the root DSE; DNs whose types are written as
        OIDs or other names; a referral entry and what lies at and below it
        (taken away again at the end)."""
        s = self.suffix
        sub, one, base = ldap.SCOPE_SUBTREE, ldap.SCOPE_ONELEVEL, ldap.SCOPE_BASE
        self.op("suffix-entry", lambda srv: srv.search(s, base, "(objectClass=*)"))
        self.op("suffix-one", lambda srv: srv.search(s, one, "(objectClass=organizationalUnit)", ["ou"]))
        self.op("suffix-compare", lambda srv: srv.compare(s, "dc", rdn_value(s).upper().encode()))
        self.op("rootdse-naming-contexts", lambda srv: srv.naming_contexts(s))
        dn, uid, _ = people[1]
        oids, names = respelled(dn, TYPE_OIDS), respelled(dn, TYPE_NAMES)
        for kind, d in (("dn-oid-types", oids), ("dn-other-names", names)):
            self.op(kind + "-base", lambda srv, d=d: srv.search(d, base, "(objectClass=*)"), d)
            self.op(kind + "-one", lambda srv, d=d: srv.search(parent_of(d), one, "(uid=%s)" % uid), d)
            self.op(kind + "-compare", lambda srv, d=d: srv.compare(d, "uid", uid.encode()), d)
            missing = "uid=nobody," + parent_of(d)
            self.op(kind + "-missing", lambda srv, m=missing: srv.search(m, base, "(objectClass=*)"), missing)
        self.op("dn-other-names-modify", lambda srv: srv.modify(names, [
            (ldap.MOD_REPLACE, "description", [b"modified under other names"])]), names)
        self.op("dn-other-names-modify-check", lambda srv: srv.search(dn, base, "(objectClass=*)"))
        # A rename whose new RDN and new superior use other names: the value
        # goes into the type the entry holds.
        old, old_uid, _ = people[2]
        newdn = "uid=%s-renamed,%s" % (old_uid, parent_of(old))
        self.renamed.append((len(self.ops), norm_dn(old), norm_dn(newdn)))
        self.op("dn-other-names-rename", lambda srv: srv.rename(
            respelled(old, TYPE_OIDS), "userid=%s-renamed" % old_uid, respelled(parent_of(old), TYPE_NAMES), 0))
        self.op("dn-other-names-rename-check", lambda srv: srv.search(newdn, base, "(objectClass=*)"))
        ref = "ou=remote," + s
        url = "ldap://other.example:389/ou=Remote,dc=Other,dc=org"
        self.op("referral-add", lambda srv: srv.add(ref, {
            "objectClass": [b"top", b"referral", b"extensibleObject"], "ou": [b"remote"], "ref": [url.encode()]}))
        self.op("referral-base", lambda srv: srv.search(ref, base, "(objectClass=*)"))
        self.op("referral-below-search", lambda srv: srv.search("cn=Some One," + ref, sub, "(objectClass=*)"))
        self.op("referral-below-compare", lambda srv: srv.compare("cn=Some One," + ref, "cn", b"x"))
        self.op("referral-below-modify", lambda srv: srv.modify("cn=Some One," + ref, [
            (ldap.MOD_REPLACE, "sn", [b"z"])]))
        self.op("referral-below-delete", lambda srv: srv.delete("cn=Some One," + ref))
        self.op("referral-one", lambda srv: srv.search(s, one, "(objectClass=organizationalUnit)", ["ou"]))
        self.op("referral-sub", lambda srv: srv.search(s, sub, "(uid=%s)" % uid, ["uid"]))
        manage_dsa_it = [ldap.controls.LDAPControl("2.16.840.1.113730.3.4.2", True)]
        self.op("referral-delete", lambda srv: srv.delete(ref, manage_dsa_it))


# The OIDs and the other names of the naming types the script uses.
TYPE_OIDS = {"uid": "0.9.2342.19200300.100.1.1", "ou": "2.5.4.11", "dc": "0.9.2342.19200300.100.1.25",
             "cn": "2.5.4.3", "o": "2.5.4.10"}
TYPE_NAMES = {"uid": "userid", "ou": "organizationalUnitName", "dc": "domainComponent", "cn": "commonName",
              "o": "organizationName"}


SHORT_TYPE = {other.lower(): short for names in (TYPE_OIDS, TYPE_NAMES) for short, other in names.items()}


def respelled(dn, types):
    """The DN with each type written as types names it."""
    return ldap.dn.dn2str([[(types.get(a.lower(), a), v, f) for (a, v, f) in rdn] for rdn in ldap.dn.str2dn(dn)])


def rdn_value(dn):
    return ldap.dn.str2dn(dn)[0][0][1]


def sorted_paged(srv, base, filt, keys, size):
    """A sorted search read in pages: the entries in order and the page sizes."""
    ctrls = [SSSRequestControl(criticality=True, ordering_rules=keys),
             SimplePagedResultsControl(True, size=size, cookie=b"")]
    entries, pages = [], []
    try:
        while True:
            msgid = srv.conn.search_ext(base, ldap.SCOPE_ONELEVEL, filt, ["uidNumber"], serverctrls=ctrls)
            _, data, _, rctrls = srv.conn.result3(msgid)
            page = [norm_entry(dn, a) for dn, a in data if dn is not None]
            entries += page
            pages.append(len(page))
            cookie = next((c.cookie for c in rctrls
                           if c.controlType == SimplePagedResultsControl.controlType), b"")
            if not cookie:
                break
            ctrls[1].cookie = cookie
    except ldap.LDAPError as e:
        return Answer(code_of(e), entries, ordered=True, extra=tuple(pages))
    if len(pages) > 1 and pages[-1] == 0:
        pages.pop()
    return Answer(0, entries, ordered=True, extra=tuple(pages))


def tagged_and_valid_requests(script):
    """Language-tagged values (add, modify, search, compare) and requests
    that are valid however unusual: sorts on an integer type, a modify
    without changes, filters mixing an unknown type, a tagged presence test
    and substrings. In a unit of their own, after every other operation."""
    s = script.suffix
    unit = "ou=tagged," + s
    sub, one = ldap.SCOPE_SUBTREE, ldap.SCOPE_ONELEVEL
    script.op("tagged-add-unit", lambda srv: srv.add(
        unit, {"objectClass": [b"top", b"organizationalUnit"], "ou": [b"tagged"]}))
    users = []
    for i, (name, tags, number) in enumerate([
            ("Ann Archer", {"cn;lang-en": [b"Ann"], "sn;lang-fr": [b"Archere"]}, 100),
            ("Bob Baker", {}, 9),
            ("Cy Cole", {"cn;lang-de": [b"Zy"], "description;lang-de": [b"Kunde"]}, 5002),
            ("Di Dunn", {"cn;lang-en-gb": [b"Diana"]}, 20),
            ("Ed Eto", {"cn;lang-en": [b"Eddy"], "cn;lang-fr": [b"Edouard"]}, None)]):
        uid = "tagged%d" % i
        dn = "uid=%s,%s" % (uid, unit)
        users.append(dn)
        attrs = {"objectClass": [b"top", b"person", b"organizationalPerson", b"inetOrgPerson"],
                 "uid": [uid.encode()], "cn": [name.encode()], "sn": [name.split()[1].encode()]}
        attrs.update(tags)
        if number is not None:
            attrs["objectClass"].append(b"posixAccount")
            attrs.update({"uidNumber": [str(number).encode()], "gidNumber": [str(5000 + i).encode()],
                          "homeDirectory": [("/home/%s" % uid).encode()]})
        script.op("tagged-add", lambda srv, dn=dn, attrs=attrs: srv.add(dn, attrs))
    ann, cy, di = users[0], users[2], users[3]
    for mods in ([(ldap.MOD_ADD, "cn;lang-fr", [b"Anne"])], [(ldap.MOD_ADD, "cn;lang-fr", [b"Annette"])],
                 [(ldap.MOD_ADD, "cn;lang-fr", [b"Anne"])], [(ldap.MOD_DELETE, "cn;lang-fr", [b"Annette"])],
                 [(ldap.MOD_DELETE, "cn;lang-fr", [b"Zoe"])], [(ldap.MOD_REPLACE, "sn;lang-fr", [b"Archier"])],
                 [(ldap.MOD_DELETE, "cn;lang-ja", None)]):
        script.op("tagged-modify", lambda srv, m=mods: srv.modify(ann, m), repr(mods))
    script.op("tagged-modify", lambda srv: srv.modify(cy, [(ldap.MOD_DELETE, "cn;lang-de", None)]))
    script.op("tagged-modify", lambda srv: srv.modify(di, [(ldap.MOD_REPLACE, "cn", [b"Diana Dunn"])]))
    script.op("empty-modify", lambda srv: srv.modify(ann, []))
    script.op("empty-modify", lambda srv: srv.modify("uid=nobody," + unit, []))
    script.op("tagged-check", lambda srv: srv.search(unit, one, "(objectClass=*)"))
    for f, attrs in [("(cn;lang-en=Ann)", None), ("(cn;lang-fr=Ann)", None), ("(cn=Anne)", ["cn"]),
                     ("(cn;lang-en=*)", ["cn"]), ("(cn;lang-fr=An*)", ["cn"]), ("(CN;LANG-EN=ann)", ["uid"]),
                     ("(!(cn;lang-en=*))", ["uid"]), ("(objectClass=*)", ["cn;lang-en"]),
                     ("(objectClass=*)", ["cn;lang-ja"]), ("(objectClass=*)", ["cn", "description"]),
                     ("(&(|(noSuchAttribute=x)(gidNumber<=5001)(cn;lang-en=*))(!(cn;lang-en=*))(cn=*a*))", ["uid"]),
                     ("(|(noSuchAttribute=x)(cn=*a*))", ["uid"]), ("(&(noSuchAttribute=x)(cn=*))", ["uid"]),
                     ("(!(noSuchAttribute=x))", ["uid"]), ("(|(noSuchAttribute=*)(cn;lang-en=*))", ["uid"]),
                     ("(&(cn;lang-en=*)(cn=*a*))", ["uid"]), ("(&(!(cn;lang-en=*))(cn=*a*))", ["uid"]),
                     ("(&(|(noSuchAttribute=x)(gidNumber<=5001))(cn=*a*))", ["uid"]),
                     ("(|(cn;lang-en=Ann)(noSuchAttribute=*x*))", ["uid"]), ("(!(!(noSuchAttribute=x)))", ["uid"])]:
        script.op("tagged-search", lambda srv, f=f, a=attrs: srv.search(unit, one, f, a), "%s %s" % (f, attrs))
    for attr, value in [("cn;lang-en", b"Ann"), ("cn;lang-fr", b"Ann"), ("cn", b"Anne"), ("cn", b"Ann Archer")]:
        script.op("tagged-compare", lambda srv, a=attr, v=value: srv.compare(ann, a, v), "%s %s" % (attr, value))
    for keys in (["uidNumber"], ["-uidNumber"], ["gidNumber", "uid:caseIgnoreOrderingMatch"]):
        script.op("sorted-integer", lambda srv, k=keys: srv.search(
            unit, one, "(objectClass=inetOrgPerson)", ["uidNumber"], sort=k), " ".join(keys))
    for keys in (["uidNumber"], ["-uidNumber"]):
        script.op("sorted-integer-paged", lambda srv, k=keys: sorted_paged(
            srv, unit, "(objectClass=inetOrgPerson)", k, 2), " ".join(keys))


def rdn_of(dn):
    return dn.split(",", 1)[0]


def parent_of(dn):
    return dn.split(",", 1)[1]


def count_only(answer):
    return Answer(answer.code, extra=(len(answer.entries),) + (
        (answer.extra,) if answer.extra is not None else ()))


def load_intended(path):
    rules = []
    if not path:
        return rules
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, a, b, _reason = (line.split("\t") + ["", "", "", ""])[:4]
            rules.append((kind, a, b))
    return rules


def intended(rules, kind, what, a, b):
    """Whether a rule allows the difference: its kind is the operation's
    kind, or the kind and what the operation asked (e.g. "search-sub
    (cn=x)"), and each result is its code or '*'."""
    def match(pat, ans):
        return pat == "*" or pat == str(ans.code)
    return any((k == kind or k == "%s %s" % (kind, what)) and match(pa, a) and match(pb, b)
               for (k, pa, pb) in rules)


MEMBER_ATTRS = ("member", "uniquemember")
# The intended-differences kind that leaves out of B's answers, once an entry
# was deleted, the group values that still name it (A removes them, B keeps
# them).
DELETED_MEMBERS_KIND = "deleted-members"


def without_members(answer, gone):
    """The answer with the member and uniquemember values naming a DN of gone
    left out."""
    if not gone:
        return answer
    entries = []
    for dn, items in answer.entries:
        kept = []
        for name, values in items:
            if name in MEMBER_ATTRS:
                values = tuple(v for v in values if norm_dn(v) not in gone)
                if not values:
                    continue
            kept.append((name, values))
        entries.append((dn, tuple(kept)))
    return Answer(answer.code, entries, answer.ordered, answer.extra)


# The kind that lets B's group values keep naming an entry the script renamed
# or moved, where A's name it by its new DN (A renames them, B does not);
# member values are then compared by their normalised DN.
RENAMED_MEMBERS_KIND = "renamed-members"


def members_as_dns(answer, renames):
    """The answer with member and uniquemember values as normalised DNs, those
    naming an old DN of renames (old -> new) given as the new one."""
    entries = []
    for dn, items in answer.entries:
        kept = []
        for name, values in items:
            if name in MEMBER_ATTRS:
                values = tuple(sorted(renames.get(norm_dn(v), norm_dn(v)) for v in values))
            kept.append((name, values))
        entries.append((dn, tuple(kept)))
    return Answer(answer.code, entries, answer.ordered, answer.extra)


def main():
    p = argparse.ArgumentParser()
    for side in ("a", "b"):
        p.add_argument("--" + side, required=True)
        p.add_argument("--%s-dn" % side, required=True)
        p.add_argument("--%s-pw" % side, required=True)
    p.add_argument("--suffix", required=True)
    p.add_argument("--users", type=int, default=300)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--intended")
    p.add_argument("--verbose", action="store_true", help="every operation's answer, and the details below")
    p.add_argument("--details", action="store_true",
                   help="a difference's first entries that only one server gave")
    p.add_argument("--ignore-attr", action="append", default=[],
                   help="an attribute left out of every entry compared (repeatable)")
    args = p.parse_args()
    IGNORED_ATTRS.update(a.lower() for a in args.ignore_attr)

    a = Server(args.a, args.a_dn, args.a_pw)
    b = Server(args.b, args.b_dn, args.b_pw)
    script = Script(args.suffix, args.users, args.seed)
    script.build()
    rules = load_intended(args.intended)

    differences, allowed = [], 0
    for n, (kind, fn, what) in enumerate(script.ops):
        ra, rb = fn(a), fn(b)
        if args.verbose:
            print("op %d %s: %s" % (n, kind, ra.summary()))
        if ra.key() == rb.key():
            continue
        kinds = {k for (k, _, _) in rules}
        if kinds & {DELETED_MEMBERS_KIND, RENAMED_MEMBERS_KIND}:
            gone = {dn for (at, dn) in script.deleted if at < n} if DELETED_MEMBERS_KIND in kinds else set()
            la, lb = ra, without_members(rb, gone)
            if RENAMED_MEMBERS_KIND in kinds:
                moved = {old: new for (at, old, new) in script.renamed if at < n}
                la, lb = members_as_dns(la, {}), members_as_dns(lb, moved)
            if la.key() == lb.key():
                allowed += 1
                continue
        if intended(rules, kind, what, ra, rb):
            allowed += 1
            continue
        differences.append((n, kind, what, ra, rb))

    for n, kind, what, ra, rb in differences:
        print("op %d %s%s: A %s, B %s" % (n, kind, " " + what if what else "", ra.summary(), rb.summary()))
        if args.verbose or args.details:
            sa, sb = set(ra.entries), set(rb.entries)
            for e in sorted(sa - sb)[:3]:
                print("  only A:", e)
            for e in sorted(sb - sa)[:3]:
                print("  only B:", e)
            if ra.extra != rb.extra:
                print("  A:", ra.extra)
                print("  B:", rb.extra)
    print("%d operations, %d differences, %d intended" % (len(script.ops), len(differences), allowed))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
