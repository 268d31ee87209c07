/*
 * api_instance.cpp - the instance calls: current instance, start, stop,
 * force, attach and detach.
 */
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/attach.h"
#include "platform/qx7/admin/src/catalog.h"
#include "platform/qx7/admin/src/status.h"
#include "platform/qx7/src/instdir.h"
#include "platform/qx7/src/notice.h"

using namespace qx7adm;

namespace {

bool authFailure(const std::string& m) {
  return m.find("authentication failed") != std::string::npos || m.find("no password supplied") != std::string::npos ||
         (m.find("role") != std::string::npos && m.find("does not exist") != std::string::npos);
}

struct JoinTarget {
  bool tcp = false;
  Instance inst;  // local
  std::string host, port;
};

int resolveNode(const std::string& node, JoinTarget& t, std::string& err) {
  Instance cur;
  bool haveCur = currentInstance(cur, err);
  if (node.empty()) {
    if (!haveCur) return kNoInstance;
    t.inst = cur;
    return 0;
  }
  if (haveCur) {
    std::vector<qx7::NodeEntry> nodes;
    qx7::readNodes(cur.owner.home, nodes);
    for (const auto& n : nodes) {
      if (strcasecmp(n.name.c_str(), node.c_str()) != 0) continue;
      if (strcasecmp(n.protocol.c_str(), "local") == 0) return loadInstance(n.instance, t.inst, err) ? 0 : kUnknownInstance;
      t.tcp = true;
      t.host = n.host;
      t.port = n.service;
      if (t.port.find_first_not_of("0123456789") != std::string::npos) {
        struct servent se, *res = nullptr;
        char buf[1024];
        if (getservbyname_r(n.service.c_str(), "tcp", &se, buf, sizeof buf, &res) != 0 || !res) {
          err = "service " + n.service + " is not known";
          return kCommFailure;
        }
        t.port = std::to_string(ntohs(static_cast<uint16_t>(res->s_port)));
      }
      return 0;
    }
  }
  std::string name = node;
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const auto& i : listInstances())
    if (i == name) return loadInstance(name, t.inst, err) ? 0 : kUnknownInstance;
  err = "node " + node + " is not known";
  return kUnknownNode;
}

PGconn* connectAs(const JoinTarget& t, const std::string& user, const std::string& password, std::string& err) {
  std::string host = t.host, port = t.port;
  if (!t.tcp) {
    qx7::InstanceState st;
    qx7::readInstanceState(t.inst.owner.home, st);
    host = st.socketDir;
    port = st.port;
  }
  const char* keys[] = {"host", "port", "dbname", "user", "password", "application_name", "connect_timeout", nullptr};
  const char* vals[] = {host.c_str(), port.c_str(), "postgres", user.c_str(), password.c_str(), "qx7adm", "30", nullptr};
  PGconn* c = PQconnectdbParams(keys, vals, 0);
  if (PQstatus(c) != CONNECTION_OK) {
    err = PQerrorMessage(c);
    PQfinish(c);
    return nullptr;
  }
  qx7::routeNotices(c);
  return c;
}

}  // namespace

extern "C" {

int qxcurinst(char instance[9], sqlca* ca) {
  clearCa(ca);
  std::string name;
  if (!qx7::currentInstance(name)) return setCa(ca, kNoInstance, nullptr, "QX7INSTANCE");
  if (instance) {
    std::memset(instance, 0, 9);
    std::memcpy(instance, name.data(), name.size());
  }
  return 0;
}

int qxmgron(void*, sqlca* ca) {
  clearCa(ca);
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  int rc = startInstance(in, err);
  return rc ? setCa(ca, rc, nullptr, err) : 0;
}

int qxmgroff(const qx7_stop_options* opts, sqlca* ca) {
  clearCa(ca);
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  int rc = stopInstance(in, opts && opts->option == 1, err);
  return rc ? setCa(ca, rc, nullptr, err) : 0;
}

int qxforce(int32_t count, const uint32_t*, uint16_t, sqlca* ca) {
  clearCa(ca);
  if (count != -1) return setCa(ca, kBadArgument, nullptr, "only all applications are forced");
  std::lock_guard<std::mutex> lock(attachMutex());
  Attachment& a = attachment();
  Instance in;
  int code = 0;
  std::string err;
  PGconn* c = nullptr;
  bool own = false;
  if (a.conn && a.tcp) {
    c = a.conn;
  } else {
    c = serverConnection("postgres", in, &code, err);
    own = true;
    if (!c) return setCa(ca, code, nullptr, err);
  }
  const std::string keep = a.conn ? std::to_string(PQbackendPID(a.conn)) : "0";
  const std::string others =
      "FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid() AND pid <> $1::int";
  bool ok = exec(c, "SELECT pg_terminate_backend(pid) " + others, {keep}, err);
  // The server ends each session on its own time: a busy one takes a while,
  // and the caller's next step (a drop, a stop) needs them gone.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ok && std::chrono::steady_clock::now() < end) {
    std::string n;
    if (!queryValue(c, "SELECT count(*) " + others, {keep}, n, err) || n == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (own) PQfinish(c);
  return ok ? 0 : setCa(ca, kNotAuthorised, "42501", err);
}

int qxjoin(const char* node, const char* user, const char* password, sqlca* ca) {
  clearCa(ca);
  std::lock_guard<std::mutex> lock(attachMutex());
  Attachment& a = attachment();
  if (a.conn) {
    PQfinish(a.conn);
    a = Attachment();
  }
  JoinTarget t;
  std::string err;
  int rc = resolveNode(node ? node : "", t, err);
  if (rc) return setCa(ca, rc, nullptr, err);
  if (!t.tcp && !runningPid(t.inst)) return setCa(ca, kStopped, "08001", t.inst.name);
  PGconn* c = nullptr;
  std::string role;
  if (!user || !*user) {
    // The process's own identity: the internal connection.
    if (t.tcp) return setCa(ca, kNotAuthorised, nullptr, "no user");
    c = internalConnect(t.inst, "postgres", err);
    if (!c) return setCa(ca, kNotAuthorised, nullptr, err);
    role = "qx7adm";
  } else {
    role = user;
    for (char& ch : role) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (!qx7::validInstanceName(role) && role.size() > 30) return setCa(ca, kBadName, nullptr, "user");
    const std::string pw = password ? password : "";
    c = connectAs(t, role, pw, err);
    if (!c && authFailure(err) && !t.tcp && shadowAccepts(role, pw)) {
      // An OS user known to the system: enrolled as a role on first use.
      std::string why;
      if (enrol(t.inst, role, pw, why)) c = connectAs(t, role, pw, err);
    }
    if (!c) {
      if (authFailure(err)) return setCa(ca, t.tcp ? kBadPasswordTcp : kBadPassword, "28P01", role);
      return setCa(ca, t.tcp ? kCommFailure : kStopped, "08001", err);
    }
  }
  a.conn = c;
  a.tcp = t.tcp;
  a.inst = t.inst;
  a.user = role;
  return 0;
}

int qxleave(sqlca* ca) {
  clearCa(ca);
  std::lock_guard<std::mutex> lock(attachMutex());
  Attachment& a = attachment();
  if (!a.conn) return setCa(ca, kNotAttached, nullptr, "");
  PQfinish(a.conn);
  a = Attachment();
  return 0;
}

}  // extern "C"
