/*
 * pxy_requests.h - the concrete requests the proxy back end sends to its
 * back-end servers: the standard LDAP operations and the three extended
 * requests of the directory's own servers (group evaluation, user type,
 * account status).
 *
 * A request copies what it is given at construction, so it never depends
 * on its creator's memory. Its execute() runs on the sender thread: one
 * asynchronous client-library call on the connection's session when that
 * session is connected, then connOk (registered with the result thread) or
 * requestFailed (a session that is not connected gives requestFailed(false,
 * 1); a bind that cannot be sent gives 81). Nothing is sent on a session
 * that is not connected.
 *
 * The extended requests decode their response value in setResponseValue,
 * which the result thread calls before the creator's handleExtResponse; the
 * decoded fields are plain fields, written before that call and only read
 * after it.
 *
 * No debug line shows a password or a compare value.
 */
#ifndef WEV_PROXY_PXY_REQUESTS_H
#define WEV_PROXY_PXY_REQUESTS_H

#include "client/include/ber.h"
#include "proxy/pipeline/include/ldap_thread.h"
#include "proxy/pipeline/include/pxy_request.h"

struct ldapmod;

namespace ProxyBackend {

class LDAPAdd : public LDAPOperation {
 public:
  // e is duplicated; controls become the request's.
  LDAPAdd(LDAPCallback& creator, const char* dn, entry* e, LDAPControl** controls);
  ~LDAPAdd() override;
  int execute() override;
  bool requiresWrite() override { return true; }

 private:
  AutoFree<char> m_dn;
  entry* m_entry;
};

// A simple bind: the password is sent as it is given.
class LDAPBind : public LDAPOperation {
 public:
  LDAPBind(LDAPCallback& creator, const char* dn, const char* password, LDAPControl** controls);
  ~LDAPBind() override;
  // Sent only on a session that waits for its bind (connecting): the
  // session then becomes binding. Anything else: requestFailed(false, 81).
  int execute() override;
  bool requiresWrite() override { return true; }

 private:
  AutoFree<char> m_password;
};

class LDAPCompare : public LDAPOperation {
 public:
  // value is a C text: it is sent up to its first zero byte.
  LDAPCompare(LDAPCallback& creator, const char* dn, const char* type, const char* value,
              LDAPControl** controls);
  ~LDAPCompare() override;
  int execute() override;
  bool requiresWrite() override { return false; }

 private:
  AutoFree<char> m_attrType;
  AutoFree<char> m_value;
};

class LDAPDelete : public LDAPOperation {
 public:
  LDAPDelete(LDAPCallback& creator, const char* dn, LDAPControl** controls, bool primary);
  ~LDAPDelete() override;
  int execute() override;
  bool requiresWrite() override { return true; }
};

class LDAPModify : public LDAPOperation {
 public:
  // mods: a chain linked by mod_next, duplicated; null is an empty change
  // list, sent as one.
  LDAPModify(LDAPCallback& creator, const char* dn, ldapmod* mods, LDAPControl** controls);
  ~LDAPModify() override;
  int execute() override;
  bool requiresWrite() override { return true; }

 private:
  ldapmod** m_mods = nullptr;
};

// A modify-DN that always deletes the old RDN values. It has no target DN.
class LDAPModRdn : public LDAPOperation {
 public:
  LDAPModRdn(LDAPCallback& creator, const char* dn, const char* newRdn, const char* newSuperior,
             LDAPControl** controls, bool primary);
  ~LDAPModRdn() override;
  int execute() override;
  bool requiresWrite() override { return true; }

 private:
  AutoFree<char> m_dn;
  AutoFree<char> m_newRdn;
  AutoFree<char> m_newSuperior;
};

// A search. It sits between the result thread and its creator: each DN of
// its skip list (normalised DNs, the caller's strings, which must outlive
// the request) holds back the first entry with that DN, once.
class LDAPSearch : public LDAPOperation {
 public:
  LDAPSearch(LDAPCallback& creator, const char* base, int scope, const char* filter, char** attrs, int attrsOnly,
             LDAPControl** controls, int timeLimit, int sizeLimit, Ldap::Vector<char*>* skipDns, int deref);
  ~LDAPSearch() override;
  int execute() override;
  bool requiresWrite() override { return false; }
  // The search itself, so that the result thread's entries pass its filter.
  LDAPCallback& getCallback() override;
  int handleEntry(entry& e) override;
  int handleResult(int type, LDAPOperation& op) override;

  // Set once an entry was passed on to the creator; read with the result.
  bool m_entryReceived = false;

 private:
  AutoFree<char> m_filter;
  int m_scope;
  int m_sizeLimit;
  bool m_attrsOnly;
  char** m_attrs;
  int m_timeLimit;
  int m_deref;
  Ldap::Vector<char*> m_skipDns;
};

// Unbinds the session, only when it is waiting for that (unbinding), and
// then signals done (not owned; may be null) whatever the state was.
class LDAPUnBind : public LDAPOperation {
 public:
  LDAPUnBind(LDAPCallback& creator, Ldap::CondFlag* done, LDAPControl** controls);
  ~LDAPUnBind() override;
  int execute() override;
  bool requiresWrite() override { return true; }

 private:
  Ldap::CondFlag* m_doneCond;
};

// An extended request: its name and value, and the response's name and
// value once the result thread has them.
class XopRequest : public LDAPOperation {
 public:
  XopRequest(LDAPCallback& creator, const char* oid, LDAPControl** controls);
  ~XopRequest() override;
  int execute() override;
  // Each takes ownership of v (released with ber_bvfree).
  virtual void setRequestValue(berval* v);
  virtual void setResponseValue(berval* v);

  const char* getRequestOid() { return m_requestOid.get(); }
  const char* getResponseOid() { return m_responseOid.get(); }
  // Takes a copy of oid (null: nothing changes).
  void setResponseOid(const char* oid);
  berval* getRequestValue() { return m_requestValue; }
  berval* getResponseValue() { return m_responseValue; }

 protected:
  AutoFree<char> m_requestOid;
  AutoFree<char> m_responseOid;
  berval* m_requestValue = nullptr;
  berval* m_responseValue = nullptr;
};

// Which groups an entry belongs to.
class LDAPGroupEval : public XopRequest {
 public:
  static constexpr const char* kOid = "1.3.6.1.4.1.32473.1.12.50";
  static constexpr int kUndecoded = -100;  // the flag of a response that did not decode

  LDAPGroupEval(LDAPCallback& creator, const char* dn, char** attrs, LDAPControl** controls);
  ~LDAPGroupEval() override;
  bool requiresWrite() override { return false; }
  void setResponseValue(berval* v) override;
  // The group DNs of the response (the request's), or null.
  char** getGroupList() { return m_groups; }
  int getNormalizedFlag() const { return m_normalized; }

 private:
  char** m_attrs;
  char** m_groups = nullptr;
  int m_normalized = kUndecoded;
};

// What kind of user the bind identity is.
class LDAPUserType : public XopRequest {
 public:
  static constexpr const char* kOid = "1.3.6.1.4.1.32473.1.12.37";
  static constexpr const char* kResponseOid = "1.3.6.1.4.1.32473.1.12.38";

  LDAPUserType(LDAPCallback& creator, const char* dn, LDAPControl** controls);
  ~LDAPUserType() override;
  bool requiresWrite() override { return false; }
  void setResponseValue(berval* v) override;
  const char* getUserType() const;
  // The root administrator or a member of the administration group.
  bool isAdministrator() const;
  char** getRoles() const { return m_roles; }
  int getRoleCount() const { return m_roleCount; }

 private:
  char* m_userType = nullptr;
  char** m_roles = nullptr;
  int m_roleCount = 0;
};

// Whether an account is open (0), locked (1) or expired (2).
class LDAPAccountStatus : public XopRequest {
 public:
  static constexpr const char* kOid = "1.3.6.1.4.1.32473.1.12.58";

  LDAPAccountStatus(LDAPCallback& creator, const char* dn, LDAPControl** controls);
  ~LDAPAccountStatus() override;
  bool requiresWrite() override { return false; }
  void setResponseValue(berval* v) override;
  // 2 until a response decoded; a status outside 0..3 counts as 2.
  int getStatus() const { return m_status; }

 private:
  int m_status = 2;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_REQUESTS_H
