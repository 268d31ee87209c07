#!/usr/bin/python3
# A stand-in for the directory server, installed under its name: it writes
# the instance's pid file, listens on STUB_PORT of the loopback and answers
# every bind with success, and every search with none of its entries
# (so it is no server in configuration-only mode). A server-control request of option 1 (stop) is
# answered with success, and the stand-in ends STUB_STOP_SECONDS later,
# answering binds meanwhile. With the argument --silent it accepts
# connections and never answers anything.
import os
import select
import socket
import sys
import time

from pyasn1.codec.ber import decoder, encoder
from pyasn1_modules import rfc2251

port = int(os.environ['STUB_PORT'])
pid_file = os.environ['STUB_PID_FILE']
stop_seconds = float(os.environ.get('STUB_STOP_SECONDS', '8'))
silent = '--silent' in sys.argv

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', port))
listener.listen(64)
with open(pid_file, 'w') as f:
    f.write('%d\n' % os.getpid())
if os.environ.get('STUB_LOG'):
    with open(os.environ['STUB_LOG'], 'a') as f:
        f.write('started %d %s\n' % (os.getpid(), ' '.join(sys.argv[1:])))


def reply(conn, message_id, kind):
    m = rfc2251.LDAPMessage()
    m['messageID'] = message_id
    body = m['protocolOp'][kind]
    body['resultCode'] = 0
    body['matchedDN'] = ''
    body['errorMessage'] = ''
    conn.sendall(encoder.encode(m))


conns = {}
stop_at = None
while stop_at is None or time.time() < stop_at:
    ready, _, _ = select.select([listener] + list(conns), [], [], 0.1)
    for s in ready:
        if s is listener:
            c, _ = listener.accept()
            conns[c] = b''
            continue
        try:
            data = s.recv(65536)
        except OSError:
            data = b''
        if not data:
            conns.pop(s)
            s.close()
            continue
        if silent:
            continue
        buf = conns[s] + data
        while buf:
            try:
                m, buf = decoder.decode(buf, asn1Spec=rfc2251.LDAPMessage())
            except Exception:
                break
            op = m['protocolOp'].getName()
            mid = int(m['messageID'])
            if op == 'bindRequest':
                reply(s, mid, 'bindResponse')
            elif op == 'searchRequest':
                reply(s, mid, 'searchResDone')
            elif op == 'extendedReq':
                req = m['protocolOp']['extendedReq']['requestValue']
                value = bytes(req) if req.hasValue() else b''
                reply(s, mid, 'extendedResp')
                # SEQUENCE { INTEGER option, ... }: 30 len 02 01 option
                if len(value) > 4 and value[4] == 1 and stop_at is None:
                    stop_at = time.time() + stop_seconds
        if s in conns:
            conns[s] = buf
sys.exit(0)
