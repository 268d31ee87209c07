# sasl_peer.py - a scripted LDAP peer for the client SASL mechanisms: it
# answers bind requests on loopback by a plan, one step per bind of a
# connection, and checks the answers with Python's own hashes.
#
#   python3 sasl_peer.py LOG PASSWORD STEP...
#
# It prints its port, then serves connections one after the other until it
# is killed; every bind request is logged to LOG as a JSON line. A step:
#   chal:<text>   result 14 with <text> as the challenge (\x.. escapes)
#   raw:<rc>:<t>  result <rc> with <t> as credentials ("-" for none)
#   digest:<how>  checks a DIGEST-MD5 response against PASSWORD: a wrong
#                 one gets 49; else <how>: ok14 / ok0 the right rspauth with
#                 14 / 0, bad14 / bad0 a wrong one, none0 0 without
#                 credentials, other14 14 with credentials but no rspauth
#   cram          checks a CRAM-MD5 answer (bare hex HMAC-MD5 of the last
#                 challenge): 0 or 49
#   done          result 0
import hashlib, hmac, json, os, socket, sys

log_path, password = sys.argv[1], os.fsencode(sys.argv[2])
plan = sys.argv[3:]


def unescape(t):
    return t.encode('latin-1').decode('unicode_escape').encode('latin-1')


def read_tlv(buf, pos):
    tag = buf[pos]
    pos += 1
    n = buf[pos]
    pos += 1
    if n & 0x80:
        k = n & 0x7f
        n = int.from_bytes(buf[pos:pos + k], 'big')
        pos += k
    return tag, buf[pos:pos + n], pos + n


def length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + length(len(body)) + body


def integer(tag, v):
    return tlv(tag, v.to_bytes(max(1, (v.bit_length() + 8) // 8), 'big', signed=True))


def response(msgid, rc, creds):
    body = integer(0x0a, rc) + tlv(0x04, b'') + tlv(0x04, b'')
    if creds is not None:
        body += tlv(0x87, creds)
    return tlv(0x30, integer(0x02, msgid) + tlv(0x61, body))


def directives(text):
    out, i, s = {}, 0, text.decode('latin-1')
    while i < len(s):
        while i < len(s) and s[i] in ' ,\t':
            i += 1
        j = s.index('=', i)
        name = s[i:j].strip()
        i = j + 1
        val = ''
        if i < len(s) and s[i] == '"':
            i += 1
            while s[i] != '"':
                if s[i] == '\\':
                    i += 1
                val += s[i]
                i += 1
            i += 1
        else:
            while i < len(s) and s[i] != ',':
                val += s[i]
                i += 1
        out.setdefault(name, val)
    return out


def md5(b):
    return hashlib.md5(b).digest()


def hexmd5(b):
    return hashlib.md5(b).hexdigest().encode()


def digest_values(d):
    a1 = md5(d['username'].encode('latin-1') + b':' + d['realm'].encode('latin-1') + b':' + password)
    a1 += b':' + d['nonce'].encode() + b':' + d['cnonce'].encode()
    if 'authzid' in d:
        a1 += b':' + d['authzid'].encode('latin-1')
    ha1 = hexmd5(a1)
    tail = b':' + d['nonce'].encode() + b':00000001:' + d['cnonce'].encode() + b':auth:'
    resp = hexmd5(ha1 + tail + hexmd5(b'AUTHENTICATE:' + d['digest-uri'].encode()))
    rsp = hexmd5(ha1 + tail + hexmd5(b':' + d['digest-uri'].encode()))
    return resp.decode(), rsp.decode()


def answer(step, creds, state):
    if step.startswith('chal:'):
        state['chal'] = unescape(step[5:])
        return 14, state['chal']
    if step.startswith('raw:'):
        _, rc, t = step.split(':', 2)
        return int(rc), None if t == '-' else unescape(t)
    if step == 'cram':
        want = hmac.new(password, state.get('chal', b''), hashlib.md5).hexdigest().encode()
        return (0 if creds == want else 49), None
    if step.startswith('digest:'):
        how = step[7:]
        try:
            d = directives(creds or b'')
            resp, rsp = digest_values(d)
        except (KeyError, ValueError, IndexError):
            return 2, None
        if d.get('response') != resp:
            return 49, None
        good = b'rspauth=' + rsp.encode()
        bad = b'rspauth=' + b'0' * 32
        return {'ok14': (14, good), 'ok0': (0, good), 'bad14': (14, bad), 'bad0': (0, bad),
                'none0': (0, None), 'other14': (14, b'foo=bar')}[how]
    return 0, None


def serve(conn):
    buf, state, n = b'', {}, 0
    while True:
        while True:
            if len(buf) >= 2:
                try:
                    _, _, end = read_tlv(buf, 0)
                    if end <= len(buf):
                        break
                except IndexError:
                    pass
            more = conn.recv(65536)
            if not more:
                return
            buf += more
        tag, msg, end = read_tlv(buf, 0)
        buf = buf[end:]
        _, mid, p = read_tlv(msg, 0)
        msgid = int.from_bytes(mid, 'big')
        op, body, p2 = read_tlv(msg, p)
        if op != 0x60:
            return
        controls = p2 < len(msg)
        _, _, q = read_tlv(body, 0)
        _, dn, q = read_tlv(body, q)
        atag, auth, _ = read_tlv(body, q)
        rec = {'dn': dn.decode('latin-1'), 'controls': controls}
        creds = None
        if atag == 0xa3:
            _, mech, r = read_tlv(auth, 0)
            rec['mech'] = mech.decode()
            if r < len(auth):
                _, creds, _ = read_tlv(auth, r)
                rec['creds'] = creds.decode('latin-1')
        step = plan[n] if n < len(plan) else 'done'
        n += 1
        rc, out = answer(step, creds, state)
        rec['rc'] = rc
        with open(log_path, 'a') as f:
            f.write(json.dumps(rec) + '\n')
        conn.sendall(response(msgid, rc, out))


s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    try:
        serve(c)
    except Exception as e:  # a broken client ends its connection only
        with open(log_path, 'a') as f:
            f.write(json.dumps({'error': str(e)}) + '\n')
    c.close()
