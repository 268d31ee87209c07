/*
 * api_directory.cpp - the node and database directory calls: catalog,
 * uncatalog and the directory scan.
 */
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/catalog.h"
#include "platform/qx7/admin/src/status.h"

using namespace qx7adm;

namespace {

std::string bounded(const char* s, size_t max, bool& ok) {
  if (!s) return "";
  size_t n = strnlen(s, max + 1);
  if (n > max) ok = false;
  return std::string(s, n > max ? max : n);
}

void pad(char* to, size_t size, const std::string& s) {
  std::memset(to, ' ', size);
  std::memcpy(to, s.data(), s.size() < size ? s.size() : size);
}

struct Scan {
  std::vector<qx7_dbdir_entry> entries;
  size_t next = 0;
};
std::mutex scanMutex;
std::map<uint16_t, std::unique_ptr<Scan>> scans;
uint16_t nextScan = 1;

}  // namespace

extern "C" {

int qxnodeadd(const qx7_node* node, const void* protocol, sqlca* ca) {
  clearCa(ca);
  if (!node || !protocol || node->struct_id != QX7_NODE_STRUCT_ID)
    return setCa(ca, kBadArgument, nullptr, "node");
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  bool ok = true;
  qx7::NodeEntry n;
  n.name = bounded(node->nodename, 8, ok);
  n.comment = bounded(node->comment, 30, ok);
  if (node->protocol == QX7_PROTOCOL_LOCAL) {
    n.protocol = "local";
    n.instance = bounded(static_cast<const qx7_node_local*>(protocol)->instance_name, 8, ok);
  } else if (node->protocol == QX7_PROTOCOL_TCPIP) {
    const auto* p = static_cast<const qx7_node_tcpip*>(protocol);
    n.protocol = "tcpip";
    n.host = bounded(p->hostname, 255, ok);
    n.service = bounded(p->service_name, 14, ok);
  } else {
    return setCa(ca, kBadArgument, nullptr, "protocol");
  }
  if (!ok) return setCa(ca, kBadName, nullptr, "too long");
  int rc = addNode(in, n);
  return rc ? setCa(ca, rc, nullptr, n.name) : 0;
}

int qxnodedel(const char* nodename, sqlca* ca) {
  clearCa(ca);
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  int rc = removeNode(in, nodename ? nodename : "");
  return rc ? setCa(ca, rc, nullptr, nodename ? nodename : "") : 0;
}

int qxdbcat(const char* dbname, const char* alias, char type, const char* nodename, const char* path,
            const char* comment, uint16_t, void*, sqlca* ca) {
  clearCa(ca);
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  bool ok = true;
  qx7::DbDirEntry e;
  e.dbname = bounded(dbname, 8, ok);
  e.alias = alias && *alias ? bounded(alias, 8, ok) : e.dbname;
  e.type = type == '1' ? "remote" : "indirect";
  e.node = bounded(nodename, 8, ok);
  e.path = type == '1' ? "" : bounded(path, 215, ok);
  e.auth = "server";
  e.comment = bounded(comment, 30, ok);
  if (!ok) return setCa(ca, kBadName, nullptr, "too long");
  int rc = addDbEntry(in, e);
  return rc ? setCa(ca, rc, nullptr, e.alias) : 0;
}

int qxdbforget(const char* alias, sqlca* ca) {
  clearCa(ca);
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  int rc = removeDbEntry(in, alias ? alias : "");
  return rc ? setCa(ca, rc, nullptr, alias ? alias : "") : 0;
}

int qxdiropen(const char*, uint16_t* handle, uint16_t* count, sqlca* ca) {
  clearCa(ca);
  if (!handle || !count) return setCa(ca, kBadArgument, nullptr, "");
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  std::vector<qx7::DbDirEntry> dir;
  qx7::readDbDir(in.owner.home, dir);
  auto s = std::make_unique<Scan>();
  for (const auto& d : dir) {
    qx7_dbdir_entry e;
    std::memset(&e, 0, sizeof e);
    pad(e.alias, sizeof e.alias, d.alias);
    pad(e.dbname, sizeof e.dbname, d.dbname);
    pad(e.drive, sizeof e.drive, d.type == "remote" ? "" : d.path);
    pad(e.intname, sizeof e.intname, "");
    pad(e.nodename, sizeof e.nodename, d.node);
    pad(e.dbtype, sizeof e.dbtype, "QX7");
    pad(e.comment, sizeof e.comment, d.comment);
    e.type = d.type == "remote" ? '2' : '1';
    e.codepage = static_cast<int16_t>(atoi(d.codepage.c_str()));
    s->entries.push_back(e);
  }
  std::lock_guard<std::mutex> lock(scanMutex);
  *handle = nextScan++;
  if (nextScan == 0) nextScan = 1;
  *count = static_cast<uint16_t>(s->entries.size());
  scans[*handle] = std::move(s);
  return 0;
}

int qxdirnext(uint16_t handle, qx7_dbdir_entry** entry, sqlca* ca) {
  clearCa(ca);
  std::lock_guard<std::mutex> lock(scanMutex);
  auto it = scans.find(handle);
  if (it == scans.end() || !entry) return setCa(ca, kBadArgument, nullptr, "handle");
  if (it->second->next >= it->second->entries.size()) return setCa(ca, 100, "02000", "");
  *entry = &it->second->entries[it->second->next++];
  return 0;
}

int qxdirclose(uint16_t handle, sqlca* ca) {
  clearCa(ca);
  std::lock_guard<std::mutex> lock(scanMutex);
  if (!scans.erase(handle)) return setCa(ca, kBadArgument, nullptr, "handle");
  return 0;
}

}  // extern "C"
