// slapd_glue.cpp - the front end as orvslapd's listener: the port and the
// administrator come from what the configuration reader found, the
// sockets and the I/O threads from the front end. Linked into the server
// program only (the tests' programs bring listeners of their own).
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "offline/include/hostrt.h"
#include "server/frontend/include/frontend.h"
#include "server/slapd/include/slapd_listener.h"

namespace {

_portList* g_ports = nullptr;

int start() {
  // orvslapd gives no plain port (-1) for secure connections only.
  if (g_port > 0 && gSocketConfig.port != -1) gSocketConfig.port = g_port;
  g_frontendSettings.adminDn = adminDn;
  g_frontendSettings.adminPassword = adminPw;
  // The configured workers; without a count, one per core of the machine.
  if (g_workers > 0) {
    g_frontendSettings.workers = g_workers;
  } else {
    unsigned cores = std::thread::hardware_concurrency();
    if (cores > 0) g_frontendSettings.workers = static_cast<int>(cores);
  }
  // Open paged searches stay at what the 8 workers allowed before: each
  // may hold one of the store's pooled connections between its pages, and
  // half of many workers would take the whole pool.
  if (g_frontendSettings.pagedTotalLimit <= 0) g_frontendSettings.pagedTotalLimit = 4;
  // The front-end entry's idle time-out (300 s when it names none).
  g_frontendSettings.idleTimeoutSeconds = defIdleTimeOut;
  // The write time-out (each TLS handshake's deadline too), when given.
  if (defWriteTimeout > 0) g_frontendSettings.writeTimeoutSeconds = defWriteTimeout;
  // Past this many open connections the idlest anonymous ones make room.
  if (defAnonReapingThreshold > 0) g_frontendSettings.anonReapingThreshold = defAnonReapingThreshold;
  // Paged and sorted searches as the configuration says.
  g_frontendSettings.pagedLimit = defPagedResultsLimit;
  g_frontendSettings.allowNonAdminPaging = defAllowNonAdminBindOnPaging;
  g_frontendSettings.sortKeyLimit = defSortKeyLimit;
  g_frontendSettings.allowNonAdminSort = defAllowNonAdminBindOnSort;
  _portList* list = nullptr;
  int rc = InitPortList(&list, &gSocketConfig);
  if (rc != 0) {
    fprintf(stderr, "orvslapd: cannot listen on port %d (error %d)\n", gSocketConfig.port, rc);
    return rc;
  }
  // SocketStart takes the list; the program keeps a copy of its ports for
  // the owner of local socket files.
  size_t n = 0;
  while (list[n].sd != -2) ++n;
  g_ports = static_cast<_portList*>(calloc(n + 1, sizeof(_portList)));
  if (g_ports) {
    for (size_t i = 0; i <= n; ++i) g_ports[i] = list[i];
    const char* host = g_frontendSettings.bindAddress ? g_frontendSettings.bindAddress : "127.0.0.1";
    for (size_t i = 0; i < n; ++i) {
      if (list[i].flags & 1)
        fprintf(stderr, "orvslapd: listening on the local socket %s\n", list[i].socketPath);
      else if (list[i].port > 0)
        fprintf(stderr, "orvslapd: listening on %s://%s:%d\n", (list[i].flags & 2) ? "ldaps" : "ldap", host,
                list[i].port);
    }
  }
  rc = SocketStart(list, 1);
  if (rc != 0) fprintf(stderr, "orvslapd: the listener did not start (error %d)\n", rc);
  return rc;
}

void stop() {
  SocketStop();
  free(g_ports);
  g_ports = nullptr;
}

_portList* ports() { return g_ports; }

// In configuration-only mode too: the administrator then reads and mends
// the configuration over LDAP (the front end refuses the other names).
const SlapdListener kListener = {start, stop, ports, 1};

}  // namespace

extern "C" const SlapdListener* slapd_listener(void) { return &kListener; }
