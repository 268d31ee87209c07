"""A python-ldap client for the transaction wire test.

Usage: txn_client.py URL COMMAND. Binds as cn=admin and runs one of:
  commit    start a transaction; add, delete and rename with the
            transaction control; end it with commit
  rollback  the same updates on other entries; end it with roll back
  groupsonly  delete cn=Gone with the modify-groups-only control
  groupsonlyrename  rename cn=Keep to cn=Kept with that control
  groupsonlyuser  the same rename of cn=RenamedC, bound as cn=Usr
Prints one line per answer ("add 0", "end 0", "modrdn 50", ...).
"""
import sys

import ldap
import ldap.controls
import ldap.extop

START = "1.3.6.1.4.1.32473.1.12.5"
END = "1.3.6.1.4.1.32473.1.12.6"
CONTROL = "1.3.6.1.4.1.32473.1.10.5"
GROUPS_ONLY = "1.3.6.1.4.1.32473.1.10.25"
SUFFIX = "o=tx"


def updates(conn, ctrl, tag):
    conn.add_ext_s("cn=New%s,%s" % (tag, SUFFIX),
                   [("objectclass", [b"person"]), ("cn", [b"New" + tag.encode()]), ("sn", [b"N"])],
                   serverctrls=[ctrl])
    print("add 0")
    conn.delete_ext_s("cn=Old%s,%s" % (tag, SUFFIX), serverctrls=[ctrl])
    print("delete 0")
    conn.rename_s("cn=Ren%s,%s" % (tag, SUFFIX), "cn=Renamed%s" % tag, delold=1, serverctrls=[ctrl])
    print("modrdn 0")


def groups_only_rename(conn, dn, rdn):
    try:
        conn.rename_s(dn, rdn, delold=0, serverctrls=[ldap.controls.LDAPControl(GROUPS_ONLY, True, None)])
        print("modrdn 0")
    except ldap.LDAPError as e:
        print("modrdn %d" % e.args[0].get("result", -1))


def main():
    url, command = sys.argv[1], sys.argv[2]
    conn = ldap.initialize(url)
    conn.protocol_version = 3
    if command == "groupsonlyuser":
        conn.simple_bind_s("cn=Usr,%s" % SUFFIX, "userpw")
        groups_only_rename(conn, "cn=RenamedC,%s" % SUFFIX, "cn=Other")
        return
    conn.simple_bind_s("cn=admin", "secret")
    if command == "groupsonlyrename":
        groups_only_rename(conn, "cn=Keep,%s" % SUFFIX, "cn=Kept")
        return
    if command == "groupsonly":
        conn.delete_ext_s("cn=Gone,%s" % SUFFIX,
                          serverctrls=[ldap.controls.LDAPControl(GROUPS_ONLY, True, None)])
        print("delete 0")
        return
    oid, tid = conn.extop_s(ldap.extop.ExtendedRequest(START, None))
    ctrl = ldap.controls.LDAPControl(CONTROL, True, encodedControlValue=tid)
    tag = "C" if command == "commit" else "R"
    updates(conn, ctrl, tag)
    flag = b"\x01" if command == "commit" else b"\x00"
    conn.extop_s(ldap.extop.ExtendedRequest(END, flag + tid))
    print("end 0")


if __name__ == "__main__":
    main()
