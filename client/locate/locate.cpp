// locate.cpp - the public location calls: the order of the search (cache
// file and DNS, attempts with and without the SRV-style underscores, the
// e-network domain, every name server and domain), and the list of located
// servers as one host text for opening a session.
#include "client/common/debug.h"
#include "client/include/ldap_userinfo.h"
#include "client/locate/locate_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace dirclient;
using namespace dirclient::locate;

namespace {

// What one search walks through, filled in by locateServers. enetFromFile notes that enet did not
// come from the request; only then may queryENetworkDomains search again without it.
struct Search {
  std::vector<std::string> nameservers;
  std::vector<std::string> domains;
  std::string enet;
  bool enetFromFile = false;
};

std::string joined(const char **list) {
  if (!list)
    return "NULL";
  std::string s = "{";
  for (const char **p = list; *p; ++p)
    s += std::string(p == list ? "" : ", ") + *p;
  return s + "}";
}

std::vector<std::string> listOf(const char **list) {
  std::vector<std::string> v;
  for (const char **p = list; p && *p; ++p)
    v.push_back(*p);
  return v;
}

// One DNS look-up of the query name, over TCP again when UDP failed or
// was truncated in the automatic mode.
int dnsQuery(LocateState &st, const char *ns) {
  // A transport fixed by the request gets a single try, whatever it returns; the second try below
  // belongs to the automatic mode alone.
  if (st.transport != LDAP_LOCATE_UDP_THEN_TCP)
    return retrieve(st, ns, st.transport);
  int rc = retrieve(st, ns, LDAP_LOCATE_UDP_THEN_TCP);
  if (rc == kConnectError || rc == kTruncated) {
    close_dns_connection(st);
    // Clears what the UDP try may have noted; otherwise a complete TCP answer would still reach
    // the caller as kTruncated, since locateServers tests this counter at the end.
    st.truncated = 0;
    rc = retrieve(st, ns, LDAP_LOCATE_TCP_ONLY);
  }
  return rc;
}

// Asks name servers in turn and, for each, goes through all domains unless an error stops it.
// Returns 0 when the last server tried gave at least one domain with servers, otherwise the code
// of the last look-up.
int queryNameServers(LocateState &st, const Search &s) {
  if (s.nameservers.empty())
    return 0;
  int last = 0;
  bool keep = false;
  for (const std::string &ns : s.nameservers) {
    // Each name server starts with an empty result, so entries gathered through an earlier one are
    // not listed twice.
    freeList(st.result);
    st.truncated = 0;
    bool found = false, dnsQueried = false, dnsFound = false;
    for (const std::string &d : s.domains) {
      st.domain = d;
      // For example, service "ldap.sales", protocol "tcp" and domain "example.com" give
      // "ldap.sales.tcp.example.com".
      st.queryName = st.serviceName + "." + st.protocol + "." + d;
      CL_DEBUG(kLevelTrace, "ldapdns: Querying for %s\n", st.queryName.c_str());
      int rc;
      if (st.source == LDAP_LOCATE_CONF_FILE) {
        rc = searchConf(st);
      } else {
        // For a DNS-only source the preset kNoServers leads straight to the query. Otherwise the
        // cache is looked at first, and DNS is asked only if it has no servers; any other cache
        // error stands.
        rc = st.source == LDAP_LOCATE_DNS ? kNoServers : searchConf(st);
        if (rc == kNoServers) {
          dnsQueried = true;
          rc = dnsQuery(st, ns.c_str());
          dnsFound = dnsFound || rc == 0;
        }
      }
      found = found || rc == 0;
      last = rc;
      if (rc == kNoMemory || rc == kLocalError) {
        close_dns_connection(st);
        return rc;
      }
      // A server that cannot be reached for one domain is not tried for the remaining ones; the
      // next name server takes over.
      if (rc == kConnectError)
        break;
    }
    close_dns_connection(st);
    keep = found;
    // Cache hits alone do not end the loop when DNS was also asked and gave nothing. If domain A
    // comes from the cache and B fails in DNS, the next name server is tried for B; after the last
    // one, keep still makes this a success.
    if (found && !(dnsQueried && !dnsFound))
      return 0;
  }
  return keep ? 0 : last;
}

// An error answer still counts as success if entries were collected, for instance from another
// domain.
bool succeeded(int rc, const LocateState &st) {
  return (rc == 0 || rc == kDnsErrorAnswer) && !st.result.empty();
}

int queryENetworkDomains(LocateState &st, const Search &s, const char *service,
                         const char *protocol) {
  st.protocol = protocol;
  st.serviceName = s.enet.empty() ? std::string(service) : std::string(service) + "." + s.enet;
  int rc = queryNameServers(st, s);
  // An e-network domain named in the request is binding, so its failure is final. One that was
  // merely configured is dropped: after "ldap.sales" finds nothing, plain "ldap" is searched.
  if (!s.enet.empty() && s.enetFromFile && !succeeded(rc, st) && rc != kNoMemory &&
      rc != kLocalError) {
    st.serviceName = service;
    rc = queryNameServers(st, s);
  }
  return rc;
}

// Prepares the cache, name servers, domains and e-network domain, then runs the attempts. *list is
// set only when servers were found, which includes the kTruncated return; the caller then owns the
// entries.
int locateServers(LDAPLocateRequest *req, LDAPServerEntry **list) {
  LocateState st;
  st.req = req;
  st.source = req->source;
  st.transport = req->transport;
  st.timeout = req->timeout;
  st.dnFilter = req->dn_filter;
  Search s;
  int rc = 0;
  bool ended = false;

  if (st.source != LDAP_LOCATE_DNS) {
    rc = readConfFile(st, req->config_path);
    if (rc == kNoMemory)
      return rc;
    // With the file as sole source an empty cache ends the search. With DNS to fall back on, a
    // failed read is forgotten and rc is reset.
    if (st.source == LDAP_LOCATE_CONF_FILE && st.cache.empty()) {
      CL_DEBUG(kLevelTrace, "ldapdns: no LDAP servers found in configuration file\n");
      ended = true;
    } else {
      rc = 0;
    }
  }
  if (!ended) {
    Discovered disc;
    if (st.source == LDAP_LOCATE_CONF_FILE) {
      // The cache search needs no name server, but queryNameServers loops over this list and would
      // do nothing if it were empty. The name is never contacted.
      s.nameservers = {"dummyServer"};
      if (req->domain_list)
        s.domains = listOf(req->domain_list);
      else if ((rc = read_resolv_conf(false, true, &disc)) == 0)
        s.domains = disc.domains;
    } else if (req->nameserver_list && req->domain_list) {
      s.nameservers = listOf(req->nameserver_list);
      // Only the half missing from the request is discovered; a list given by the caller is used
      // as it is.
      s.domains = listOf(req->domain_list);
    } else if ((rc = read_resolv_conf(!req->nameserver_list, !req->domain_list, &disc)) == 0) {
      s.nameservers = req->nameserver_list ? listOf(req->nameserver_list) : disc.nameservers;
      s.domains = req->domain_list ? listOf(req->domain_list) : disc.domains;
    }
    if (rc != 0) {
      CL_DEBUG(kLevelError,
               "ldapdns: could not resolve system domain name(s) or name server list\n");
      ended = true;
    }
  }
  if (!ended) {
    if (req->enetwork_domain) {
      s.enet = req->enetwork_domain;
    } else {
      char *d = nullptr;
      if (ldap_enetwork_domain_get(&d, nullptr) == 0 && d) {
        s.enet = d;
        s.enetFromFile = !s.enet.empty();
      }
      std::free(d);
      // The user's logon domain would come next; this platform has none.
    }
    const char *k = req->service_key, *p = req->protocol;
    // Without key and protocol, "ldap"/"tcp" is tried before "_ldap"/"_tcp". A given part stays
    // the same in both attempts, and when both are given there is nothing to vary, so one attempt
    // is enough.
    struct Attempt {
      const char *service, *protocol;
    } attempts[2] = {{k ? k : "ldap", p ? p : "tcp"}, {k ? k : "_ldap", p ? p : "_tcp"}};
    int count = k && p ? 1 : 2;
    if (k && !p)
      attempts[1] = {k, "_tcp"};
    if (!k && p)
      attempts[1] = {"_ldap", p};
    for (int i = 0; i < count; ++i) {
      rc = queryENetworkDomains(st, s, attempts[i].service, attempts[i].protocol);
      if (succeeded(rc, st) || rc == kNoMemory || rc == kLocalError)
        break;
    }
  }

  close_dns_connection(st);
  freeList(st.found);
  freeList(st.cache);
  // From here an error answer is treated like an ordinary one: with entries it succeeds, without
  // them it becomes kNoServers.
  if (rc == kDnsErrorAnswer)
    rc = 0;
  if (rc == 0) {
    if (st.result.empty()) {
      rc = kNoServers;
    } else {
      *list = st.result.head;
      // Ownership passes to the caller; without emptying the list, the destructor of st would free
      // the entries just handed out.
      st.result.head = st.result.tail = nullptr;
      if (st.truncated > 0)
        rc = kTruncated;
    }
  } else {
    freeList(st.result);
  }
  return rc;
}

} // namespace

extern "C" {

int ldap_server_locate(LDAPLocateRequest *request, LDAPServerEntry **list) {
  CL_DEBUG(kLevelTrace, "ldap_server_locate\n");
  if (!request) {
    CL_DEBUG(kLevelError, "ldap_server_locate: server_request is NULL\n");
    return kParamError;
  }
  if (!list) {
    CL_DEBUG(kLevelError, "ldap_server_locate: server_info_listpp is NULL\n");
    return kParamError;
  }
  auto t = [](const char *s) { return s ? s : "NULL"; };
  CL_DEBUG(kLevelTrace, "ldap_server_locate({%d, %s, x, %s, %s, %s, %s, %s, %d, %d, %s, x}, x)\n",
           request->source, t(request->config_path), t(request->service_key),
           t(request->protocol), t(request->enetwork_domain),
           joined(request->nameserver_list).c_str(), joined(request->domain_list).c_str(),
           request->transport, request->timeout, t(request->dn_filter));
  *list = nullptr;
  int rc;
  // No exception may leave through the C interface. Unwinding has already released the LocateState
  // when the handler runs.
  try {
    rc = locateServers(request, list);
  } catch (const std::bad_alloc &) {
    ldap_server_free_list_internal(list);
    rc = kNoMemory;
  }
  CL_DEBUG(kLevelTrace, "ldap_server_locate: *server_info_listpp = %p\n",
           static_cast<void *>(*list));
  return rc;
}

char *auto_server_locate(LDAPLocateRequest *request, int ssl) {
  LDAPServerEntry *list = nullptr;
  int rc = ldap_server_locate(request, &list);
  // A truncated answer still carries usable servers, so it is not an error here.
  if (rc != 0 && rc != kTruncated) {
    CL_DEBUG(kLevelError, "Error - auto_server_locate: ldap_server_locate rc=%d\n", rc);
    return nullptr;
  }
  std::string hosts;
  try {
    for (const LDAPServerEntry *e = list; e; e = e->next) {
      if ((ssl && e->sec_flag == 1) || (!ssl && e->sec_flag == 2))
        continue;
      if (!hosts.empty())
        hosts += ' ';
      hosts += e->host;
      if (e->port > 0) {
        // The longest text, ":65535", takes 7 bytes with its terminator.
        char port[8];
        std::snprintf(port, sizeof port, ":%u", unsigned(e->port));
        hosts += port;
      }
    }
  } catch (const std::bad_alloc &) {
    ldap_server_free_list(list);
    return nullptr;
  }
  ldap_server_free_list(list);
  // Gives text such as "a.example.com:389 b.example.com", to be released with free(). It is empty,
  // not null, if the filter above dropped every entry.
  char *out = strdup(hosts.c_str());
  if (out)
    CL_DEBUG(kLevelTrace, "auto_server_locate: hosts list=%s\n", out);
  return out;
}

} // extern "C"
