#!/usr/bin/python3
"""backsql_peer.py - a slapd with back_sql on a PostgreSQL cluster of its
own, for the load program.

  backsql_peer.py --dir DIR

Makes in DIR (which must not exist): a cluster of the machine's PostgreSQL
(default settings: durable commits), run by the account postgres, with the
back end's metadata tables and the tables of people and units they map; an
ODBC data source for it; and a slapd serving dc=example,dc=com (in memory)
with ou=people,dc=example,dc=com in the database, administrator
cn=admin,dc=example,dc=com with the password "secret". Prints the LDAP URL
on a line of its own and runs until SIGTERM, then stops both.
"""
import argparse
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

SUFFIX = "dc=example,dc=com"

# The metadata tables as the back end reads them, and one table per mapped
# object class. Every value write is one UPDATE of the class's row.
SCHEMA = """
CREATE TABLE ldap_oc_mappings (id serial PRIMARY KEY, name varchar(64) NOT NULL, keytbl varchar(64) NOT NULL,
  keycol varchar(64) NOT NULL, create_proc varchar(255), delete_proc varchar(255), expect_return int NOT NULL);
CREATE TABLE ldap_attr_mappings (id serial PRIMARY KEY, oc_map_id int NOT NULL REFERENCES ldap_oc_mappings(id),
  name varchar(255) NOT NULL, sel_expr varchar(255) NOT NULL, sel_expr_u varchar(255), from_tbls varchar(255) NOT NULL,
  join_where varchar(255), add_proc varchar(255), delete_proc varchar(255), param_order int NOT NULL,
  expect_return int NOT NULL);
CREATE TABLE ldap_entries (id serial PRIMARY KEY, dn varchar(255) NOT NULL,
  oc_map_id int NOT NULL REFERENCES ldap_oc_mappings(id), parent int NOT NULL, keyval int NOT NULL,
  UNIQUE (oc_map_id, keyval), UNIQUE (dn));
CREATE INDEX ldap_entries_udn ON ldap_entries (upper(dn));
CREATE INDEX ldap_entries_parent ON ldap_entries (parent);
CREATE TABLE ldap_entry_objclasses (entry_id int NOT NULL REFERENCES ldap_entries(id), oc_name varchar(64));
CREATE INDEX ldap_entry_objclasses_id ON ldap_entry_objclasses (entry_id);

CREATE TABLE persons (id serial PRIMARY KEY, uid varchar(64), cn varchar(255), sn varchar(255),
  userpassword varchar(255), description varchar(255));
CREATE INDEX persons_uid ON persons (upper(uid));
CREATE INDEX persons_sn ON persons (upper(sn));
CREATE TABLE units (id serial PRIMARY KEY, ou varchar(255));
CREATE FUNCTION create_person() RETURNS int AS 'INSERT INTO persons DEFAULT VALUES RETURNING id' LANGUAGE sql;
CREATE FUNCTION create_unit() RETURNS int AS 'INSERT INTO units DEFAULT VALUES RETURNING id' LANGUAGE sql;

INSERT INTO ldap_oc_mappings (id, name, keytbl, keycol, create_proc, delete_proc, expect_return) VALUES
  (1, 'inetOrgPerson', 'persons', 'id', 'SELECT create_person()', 'DELETE FROM persons WHERE id=?', 0),
  (2, 'organizationalUnit', 'units', 'id', 'SELECT create_unit()', 'DELETE FROM units WHERE id=?', 0);
"""

PERSON_ATTRS = ["uid", "cn", "sn", "userPassword", "description"]


def attr_rows():
    rows = []
    n = 0
    for oc, table, attrs in ((1, "persons", PERSON_ATTRS), (2, "units", ["ou"])):
        for a in attrs:
            n += 1
            col = "%s.%s" % (table, a.lower())
            rows.append("(%d, %d, '%s', '%s', 'upper(%s)', '%s', NULL, 'UPDATE %s SET %s=? WHERE id=?', "
                        "'UPDATE %s SET %s=NULL WHERE %s=? AND id=?', 3, 0)"
                        % (n, oc, a, col, col, table, table, a.lower(), table, a.lower(), a.lower()))
    return ("INSERT INTO ldap_attr_mappings (id, oc_map_id, name, sel_expr, sel_expr_u, from_tbls, join_where, "
            "add_proc, delete_proc, param_order, expect_return) VALUES\n  " + ",\n  ".join(rows) + ";\n")


SEED = """
INSERT INTO units (id, ou) VALUES (1, 'people');
SELECT setval('units_id_seq', 1);
INSERT INTO ldap_entries (id, dn, oc_map_id, parent, keyval) VALUES (1, 'ou=people,%s', 2, 0, 1);
SELECT setval('ldap_entries_id_seq', 1);
INSERT INTO ldap_entry_objclasses (entry_id, oc_name) VALUES (1, 'top');
""" % SUFFIX


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pg_bin(program):
    for d in sorted(os.listdir("/usr/lib/postgresql"), reverse=True):
        p = os.path.join("/usr/lib/postgresql", d, "bin", program)
        if os.access(p, os.X_OK):
            return p
    return shutil.which(program)


def as_postgres():
    pw = pwd.getpwnam("postgres")

    def drop():
        os.setgid(pw.pw_gid)
        os.setuid(pw.pw_uid)
    return drop


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit("backsql_peer: %s failed: %s" % (cmd[0], (r.stderr or r.stdout).strip()))
    return r


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    args = p.parse_args()
    d = os.path.abspath(args.dir)
    os.makedirs(d)
    pgdata = os.path.join(d, "pg")
    pw = pwd.getpwnam("postgres")
    os.makedirs(pgdata, mode=0o700)
    os.chown(pgdata, pw.pw_uid, pw.pw_gid)
    os.chmod(d, 0o755)
    pgport = free_port()
    run([pg_bin("initdb"), "-D", pgdata, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--locale=C"],
        preexec_fn=as_postgres())
    run([pg_bin("pg_ctl"), "-D", pgdata, "-l", os.path.join(pgdata, "server.log"), "-w", "-o",
         "-p %d -k %s -c listen_addresses=127.0.0.1" % (pgport, pgdata), "start"], preexec_fn=as_postgres())
    slapd = None
    try:
        env = dict(os.environ, PGHOST="127.0.0.1", PGPORT=str(pgport), PGUSER="postgres")
        run([pg_bin("psql"), "-X", "-q", "-d", "postgres", "-c", "CREATE DATABASE ldap"], env=env)
        run([pg_bin("psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", "ldap"], env=env,
            input=SCHEMA + attr_rows() + SEED)
        with open(os.path.join(d, "odbc.ini"), "w") as f:
            f.write("[wevbench]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nServername=127.0.0.1\n"
                    "Port=%d\nDatabase=ldap\nUsername=postgres\nPassword=\n" % pgport)
        open(os.path.join(d, "odbcinst.ini"), "w").close()
        port = free_port()
        with open(os.path.join(d, "slapd.conf"), "w") as f:
            f.write("".join("include /etc/ldap/schema/%s.schema\n" % s for s in ("core", "cosine", "inetorgperson")))
            f.write("pidfile %s/slapd.pid\nmodulepath /usr/lib/ldap\nmoduleload back_sql\n"
                    "sizelimit unlimited\n"
                    "database sql\nsuffix \"%s\"\nrootdn \"cn=admin,%s\"\nrootpw secret\n"
                    "dbname wevbench\ndbuser postgres\ndbpasswd x\n"
                    "upper_func \"upper\"\nstrcast_func \"text\"\nconcat_pattern \"?||?\"\n"
                    "has_ldapinfo_dn_ru no\nbaseObject %s/base.ldif\n" % (d, SUFFIX, SUFFIX, d))
        with open(os.path.join(d, "base.ldif"), "w") as f:
            f.write("dn: %s\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: Example\n" % SUFFIX)
        senv = dict(os.environ, ODBCINI=os.path.join(d, "odbc.ini"), ODBCSYSINI=d)
        slapd = subprocess.Popen(["/usr/sbin/slapd", "-d", "0", "-f", os.path.join(d, "slapd.conf"),
                                  "-h", "ldap://127.0.0.1:%d/" % port], env=senv)
        for _ in range(300):
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    break
            if slapd.poll() is not None:
                sys.exit("backsql_peer: slapd ended (%d)" % slapd.returncode)
            time.sleep(0.1)
        print("ldap://127.0.0.1:%d" % port, flush=True)
        signal.signal(signal.SIGTERM, lambda *_: slapd.terminate())
        slapd.wait()
    finally:
        if slapd and slapd.poll() is None:
            slapd.kill()
        subprocess.run([pg_bin("pg_ctl"), "-D", pgdata, "-m", "fast", "-w", "stop"], preexec_fn=as_postgres(),
                       capture_output=True)


if __name__ == "__main__":
    main()
