# A scripted LDAP server for the xoprequest tests: it binds anybody (49
# for the password "wrong"), decodes the value of every extended request
# with pyasn1 and writes one line per request to the log, and answers each
# request as the reply file (JSON, read anew for every request) says for
# its OID: {"<oid>": {"rc": n, "oid": text or null, "value": expression or
# null, "msg": text}}; rc -1 ends the connection without an answer. Expressions build the reply value from I(n), E(n),
# B(b), S(text), SEQ(...) and RAW(hex).
#
# A modify request is logged with its DN and answered as "modify" says:
# {"modify": {"rc": n, "ref": [url, ...]}} (53 when not scripted).
#
#   python3 xop_peer.py <port file> <log file> <reply file> [address]
import json, socket, sys, threading

from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import univ

port_file, log_file, reply_file = sys.argv[1:4]
address = sys.argv[4] if len(sys.argv) > 4 else '127.0.0.1'
lock = threading.Lock()


# pyasn1 reads an ENUMERATED whose type it is not told as an INTEGER; this
# decoder keeps it apart, so that the log shows which of the two was sent.
class EnumeratedDecoder(decoder.IntegerDecoder):
    protoComponent = univ.Enumerated(0)


tag_map = dict(decoder.tagMap)
tag_map[univ.Enumerated.tagSet] = EnumeratedDecoder()
decode = decoder.Decoder(tag_map, decoder.typeMap)


def I(n): return univ.Integer(n)
def E(n): return univ.Enumerated(n)
def B(b): return univ.Boolean(b)
def S(t): return univ.OctetString(t.encode('utf-8') if isinstance(t, str) else t)
def SEQ(*items):
    s = univ.SequenceOf() if not items else univ.Sequence()
    for k, item in enumerate(items):
        s.setComponentByPosition(k, item)
    return s
class RAW(bytes):
    def __new__(cls, h): return bytes.__new__(cls, bytes.fromhex(h))


def encode(value):
    if value is None: return None
    if isinstance(value, bytes): return bytes(value)
    return encoder.encode(value)


def text(b):
    return "'" + ''.join(chr(c) if 32 <= c < 127 and c != 0x27 else '\\x%02x' % c for c in b) + "'"


def render(v):
    if isinstance(v, univ.Boolean): return 'T' if v else 'F'
    if isinstance(v, univ.Enumerated): return 'e%d' % int(v)
    if isinstance(v, univ.Integer): return str(int(v))
    if isinstance(v, univ.OctetString): return text(v.asOctets())
    if isinstance(v, (univ.Sequence, univ.SequenceOf)):
        return '{' + ','.join(render(v.getComponentByPosition(k)) for k in range(len(v))) + '}'
    return '?' + v.__class__.__name__


def decode_value(b):
    if b is None: return 'none'
    if not b: return 'empty'
    try:
        v, rest = decode(b)
    except Exception:
        return 'undecodable'
    return render(v) + (' +rest' if rest else '')


def tlv(tag, body):
    n = len(body)
    if n < 128: length = bytes([n])
    else:
        lb = n.to_bytes((n.bit_length() + 7) // 8, 'big')
        length = bytes([0x80 | len(lb)]) + lb
    return bytes([tag]) + length + body


def elements(data):
    """(tag, content) of each element of data."""
    out, at = [], 0
    while at < len(data):
        tag = data[at]; n = data[at + 1]; at += 2
        if n & 0x80:
            k = n & 0x7f; n = int.from_bytes(data[at:at + k], 'big'); at += k
        out.append((tag, data[at:at + n])); at += n
    return out


def read_message(sock):
    def need(n):
        b = b''
        while len(b) < n:
            part = sock.recv(n - len(b))
            if not part: raise EOFError
            b += part
        return b
    head = need(2)
    n = head[1]
    if n & 0x80:
        n = int.from_bytes(need(n & 0x7f), 'big')
    return elements(need(n))


def result(msgid, tag, rc, msg, extra=b''):
    body = tlv(0x0a, bytes([rc])) if rc < 128 else tlv(0x0a, rc.to_bytes(2, 'big'))
    body += tlv(0x04, b'') + tlv(0x04, msg.encode('utf-8')) + extra
    return tlv(0x30, encoder.encode(univ.Integer(msgid)) + tlv(tag, body))


def log(line):
    with lock, open(log_file, 'a') as f:
        f.write(line + '\n')


def control_text(controls):
    line = ''
    for c in controls:
        for ctag, cbody in elements(c):
            parts_c = elements(cbody)
            coid = parts_c[0][1].decode()
            crit = any(t == 0x01 and b != b'\x00' for t, b in parts_c[1:])
            cval = [b for t, b in parts_c[1:] if t == 0x04]
            line += ' ctl=%s:%s:%s' % (coid, 'T' if crit else 'F', text(cval[0]) if cval else '-')
    return line


def serve(sock):
    try:
        while True:
            parts = read_message(sock)
            msgid = int(decoder.decode(tlv(0x02, parts[0][1]))[0])
            tag, op = parts[1]
            controls = [c for t, c in parts[2:] if t == 0xa0]
            if tag == 0x42:
                return
            if tag == 0x60:
                fields = elements(op)
                dn = fields[1][1].decode('utf-8', 'replace')
                pw = fields[2][1]
                log('bind %s %s' % (text(fields[1][1]), text(pw)))
                sock.sendall(result(msgid, 0x61, 49 if pw == b'wrong' else 0, ''))
                continue
            if tag == 0x66:
                with open(reply_file) as f:
                    r = json.load(f).get('modify', {'rc': 53})
                log('modify %s' % text(elements(op)[0][1]) + control_text(controls))
                refs = b''.join(tlv(0x04, u.encode()) for u in r.get('ref', []))
                sock.sendall(result(msgid, 0x67, r['rc'], '', tlv(0xa3, refs) if refs else b''))
                continue
            if tag != 0x77:
                sock.sendall(result(msgid, tag + 1, 53, 'not served here'))
                continue
            fields = elements(op)
            oid = fields[0][1].decode()
            value = fields[1][1] if len(fields) > 1 else None
            log('xop %s %s' % (oid, decode_value(value)) + control_text(controls))
            with open(reply_file) as f:
                replies = json.load(f)
            r = replies.get(oid, {'rc': 2, 'oid': None, 'value': None, 'msg': 'unknown request'})
            if r.get('rc') == -1:
                return
            extra = b''
            if r.get('oid') is not None:
                extra += tlv(0x8a, r['oid'].encode())
            if r.get('value') is not None:
                extra += tlv(0x8b, encode(eval(r['value'])))
            sock.sendall(result(msgid, 0x78, r.get('rc', 0), r.get('msg', ''), extra))
    except (EOFError, ConnectionError):
        pass
    finally:
        sock.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((address, 0))
listener.listen(8)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(port_file + '.tmp', port_file)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
