/*
 * proxy_repl_topology.h - which back-end servers take writes, learnt once at
 * start from the replication entries they hold: one subtree search per
 * server and proxy suffix for replica subentries and agreements. A server
 * whose search found none under a context (or found the context missing)
 * is a master there; subentries name masters, agreements name their
 * consumers. Once the last search is answered, the routing table makes the
 * masters of each context write servers of every partition at or below it.
 * A search that failed otherwise leaves its server as configured, so a
 * refusal never makes a replica a write target.
 *
 * m_mapLock guards both maps and their dump.
 */
#ifndef WEV_PROXY_ROUTING_PROXY_REPL_TOPOLOGY_H
#define WEV_PROXY_ROUTING_PROXY_REPL_TOPOLOGY_H

#include <pthread.h>

#include <map>
#include <string>
#include <vector>

#include "proxy/pipeline/include/pxy_server.h"
#include "proxy/routing/include/proxy_operation.h"
#include "proxy/routing/include/proxy_router.h"

namespace ProxyBackend {

extern const char* const REPL_FILTER;
extern const char* const REPLISMASTER_ATTR;
extern const char* const REPLSERVERID_ATTR;
extern const char* const REPLCONSUMERID_ATTR;

class ProxyReplTopology : public ProxyOperation {
 public:
  using ServerMap = std::map<std::string, std::vector<std::string>>;

  ProxyReplTopology(ProxyRouter& router, std::vector<IBackendServer*>& servers, Ldap::Vector<char*>& suffixes);
  ~ProxyReplTopology() override;

  void discoverReplication();
  int handleEntry(entry& e) override;
  int handleResult(int type, LDAPOperation& op) override;

  static void parseReplicationAttributes(bool& isMaster, const char*& serverId, const entry& e);
  // The replication context of a normalised topology entry DN (a new
  // string), or null.
  static char* parseReplicationDn(const char* ndn);
  void updateRouterWithMasters();
  void _debug_dumpMaps();

  // Copies of the maps (for the tests).
  ServerMap masters();
  ServerMap replicas();

 private:
  void record(ServerMap& map, const std::string& context, const char* serverId, const char* role);
  // The pending list drained: the router learns the masters, once.
  void finish();
  // Whether a topology entry names id a replica of context (the lock held).
  bool namedReplica(const std::string& context, const std::string& id) const;

  std::vector<IBackendServer*> m_servers;
  std::vector<std::string> m_suffixes;
  ServerMap m_masters;
  ServerMap m_replicas;
  // The servers whose search of a context found no topology entry.
  ServerMap m_unlisted;
  pthread_mutex_t m_mapLock;
  bool m_sending = false;
  bool m_finished = false;
  int m_sent = 0;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_REPL_TOPOLOGY_H
