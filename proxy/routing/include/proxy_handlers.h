/*
 * proxy_handlers.h - the handlers of the client operations that go to the
 * server groups holding their target: compare (one group, a read) and
 * modify (every group holding the DN, a write).
 */
#ifndef WEV_PROXY_ROUTING_PROXY_HANDLERS_H
#define WEV_PROXY_ROUTING_PROXY_HANDLERS_H

#include "proxy/routing/include/proxy_operation.h"

struct ldapmod;

namespace ProxyBackend {

class ProxyCompare : public ProxyOperation {
 public:
  ProxyCompare(ProxyRouter& router, Connection* conn, Operation* op) : ProxyOperation(router, conn, op) {}
  // 0 when handed to a server group, else the client's result code; the
  // result reaches the client either way.
  int doCompare(const char* dn, const char* type, const char* value);
  int handleResult(int type, LDAPOperation& op) override;
};

class ProxyModify : public ProxyOperation {
 public:
  ProxyModify(ProxyRouter& router, Connection* conn, Operation* op) : ProxyOperation(router, conn, op) {}
  // mods are passed on unchanged. The base of a split into more than one
  // partition is never changed through the proxy (53).
  int doModify(const char* dn, ldapmod* mods);
  int handleResult(int type, LDAPOperation& op) override;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_HANDLERS_H
