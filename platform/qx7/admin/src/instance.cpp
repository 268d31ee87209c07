/*
 * instance.cpp - creating, dropping, starting and stopping instances, and
 * the internal connection (see instance.h).
 */
#include "platform/qx7/admin/src/instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <netdb.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/qx7/src/instdir.h"
#include "platform/qx7/src/notice.h"
#include "platform/qx7/src/pgbin.h"

namespace qx7adm {

namespace {

// Manages the life of a database instance: a PostgreSQL cluster with its settings under qxhome in
// the owner's home, and a row of name and home in the installation's registry. loadInstance()
// turns a name into the Instance that the other calls work on. createInstance() builds the tree
// and registers it last; startInstance() derives the server's settings from cfg/ and writes
// run/instance.state, which internalConnect() needs; stopInstance() removes that file. Changes
// inside the tree are made as the instance owner, those to the registry by the calling process.
// The query helpers at the end run on a connection from internalConnect().
std::string registryPath() { return qx7::installPath() + "/cfg/instances"; }

// A registry that cannot be read counts as empty. A line without a tab gives a name with an empty
// home, which loadInstance() ignores in favour of the user's own.
std::vector<std::pair<std::string, std::string>> readRegistry() {
  std::vector<std::pair<std::string, std::string>> out;
  std::string text;
  if (!readFile(registryPath(), text)) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  return out;
}

// Rewrites INSTALL/cfg/instances under its lock (root's file).
bool changeRegistry(const std::function<void(std::vector<std::pair<std::string, std::string>>&)>& edit) {
  std::string dir = qx7::installPath() + "/cfg";
  if (!makeDirs(dir, 0755)) return false;
  int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock < 0) return false;
  flock(lock, LOCK_EX);
  // Read only once the lock is held, so a change made by another process meanwhile is not lost.
  auto rows = readRegistry();
  edit(rows);
  std::string text;
  // Only rows are written back: comment lines, which readRegistry() skips, do not survive a
  // change.
  for (const auto& r : rows) text += r.first + "\t" + r.second + "\n";
  bool ok = writeFileAtomic(registryPath(), text, 0644);
  close(lock);
  return ok;
}

// The value ends up between single quotes in qx7.conf, so quotes, blanks and line ends must not
// pass: localhost,* is accepted, the same with a blank after the comma is not.
bool validListen(const std::string& v) {
  if (v.empty() || v.size() > 255) return false;
  for (unsigned char c : v)
    if (!(isalnum(c) || c == '.' || c == ':' || c == ',' || c == '*' || c == '-')) return false;
  return true;
}

// SVCENAME decides if it is a number from 1 to 65535 or a known tcp service name; otherwise the
// private port from instance.conf is used. An all-digit value is not looked up as a name, so 70000
// leads straight to the private port.
int portOf(const Instance& in) {
  auto dbm = readSettings(in.qxhome + "/cfg/dbm.cfg");
  auto it = dbm.find("SVCENAME");
  if (it != dbm.end() && !it->second.empty()) {
    const std::string& s = it->second;
    if (std::all_of(s.begin(), s.end(), [](unsigned char c) { return isdigit(c); })) {
      int p = atoi(s.c_str());
      if (p > 0 && p < 65536) return p;
    } else {
      struct servent se, *res = nullptr;
      char buf[1024];
      // The service entry holds the port in network byte order.
      if (getservbyname_r(s.c_str(), "tcp", &se, buf, sizeof buf, &res) == 0 && res)
        return ntohs(static_cast<uint16_t>(res->s_port));
    }
  }
  return in.port;
}

// A valid QX7_LISTEN_ADDRESSES wins; an invalid one is passed over, not reported. Next, TCPIP in
// the QX7COMM list, in any case, gives localhost: ipc,tcpip does. The empty result means no TCP at
// all, just the Unix socket.
std::string listenOf(const Instance& in) {
  auto reg = readSettings(in.qxhome + "/cfg/registry");
  auto wide = reg.find("QX7_LISTEN_ADDRESSES");
  if (wide != reg.end() && validListen(wide->second)) return wide->second;
  auto comm = reg.find("QX7COMM");
  if (comm != reg.end()) {
    std::string v = comm->second;
    for (char& c : v) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::istringstream parts(v);
    std::string p;
    while (std::getline(parts, p, ','))
      if (p == "TCPIP") return "localhost";
  }
  return "";
}

// The ${PATH:+$PATH:} form adds the old value and its colon only if there is one; a leading colon
// would put the current directory on the search path.
std::string profileText(const Instance& in) {
  const std::string& q = in.qxhome;
  return "# Environment of instance " + in.name + " (made by qx7icrt).\n"
         "QX7INSTANCE=" + in.name + "; export QX7INSTANCE\n"
         "PATH=\"${PATH:+$PATH:}" + q + "/bin:" + q + "/adm:" + q + "/misc\"; export PATH\n"
         "LD_LIBRARY_PATH=\"${LD_LIBRARY_PATH:+$LD_LIBRARY_PATH:}" + q + "/lib\"; export LD_LIBRARY_PATH\n";
}

// createInstance() searches the owner's .profile for exactly this text and dropInstance() erases
// it, so a changed wording would no longer match lines already written.
std::string profileLine(const Instance& in) { return ". \"" + in.qxhome + "/qx7profile\"\n"; }

// Written at creation and again at each start, so edits made by hand in pg_hba.conf do not last.
const char kHba[] =
    "# Password (SCRAM) logins only.\n"
    "local all all scram-sha-256\n"
    "host all all 127.0.0.1/32 scram-sha-256\n"
    "host all all ::1/128 scram-sha-256\n";

}  // namespace

// Doubles inner quotes, so a"b becomes "a""b" and stays one identifier.
std::string quoteIdent(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Succeeds for a valid user name that is not registered, which createInstance() relies on; a
// caller that needs a registered instance must check that itself. A registered home replaces the
// one from the user database.
bool loadInstance(const std::string& name, Instance& out, std::string& err) {
  if (!qx7::validInstanceName(name)) {
    err = "bad instance name";
    return false;
  }
  if (!lookupOwner(name, out.owner)) {
    err = "no user " + name;
    return false;
  }
  out.name = name;
  for (const auto& r : readRegistry())
    if (r.first == name && !r.second.empty()) out.owner.home = r.second;
  out.qxhome = out.owner.home + "/qxhome";
  // Without instance.conf the map is empty and the port becomes 0.
  auto conf = readSettings(out.qxhome + "/cfg/instance.conf");
  out.port = atoi(conf["port"].c_str());
  return true;
}

bool currentInstance(Instance& out, std::string& err) {
  std::string name;
  if (!qx7::currentInstance(name)) {
    err = "QX7INSTANCE is not set to an instance name";
    return false;
  }
  return loadInstance(name, out, err);
}

std::vector<std::string> listInstances() {
  std::vector<std::string> out;
  for (const auto& r : readRegistry()) out.push_back(r.first);
  return out;
}

// A configured pgbindir takes precedence over the search. The path is not checked for existence
// here.
std::string pgProgram(const std::string& name) {
  auto conf = readSettings(qx7::installPath() + "/cfg/qx7.conf");
  std::string bin = conf["pgbindir"];
  if (bin.empty()) bin = qx7::newestPgBinDir();
  return bin + "/" + name;
}

// Splits at the first '=', so A=b=c gives the value b=c. Lines without one are skipped, a repeated
// key keeps its last value, and blanks are not trimmed. A file that cannot be read gives an empty
// map.
std::map<std::string, std::string> readSettings(const std::string& path) {
  std::map<std::string, std::string> out;
  std::string text;
  if (!readFile(path, text)) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Writes the whole file in key order. Comments and other lines that readSettings() skipped are
// gone after a read and write.
bool writeSettings(const Instance& in, const std::string& path, const std::map<std::string, std::string>& s) {
  std::string text;
  for (const auto& kv : s) text += kv.first + "=" + kv.second + "\n";
  return asOwner(in.owner, [&] { return writeFileAtomic(path, text, 0644); });
}

// Whether the running server is shutting down (postmaster.pid's status).
bool shuttingDown(const Instance& in) {
  std::string text;
  if (!readFile(in.qxhome + "/data/postmaster.pid", text)) return false;
  std::istringstream lines(text);
  std::string line;
  // The server keeps its status on the eighth line, padded with blanks, hence the prefix
  // comparison. A file that is still shorter counts as not stopping.
  for (int i = 1; std::getline(lines, line); ++i)
    if (i == 8) return line.rfind("stopping", 0) == 0;
  return false;
}

// Returns 0 if the instance is not running. The pid is the first line of postmaster.pid, a file
// that a crash can leave behind, so the process is probed with signal 0. Only ESRCH means it is
// gone; a refusal for lack of rights still proves that it exists.
long runningPid(const Instance& in) {
  std::string text;
  if (!readFile(in.qxhome + "/data/postmaster.pid", text)) return 0;
  long pid = strtol(text.c_str(), nullptr, 10);
  // Must not reach kill(), where 0 and negative numbers address process groups.
  if (pid <= 0) return 0;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return 0;
  return pid;
}

// Tests everything it can before the first change, then builds the tree as the owner in one lambda
// that stops at the first failure, and registers the instance at the end. The fenced user must
// exist but is merely recorded in instance.conf.
bool createInstance(const std::string& name, const std::string& fencedUser, std::string& err) {
  if (geteuid() != 0) {
    err = "only root creates instances";
    return false;
  }
  Instance in;
  if (!loadInstance(name, in, err)) return false;
  if (in.owner.uid == 0) {
    err = "the instance owner cannot be root";
    return false;
  }
  Owner fenced;
  if (!lookupOwner(fencedUser, fenced)) {
    err = "no user " + fencedUser;
    return false;
  }
  auto reg = readRegistry();
  for (const auto& r : reg)
    if (r.first == name) {
      err = "instance " + name + " exists";
      return false;
    }
  struct stat st;
  // An existing tree is refused, also because the failure path below deletes the whole directory.
  if (stat(in.qxhome.c_str(), &st) == 0) {
    err = in.qxhome + " exists";
    return false;
  }
  // First private port from 50000 no registered instance has.
  int port = 50000;
  // The scan starts over after each step, since the rows are in no port order: with 50000 and
  // 50001 taken, the third pass settles on 50002. Ports come from the instances' files; whether
  // another program uses one is not tested.
  for (bool taken = true; taken; ) {
    taken = false;
    for (const auto& r : reg) {
      auto c = readSettings(r.second + "/qxhome/cfg/instance.conf");
      if (atoi(c["port"].c_str()) == port) taken = true;
    }
    if (taken) ++port;
  }
  in.port = port;
  const std::string install = qx7::installPath();
  const std::string initdb = pgProgram("initdb");
  // The instance's links point into the installation: it must hold them.
  const std::pair<const char*, const char*> links[] = {
      {"bin/qx7", "bin/qx7"}, {"bin/qx7level", "bin/qx7level"}, {"adm/qx7set", "adm/qx7set"},
      {"adm/qx7start", "adm/qx7start"}, {"adm/qx7stop", "adm/qx7stop"}, {"lib/libqx7.so", "lib/libqx7.so"}};
  for (const auto& l : links) {
    const std::string target = install + "/" + l.second;
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      err = "the installation " + install + " has no " + l.second;
      return false;
    }
  }
  if (access(initdb.c_str(), X_OK) != 0) {
    err = "no PostgreSQL server programs (" + initdb + ")";
    return false;
  }
  std::string why;
  bool ok = asOwner(in.owner, [&] {
    const std::string& q = in.qxhome;
    // mkdir() fails on an existing directory, which also covers one that appeared after the check
    // above.
    if (mkdir(q.c_str(), 0755) != 0) return false;
    for (const char* d : {"bin", "adm", "lib", "misc", "cfg", "run", "log"})
      if (mkdir((q + "/" + d).c_str(), 0755) != 0) return false;
    for (const auto& l : links)
      if (symlink((install + "/" + l.second).c_str(), (q + "/" + l.first).c_str()) != 0) return false;
    if (!writeFileAtomic(q + "/qx7profile", profileText(in), 0644)) return false;
    std::ostringstream conf;
    conf << "owner=" << in.owner.name << "\nuid=" << in.owner.uid << "\ngid=" << in.owner.gid
         << "\nfenced=" << fencedUser << "\nport=" << port << "\n";
    if (!writeFileAtomic(q + "/cfg/instance.conf", conf.str(), 0644)) return false;
    if (!writeFileAtomic(q + "/cfg/dbm.cfg", "", 0644) || !writeFileAtomic(q + "/cfg/registry", "", 0644) ||
        !writeFileAtomic(q + "/cfg/nodes", "", 0644) || !writeFileAtomic(q + "/cfg/dbdir", "", 0644))
      return false;
    // The internal role's secret: a private directory for initdb, then the
    // libpq password file only.
    const std::string secret = randomHex(24);
    std::string tmpl = q + "/run/.initXXXXXX";
    // mkdtemp() fills in the name in place, so it needs a writable buffer with its own terminating
    // null. The directory it makes is open to the owner alone.
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) return false;
    const std::string pwfile = std::string(dir.data()) + "/pw";
    bool fine = writeFileAtomic(pwfile, secret + "\n", 0600);
    std::string out, errText;
    // The password goes through a file, as program arguments can be seen by other users in the
    // process list.
    int rc = fine ? runAs(in.owner,
                          {initdb, "-D", q + "/data", "-U", "qx7adm", "--pwfile=" + pwfile,
                           "--auth=scram-sha-256", "-E", "UTF8", "--locale=C"},
                          ownerEnv(in.owner), &out, &errText)
                  : -1;
    // Removed before the result is looked at, so a failed initdb does not leave the secret here
    // either.
    unlink(pwfile.c_str());
    rmdir(dir.data());
    // What initdb did (it syncs the new cluster to disk) stays on record.
    writeFileAtomic(q + "/log/initdb.log", out + errText, 0644);
    if (rc != 0) {
      // Printed as well as logged, because the log disappears with the tree when the set-up fails.
      fprintf(stderr, "initdb: %s\n", errText.c_str());
      return false;
    }
    // The wildcards stand for host, port and database, so the line stays valid when the port
    // changes. Hex digits need no escaping in this colon-separated format, and libpq ignores a
    // password file that others can read.
    if (!writeFileAtomic(q + "/cfg/adm.pgpass", "*:*:*:qx7adm:" + secret + "\n", 0600)) return false;
    if (!writeFileAtomic(q + "/data/pg_hba.conf", kHba, 0600)) return false;
    std::string pgconf;
    if (!readFile(q + "/data/postgresql.conf", pgconf)) return false;
    // Appended because the last setting of a name wins in PostgreSQL. What changes from start to
    // start lives in the included qx7.conf, so this file need not be edited again.
    pgconf += "\n# Instance settings.\nunix_socket_directories = '" + q + "/run'\n"
              "password_encryption = scram-sha-256\ninclude_if_exists = 'qx7.conf'\n";
    if (!writeFileAtomic(q + "/data/postgresql.conf", pgconf, 0600)) return false;
    // No TCP until startInstance() has worked out the addresses.
    if (!writeFileAtomic(q + "/data/qx7.conf", "port = " + std::to_string(port) + "\nlisten_addresses = ''\n", 0600))
      return false;
    // The owner's login profile sources the instance profile once.
    std::string profile;
    const std::string pf = in.owner.home + "/.profile";
    readFile(pf, profile);
    if (profile.find(profileLine(in)) == std::string::npos) {
      // Ends an unfinished last line first, or the new command would be joined to it.
      if (!profile.empty() && profile.back() != '\n') profile += '\n';
      profile += profileLine(in);
      if (!writeFileAtomic(pf, profile, 0644)) return false;
    }
    return true;
  });
  if (!ok) {
    err = "cannot set up " + in.qxhome;
    asOwner(in.owner, [&] { return removeTree(in.qxhome); });
    return false;
  }
  // Comes after the tree is complete, so a failed set-up leaves no row behind.
  if (!changeRegistry([&](auto& rows) { rows.emplace_back(name, in.owner.home); })) {
    err = "cannot register the instance";
    return false;
  }
  return true;
}

bool dropInstance(const std::string& name, bool force, std::string& err) {
  if (geteuid() != 0) {
    err = "only root drops instances";
    return false;
  }
  Instance in;
  if (!loadInstance(name, in, err)) return false;
  // loadInstance() accepts unregistered user names too, so the row is looked for before anything
  // is removed.
  bool known = false;
  for (const auto& r : readRegistry()) known = known || r.first == name;
  if (!known) {
    err = "instance " + name + " is not registered";
    return false;
  }
  if (runningPid(in)) {
    if (!force) {
      err = "instance " + name + " is running";
      return false;
    }
    // Forced, so connected clients are cut off. If the stop fails, nothing has been removed yet.
    if (stopInstance(in, true, err) != 0) return false;
  }
  bool ok = asOwner(in.owner, [&] {
    // Table space directories live outside the cluster.
    std::string ts = in.qxhome + "/data/pg_tblspc";
    if (DIR* d = opendir(ts.c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[4096];
        // readlink() adds no terminating null, so one byte is kept free for it. Entries that are
        // not links are skipped.
        ssize_t n = readlink((ts + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        std::string t = target;
        removeTree(t);
        rmdir(t.substr(0, t.find_last_of('/')).c_str());  // PATH/<I> when empty
      }
      closedir(d);
    }
    // Comes after the table spaces, because the links that lead to them go with this tree.
    bool fine = removeTree(in.qxhome);
    std::string profile;
    const std::string pf = in.owner.home + "/.profile";
    if (readFile(pf, profile)) {
      size_t at = profile.find(profileLine(in));
      if (at != std::string::npos) {
        profile.erase(at, profileLine(in).size());
        // The write stands first in the condition so that it is tried even when removing the tree
        // failed.
        fine = writeFileAtomic(pf, profile, 0644) && fine;
      }
    }
    return fine;
  });
  changeRegistry([&](auto& rows) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == name; }), rows.end());
  });
  if (!ok) err = "cannot remove " + in.qxhome;
  return ok;
}

int startInstance(const Instance& in, std::string& err) {
  if (runningPid(in)) {
    if (shuttingDown(in)) {
      // Not in service: it refuses new connections until it has stopped.
      err = "instance " + in.name + " is shutting down (a stop waits for its clients) and cannot be started until "
            "it has stopped";
      return -9014;
    }
    err = "instance " + in.name + " is active";
    return -1026;
  }
  if (!mayActFor(in.owner)) {
    err = "not authorised to start " + in.name;
    return -9010;
  }
  const int port = portOf(in);
  const std::string listen = listenOf(in);
  const std::string pgctl = pgProgram("pg_ctl");
  std::string out, errText;
  bool ok = asOwner(in.owner, [&] {
    const std::string& q = in.qxhome;
    if (!writeFileAtomic(q + "/data/qx7.conf",
                         "port = " + std::to_string(port) + "\nlisten_addresses = '" + listen + "'\n", 0600))
      return false;
    // Remote hosts may log in (by password) only where the registry widened
    // the listen addresses.
    const bool wide = listen != "" && listen != "localhost";
    // Rewritten at each start, so narrowing the addresses again also takes the remote line away.
    if (!writeFileAtomic(q + "/data/pg_hba.conf",
                         std::string(kHba) + (wide ? "host all all all scram-sha-256\n" : ""), 0600))
      return false;
    // -w waits up to 120 seconds until the server is ready, so postmaster.pid can be read right
    // after.
    int rc = runAs(in.owner, {pgctl, "-D", q + "/data", "-l", q + "/log/server.log", "-w", "-t", "120", "start"},
                   ownerEnv(in.owner), &out, &errText);
    if (rc != 0) return false;
    std::string pidText;
    readFile(q + "/data/postmaster.pid", pidText);
    long pid = strtol(pidText.c_str(), nullptr, 10);
    // Must be written before internalConnect() below, which takes the socket directory and port
    // from it.
    return writeFileAtomic(q + "/run/instance.state",
                           "port=" + std::to_string(port) + "\nsocket=" + q + "/run\npid=" + std::to_string(pid) + "\n",
                           0644);
  });
  if (!ok) {
    err = "start failed: " + errText + out;
    return -9014;
  }
  // The owner's role and the library's schema.
  PGconn* c = internalConnect(in, "postgres", err);
  if (!c) return -9014;
  std::string have;
  // CREATE ROLE has no IF NOT EXISTS form, so the role is counted first: the first start finds 0
  // and creates it, later ones find 1. The name is a parameter in the query but has to be quoted
  // in CREATE ROLE, which takes an identifier.
  bool fine = queryValue(c, "SELECT count(*) FROM pg_roles WHERE rolname = $1", {in.name}, have, err) &&
              (have != "0" || exec(c, "CREATE ROLE " + quoteIdent(in.name) + " SUPERUSER LOGIN", {}, err)) &&
              exec(c, "CREATE SCHEMA IF NOT EXISTS qx7sys", {}, err);
  PQfinish(c);
  return fine ? 0 : -9014;
}

// Returns 0, -1032 if not active, -9010 if not authorised, or -9015 if clients are connected or
// the stop failed. Go by the code: err may hold text from the client count even when the result is
// 0.
int stopInstance(const Instance& in, bool force, std::string& err) {
  if (!runningPid(in)) {
    err = "instance " + in.name + " is not active";
    return -1032;
  }
  if (!mayActFor(in.owner)) {
    err = "not authorised to stop " + in.name;
    return -9010;
  }
  // A normal stop waits for the clients to leave, and a server waiting so
  // takes no new connections, and cannot be told to go on serving. So with
  // clients connected it is not begun.
  if (!force) {
    std::string n;
    // If no connection can be made or the count fails, the stop is tried anyway.
    if (PGconn* c = internalConnect(in, "postgres", err)) {
      // Leaves out this connection itself and the server's background processes, neither of which
      // is a client to wait for.
      bool counted = queryValue(c,
                                "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
                                "AND pid <> pg_backend_pid()",
                                {}, n, err);
      // Closed before the stop, since a smart shutdown would wait for this connection too.
      PQfinish(c);
      if (counted && n != "0") {
        err = "instance " + in.name + " has " + n + " connected client(s); it goes on serving";
        return -9015;
      }
    }
  }
  const std::string pgctl = pgProgram("pg_ctl");
  // The fast mode disconnects clients and gets 60 seconds; the smart mode waits for them to leave
  // and gets 10.
  auto pgStop = [&](bool fast, std::string& errText) {
    std::string out;
    return runAs(in.owner, {pgctl, "-D", in.qxhome + "/data", "-w", "-t", fast ? "60" : "10", "-m",
                            fast ? "fast" : "smart", "stop"},
                 ownerEnv(in.owner), &out, &errText);
  };
  std::string errText;
  int rc = pgStop(force, errText);
  if (rc != 0 && !force && runningPid(in)) {
    // A client came between the count and the stop: the server is shutting
    // down and cannot go back, so the stop is finished.
    rc = pgStop(true, errText);
  }
  if (rc != 0) {
    err = "stop failed: " + errText;
    return -9015;
  }
  // The file describes a server that is gone; one that is already missing counts as removed.
  asOwner(in.owner, [&] { return unlink((in.qxhome + "/run/instance.state").c_str()) == 0 || errno == ENOENT; });
  return 0;
}

// Returns an open connection, which the caller must close with PQfinish(), or null with err set.
// `stopped` separates an instance that is not running or has no state file from one that is there
// but refused the connection.
PGconn* internalConnect(const Instance& in, const std::string& dbname, std::string& err, bool* stopped) {
  if (stopped) *stopped = false;
  if (!runningPid(in)) {
    if (stopped) *stopped = true;
    err = "instance " + in.name + " is not active";
    return nullptr;
  }
  qx7::InstanceState st;
  if (!qx7::readInstanceState(in.owner.home, st)) {
    if (stopped) *stopped = true;
    err = "instance " + in.name + " has no state";
    return nullptr;
  }
  const std::string passfile = in.qxhome + "/cfg/adm.pgpass";
  // Names and values run in parallel up to the null. Only the password file's path is passed, so
  // the secret is not read here.
  const char* keys[] = {"host", "port", "dbname", "user", "passfile", "application_name", "connect_timeout", nullptr};
  const char* vals[] = {st.socketDir.c_str(), st.port.c_str(), dbname.c_str(), "qx7adm", passfile.c_str(),
                        "qx7adm", "30", nullptr};
  PGconn* c = PQconnectdbParams(keys, vals, 0);
  if (PQstatus(c) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish().
    err = PQerrorMessage(c);
    PQfinish(c);
    return nullptr;
  }
  qx7::routeNotices(c);
  return c;
}

// The pointers borrow from params, which stays alive during the call. Values travel apart from the
// SQL text as $1, $2 and so on, and results come back as text. This protocol takes one statement
// per call. The caller clears the result.
PGresult* execParams(PGconn* c, const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> p;
  for (const auto& s : params) p.push_back(s.c_str());
  return PQexecParams(c, sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
}

// Gives the first column of the first row. No row and a null both give an empty value and still
// return true, so a caller that must tell them apart has to do so in the SQL.
bool queryValue(PGconn* c, const std::string& sql, const std::vector<std::string>& params, std::string& value,
                std::string& err) {
  PGresult* r = execParams(c, sql, params);
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) err = PQresultErrorMessage(r);
  value = ok && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return ok;
}

// Accepts statements with and without result rows. On failure sqlstate gets the five-character
// code, or an empty string if the error carries none, such as a lost connection; on success it is
// left as it was.
bool exec(PGconn* c, const std::string& sql, const std::vector<std::string>& params, std::string& err,
          std::string* sqlstate) {
  PGresult* r = execParams(c, sql, params);
  ExecStatusType s = PQresultStatus(r);
  bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  if (!ok) {
    err = PQresultErrorMessage(r);
    if (sqlstate) {
      const char* st = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      *sqlstate = st ? st : "";
    }
  }
  PQclear(r);
  return ok;
}

}  // namespace qx7adm
