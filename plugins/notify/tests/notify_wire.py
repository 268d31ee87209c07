#!/usr/bin/python3
"""Event notification over the wire: a client of its own (LDAP messages
over a socket, the event operations' values with pyasn1) against orvslapd
on the relational store, brought up by scripts/instance.py --events.

Usage: notify_wire.py INSTANCE_SCRIPT BUILD_DIR WORK_DIR
Prints one line per check that failed and exits 1 when any did.

Notifications carry no DN, so what a change gave is read up to a flush:
after each change the administrator modifies cn=flush,o=sample, which a
registration of each watching connection covers; a connection's
notifications come in order, so what arrived before the flush's is what
the change gave."""
import fcntl
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import termios
import time
from collections import Counter
from datetime import datetime, timezone

from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import namedtype, univ

# What the test waits for it waits for until this many seconds, stretched
# by the build's time scale (WEV_TEST_TIME_SCALE: 1, more under the
# sanitizers); a wait that ends on its condition costs nothing more.
SCALE = max(1, int(os.environ.get("WEV_TEST_TIME_SCALE") or 1))
LIMIT = 60 * SCALE


def scaled(seconds):
    return seconds * SCALE


def wait_until(pred, seconds):
    """Polls pred until it holds or the scaled limit has passed; pred's last answer."""
    deadline = time.monotonic() + scaled(seconds)
    while True:
        got = pred()
        if got or time.monotonic() >= deadline:
            return got
        time.sleep(0.05)


REG = "1.3.6.1.4.1.32473.1.12.1"
UNREG = "1.3.6.1.4.1.32473.1.12.3"
REFRESH = "1.3.6.1.4.1.32473.1.12.31"
HOST = socket.gethostname()
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAILED: " + what, flush=True)
    return ok


# ---- The event operations' values (pyasn1) ----

class RegistrationRequest(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("eventType", univ.Enumerated()),
        namedtype.NamedType("base", univ.OctetString()),
        namedtype.NamedType("scope", univ.Integer()),
        namedtype.OptionalNamedType("kinds", univ.Integer()))


class Notification(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("eventId", univ.OctetString()),
        namedtype.NamedType("timeStamp", univ.OctetString()))


def reg_value(base, scope, kinds=None, event_type=0):
    r = RegistrationRequest()
    r["eventType"] = event_type
    r["base"] = base
    r["scope"] = scope
    if kinds is not None:
        r["kinds"] = kinds
    return encoder.encode(r)


def unreg_value(event_id):
    return encoder.encode(univ.OctetString(event_id))


# ---- LDAP messages (BER by hand: the envelope only) ----

def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + body


def integer(n, tag=0x02):
    return tlv(tag, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True))


def octets(s, tag=0x04):
    return tlv(tag, s if isinstance(s, bytes) else s.encode())


def seq(*parts, tag=0x30):
    return tlv(tag, b"".join(parts))


def parse(data, at=0):
    """(tag, content, next position) of the element at at."""
    tag = data[at]
    n = data[at + 1]
    at += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(data[at:at + k], "big")
        at += k
    return tag, data[at:at + n], at + n


def elements(data):
    out, at = [], 0
    while at < len(data):
        tag, content, at = parse(data, at)
        out.append((tag, content))
    return out


class Client:
    def __init__(self, port, rcvbuf=None, timeout=LIMIT):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""
        self.next = 1
        self.notes = []  # (event ID, time stamp, response name) of the unsolicited messages

    def send(self, op):
        msgid = self.next
        self.next += 1
        self.sock.sendall(seq(integer(msgid), op))
        return msgid

    def _message(self, deadline):
        while True:
            if len(self.buf) >= 2:
                n = self.buf[1]
                need = 2 + (n & 0x7F if n & 0x80 else 0)
                if len(self.buf) >= need:
                    if n & 0x80:
                        need += int.from_bytes(self.buf[2:need], "big")
                    else:
                        need += n
                    if len(self.buf) >= need:
                        msg, self.buf = self.buf[:need], self.buf[need:]
                        parts = elements(parse(msg)[1])
                        return int.from_bytes(parts[0][1], "big", signed=True), parts[1][0], parts[1][1]
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no message")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed by the server")
            self.buf += chunk

    def _keep_note(self, tag, content):
        parts = dict(elements(content))
        value = parts.get(0x8B)
        v, _ = decoder.decode(value, asn1Spec=Notification())
        self.notes.append((bytes(v["eventId"]).decode(), bytes(v["timeStamp"]).decode(),
                           parts.get(0x8A, b"").decode()))

    def wait(self, msgid, timeout=LIMIT):
        deadline = time.monotonic() + timeout
        entries = []
        while True:
            mid, tag, content = self._message(deadline)
            if mid == 0 and tag == 0x78:
                self._keep_note(tag, content)
            elif mid == msgid and tag == 0x64:
                entries.append(content)
            elif mid == msgid:
                return tag, content, entries

    def result(self, msgid, timeout=LIMIT):
        tag, content, _ = self.wait(msgid, timeout)
        parts = elements(content)
        return int.from_bytes(parts[0][1], "big"), dict(parts[3:])

    def bind(self, dn, pw):
        return self.result(self.send(tlv(0x60, integer(3) + octets(dn) + octets(pw, 0x80))))[0]

    def add(self, dn, attrs):
        body = b"".join(seq(octets(a), tlv(0x31, b"".join(octets(v) for v in vals))) for a, vals in attrs.items())
        return self.result(self.send(tlv(0x68, octets(dn) + seq(body))))[0]

    def delete(self, dn):
        return self.result(self.send(octets(dn, 0x4A)))[0]

    def modify(self, dn, attr, values, op=2):
        change = seq(integer(op, 0x0A), seq(octets(attr), tlv(0x31, b"".join(octets(v) for v in values))))
        return self.result(self.send(tlv(0x66, octets(dn) + seq(change))))[0]

    def modrdn(self, dn, rdn, new_superior=None):
        body = octets(dn) + octets(rdn) + tlv(0x01, b"\xff")
        if new_superior is not None:
            body += octets(new_superior, 0x80)
        return self.result(self.send(tlv(0x6C, body)))[0]

    def extop(self, oid, value=None, timeout=LIMIT):
        body = octets(oid, 0x80) + (octets(value, 0x81) if value is not None else b"")
        rc, rest = self.result(self.send(tlv(0x77, body)), timeout)
        return rc, rest.get(0x8A, b"").decode() or None, rest.get(0x8B)

    def register(self, base, scope, kinds=None, timeout=LIMIT):
        """(result code, event ID or None)."""
        rc, name, value = self.extop(REG, reg_value(base, scope, kinds), timeout)
        if rc == 0:
            check(name == REG, "the registration's response name is %r" % name)
            return rc, bytes(decoder.decode(value, asn1Spec=univ.OctetString())[0]).decode()
        return rc, None

    def unregister(self, event_id):
        rc, name, _ = self.extop(UNREG, unreg_value(event_id))
        if rc == 0:
            check(name == UNREG, "the unregistration's response name is %r" % name)
        return rc

    def notes_until(self, stop_id, timeout=LIMIT):
        """The event IDs of the notifications before the next one of stop_id."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            while self.notes:
                event_id, stamp, name = self.notes.pop(0)
                check(name == REG, "a notification's response name is %r" % name)
                check_stamp(stamp)
                if event_id == stop_id:
                    return seen
                seen.append(event_id)
            mid, tag, content = self._message(deadline)
            if mid == 0 and tag == 0x78:
                self._keep_note(tag, content)

    def drain(self):
        """Takes the notifications that arrived, without waiting."""
        while select.select([self.sock], [], [], 0)[0]:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buf += chunk
            while True:
                try:
                    mid, tag, content = self._message(time.monotonic() + 0.001)
                except TimeoutError:
                    break
                if mid == 0:
                    self._keep_note(tag, content)

    def unbind(self):
        self.sock.sendall(seq(integer(self.next), tlv(0x42, b"")))
        self.sock.close()


def check_stamp(stamp):
    if not check(re.fullmatch(r"\d{14}\.\d{3}Z", stamp) is not None, "time stamp %r" % stamp):
        return
    when = datetime.strptime(stamp, "%Y%m%d%H%M%S.%fZ").replace(tzinfo=timezone.utc)
    # Now give or take what a busy machine may hold a notification before
    # the client reads it; a stamp in local time would be hours off.
    check(abs((datetime.now(timezone.utc) - when).total_seconds()) < scaled(120),
          "time stamp %s is not now (UTC)" % stamp)


# ---- The server ----

class Server:
    def __init__(self, script, build, inst, port):
        self.script, self.build, self.inst, self.port = script, build, inst, port
        self.proc = None

    def start(self, *extra):
        self.log = os.path.join(os.path.dirname(self.inst), "instance-%d.log" % int(time.time() * 1000))
        out = open(self.log, "w")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", self.script, "--dir", self.inst, "--port", str(self.port), "--no-sample",
             "--log-options", "medium", "--build", self.build] + list(extra),
            stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        url = "ldap://127.0.0.1:%d\n" % self.port
        # Until it is up or has ended.
        wait_until(lambda: url in self.output() or self.proc.poll() is not None, 300)
        if url not in self.output():
            print(self.output())
            raise RuntimeError("the instance did not come up")
        with open(os.path.join(self.inst, "admin.pw")) as f:
            self.password = f.read().strip()

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def stop(self):
        os.kill(self.proc.pid, signal.SIGTERM)
        try:
            rc = self.proc.wait(scaled(120))
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            rc = self.proc.wait()
        check(rc == 0, "the instance script ended with %s on SIGTERM" % rc)

    def pid(self):
        """orvslapd's process (the script's child)."""
        for p in os.listdir("/proc"):
            if not p.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % p) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open("/proc/%s/comm" % p) as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid and comm == "orvslapd":
                return int(p)
        return None

    def threads(self, name):
        """{thread id: CPU ticks used} of the server's threads of that name."""
        pid, out = self.pid(), {}
        for t in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, t)) as f:
                    if f.read().strip() != name:
                        continue
                with open("/proc/%d/task/%s/stat" % (pid, t)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                out[int(t)] = int(fields[11]) + int(fields[12])
            except OSError:
                pass
        return out

    def admin(self):
        c = Client(self.port)
        check(c.bind("cn=admin", self.password) == 0, "the administrator binds")
        return c


def person(name, password=None):
    attrs = {"objectclass": ["top", "person"], "cn": [name], "sn": [name]}
    if password:
        attrs["userpassword"] = [password]
    return attrs


def user(server, name):
    c = Client(server.port)
    check(c.bind("cn=%s,o=sample" % name, name + "-pw") == 0, "%s binds" % name)
    return c


# ---- Phase A: no limits ----

# The registrations' part of the tree; cn=flush,o=sample lies outside it.
W = "ou=work,o=sample"

def phase_plain(server):
    admin = server.admin()
    # The directory, changed before any extended operation of the plug-in:
    # none of this is ever reported.
    steps = [
        ("o=sample", {"objectclass": ["top", "organization"], "o": ["sample"],
                      "aclentry": ["group:CN=ANYBODY:normal:rsc"], "aclpropagate": ["TRUE"]}),
        ("cn=alice,o=sample", person("alice", "alice-pw")),
        ("cn=bob,o=sample", person("bob", "bob-pw")),
        ("cn=flush,o=sample", person("flush")),
        ("ou=work,o=sample", {"objectclass": ["top", "organizationalUnit"], "ou": ["work"]}),
        # Only alice reads below ou=secret.
        ("ou=secret,ou=work,o=sample", {"objectclass": ["top", "organizationalUnit"], "ou": ["secret"],
                                "aclentry": ["access-id:CN=ALICE,O=SAMPLE:normal:rsc"],
                                "aclpropagate": ["TRUE"]}),
        ("cn=s1,ou=secret,ou=work,o=sample", person("s1")),
        # Members outside the groups' subtree, and one of no group.
        ("cn=m1,o=sample", person("m1")),
        ("cn=m2,o=sample", person("m2")),
        ("cn=lone,o=sample", person("lone")),
        ("ou=groups,o=sample", {"objectclass": ["top", "organizationalUnit"], "ou": ["groups"]}),
        ("cn=g1,ou=groups,o=sample", {"objectclass": ["top", "groupOfNames"], "cn": ["g1"],
                                      "member": ["cn=m1,o=sample", "cn=m2,o=sample"]}),
        ("cn=g2,ou=groups,o=sample", {"objectclass": ["top", "groupOfUniqueNames"], "cn": ["g2"],
                                      "uniquemember": ["cn=m1,o=sample"]}),
    ]
    for dn, attrs in steps:
        check(admin.add(dn, attrs) == 0, "the administrator adds " + dn)

    alice, bob = user(server, "alice"), user(server, "bob")
    # The first registration after the start is number 0; a request refused
    # after its record was made uses a number up.
    rc, r1 = alice.register(W, 1)
    check(rc == 0 and r1 == HOST + ".0", "first registration: %s %s" % (rc, r1))
    check(alice.register(W, 3)[0] == 2, "scope 3 gives 2")
    rc, r0 = alice.register(W, 0)
    check(rc == 0 and r0 == HOST + ".2", "the next success after a refusal skips a number: %s %s" % (rc, r0))
    rc, r2 = alice.register(W, 2)  # no change kinds: all four
    check(rc == 0, "subtree registration %s" % rc)
    rc, rk = alice.register(W, 2, 4)
    check(rc == 0, "modify-only registration %s" % rc)
    rc, rf = alice.register("cn=flush,o=sample", 0, 4)
    check(rc == 0, "alice's flush registration %s" % rc)
    rc, rb = bob.register(W, 2)
    check(rc == 0, "bob's subtree registration %s" % rc)
    rc, rbf = bob.register("cn=flush,o=sample", 0, 4)
    check(rc == 0, "bob's flush registration %s" % rc)

    flushes = [0]

    def step(what, change, want_alice, want_bob):
        if change:
            change()
        flushes[0] += 1
        check(admin.modify("cn=flush,o=sample", "description", ["flush %d" % flushes[0]]) == 0, "flush")
        got_a, got_b = Counter(alice.notes_until(rf)), Counter(bob.notes_until(rbf))
        check(got_a == Counter(want_alice), "%s: alice got %s, wanted %s" % (what, dict(got_a), want_alice))
        check(got_b == Counter(want_bob), "%s: bob got %s, wanted %s" % (what, dict(got_b), want_bob))

    def ok(rc, what):
        return check(rc == 0, "%s: %s" % (what, rc))

    step("the changes before the first extended operation", None, [], [])
    step("add cn=a", lambda: ok(admin.add("cn=a," + W, person("a")), "add cn=a"), [r1, r2], [rb])
    step("add cn=b,cn=a", lambda: ok(admin.add("cn=b,cn=a," + W, person("b")), "add cn=b"), [r2], [rb])
    step("modify ou=work", lambda: ok(admin.modify(W, "description", ["x"]), "modify ou=work"),
         [r0, r2, rk], [rb])
    step("modify cn=a", lambda: ok(admin.modify("cn=a," + W, "description", ["x"]), "modify cn=a"),
         [r1, r2, rk], [rb])
    step("rename in place", lambda: ok(admin.modrdn("cn=b,cn=a," + W, "cn=c"), "rename"), [r2], [rb])
    # A move: modify-DN for the old place and an add for the new one.
    step("move under ou=work", lambda: ok(admin.modrdn("cn=c,cn=a," + W, "cn=c", W), "move"),
         [r2, r2, r1], [rb, rb])
    step("delete cn=c", lambda: ok(admin.delete("cn=c," + W), "delete cn=c"), [r1, r2], [rb])
    # Only successful operations are told.
    step("a failed add", lambda: check(admin.add("cn=a," + W, person("a")) == 68, "second add is 68"), [], [])
    step("a failed delete", lambda: check(admin.delete("cn=nothere," + W) == 32, "delete 32"), [], [])
    # bob may not read below ou=secret: nothing of it reaches him.
    step("add below ou=secret", lambda: ok(admin.add("cn=s2,ou=secret," + W, person("s2")), "add s2"),
         [r2], [])
    step("modify below ou=secret", lambda: ok(admin.modify("cn=s1,ou=secret," + W, "description", ["y"]),
                                              "modify s1"), [r2, rk], [])
    step("delete below ou=secret", lambda: ok(admin.delete("cn=s2,ou=secret," + W), "delete s2"), [r2], [])

    # The groups a delete or rename changes are changes in their own
    # place: a registration below the groups, for deletes and renames, is
    # told once per change although the member lies outside its scope.
    rc, rg = alice.register("ou=groups,o=sample", 1, 2 | 8)
    check(rc == 0, "the groups' registration %s" % rc)
    step("delete a member of two groups", lambda: ok(admin.delete("cn=m1,o=sample"), "delete m1"), [rg], [])
    step("rename a member", lambda: ok(admin.modrdn("cn=m2,o=sample", "cn=m3"), "rename m2"), [rg], [])
    step("delete an entry of no group", lambda: ok(admin.delete("cn=lone,o=sample"), "delete lone"), [], [])
    check(alice.unregister(rg) == 0, "the groups' registration goes")

    # Registrations refused, one table: (who, value, code).
    anon = Client(server.port)
    cases = [
        ("anonymous", anon, reg_value(W, 2), 53),
        # 92 inside: unwillingToPerform on the wire.
        ("change kinds 0", alice, reg_value(W, 2, 0), 53),
        ("change kinds 16", alice, reg_value(W, 2, 16), 53),
        # Past what the reader takes, not wrapped into the four kinds.
        ("change kinds past 32 bits", alice, reg_value(W, 2, (1 << 32) | 1), 2),
        ("scope 3", alice, reg_value(W, 3), 2),
        ("scope past 32 bits", alice, reg_value(W, 1 << 32), 2),
        ("a missing base", alice, reg_value("cn=nothere," + W, 0), 32),
        ("a base bob may not read", bob, reg_value("ou=secret," + W, 2), 32),
        ("a base that is no DN", alice, reg_value("=x,,", 0), 21),
        ("event type 1", alice, reg_value(W, 2, None, 1), 53),
        ("a value that is no BER", alice, b"\x01\x02", 2),
        ("no value", alice, None, 2),
    ]
    for what, who, value, want in cases:
        rc = who.extop(REG, value)[0]
        check(rc == want, "registration with %s: %s, wanted %s" % (what, rc, want))
    check(alice.extop(REFRESH)[0] == 50, "a limit refresh by a client is 50")
    text = server.output()
    check("QMZSRV108I Event notification was successfully registered for the base 'OU=WORK,O=SAMPLE'." in text,
          "message 108 with the base:\n" + text[-3000:])
    # Each refusal of a change registration's record: the scope 3 at the
    # start and nine of the table (not the event type 1, the value that is
    # no BER and the missing value, refused before a record is made).
    check(text.count("QMZSRV110I Event notification contains invalid data in the berval structure passed in.")
          == 10, "message 110 for the refused requests:\n" + text[-3000:])
    # Unregistrations: another connection's ID, an ID twice, case ignored.
    check(bob.unregister(rk) == 32, "bob unregisters alice's ID")
    check(alice.unregister(rk.upper()) == 0, "alice unregisters her ID in upper case")
    check(alice.unregister(rk) == 32, "alice unregisters the same ID again")
    check(alice.extop(UNREG, b"\x30")[0] == 2, "an unregistration that is no BER")
    step("modify after unregistering", lambda: ok(admin.modify("cn=a," + W, "description", ["z"]), "modify"),
         [r1, r2], [rb])

    # The notification thread waits for changes: no processor time while
    # idle. The 5 s are what its use is measured over, not a wait for
    # anything: a thread that polls would use ticks in them, a busy machine
    # gives an idle one none.
    daemons = server.threads("en_daemon")
    check(len(daemons) == 1, "one notification thread, found %d" % len(daemons))
    time.sleep(5)
    after = server.threads("en_daemon")
    for tid, ticks in daemons.items():
        check(after.get(tid, ticks) - ticks <= 5, "the idle notification thread used %d ticks in 5 s"
              % (after.get(tid, ticks) - ticks))

    slow_client(server, admin)
    for c in (alice, bob, anon, admin):
        c.unbind()


def slow_client(server, admin):
    """A client that stops reading holds up neither the notifications of
    others nor a registration. The test's network namespace is its own:
    small socket buffers there make the server's writes to that client wait
    soon."""
    wmem = "/proc/sys/net/ipv4/tcp_wmem"
    with open(wmem) as f:
        kept = f.read()
    with open(wmem, "w") as f:
        f.write("4096 8192 16384")
    try:
        stalled(server, admin)
    finally:
        with open(wmem, "w") as f:
            f.write(kept)


def stalled(server, admin):
    slow = Client(server.port, rcvbuf=1024)
    check(slow.bind("cn=alice,o=sample", "alice-pw") == 0, "the slow client binds")
    fast = user(server, "bob")
    check(slow.register("o=sample", 2, 4)[0] == 0, "the slow client registers")
    rc, fid = fast.register("o=sample", 2, 4)
    check(rc == 0, "the fast client registers")
    queued, still, changes = -1, 0, 0
    while still < 3 and changes < 20000:
        for _ in range(50):
            check(admin.modify("cn=a," + W, "description", ["n%d" % changes]) == 0, "modify")
            changes += 1
        fast.drain()
        n = struct.unpack("i", fcntl.ioctl(slow.sock, termios.FIONREAD, b"\0\0\0\0"))[0]
        still = still + 1 if n == queued else 0
        queued = n
    check(still >= 3, "the slow client's socket never filled")
    # Its sender waits for the socket now; a registration and the other
    # client's notifications go on meanwhile.
    third = user(server, "alice")
    check(third.register("o=sample", 0)[0] == 0, "a registration beside the stalled client")
    for _ in range(20):
        check(admin.modify("cn=a," + W, "description", ["m%d" % changes]) == 0, "modify")
        changes += 1

    def fast_has_all():
        fast.drain()
        return len([n for n in fast.notes if n[0] == fid]) >= changes
    wait_until(fast_has_all, 60)
    got = len([n for n in fast.notes if n[0] == fid])
    check(got == changes, "the fast client got %d of %d notifications beside the stalled one" % (got, changes))
    # The others did not wait for the stalled client to be cut off (the
    # server ends a connection that takes no output for a while): it is
    # still served once it reads again, its notifications before the answer.
    slow.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    try:
        rc = slow.extop(REG, b"\x01\x02")[0]
    except (OSError, ConnectionError) as e:
        rc = repr(e)
    check(rc == 2, "the stalled client, once it reads, is answered: %s" % rc)
    slow.sock.close()
    fast.unbind()
    third.unbind()


# ---- Phase B: at most 2 registrations ----

def phase_total_limit(server):
    admin = server.admin()
    p, q, r = user(server, "alice"), user(server, "bob"), user(server, "alice")
    # The first two requests of this run, at once: one thread starts.
    ids = []
    mp, mq = p.send(tlv(0x77, octets(REG, 0x80) + octets(reg_value("o=sample", 2), 0x81))), \
        q.send(tlv(0x77, octets(REG, 0x80) + octets(reg_value("o=sample", 2), 0x81)))
    for c, m in ((p, mp), (q, mq)):
        rc, rest = c.result(m)
        check(rc == 0, "a first registration of the run: %s" % rc)
        ids.append(bytes(decoder.decode(rest.get(0x8B), asn1Spec=univ.OctetString())[0]).decode())
    check(len(server.threads("en_daemon")) == 1, "two first requests at once start one thread")
    check(r.register("o=sample", 2)[0] == 53, "a third registration over the limit")
    check(r.extop(REG, b"\x01")[0] == 53, "a malformed registration over the limit")
    check(r.extop(REG, None)[0] == 53, "a registration without value over the limit")
    check("QMZSRV104I Exceeded maximum number of event notification registrations, currently set at 2."
          in server.output(), "message 104 with the limit:\n" + server.output()[-3000:])
    check(p.unregister(ids[0]) == 0, "an unregistration")
    rc, rid = r.register("o=sample", 2)
    check(rc == 0, "a registration after an unregistration: %s" % rc)
    # q goes without unbind: nothing of it stays, and the change that
    # follows is sent to the living only.
    q.sock.close()
    # Its registration goes once the server has seen the connection end.
    got = [(53, None)]

    def registered():
        got[0] = r.register("cn=flush,o=sample", 0, 4)
        return got[0][0] == 0
    wait_until(registered, 30)
    rc, rflush = got[0]
    check(rc == 0, "the dropped connection's registration is gone: %s" % rc)
    check(admin.add("cn=d,o=sample", person("d")) == 0, "add cn=d")
    check(admin.modify("cn=flush,o=sample", "description", ["b"]) == 0, "modify cn=flush")
    seen = Counter(r.notes_until(rflush))  # the flush is in rid's subtree too
    check(seen == Counter([rid, rid]), "after the drop: %s" % dict(seen))
    check(admin.delete("cn=d,o=sample") == 0, "delete cn=d")
    for c in (p, r, admin):
        c.unbind()


# ---- Phase C: at most 3; an unbind ends all of a connection's registrations ----

def phase_unbind(server):
    u, v = user(server, "alice"), user(server, "bob")
    for i in range(3):
        check(u.register("o=sample", i)[0] == 0, "registration %d" % i)
    check(v.register("o=sample", 2)[0] == 53, "a fourth over the limit")
    before = server.output().count("QMZSRV109I")
    u.unbind()
    # The unbind ends them as the server takes it.
    rcs = []

    def registered():
        rcs[:] = [v.register("o=sample", 2)[0]]
        return rcs[0] == 0
    wait_until(registered, 30)
    rcs += [v.register("o=sample", 2)[0] for _ in range(2)]
    check(rcs == [0, 0, 0], "three registrations after the unbind: %s" % rcs)
    text = server.output()
    check(text.count("QMZSRV109I Event notification was successfully unregistered for the base 'O=SAMPLE'.")
          - before == 3, "message 109 three times:\n" + text[-3000:])
    v.unbind()


# ---- Phase D: one registration per connection ----

def phase_connection_limit(server):
    x, y = user(server, "alice"), user(server, "bob")
    check(x.register("o=sample", 2)[0] == 0, "the connection's first registration")
    check(x.register("o=sample", 1)[0] == 53, "its second")
    check(y.register("o=sample", 1)[0] == 0, "another connection's first")
    check(re.search(r"QMZSRV105I Connection from 127\.0\.0\.1 has exceeded the maximum number of event "
                    r"notification registrations per connection, currently set at 1\.", server.output())
          is not None, "message 105:\n" + server.output()[-3000:])
    check(server.output().count("QMZSRV105I") == 1, "message 105 once")
    x.unbind()
    y.unbind()


def main():
    script, build, work = sys.argv[1:4]
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    server = Server(script, build, os.path.join(work, "inst"), port)
    phases = [(phase_plain, ["--events"]),
              (phase_total_limit, ["--events", "--max-events", "2"]),
              (phase_unbind, ["--events", "--max-events", "3"]),
              (phase_connection_limit, ["--events", "--max-events-per-connection", "1"])]
    for phase, options in phases:
        print("== " + phase.__name__, flush=True)
        server.start(*options)
        try:
            phase(server)
        except Exception as e:  # a failure of the phase, not of the run
            check(False, "%s: %r" % (phase.__name__, e))
        server.stop()
        if FAILURES:
            print(server.output()[-6000:])
            break
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
