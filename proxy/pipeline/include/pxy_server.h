/*
 * pxy_server.h - what a connection and its result thread need of the
 * back-end server that owns them: its state values, its name and port, and
 * its reference count (the interface is a request callback, so it is
 * counted). The server object itself is built on this interface.
 */
#ifndef WEV_PROXY_PXY_SERVER_H
#define WEV_PROXY_PXY_SERVER_H

#include "proxy/pipeline/include/pxy_request.h"

namespace ProxyBackend {

// Usability of a server, and of each of its connections.
enum BackendServerState : int {
  SERVER_CONNECTED = 0,     // bound and checked: requests may go here
  SERVER_DISCONNECTED = 1,  // not usable (the initial state)
  SERVER_CONNECTING = 2,    // a bind is running or being checked
};

class IBackendServer : public LDAPCallback {
 public:
  ~IBackendServer() override = default;
  // Sends op on one of the server's connections; an LDAP result code.
  virtual int execute(LDAPOperation& op) = 0;
  virtual BackendServerState getState(bool lock) = 0;
  virtual void setState(BackendServerState state) = 0;
  virtual const char* getName() const = 0;
  virtual int getPort() const = 0;
  // The server ID; the empty text while none is known.
  virtual const char* getServerId() = 0;
  virtual void checkConnections() = 0;
  virtual void notFirstAttempt() = 0;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_SERVER_H
