// proxy_config.cpp - the proxy back end's configuration: the manager on
// the back-end record, the timer, one server object per configured
// back-end server, the server groups, and the hashed partitions with their
// servers, read from the server's configuration file. It runs on a thread
// of its own; the host thread waits for its result.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "client/include/ldap_url.h"
#include "config/include/cfg_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_timer.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_manager.h"
#include "proxy/routing/include/server_options.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

using namespace ProxyBackend;

extern "C" int proxy_back_config(slapi_pblock* pb);

namespace {

const char* const kContainer = "CN=PROXYDB,CN=PROXY BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";

// Configuration runs once per process.
ProxyManager* g_manager = nullptr;
// Normalised server entry DN -> server; the servers serve until the
// process ends, so the table stays too.
auto& g_servers = *new std::map<std::string, BackendServer*>;
std::atomic<bool> g_done{false};
int g_result = 0;

// The light normal form of a DN (full: the form the router is asked
// with), or empty when it is not one.
std::string normalForm(const char* dn, bool full) {
  if (!dn) return "";
  ldap_escDN* n = full ? dn_normalize_esc(dn) : dn_normalize_light_esc(dn);
  std::string out = n && n->errcode == 0 && n->ndn ? n->ndn : "";
  free_ldap_escDN(&n);
  return out;
}
std::string lightNormal(const char* dn) { return normalForm(dn, false); }

std::string dnOf(CFG* h, CFGMessage* e) {
  char* dn = cfg_get_dn(h, e);
  std::string out = dn ? dn : "";
  cfg_memfree(dn);
  return out;
}

// Walks the attributes of e: each name with its values to visit, which
// gives 0 to go on. 1 when the walk itself fails.
template <typename Visit>
int eachAttribute(CFG* h, CFGMessage* e, Visit visit) {
  void* cursor = nullptr;
  char* name = cfg_first_attribute(h, e, &cursor);
  if (!name) {
    cfg_ber_free(cursor);
    return 1;
  }
  int rc = 0;
  while (name && rc == 0) {
    if (strcasecmp(name, "objectclass") != 0 && strcasecmp(name, "cn") != 0) {
      char** values = cfg_get_values(h, e, name);
      if (!values) {
        PrintDebug(0xC80D0000, "Problems retrieving values for %s ! \n", name);
        rc = 1;
      } else {
        rc = visit(name, values);
        cfg_value_free(values);
      }
    }
    cfg_memfree(name);
    if (rc != 0) break;
    name = cfg_next_attribute(h, e, cursor);
  }
  cfg_ber_free(cursor);
  return rc;
}

// Runs one search below base and hands every entry to each; 32 or no
// chain: none, other codes as they are.
template <typename Each>
int eachEntry(CFG* h, const char* base, int scope, const char* filter, int& searchRc, Each each) {
  CFGMessage* chain = nullptr;
  searchRc = cfg_search_s(h, base, scope, filter, nullptr, 0, &chain);
  if (searchRc == 32 || (searchRc == 0 && !chain)) {
    if (chain) cfg_msgfree(chain);
    searchRc = 32;
    return 0;
  }
  if (searchRc != 0) {
    if (chain) cfg_msgfree(chain);
    return searchRc;
  }
  int rc = 0;
  int seen = 0;
  for (CFGMessage* e = cfg_first_entry(h, chain); e && rc == 0; e = cfg_next_entry(h, e), ++seen) rc = each(e);
  if (rc == 0 && seen == 0) searchRc = 32;
  cfg_msgfree(chain);
  return rc;
}

}  // namespace

// host, port and the SSL flag of an LDAP URL; a port the URL does not
// name is the scheme's own.
bool parseURL(const char* url, char** host, int* port, bool* useSsl) {
  if (!url || !host || !port) return false;
  if (!ldap_is_ldap_url(url)) {
    PrintMessage(3, 8, 2, url);
    return false;
  }
  LDAPURLDesc* d = nullptr;
  int rc = ldap_url_parse(url, &d);
  if (rc != 0 || !d) {
    PrintDebug(0xC80D0000, rc == 96   ? "URL does not begin with \"ldap://\"\n"
                           : rc == 97 ? "URL missing trailing slash after host or port\n"
                           : rc == 98 ? "URL contains an invalid scope\n"
                           : rc == 99 ? "Not enough memory\n"
                                      : "Unknown error\n");
    PrintMessage(3, 8, 2, url);
    return false;
  }
  const bool ssl = d->lud_scheme && strcasecmp(d->lud_scheme, "ldaps") == 0;
  PrintDebug(0xC80D0000, "Inspecting URL for security %s\n", d->lud_scheme ? d->lud_scheme : "");
  *host = d->lud_host ? strdup(d->lud_host) : nullptr;
  *port = d->lud_port > 0 ? d->lud_port : ssl ? 636 : 389;
  if (ssl && useSsl) *useSsl = true;
  ldap_free_urldesc(d);
  return true;
}

namespace {

void setText(char*& field, const char* value) {
  free(field);
  field = value ? strdup(value) : nullptr;
}

int processServerEntry(CFG* h, CFGMessage* e) {
  ServerOptions opts;
  const std::string dn = dnOf(h, e);
  int rc = eachAttribute(h, e, [&](const char* name, char** values) {
    const char* v = values[0];
    ServerCredentials& c = opts.credentials;
    if (strcasecmp(name, "orv-slapdProxyTargetUrl") == 0) {
      char* host = nullptr;
      int port = 0;
      if (!parseURL(v, &host, &port, &c.useSsl)) {
        PrintDebug(0xC80D0000, "Failed to parse URL %s ! \n", v ? v : "");
        opts.port = port;
        return 21;
      }
      opts.host.reset(host);
      opts.port = port;
    } else if (strcasecmp(name, "orv-slapdProxyDn") == 0) {
      setText(c.bindDn, v);
    } else if (strcasecmp(name, "orv-slapdProxyPw") == 0) {
      setText(c.bindPassword, v);
    } else if (strcasecmp(name, "orv-slapdProxyBindMethod") == 0) {
      // Only simple binds are made; a server asking for another method is
      // left out rather than bound in a way it did not ask for.
      if (!v || strcasecmp(v, "simple") != 0) {
        PrintMessage(3, 1, 5, v ? v : "", dn.c_str());
        return 7;
      }
      c.bindMethod = ServerCredentials::kSimple;
    } else if (strcasecmp(name, "orv-slapdProxyDigestUserName") == 0) {
      setText(c.digestUserName, v);
    } else if (strcasecmp(name, "orv-slapdProxyConnectionPoolSize") == 0) {
      int n = v ? atoi(v) : 0;
      if (n < 1) {
        PrintDebug(0xC80D0000, "Failed to parse %s with value %d\n", name, n);
        PrintMessage(3, 8, 6, n, dn.c_str());
        return 21;
      }
      opts.poolSize = n;
    } else if (strcasecmp(name, "orv-slapdSslKeyDatabase") == 0) {
      setText(c.keyDatabase, v);
    } else if (strcasecmp(name, "orv-slapdSslKeyDatabasePW") == 0) {
      setText(c.keyDatabasePassword, v);
    } else if (strcasecmp(name, "orv-slapdServerID") == 0) {
      setText(c.serverId, v);
    } else {
      PrintDebug(0xC80D0000, "Error in proxy_back_config: unknown attribute: %s\n", name);
    }
    return 0;
  });
  if (rc != 0) return rc;
  const std::string ndn = lightNormal(dn.c_str());
  if (ndn.empty()) return 89;
  if (!opts.host.get() || !*opts.host.get()) return 89;
  g_servers[ndn] = new BackendServer(opts.host.get(), opts.port, opts.credentials, opts.poolSize);
  return 0;
}

int configureServers(CFG* h) {
  int searchRc = 0;
  int rc = eachEntry(h, kContainer, CFG_SCOPE_SUBTREE, "OBJECTCLASS=orv-slapdProxyBackendServer", searchRc,
                     [&](CFGMessage* e) {
                       // A bad server entry leaves that server out.
                       processServerEntry(h, e);
                       return 0;
                     });
  if (searchRc == 32) {
    PrintDebug(0xC8010000, "ERROR: No Backend servers defined\n");
    PrintMessage(3, 1, 10);
    return 1;
  }
  return rc;
}

BackendServer* serverNamed(const std::string& ndn) {
  auto it = g_servers.find(ndn);
  return it == g_servers.end() ? nullptr : it->second;
}

int processServerGroupEntry(CFG* h, CFGMessage* e) {
  const std::string dn = dnOf(h, e);
  std::vector<std::string> members;
  bool invalid = false;
  int rc = eachAttribute(h, e, [&](const char* name, char** values) {
    if (strcasecmp(name, "orv-slapdProxyBackendServerDn") != 0) {
      PrintDebug(0xC80D0000, "Error in proxy_back_config: unknown attribute: %s\n", name);
      return 0;
    }
    for (char** v = values; *v; ++v) {
      std::string n = lightNormal(*v);
      if (n.empty()) {
        PrintMessage(3, 1, 27, *v, name, dn.c_str());
        invalid = true;
      } else {
        members.push_back(n);
      }
    }
    return 0;
  });
  if (rc == 0 && invalid) rc = 89;
  if (rc != 0) return rc;
  std::vector<IBackendServer*> servers;
  for (const std::string& m : members) {
    BackendServer* s = serverNamed(m);
    if (!s) {
      PrintMessage(3, 1, 28, m.c_str());
      return 89;
    }
    servers.push_back(s);
  }
  g_manager->addServerGrouping(servers, dn.c_str());
  return 0;
}

int configureServerGroups(CFG* h) {
  int searchRc = 0;
  int rc = eachEntry(h, kContainer, CFG_SCOPE_ONELEVEL, "OBJECTCLASS=orv-slapdProxyBackendServerGroup", searchRc,
                     [&](CFGMessage* e) { return processServerGroupEntry(h, e); });
  if (searchRc == 32) {
    PrintDebug(0xC8010000, "No server groups defined...\n");
    return 0;
  }
  if (searchRc != 0) PrintDebug(0xC8010000, "Unknown cfg_search_s error %d\n", searchRc);
  return rc;
}

int processSplitEntry(CFG* h, CFGMessage* e, const std::string& base) {
  const std::string dn = dnOf(h, e);
  int index = -1;
  BackendServer* server = nullptr;
  int rc = eachAttribute(h, e, [&](const char* name, char** values) {
    if (strcasecmp(name, "orv-slapdProxyBackendServerDn") == 0) {
      if (values[0] && values[1])
        PrintDebug(0xC8110000, "More than one %s value.  Only the first value %s will be used.\n", name, values[0]);
      std::string n = lightNormal(values[0]);
      if (n.empty()) {
        PrintMessage(3, 1, 27, values[0] ? values[0] : "", name, dn.c_str());
        return 89;
      }
      server = serverNamed(n);
      if (!server) {
        PrintMessage(3, 1, 28, values[0]);
        return 89;
      }
    } else if (strcasecmp(name, "orv-slapdProxyPartitionIndex") == 0) {
      index = values[0] ? atoi(values[0]) : 0;
      if (index < 1) {
        PrintMessage(3, 1, 29, dn.c_str());
        return 89;
      }
    } else {
      PrintDebug(0xC80D0000, "Error in proxy_back_config: unknown attribute: %s\n", name);
    }
    return 0;
  });
  if (rc != 0) return rc;
  rc = g_manager->addServerToSplit(base.c_str(), index, server, true);
  return rc == 81 ? 1 : rc;
}

int processPartitionEntry(CFG* h, CFGMessage* e) {
  const std::string dn = dnOf(h, e);
  std::string base;
  int partitions = -1;
  int rc = eachAttribute(h, e, [&](const char* name, char** values) {
    if (strcasecmp(name, "orv-slapdProxyPartitionBase") == 0) {
      // Requests reach the router with fully normalised DNs, and a hashed
      // partition hashes below its base as written.
      base = normalForm(values[0], true);
      if (base.empty()) {
        PrintMessage(3, 1, 27, values[0] ? values[0] : "", name, dn.c_str());
        return 89;
      }
    } else if (strcasecmp(name, "orv-slapdProxyNumPartitions") == 0) {
      partitions = values[0] ? atoi(values[0]) : 0;
      if (partitions < 1) {
        PrintMessage(3, 1, 26, dn.c_str());
        return 89;
      }
    } else {
      PrintDebug(0xC80D0000, "Error in proxy_back_config: unknown attribute: %s\n", name);
    }
    return 0;
  });
  if (rc != 0) return rc;
  g_manager->addSplit(base.empty() ? nullptr : base.c_str(), partitions);
  int searchRc = 0;
  rc = eachEntry(h, dn.c_str(), CFG_SCOPE_ONELEVEL, "OBJECTCLASS=orv-slapdProxyBackendSplit", searchRc,
                 [&](CFGMessage* s) { return processSplitEntry(h, s, base); });
  if (searchRc == 32) {
    PrintDebug(0xC8010000, "ERROR: No Data Partitions defined\n");
    PrintMessage(3, 1, 13);
    return 1;
  }
  return rc;
}

int configureDataPartitions(CFG* h) {
  int searchRc = 0;
  int rc = eachEntry(h, kContainer, CFG_SCOPE_ONELEVEL, "OBJECTCLASS=orv-slapdProxyBackendSplitContainer", searchRc,
                     [&](CFGMessage* e) { return processPartitionEntry(h, e); });
  if (searchRc == 32) {
    PrintDebug(0xC8010000, "ERROR: No Data Partitions defined\n");
    PrintMessage(3, 1, 13);
    return 1;
  }
  return rc;
}

int configure(slapi_pblock* pb) {
  PXY_SCOPE(0x61010700, nullptr);
  PXY_DATA("pBlock=0x%p", static_cast<void*>(pb));
  PrintDebug(0xC80B0000, "proxy_cfg_thread: running\n");
  PrintDebug(0xC80D0000, "proxy_back_config\n");
  _Backend* be = nullptr;
  int rc = slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  if (rc != 0 || !be) return rc ? rc : 1;
  if (!g_manager) g_manager = new ProxyManager;
  be->be_private = g_manager;
  try {
    ProxyTimer::getInstance().start();
  } catch (...) {
    return 80;
  }
  CFG* h = g_manager->getConfigHandle();
  rc = 0;
  if (h) {
    try {
      rc = configureServers(h);
      if (rc == 0) rc = configureServerGroups(h);
      if (rc == 0) rc = configureDataPartitions(h);
    } catch (...) {
      // A thread that could not be started.
      rc = 80;
    }
    cfg_unbind(h);
  } else {
    // No configuration to read: no servers, which is no proxy.
    PrintDebug(0xC8110000, "proxy_back_config: the configuration could not be opened\n");
    rc = 80;
  }
  if (rc != 0) return rc;
  std::vector<std::string> suffixes;
  for (char** s = be->be_suffix; s && *s; ++s) suffixes.emplace_back(*s);
  if (!g_manager->finishServerConfig(suffixes)) return 80;
  try {
    g_manager->startGroupThread();
  } catch (...) {
    return 80;
  }
  return 0;
}

void* proxy_cfg_thread(void* arg) {
  g_result = configure(static_cast<slapi_pblock*>(arg));
  g_done.store(true);
  return nullptr;
}

}  // namespace

extern "C" int proxy_back_config(slapi_pblock* pb) {
  g_done.store(false);
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int created = pthread_create(&t, &attr, proxy_cfg_thread, pb);
  pthread_attr_destroy(&attr);
  if (created != 0) return 80;
  while (!g_done.load()) usleep(1000);
  return g_result;
}
