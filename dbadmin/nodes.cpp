/*
 * nodes.cpp - the node directory entries of a directory instance (local
 * "wevinode", remote "wevrnode", loopback "ldapqx7n") and the test whether
 * the owner's database directory lists an alias.
 *
 * Names longer than their record fields are refused rather than cut: a cut
 * name would catalog a different node. The alias test compares the alias
 * field of each listed entry whole, so an alias inside a longer name does
 * not count as present.
 */
#include <strings.h>

#include <cstring>

#include "dbadmin/dbadmin_int.h"

using namespace dbadm;

namespace {

enum class NodeKind { Local, Tcpip };

// Fills and sends the catalog request; true on success or for the codes
// that count as success. Texts name `op`.
bool addNode(ldtr_formater_local& fmt, ldtr_formater_global* global, const char* op, const char* node,
             const char* first, const char* second, NodeKind kind) {
  auto debug = [&](const char* format, auto... args) {
    if (!trcEventsOn(0x4000000)) return;
    if (global) global->debug(kDebugLevel, format, args...);
    else fmt.debug(kDebugLevel, format, args...);
  };
  qx7_node rec;
  std::memset(&rec, 0, sizeof rec);
  rec.struct_id = QX7_NODE_STRUCT_ID;
  qx7_node_local local;
  qx7_node_tcpip tcp;
  std::memset(&local, 0, sizeof local);
  std::memset(&tcp, 0, sizeof tcp);
  const void* proto = nullptr;
  bool fits = std::strlen(node) < sizeof rec.nodename;
  if (kind == NodeKind::Local) {
    fits = fits && std::strlen(first) < sizeof local.instance_name;
    rec.protocol = QX7_PROTOCOL_LOCAL;
    proto = &local;
  } else {
    fits = fits && std::strlen(first) < sizeof tcp.hostname && std::strlen(second) < sizeof tcp.service_name;
    rec.protocol = QX7_PROTOCOL_TCPIP;
    proto = &tcp;
  }
  if (!fits) {
    debug("%s: a name is longer than its node directory field.\n", op);
    return false;
  }
  std::strcpy(rec.nodename, node);
  if (kind == NodeKind::Local) {
    std::strcpy(local.instance_name, first);
  } else {
    std::strcpy(tcp.hostname, first);
    std::strcpy(tcp.service_name, second);
  }
  sqlca ca;
  int rc = qxnodeadd(&rec, proto, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode == -1018 || (kind == NodeKind::Local && ca.sqlcode == -1019)) return true;
  if (ca.sqlcode < 0) {
    debug("%s: qxnodeadd() failed with rc=%d and sqlca.sqlcode=%d.\n", op, rc, ca.sqlcode);
    return false;
  }
  return true;
}

}  // namespace

extern "C" bool catalogInstanceNode(const char* instance) {
  DBA_TRACE(0x41020A00);
  if (!instance) {
    DBA_DEBUG("catalogInstanceNode: passed a null pointer.\n");
    return false;
  }
  ldtr_formater_local fmt(dbaScope.traceId(), kDebugWord, nullptr);
  return addNode(fmt, nullptr, "catalogInstanceNode", DBADMIN_INSTANCE_NODE, instance, nullptr, NodeKind::Local);
}

// No trace scope of its own: its texts go through the global formatter.
extern "C" bool catalogRemoteNode(const char* host, const char* port) {
  if (!host || !port) {
    DBA_DEBUG_GLOBAL("catalogRemoteNode: passed a null pointer.\n");
    return false;
  }
  ldtr_formater_local unused(0, kDebugWord, nullptr);
  ldtr_formater_global global(kDebugWord);
  return addNode(unused, &global, "catalogRemoteNode", DBADMIN_REMOTE_NODE, host, port, NodeKind::Tcpip);
}

extern "C" bool catalogNodeTCPIP(const char* instance, const char* node, const char* service) {
  DBA_TRACE(0x41021200);
  if (!instance || !node || !service) {
    DBA_DEBUG("catalogNodeTCPIP: passed a null pointer.\n");
    return false;
  }
  ldtr_formater_local fmt(dbaScope.traceId(), kDebugWord, nullptr);
  return addNode(fmt, nullptr, "catalogNodeTCPIP", node, "localhost", service, NodeKind::Tcpip);
}

extern "C" bool uncatalogNodename(const char* node) {
  DBA_TRACE(0x41020900);
  if (!node) {
    DBA_DEBUG("uncatalogNodename: passed a null pointer.\n");
    return false;
  }
  sqlca ca;
  int rc = qxnodedel(node, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode < 0) {
    DBA_DEBUG("uncatalogNodename: qxnodedel() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
    return false;
  }
  return true;
}

extern "C" bool uncatalogInstanceNode(void) {
  DBA_TRACE(0x41020B00);
  return uncatalogNodename(DBADMIN_INSTANCE_NODE);
}

extern "C" bool uncatalogRemoteNode(void) { return uncatalogNodename(DBADMIN_REMOTE_NODE); }

namespace dbadm {

bool listingHasAlias(const std::string& listing, const char* name) {
  static const char kField[] = "alias=";
  for (const auto& line : nonEmptyLines(listing)) {
    if (line.compare(0, sizeof kField - 1, kField) != 0) continue;
    const size_t end = line.find('\t');
    const std::string alias = line.substr(sizeof kField - 1, end == std::string::npos ? end : end - (sizeof kField - 1));
    if (strcasecmp(alias.c_str(), name) == 0) return true;
  }
  return false;
}

}  // namespace dbadm

extern "C" bool doesNodeExist(const char* owner, const char* name) {
  DBA_TRACE(0x41021500);
  if (!owner || !name) {
    DBA_DEBUG("doesNodeExist: passed a null pointer.\n");
    return false;
  }
  if (!programValueOk(owner)) {
    DBA_DEBUG("doesNodeExist: refused an owner name that is not a plain name.\n");
    return false;
  }
  const std::string install = installPath();
  if (install.empty()) {
    DBA_DEBUG("doesNodeExist: ran out of memory (2).\n");
    return false;
  }
  std::string out;
  Program p;
  p.argv = {install + "/bin/qx7", "list", "database", "directory"};
  p.owner = owner;
  p.output = &out;
  return runProgram(dbaScope.traceId(), "doesNodeExist", p) == 0 && listingHasAlias(out, name);
}
