/*
 * proxy_manager.h - the proxy back end's one manager: the back-end servers,
 * their sender threads, the server groups and partitions of the
 * configuration, the cached global administration group and its refresh
 * thread; and the dispatch of every client operation to its handler.
 *
 * The configuration calls run on the configuration thread only, before
 * any traffic; the dispatch calls run on the host's worker threads and
 * read only the router, whose own locks guard it.
 */
#ifndef WEV_PROXY_ROUTING_PROXY_MANAGER_H
#define WEV_PROXY_ROUTING_PROXY_MANAGER_H

#include <memory>
#include <string>
#include <vector>

#include "proxy/pipeline/include/ldap_vector.h"
#include "proxy/pipeline/include/pxy_backend_server.h"
#include "proxy/pipeline/include/pxy_sender.h"
#include "proxy/routing/include/global_admin_group.h"
#include "proxy/routing/include/proxy_router.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/host_operation.h"

struct berval;
struct entry;
struct ldapmod;
struct _CFG;
typedef struct _CFG CFG;

namespace ProxyBackend {


// What proxyBind returns when it answered the bind itself.
constexpr int kBindAnsweredLocally = -100;

class ProxyManager {
 public:
  struct SrvGrp {
    virtual ~SrvGrp() = default;
    std::vector<IBackendServer*> servers;
    bool available = false;
    std::string name;
  };

  ProxyManager();
  ~ProxyManager();
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  // A handle on the server's configuration file, bound anonymously (a
  // failed bind is only logged).
  CFG* getConfigHandle();
  void startGroupThread();
  void addSplit(const char* base, int partitions);
  // 89 for a missing argument; 81 when the server is unreachable and in no
  // server group; else 0.
  int addServerToSplit(const char* base, int index, BackendServer* server, bool readOnly);
  void addServerGrouping(std::vector<IBackendServer*>& servers, const char* dn);
  bool isInServerGroup(IBackendServer* server);
  // False when a group has no member in a good state.
  bool finishServerConfig(const std::vector<std::string>& suffixes);

  int proxyBind(Connection* conn, Operation* op, const char* dn, berval* credentials);
  int proxyCompare(Connection* conn, Operation* op, const char* dn, const char* type, const char* value);
  int proxyModRdn(Connection* conn, Operation* op, const char* dn, const char* newRdn, const char* newSuperior);
  int proxyAdd(Connection* conn, Operation* op, const char* dn, entry* e);
  int proxyModify(Connection* conn, Operation* op, const char* dn, ldapmod* mods);
  int proxyDelete(Connection* conn, Operation* op, const char* dn);
  int proxySearch(Connection* conn, Operation* op, const char* base, int scope, const char* filter, char** attrs,
                  bool attrsOnly, LDAPControl** controls, int timeLimit, int sizeLimit, int deref);

  ProxyRouter& getRouter() { return m_router; }
  GlobalAdminGroup& getGlobalAdminGroup() { return *m_globalAdminGroup; }
  const std::vector<IBackendServer*>& getServers() const { return m_servers; }
  size_t senderCount() const { return m_useSingleSender ? 1 : m_senders.size(); }
  const std::vector<std::unique_ptr<SrvGrp>>& getGroups() const { return m_groups; }

 private:
  ProxyRouter m_router;
  std::vector<IBackendServer*> m_servers;
  std::vector<SenderThread*> m_senders;  // one per server, never deleted while it may send
  SenderThread* m_singleSender = nullptr;
  bool m_useSingleSender = false;
  Ldap::Vector<char*> m_suffixes;
  CFG* m_cfgHandle = nullptr;
  std::vector<std::unique_ptr<SrvGrp>> m_groups;
  GlobalAdminGroup* m_globalAdminGroup;
  Ldap::RefPtr<GlobalAdminGroup> m_globalAdminGroupRef;
  std::unique_ptr<GlobalAdminGroupThread> m_groupThread;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_MANAGER_H
