// server_release.h - a proxy server object for a test's back end, made and
// connected, and taken down after the test: its sessions unbound, out of
// the timer, then deleted.
#ifndef WEV_PROXY_ROUTING_TESTS_SERVER_RELEASE_H
#define WEV_PROXY_ROUTING_TESTS_SERVER_RELEASE_H

#include <string.h>

#include "proxy/pipeline/include/pxy_backend_server.h"
#include "proxy/pipeline/include/pxy_timer.h"
#include "tests/support/test_util.h"

namespace pxytest {

// A server object for port binding as dn, its sessions sent by sender,
// asked to connect (null when it cannot start).
inline ProxyBackend::BackendServer* connectServer(int port, const char* dn, const char* password, int poolSize,
                                                  Ldap::Thread& sender) {
  using namespace ProxyBackend;
  ServerCredentials creds;
  creds.bindDn = strdup(dn);
  creds.bindPassword = strdup(password);
  auto* server = new BackendServer("127.0.0.1", port, creds, poolSize);
  server->setSenderThread(sender);
  if (server->connect() == 0) return server;
  delete server;
  return nullptr;
}

inline void releaseServer(ProxyBackend::BackendServer* server) {
  using namespace ProxyBackend;
  if (!server) return;
  server->disConnect();
  // The unbinds go out before the connections leave the timer, and the
  // requests that named a connection are gone before the server is: only
  // the server's own reference to each is left.
  wevtest::waitFor([&] {
    bool idle = true;
    for (BackendConnection* c : server->connections()) {
      ProxyTimer::getInstance().remove(*c);
      idle = idle && c->getUseCount() == 0 && c->refCount().get() <= 1;
    }
    return idle;
  });
  delete server;
}

}  // namespace pxytest

#endif  // WEV_PROXY_ROUTING_TESTS_SERVER_RELEASE_H
