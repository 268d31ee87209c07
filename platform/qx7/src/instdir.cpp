/*
 * instdir.cpp - reading the instance catalog files (see instdir.h).
 */
#include "platform/qx7/src/instdir.h"

#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace qx7 {

namespace {
std::vector<std::vector<std::string>> readTable(const std::string& path, bool& ok) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  ok = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(f));
  }
  return rows;
}
std::string field(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : std::string(); }
bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
}  // namespace

std::string installPath() {
  std::string base = "/opt/ORV/ldap/V6.0";
  if (const char* h = getenv("WEV_LDAP_HOME"); h && *h) base = h;
  if (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  return base + "/qx7";
}

bool validInstanceName(const std::string& n) {
  if (n.empty() || n.size() > 8 || !std::islower(static_cast<unsigned char>(n[0]))) return false;
  for (unsigned char c : n)
    if (!(std::islower(c) || std::isdigit(c) || c == '_')) return false;
  return true;
}

bool currentInstance(std::string& name) {
  const char* v = getenv("QX7INSTANCE");
  if (!v || !validInstanceName(v)) return false;
  name = v;
  return true;
}

bool instanceHome(const std::string& instance, std::string& home) {
  bool ok;
  for (const auto& f : readTable(installPath() + "/cfg/instances", ok)) {
    if (field(f, 0) == instance && !field(f, 1).empty()) {
      home = field(f, 1);
      return true;
    }
  }
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwnam_r(instance.c_str(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) {
    home = res->pw_dir;
    return true;
  }
  return false;
}

bool readDbDir(const std::string& home, std::vector<DbDirEntry>& out) {
  bool ok;
  out.clear();
  for (const auto& f : readTable(home + "/qxhome/cfg/dbdir", ok))
    out.push_back({field(f, 0), field(f, 1), field(f, 2), field(f, 3), field(f, 4), field(f, 5),
                   field(f, 6), field(f, 7)});
  return ok;
}

bool readNodes(const std::string& home, std::vector<NodeEntry>& out) {
  bool ok;
  out.clear();
  for (const auto& f : readTable(home + "/qxhome/cfg/nodes", ok)) {
    NodeEntry n;
    n.name = field(f, 0);
    n.protocol = field(f, 1);
    if (same(n.protocol, "local")) {
      n.instance = field(f, 2);
    } else {
      n.host = field(f, 2);
      n.service = field(f, 3);
      n.comment = field(f, 4);
    }
    out.push_back(std::move(n));
  }
  return ok;
}

bool readInstanceState(const std::string& home, InstanceState& out) {
  std::ifstream in(home + "/qxhome/run/instance.state");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "port") out.port = v;
    else if (k == "socket") out.socketDir = v;
    else if (k == "pid") out.pid = std::strtol(v.c_str(), nullptr, 10);
  }
  return !out.port.empty();
}

namespace {
Resolve localInstance(const std::string& instance, const std::string& dbname, DbTarget& out,
                      std::string& detail) {
  std::string home;
  if (!instanceHome(instance, home)) {
    detail = "instance " + instance + " is not known";
    return Resolve::NoInstance;
  }
  InstanceState st;
  if (!readInstanceState(home, st) || (st.pid > 0 && kill(static_cast<pid_t>(st.pid), 0) != 0 && errno == ESRCH)) {
    detail = "instance " + instance + " is not started";
    return Resolve::NotStarted;
  }
  out.host = st.socketDir.empty() ? "localhost" : st.socketDir;
  out.port = st.port;
  out.dbname = dbname;
  out.instance = instance;
  out.home = home;
  out.tcp = st.socketDir.empty();
  return Resolve::Ok;
}
}  // namespace

Resolve resolveDatabase(const std::string& alias, DbTarget& out, std::string& detail) {
  std::string instance, home;
  if (!currentInstance(instance) || !instanceHome(instance, home)) {
    detail = "no current instance (QX7INSTANCE)";
    return Resolve::NoInstance;
  }
  std::vector<DbDirEntry> dir;
  readDbDir(home, dir);
  // The alias, else the name of a database of this instance.
  const DbDirEntry* e = nullptr;
  for (const DbDirEntry& d : dir)
    if (same(d.alias, alias)) {
      e = &d;
      break;
    }
  for (const DbDirEntry& d : dir)
    if (!e && same(d.dbname, alias) && !same(d.type, "remote")) e = &d;
  if (!e) {
    detail = "database alias " + alias + " is not catalogued";
    return Resolve::UnknownAlias;
  }
  if (!same(e->type, "remote")) return localInstance(instance, e->dbname, out, detail);

  std::vector<NodeEntry> nodes;
  readNodes(home, nodes);
  for (const NodeEntry& n : nodes) {
    if (!same(n.name, e->node)) continue;
    if (same(n.protocol, "local")) return localInstance(n.instance, e->dbname, out, detail);
    std::string port = n.service;
    bool numeric = !port.empty();
    for (unsigned char c : port)
      if (!std::isdigit(c)) numeric = false;
    if (!numeric) {
      struct servent se, *res = nullptr;
      char buf[1024];
      if (getservbyname_r(n.service.c_str(), "tcp", &se, buf, sizeof buf, &res) != 0 || !res) {
        detail = "service " + n.service + " of node " + n.name + " is not known";
        return Resolve::BadService;
      }
      port = std::to_string(ntohs(static_cast<uint16_t>(res->s_port)));
    }
    out.host = n.host;
    out.port = port;
    out.dbname = e->dbname;
    out.instance.clear();
    out.tcp = true;
    return Resolve::Ok;
  }
  detail = "node " + e->node + " is not catalogued";
  return Resolve::UnknownNode;
}

namespace {
std::string lowerName(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string processUser() {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res) return res->pw_name;
  return std::string();
}
}  // namespace

Login loginFor(const DbTarget& target, const std::string& given) {
  Login l;
  std::string user = given;
  if (user.empty()) {
    user = processUser();
    if (user == "root" && !target.instance.empty()) user = target.instance;
    if (!target.home.empty() && access((target.home + "/qxhome/cfg/adm.pgpass").c_str(), R_OK) == 0) {
      l.passfile = target.home + "/qxhome/cfg/adm.pgpass";
      l.sessionRole = lowerName(user);
      user = "qx7adm";
    }
  }
  l.role = lowerName(user);
  return l;
}

std::string sessionRoleSql(const Login& login) {
  if (login.sessionRole.empty()) return "";
  std::string q = "\"";
  for (char c : login.sessionRole) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return "SET SESSION AUTHORIZATION " + q + "\"";
}

}  // namespace qx7
