#!/usr/bin/python3
"""hostile_wire.py - requests a hostile client sends, on raw BER, against a
server holding SUFFIX with the administrator cn=admin / secret.

  hostile_wire.py URL SUFFIX inputs   NULs in names, passwords with a NUL,
                                      bytes that are no UTF-8, long DNs, a
                                      filter of 100,000 terms, sort controls
  hostile_wire.py URL SUFFIX notice   binds, then waits for what the server
                                      says when it ends (60 s at most)

Each check prints "ok NAME" or "FAIL NAME: what happened"; the exit status
is the number of failed checks.
"""
import socket
import sys
import time

import ldap

url, suffix, mode = sys.argv[1], sys.argv[2], sys.argv[3]
host, port = url.split("//")[1].split(":")
port = int(port)
SUFFIX = suffix.encode()
failures = 0


def check(name, ok, detail=""):
    global failures
    if ok:
        print("ok", name, flush=True)
    else:
        failures += 1
        print("FAIL %s: %s" % (name, detail), flush=True)


# ---- BER ----

def ber_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + ber_len(len(body)) + body


def integer(n, tag=0x02):
    b = n.to_bytes(4, "big", signed=True)
    while len(b) > 1 and ((b[0] == 0 and b[1] < 0x80) or (b[0] == 0xff and b[1] >= 0x80)):
        b = b[1:]
    return tlv(tag, b)


def octets(s, tag=0x04):
    return tlv(tag, s if isinstance(s, bytes) else s.encode())


def boolean(v, tag=0x01):
    return tlv(tag, b"\xff" if v else b"\x00")


def read_tlv(buf, pos):
    """(tag, contents, next position) of the element at pos."""
    tag = buf[pos]
    n = buf[pos + 1]
    pos += 2
    if n & 0x80:
        k = n & 0x7f
        n = int.from_bytes(buf[pos:pos + k], "big")
        pos += k
    return tag, buf[pos:pos + n], pos + n


def elements(buf):
    out, pos = [], 0
    while pos < len(buf):
        tag, body, pos = read_tlv(buf, pos)
        out.append((tag, body))
    return out


class Raw:
    """One connection speaking BER itself."""

    def __init__(self):
        self.s = socket.create_connection((host, port), timeout=30)
        self.buf = b""
        self.msgid = 0

    def message(self):
        while True:
            if len(self.buf) >= 2:
                try:
                    tag, body, end = read_tlv(self.buf, 0)
                    if end <= len(self.buf):
                        self.buf = self.buf[end:]
                        return body
                except IndexError:
                    pass
            chunk = self.s.recv(65536)
            if not chunk:
                return None
            self.buf += chunk

    def request(self, op, controls=b""):
        """Sends op; gives (result code, entries' DNs, response controls as
        {oid: value}, result tag) of its answer."""
        self.msgid += 1
        ctl = tlv(0xa0, controls) if controls else b""
        self.s.sendall(tlv(0x30, integer(self.msgid) + op + ctl))
        dns = []
        while True:
            body = self.message()
            if body is None:
                return None, dns, {}, None
            parts = elements(body)
            tag, content = parts[1]
            if tag == 0x64:
                dns.append(elements(content)[0][1])
                continue
            if tag == 0x73:
                continue
            fields = elements(content)
            rc = fields[0][1][0]
            self.text = fields[2][1].decode(errors="replace") if len(fields) > 2 else ""
            ctls = {}
            if len(parts) > 2 and parts[2][0] == 0xa0:
                for _, c in elements(parts[2][1]):
                    f = elements(c)
                    ctls[f[0][1].decode()] = f[-1][1] if len(f) > 1 and f[-1][0] == 0x04 else b""
            return rc, dns, ctls, tag

    def bind(self, dn, pw):
        return self.request(tlv(0x60, integer(3) + octets(dn) + octets(pw, 0x80)))[0]

    def close(self):
        self.s.close()


def search(base, flt, attrs=(), scope=2):
    return tlv(0x63, octets(base) + integer(scope, 0x0a) + integer(0, 0x0a) + integer(0) + integer(0) +
               boolean(False) + flt + tlv(0x30, b"".join(octets(a) for a in attrs)))


def eq(attr, value):
    return tlv(0xa3, octets(attr) + octets(value))


def present(attr):
    return tlv(0x87, attr.encode())


def modify(dn, attr, values, op=2):
    change = tlv(0x30, integer(op, 0x0a) + tlv(0x30, octets(attr) + tlv(0x31, b"".join(octets(v) for v in values))))
    return tlv(0x66, octets(dn) + tlv(0x30, change))


def add(dn, attrs):
    return tlv(0x68, octets(dn) + tlv(0x30, b"".join(
        tlv(0x30, octets(a) + tlv(0x31, b"".join(octets(v) for v in vs))) for a, vs in attrs)))


def person(cn, extra=()):
    return [(b"objectClass", [b"top", b"person", b"organizationalPerson", b"inetOrgPerson"]),
            (b"cn", [cn]), (b"sn", [b"x"])] + list(extra)


def dn(rdn):
    return rdn + b"," + SUFFIX


def exists(conn, target):
    return conn.request(search(target, present("objectClass"), ["1.1"], 0))[0] == 0


# ---- the checks ----

def nul_in_names(a):
    victim = dn(b"cn=victim")
    a.request(add(victim, person(b"victim")))
    a.request(add(dn(b"ou=elsewhere"), [(b"objectClass", [b"organizationalUnit"]), (b"ou", [b"elsewhere"])]))
    check("nul.setup", exists(a, victim), "the victim was not added")
    cut = victim + b"\x00, ou=elsewhere, " + SUFFIX
    rc = a.request(tlv(0x4a, cut))[0]
    check("nul.delete", rc == 34 and exists(a, victim), "delete answered %s" % rc)
    rc = a.request(modify(cut, b"sn", [b"changed"]))[0]
    _, hits, _, _ = a.request(search(victim, eq("sn", b"changed"), ["1.1"], 0))
    check("nul.modify", rc == 34 and not hits, "modify answered %s, changed: %s" % (rc, bool(hits)))
    b = Raw()
    rc = b.bind(b"cn=admin\x00xyz", b"secret")
    check("nul.bind", rc == 34, "bind as cn=admin<NUL>xyz answered %s" % rc)
    b.close()
    rc = a.request(modify(victim, b"sn\x00junk", [b"changed"]))[0]
    check("nul.modify-type", rc == 2, "answered %s" % rc)
    rc = a.request(add(dn(b"cn=nultype"), person(b"nultype", [(b"description\x00x", [b"d"])])))[0]
    check("nul.add-type", rc == 2 and not exists(a, dn(b"cn=nultype")), "answered %s" % rc)
    rc = a.request(tlv(0x6e, octets(victim) + tlv(0x30, octets(b"sn\x00x") + octets(b"x"))))[0]
    check("nul.compare-type", rc == 2, "answered %s" % rc)
    rc = a.request(tlv(0x6c, octets(victim) + octets(b"cn=other\x00") + boolean(True)))[0]
    check("nul.modrdn", rc == 34 and exists(a, victim), "answered %s" % rc)
    # Values keep their length: a value with a NUL is stored whole.
    rc = a.request(modify(victim, b"description", [b"before\x00after"]))[0]
    l = ldap.initialize(url)
    l.simple_bind_s("cn=admin", "secret")
    got = l.search_s(victim.decode(), ldap.SCOPE_BASE, "(objectClass=*)", ["description"])
    check("nul.value-kept", rc == 0 and got[0][1].get("description") == [b"before\x00after"],
          "answered %s, stored %r" % (rc, got))


def nul_in_passwords(a):
    user = dn(b"cn=pwuser")
    rc = a.request(add(user, person(b"pwuser", [(b"userPassword", [b"Right-Pass-1"])])))[0]
    check("password.setup", rc == 0, "add answered %s" % rc)
    l = ldap.initialize(url)
    l.simple_bind_s("cn=admin", "secret")
    stored = l.search_s(user.decode(), ldap.SCOPE_BASE, "(objectClass=*)", ["userPassword"])[0][1]
    form = stored.get("userPassword", [b"?"])[0].split(b"}")[0] + b"}"
    b = Raw()
    check("password.right", b.bind(user, b"Right-Pass-1") == 0, "the right password was refused")
    rc = b.bind(user, b"Right-Pass-1\x00anything")
    check("password.nul-after", rc == 49, "a NUL and more after the password answered %s (stored %s)" % (rc, form))
    rc = b.bind(user, b"Right-Pass-1\x00")
    check("password.nul-end", rc == 49, "a NUL after the password answered %s (stored %s)" % (rc, form))
    b.close()


def not_utf8(a):
    rc = a.request(add(dn(b"cn=\xff\xfe"), person(b"\xff\xfe")))[0]
    check("utf8.add-dn", rc == 34, "answered %s" % rc)
    rc = a.request(add(dn(b"cn=badvalue"), person(b"badvalue", [(b"description", [b"\xc3\x28"])])))[0]
    check("utf8.add-value", rc == 21 and not exists(a, dn(b"cn=badvalue")), "answered %s" % rc)
    rc = a.request(modify(dn(b"cn=victim"), b"description", [b"\xe0\x80\x80"]))[0]  # an overlong NUL
    check("utf8.modify-value", rc == 21, "answered %s" % rc)
    rc = a.request(search(SUFFIX, eq("description", b"\xff\xfe"), ["1.1"]))[0]
    check("utf8.filter", rc == 0, "answered %s" % rc)  # undefined: no entry
    rc = a.request(search(dn(b"ou=\xed\xa0\x80"), present("objectClass"), ["1.1"]))[0]  # a surrogate
    check("utf8.base", rc == 34, "answered %s" % rc)
    # Binary values are bytes, whatever they hold.
    rc = a.request(add(dn(b"cn=photo"), person(b"photo", [(b"jpegPhoto", [b"\xff\xd8\xff\xe0"]),
                                                          (b"userPassword", [b"\xff\xfe"])])))[0]
    check("utf8.binary-value", rc == 0, "answered %s" % rc)
    # A DN longer than the store holds (1000 characters) has its own
    # answer; one that fits is kept, also when it has more bytes.
    wide = "\u00e4".encode() * 500
    parent = b"ou=x+description=" + wide + b"," + SUFFIX  # 527 characters, 1027 bytes
    rc = a.request(add(parent, [(b"objectClass", [b"organizationalUnit"]), (b"ou", [b"x"]), (b"description", [wide])]))[0]
    check("dn-length.characters-count", rc == 0, "answered %s (%s)" % (rc, a.text))
    for value, want in ((b"a" * 200, 0), (b"d" * 600, 19), ("\u00e4".encode() * 1000, 19)):
        target = b"cn=x+description=" + value + b"," + parent
        rc = a.request(add(target, person(b"x", [(b"description", [value])])))[0]
        check("dn-length.%d-bytes" % len(target), rc == want and exists(a, target) == (want == 0),
              "answered %s (%s)" % (rc, a.text))


def big_filters(a):
    terms = eq("cn", b"x") * 100000  # 900 KB
    rc = a.request(search(SUFFIX, tlv(0xa1, terms), ["1.1"]))[0]
    check("filter.100000-terms", rc == 53, "answered %s" % rc)
    check("filter.connection-goes-on", exists(a, SUFFIX), "the connection was not served afterwards")
    terms = b"".join(eq("cn", b"victim" if i == 4999 else b"n%d" % i) for i in range(5000))
    rc, hits, _, _ = a.request(search(SUFFIX, tlv(0xa1, terms), ["1.1"]))
    check("filter.5000-terms", rc == 0 and len(hits) == 1, "answered %s with %d entries" % (rc, len(hits)))


def sort_control(a):
    oid = b"1.2.840.113556.1.4.473"

    def sort(keys, critical):
        value = tlv(0x30, b"".join(tlv(0x30, octets(t) + (octets(r, 0x80) if r else b"")) for t, r in keys))
        return tlv(0x30, octets(oid) + boolean(critical) + octets(value))

    def sort_result(ctls):
        v = ctls.get("1.2.840.113556.1.4.474")
        return None if v is None else elements(elements(v)[0][1])[0][1][0]

    base = search(SUFFIX, present("cn"), ["cn"], 1)
    rc, hits, ctls, _ = a.request(base, sort([(b"nosuchattribute", None)], False))
    check("sort.unknown-attribute-not-critical", rc == 0 and hits and sort_result(ctls) == 16,
          "answered %s with %d entries, sort result %s" % (rc, len(hits), sort_result(ctls)))
    rc, hits, ctls, _ = a.request(base, sort([(b"cn", b"1.2.3.4.5.6.7")], True))
    check("sort.unknown-rule-critical", rc == 53 and not hits and sort_result(ctls) == 18,
          "answered %s with %d entries, sort result %s" % (rc, len(hits), sort_result(ctls)))
    rc, hits, ctls, _ = a.request(base, sort([(b"cn", b"caseIgnoreOrderingMatch")], True))
    check("sort.known-rule", rc == 0 and hits and sort_result(ctls) == 0,
          "answered %s with %d entries, sort result %s" % (rc, len(hits), sort_result(ctls)))


def notice():
    """Binds, then reads until the server ends the connection."""
    b = Raw()
    if b.bind(b"cn=admin", b"secret") != 0:
        print("FAIL notice: bind refused", flush=True)
        return 1
    print("bound", flush=True)
    b.s.settimeout(120)
    while True:
        try:
            body = b.message()
        except OSError as e:
            print("closed %s" % e, flush=True)
            return 0
        if body is None:
            print("closed", flush=True)
            return 0
        parts = elements(body)
        tag, content = parts[1]
        f = elements(content)
        name = [v for t, v in f if t == 0x8a]
        print("message msgid=%d tag=%#x rc=%d name=%s" % (parts[0][1][0] if parts[0][1] else 0, tag, f[0][1][0],
                                                          name[0].decode() if name else ""), flush=True)


if mode == "notice":
    sys.exit(notice())
a = Raw()
if a.bind(b"cn=admin", b"secret") != 0:
    print("FAIL bind: the administrator was refused")
    sys.exit(1)
for step in (nul_in_names, nul_in_passwords, not_utf8, big_filters, sort_control):
    try:
        step(a)
    except Exception as e:  # a broken connection fails the step, not the run
        check(step.__name__, False, "%s: %s" % (type(e).__name__, e))
        a = Raw()
        a.bind(b"cn=admin", b"secret")
sys.exit(failures)
