#!/usr/bin/python3
# Extended requests to adminsvcd over python3-ldap, on one connection bound
# as the administrator (argv: port, output folder, and "anon" for no bind).
# Each line of stdin is one request: "servctl OPTION [ARGUMENTS]" (server
# control, INTEGER option), "trace OPTION [ARGUMENTS]" (trace control,
# ENUMERATED option), or "raw OID" (no value). Prints per request one line
# "RESULT RESPONSE-NAME CODE LENGTH" (CODE and LENGTH of the response
# value's integer and text, "-" without a value) and writes the text to
# <folder>/<n>.out.
import sys

import ldap
from ldap.extop import ExtendedRequest
from pyasn1.codec.ber import decoder
from pyasn1.type import univ

OIDS = {'servctl': '1.3.6.1.4.1.32473.1.12.26', 'trace': '1.3.6.1.4.1.32473.1.12.41'}


def ber_len(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(b)]) + b


def value(tag, option, args):
    a = args.encode()
    body = bytes([tag, 1, option]) + bytes([4]) + ber_len(len(a)) + a
    return bytes([0x30]) + ber_len(len(body)) + body


port, folder = sys.argv[1], sys.argv[2]
conn = ldap.initialize('ldap://127.0.0.1:' + port)
conn.protocol_version = 3
if len(sys.argv) < 4 or sys.argv[3] != 'anon':
    conn.simple_bind_s('cn=root', 'secret')
for n, line in enumerate(sys.stdin.read().split('\n'), 1):
    if not line:
        continue
    kind, rest = (line.split(' ', 1) + [''])[:2]
    if kind == 'raw':
        req = ExtendedRequest(rest, None)
    else:
        option, args = (rest.split(' ', 1) + [''])[:2]
        req = ExtendedRequest(OIDS[kind], value(0x02 if kind == 'servctl' else 0x0a, int(option), args))
    try:
        name, data = conn.extop_s(req)
        rc = 0
    except ldap.SERVER_DOWN:
        print('down')
        sys.stdout.flush()
        break
    except ldap.LDAPError as e:
        info = e.args[0] if e.args and isinstance(e.args[0], dict) else {}
        rc, name, data = info.get('result', -1), None, None
    code, text = '-', b''
    if data:
        seq, _ = decoder.decode(data)
        code, text = int(seq[0]), bytes(seq[1])
    with open('%s/%d.out' % (folder, n), 'wb') as f:
        f.write(text)
    print(rc, name or '-', code, len(text) if data else '-')
    sys.stdout.flush()
