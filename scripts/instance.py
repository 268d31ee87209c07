#!/usr/bin/python3
"""instance.py - bring up a directory server instance on the relational store.

On its first run in a directory it makes there: a PostgreSQL cluster of the
instance's own with the store's database, the database client's instance
files, the key stash files, the server configuration (the relational store
with one suffix, the administrator DN and a generated password, printed
once and kept in a 0600 file), and the instance's entry in the machine's
instance repository. Every run starts the cluster when it is down and then
orvslapd in the foreground; the first start adds the sample directory
(share/sample/sample.ldif) over LDAP. The URL to connect to is printed on a
line of its own. SIGINT or SIGTERM stops the server, then the cluster.
An instance made with --changelog also keeps a change log under
cn=changelog: a second store on a database of its own in the cluster.

Run as root (as ./run.sh is): the instance's owner account is made when
missing (the cluster and the server run as that account; the server takes
its identity before it reads anything). A server that ends with status 75
(every database connection lost) is started again once PostgreSQL
accepts connections.
"""
import argparse
import ctypes
import os
import pwd
import re
import secrets
import shutil
import signal
import socket
import string
import subprocess
import sys
import time

REPOSITORY = "/opt/ORV/ldap/wevinstinfo/wevinstances.ldif"
DB_ALIAS = "LDAPDB"
DB_NAME = "LDAPDB"
# The change log's store: a database of its own in the instance's cluster.
CL_DB_ALIAS = "LDAPCLOG"
CL_DB_NAME = "LDAPCLOG"
ADMIN_ROLE = "qx7adm"
# orvslapd's exit status when every pooled database connection was lost.
EXIT_DATABASE_LOST = 75
RDBM_DN = "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"
CONFIG_DB_DN = "cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"
SCHEMA_DB_DN = "cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"
CHANGELOG_DN = "cn=Change Log, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"
# The change-log plug-in, on the store's, the schema's and its own back end.
CHANGELOG_PLUGIN = "preoperation  libchangelog.so CLInit cn=changelog"
EVENTS_DN = "cn=Event Notification, cn=Configuration"
SERVER_LOG_DN = "cn=orvslapd, cn=Log Management, cn=Configuration"
# The back end that serves cn=configuration from the file.
CONFIG_PLUGIN = "database libconfstore.so config_backend_init"
# Reading and clearing the server's logs over LDAP (administrators only).
LOG_READER_PLUGIN = "extendedop libaccesslog.so LogAccessInit"
# The replication plug-in on the store's back end, its configuration and
# the entry naming its lost-and-found file.
REPLICATION_PLUGIN = "replication libreplica.so replInit"
REPL_CFG_DN = "CN=REPLICATION,CN=CONFIGURATION"
REPL_LOG_DN = "CN=REPLICATION,CN=LOG MANAGEMENT,CN=CONFIGURATION"
# The store's group evaluation and account status, which a proxy asks
# (the directory administrator only).
STORE_EXTOP_PLUGINS = ["extendedop libsqlstore.so initGroupEval", "extendedop libsqlstore.so initAccountStatus"]
# A consumer's master server: the DN and password its supplier binds with.
MASTER_DN = "cn=Master Server, cn=Configuration"
# The audit trail, when asked for (--audit).
AUDIT_PLUGIN = "audit libauditlog.so audit_init"
AUDIT_DN = "cn=Audit, cn=Log Management, cn=Configuration"
# Every kind of operation is recorded, successful or not, in the newest
# record format.
AUDIT_SETTINGS = [("orv-audit", ["TRUE"]), ("orv-auditVersion", ["3"]), ("orv-auditFailedOpOnly", ["FALSE"])] + [
    (a, ["TRUE"]) for a in ("orv-auditBind", "orv-auditUnBind", "orv-auditSearch", "orv-auditAdd", "orv-auditModify",
                            "orv-auditDelete", "orv-auditModifyDN", "orv-auditCompare", "orv-auditExtOp",
                            "orv-auditExtOpEvent")]
SCHEMA_FILES = ["V3.system.at", "V3.system.oc", "V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc",
                "V3.user.at", "V3.user.oc", "V3.ldapsyntaxes", "V3.matchingrules"]


def fail(text):
    print("instance: " + text, file=sys.stderr)
    sys.exit(1)


def child_env(extra=None):
    """The environment of the programs this script starts: a preload that
    brought the suite's libraries into this interpreter stays out of them."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(extra or {})
    return env


# What an entry held in the store's caches takes (the parsed entry, its
# DN-cache element and the filter-cache records of its searches), as
# measured on the load program's directory.
CACHED_ENTRY_BYTES = 2200


def cache_entries_for(megabytes):
    """The entry and DN cache size that fits the caches into megabytes."""
    return megabytes * 1024 * 1024 // CACHED_ENTRY_BYTES


def db_connections():
    """The directory's database connections: one for each worker the server
    runs (one per core when the configuration names no count), at least the
    10 of before, at most the store's 50; fewer left workers waiting for a
    connection under load."""
    return min(50, max(10, os.cpu_count() or 1))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def write_private(path, text, owner=None):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)
    if owner:
        os.chown(path, owner.pw_uid, owner.pw_gid)


def read_facts(path):
    facts = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if "=" in line:
                    k, v = line.rstrip("\n").split("=", 1)
                    facts[k] = v
    return facts


class Libraries:
    """The suite's own libraries, for the steps no program of the suite
    offers yet: the configuration file API, the key stash files and the
    database client."""

    def __init__(self, lib):
        self.cfg = ctypes.CDLL(os.path.join(lib, "libldifconf.so"))
        self.sec = ctypes.CDLL(os.path.join(lib, "libsecutil.so"))
        self.cfg.cfg_init.restype = ctypes.c_void_p
        self.cfg.cfg_set_option.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
        self.cfg.cfg_bind_s.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        self.cfg.cfg_add_s.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
        self.cfg.cfg_unbind.argtypes = [ctypes.c_void_p]
        self.sec.createKeyStashFiles.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                                 ctypes.POINTER(ctypes.c_void_p)]
        self.sec.setAESKeyData.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        self.sec.freeAesKeyData.argtypes = [ctypes.c_void_p]
        self.sec._slapd_utils_encode_buffer.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        self.sec._slapd_utils_encode_buffer_free.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
        self.qx7 = None
        self.lib = lib

    def key_stashes(self, cfg_file, dir_file):
        """Both key stash files from a new random seed; the configuration
        key's synchronisation value."""
        seed = "".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(32)).encode()
        sync = ctypes.c_void_p()
        rc = self.sec.createKeyStashFiles(cfg_file.encode(), dir_file.encode(), seed, ctypes.byref(sync))
        if rc != 0:
            fail("the key stash files could not be made (%d)" % rc)
        text = ctypes.string_at(sync.value).decode()
        ctypes.CDLL(None).free(sync)
        return text

    def masked(self, text):
        """The masked form the store reads its database password in."""
        out = ctypes.c_void_p()
        if self.sec._slapd_utils_encode_buffer(text.encode(), ctypes.byref(out)) != 0:
            fail("the database password cannot be encoded")
        value = ctypes.string_at(out.value).decode()
        self.sec._slapd_utils_encode_buffer_free(ctypes.byref(out))
        return value

    def add_entries(self, path, entries, key_file=None):
        """Entries (dn, [(attribute, [values])]) added through the
        configuration API, parents first; passwords encoded with the key
        data of key_file when given."""
        h = self.cfg.cfg_init()
        self.cfg.cfg_set_option(h, 1005, ctypes.c_char_p(path.encode()))
        kd = ctypes.c_void_p()
        if key_file:
            if self.sec.setAESKeyData(key_file.encode(), ctypes.byref(kd)) != 0:
                fail("the key stash file %s cannot be read" % key_file)
            self.cfg.cfg_set_option(h, 1007, kd)
        rc = self.cfg.cfg_bind_s(h, None, None, 128)
        if rc != 0:
            fail("the configuration file %s cannot be opened (%d)" % (path, rc))

        class LDAPMod(ctypes.Structure):
            _fields_ = [("mod_op", ctypes.c_int), ("mod_type", ctypes.c_char_p),
                        ("mod_values", ctypes.POINTER(ctypes.c_char_p)), ("mod_next", ctypes.c_void_p)]

        try:
            for dn, attrs in entries:
                keep = []
                mods = (ctypes.POINTER(LDAPMod) * (len(attrs) + 1))()
                for i, (name, values) in enumerate(attrs):
                    vals = (ctypes.c_char_p * (len(values) + 1))(*[v.encode() for v in values], None)
                    m = LDAPMod(0, name.encode(), vals, None)
                    keep += [vals, m]
                    mods[i] = ctypes.pointer(m)
                rc = self.cfg.cfg_add_s(h, dn.encode(), mods)
                if rc != 0:
                    fail("the entry %s cannot be added to %s (%d)" % (dn, path, rc))
        finally:
            self.cfg.cfg_unbind(h)
            if kd.value:
                self.sec.freeAesKeyData(kd)

    def delete_entry(self, path, dn):
        """An entry taken out of the file; none there is no failure (and no
        call, which would answer through an exception)."""
        with open(path) as f:
            wanted = re.sub(r"\s*,\s*", ",", dn.lower())
            if not any(re.sub(r"\s*,\s*", ",", line[4:].strip().lower()) == wanted
                       for line in f if line.lower().startswith("dn: ")):
                return
        h = self.cfg.cfg_init()
        self.cfg.cfg_set_option(h, 1005, ctypes.c_char_p(path.encode()))
        rc = self.cfg.cfg_bind_s(h, None, None, 128)
        if rc == 0:
            self.cfg.cfg_delete_s.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
            rc = self.cfg.cfg_delete_s(h, dn.encode())
        self.cfg.cfg_unbind(h)
        if rc not in (0, 32):
            fail("the entry %s of %s cannot be taken out (%d)" % (dn, path, rc))

    def add_value(self, path, dn, name, value):
        """One value added to an attribute of an entry of the file."""
        h = self.cfg.cfg_init()
        self.cfg.cfg_set_option(h, 1005, ctypes.c_char_p(path.encode()))
        rc = self.cfg.cfg_bind_s(h, None, None, 128)

        class LDAPMod(ctypes.Structure):
            _fields_ = [("mod_op", ctypes.c_int), ("mod_type", ctypes.c_char_p),
                        ("mod_values", ctypes.POINTER(ctypes.c_char_p)), ("mod_next", ctypes.c_void_p)]

        if rc == 0:
            vals = (ctypes.c_char_p * 2)(value.encode(), None)
            m = LDAPMod(0, name.encode(), vals, None)
            mods = (ctypes.POINTER(LDAPMod) * 2)(ctypes.pointer(m), None)
            self.cfg.cfg_modify_s.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
            rc = self.cfg.cfg_modify_s(h, dn.encode(), mods)
        self.cfg.cfg_unbind(h)
        if rc != 0:
            fail("the entry %s of %s cannot be changed (%d)" % (dn, path, rc))

    def name_is_valid(self, name):
        """The operating-system utilities' rule for instance names, which
        the server applies too."""
        oss = ctypes.CDLL(os.path.join(self.lib, "libossupport.so"))
        oss.isValidName.argtypes = [ctypes.c_char_p]
        oss.isValidName.restype = ctypes.c_bool
        return bool(oss.isValidName(name.encode()))

    def registered_locations(self, path, name):
        """The wev-instanceLocation values of the instance's entry in the
        repository at path, as the server finds it; None without one."""
        if not os.path.exists(path):
            return None
        # The search is one level below the container, which it needs: a
        # missing base is an exception inside the library, which the
        # sanitizer build's preloaded runtime cannot take in an interpreter.
        with open(path) as f:
            if "cn=wev instances" not in f.read().lower():
                return None
        c = self.cfg
        c.cfg_search_s.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                   ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p)]
        c.cfg_first_entry.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        c.cfg_first_entry.restype = ctypes.c_void_p
        c.cfg_get_values.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p]
        c.cfg_get_values.restype = ctypes.POINTER(ctypes.c_char_p)
        c.cfg_value_free.argtypes = [ctypes.POINTER(ctypes.c_char_p)]
        c.cfg_msgfree.argtypes = [ctypes.c_void_p]
        h = c.cfg_init()
        c.cfg_set_option(h, 1005, ctypes.c_char_p(path.encode()))
        rc = c.cfg_bind_s(h, None, None, 128)
        if rc != 0:
            c.cfg_unbind(h)
            fail("the instance repository %s cannot be read (%d)" % (path, rc))
        res = ctypes.c_void_p()
        try:
            # The name is an instance name (letters, digits, _): no filter syntax.
            rc = c.cfg_search_s(h, b"CN=WEV INSTANCES", 1, ("cn=%s" % name).encode(), None, 0, ctypes.byref(res))
            if rc == 32:
                return None
            if rc != 0:
                fail("the instance repository %s cannot be searched (%d)" % (path, rc))
            e = c.cfg_first_entry(h, res)
            if not e:
                return None
            vals = c.cfg_get_values(h, e, b"wev-instanceLocation")
            found = []
            i = 0
            while vals and vals[i]:
                found.append(vals[i].decode())
                i += 1
            if vals:
                c.cfg_value_free(vals)
            return found
        finally:
            if res.value:
                c.cfg_msgfree(res)
            c.cfg_unbind(h)

    def sql(self, alias, user, password, statement):
        """One statement through the database client, as the store's
        connections see the database."""
        if not self.qx7:
            self.qx7 = ctypes.CDLL(os.path.join(self.lib, "libqx7.so"))
        q = self.qx7
        env, dbc, stmt = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
        q.SQLAllocEnv(ctypes.byref(env))
        q.SQLAllocConnect(env, ctypes.byref(dbc))
        rc = q.SQLConnect(dbc, alias.encode(), -3, user.encode(), -3, password.encode(), -3)
        if rc not in (0, 1):
            fail("the database %s cannot be reached through the database client (%d)" % (alias, rc))
        q.SQLAllocStmt(dbc, ctypes.byref(stmt))
        rc = q.SQLExecDirect(stmt, statement.encode(), -3)
        q.SQLFreeStmt(stmt, 1)
        q.SQLDisconnect(dbc)
        q.SQLFreeConnect(dbc)
        q.SQLFreeEnv(env)
        return rc in (0, 1)


class Instance:
    def __init__(self, args, source):
        self.args = args
        self.source = source
        self.build = os.path.abspath(args.build)
        self.dir = os.path.abspath(args.dir or os.path.join(self.build, "instance"))
        self.name = args.name
        self.home = os.path.join(self.dir, "wevslapd-" + self.name)
        self.config = os.path.join(self.home, "etc", "orvslapd.conf")
        self.qxroot = os.path.join(self.dir, "client")  # the database client's installation
        self.qxhome = os.path.join(self.dir, "client", "home")
        self.pgdata = os.path.join(self.dir, "pg", "data")
        self.pgrun = os.path.join(self.dir, "pg", "run")
        self.facts_file = os.path.join(self.dir, "instance.facts")
        self.facts = read_facts(self.facts_file)
        self.libs = Libraries(os.path.join(self.build, "lib"))
        self.root = os.geteuid() == 0
        self.owner = None
        # The database client finds its instance and the crypto kit there,
        # here and in the server.
        os.environ["WEV_LDAP_HOME"] = self.qxroot
        os.environ["QX7INSTANCE"] = self.name

    # -- the owner --------------------------------------------------------
    def ensure_owner(self):
        if not self.root:
            self.owner = pwd.getpwuid(os.geteuid())
            return
        try:
            self.owner = pwd.getpwnam(self.name)
        except KeyError:
            r = subprocess.run(["useradd", "-r", "-M", "-U", "-d", self.home, "-s", "/usr/sbin/nologin", self.name],
                               env=child_env(), capture_output=True, text=True)
            if r.returncode != 0:
                fail("the owner account %s cannot be made: %s" % (self.name, r.stderr.strip()))
            self.owner = pwd.getpwnam(self.name)
        # The cluster and the server run as the owner, who must reach the
        # instance directory through its parents.
        parent = os.path.dirname(self.dir)
        while not os.path.exists(parent):
            parent = os.path.dirname(parent)
        if subprocess.run(["test", "-x", parent], preexec_fn=self.as_owner(), env=child_env()).returncode != 0:
            fail("the owner account %s cannot reach %s: choose a directory it can pass through" % (self.name, parent))

    def as_owner(self):
        if not self.root:
            return None
        uid, gid = self.owner.pw_uid, self.owner.pw_gid

        def drop():
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
        return drop

    def chown(self, path):
        if self.root:
            for top, dirs, files in os.walk(path):
                os.chown(top, self.owner.pw_uid, self.owner.pw_gid)
                for f in files:
                    os.lchown(os.path.join(top, f), self.owner.pw_uid, self.owner.pw_gid)

    # -- PostgreSQL -------------------------------------------------------
    def pg_bin(self, program):
        for d in sorted(os.listdir("/usr/lib/postgresql"), reverse=True) if os.path.isdir("/usr/lib/postgresql") else []:
            p = os.path.join("/usr/lib/postgresql", d, "bin", program)
            if os.access(p, os.X_OK):
                return p
        p = shutil.which(program)
        if not p:
            fail("the PostgreSQL program %s is not installed" % program)
        return p

    def pg_env(self):
        return child_env({"PGPASSWORD": self.dbpassword, "PGHOST": "127.0.0.1",
                          "PGPORT": self.facts["pgport"], "PGUSER": self.name})

    def psql(self, db, sql):
        # The statements go on standard input: a password in them stays off
        # the command line that every user of the machine can read.
        r = subprocess.run([self.pg_bin("psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db, "-f", "-"],
                           input=sql, env=self.pg_env(), capture_output=True, text=True)
        if r.returncode != 0:
            fail("the database step failed: %s" % r.stderr.strip())

    def pg_running(self):
        return self.postmaster_pid() is not None

    def postmaster_pid(self):
        try:
            with open(os.path.join(self.pgdata, "postmaster.pid")) as f:
                pid = int(f.readline())
            os.kill(pid, 0)
            return pid
        except (OSError, ValueError):
            return None

    def pg_start(self):
        if self.pg_running():
            return
        log = os.path.join(self.dir, "pg", "server.log")
        r = subprocess.run([self.pg_bin("pg_ctl"), "-D", self.pgdata, "-l", log, "-w", "-o",
                            "-p %s -k %s -c listen_addresses=127.0.0.1" % (self.facts["pgport"], self.pgrun), "start"],
                           preexec_fn=self.as_owner(), env=child_env(), capture_output=True, text=True)
        if r.returncode != 0:
            fail("the PostgreSQL cluster did not start (see %s)" % log)

    def pg_stop(self):
        if self.pg_running():
            subprocess.run([self.pg_bin("pg_ctl"), "-D", self.pgdata, "-m", "fast", "-w", "stop"],
                           preexec_fn=self.as_owner(), env=child_env(), capture_output=True)

    # -- creation ---------------------------------------------------------
    def create(self):
        """The instance, made whole or not at all: a failure stops the
        cluster it started and takes away what it made in the directory, so
        that the next run makes it again; its facts are written last."""
        if os.path.exists(self.dir) and os.listdir(self.dir):
            fail("%s is not empty and holds no instance made by this script" % self.dir)
        made_dir = not os.path.exists(self.dir)
        try:
            self.make()
        except BaseException:
            self.pg_stop()
            if made_dir:
                shutil.rmtree(self.dir, ignore_errors=True)
            elif os.path.isdir(self.dir):
                for name in os.listdir(self.dir):
                    path = os.path.join(self.dir, name)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path, ignore_errors=True)
                    else:
                        os.unlink(path)
            raise

    def make(self):
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o711)
        for sub in ("etc", "logs", "tmp"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        for d in (os.path.join(self.dir, "pg"), self.pgrun):
            os.makedirs(d, exist_ok=True)
        os.chmod(os.path.join(self.dir, "pg"), 0o700)
        if self.args.password_file:
            with open(self.args.password_file) as f:
                admin_pw = f.readline().rstrip("\n")
            if not admin_pw:
                fail("the password file %s holds no password" % self.args.password_file)
            printed = False
        else:
            admin_pw = secrets.token_urlsafe(18)
            printed = True
        self.facts = {"name": self.name, "pgport": str(free_port()), "port": str(self.args.port or free_port()),
                      "secureport": str(self.args.secure_port or free_port()),
                      "suffix": self.args.suffix, "admindn": self.args.admin_dn, "sampled": "no"}
        # The first suffix holds the sample directory; further ones (such
        # as cn=orvpolicies) are served beside it.
        if len(self.args.suffixes) > 1:
            self.facts["suffixes"] = "\t".join(self.args.suffixes)
        if self.args.cache_entries is not None:
            self.facts["cacheentries"] = str(self.args.cache_entries)
        elif self.args.cache_memory is not None:
            self.facts["cachememory"] = str(self.args.cache_memory)
            self.facts["cacheentries"] = str(cache_entries_for(self.args.cache_memory))
        if self.args.changelog:
            self.facts["changelog"] = "yes"
            self.facts["changelogmaxentries"] = str(self.args.changelog_max_entries or 0)
            self.facts["changelogmaxage"] = str(self.args.changelog_max_age or 0)
        # The database password lives only in the store's entry of the
        # configuration, encoded there.
        self.dbpassword = secrets.token_urlsafe(24)
        # The whole file is the password (as the LDAP tools' -y reads it).
        write_private(os.path.join(self.dir, "admin.pw"), admin_pw)
        self.chown(os.path.join(self.dir, "pg"))
        pwfile = os.path.join(self.dir, "pg", "pw")
        write_private(pwfile, self.dbpassword + "\n", self.owner if self.root else None)
        r = subprocess.run([self.pg_bin("initdb"), "-D", self.pgdata, "-U", self.name, "--pwfile=" + pwfile,
                            "--auth-local=scram-sha-256", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C"],
                           preexec_fn=self.as_owner(), env=child_env(), capture_output=True, text=True)
        os.unlink(pwfile)
        if r.returncode != 0:
            fail("initdb failed: %s" % r.stderr.strip())
        self.pg_start()
        adm_pw = secrets.token_urlsafe(18)
        self.psql("postgres", "CREATE DATABASE \"%s\" ENCODING 'UTF8' TEMPLATE template0" % DB_NAME)
        if self.changelog():
            self.psql("postgres", "CREATE DATABASE \"%s\" ENCODING 'UTF8' TEMPLATE template0" % CL_DB_NAME)
        self.psql("postgres", "CREATE ROLE %s LOGIN PASSWORD '%s';\nGRANT pg_read_all_stats TO %s;\n"
                  % (ADMIN_ROLE, adm_pw, ADMIN_ROLE))
        self.client_files(adm_pw)
        if not self.libs.sql(DB_ALIAS, self.name, self.dbpassword,
                             "CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"):
            fail("the store's buffer pool cannot be made")
        if self.changelog() and not self.libs.sql(CL_DB_ALIAS, self.name, self.dbpassword,
                                                  "CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"):
            fail("the change log's buffer pool cannot be made")
        etc = os.path.join(self.home, "etc")
        sync = self.libs.key_stashes(os.path.join(etc, "orvslapdcfg.ksf"), os.path.join(etc, "orvslapddir.ksf"))
        self.key_database()
        self.write_config(admin_pw, sync)
        self.chown(self.home)
        self.register()
        # The instance exists once its facts are written.
        write_private(self.facts_file, "".join("%s=%s\n" % kv for kv in self.facts.items()))
        if printed:
            print("administrator: %s" % self.facts["admindn"])
            print("password (shown once; kept in %s): %s" % (os.path.join(self.dir, "admin.pw"), admin_pw))

    def client_files(self, adm_pw):
        """The database client's view of the cluster: the instance (named
        after its owner) with the store's database under DB_ALIAS, reached
        through the cluster's socket (password logins only)."""
        qx = os.path.join(self.qxhome, "qxhome")
        for d in (os.path.join(self.qxroot, "qx7", "cfg"), os.path.join(qx, "cfg"), os.path.join(qx, "run"),
                  os.path.join(qx, "data"), os.path.join(self.qxroot, "lib", "krx", "krxlib")):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(self.qxroot, "qx7", "cfg", "instances"), "w") as f:
            f.write("%s\t%s\n" % (self.name, self.qxhome))
        with open(os.path.join(qx, "cfg", "dbdir"), "w") as f:
            f.write("# alias\tdbname\ttype\tnode\tpath\tauth\tcodepage\tcomment\n")
            f.write("%s\t%s\tindirect\t\t%s\tserver\t1208\t\n" % (DB_ALIAS, DB_NAME, os.path.join(self.dir, "pg")))
            if self.changelog():
                f.write("%s\t%s\tindirect\t\t%s\tserver\t1208\t\n"
                        % (CL_DB_ALIAS, CL_DB_NAME, os.path.join(self.dir, "pg")))
        write_private(os.path.join(qx, "cfg", "adm.pgpass"), "*:*:*:%s:%s\n" % (ADMIN_ROLE, adm_pw))
        kit = os.path.join(self.qxroot, "lib", "krx", "krxlib", "libvkt7krxs.so")
        if not os.path.exists(kit):
            os.symlink(os.path.join(self.build, "lib", "libvkt7krxs.so"), kit)
        self.client_state()

    def client_state(self):
        qx = os.path.join(self.qxhome, "qxhome")
        pid = str(self.postmaster_pid() or 0)
        with open(os.path.join(qx, "run", "instance.state"), "w") as f:
            f.write("port=%s\nsocket=%s\npid=%s\n" % (self.facts["pgport"], self.pgrun, pid))
        with open(os.path.join(qx, "data", "postmaster.pid"), "w") as f:
            f.write(pid + "\n")
        self.chown(self.qxroot)

    def key_database(self):
        """The SSL kit's key database: a PKCS#12 file holding a new key and
        its self-signed certificate for 127.0.0.1 and localhost under the
        label "server", its password in the stash beside it (0600, the
        owner's). Clients verify the server with DIR/ca.pem, the
        certificate alone."""
        etc = os.path.join(self.home, "etc")
        work = os.path.join(etc, "keygen")
        os.makedirs(work, mode=0o700)
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        try:
            r = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                                "-days", "3650", "-keyout", key, "-out", cert, "-subj",
                                "/CN=%s/O=wevldap instance" % self.name,
                                "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                "-addext", "basicConstraints=critical,CA:TRUE"],
                               env=child_env(), capture_output=True, text=True)
            if r.returncode != 0:
                fail("the server certificate cannot be made: %s" % r.stderr.strip())
            password = secrets.token_urlsafe(24)
            keydb = os.path.join(etc, "orvslapd.p12")
            r = subprocess.run(["openssl", "pkcs12", "-export", "-name", "server", "-inkey", key, "-in", cert,
                                "-out", keydb, "-passout", "stdin"], input=password + "\n",
                               env=child_env(), capture_output=True, text=True)
            if r.returncode != 0:
                fail("the key database cannot be made: %s" % r.stderr.strip())
            os.chmod(keydb, 0o600)
            write_private(os.path.join(etc, "orvslapd.sth"), password + "\n")
            shutil.copyfile(cert, os.path.join(self.dir, "ca.pem"))
            os.chmod(os.path.join(self.dir, "ca.pem"), 0o644)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return keydb

    def write_config(self, admin_pw, sync):
        schema = os.path.join(self.build, "etc", "SchemaV6.0")
        # Schema changes made over LDAP go into the instance's own copy of
        # the additions file (the server writes it, beside its other files).
        additions = os.path.join(self.home, "etc", "V3.modifiedschema")
        shutil.copyfile(os.path.join(schema, "V3.modifiedschema"), additions)
        f = self.facts
        entries = [
            ("cn=Configuration", [("objectclass", ["top", "orv-slapdTop"]), ("cn", ["Configuration"]),
                                  ("orv-slapdAdminDN", [f["admindn"]]), ("orv-slapdAdminPW", [admin_pw]),
                                  ("orv-slapdPort", [f["port"]]), ("orv-slapdIpAddress", ["127.0.0.1"]),
                                  ("orv-slapdCryptoSync", [sync]), ("orv-slapdServerBackend", ["rdbm"])]),
            # ldaps on the secure port and StartTLS on the plain one, with the
            # key database of the instance (its password in the stash).
            ("cn=SSL, cn=Configuration", [("objectclass", ["top", "orv-slapdConfigEntry"]), ("cn", ["SSL"]),
                                          ("orv-slapdSecurity", ["SSLTLS"]),
                                          ("orv-slapdSecurePort", [f["secureport"]]),
                                          ("orv-slapdSslAuth", ["ServerAuth"]),
                                          ("orv-slapdSslCertificate", ["server"]),
                                          ("orv-slapdSslKeyDatabase",
                                           [os.path.join(self.home, "etc", "orvslapd.p12")])]),
            ("cn=Front End, cn=Configuration", [("objectclass", ["top", "orv-slapdFrontEnd"]), ("cn", ["Front End"])]
             + ([("orv-slapdEntryCacheSize", [f["cacheentries"]])] if f.get("cacheentries") else [])),
            ("cn=Schemas, cn=Configuration", [("objectclass", ["top", "container"]), ("cn", ["Schemas"])]),
            ("cn=ORV Directory, cn=Schemas, cn=Configuration",
             [("objectclass", ["top", "container"]), ("cn", ["ORV Directory"]),
              ("orv-slapdSchemaCheck", ["V3_lenient"]),
              ("orv-slapdIncludeSchema", [os.path.join(schema, s) for s in SCHEMA_FILES]),
              ("orv-slapdSchemaAdditions", [additions])]),
            ("cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
             [("objectclass", ["top", "container"]), ("cn", ["LDCF Backends"])]),
            ("cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
             [("objectclass", ["top", "container"]), ("cn", ["SchemaDB"]), ("orv-slapdSuffix", ["cn=schema"])]),
            ("cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
             [("objectclass", ["top", "container"]), ("cn", ["Config Backends"])]),
            (CONFIG_DB_DN,
             [("objectclass", ["top", "orv-slapdConfigBackend"]), ("cn", ["ConfigDB"]),
              ("orv-slapdPlugin", [CONFIG_PLUGIN]), ("orv-slapdSuffix", ["cn=configuration"])]),
            ("cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
             [("objectclass", ["top", "container"]), ("cn", ["RDBM Backends"])]),
            (RDBM_DN, [("objectclass", ["top", "orv-slapdRdbmBackend"]), ("cn", ["Directory"]),
                       ("orv-slapdPlugin", ["database libsqlstore.so rdbm_backend_init", REPLICATION_PLUGIN,
                                            LOG_READER_PLUGIN] + STORE_EXTOP_PLUGINS),
                       ("orv-slapdSuffix", self.suffixes() + ["cn=pwdpolicy", "cn=localhost"]), ("orv-slapdDbName", [DB_NAME]),
                       ("orv-slapdDbAlias", [DB_ALIAS]), ("orv-slapdDbUserID", [self.name]),
                       ("orv-slapdDbUserPW", [self.libs.masked(self.dbpassword)]),
                       ("orv-slapdDbConnections", [str(db_connections())]),
                       ("orv-slapdLanguageTagsEnabled", ["TRUE"])]),
            ("cn=Log Management, cn=Configuration", [("objectclass", ["top", "container"]), ("cn", ["Log Management"])]),
        ] + self.replication_entries()
        if self.changelog():
            for dn, attrs in entries:
                if dn in (RDBM_DN, SCHEMA_DB_DN):
                    plugins = [a for a in attrs if a[0] == "orv-slapdPlugin"]
                    if plugins:
                        plugins[0][1].append(CHANGELOG_PLUGIN)
                    else:
                        attrs.append(("orv-slapdPlugin", [CHANGELOG_PLUGIN]))
            entries.insert(entries.index(next(e for e in entries if e[0] == RDBM_DN)) + 1,
                           (CHANGELOG_DN, [("objectclass", ["top", "orv-slapdRdbmBackend"]), ("cn", ["Change Log"]),
                                           ("orv-slapdPlugin", ["database libsqlstore.so rdbm_backend_init",
                                                                CHANGELOG_PLUGIN]),
                                           ("orv-slapdSuffix", ["cn=changelog"]), ("orv-slapdDbName", [CL_DB_NAME]),
                                           ("orv-slapdDbAlias", [CL_DB_ALIAS]), ("orv-slapdDbUserID", [self.name]),
                                           ("orv-slapdDbUserPW", [self.libs.masked(self.dbpassword)]),
                                           ("orv-slapdDbConnections", ["4"]),
                                           ("orv-slapdChangeLogMaxEntries", [f["changelogmaxentries"]]),
                                           ("orv-slapdChangeLogMaxAge", [f["changelogmaxage"]])]))
        write_private(self.config, "")
        self.libs.add_entries(self.config, entries, os.path.join(self.home, "etc", "orvslapdcfg.ksf"))

    def replication_entries(self):
        """The replication configuration and its log entry (the lost-and-found
        file in the instance's logs folder)."""
        return [(REPL_CFG_DN, [("objectclass", ["top", "orv-slapdConfigEntry", "orv-slapdReplicationConfiguration"]),
                               ("cn", ["Replication"])]),
                (REPL_LOG_DN, [("objectclass", ["top", "orv-slapdConfigEntry", "orv-slapdLogConfig"]),
                               ("cn", ["Replication"]),
                               ("orv-slapdLog", [os.path.join(self.home, "logs", "lostandfound.log")])])]

    def suffixes(self):
        """The suffixes the store serves, the sample directory's first."""
        return self.facts["suffixes"].split("\t") if "suffixes" in self.facts else [self.facts["suffix"]]

    def changelog(self):
        """Whether the instance keeps a change log (it is made with one)."""
        return self.facts.get("changelog") == "yes"

    def register(self):
        """The instance's entry in the machine's instance repository; an
        entry of another location under the same name is refused."""
        os.makedirs(os.path.dirname(REPOSITORY), exist_ok=True)
        entry = "cn=%s,CN=WEV INSTANCES" % self.name
        fresh = not os.path.exists(REPOSITORY)
        if not fresh:
            if self.check_registration():
                return
        else:
            write_private(REPOSITORY, "")
            os.chmod(REPOSITORY, 0o644)
        entries = [] if not fresh else [("CN=WEV INSTANCES", [("cn", ["WEV INSTANCES"]),
                                                               ("objectclass", ["TOP", "CONTAINER"])])]
        entries.append((entry, [("cn", [self.name]), ("objectclass", ["TOP", "wev-instance"]),
                                ("wev-instanceLocation", [self.dir + "/"]), ("wev-instanceVersion", ["6.0"]),
                                ("wev-instanceDesc", ["made by scripts/instance.py"])]))
        self.libs.add_entries(REPOSITORY, entries)

    def upgrade_config(self):
        """An instance made before the configuration back end or the log
        reader existed gets their plug-in lines; --audit adds the audit
        trail to an instance without one."""
        with open(self.config) as f:
            text = f.read()
        if "libconfstore.so" not in text:
            self.libs.add_value(self.config, CONFIG_DB_DN, "orv-slapdPlugin", CONFIG_PLUGIN)
        if "libaccesslog.so" not in text:
            self.libs.add_value(self.config, RDBM_DN, "orv-slapdPlugin", LOG_READER_PLUGIN)
        if "libreplica.so" not in text:
            self.libs.add_value(self.config, RDBM_DN, "orv-slapdPlugin", REPLICATION_PLUGIN)
        for line in STORE_EXTOP_PLUGINS:
            if line.split()[-1] not in text:
                self.libs.add_value(self.config, RDBM_DN, "orv-slapdPlugin", line)
        # The store's extended operations find the store by cn=localhost.
        if "orv-slapdsuffix: cn=localhost" not in text.lower():
            self.libs.add_value(self.config, RDBM_DN, "orv-slapdSuffix", "cn=localhost")
        if REPL_CFG_DN.lower() not in text.lower().replace(", ", ","):
            self.libs.add_entries(self.config, self.replication_entries())
        audit = self.args.audit and os.path.abspath(self.args.audit)
        if audit and not self.facts.get("audit"):
            self.libs.add_entries(self.config, [(AUDIT_DN, [("objectclass", ["top", "orv-auditConfig"]),
                                                            ("cn", ["Audit"])] + AUDIT_SETTINGS
                                                 + [("orv-slapdLog", [audit])])])
            self.libs.add_value(self.config, RDBM_DN, "orv-slapdPlugin", AUDIT_PLUGIN)
            self.facts["audit"] = audit
            write_private(self.facts_file, "".join("%s=%s\n" % kv for kv in self.facts.items()))
        if self.facts.get("audit"):
            self.audit_file(self.facts["audit"])

    def audit_file(self, path):
        """The audit file, made for the owner when missing: the server, which
        runs as the owner, may not be allowed to make it in its folder."""
        if not os.path.isdir(os.path.dirname(path)):
            fail("the folder of the audit file %s does not exist" % path)
        if os.path.exists(path):
            return
        # Made new (never through a link), its mode and owner set on the
        # file itself.
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o660)
        try:
            os.fchmod(fd, 0o660)
            if self.root:
                os.fchown(fd, self.owner.pw_uid, self.owner.pw_gid)
        finally:
            os.close(fd)

    def events_config(self):
        """The event-notification entry as this run's options give it: with
        --events the server loads the event plug-in with the limits given
        (0, the default, is no limit); without it the entry is left out."""
        self.libs.delete_entry(self.config, EVENTS_DN)
        if not self.args.events:
            return
        self.libs.add_entries(self.config, [(EVENTS_DN, [
            ("objectclass", ["top", "container", "orv-slapdConfigEntry"]), ("cn", ["Event Notification"]),
            ("orv-slapdEnableEventNotification", ["TRUE"]),
            ("orv-slapdMaxEventsTotal", [str(self.args.max_events)]),
            ("orv-slapdMaxEventsPerConnection", [str(self.args.max_events_per_connection)])])])

    def master_config(self):
        """A consumer's master server as --master-dn and --master-password-file
        give it (the entry replaced, its password encoded with the
        configuration's key); without them the entry stays as it is."""
        if not self.args.master_dn:
            return
        self.libs.delete_entry(self.config, MASTER_DN)
        self.libs.add_entries(self.config, [(MASTER_DN, [
            ("objectclass", ["top", "orv-slapdReplication"]), ("cn", ["Master Server"]),
            ("orv-slapdMasterDN", [self.args.master_dn]), ("orv-slapdMasterPW", [self.args.master_password])])],
            os.path.join(self.home, "etc", "orvslapdcfg.ksf"))

    def log_config(self):
        """The server log's entry as this run's --log-options gives it (the
        message classes the server prints; without the option the server's
        default, errors only)."""
        self.libs.delete_entry(self.config, SERVER_LOG_DN)
        if self.args.log_options:
            self.libs.add_entries(self.config, [(SERVER_LOG_DN, [
                ("objectclass", ["top", "orv-slapdConfigEntry", "orv-slapdLogConfig"]), ("cn", ["orvslapd"]),
                ("orv-slapdLogOptions", [self.args.log_options])])])

    def check_registration(self):
        """Whether the repository holds the instance at this directory; an
        entry of the name at another location is refused."""
        found = self.libs.registered_locations(REPOSITORY, self.name)
        if found is None:
            return False
        here = os.path.normpath(self.dir)
        others = [loc for loc in found if os.path.normpath(loc) != here]
        if others or not found:
            fail("the instance %s is registered in %s at %s, not at %s"
                 % (self.name, REPOSITORY, ", ".join(others) or "no location", self.dir))
        return True

    # -- running ----------------------------------------------------------
    def server_env(self):
        env = child_env()
        share = os.path.join(self.build, "share")
        # The message catalogs and code-set tables of the build.
        env.setdefault("NLSPATH", os.path.join(share, "msg", "%L", "%N") + ":" + os.path.join(share, "msg", "C", "%N"))
        env.setdefault("TISDIR", os.path.join(share, "tis"))
        lib = os.path.join(self.build, "lib")
        env.setdefault("LDAP_DEBUG_FILE", os.path.join(self.home, "logs", "orvslapd.debug"))
        return env

    def serves_suffix(self, url):
        r = subprocess.run(["ldapsearch", "-x", "-LLL", "-H", url, "-b", "", "-s", "base", "(objectclass=*)",
                            "namingContexts"], env=child_env(), capture_output=True, text=True)
        return self.facts["suffix"].replace(" ", "").lower() in r.stdout.replace(" ", "").lower()

    def sample_text(self):
        """The sample directory under the instance's suffix: its top entry
        is made to fit the suffix's first RDN (o, ou or dc); None for
        another attribute."""
        with open(os.path.join(self.source, "share", "sample", "sample.ldif")) as f:
            text = f.read()
        suffix = self.facts["suffix"]
        attr, _, value = suffix.split(",")[0].partition("=")
        attr, value = attr.strip().lower(), value.strip()
        tops = {"o": ["organization"], "ou": ["organizationalUnit"], "dc": ["dcObject", "organization"]}
        if attr not in tops:
            return None
        top = ["dn: " + suffix, "objectclass: top"] + ["objectclass: " + c for c in tops[attr]]
        top += ["%s: %s" % (attr, value)] + (["o: " + value] if attr == "dc" else [])
        top += ["description: A sample directory"]
        blocks = text.split("\n\n")
        start = next(i for i, b in enumerate(blocks) if b.lstrip().startswith("dn: o=sample"))
        blocks[start] = "\n".join(top)
        return "\n\n".join(blocks[start:]).replace(", o=sample", ", " + suffix)

    def generated_sample(self):
        """A generated sample directory of --sample-entries entries."""
        r = subprocess.run([sys.executable, os.path.join(self.source, "scripts", "sample_ldif.py"), "--entries",
                            str(self.args.sample_entries), "--suffix", self.facts["suffix"]],
                           env=child_env(), capture_output=True, text=True)
        if r.returncode != 0:
            print("instance: no sample directory was generated:\n" + r.stderr.strip(), file=sys.stderr)
            return None
        return r.stdout

    def load_sample(self, url):
        text = self.generated_sample() if self.args.sample_entries else self.sample_text()
        if text is None:
            print("instance: no sample directory for the suffix %s (its first RDN is not o, ou or dc)"
                  % self.facts["suffix"], file=sys.stderr)
            return False
        r = subprocess.run(["ldapadd", "-x", "-H", url, "-D", self.facts["admindn"], "-y",
                            os.path.join(self.dir, "admin.pw"), "-c"], input=text, env=child_env(),
                           capture_output=True, text=True)
        if r.returncode != 0:
            print("instance: the sample directory was not added:\n" + (r.stderr or r.stdout).strip(), file=sys.stderr)
            return False
        print("the sample directory is added under %s" % self.facts["suffix"])
        return True

    def pg_accepts(self):
        r = subprocess.run([self.pg_bin("pg_isready"), "-q", "-h", "127.0.0.1", "-p", self.facts["pgport"]],
                           env=child_env(), capture_output=True)
        return r.returncode == 0

    def wait_for_database(self, stopping):
        """After the server ended because every database connection was
        lost: the cluster started again when its postmaster is gone, then
        waited for until it accepts connections, with a back-off of 1 s
        doubling to at most 30 s. False when a stop signal came first."""
        delay = 1
        while not stopping():
            if not self.pg_running():
                log = os.path.join(self.dir, "pg", "server.log")
                subprocess.run([self.pg_bin("pg_ctl"), "-D", self.pgdata, "-l", log, "-w", "-o",
                                "-p %s -k %s -c listen_addresses=127.0.0.1" % (self.facts["pgport"], self.pgrun),
                                "start"], preexec_fn=self.as_owner(), env=child_env(), capture_output=True)
            if self.pg_accepts():
                self.client_state()
                return True
            print("instance: PostgreSQL does not accept connections yet; trying again in %d s" % delay,
                  file=sys.stderr, flush=True)
            for _ in range(delay * 10):
                if stopping():
                    return False
                time.sleep(0.1)
            delay = min(delay * 2, 30)
        return False

    def run(self):
        self.pg_start()
        self.client_state()
        port = int(self.facts["port"])
        if port_open(port):
            fail("port %d is taken" % port)
        url = "ldap://127.0.0.1:%d" % port
        state = {"server": None, "stopping": False}

        def stop(signum, frame):
            state["stopping"] = True
            if state["server"] and state["server"].poll() is None:
                state["server"].send_signal(signal.SIGTERM)
        signal.signal(signal.SIGTERM, stop)
        signal.signal(signal.SIGINT, stop)
        first = True
        while True:
            server = subprocess.Popen([os.path.join(self.build, "bin", "orvslapd"), "-I", self.name],
                                      env=self.server_env())
            state["server"] = server
            if state["stopping"]:
                server.send_signal(signal.SIGTERM)
            for _ in range(600):
                if server.poll() is not None or port_open(port):
                    break
                time.sleep(0.1)
            if server.poll() is None and port_open(port):
                if not first:
                    print("instance: the server serves again", file=sys.stderr, flush=True)
                elif not self.serves_suffix(url):
                    print("instance: the server runs in configuration-only mode: %s is not served (see %s)"
                          % (self.facts["suffix"], os.path.join(self.home, "logs")), file=sys.stderr)
                elif self.facts.get("sampled") == "no" and not self.args.no_sample:
                    if self.load_sample(url):
                        self.facts["sampled"] = "yes"
                        write_private(self.facts_file, "".join("%s=%s\n" % kv for kv in self.facts.items()))
                if first:
                    print(url, flush=True)
                    if "secureport" in self.facts:
                        print("ldaps://127.0.0.1:%s (the server's certificate: %s)"
                              % (self.facts["secureport"], os.path.join(self.dir, "ca.pem")), flush=True)
                first = False
            rc = server.wait()
            # 75: the server ended because it lost every database connection.
            if rc != EXIT_DATABASE_LOST or state["stopping"]:
                break
            print("instance: the server ended: it lost its database connections; it starts again once "
                  "PostgreSQL accepts connections", file=sys.stderr, flush=True)
            if not self.wait_for_database(lambda: state["stopping"]):
                rc = 0
                break
        self.pg_stop()
        return rc


def main():
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description="Bring up a directory server instance on the relational store.")
    p.add_argument("--dir", help="the instance directory (default: <build>/instance)")
    p.add_argument("--port", type=int, help="the LDAP port (default: a free port, chosen once)")
    p.add_argument("--secure-port", type=int, help="the ldaps port (default: a free port, chosen once)")
    p.add_argument("--suffix", action="append",
                   help="a suffix of the directory (default: o=sample); given again, the store serves each, "
                        "the sample directory going under the first")
    p.add_argument("--admin-dn", help="the administrator DN (default: cn=admin)")
    p.add_argument("--password-file", help="a file whose first line is the administrator password")
    p.add_argument("--no-sample", action="store_true", help="do not add the sample directory")
    p.add_argument("--sample-entries", type=int, default=0,
                   help="add a generated sample directory of this many entries instead of the small one")
    p.add_argument("--sample-ldif", action="store_true",
                   help="print the sample directory for the suffix as LDIF and exit (no instance is made)")
    p.add_argument("--cache-entries", type=int,
                   help="entries the store's entry and DN caches hold (default: the store's own, 25000)")
    p.add_argument("--changelog", action="store_true",
                   help="keep a change log under cn=changelog, in a database of its own (a new instance only)")
    p.add_argument("--changelog-max-entries", type=int, metavar="N",
                   help="with --changelog: the entries the log keeps at most (default 0: no bound)")
    p.add_argument("--changelog-max-age", type=int, metavar="H",
                   help="with --changelog: the hours an entry stays at most (default 0: no bound)")
    p.add_argument("--audit", metavar="FILE",
                   help="record every operation in the audit file FILE (made for the instance's owner when missing); "
                        "an instance keeps the audit file it was given first")
    p.add_argument("--cache-memory", type=int, metavar="MB",
                   help="size the store's entry and DN caches to this many megabytes of the server's memory "
                        "(about %d bytes an entry), instead of --cache-entries" % CACHED_ENTRY_BYTES)
    p.add_argument("--name", default="wevldap",
                   help="the instance name, also its owner account and database user: a letter, then letters, "
                        "digits or _, at most 8 in all (default: wevldap)")
    p.add_argument("--events", action="store_true",
                   help="serve event notification (registrations for changes) in this run")
    p.add_argument("--max-events", type=int, default=0,
                   help="with --events: registrations the server takes in all (default 0, no limit)")
    p.add_argument("--max-events-per-connection", type=int, default=0,
                   help="with --events: registrations one connection may hold (default 0, no limit)")
    p.add_argument("--log-options", choices=["low", "medium", "high"],
                   help="the messages the server logs in this run: low (errors), medium (and notices), high (all)")
    p.add_argument("--master-dn", metavar="DN",
                   help="a consumer's master server: the DN its supplier binds with (with --master-password-file)")
    p.add_argument("--master-password-file", metavar="FILE",
                   help="a file whose first line is the master server's password (with --master-dn)")
    p.add_argument("--build", default=os.path.join(source, "build"), help="the build directory")
    args = p.parse_args()
    if bool(args.master_dn) != bool(args.master_password_file):
        fail("--master-dn and --master-password-file go together: the DN a supplier binds with and its password")
    if args.master_password_file:
        try:
            with open(args.master_password_file) as f:
                args.master_password = f.readline().rstrip("\n")
        except OSError as e:
            fail("the password file %s cannot be read: %s" % (args.master_password_file, e.strerror))
        if not args.master_password:
            fail("the password file %s holds no password" % args.master_password_file)
    for option, value in (("--max-events", args.max_events),
                          ("--max-events-per-connection", args.max_events_per_connection)):
        if value < 0 or value > 2147483647:
            fail("%s wants a number of registrations from 0 (no limit) to 2147483647, not %d" % (option, value))
        if value and not args.events:
            fail("%s is a limit of event notification; it needs --events" % option)
    if args.sample_ldif:
        suffix = args.suffix[0] if args.suffix else "o=sample"
        text = Instance.sample_text(argparse.Namespace(source=source, facts={"suffix": suffix}))
        if text is None:
            fail("no sample directory for the suffix %s (its first RDN is not o, ou or dc)" % suffix)
        sys.stdout.write(text)
        return
    inst = Instance(args, source)
    if len(args.name) > 8:
        fail("the instance name %s is too long: an instance name (also the database user's name) has at most "
             "8 characters" % args.name)
    if not inst.libs.name_is_valid(args.name):
        fail("%s is no instance name: a letter, then letters, digits or _, not beginning with orv, sql or sys"
             % args.name)
    if inst.facts:
        # An instance made earlier keeps what it was made with.
        if inst.facts.get("name") != inst.name:
            fail("%s holds the instance %s" % (inst.dir, inst.facts.get("name")))
        if args.suffix and args.suffix != inst.suffixes():
            fail("the instance in %s was made with %s; --suffix cannot change it"
                 % (inst.dir, " ".join("--suffix " + x for x in inst.suffixes())))
        for option, key, value in (("--port", "port", args.port), ("--secure-port", "secureport", args.secure_port),
                                   ("--admin-dn", "admindn", args.admin_dn),
                                   ("--cache-entries", "cacheentries", args.cache_entries),
                                   ("--cache-memory", "cachememory", args.cache_memory)):
            if value is not None and str(value) != inst.facts.get(key):
                made = ("with %s %s" % (option, inst.facts[key]) if key in inst.facts
                        else "without %s" % option)
                fail("the instance in %s was made %s; %s cannot change it" % (inst.dir, made, option))
        if args.password_file:
            fail("the instance in %s has its administrator password already; --password-file is for a new one"
                 % inst.dir)
        if args.changelog and not inst.changelog():
            fail("the instance in %s was made without a change log; --changelog is for a new one" % inst.dir)
        for option, key, value in (("--changelog-max-entries", "changelogmaxentries", args.changelog_max_entries),
                                   ("--changelog-max-age", "changelogmaxage", args.changelog_max_age)):
            if value is not None and str(value) != inst.facts.get(key):
                fail("the instance in %s was made with %s %s; %s cannot change it"
                     % (inst.dir, option, inst.facts.get(key, "0"), option))
        if args.audit and inst.facts.get("audit") not in (None, os.path.abspath(args.audit)):
            fail("the instance in %s records its audit trail in %s; --audit cannot change it"
                 % (inst.dir, inst.facts["audit"]))
    if args.audit and not os.path.isdir(os.path.dirname(os.path.abspath(args.audit))):
        fail("the folder of the audit file %s does not exist" % args.audit)
    if args.cache_entries is not None and args.cache_entries < 0:
        fail("--cache-entries wants a count of entries, not %d" % args.cache_entries)
    for option, value in (("--changelog-max-entries", args.changelog_max_entries),
                          ("--changelog-max-age", args.changelog_max_age)):
        if value is not None and not args.changelog and not inst.facts:
            fail("%s is for a change log: give --changelog too" % option)
        if value is not None and value < 0:
            fail("%s wants 0 or more, not %d" % (option, value))
    if args.cache_memory is not None and args.cache_entries is not None:
        fail("--cache-memory and --cache-entries both size the caches: give one of them")
    if args.cache_memory is not None and args.cache_memory < 1:
        fail("--cache-memory wants megabytes, not %d" % args.cache_memory)
    args.suffixes = args.suffix or ["o=sample"]
    seen = set()
    for x in args.suffixes:
        key = x.replace(" ", "").lower()
        if not key or key in seen or key in ("cn=pwdpolicy", "cn=localhost", "cn=configuration", "cn=schema",
                                             "cn=changelog"):
            fail("--suffix %s: the store serves each suffix once, and not the server's own ones" % x)
        seen.add(key)
    args.suffix = args.suffixes[0]
    args.admin_dn = args.admin_dn or "cn=admin"
    # The repository's entry of the name must be this directory's, before
    # anything is made or started.
    registered = inst.check_registration()
    inst.ensure_owner()
    if not inst.facts:
        inst.create()
    elif not registered:
        inst.register()
    inst.upgrade_config()
    inst.events_config()
    inst.master_config()
    inst.log_config()
    sys.exit(inst.run())


if __name__ == "__main__":
    main()
