#!/usr/bin/python3
"""instance.py - bring up a directory server instance on the relational store.

On its first run in a directory it makes the instance with the instance
tools, the build tree serving as the installation (WEV_LDAP_HOME): the
owner account and the group wevldap when missing (the owner's home is
DIR/home, its password the database password), the instance with its
configuration, key stash files, profile block and script-runner copy, its
entry in the machine's instance repository, the owner's database instance
(a PostgreSQL cluster in DIR/home/qxhome) and the store's database (table
spaces in DIR/db), and, with --changelog, the change log's database and
back end under cn=changelog. The administrator DN and its password
(generated, printed once and kept in a 0600 file) and the suffixes are set
through the configuration facade; the script adds the server certificate
(ldaps and StartTLS) and the cache size. An existing owner account is used
as it is: its password is then given with --owner-password-file.

Every run starts the database instance when it is down and then orvslapd in
the foreground. Before the first start serves, the bulk loader (massimport)
writes the sample directory (share/sample/sample.ldif, or a generated one
of --sample-entries entries) into the store, whose tables a short first
start of the server made; an instance made by an earlier version of this
script gets it over LDAP. The URL to connect to is printed on a line of its
own. SIGINT or SIGTERM stops the server, then the cluster. An
instance made by an earlier version of this script (its own cluster in
DIR/pg, its database client's files in DIR/client) keeps them and starts
as before.

With --proxy-target (once per back-end server) a new instance is a proxy
instead: orvslapd with the proxy back end in front of those servers, no
database of its own; the password it binds to them with is stored encoded.

Run as root (as ./run.sh is); the cluster and the server run as the owner
(the server takes its identity before it reads anything). A server that
ends with status 75 (every database connection lost) is started again once
PostgreSQL accepts connections.
"""
import argparse
import ctypes
import grp
import os
import pwd
import random
import re
import resource
import secrets
import shlex
import shutil
import signal
import socket
import string
import subprocess
import sys
import time

REPOSITORY = "/opt/ORV/ldap/wevinstinfo/wevinstances.ldif"
DB_NAME = "LDAPDB"
# The group of the instances' owners.
OWNER_GROUP = "wevldap"
# orvslapd's exit status when every pooled database connection was lost.
EXIT_DATABASE_LOST = 75
RDBM_DN = "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"
CONFIG_DB_DN = "cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"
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
# A proxy instance's back end: its entry, and the container of its servers,
# server groups and partitions.
PROXY_BACKENDS_DN = "cn=Proxy Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"
PROXY_DB_DN = "cn=ProxyDB, " + PROXY_BACKENDS_DN
PROXY_PLUGIN = "database librelaystore.so proxy_backend_init"
# The audit trail, when asked for (--audit).
AUDIT_PLUGIN = "audit libauditlog.so audit_init"
AUDIT_DN = "cn=Audit, cn=Log Management, cn=Configuration"
# Every kind of operation is recorded, successful or not, in the newest
# record format.
AUDIT_SETTINGS = [("orv-audit", ["TRUE"]), ("orv-auditVersion", ["3"]), ("orv-auditFailedOpOnly", ["FALSE"])] + [
    (a, ["TRUE"]) for a in ("orv-auditBind", "orv-auditUnBind", "orv-auditSearch", "orv-auditAdd", "orv-auditModify",
                            "orv-auditDelete", "orv-auditModifyDN", "orv-auditCompare", "orv-auditExtOp",
                            "orv-auditExtOpEvent")]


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


# The store's own cache size, when its configuration names none.
STORE_CACHE_ENTRIES = 25000
# The share of the machine's memory the caches may fill by default.
CACHE_MEMORY_SHARE = 4


def default_cache_entries():
    """The cache size of an instance made without --cache-entries or
    --cache-memory: a quarter of the machine's memory, never below the
    store's own default. The caches fill as entries are read, so a directory
    smaller than that takes only what it holds, and one larger is served
    from the database beyond it."""
    megabytes = 0
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    megabytes = int(line.split()[1]) // 1024
                    break
    except (OSError, ValueError, IndexError):
        pass
    return max(STORE_CACHE_ENTRIES, cache_entries_for(megabytes // CACHE_MEMORY_SHARE))


def db_connections():
    """The directory's database connections: one for each worker the server
    runs (one per core when the configuration names no count), at least the
    10 of before, at most the store's 50; fewer left workers waiting for a
    connection under load."""
    return min(50, max(10, os.cpu_count() or 1))


def reserve_port(port):
    """Marks a port handed out, for a while, where the test programs look
    too: a port picked but not yet listened on is not handed to another
    instance or test starting beside this one. False when another has it."""
    folder = "/tmp/wev-test-ports"
    try:
        os.mkdir(folder, 0o1777)
        os.chmod(folder, 0o1777)
    except OSError:
        pass
    path = os.path.join(folder, str(port))
    try:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))
        return True
    except FileExistsError:
        try:
            if time.time() - os.stat(path).st_mtime < 600:
                return False
            os.utime(path)
        except OSError:
            pass
        return True
    except OSError:
        return True


def free_port():
    """A free loopback port below the kernel's range for outgoing
    connections, at random: a port picked inside that range can be taken by
    some client's connection before the server meant for it starts."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            high = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        high = 32768
    low = 10000
    if high - low >= 1000:
        for _ in range(200):
            port = random.randrange(low, high)
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
            if reserve_port(port):
                return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_peak(server):
    """The peak resident size of a running process in kB ("?" when it
    cannot be read)."""
    try:
        with open("/proc/%d/status" % server.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return line.split()[1]
    except OSError:
        pass
    return "?"


def time_scale():
    """The factor by which the tests stretch what they wait for
    (WEV_TEST_TIME_SCALE: more under the sanitizers); 1 otherwise."""
    try:
        return max(1, int(os.environ.get("WEV_TEST_TIME_SCALE", "1")))
    except ValueError:
        return 1


def wait_listening(server, port):
    """Waits until the server process listens on port or ends, for at most
    a minute (scaled)."""
    end = time.monotonic() + 60 * time_scale()
    while server.poll() is None and not port_open(port) and time.monotonic() < end:
        time.sleep(0.1)


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5 * time_scale())
        return s.connect_ex(("127.0.0.1", port)) == 0


def same_password(password_file, stored):
    """Whether the first line of password_file is the password kept in
    stored (the whole file)."""
    try:
        with open(password_file) as f:
            given = f.readline().rstrip("\n")
        with open(stored) as f:
            return bool(given) and given == f.read()
    except OSError:
        return False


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
        self.modify(path, dn, name, [value], 0)

    def replace_values(self, path, dn, name, values):
        """An attribute of an entry of the file given these values (none:
        the attribute taken away)."""
        self.modify(path, dn, name, values, 2)

    def modify(self, path, dn, name, values, op):
        h = self.cfg.cfg_init()
        self.cfg.cfg_set_option(h, 1005, ctypes.c_char_p(path.encode()))
        rc = self.cfg.cfg_bind_s(h, None, None, 128)

        class LDAPMod(ctypes.Structure):
            _fields_ = [("mod_op", ctypes.c_int), ("mod_type", ctypes.c_char_p),
                        ("mod_values", ctypes.POINTER(ctypes.c_char_p)), ("mod_next", ctypes.c_void_p)]

        if rc == 0:
            vals = (ctypes.c_char_p * (len(values) + 1))(*[v.encode() for v in values], None)
            m = LDAPMod(op, name.encode(), vals, None)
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


class Tools:
    """The instance tools' operations (libcmdtools) and the configuration
    facade (libinstance), as the administration programs call them: they
    print their own progress and failure messages and undo a step that
    failed part-way."""

    # The C++ names of the operations (their exported symbols).
    SYMBOLS = {
        "addInstance": "_Z11addInstancePKcS0_iiiiPPcS0_S0_",
        "removeInstance": "_Z14removeInstancePKc",
        "addDBInstance": "_Z13addDBInstancePKcS0_S0_S0_b",
        "removeDBInstance": "_Z16removeDBInstancePKcbb",
        "addDatabase": "_Z11addDatabasePKcS0_S0_S0_S0_bbS0_bS0_S0_",
        "addChangeLog": "_Z12addChangeLogPKciiS0_b",
        "cfgNew": "_ZN16WEVInstanceUtils7CfgInstC1EPKcS2_b",
        "cfgDelete": "_ZN16WEVInstanceUtils7CfgInstD1Ev",
        "cfgBindStatus": "_ZN16WEVInstanceUtils7CfgInst13getBindStatusEv",
        "setAdminDNPW": "_ZN16WEVInstanceUtils7CfgInst12setAdminDNPWEPKcS2_",
        "addSuffix": "_ZN16WEVInstanceUtils7CfgInst9addSuffixEPc",
    }
    # Room for a CfgInst object (its table pointer and two pointers).
    CFG_OBJECT_BYTES = 256

    def __init__(self, lib):
        self.cmd = ctypes.CDLL(os.path.join(lib, "libcmdtools.so"))
        self.inst = ctypes.CDLL(os.path.join(lib, "libinstance.so"))
        c, s = ctypes.c_char_p, self.SYMBOLS
        b, i, vp = ctypes.c_bool, ctypes.c_int, ctypes.c_void_p
        self.f = {}
        for name, lib_, args in (
                ("addInstance", self.cmd, [c, c, i, i, i, i, ctypes.POINTER(c), c, c]),
                ("removeInstance", self.cmd, [c]),
                ("addDBInstance", self.cmd, [c, c, c, c, b]),
                ("removeDBInstance", self.cmd, [c, b, b]),
                ("addDatabase", self.cmd, [c, c, c, c, c, b, b, c, b, c, c]),
                ("addChangeLog", self.cmd, [c, i, i, c, b]),
                ("cfgNew", self.inst, [vp, c, c, b]),
                ("cfgDelete", self.inst, [vp]),
                ("cfgBindStatus", self.inst, [vp]),
                ("setAdminDNPW", self.inst, [vp, c, c]),
                ("addSuffix", self.inst, [vp, c])):
            fn = getattr(lib_, s[name])
            fn.argtypes = args
            fn.restype = None if name in ("cfgNew", "cfgDelete") else ctypes.c_int
            self.f[name] = fn
        self.cmd.loadDbUtilsShared.restype = ctypes.c_int
        self.cmd.cmdSetQX7LogFile.argtypes = [c]
        self.cmd.cmdSetQX7CommandLogFile.argtypes = [c]
        self.db_bound = False

    def call(self, name, *args):
        return self.f[name](*[a.encode() if isinstance(a, str) else a for a in args])

    def bind_database_tools(self, logs):
        """The database administration library, its logs in logs."""
        if not self.db_bound:
            if self.cmd.loadDbUtilsShared() != 0:
                fail("the database administration library cannot be loaded")
            self.db_bound = True
        self.cmd.cmdSetQX7LogFile(os.path.join(logs, "qx7cli.log").encode())
        self.cmd.cmdSetQX7CommandLogFile(os.path.join(logs, "qx7clicmds.log").encode())

    def configure(self, instance, admin_dn, admin_pw, suffixes):
        """The administrator and the suffixes, through the configuration
        facade (the administrator's password encoded with the instance's
        configuration key)."""
        obj = ctypes.create_string_buffer(self.CFG_OBJECT_BYTES)
        self.call("cfgNew", obj, instance, None, True)
        try:
            rc = self.call("cfgBindStatus", obj)
            if rc != 0:
                fail("the configuration of %s cannot be opened (%d)" % (instance, rc))
            rc = self.call("setAdminDNPW", obj, admin_dn, admin_pw)
            if rc != 0:
                fail("the administrator %s cannot be set (%d)" % (admin_dn, rc))
            for suffix in suffixes:
                rc = self.call("addSuffix", obj, ctypes.create_string_buffer(suffix.encode()))
                if rc != 0:
                    fail("the suffix %s cannot be added (%d)" % (suffix, rc))
        finally:
            self.call("cfgDelete", obj)


class Instance:
    def __init__(self, args, source):
        self.args = args
        self.source = source
        self.build = os.path.abspath(args.build)
        self.dir = os.path.abspath(args.dir or os.path.join(self.build, "instance"))
        self.name = args.name
        self.home = os.path.join(self.dir, "wevslapd-" + self.name)
        self.config = os.path.join(self.home, "etc", "orvslapd.conf")
        self.facts_file = os.path.join(self.dir, "instance.facts")
        self.facts = read_facts(self.facts_file)
        # An instance made by the instance tools (every new one): the build
        # tree is its installation, its database instance is the owner's.
        # One made earlier by this script keeps its own cluster in pg/ and
        # its database client's files in client/.
        self.tools = not self.facts or self.facts.get("layout") == "tools"
        self.qxroot = self.build if self.tools else os.path.join(self.dir, "client")
        self.pgdata = os.path.join(self.dir, "pg", "data")
        self.pgrun = os.path.join(self.dir, "pg", "run")
        lib = os.path.join(self.build, "lib")
        self.libs = Libraries(lib)
        self.lib = lib
        self.root = os.geteuid() == 0
        self.owner = None
        self.made_owner = self.made_group = False
        # The instance tools, the database client and the server find the
        # installation and the database instance there.
        os.environ["WEV_LDAP_HOME"] = self.qxroot
        os.environ["QX7INSTANCE"] = self.name
        # The tools' messages come from the build's catalogs.
        share = os.path.join(self.build, "share")
        os.environ.setdefault("NLSPATH", os.path.join(share, "msg", "%L", "%N") + ":" +
                              os.path.join(share, "msg", "C", "%N"))
        os.environ.setdefault("TISDIR", os.path.join(share, "tis"))

    # -- the owner --------------------------------------------------------
    def ensure_owner(self):
        """The owner account; a missing one (and its group) is made only for
        a new instance, by make(). An existing account is used as it is."""
        if not self.root:
            self.owner = pwd.getpwuid(os.geteuid())
            return
        try:
            self.owner = pwd.getpwnam(self.name)
        except KeyError:
            if self.facts and self.tools:
                fail("the owner account %s of the instance in %s is missing" % (self.name, self.dir))
            if self.facts:
                # An earlier instance's owner, made again as before.
                r = subprocess.run(["useradd", "-r", "-M", "-U", "-d", self.home, "-s", "/usr/sbin/nologin",
                                    self.name], env=child_env(), capture_output=True, text=True)
                if r.returncode != 0:
                    fail("the owner account %s cannot be made: %s" % (self.name, r.stderr.strip()))
                self.owner = pwd.getpwnam(self.name)
        # The cluster and the server run as the owner, who must reach the
        # instance directory through its parents.
        parent = os.path.dirname(self.dir)
        while not os.path.exists(parent):
            parent = os.path.dirname(parent)
        if self.owner:
            ok = subprocess.run(["test", "-x", parent], preexec_fn=self.as_owner(), env=child_env()).returncode == 0
        else:
            # An account not made yet belongs to none of the folders' groups:
            # every folder on the way must let others through.
            ok = all(os.stat(p).st_mode & 0o001 for p in self.ancestors(parent))
        if not ok:
            fail("the owner account %s cannot reach %s: choose a directory it can pass through" % (self.name, parent))

    @staticmethod
    def ancestors(path):
        out = [path]
        while path != os.path.dirname(path):
            path = os.path.dirname(path)
            out.append(path)
        return out

    def make_owner(self, password):
        """The group wevldap and the owner account, when missing: the
        owner's primary group is wevldap (the group the tools give the
        instance repository and the instances' files), its home is under the
        instance directory and its password the database password (the
        database client enrols system users with theirs)."""
        try:
            grp.getgrnam(OWNER_GROUP)
        except KeyError:
            r = subprocess.run(["groupadd", "-r", OWNER_GROUP], env=child_env(), capture_output=True, text=True)
            if r.returncode != 0:
                fail("the group %s cannot be made: %s" % (OWNER_GROUP, r.stderr.strip()))
            self.made_group = True
        if self.owner:
            return
        home = os.path.join(self.dir, "home")
        # No login shell: the tools, the cluster and the server take the
        # owner's identity without one.
        r = subprocess.run(["useradd", "-r", "-m", "-g", OWNER_GROUP, "-d", home, "-s", "/usr/sbin/nologin",
                            self.name],
                           env=child_env(), capture_output=True, text=True)
        if r.returncode != 0:
            fail("the owner account %s cannot be made: %s" % (self.name, r.stderr.strip()))
        self.made_owner = True
        self.owner = pwd.getpwnam(self.name)
        # The password on standard input, never on a command line.
        r = subprocess.run(["chpasswd"], input="%s:%s\n" % (self.name, password), env=child_env(),
                           capture_output=True, text=True)
        if r.returncode != 0:
            fail("the password of the owner account %s cannot be set: %s" % (self.name, r.stderr.strip()))

    def remove_owner(self):
        """The accounts make_owner made, taken away again."""
        if self.made_owner:
            # By force: a process of the same user id elsewhere (another
            # private namespace's account) does not keep it; without -r the
            # home stays (the directory goes with the instance's).
            r = subprocess.run(["userdel", "-f", self.name], env=child_env(), capture_output=True, text=True)
            if r.returncode != 0:
                print("instance: the account %s made for the instance stays: %s" % (self.name, r.stderr.strip()),
                      file=sys.stderr)
            self.made_owner = False
            self.owner = None
        if self.made_group:
            r = subprocess.run(["groupdel", OWNER_GROUP], env=child_env(), capture_output=True, text=True)
            if r.returncode != 0:
                print("instance: the group %s made for the instance stays: %s" % (OWNER_GROUP, r.stderr.strip()),
                      file=sys.stderr)
            self.made_group = False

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

    # -- the database instance ----------------------------------------------
    def pg_bin(self, program):
        for d in sorted(os.listdir("/usr/lib/postgresql"), reverse=True) if os.path.isdir("/usr/lib/postgresql") else []:
            p = os.path.join("/usr/lib/postgresql", d, "bin", program)
            if os.access(p, os.X_OK):
                return p
        p = shutil.which(program)
        if not p:
            fail("the PostgreSQL program %s is not installed" % program)
        return p

    def qxhome(self):
        """The owner's database instance directory."""
        return os.path.join(pwd.getpwnam(self.name).pw_dir if self.root else os.path.expanduser("~"), "qxhome")

    def qx7(self, program, *args):
        """A program of the database instance (qx7start, qx7stop)."""
        return subprocess.run([os.path.join(self.build, "qx7", "adm", program)] + list(args),
                              env=child_env(), capture_output=True, text=True)

    def pg_running(self):
        return self.postmaster_pid() is not None

    def postmaster_pid(self):
        data = os.path.join(self.qxhome(), "data") if self.tools else self.pgdata
        try:
            with open(os.path.join(data, "postmaster.pid")) as f:
                pid = int(f.readline())
            os.kill(pid, 0)
            return pid
        except (OSError, ValueError, KeyError):
            return None

    def pg_start(self):
        if self.tools:
            r = self.qx7("qx7start")
            if r.returncode != 0:
                fail("the database instance %s did not start: %s" % (self.name, (r.stderr or r.stdout).strip()))
            return
        if self.pg_running():
            return
        log = os.path.join(self.dir, "pg", "server.log")
        r = subprocess.run([self.pg_bin("pg_ctl"), "-D", self.pgdata, "-l", log, "-w", "-t", str(60 * time_scale()), "-o",
                            "-p %s -k %s -c listen_addresses=127.0.0.1" % (self.facts["pgport"], self.pgrun), "start"],
                           preexec_fn=self.as_owner(), env=child_env(), capture_output=True, text=True)
        if r.returncode != 0:
            fail("the PostgreSQL cluster did not start (see %s)" % log)

    def pg_stop(self):
        if self.tools:
            if self.pg_running():
                self.qx7("qx7stop", "-f")
            return
        if self.pg_running():
            subprocess.run([self.pg_bin("pg_ctl"), "-D", self.pgdata, "-m", "fast", "-w", "-t", str(60 * time_scale()),
                            "stop"],
                           preexec_fn=self.as_owner(), env=child_env(), capture_output=True)

    # -- creation ---------------------------------------------------------
    def create(self):
        """The instance, made whole or not at all: a failure takes back what
        the tools made (database, database instance, instance, the accounts
        made for it) and what it made in the directory, so that the next
        run makes it again; its facts are written last."""
        if os.path.exists(self.dir) and os.listdir(self.dir):
            fail("%s is not empty and holds no instance made by this script" % self.dir)
        if not self.root:
            fail("a new instance is made as root: its owner account, database instance and repository entry")
        made_dir = not os.path.exists(self.dir)
        self.made = []
        try:
            self.make()
        except BaseException:
            self.unmake()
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

    def unmake(self):
        """What make() had made through the tools, newest first. The cluster
        is stopped first (by force: this process still holds connections the
        tools made); the database goes with its database instance and the
        directory."""
        t = getattr(self, "tools_ops", None)
        self.pg_stop()
        for step in reversed(self.made):
            if step == "dbinstance":
                t.call("removeDBInstance", self.name, True, False)
            elif step == "instance":
                t.call("removeInstance", self.name)
        self.made = []
        self.remove_owner()

    def make(self):
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o711)
        if self.args.password_file:
            with open(self.args.password_file) as f:
                admin_pw = f.readline().rstrip("\n")
            if not admin_pw:
                fail("the password file %s holds no password" % self.args.password_file)
            printed = False
        else:
            admin_pw = secrets.token_urlsafe(18)
            printed = True
        # The database user is the owner, with its system password.
        if self.owner:
            if not self.args.owner_password_file:
                # An account left by an instance whose folder was removed
                # looks the same: the way out is named.
                fail("the account %s exists: give its password (the database password of the instance) with "
                     "--owner-password-file, or make the instance under another --name (or remove the account "
                     "with userdel when no instance uses it)" % self.name)
            with open(self.args.owner_password_file) as f:
                self.dbpassword = f.readline().rstrip("\n")
            if not self.dbpassword:
                fail("the password file %s holds no password" % self.args.owner_password_file)
        else:
            self.dbpassword = secrets.token_urlsafe(24)
        self.facts = {"name": self.name, "layout": "tools", "port": str(self.args.port or free_port()),
                      "secureport": str(self.args.secure_port or free_port()),
                      "adminport": str(free_port()), "adminsecureport": str(free_port()),
                      "suffix": self.args.suffix, "admindn": self.args.admin_dn,
                      # --no-sample holds for the instance, not for one run.
                      "sampled": "declined" if self.args.no_sample else "no"}
        # The first suffix holds the sample directory; further ones (such
        # as cn=orvpolicies) are served beside it.
        if len(self.args.suffixes) > 1:
            self.facts["suffixes"] = "\t".join(self.args.suffixes)
        if self.args.cache_entries is not None:
            self.facts["cacheentries"] = str(self.args.cache_entries)
        elif self.args.cache_memory is not None:
            self.facts["cachememory"] = str(self.args.cache_memory)
            self.facts["cacheentries"] = str(cache_entries_for(self.args.cache_memory))
        else:
            self.facts["cacheentries"] = str(default_cache_entries())
        if self.args.proxy_target:
            self.facts["proxy"] = "yes"
        if self.args.changelog:
            self.facts["changelog"] = "yes"
            self.facts["changelogmaxentries"] = str(self.args.changelog_max_entries or 0)
            self.facts["changelogmaxage"] = str(self.args.changelog_max_age or 0)
        # The whole file is the password (as the LDAP tools' -y reads it).
        write_private(os.path.join(self.dir, "admin.pw"), admin_pw)
        self.make_owner(self.dbpassword)
        t = self.tools_ops = Tools(self.lib)
        f = self.facts
        seed = "".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(32))
        addresses = (ctypes.c_char_p * 2)(b"127.0.0.1", None)
        # The machine's instance repository, for the tools' registration.
        os.makedirs(os.path.dirname(REPOSITORY), exist_ok=True)
        before = self.libs.registered_locations(REPOSITORY, self.name)
        rc = t.call("addInstance", self.name, self.dir, int(f["port"]), int(f["secureport"]), int(f["adminport"]),
                    int(f["adminsecureport"]), addresses, "made by scripts/instance.py", seed)
        if rc == 68 and not before and self.libs.registered_locations(REPOSITORY, self.name):
            # A port conflict: the instance stays registered, for its removal.
            self.made.append("instance")
        if rc != 0:
            fail("the instance %s cannot be made (%d)" % (self.name, rc))
        self.made.append("instance")
        if self.args.dir_key_stash:
            # Written in place before the store's first start, which records
            # the key's synchronisation pair in the directory.
            with open(self.args.dir_key_stash, "rb") as src:
                key = src.read()
            with open(os.path.join(self.home, "etc", "orvslapddir.ksf"), "r+b") as dst:
                dst.write(key)
                dst.truncate()
        if self.proxy():
            self.make_proxy(t, admin_pw)
            return self.made_instance(printed, admin_pw)
        t.bind_database_tools(os.path.join(self.home, "logs"))
        rc = t.call("addDBInstance", self.name, self.name, None, None, False)
        if rc != 0:
            fail("the database instance %s cannot be made (%d)" % (self.name, rc))
        self.made.append("dbinstance")
        # The database's table spaces in a folder of the owner's.
        data = os.path.join(self.dir, "db")
        os.makedirs(data, mode=0o700)
        os.chown(data, self.owner.pw_uid, self.owner.pw_gid)
        rc = t.call("addDatabase", self.name, DB_NAME, self.name, self.dbpassword, data, True, False, None, False,
                    None, None)
        if rc != 0:
            fail("the database %s cannot be made (%d)" % (DB_NAME, rc))
        if self.changelog():
            rc = t.call("addChangeLog", self.name, int(f["changelogmaxentries"]), int(f["changelogmaxage"]),
                        None, False)
            if rc != 0:
                fail("the change log cannot be made (%d)" % rc)
        t.configure(self.name, f["admindn"], admin_pw, self.suffixes())
        self.write_config()
        # The files made here are the owner's, as the tools' own are (the
        # runner copy stays root's).
        etc = os.path.join(self.home, "etc")
        for name in ("orvslapd.conf", "orvslapd.p12", "orvslapd.sth", "V3.modifiedschema"):
            os.lchown(os.path.join(etc, name), self.owner.pw_uid, self.owner.pw_gid)
        self.made_instance(printed, admin_pw)

    def made_instance(self, printed, admin_pw):
        # The instance exists once its facts are written.
        write_private(self.facts_file, "".join("%s=%s\n" % kv for kv in self.facts.items()))
        if printed:
            print("administrator: %s" % self.facts["admindn"])
            print("password (shown once; kept in %s): %s" % (os.path.join(self.dir, "admin.pw"), admin_pw))

    def proxy(self):
        """Whether the instance is a proxy in front of other servers (it is
        made as one)."""
        return self.facts.get("proxy") == "yes"

    def proxy_entries(self):
        """The proxy back end's entries: one server entry per target (its
        bind DN and password, the password encoded when the entries are
        added), one server group per set of targets serving the same
        partitions, and per suffix its split container and a split per
        target and partition."""
        targets, partitions = self.args.proxy_targets, self.args.proxy_partitions
        servers = [("cn=server%d, %s" % (i + 1, PROXY_DB_DN), t) for i, t in enumerate(targets)]
        entries = [(PROXY_BACKENDS_DN, [("objectclass", ["top", "container"]), ("cn", ["Proxy Backends"])]),
                   (PROXY_DB_DN, [("objectclass", ["top", "orv-slapdProxyBackend"]), ("cn", ["ProxyDB"]),
                                  ("orv-slapdPlugin", [PROXY_PLUGIN]), ("orv-slapdSuffix", self.suffixes())])]
        for dn, t in servers:
            entries.append((dn, [("objectclass", ["top", "orv-slapdProxyBackendServer"]),
                                 ("cn", [dn.split(",")[0][3:]]), ("orv-slapdProxyTargetUrl", [t["url"]]),
                                 ("orv-slapdProxyDn", [self.args.proxy_dn]),
                                 ("orv-slapdProxyPw", [self.args.proxy_password]),
                                 ("orv-slapdProxyConnectionPoolSize", [str(self.args.proxy_pool_size)])]))
        groups = {}
        for dn, t in servers:
            groups.setdefault(tuple(sorted(t["splits"].items())), []).append(dn)
        n = 0
        for members in groups.values():
            if len(members) < 2:
                continue
            n += 1
            entries.append(("cn=group%d, %s" % (n, PROXY_DB_DN),
                            [("objectclass", ["top", "orv-slapdProxyBackendServerGroup"]), ("cn", ["group%d" % n]),
                             ("orv-slapdProxyBackendServerDn", members)]))
        for k, suffix in enumerate(self.suffixes()):
            split = "cn=split%d, %s" % (k + 1, PROXY_DB_DN)
            entries.append((split, [("objectclass", ["top", "orv-slapdProxyBackendSplitContainer"]),
                                    ("cn", ["split%d" % (k + 1)]), ("orv-slapdProxyPartitionBase", [suffix]),
                                    ("orv-slapdProxyNumPartitions", [str(partitions.get(norm_dn(suffix), 1))])]))
            m = 0
            for dn, t in servers:
                index = t["splits"].get(norm_dn(suffix))
                if index is None:
                    continue
                m += 1
                entries.append(("cn=part%d, %s" % (m, split),
                                [("objectclass", ["top", "orv-slapdProxyBackendSplit"]), ("cn", ["part%d" % m]),
                                 ("orv-slapdProxyBackendServerDn", [dn]),
                                 ("orv-slapdProxyPartitionIndex", [str(index)])]))
        return entries

    def make_proxy(self, t, admin_pw):
        """A proxy instance: no database; the administrator through the
        configuration facade, the server type proxy, the relational back
        end's entry replaced by the proxy's (its back-end password encoded
        with the configuration's key)."""
        t.configure(self.name, self.facts["admindn"], admin_pw, [])
        self.write_config()
        self.libs.replace_values(self.config, "cn=Configuration", "orv-slapdServerBackend", ["proxy"])
        self.libs.delete_entry(self.config, RDBM_DN)
        self.libs.add_entries(self.config, self.proxy_entries(), os.path.join(self.home, "etc", "orvslapdcfg.ksf"))
        etc = os.path.join(self.home, "etc")
        for name in ("orvslapd.conf", "orvslapd.p12", "orvslapd.sth", "V3.modifiedschema"):
            os.lchown(os.path.join(etc, name), self.owner.pw_uid, self.owner.pw_gid)

    def client_state(self):
        """The state files of an earlier instance's database client."""
        if self.tools:
            return
        qx = os.path.join(self.qxroot, "home", "qxhome")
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

    def write_config(self):
        """What the instance tools leave to the installer: ldaps and
        StartTLS with the instance's key database, the cache size, the
        schema additions in the instance's own file."""
        keydb = self.key_database()
        ssl = "cn=SSL, cn=Configuration"
        self.libs.replace_values(self.config, ssl, "orv-slapdSecurity", ["SSLTLS"])
        for name, value in (("orv-slapdSslAuth", "ServerAuth"), ("orv-slapdSslCertificate", "server"),
                            ("orv-slapdSslKeyDatabase", keydb)):
            self.libs.replace_values(self.config, ssl, name, [value])
        if self.facts.get("cacheentries"):
            self.libs.replace_values(self.config, "cn=Front End, cn=Configuration", "orv-slapdEntryCacheSize",
                                     [self.facts["cacheentries"]])
        # Schema changes made over LDAP go into the instance's own copy of
        # the additions file (the server writes it, beside its other files).
        additions = os.path.join(self.home, "etc", "V3.modifiedschema")
        if not os.path.exists(additions):
            shutil.copyfile(os.path.join(self.build, "etc", "SchemaV6.0", "V3.modifiedschema"), additions)
        self.libs.replace_values(self.config, "cn=ORV Directory, cn=Schemas, cn=Configuration",
                                 "orv-slapdSchemaAdditions", [additions])
        # One database connection per worker: the front end runs one worker
        # per core.
        if not self.proxy():
            self.libs.replace_values(self.config, RDBM_DN, "orv-slapdDbConnections", [str(db_connections())])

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
        if self.proxy():
            return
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
            self.libs.delete_entry(self.config, AUDIT_DN)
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
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
        try:
            os.fchmod(fd, 0o600)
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
        default, errors only). The entry the instance tools made keeps its
        log file."""
        if self.tools:
            self.libs.replace_values(self.config, SERVER_LOG_DN, "orv-slapdLogOptions",
                                     [self.args.log_options] if self.args.log_options else [])
            return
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
    def stop_admin_daemon(self):
        """Stops the instance's administration daemon, if it runs."""
        program = os.path.join(self.build, "sbin", "adminsvcd")
        if not os.path.exists(program):
            return
        try:
            env = self.server_env()
            env["WEV_LDAP_HOME"] = self.build
            subprocess.run([program, "-I", self.name, "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        except (OSError, AttributeError, subprocess.TimeoutExpired):
            pass  # a failed creation may have started none

    def server_env(self):
        env = child_env()
        share = os.path.join(self.build, "share")
        # The message catalogs and code-set tables of the build.
        env.setdefault("NLSPATH", os.path.join(share, "msg", "%L", "%N") + ":" + os.path.join(share, "msg", "C", "%N"))
        env.setdefault("TISDIR", os.path.join(share, "tis"))
        lib = os.path.join(self.build, "lib")
        if self.proxy():
            # The proxy's build of the client library (the relational build
            # comes first on the program's run path).
            env["LD_LIBRARY_PATH"] = lib + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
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
                            str(self.args.sample_entries), "--suffix", self.facts["suffix"]] +
                           (["--access"] if self.args.sample_access else []) +
                           (["--group-members", str(self.args.sample_group_members)]
                            if self.args.sample_group_members else []),
                           env=child_env(), capture_output=True, text=True)
        if r.returncode != 0:
            print("instance: no sample directory was generated:\n" + r.stderr.strip(), file=sys.stderr)
            return None
        return r.stdout

    def load_sample(self, url, server):
        text = self.generated_sample() if self.args.sample_entries else self.sample_text()
        if text is None:
            print("instance: no sample directory for the suffix %s (its first RDN is not o, ou or dc)"
                  % self.facts["suffix"], file=sys.stderr)
            return False
        started = time.monotonic()
        # One connection: ldapadd sends the entries one after another.
        r = subprocess.run(["ldapadd", "-x", "-H", url, "-D", self.facts["admindn"], "-y",
                            os.path.join(self.dir, "admin.pw"), "-c"], input=text, env=child_env(),
                           capture_output=True, text=True)
        took = time.monotonic() - started
        if r.returncode != 0:
            print("instance: the sample directory was not added:\n" + (r.stderr or r.stdout).strip(), file=sys.stderr)
            return False
        if self.args.sample_loader == "ldapadd":
            print("the sample directory is added under %s (by ldapadd -c over one connection, %.1f s, "
                  "server peak resident size %s kB)" % (self.facts["suffix"], took, server_peak(server)), flush=True)
        else:
            print("the sample directory is added under %s" % self.facts["suffix"])
        return True

    def bulk_load_sample(self, port):
        """The sample directory of a new instance, written into the store by
        the bulk loader before the server serves it: the server starts once,
        so that the store makes its tables, and stops; then massimport loads
        the sample, as the instance's owner. False when the sample was not
        loaded (the server then starts as usual, and says why it serves
        nothing when it does not)."""
        text = self.generated_sample() if self.args.sample_entries else self.sample_text()
        if text is None:
            print("instance: no sample directory for the suffix %s (its first RDN is not o, ou or dc)"
                  % self.facts["suffix"], file=sys.stderr)
            return False
        server = subprocess.Popen([os.path.join(self.build, "bin", "orvslapd"), "-I", self.name],
                                  env=self.server_env())
        wait_listening(server, port)
        serving = server.poll() is None and port_open(port) and self.serves_suffix("ldap://127.0.0.1:%d" % port)
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
        server.wait()
        if not serving:
            return False
        # The loader reads its input as the owner.
        source = os.path.join(self.home, "tmp", "sample.ldif")
        if os.path.lexists(source):
            os.unlink(source)
        write_private(source, text, self.owner)
        started = time.monotonic()
        loader = self.args.sample_loader
        try:
            r = subprocess.run(shlex.split(self.args.loader_wrap or "") +
                               [os.path.join(self.build, "bin", loader), "-I", self.name, "-i", source],
                               cwd="/", env=self.server_env(), stdin=subprocess.DEVNULL, capture_output=True,
                               text=True)
        finally:
            os.unlink(source)
        if r.returncode != 0:
            print("instance: %s did not load the sample directory (%d):\n%s"
                  % (loader, r.returncode, (r.stderr + r.stdout).strip()[-4000:]), file=sys.stderr)
            return False
        took = time.monotonic() - started
        # The largest child so far is the loader (the cluster runs apart).
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        print("the sample directory is added under %s (by %s, %.1f s, peak resident size %d kB)"
              % (self.facts["suffix"], "the bulk loader" if loader == "massimport" else loader, took, peak), flush=True)
        return True

    def pg_accepts(self):
        if self.tools:
            # The port of the cluster's last start (its service's, else its
            # private one).
            conf = {k.strip(): v.strip() for k, v in read_facts(os.path.join(self.qxhome(), "data", "qx7.conf")).items()}
            where = ["-h", os.path.join(self.qxhome(), "run"), "-p", conf.get("port", "")]
        else:
            where = ["-h", "127.0.0.1", "-p", self.facts["pgport"]]
        r = subprocess.run([self.pg_bin("pg_isready"), "-q"] + where, env=child_env(), capture_output=True)
        return r.returncode == 0

    def wait_for_database(self, stopping):
        """After the server ended because every database connection was
        lost: the cluster started again when its postmaster is gone, then
        waited for until it accepts connections, with a back-off of 1 s
        doubling to at most 30 s. False when a stop signal came first."""
        delay = 1
        while not stopping():
            if not self.pg_running():
                if self.tools:
                    self.qx7("qx7start")
                else:
                    log = os.path.join(self.dir, "pg", "server.log")
                    subprocess.run([self.pg_bin("pg_ctl"), "-D", self.pgdata, "-l", log, "-w", "-t",
                                    str(60 * time_scale()), "-o",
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
        if not self.proxy():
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
        # A new instance's sample goes in with the bulk loader (or the
        # loader --sample-loader names); an instance this script made before
        # the instance tools did, or --sample-loader ldapadd, gets it over
        # LDAP once the server serves.
        if self.proxy():
            self.facts["sampled"] = "proxy"
        elif self.facts.get("sampled") == "no" and self.args.no_sample:
            # Declined at a later start (the suffix may get data of its own):
            # no later start loads the sample either.
            self.facts["sampled"] = "declined"
            write_private(self.facts_file, "".join("%s=%s\n" % kv for kv in self.facts.items()))
        if self.tools and self.facts.get("sampled") == "no" and not self.args.no_sample and \
                self.args.sample_loader != "ldapadd":
            if self.bulk_load_sample(port):
                self.facts["sampled"] = "yes"
                write_private(self.facts_file, "".join("%s=%s\n" % kv for kv in self.facts.items()))
            else:
                self.facts["sampled"] = "failed"
        while True:
            server = subprocess.Popen([os.path.join(self.build, "bin", "orvslapd"), "-I", self.name],
                                      env=self.server_env())
            state["server"] = server
            if state["stopping"]:
                server.send_signal(signal.SIGTERM)
            wait_listening(server, port)
            if server.poll() is None and port_open(port):
                if not first:
                    print("instance: the server serves again", file=sys.stderr, flush=True)
                elif not self.serves_suffix(url):
                    print("instance: the server runs in configuration-only mode: %s is not served (see %s)"
                          % (self.facts["suffix"], os.path.join(self.home, "logs")), file=sys.stderr)
                elif self.facts.get("sampled") == "no" and not self.args.no_sample:
                    if self.load_sample(url, server):
                        self.facts["sampled"] = "yes"
                        write_private(self.facts_file, "".join("%s=%s\n" % kv for kv in self.facts.items()))
                if first:
                    print(url, flush=True)
                    if not self.proxy():
                        print("the store's entry and DN caches hold up to %s entries"
                              % self.facts.get("cacheentries", STORE_CACHE_ENTRIES), flush=True)
                    if "secureport" in self.facts:
                        print("ldaps://127.0.0.1:%s (the server's certificate: %s)"
                              % (self.facts["secureport"], os.path.join(self.dir, "ca.pem")), flush=True)
                first = False
            rc = server.wait()
            # 75: the server ended because it lost every database connection.
            if rc != EXIT_DATABASE_LOST or state["stopping"] or self.proxy():
                break
            print("instance: the server ended: it lost its database connections; it starts again once "
                  "PostgreSQL accepts connections", file=sys.stderr, flush=True)
            if not self.wait_for_database(lambda: state["stopping"]):
                rc = 0
                break
        if not self.proxy():
            self.pg_stop()
        return rc


def norm_dn(dn):
    """A DN in the form the script compares suffixes in."""
    return re.sub(r"\s*,\s*", ",", dn.strip()).lower()


def proxy_target(text):
    """--proxy-target URL[;BASE=INDEX...]: a back-end server and the
    partition of each suffix it holds (none given: partition 1 of every
    suffix)."""
    url, *pairs = [x.strip() for x in text.split(";")]
    if not re.match(r"^ldaps?://[^/;]+/?$", url):
        fail("--proxy-target %s: an ldap:// or ldaps:// URL of a server is wanted" % url)
    splits = {}
    for pair in pairs:
        base, _, index = pair.rpartition("=")
        if not base or not index.isdigit() or int(index) < 1:
            fail("--proxy-target %s: %s is no BASE=INDEX (a partition index from 1)" % (text, pair))
        splits[norm_dn(base)] = int(index)
    return {"url": url, "splits": splits}


def proxy_options(args, inst):
    """The proxy's servers and partitions checked before anything is made."""
    if not args.proxy_target:
        if args.proxy_partitions or args.proxy_dn or args.proxy_password_file:
            fail("--proxy-partitions, --proxy-dn and --proxy-password-file are for a proxy: give --proxy-target")
        return
    if inst.facts and not inst.proxy():
        fail("the instance in %s serves its own store; --proxy-target is for a new instance" % inst.dir)
    if args.changelog or args.sample_entries or args.audit or args.master_dn:
        fail("a proxy keeps no directory of its own: --changelog, --sample-entries, --audit and --master-dn are "
             "not for it")
    args.no_sample = True
    suffixes = [norm_dn(x) for x in args.suffixes]
    args.proxy_partitions = dict(proxy_partition(x, suffixes) for x in args.proxy_partitions)
    args.proxy_targets = [proxy_target(x) for x in args.proxy_target]
    for t in args.proxy_targets:
        if not t["splits"]:
            t["splits"] = {x: 1 for x in suffixes}
        for base, index in t["splits"].items():
            if base not in suffixes:
                fail("--proxy-target %s: %s is no suffix of the proxy (--suffix)" % (t["url"], base))
            if index > args.proxy_partitions.get(base, 1):
                fail("--proxy-target %s: %s has %d partitions, not %d" % (t["url"], base,
                                                                       args.proxy_partitions.get(base, 1), index))
    if args.proxy_pool_size < 1:
        fail("--proxy-pool-size wants 1 or more connections, not %d" % args.proxy_pool_size)
    args.proxy_dn = args.proxy_dn or args.admin_dn
    args.proxy_password = None
    password_file = args.proxy_password_file or args.password_file
    if not inst.facts:
        if not password_file:
            fail("a proxy binds to its servers with a password: give --proxy-password-file or --password-file")
        with open(password_file) as f:
            args.proxy_password = f.readline().rstrip("\n")
        if not args.proxy_password:
            fail("the password file %s holds no password" % password_file)


def proxy_partition(text, suffixes):
    base, _, count = text.rpartition("=")
    if not base or not count.isdigit() or int(count) < 1:
        fail("--proxy-partitions %s: BASE=N with N from 1 is wanted" % text)
    if norm_dn(base) not in suffixes:
        fail("--proxy-partitions %s: %s is no suffix of the proxy (--suffix)" % (text, base))
    return norm_dn(base), int(count)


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
    p.add_argument("--owner-password-file", help="for a new instance whose owner account exists: a file whose first "
                                                 "line is that account's password, also its database password")
    p.add_argument("--no-sample", action="store_true", help="do not add the sample directory")
    p.add_argument("--sample-entries", type=int, default=0,
                   help="add a generated sample directory of this many entries instead of the small one")
    p.add_argument("--sample-access", action="store_true",
                   help="the generated sample directory with ACLs, entry owners, nested groups and a large group "
                        "(scripts/sample_ldif.py --access)")
    p.add_argument("--sample-group-members", type=int, default=0, metavar="N",
                   help="the generated sample directory with one more group, cn=big under ou=Groups, of N members "
                        "(scripts/sample_ldif.py --group-members)")
    p.add_argument("--sample-loader", choices=["massimport", "ldifimport", "ldapadd"], default="massimport",
                   help="what adds the sample directory to a new instance: the bulk loader (default), the LDIF "
                        "import tool (both before the server serves), or ldapadd -c over LDAP")
    p.add_argument("--loader-wrap", metavar="CMD",
                   help="a command the sample's loader runs under (a profiler: 'perf record -g -o FILE --')")
    p.add_argument("--sample-ldif", action="store_true",
                   help="print the sample directory for the suffix as LDIF and exit (no instance is made)")
    p.add_argument("--cache-entries", type=int,
                   help="entries the store's entry and DN caches hold (default: as many as fill a quarter of "
                        "the machine's memory, at least the store's own 25000)")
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
    p.add_argument("--dir-key-stash", metavar="FILE",
                   help="for a new instance: another instance's directory key stash file, so that the two servers "
                        "share encrypted values (replication sends them as they are stored)")
    p.add_argument("--proxy-target", action="append", metavar="URL[;BASE=INDEX...]",
                   help="a new instance is a proxy (no database) in front of this server; given once per server, "
                        "each naming the partition of each suffix it holds (default: partition 1 of every suffix)")
    p.add_argument("--proxy-partitions", action="append", metavar="BASE=N", default=[],
                   help="with --proxy-target: the suffix BASE is hashed over N partitions (default 1)")
    p.add_argument("--proxy-dn", metavar="DN",
                   help="with --proxy-target: the DN the proxy binds to its servers with (default: the "
                        "administrator DN)")
    p.add_argument("--proxy-password-file", metavar="FILE",
                   help="with --proxy-target: a file whose first line is the password of --proxy-dn (default: the "
                        "administrator's password)")
    p.add_argument("--proxy-pool-size", type=int, default=2, metavar="N",
                   help="with --proxy-target: connections to each server (default 2)")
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
    if args.name != args.name.lower():
        fail("the instance name %s has upper-case letters: an instance name (also its owner account's and its "
             "database user's name) has lower-case letters, digits or _" % args.name)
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
        # The command that made the instance may be run again as it was: the
        # same password passes, another cannot change it.
        if args.password_file and not same_password(args.password_file, os.path.join(inst.dir, "admin.pw")):
            fail("the instance in %s has another administrator password; --password-file cannot change it"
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
    proxy_options(args, inst)
    # The repository's entry of the name must be this directory's, before
    # anything is made or started.
    registered = inst.check_registration()
    inst.ensure_owner()
    made = not inst.facts
    try:
        if made:
            inst.create()
        elif not registered:
            inst.register()
        inst.upgrade_config()
        inst.events_config()
        inst.master_config()
        inst.log_config()
        rc = inst.run()
    finally:
        # Making the instance starts its administration daemon (as the
        # instance tools do); this script serves without it, and what it
        # started ends with it.
        if made:
            inst.stop_admin_daemon()
    sys.exit(rc)


if __name__ == "__main__":
    main()
