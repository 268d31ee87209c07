#!/usr/bin/python3
"""replica_control.py A_PORT B_PORT B_PID A_AUDIT B_AUDIT F_MODE - the cascading, queue and
error-log control operations over the wire (python3-ldap, values encoded
and decoded with pyasn1) on the chain A -> B -> C that the test made.

A supplies o=sample to B (agreement toB) and to F (toF, fake_consumer.py,
which answers the cascading request as F_MODE says) and has an agreement
toX whose consumer never answers; B supplies C (toC); C holds o=sample but no
context. B lost cn=e1..e3 behind A's back, so A logged three errors
(result 32) for its modifies of them for toB. Administrator cn=admin/secret, master
server cn=master/masterpw, ordinary user cn=reader,o=sample/readerpw.
Prints one line per failed check; exits 1 when any failed.
"""
import os
import re
import signal
import sys
import threading
import time

import ldap
from pyasn1.codec.ber import encoder
from pyasn1.type import univ

from replica_exop import SCALE, bind, check, encode, eventually, failures, request, seq

A, B = ("ldap://127.0.0.1:%s" % p for p in sys.argv[1:3])
B_PORT, B_PID = sys.argv[2], int(sys.argv[3])
A_AUDIT, B_AUDIT, F_MODE = sys.argv[4:7]
CASCADE, QUEUE, ERRLOG, AGMT = ("1.3.6.1.4.1.32473.1.12.%d" % n for n in (15, 17, 56, 16))
ERRLOG_ANSWER = "1.3.6.1.4.1.32473.1.12.57"
CONTEXT = "o=sample"


def trail(path):
    """The audit trail, its texts' line ends (written as \\0A) made plain again."""
    with open(path, errors="replace") as f:
        return f.read().replace("\\0A", "\n")


def audited(path, text):
    """Whether the audit trail holds the text, waiting for it."""
    return eventually(lambda: text in trail(path), 30)


def connections_to(port):
    """The established TCP connections (IPv4) to a local port's peer."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if r[3] == "01" and int(r[2].split(":")[1], 16) == int(port))


CascReq = seq(univ.Integer(), univ.OctetString(), univ.Integer())
CascAns = seq(univ.Integer(), univ.OctetString(), univ.OctetString(), univ.OctetString())
Triple = seq(univ.Integer(), univ.OctetString(), univ.OctetString())
QueueAns = seq(univ.Integer(), univ.OctetString(), univ.Integer())
AgmtReq = seq(univ.Integer(), univ.Integer(), univ.OctetString())


def first(c, dn, attr):
    res = c.search_s(dn, ldap.SCOPE_BASE, "(objectclass=*)", [attr])
    for _, attrs in res:
        for k, v in attrs.items():
            if k.lower() == attr.lower():
                return [x.decode().strip() for x in v]
    return []


adminA, adminB = bind(A, "cn=admin", "secret"), bind(B, "cn=admin", "secret")
reader = bind(A, "cn=reader,o=sample", "readerpw")
masterA = bind(A, "cn=master", "masterpw")
sub = first(adminA, "", "orv-serverId")[0]
TO_B = "cn=toB,cn=%s,orv-replicaGroup=default,o=sample" % sub
TO_X = "cn=toX,cn=%s,orv-replicaGroup=default,o=sample" % sub


def quiesced(c):
    return first(c, CONTEXT, "orv-replicationIsQuiesced")


def casc(c, action, dn, timeout):
    return request(c, CASCADE, encode(CascReq, action, dn, timeout), CascAns)


def casc_ok(got):
    return got[0] == 0 and got[1] == CASCADE and got[2][0] == 0 and got[2][1] == "" and got[2][2] != "" \
        and got[2][3] == ""


# ---- cascading control ----
got = casc(adminA, 0, CONTEXT, 0)
check(casc_ok(got), "cascade quiesce, timeout 0: %s" % (got,))
check(quiesced(adminA) == ["TRUE"] and quiesced(adminB) == ["TRUE"],
      "quiesce reached B: %s %s" % (quiesced(adminA), quiesced(adminB)))
got = casc(adminA, 0, "cn=below," + CONTEXT, 30)
check(casc_ok(got), "an already quiesced context, a DN below it, a timeout: %s" % (got,))
check(audited(B_AUDIT, "Action: Quiesce\nContext DN: o=sample\nTimeout: 0"), "timeout 0 passed on as 0")
got = casc(adminA, 1, CONTEXT, 30)
audited(B_AUDIT, "Action: Unquiesce")
left = [int(n) for n in re.findall(r"Action: Unquiesce\nContext DN: o=sample\nTimeout: (\d+)", trail(B_AUDIT))]
check(len(left) == 1 and 1 <= left[0] <= 30, "a timeout passed on as the seconds left: %s" % left)
check(audited(A_AUDIT, "Action: Unquiesce\nContext DN: o=sample\nTimeout: 30"), "the cascading request's audit text")
check(casc_ok(got) and quiesced(adminA) == ["FALSE"] and quiesced(adminB) == ["FALSE"],
      "cascade unquiesce: %s %s %s" % (got, quiesced(adminA), quiesced(adminB)))
got = casc(masterA, 0, CONTEXT, 0)
check(casc_ok(got) and quiesced(adminA) == ["TRUE"] and quiesced(adminB) == ["FALSE"],
      "a master's request to a master is not passed on: %s %s %s" % (got, quiesced(adminA), quiesced(adminB)))
casc(adminA, 1, CONTEXT, 0)
got = casc(reader, 2, CONTEXT, 0)
check(got[:2] == (0, CASCADE) and got[2][0] == 50, "an ordinary user: %s" % (got,))
got = casc(adminA, 2, CONTEXT, 10 * SCALE)
check(casc_ok(got), "replicate now: %s" % (got,))


def fake(mode):
    with open(F_MODE, "w") as f:
        f.write(mode)


fake("protocol")
got = casc(adminA, 2, CONTEXT, 10 * SCALE)
check(casc_ok(got), "a consumer answering 2: %s" % (got,))
fake("32")
got = casc(adminA, 2, CONTEXT, 10 * SCALE)
check(got == (0, CASCADE, (32, "No such object", "fake", "cn=below")), "a consumer's 32 reaches the client: %s" % (got,))
fake("ok")
for what, value, want in [
    ("action 4", encode(CascReq, 4, CONTEXT, 0), 2),
    ("a negative timeout", encode(CascReq, 0, CONTEXT, -1), 2),
    ("not decoded", encoder.encode(univ.OctetString(b"x")), 2),  # 84 inside, protocolError on the wire
]:
    got = request(adminA, CASCADE, value, CascAns)
    check(got[0] == want, "%s: %s, not %d" % (what, got, want))
got = casc(adminA, 0, "o=elsewhere", 0)
check(got[0] == 0 and got[2][0] == 32, "a DN no back end holds: %s" % (got,))
adminA.add_s("cn=w1,o=sample", [("objectclass", [b"person"]), ("cn", [b"w1"]), ("sn", [b"w"])])
got = casc(adminA, 3, CONTEXT, 60 * SCALE)
check(casc_ok(got), "wait once the consumers caught up: %s" % (got,))
check(adminB.search_s("cn=w1,o=sample", ldap.SCOPE_BASE) != [], "B has the entry after the wait")
# A consumer that stops answering: the wait ends with 85 at its stop time.
os.kill(B_PID, signal.SIGSTOP)
try:
    adminA.add_s("cn=w2,o=sample", [("objectclass", [b"person"]), ("cn", [b"w2"]), ("sn", [b"w"])])
    started = time.time()
    got = casc(adminA, 3, CONTEXT, 4)
    took = time.time() - started
    # Passing a request on to it ends at the stop time too (unquiesce: its
    # late arrival at B changes nothing).
    started = time.time()
    passed = casc(adminA, 1, CONTEXT, 3)
    passedTook = time.time() - started
finally:
    os.kill(B_PID, signal.SIGCONT)
check(got[0] == 0 and got[2][0] == 85 and got[2][3] == "127.0.0.1:" + B_PORT,
      "wait on a silent consumer: %s" % (got,))
check(3 <= took < 30 * SCALE, "the wait ended at its stop time: %.1f s" % took)
check(passed[0] == 0 and passed[2][0] == 85 and passed[2][3] == "", "passed to a silent consumer: %s" % (passed,))
check(2 <= passedTook < 30 * SCALE, "the passed request ended at its stop time: %.1f s" % passedTook)

# ---- error-log control ----
def errlog(c, action, eid, dn):
    return request(c, ERRLOG, encode(Triple, action, eid, dn), Triple)


def failed(dn=TO_B):
    """{error ID: (result, attempts, DN)} of the agreement's logged errors."""
    out = {}
    for v in first(adminA, dn, "orv-replicationFailedChanges"):
        f = v.split(" ")
        out[int(f[0])] = (int(f[2]), int(f[3]), f[6].lower())
    return out


f = failed()
ids = sorted(f)
check([f[i] for i in ids] == [(32, 1, "cn=e%d,o=sample" % n) for n in (1, 2, 3)], "three logged errors: %s" % f)
e1, e2 = (ids + [0, 0])[:2]
got = errlog(adminA, 2, "99", TO_B)
check(got == (0, ERRLOG_ANSWER, (16, "0", "Data for the requested error ID 99 could not be retrieved")),
      "show an unknown ID: %s" % (got,))
got = errlog(adminA, 2, str(e1), TO_B)
check(got[:2] == (0, ERRLOG_ANSWER) and got[2][:2] == (0, "1") and "dn: cn=e1,o=sample" in got[2][2].lower(),
      "show: %s" % (got,))
got = errlog(adminA, 3, str(e1), TO_X)
check(got[:2] == (0, ERRLOG_ANSWER) and got[2][:2] == (53, "0") and
      got[2][2].startswith("Error ID %d exists but is not logged for " % e1), "another agreement's ID: %s" % (got,))
got = errlog(adminA, 1, str(e1), TO_B)
check(got == (0, ERRLOG_ANSWER, (0, "0", "Retried NO error IDs")), "a retry failing again: %s" % (got,))
f = failed()
check(e1 not in f and len(f) == 3 and max(f) > max(ids) and f[max(f)] == (32, 2, "cn=e1,o=sample"),
      "re-logged under a new ID with one more attempt: %s" % f)
# A retry waiting on a silent consumer holds nothing the agreement's other
# users need: its status is read meanwhile.
e3 = ids[2] if len(ids) > 2 else 0
os.kill(B_PID, signal.SIGSTOP)
try:
    answer = []
    before = connections_to(B_PORT)
    retry = threading.Thread(target=lambda: answer.append(errlog(bind(A, "cn=admin", "secret"), 1, str(e3), TO_B)))
    retry.start()
    # The retry's own connection to B is up: its bind waits on B.
    check(eventually(lambda: connections_to(B_PORT) > before, 30), "the retry connected to B")
    started = time.time()
    state = first(adminA, TO_B, "orv-replicationState")
    took = time.time() - started
    # Far below the retry's own wait for B (a minute) when nothing waits on it.
    check(retry.is_alive() and took < 5 * SCALE, "status read during a retry: %s after %.1f s" % (state, took))
finally:
    os.kill(B_PID, signal.SIGCONT)
retry.join()
check(answer == [(0, ERRLOG_ANSWER, (0, "0", "Retried NO error IDs"))], "the retry once B answers: %s" % answer)
check(sorted(v for v in failed().values()) == [(32, 1, "cn=e2,o=sample"), (32, 2, "cn=e1,o=sample"),
                                               (32, 2, "cn=e3,o=sample")], "both re-logged: %s" % failed())
for what, action, dn, want in [("action 4", 4, TO_B, 2), ("no DN", 2, "", 2)]:
    got = errlog(adminA, action, "1", dn)
    check(got[0] == want and got[1] is None, "%s: %s" % (what, got))
got = errlog(reader, 3, "0", TO_B)
check(got[:2] == (0, ERRLOG_ANSWER) and got[2][0] == 50, "an ordinary user: %s" % (got,))

# ---- the consumer B down ----
os.kill(B_PID, signal.SIGTERM)


def ended(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return True
    return False


check(eventually(lambda: ended(B_PID), 60), "B ended on its stop signal")
got = casc(adminA, 0, CONTEXT, 20 * SCALE)
check(casc_ok(got), "a consumer that is down does not fail the request: %s" % (got,))
casc(adminA, 1, CONTEXT, 20 * SCALE)
got = errlog(adminA, 1, str(e2), TO_B)
# A retry that cannot reach the consumer fails and says why.
check(got[:2] == (0, ERRLOG_ANSWER) and got[2][:2] == (52, "0") and
      got[2][2].startswith("Retried NO error IDs: the connection to 127.0.0.1:%s failed: " % B_PORT),
      "retry with the consumer down: %s" % (got,))
check(failed().get(e2) == (32, 1, "cn=e2,o=sample"), "the attempts kept: %s" % failed())
got = errlog(adminA, 3, "0", TO_B)
check(got == (0, ERRLOG_ANSWER, (0, "3", "Successfully removed 3 error IDs")), "remove all: %s" % (got,))
check(failed() == {} and first(adminA, TO_B, "orv-replicationFailedChangeCount") == ["0"],
      "no logged failure left: %s %s" % (failed(), first(adminA, TO_B, "orv-replicationFailedChangeCount")))
# ---- queue control ----
Queue = seq(univ.Integer(), univ.OctetString(), univ.OctetString())


def queue(c, action, dn, cid):
    return request(c, QUEUE, encode(Queue, action, dn, cid), QueueAns)


def hold(flag):
    got = request(adminA, AGMT, encode(AgmtReq, 0 if flag else 1, 0, TO_B), Triple)
    check(got == (0, AGMT, (0, "", "")), "agreement control on toB: %s" % (got,))


# B is down by now: the queue control works on A alone. The suspension's
# own change of toB's entry is the first pending one, then q1..q3.
hold(True)
for n in (1, 2, 3):
    adminA.add_s("cn=q%d,o=sample" % n, [("objectclass", [b"person"]), ("cn", [b"q%d" % n]), ("sn", [b"q"])])
got = queue(adminA, 1, TO_B, "999999")
check(got[:2] == (0, QUEUE) and got[2][0] == 53 and got[2][2] == 0 and
      got[2][1].startswith("Requested change id <999999> does not match next change id <"), "skip a later ID: %s" % (got,))
nxt = int(got[2][1].split("<")[2].split(">")[0]) if got[2] else 0
got = queue(adminA, 1, TO_B, str(nxt))
check(got == (0, QUEUE, (0, "Number of changes skipped = 1.\n", 1)), "skip the next one: %s" % (got,))
got = queue(adminA, 0, TO_B, "")
check(got == (0, QUEUE, (0, "Number of changes skipped = 3.\n", 3)), "skip all: %s" % (got,))
check(first(adminA, TO_B, "orv-replicationLastChangeId") == [str(nxt + 3)],
      "last change ID: %s" % first(adminA, TO_B, "orv-replicationLastChangeId"))
last = first(adminA, TO_B, "orv-replicationLastResult")
check(len(last) == 1 and (" %d 0 add cn=q3,o=sample" % (nxt + 3)) in last[0].lower(), "last result: %s" % last)
got = queue(adminA, 0, TO_B, "")
check(got == (0, QUEUE, (0, "There are no pending changes to skip.\n", 0)), "nothing to skip (all): %s" % (got,))
got = queue(adminA, 1, TO_B, str(nxt + 4))
check(got == (0, QUEUE, (53, "There are no pending changes to skip.\n", 0)), "nothing to skip (one): %s" % (got,))
got = queue(adminA, 2, TO_B, "")
check(got[0] == 2 and got[1] is None, "action 2: %s" % (got,))
got = queue(adminA, 1, TO_B, "")
check(got[0] == 2 and got[1] is None, "skip one without an ID: %s" % (got,))
got = queue(reader, 0, TO_B, "")
check(got[:2] == (0, QUEUE) and got[2][0] == 50 and got[2][2] == 0, "an ordinary user: %s" % (got,))
got = queue(adminA, 0, "cn=nothing," + TO_B, "")
check(got[:2] == (0, QUEUE) and got[2][0] == 32, "no such agreement: %s" % (got,))
hold(False)
check(audited(A_AUDIT, "Skip: All\nAgreement DN: " + TO_B), "the queue request's audit text")
check(audited(A_AUDIT, "Skip: 999999\nAgreement DN: " + TO_B), "the queue request's audit text of one")
check(audited(A_AUDIT, "Replication Error Log Management Option: Remove\nReplication Error ID: ALL\n"
                       "Replication Agreement DN: " + TO_B), "the error-log request's audit text")

sys.exit(1 if failures else 0)
