/*
 * proxy_handlers.h - the handlers of the client operations that go to the
 * server groups holding their target: compare (one group, a read) and
 * modify (every group holding the DN, a write).
 */
#ifndef WEV_PROXY_ROUTING_PROXY_HANDLERS_H
#define WEV_PROXY_ROUTING_PROXY_HANDLERS_H

#include <atomic>
#include <string>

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

// A delete in two steps: the entry on the group holding it, the server told
// to leave group references alone; once it is gone, every server drops the
// DN from its groups. The client gets the entry delete's result.
class ProxyDelete : public ProxyOperation {
 public:
  enum DeleteState { DELETE_INITIAL = 0, DELETE_ENTRY = 1, DELETE_GROUP_REFERENCES = 2, DELETE_DONE = 3 };

  ProxyDelete(ProxyRouter& router, Connection* conn, Operation* op) : ProxyOperation(router, conn, op) {}
  int doDelete(const char* dn);
  int deleteGroupReferences();
  int handleResult(int type, LDAPOperation& op) override;
  DeleteState getState() const { return m_state.load(); }
  void setState(DeleteState state) { m_state.store(state); }

 private:
  std::string m_dn;
  std::atomic<DeleteState> m_state{DELETE_INITIAL};
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_HANDLERS_H
