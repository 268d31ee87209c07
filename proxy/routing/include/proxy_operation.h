/*
 * proxy_operation.h - the handler of one client operation that reached the
 * proxy back end.
 *
 * A handler creates the requests that serve its client operation (it is
 * their creator), keeps those still outstanding, merges their outcomes into
 * one result, and sends that result to the client exactly once. It builds
 * the controls every request carries: the client's identity, its groups,
 * the audit trail and ManageDsaIT. When it is released it wakes the host
 * thread waiting for the operation.
 *
 * Locks: m_lock guards the list, the sent flag, the hard return code, the
 * sending of entries and results and the release of the host operation; the
 * connection's c_mutex is taken inside it. The merged result is changed
 * without m_lock; subclasses that need their steps serialised take
 * m_handlerLock before calling into the base.
 */
#ifndef WEV_PROXY_ROUTING_PROXY_OPERATION_H
#define WEV_PROXY_ROUTING_PROXY_OPERATION_H

#include <pthread.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "proxy/pipeline/include/ldap_thread.h"
#include "proxy/pipeline/include/pxy_request.h"
#include "platform/host/include/host_operation.h"

namespace ProxyBackend {

class ProxyRouter;

// Holds a mutex for a scope.
class ScopedLock {
 public:
  explicit ScopedLock(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~ScopedLock() { pthread_mutex_unlock(&m_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  pthread_mutex_t& m_;
};

// The anonymous identity's marker as the host stores it in c_dn.
extern const char* const ANONYMOUS_MARKER_DN;

class ProxyOperation : public LDAPCallback {
 public:
  ProxyOperation(ProxyRouter& router, Connection* conn, Operation* op);
  ~ProxyOperation() override;
  ProxyOperation(const ProxyOperation&) = delete;
  ProxyOperation& operator=(const ProxyOperation&) = delete;

  int handleResult(int type, LDAPOperation& op) override;
  bool isProxyOp() override;
  // From now on every result sent carries rc.
  virtual void setServerErrorReturnCode(int rc);

  void setResult(int rc, const char* errorText, const char* matchedDn);
  void done(int rc, const char* errorText, const char* matchedDn);
  // Sends the merged result and releases the host operation (once).
  void done();
  void doneSendingOps();
  void addLdapOperation(LDAPOperation* op);
  void removeLdapOperation(LDAPOperation* op);
  void sendResult(int rc, const char* matchedDn, const char* errorText);
  // moreFollow: the search's next entry is at hand, so this one may be
  // kept to be written with it.
  void sendSearchEntry(entry& e, char** attrs, bool attrsOnly, bool moreFollow = false);
  void freeOperation();
  void addGroups(char** groups);
  // The client abandoned the host operation op: the requests of its
  // handler are abandoned on their servers. false when no handler has it.
  static bool abandon(Operation* op);

  // The controls of a request (owned by the caller, null when there is no
  // connection). withIdentity: the client's identity and groups too.
  LDAPControl** createDefaultControls(bool withIdentity);
  LDAPControl* createProxyAuthControl();
  LDAPControl* createGroupControl();
  LDAPControl* createAuditControl();
  void addModifyGroupsOnlyControl(LDAPControl**& list);
  void addOmitGroupRiControl(LDAPControl**& list);

  // The host thread that waits for the operation sets this; the handler
  // signals it when it is released.
  void setCompletionSignal(Ldap::CondFlag* signal) { m_completion = signal; }

  const std::string& getUniqueId() const { return m_uniqueId; }
  int getStatus() const { return m_status; }
  LDAPResult& getMergedResult() { return m_result; }
  size_t outstanding();
  ProxyRouter& getRouter() { return m_router; }
  Connection* getConnection() { return m_conn; }
  Operation* getOperation() { return m_op; }

 protected:
  // Codes a success does not hide once a server reported them. The base
  // keeps 9 and 81; a search also keeps its limit results.
  virtual bool isStickyCode(int rc);
  // Removes op and completes the operation when it was the last one and
  // sending is finished; op's outcome is not merged.
  void settle(LDAPOperation& op);
  // Sending is finished and no request is outstanding.
  bool allAnswered();

  pthread_mutex_t m_handlerLock;

 private:
  std::vector<LDAPOperation*> m_opList;  // one reference each
  ProxyRouter& m_router;
  Connection* m_conn;
  Operation* m_op;
  int m_status = 0;
  LDAPResult m_result;
  pthread_mutex_t m_lock;
  bool m_doneSendingOps = false;
  int m_hardReturnCode = -1;
  Ldap::RefPtr<Operation> m_opRef;
  Ldap::RefPtr<Connection> m_connRef;
  std::string m_uniqueId;
  bool m_resultSent = false;
  bool m_opFreed = false;
  bool m_done = false;
  Ldap::CondFlag* m_completion = nullptr;
  bool m_registered = false;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_OPERATION_H
