"""replica_exop.py - what the replication tests' python3-ldap scripts share:
BER values built and read with pyasn1, binds, extended requests and the
list of failed checks, and waits stretched by the build's time scale."""
import os
import time

import ldap
from ldap.extop import ExtendedRequest
from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import namedtype, univ

failures = []

# The factor by which the test's build stretches what its tests wait for
# (1 in the plain build, more under the sanitizers).
SCALE = max(1, int(os.environ.get("WEV_TEST_TIME_SCALE") or 1))


def eventually(pred, seconds, interval=0.1):
    """Polls pred every interval seconds until it holds, for at most seconds
    (scaled); its last answer."""
    end = time.monotonic() + seconds * SCALE
    while not pred():
        if time.monotonic() >= end:
            return pred()
        time.sleep(interval)
    return True


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def seq(*types):
    class S(univ.Sequence):
        componentType = namedtype.NamedTypes(*(namedtype.NamedType("f%d" % i, t) for i, t in enumerate(types)))
    return S


def encode(shape, *values):
    v = shape()
    for i, x in enumerate(values):
        v["f%d" % i] = x
    return encoder.encode(v)


def bind(url, dn, pw):
    c = ldap.initialize(url)
    c.protocol_version = 3
    c.simple_bind_s(dn, pw)
    return c


def request(c, oid, value, shape):
    """(LDAP result, response name, the value's fields; None without a shape)."""
    try:
        name, v = c.extop_s(ExtendedRequest(oid, value))
    except ldap.LDAPError as e:
        return (e.args[0].get("result") if e.args and isinstance(e.args[0], dict) else None), None, None
    if shape is None:
        return 0, name, None
    answer, _ = decoder.decode(v, asn1Spec=shape())
    return 0, name, tuple(int(x) if isinstance(x, univ.Integer) else bytes(x).decode() for x in answer.values())
