#!/usr/bin/python3
# Decodes LDAP messages (one hex-encoded message a line, in the file named
# by the first argument) with pyasn1's LDAPv3 module and prints one line
# each: message ID, operation, result fields, the operation's own fields,
# the controls, and any bytes after the message.
import binascii
import sys

from pyasn1.codec.ber import decoder
from pyasn1_modules import rfc2251

RESULTS = {"bindResponse", "searchResDone", "modifyResponse", "addResponse", "delResponse",
           "modDNResponse", "compareResponse", "extendedResp"}

for line in open(sys.argv[1]):
    data = binascii.unhexlify(line.strip())
    try:
        m, rest = decoder.decode(data, asn1Spec=rfc2251.LDAPMessage())
    except Exception as e:  # noqa: BLE001 - any failure is the answer
        print("undecodable", type(e).__name__)
        continue
    op = m["protocolOp"]
    name = op.getName()
    body = op.getComponent()
    out = ["id=%d" % int(m["messageID"]), name]
    if name in RESULTS:
        out += ["code=%d" % int(body["resultCode"]), "matched=[%s]" % body["matchedDN"],
                "text=[%s]" % str(body["errorMessage"]).replace("\n", "\\n")]
        if body["referral"].hasValue():
            out.append("refs=" + ",".join(str(x) for x in body["referral"]))
    if name == "bindResponse" and body["serverSaslCreds"].hasValue():
        out.append("creds=[%s]" % bytes(body["serverSaslCreds"]).decode())
    if name == "extendedResp":
        out.append("name=[%s]" % body["responseName"] if body["responseName"].hasValue() else "noname")
        out.append("value=[%s]" % bytes(body["response"]).decode() if body["response"].hasValue() else "novalue")
    if name == "searchResEntry":
        out.append("dn=[%s]" % body["objectName"])
        for a in body["attributes"]:
            out.append("%s=%s" % (a["type"], ",".join(bytes(v).decode() for v in a["vals"])))
    if name == "searchResRef":
        out.append("urls=" + ",".join(str(u) for u in body))
    if m["controls"].hasValue():
        out.append("controls=" + ",".join(str(c["controlType"]) for c in m["controls"]))
    if rest:
        out.append("rest=%d" % len(rest))
    print(" ".join(out))
