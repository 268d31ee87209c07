#!/usr/bin/python3
# A hostile client against the front end: truncated messages, lengths past
# the maximum, unknown operation tags, bytes that are no LDAP, many
# connections opened and dropped, clients that never read their results.
# After each, an ordinary client must still be served, the server process
# must be alive, and its memory and descriptors must stay bounded.
#
#   hostile_client.py HOST PORT PID MAXPDU CONNECTIONS
#
# Its deadlines stretch by the build's test time scale
# (WEV_TEST_TIME_SCALE), as the test's own do.
import os
import random
import socket
import sys
import time

import ldap

host, port, pid, maxpdu, nconn = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
url = "ldap://%s:%d" % (host, port)
BASE = "dc=example,dc=com"
SCALE = max(1, int(os.environ.get("WEV_TEST_TIME_SCALE", "1") or 1))
# The sanitizers' shadow memory grows with the server's own (the build's factor).
MEMORY_SCALE = max(1, int(os.environ.get("WEV_TEST_MEMORY_SCALE", "1") or 1))
ADMIN = ("cn=admin," + BASE, "secret")


def fail(what):
    print("FAILED:", what)
    sys.exit(1)


def rss_kb():
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    fail("server process gone")


def fds():
    return len(os.listdir("/proc/%d/fd" % pid))


def served(what):
    try:
        l = ldap.initialize(url)
        l.set_option(ldap.OPT_NETWORK_TIMEOUT, 30 * SCALE)
        l.set_option(ldap.OPT_TIMEOUT, 30 * SCALE)
        l.simple_bind_s(*ADMIN)
        r = l.search_s("ou=people," + BASE, ldap.SCOPE_BASE, "(objectClass=*)", ["ou"])
        l.unbind_s()
        if len(r) != 1:
            fail("%s: unexpected answer %r" % (what, r))
    except ldap.LDAPError as e:
        fail("%s: an ordinary client was not served: %s" % (what, e))


def closed_by_server(sock, timeout=15.0):
    """True when the server ends the connection within timeout (scaled)."""
    timeout *= SCALE
    sock.settimeout(timeout)
    end = time.time() + timeout
    try:
        while time.time() < end:
            if not sock.recv(65536):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False
    return False


def server_side_open(sock):
    """True while the server's end of sock is still established."""
    mine = sock.getsockname()[1]
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote, state = fields[1], fields[2], fields[3]
            if int(local.split(":")[1], 16) == port and int(remote.split(":")[1], 16) == mine:
                return state == "01"
    return False


def server_gave_up(sock, timeout):
    """Waits, without reading, until the server has ended its side of sock
    (within timeout, scaled): reading earlier would open the window and let
    a stalled write go on."""
    end = time.time() + timeout * SCALE
    while time.time() < end:
        if not server_side_open(sock):
            return True
        time.sleep(0.1)
    return False


def connect(rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect((host, port))
    return s


def ber_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + ber_len(len(body)) + body


def msg(msgid, op):
    return tlv(0x30, tlv(0x02, bytes([msgid])) + op)


def search_all(msgid):
    body = (tlv(0x04, BASE.encode()) + tlv(0x0a, b"\x02") + tlv(0x0a, b"\x00") + tlv(0x02, b"\x00") +
            tlv(0x02, b"\x00") + tlv(0x01, b"\x00") + tlv(0x87, b"objectClass") + tlv(0x30, b""))
    return msg(msgid, tlv(0x63, body))


bind = msg(1, tlv(0x60, tlv(0x02, b"\x03") + tlv(0x04, ADMIN[0].encode()) + tlv(0x80, ADMIN[1].encode())))

# Entries whose subtree search gives a few hundred kilobytes of output.
l = ldap.initialize(url)
l.simple_bind_s(*ADMIN)
l.add_s(BASE, [("objectClass", [b"dcObject", b"organization"]), ("dc", [b"example"]), ("o", [b"Example"])])
l.add_s("ou=people," + BASE, [("objectClass", [b"organizationalUnit"]), ("ou", [b"people"])])
for i in range(300):
    l.add_s("cn=u%d,ou=people,%s" % (i, BASE),
            [("objectClass", [b"person"]), ("cn", [b"u%d" % i]), ("sn", [b"x"]), ("description", [b"d" * 1000])])
for _ in range(3):
    l.search_s(BASE, ldap.SCOPE_SUBTREE, "(objectClass=*)")
l.unbind_s()
base_rss, base_fds = rss_kb(), fds()

# 1. Messages that are not whole or not LDAP: that connection ends, the
# server goes on.
cases = [
    ("truncated bind, then the client stops sending", bind[:-3], True),
    ("length past the maximum (4-octet length)", b"\x30\x84\x7f\xff\xff\xff" + b"\x00" * 100, False),
    ("length just past the maximum", b"\x30\x83" + (maxpdu + 1).to_bytes(3, "big"), False),
    ("unknown operation tag", b"\x30\x05\x02\x01\x01\x45\x00", False),
    ("an element longer than its message", b"\x30\x06\x02\x01\x01\x4a\x05\x61", False),
    ("indefinite length", b"\x30\x80\x02\x01\x01\x00\x00", False),
    ("not LDAP at all", b"GET / HTTP/1.0\r\n\r\n", False),
    ("a good bind and then garbage", bind + b"\x30\x03\x02\x01", True),
]
for what, data, halfclose in cases:
    s = connect()
    s.sendall(data)
    if halfclose:
        s.shutdown(socket.SHUT_WR)
    if not closed_by_server(s):
        fail("%s: the connection stayed open" % what)
    s.close()
    served(what)

# Random messages: each is answered or ends its connection.
rnd = random.Random(50)
for i in range(300):
    body = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 60)))
    s = connect()
    try:
        s.sendall(tlv(0x30, body))
        s.shutdown(socket.SHUT_WR)
        closed_by_server(s)
    except OSError:
        pass
    s.close()
served("random messages")

# 2. Many connections opened and dropped, in waves: some say nothing, some
# send half a message, some reset the connection.
start = time.time()
left = nconn
while left > 0:
    wave = []
    for i in range(min(250, left)):
        s = connect()
        if i % 3 == 1:
            s.send(bind[:5])
        wave.append(s)
    for i, s in enumerate(wave):
        if i % 3 == 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
    left -= len(wave)
served("%d connections opened and dropped" % nconn)
# The server closes the dropped connections as it comes to them.
end = time.time() + 30 * SCALE
while fds() > base_fds + 2 and time.time() < end:
    time.sleep(0.1)
if fds() > base_fds + 2:
    fail("descriptors stay open after the dropped connections: %d, before %d" % (fds(), base_fds))
print("connections: %d opened and dropped in %.1f s" % (nconn, time.time() - start))

# 3. Clients that never read their results: each sends many large searches
# and reads nothing. Others are served meanwhile; the server's memory stays
# bounded; the silent clients are cut off after the write timeout.
silent = []
for _ in range(4):
    s = connect(rcvbuf=4096)
    s.sendall(bind + b"".join(search_all(i) for i in range(2, 60)))
    silent.append(s)
# Slow readers: a few hundred bytes now and then, enough to keep a write
# going, never enough to finish it in time.
slow = []
for _ in range(3):
    s = connect(rcvbuf=4096)
    s.sendall(bind + b"".join(search_all(i) for i in range(2, 30)))
    s.setblocking(False)
    slow.append(s)
def read_slowly():
    for s in slow:
        try:
            s.recv(300)
        except (BlockingIOError, OSError):
            pass
peak = 0
for i in range(10):
    read_slowly()
    served("while clients do not read (%d)" % i)
    peak = max(peak, rss_kb())
    time.sleep(0.2)
for s in slow:
    s.close()
if peak - base_rss > 64 * 1024 * MEMORY_SCALE:
    fail("memory grew by %d kB while clients did not read" % (peak - base_rss))
# The server gives up on each after its write timeout (2 s, scaled); on a
# loaded machine the searches may take a while to fill the socket first.
for s in silent:
    if not server_gave_up(s, 60.0):
        fail("a client that never reads was never cut off")
for s in silent:
    # What the server had sent is drained, then the end.
    if not closed_by_server(s):
        fail("a client that never reads was never cut off")
    s.close()
served("after the silent clients")
print("memory: %d kB before, %d kB at most while clients did not read" % (base_rss, peak))
print("ok")
