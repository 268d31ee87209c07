// proxy_manager.cpp - the proxy back end's manager: configuration of the
// servers, groups and partitions, and the dispatch of client operations.
#include "proxy/routing/include/proxy_manager.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "config/include/cfg_api.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_bind.h"
#include "proxy/routing/include/proxy_handlers.h"
#include "proxy/routing/include/proxy_repl_topology.h"
#include "proxy/routing/include/proxy_search.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace ProxyBackend {

namespace {
void* self(const void* p) { return const_cast<void*>(p); }
const char* orNull(const char* s) { return s ? s : "NULL"; }

// The handler runs with the host thread's completion flag; the manager
// holds it only while it hands the request over.
template <typename Handler, typename Start>
int dispatch(Handler* h, Operation* op, Start start) {
  Ldap::RefPtr<ProxyOperation> held(h);
  if (op && op->o_proxyCond) h->setCompletionSignal(op->o_proxyCond);
  return start(*h);
}

void signal(Operation* op) {
  if (op && op->o_proxyCond) op->o_proxyCond->signal();
}
}  // namespace

ProxyManager::ProxyManager() {
  PXY_SCOPE(0x611d0100, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::ProxyManager\n", self(this));
  m_globalAdminGroup = new GlobalAdminGroup(m_router);
  m_globalAdminGroupRef.reset(m_globalAdminGroup);
  m_groupThread = std::make_unique<GlobalAdminGroupThread>(m_router, *m_globalAdminGroup);
  char* single = ldap_getenv("PROXY_USE_SINGLE_SENDER");
  if (single) {
    free(single);
    m_useSingleSender = true;
    PXY_DEBUG(0xC8010000, "ProxyManager:: requested single sender thread.\n");
    m_singleSender = new SenderThread;
    m_singleSender->start();
  }
}

ProxyManager::~ProxyManager() {
  PXY_SCOPE(0x611d0200, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::~ProxyManager\n", self(this));
  if (m_cfgHandle) cfg_unbind(m_cfgHandle);
  for (unsigned i = 0; i < m_suffixes.size(); ++i) free(m_suffixes[i]);
  // The sender threads, servers and groups live as long as the process:
  // the servers' connections may still name them.
}

CFG* ProxyManager::getConfigHandle() {
  PXY_SCOPE(0x611d0f00, this);
  m_cfgHandle = cfg_init();
  if (!m_cfgHandle) return nullptr;
  cfg_set_option(m_cfgHandle, CFG_OPT_CONFIG_FILE, g_configFile);
  cfg_set_option(m_cfgHandle, CFG_OPT_KEY_DATA, g_cfgKeyData);
  int rc = cfg_bind_s(m_cfgHandle, nullptr, nullptr, 128);
  CFG* h = m_cfgHandle;
  if (rc != 0) {
    // A configuration that cannot be read is none.
    PXY_DEBUG(0xC8010000, "%p ProxyManager::getConfigHandle cfg_bind_s to %s failed rc=0x%x\n", self(this),
              orNull(g_configFile), rc);
    cfg_unbind(h);
    h = nullptr;
  }
  // The caller releases the handle once it has read the configuration.
  m_cfgHandle = nullptr;
  return h;
}

void ProxyManager::startGroupThread() {
  PXY_SCOPE(0x611d0d00, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::startGroupThread\n", self(this));
  m_groupThread->start();
}

void ProxyManager::addSplit(const char* base, int partitions) {
  PXY_SCOPE(0x611d0300, this);
  PXY_DATA("subtree=%s,numPartitions=%d", orNull(base), partitions);
  if (!base || partitions <= 0) return;
  m_router.createHashedPartition(base, static_cast<unsigned>(partitions));
}

int ProxyManager::addServerToSplit(const char* base, int index, BackendServer* server, bool readOnly) {
  PXY_SCOPE(0x611d0400, this);
  PXY_DATA("subtree=%s,index=%d,server=0x%p", orNull(base), index, self(server));
  if (!base || index < 1 || !server) return 89;
  Ldap::RefPtr<LDAPCallback> hold(server);
  PXY_DEBUG(0xC8010000, "ProxyManager::addServerToSplit(subtree=%s, index=%d, server=%p)\n", base, index,
            self(server));
  m_router.addHashedTarget(base, static_cast<unsigned>(index), *server, readOnly);
  if (std::find(m_servers.begin(), m_servers.end(), server) == m_servers.end()) {
    m_servers.push_back(server);
    if (m_useSingleSender) {
      server->setSenderThread(*m_singleSender);
    } else {
      PXY_DEBUG(0xC8010000,
                "Configured for multiple sender threads. Creating a new thread for the server=%s:%i.\n",
                server->getName(), server->getPort());
      auto* sender = new SenderThread;
      sender->start();
      m_senders.push_back(sender);
      server->setSenderThread(*sender);
    }
  }
  bool good = false;
  try {
    if (server->getState(true) == SERVER_DISCONNECTED && server->connect() != 0) {
      PXY_DEBUG(0xC8010000,
                "FATAL ERROR in ProxyManager::addServerToSplit - unable to send ldap request using SenderThread!\n");
    } else if (server->waitForGoodState()) {
      PXY_DEBUG(0xC8010000,
                "ProxyManager::addServerToSplit: waitForGoodState passed.  Server will be available. %s:%i\n",
                server->getName(), server->getPort());
      good = true;
      for (auto& g : m_groups)
        if (std::find(g->servers.begin(), g->servers.end(), server) != g->servers.end()) g->available = true;
    } else {
      PXY_DEBUG(0xC8010000,
                "ProxyManager::addServerToSplit: waitForGoodState failed.  Server will not be available. %s:%i\n",
                server->getName(), server->getPort());
    }
  } catch (ProxyException& x) {
    PXY_DEBUG(0xC8010000, "%p ProxyManager::addServer() Error -> %s\n", self(this), x.what());
  }
  if (good || isInServerGroup(server)) return 0;
  PrintMessage(3, 8, 1, server->getName(), server->getPort());
  return 81;
}

void ProxyManager::addServerGrouping(std::vector<IBackendServer*>& servers, const char* dn) {
  auto g = std::make_unique<SrvGrp>();
  g->servers = servers;
  g->name = dn ? dn : "";
  m_groups.push_back(std::move(g));
}

bool ProxyManager::isInServerGroup(IBackendServer* server) {
  for (auto& g : m_groups)
    if (std::find(g->servers.begin(), g->servers.end(), server) != g->servers.end()) return true;
  return false;
}

bool ProxyManager::finishServerConfig(const std::vector<std::string>& suffixes) {
  PXY_SCOPE(0x611d0e00, this);
  for (const std::string& s : suffixes) m_suffixes.add(strdup(s.c_str()));
  bool ok = true;
  for (auto& g : m_groups) {
    if (g->available) {
      PrintMessage(3, 8, 32, g->name.c_str());
    } else {
      PrintMessage(3, 8, 31, g->name.c_str());
      ok = false;
    }
  }
  if (!ok) return false;
  Ldap::RefPtr<ProxyReplTopology> topology(new ProxyReplTopology(m_router, m_servers, m_suffixes));
  topology->discoverReplication();
  m_groupThread->setAllServers(m_servers);
  return true;
}

int ProxyManager::proxyBind(Connection* conn, Operation* op, const char* dn, berval* credentials) {
  PXY_SCOPE(0x611d0500, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::proxyBind( %p, %p, %s )\n", self(this), self(conn), self(op), orNull(dn));
  std::string password = credentials && credentials->bv_val ? std::string(credentials->bv_val, credentials->bv_len)
                                                              : std::string();
  if (m_globalAdminGroup->checkCredentials(dn, password.c_str())) {
    PXY_DEBUG(0xC8010000, "%p ProxyManager::proxyBind %s is global admin group member\n", self(this), orNull(dn));
    if (conn) {
      conn->c_user_type = 36;
      ldap_escDN* n = dn_normalize_esc(GLOBAL_ADMIN_GROUP);
      if (n && n->errcode == 0 && n->ndn) {
        auto* node = static_cast<ConnListNode*>(calloc(1, sizeof(ConnListNode)));
        char* copy = node ? strdup(n->ndn) : nullptr;
        if (copy) {
          pthread_mutex_lock(&conn->c_groupListLock);
          node->item = copy;
          node->next = conn->c_groupList;
          conn->c_groupList = node;
          pthread_mutex_unlock(&conn->c_groupListLock);
        } else {
          free(node);
        }
      }
      free_ldap_escDN(&n);
      // The bound DN is the client's own: the result carries no text.
      if (conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, 0, nullptr, nullptr, nullptr);
    }
    signal(op);
    return kBindAnsweredLocally;
  }
  PXY_DEBUG(0xC8010000, "ProxyManager::proxyBind %s is not a GAG member - starting proxy bind process\n",
            orNull(dn));
  return dispatch(new ProxyBind(m_router, conn, op), op,
                  [&](ProxyBind& h) { return h.doBind(dn, password.c_str()); });
}

int ProxyManager::proxyAdd(Connection* conn, Operation* op, const char* dn, entry* e) {
  PXY_SCOPE(0x611d0600, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::proxyAdd( %p, %p, %s, %p )\n", self(this), self(conn), self(op), orNull(dn),
            self(e));
  return dispatch(new ProxyAdd(m_router, conn, op), op, [&](ProxyAdd& h) { return h.doAdd(dn, e); });
}

int ProxyManager::proxyCompare(Connection* conn, Operation* op, const char* dn, const char* type, const char* value) {
  PXY_SCOPE(0x611d0700, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::proxyCompare( %p, %p, %s, %s )\n", self(this), self(conn), self(op),
            orNull(dn), orNull(type));
  if (!conn || !op || !dn || !type) {
    signal(op);
    return 89;
  }
  return dispatch(new ProxyCompare(m_router, conn, op), op,
                  [&](ProxyCompare& h) { return h.doCompare(dn, type, value); });
}

int ProxyManager::proxyDelete(Connection* conn, Operation* op, const char* dn) {
  PXY_SCOPE(0x611d0800, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::proxyDelete( %p, %p, %s )\n", self(this), self(conn), self(op), orNull(dn));
  return dispatch(new ProxyDelete(m_router, conn, op), op, [&](ProxyDelete& h) { return h.doDelete(dn); });
}

int ProxyManager::proxyModRdn(Connection* conn, Operation* op, const char* dn, const char* newRdn,
                              const char* newSuperior) {
  PXY_SCOPE(0x611d0900, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::proxyModRdn( %p, %p, %s, %s )\n", self(this), self(conn), self(op),
            orNull(dn), orNull(newRdn));
  return dispatch(new ProxyModRdn(m_router, conn, op), op,
                  [&](ProxyModRdn& h) { return h.doModRdn(dn, newRdn, newSuperior); });
}

int ProxyManager::proxyModify(Connection* conn, Operation* op, const char* dn, ldapmod* mods) {
  PXY_SCOPE(0x611d0a00, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::proxyModify( %p, %p, %s, %p )\n", self(this), self(conn), self(op),
            orNull(dn), self(mods));
  return dispatch(new ProxyModify(m_router, conn, op), op, [&](ProxyModify& h) { return h.doModify(dn, mods); });
}

int ProxyManager::proxySearch(Connection* conn, Operation* op, const char* base, int scope, const char* filter,
                              char** attrs, bool attrsOnly, LDAPControl** controls, int timeLimit, int sizeLimit,
                              int deref) {
  PXY_SCOPE(0x611d0b00, this);
  PXY_DEBUG(0xC8010000, "%p ProxyManager::proxySearch( %p, %p, %s, %d, %s, %p, %d, %p, %d, %d, %d)\n", self(this),
            self(conn), self(op), orNull(base), scope, orNull(filter), self(attrs), attrsOnly ? 1 : 0, self(controls),
            timeLimit, sizeLimit, deref);
  if (!base) {
    PXY_DEBUG(0xC8010000, "ProxyManager::proxySearch - NULL base - returning OPERATIONS_ERROR\n");
    if (conn && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, 1, nullptr, nullptr, nullptr);
    signal(op);
    return 1;
  }
  return dispatch(new ProxySearch(m_router, conn, op), op, [&](ProxySearch& h) {
    return h.doSearch(base, scope, filter, attrs, attrsOnly, controls, timeLimit, sizeLimit, deref);
  });
}

}  // namespace ProxyBackend
