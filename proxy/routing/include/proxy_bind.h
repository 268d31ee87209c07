/*
 * proxy_bind.h - a simple bind through the proxy. The proxy never binds as
 * the client: it compares the password on the server holding the entry,
 * asks for the account's status, reads the entry and has the servers that
 * may hold groups evaluate its memberships. On success the connection
 * carries the bound DN and the groups, which later requests pass on.
 */
#ifndef WEV_PROXY_ROUTING_PROXY_BIND_H
#define WEV_PROXY_ROUTING_PROXY_BIND_H

#include <mutex>
#include <string>

#include "proxy/routing/include/proxy_operation.h"
#include "proxy/routing/include/proxy_router.h"

struct entry;

namespace ProxyBackend {

class XopRequest;

class ProxyBind : public ProxyOperation {
 public:
  enum State { Done = 0, CheckingPassword = 1, CheckingAccount = 2, ReadingEntry = 3, EvaluatingGroups = 4 };

  ProxyBind(ProxyRouter& router, Connection* conn, Operation* op);
  ~ProxyBind() override;

  // 0 when the password check was sent, else the code the client got.
  int doBind(const char* dn, const char* password);
  int handleResult(int type, LDAPOperation& op) override;
  int handleExtResponse(XopRequest& op) override;
  int handleEntry(entry& e) override;

  // The bind code of a password compare's code.
  static int xlateRc(int rc);
  State getState() const { return m_state; }
  // The user's attribute values as "type=value", null-terminated; null
  // without an entry. Released with freeAttrList.
  char** createAttrList();
  static void freeAttrList(char** list);

 private:
  void handleResType(int type, LDAPOperation& op);
  void handleResAny(LDAPOperation& op);
  void handleAcctStatus(XopRequest& op);
  void handleGroupEval(XopRequest& op);
  // Ends the bind with rc (text may be null); state Done.
  void refuse(int rc, const char* text);
  int setBindResult(LDAPOperation& op);
  State startAccountCheck(LDAPOperation& op);
  State startEntrySearch(LDAPOperation& op);
  State startGroupSearch(LDAPOperation& op);
  void sendBindResult();
  template <typename Make>
  int sendToAll(GroupList& groups, const char* step, const std::string& dn, Make make);

  State m_state = CheckingPassword;
  bool m_bindResultSent = false;
  // The password compare said false: only the account check is left, to
  // tell a locked account from a wrong password.
  bool m_passwordRefused = false;
  std::mutex m_bindResultLock;
  LDAPResult m_bindResult;
  entry* m_entry = nullptr;
  char* m_boundDn;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_BIND_H
