#!/usr/bin/python3
"""fake_consumer.py PORT MODE_FILE - a consumer that answers a supplier's
agent as a server would (binds, searches and updates succeed) and answers
the cascading control request as MODE_FILE says at that moment: "ok" (a
value with result 0), "protocol" (an LDAP result 2, as a server that does
not know the request), "32" (a value with result 32 naming this server).
"""
import os
import socket
import sys
import threading

PORT, MODE_FILE = int(sys.argv[1]), sys.argv[2]


def length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + length(len(body)) + body


def integer(tag, n):
    return tlv(tag, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True))


def octets(tag, s):
    return tlv(tag, s.encode() if isinstance(s, str) else s)


def read_tlv(data, at):
    """(tag, body start, end) of the element at at, or None when incomplete."""
    if at + 2 > len(data):
        return None
    tag, n, at = data[at], data[at + 1], at + 2
    if n & 0x80:
        k = n & 0x7F
        if at + k > len(data):
            return None
        n, at = int.from_bytes(data[at:at + k], "big"), at + k
    return (tag, at, at + n) if at + n <= len(data) else None


def result(msgid, op, code, extra=b""):
    body = tlv(0x0A, bytes([code])) + octets(0x04, "") + octets(0x04, "") + extra
    return tlv(0x30, integer(0x02, msgid) + tlv(op, body))


def mode():
    try:
        with open(MODE_FILE) as f:
            return f.read().strip() or "ok"
    except OSError:
        return "ok"


def answer(msgid, op):
    if op == 0x60:  # bind
        return result(msgid, 0x61, 0)
    if op == 0x63:  # search: no entries
        return result(msgid, 0x65, 0)
    if op in (0x66, 0x68, 0x6C):  # modify, add, modify DN
        return result(msgid, op + 1, 0)
    if op == 0x4A:  # delete
        return result(msgid, 0x6B, 0)
    if op == 0x77:  # extended
        m = mode()
        if m == "protocol":
            return result(msgid, 0x78, 2)
        code, text, failed = (32, "No such object", "cn=below") if m == "32" else (0, "", "")
        value = tlv(0x30, integer(0x02, code) + octets(0x04, text) + octets(0x04, "fake") + octets(0x04, failed))
        return result(msgid, 0x78, 0, octets(0x8A, "1.3.6.1.4.1.32473.1.12.15") + octets(0x8B, value))
    return None


def serve(conn):
    data = b""
    with conn:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
            while True:
                outer = read_tlv(data, 0)
                if not outer:
                    break
                _, start, end = outer
                idel = read_tlv(data, start)
                msgid = int.from_bytes(data[idel[1]:idel[2]], "big")
                op = data[idel[2]]
                data = data[end:]
                if op == 0x42:  # unbind
                    return
                reply = answer(msgid, op)
                if reply:
                    conn.sendall(reply)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", PORT))
listener.listen(16)
print("listening", flush=True)
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
