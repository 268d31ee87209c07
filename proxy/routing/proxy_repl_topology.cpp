// proxy_repl_topology.cpp - the replication topology of the back-end
// servers, read once at start, and the write servers it gives the routing.
#include "proxy/routing/include/proxy_repl_topology.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_backend_server.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_operation.h"
#include "proxy/routing/include/proxy_util.h"

namespace ProxyBackend {

// Finds out which back-end servers take writes for each replicated context and tells the router.
// One subtree search per server and matching suffix asks for the replication entries; answers fill
// three maps, of masters, replicas and servers that showed no such entries, under one map lock.
// When sending is over and no search is out, the last map is sorted into the masters and the
// partition bases get their write servers. It is a proxy operation without a client, so the base
// class's sending and releasing find nothing to act on.
const char* const REPL_FILTER = "(|(objectclass=orv-replicaSubEntry)(objectclass=orv-replicationAgreement))";
const char* const REPLISMASTER_ATTR = "orv-replicationServerIsMaster";
const char* const REPLSERVERID_ATTR = "orv-replicaServerId";
const char* const REPLCONSUMERID_ATTR = "orv-replicaConsumerId";

namespace {
void* self(const void* p) { return const_cast<void*>(p); }

}  // namespace

ProxyReplTopology::ProxyReplTopology(ProxyRouter& router, std::vector<IBackendServer*>& servers,
                                     Ldap::Vector<char*>& suffixes)
    : ProxyOperation(router, nullptr, nullptr), m_servers(servers) {
  PXY_SCOPE(0x61210100, this);
  PXY_DEBUG(0xC8010000, "%p ProxyReplTopology::ProxyReplTopology( %p, %p, %p )\n", self(this), self(&router),
            self(&servers), self(&suffixes));
  for (unsigned i = 0; i < suffixes.size(); ++i)
    if (suffixes[i]) m_suffixes.emplace_back(suffixes[i]);
  pthread_mutex_init(&m_mapLock, nullptr);
}

ProxyReplTopology::~ProxyReplTopology() {
  PXY_SCOPE(0x61210200, this);
  PXY_DEBUG(0xC8010000, "%p ProxyReplTopology::~ProxyReplTopology\n", self(this));
  pthread_mutex_destroy(&m_mapLock);
}

// Each search runs on the server's own context that matches the suffix, not on the suffix itself.
// When no search was sent, this method returns without calling finish().
void ProxyReplTopology::discoverReplication() {
  PXY_SCOPE(0x61210300, this);
  PXY_DEBUG(0xC8010000, "%p ProxyReplTopology::discoverReplication() entered\n", self(this));
  char* attrs[] = {const_cast<char*>(REPLISMASTER_ATTR), const_cast<char*>(REPLSERVERID_ATTR),
                   const_cast<char*>(REPLCONSUMERID_ATTR), nullptr};
  // Filed first, sent afterwards: an answer never finds the list still
  // being filled.
  std::vector<std::pair<IBackendServer*, Ldap::RefPtr<LDAPSearch>>> filed;
  for (IBackendServer* server : m_servers) {
    auto* known = dynamic_cast<BackendServer*>(server);
    if (!known) continue;
    std::unique_ptr<Ldap::Vector<char*>> contexts(known->getSuffixes());
    if (!contexts) continue;
    for (const std::string& suffix : m_suffixes) {
      for (unsigned i = 0; i < contexts->size(); ++i) {
        const char* context = (*contexts)[i];
        if (!context || !isSameSubtree(suffix.c_str(), context)) continue;
        Ldap::RefPtr<LDAPSearch> search(
            new LDAPSearch(*this, context, 2, REPL_FILTER, attrs, 0, nullptr, 0, 0, nullptr, 0));
        search->setTargetDn(context);
        addLdapOperation(search.get());
        filed.emplace_back(server, search);
        break;
      }
    }
  }
  // While this is set, handleResult() leaves finish() to the test at the end, so the router is not
  // updated from inside the loop.
  m_sending = true;
  for (auto& [server, search] : filed) {
    PXY_DEBUG(0xC8010000, "discoverReplication() searching %s on  %s\n", server->getServerId(),
              search->getTargetDn() ? search->getTargetDn() : "");
    // A search that was not accepted is taken off the list at once; left there, it would keep
    // outstanding() from reaching 0.
    if (server->execute(*search.get()) == 0)
      ++m_sent;
    else
      removeLdapOperation(search.get());
  }
  m_sending = false;
  // Every answer came while sending: this is the last step.
  if (m_sent > 0 && outstanding() == 0) finish();
}

// serverId is made to point into e, so it is valid only as long as the entry. Only first values
// are read, and a missing attribute leaves the caller's start value.
void ProxyReplTopology::parseReplicationAttributes(bool& isMaster, const char*& serverId, const entry& e) {
  PXY_SCOPE(0x61210700, nullptr);
  for (attr* a = e.e_attrs; a; a = a->a_next) {
    if (!a->a_type || !a->a_vals || !a->a_vals[0] || !a->a_vals[0]->bv_val) continue;
    const char* value = a->a_vals[0]->bv_val;
    if (strcasecmp(a->a_type, REPLSERVERID_ATTR) == 0 || strcasecmp(a->a_type, REPLCONSUMERID_ATTR) == 0) {
      serverId = value;
    } else if (strcasecmp(a->a_type, REPLISMASTER_ATTR) == 0) {
      isMaster = strcasecmp(value, "true") == 0;
      PXY_DEBUG(0xC8010000, isMaster ? "parseReplicationAttributes is a Master.\n"
                                     : "parseReplicationAttributes is not a Master.\n");
    }
  }
}

// Strips the leading RDNs to get the replicated context: A=1,B=2,O=X gives O=X, and
// A=1,B=2,ORV-REPLICAGROUP=C,O=X also gives O=X. The group name is looked for in upper case, so
// the DN must come in that form. Null means a null DN or too few commas; otherwise the caller
// frees the copy.
char* ProxyReplTopology::parseReplicationDn(const char* ndn) {
  PXY_SCOPE(0x61210600, nullptr);
  if (!ndn) return nullptr;
  const char* rest = ndn;
  for (int i = 0; i < 2; ++i) {
    const char* comma = strchr(rest, ',');
    if (!comma) return nullptr;
    rest = comma + 1;
  }
  if (strstr(rest, "ORV-REPLICAGROUP")) {
    const char* comma = strchr(rest, ',');
    if (!comma) return nullptr;
    rest = comma + 1;
  }
  return strdup(rest);
}

// Keeps each id once per context, in order of arrival. Callers hold m_mapLock.
void ProxyReplTopology::record(ServerMap& map, const std::string& context, const char* serverId, const char* role) {
  PXY_SCOPE(0x61000000, this);  // no trace scope of its own
  std::vector<std::string>& ids = map[context];
  if (std::find(ids.begin(), ids.end(), serverId) != ids.end()) return;
  ids.emplace_back(serverId);
  PXY_DEBUG(0xC8010000, "ProxyReplTopology -> %s is a %s of %s\n", serverId, role, context.c_str());
}

// Returns 0 for a recorded entry and 80 when its DN, server id or context could not be worked out.
// An entry without the master attribute counts as a replica.
int ProxyReplTopology::handleEntry(entry& e) {
  PXY_SCOPE(0x61210400, this);
  PXY_DATA("obj=0x%p", self(&e));
  PXY_DEBUG(0xC8010000, "%p ProxyReplTopology::handleEntry( %p ) entered for %s\n", self(this), self(&e),
            slapi_entry_get_dn(&e) ? slapi_entry_get_dn(&e) : "");
  ldap_escDN* n = dn_normalize_esc(slapi_entry_get_dn(&e));
  if (!n || n->errcode != 0 || !n->ndn) {
    free_ldap_escDN(&n);
    return 80;
  }
  bool isMaster = false;
  const char* serverId = nullptr;
  parseReplicationAttributes(isMaster, serverId, e);
  int rc = 80;
  if (serverId && *serverId) {
    ScopedLock l(m_mapLock);
    if (char* context = parseReplicationDn(n->ndn)) {
      record(isMaster ? m_masters : m_replicas, context, serverId, isMaster ? "master" : "replica");
      free(context);
      rc = 0;
    }
  }
  free_ldap_escDN(&n);
  return rc;
}

int ProxyReplTopology::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61210500, this);
  PXY_DATA("type=%d,op=0x%p", type, self(&op));
  Ldap::RefPtr<LDAPOperation> hold(&op);
  PXY_DEBUG(0xC8010000, "%p ProxyReplTopology::handleResult( 0x%x, %p ) entered\n", self(this), type, self(&op));
  LDAPResult* res = op.getResult();
  if (!res) {
    PXY_DEBUG(0xC8040000, "ProxyReplTopology::handleResult no result in operation\n");
    return 80;
  }
  auto* search = dynamic_cast<LDAPSearch*>(&op);
  const int rc = res->getRc();
  // Only a search that ran and found no topology entry (or no context)
  // says the server is a master, unless another server's entries name it
  // a replica (finish() decides); a refused or lost one says nothing.
  if ((rc == 0 && search && !search->m_entryReceived) || rc == 32) {
    const char* id = op.getServer();
    if (id && *id && op.getTargetDn()) {
      ScopedLock l(m_mapLock);
      // Recorded before the base class takes the search off the list: once the list is empty,
      // another thread may run finish(), and a later record would be missed.
      record(m_unlisted, op.getTargetDn(), id, "possible master");
    }
  }
  int result = ProxyOperation::handleResult(type, op);
  if (!m_sending && outstanding() == 0) finish();
  return result;
}

// Contexts are compared without regard to case because m_unlisted is keyed by the search's target
// DN as given and m_replicas by a normalized one: o=x must find O=X. The caller holds m_mapLock.
bool ProxyReplTopology::namedReplica(const std::string& context, const std::string& id) const {
  for (const auto& [other, ids] : m_replicas)
    if (strcasecmp(other.c_str(), context.c_str()) == 0 && std::find(ids.begin(), ids.end(), id) != ids.end())
      return true;
  return false;
}

// The sending thread and an answer's thread may both get here; m_finished lets one through. The
// locked block ends before the dump and the router update, because both take m_mapLock again and
// it is not recursive. Example: s1 and s2 are unlisted for O=X and the entries of s3 name s2 a
// replica there, so s1 becomes a master and s2 does not.
void ProxyReplTopology::finish() {
  PXY_SCOPE(0x61000000, this);  // no trace scope of its own
  {
    ScopedLock l(m_mapLock);
    if (m_finished) return;
    m_finished = true;
    // A server whose own context holds no topology entries masters it,
    // unless the entries of another server of the context name it a
    // replica there: writes sent to a consumer would be refused or lost
    // to the others.
    for (const auto& [context, ids] : m_unlisted)
      for (const std::string& id : ids)
        if (!namedReplica(context, id)) record(m_masters, context, id.c_str(), "master");
  }
  _debug_dumpMaps();
  updateRouterWithMasters();
  getRouter().dumpTable();
}

// Works on a copy of the master map, so m_mapLock is not held while the router is called. With
// masters s1 and s2 for O=X, a base for which isParent() holds with O=X gets both. The base
// strings belong to the router's entries and are not freed here.
void ProxyReplTopology::updateRouterWithMasters() {
  PXY_SCOPE(0x61210800, this);
  PXY_DEBUG(0xC8010000, "ProxyReplTopology::updateRouterWithMasters\n");
  Ldap::Vector<char*> bases(25, 25);
  getRouter().getPartitionBases(bases);
  ServerMap masters = this->masters();
  for (unsigned i = 0; i < bases.size(); ++i)
    for (const auto& [context, ids] : masters)
      if (isParent(context.c_str(), bases[i]))
        for (const std::string& id : ids) getRouter().addMasterTarget(bases[i], id.c_str());
}

void ProxyReplTopology::_debug_dumpMaps() {
  PXY_SCOPE(0x61210900, this);
  ScopedLock l(m_mapLock);
  PXY_DEBUG(0xC8010000, "ProxyReplTopology::dumpMaps entered\n");
  for (const auto* map : {&m_masters, &m_replicas}) {
    PXY_DEBUG(0xC8010000, map == &m_masters ? "Dumping MASTER Map...\n" : "Dumping REPLICA Map...\n");
    for (const auto& [context, ids] : *map) {
      PXY_DEBUG(0xC8010000, "%s --> ", context.c_str());
      for (const std::string& id : ids) PXY_DEBUG(0xC8010000, "%s ", id.c_str());
      PXY_DEBUG(0xC8010000, "\n");
    }
  }
}

// Returns a copy, so the caller can walk it while answers are still changing the map.
ProxyReplTopology::ServerMap ProxyReplTopology::masters() {
  ScopedLock l(m_mapLock);
  return m_masters;
}

ProxyReplTopology::ServerMap ProxyReplTopology::replicas() {
  ScopedLock l(m_mapLock);
  return m_replicas;
}

}  // namespace ProxyBackend
