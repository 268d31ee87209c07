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
#include "proxy/routing/include/proxy_router.h"

struct ldapmod;
struct entry;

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

// An add goes to every server group holding the new DN; the base of a
// split into more than one partition cannot be added through the proxy.
class ProxyAdd : public ProxyOperation {
 public:
  ProxyAdd(ProxyRouter& router, Connection* conn, Operation* op);
  ~ProxyAdd() override;
  // The code of the last hand-over (0 when all were taken), or the code
  // the client was answered with.
  int doAdd(const char* dn, entry* e);
  int handleResult(int type, LDAPOperation& op) override;
};

// An update in two steps: the entry on the group holding it, the server
// told to leave group references alone; once that succeeded, every server
// is asked once to update its groups only. The client gets the first
// step's result: a clean-up's answer never changes it.
class TwoStepUpdate : public ProxyOperation {
 public:
  enum Step { STEP_INITIAL = 0, STEP_ENTRY = 1, STEP_GROUP_REFERENCES = 2, STEP_DONE = 3 };

  TwoStepUpdate(ProxyRouter& router, Connection* conn, Operation* op) : ProxyOperation(router, conn, op) {}
  int handleResult(int type, LDAPOperation& op) override;
  // Sends the clean-up requests; the code of the last one handed over.
  int deleteGroupReferences();

 protected:
  // The clean-up request for one server group, owning controls.
  virtual LDAPOperation* makeCleanupRequest(LDAPControl** controls) = 0;
  // The first step's answer was 32.
  virtual void logMissingEntry() = 0;
  // Hands the first step's request to the first group found for dn; 0, or
  // the code the client gets.
  int sendEntryRequest(LDAPOperation& request, GroupList& groups, const char* dn);
  Step step() const { return m_step.load(); }
  void setStep(Step s) { m_step.store(s); }

 private:
  std::atomic<Step> m_step{STEP_INITIAL};
};

class ProxyDelete : public TwoStepUpdate {
 public:
  enum DeleteState { DELETE_INITIAL = 0, DELETE_ENTRY = 1, DELETE_GROUP_REFERENCES = 2, DELETE_DONE = 3 };

  ProxyDelete(ProxyRouter& router, Connection* conn, Operation* op) : TwoStepUpdate(router, conn, op) {}
  int doDelete(const char* dn);
  DeleteState getState() const { return static_cast<DeleteState>(step()); }
  void setState(DeleteState state) { setStep(static_cast<Step>(state)); }

 protected:
  LDAPOperation* makeCleanupRequest(LDAPControl** controls) override;
  void logMissingEntry() override;

 private:
  std::string m_dn;
};

// A rename within one server group; one that would move the entry to
// another group is refused (71).
class ProxyModRdn : public TwoStepUpdate {
 public:
  enum ModRdnState { MODRDN_INITIAL = 0, MODRDN_ENTRY = 1, MODRDN_GROUP_REFERENCES = 2, MODRDN_DONE = 3 };

  ProxyModRdn(ProxyRouter& router, Connection* conn, Operation* op) : TwoStepUpdate(router, conn, op) {}
  // newSuperior null: the entry stays under its parent.
  int doModRdn(const char* dn, const char* newRdn, const char* newSuperior);
  ModRdnState getState() const { return static_cast<ModRdnState>(step()); }
  void setState(ModRdnState state) { setStep(static_cast<Step>(state)); }

 protected:
  LDAPOperation* makeCleanupRequest(LDAPControl** controls) override;
  void logMissingEntry() override;

 private:
  std::string m_dn;
  std::string m_newRdn;
  std::string m_newSuperior;  // normalised; empty when none was given
  bool m_hasSuperior = false;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_HANDLERS_H
