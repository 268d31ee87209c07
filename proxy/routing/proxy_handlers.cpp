// proxy_handlers.cpp - compare and modify through the proxy: the request
// goes to the server groups that hold the target, the answers merge in the
// base handler.
#include "proxy/routing/include/proxy_handlers.h"

#include <stdlib.h>

#include <string>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/proxy_util.h"
#include "proxy/routing/include/server_group.h"
#include "support/include/catmsg.h"

namespace ProxyBackend {

namespace {
void* self(const void* p) { return const_cast<void*>(p); }

// The host's parse of a DN, released on leaving.
struct Parsed {
  explicit Parsed(const char* dn) : p(dn ? dn_normalize_esc(dn) : nullptr) {}
  ~Parsed() { free_ldap_escDN(&p); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  bool ok() const { return p && p->errcode == 0 && p->ndn && *p->ndn; }
  ldap_escDN* p;
};

// Hands a request made by make to every server group holding dn; a group
// that refuses it sets the merged result (matched DN dn). The code of the
// last hand-over.
template <typename Make>
int toEveryGroup(ProxyOperation& h, GroupList& groups, const char* dn, Make make) {
  int rc = 0;
  for (unsigned i = 0; i < groups.size(); ++i) {
    Ldap::Vector<ServerGroup*>& list = *groups[i];
    for (unsigned j = 0; j < list.size(); ++j) {
      Ldap::RefPtr<LDAPOperation> request(make());
      h.addLdapOperation(request.get());
      rc = list[j]->execute(nullptr, *request.get());
      if (rc != 0) {
        h.setResult(rc, nullptr, dn);
        h.removeLdapOperation(request.get());
      }
    }
  }
  return rc;
}
}  // namespace

int ProxyCompare::doCompare(const char* dn, const char* type, const char* value) {
  PXY_SCOPE(0x61300100, this);
  ScopedLock l(m_handlerLock);
  GroupLists groups;
  int rc;
  try {
    getRouter().findBaseGroup(groups.list, dn);
    if (groups.list.size() == 0 || groups.list[0]->size() == 0) {
      PXY_DEBUG(0xC8010000, groups.list.size() == 0 ? "%p ProxyCompare::doCompare empty list of group lists\n"
                                                    : "%p ProxyCompare::doCompare empty group list\n",
                self(this));
      done(1, nullptr, dn);
      return 1;
    }
    Ldap::RefPtr<LDAPCompare> request(new LDAPCompare(*this, dn, type, value, createDefaultControls(true)));
    addLdapOperation(request.get());
    rc = (*groups.list[0])[0]->execute(nullptr, *request.get());
    if (rc != 0) {
      setResult(rc, nullptr, nullptr);
      removeLdapOperation(request.get());
    }
  } catch (DnMatchException&) {
    PXY_DEBUG(0xC8010000, "Error, %s is not held in any of the proxied contexts.\n", dn ? dn : "");
    done(1, nullptr, "");
    return 1;
  }
  doneSendingOps();
  return rc;
}

int ProxyCompare::handleResult(int type, LDAPOperation& op) {
  Ldap::RefPtr<LDAPOperation> hold(&op);
  ScopedLock l(m_handlerLock);
  LDAPResult* res = op.getResult();
  if (res && res->getRc() == 32) PrintMessage(3, 2, 20, op.getTargetDn() ? op.getTargetDn() : "");
  return ProxyOperation::handleResult(type, op);
}

int ProxyModify::doModify(const char* dn, ldapmod* mods) {
  PXY_SCOPE(0x61310100, this);
  ScopedLock l(m_handlerLock);
  int partitions = 0;
  if (getRouter().isHashedPartition(dn, partitions) && partitions > 1) {
    PXY_DEBUG(0xC8010000, "%p ProxyModify %s is a partition\n", self(this), dn ? dn : "");
    done(53, nullptr, nullptr);
    return 53;
  }
  GroupLists groups;
  int rc = 0;
  try {
    getRouter().findBaseGroup(groups.list, dn);
    rc = toEveryGroup(*this, groups.list, dn,
                      [&] { return new LDAPModify(*this, dn, mods, createDefaultControls(true)); });
  } catch (DnMatchException&) {
    PXY_DEBUG(0xC8010000, "%p ProxyModify Error, %s is not held in any of the proxied contexts.\n", self(this),
              dn ? dn : "");
    done(1, nullptr, "");
    return 1;
  }
  doneSendingOps();
  return rc;
}

int ProxyModify::handleResult(int type, LDAPOperation& op) {
  Ldap::RefPtr<LDAPOperation> hold(&op);
  ScopedLock l(m_handlerLock);
  LDAPResult* res = op.getResult();
  if (res && res->getRc() == 32) PrintMessage(3, 2, 22, op.getTargetDn() ? op.getTargetDn() : "");
  return ProxyOperation::handleResult(type, op);
}

ProxyAdd::ProxyAdd(ProxyRouter& router, Connection* conn, Operation* op) : ProxyOperation(router, conn, op) {
  PXY_SCOPE(0x61190100, this);
  PXY_DEBUG(0xC8010000, "%p ProxyAdd::ProxyAdd( %p, %p, %p )\n", self(this), self(&router), self(conn), self(op));
}

ProxyAdd::~ProxyAdd() {
  PXY_SCOPE(0x61190200, this);
  PXY_DEBUG(0xC8010000, "%p ProxyAdd::~ProxyAdd\n", self(this));
}

int ProxyAdd::doAdd(const char* dn, entry* e) {
  PXY_SCOPE(0x61190300, this);
  PXY_DEBUG(0xC8010000, "%p ProxyAdd::doAdd before lock.\n", self(this));
  ScopedLock l(m_handlerLock);
  PXY_DEBUG(0xC8010000, "%p ProxyAdd::doAdd( %s, %p )\n", self(this), dn ? dn : "NULL", self(e));
  // Routed by the entry's own DN in its normal form.
  Parsed parsed(e && !e->e_ndn ? slapi_entry_get_dn(e) : nullptr);
  const char* entryDn = e && e->e_ndn ? e->e_ndn : parsed.ok() ? parsed.p->ndn : nullptr;
  int partitions = 0;
  if (getRouter().isHashedPartition(entryDn, partitions) && partitions > 1) {
    PXY_DEBUG(0xC8010000, "%p ProxyAdd::doAdd %s is a partition\n", self(this), entryDn);
    done(53, nullptr, nullptr);
    return 53;
  }
  GroupLists groups;
  int rc = 0;
  try {
    getRouter().findBaseGroup(groups.list, entryDn);
    PXY_DEBUG(0xC8010000, "%p ProxyManager::proxyAdd server list size %d\n", self(this),
              static_cast<int>(groups.list.size()));
    rc = toEveryGroup(*this, groups.list, dn, [&] { return new LDAPAdd(*this, dn, e, createDefaultControls(true)); });
  } catch (DnMatchException& x) {
    PXY_DEBUG(0xC8010000, "Error, %s is not held in any of the proxied contexts.\n", dn ? dn : "");
    done(1, nullptr, x.getDn());
    return 1;
  } catch (NoMoreServersException& x) {
    PXY_DEBUG(0xC8010000, "Error, %s is not held by any running servers.\n", dn ? dn : "");
    done(1, nullptr, x.getDn());
    return 1;
  }
  doneSendingOps();
  return rc;
}

int ProxyAdd::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61190400, this);
  PXY_DEBUG(0xC8010000, "%p ProxyAdd::handleResult before lock.\n", self(this));
  ScopedLock l(m_handlerLock);
  PXY_DEBUG(0xC8010000, "%p ProxyAdd::handleResult( %d, %p )\n", self(this), type, self(&op));
  Ldap::RefPtr<LDAPOperation> hold(&op);
  LDAPResult* res = op.getResult();
  if (res && res->getRc() == 68) PrintMessage(3, 2, 24, op.getTargetDn() ? op.getTargetDn() : "");
  return ProxyOperation::handleResult(type, op);
}

int TwoStepUpdate::sendEntryRequest(LDAPOperation& request, GroupList& groups, const char* dn) {
  addLdapOperation(&request);
  setStep(STEP_ENTRY);
  int rc = (*groups[0])[0]->execute(nullptr, request);
  if (rc != 0) {
    setResult(rc, nullptr, dn);
    removeLdapOperation(&request);
    setStep(STEP_DONE);
    doneSendingOps();
  }
  return rc;
}

int TwoStepUpdate::deleteGroupReferences() {
  PXY_SCOPE(0x61320200, this);
  GroupLists groups;
  getRouter().getAllGroups(groups.list);
  setStep(STEP_GROUP_REFERENCES);
  // One clean-up per server, however many groups it is in.
  ServerGroup::ServerList alreadySent;
  int rc = 0;
  for (unsigned i = 0; i < groups.list.size(); ++i) {
    Ldap::Vector<ServerGroup*>& list = *groups.list[i];
    for (unsigned j = 0; j < list.size(); ++j) {
      LDAPControl** controls = createDefaultControls(false);
      addModifyGroupsOnlyControl(controls);
      Ldap::RefPtr<LDAPOperation> request(makeCleanupRequest(controls));
      addLdapOperation(request.get());
      rc = list[j]->execute(&alreadySent, *request.get());
      if (rc != 0) {
        removeLdapOperation(request.get());
        if (rc == -101) rc = 0;
      }
    }
  }
  doneSendingOps();
  return rc;
}

int TwoStepUpdate::handleResult(int type, LDAPOperation& op) {
  Ldap::RefPtr<LDAPOperation> hold(&op);
  ScopedLock l(m_handlerLock);
  LDAPResult* res = op.getResult();
  if (!res) return ProxyOperation::handleResult(type, op);
  int c = res->getRc();
  if (!op.isPrimary()) {
    // A clean-up answer: the first step is done whatever it says.
    settle(op);
    if (step() == STEP_GROUP_REFERENCES && outstanding() == 0) setStep(STEP_DONE);
    return c;
  }
  if (c == 32) {
    logMissingEntry();
    setStep(STEP_DONE);
    doneSendingOps();
  } else if (c != 0) {
    if (step() == STEP_ENTRY) doneSendingOps();
    setStep(STEP_DONE);
  } else if (step() == STEP_ENTRY) {
    deleteGroupReferences();
  }
  ProxyOperation::handleResult(type, op);
  return c;
}

int ProxyDelete::doDelete(const char* dn) {
  PXY_SCOPE(0x61320100, this);
  ScopedLock l(m_handlerLock);
  m_dn = dn ? dn : "";
  int partitions = 0;
  if (getRouter().isHashedPartition(dn, partitions) && partitions > 1) {
    PXY_DEBUG(0xC8010000, "%p ProxyDelete::doDelete %s is a partition\n", self(this), m_dn.c_str());
    setState(DELETE_DONE);
    done(53, nullptr, nullptr);
    return 53;
  }
  GroupLists groups;
  try {
    getRouter().findBaseGroup(groups.list, dn);
    if (groups.list.size() == 0) {
      PXY_DEBUG(0xC8010000, "%p, ProxyDelete::doDelete empty server list.\n", self(this));
      setState(DELETE_DONE);
      done(1, nullptr, dn);
      return 1;
    }
    if (groups.list[0]->size() == 0) {
      // A base with no server group behind it: nothing could be deleted.
      PXY_DEBUG(0xC8010000, "%p, ProxyDelete::doDelete no server group.\n", self(this));
      setState(DELETE_DONE);
      done(1, nullptr, dn);
      return 1;
    }
    LDAPControl** controls = createDefaultControls(true);
    addOmitGroupRiControl(controls);
    Ldap::RefPtr<LDAPDelete> request(new LDAPDelete(*this, dn, controls, true));
    return sendEntryRequest(*request.get(), groups.list, dn);
  } catch (DnMatchException&) {
    PXY_DEBUG(0xC8010000, "%p ProxyDelete Error, %s is not held in any of the proxied contexts.\n", self(this),
              m_dn.c_str());
    setState(DELETE_DONE);
    done(1, nullptr, "");
    return 1;
  }
}

LDAPOperation* ProxyDelete::makeCleanupRequest(LDAPControl** controls) {
  return new LDAPDelete(*this, m_dn.c_str(), controls, false);
}

void ProxyDelete::logMissingEntry() { PrintMessage(3, 2, 21, m_dn.c_str()); }

int ProxyModRdn::doModRdn(const char* dn, const char* newRdn, const char* newSuperior) {
  PXY_SCOPE(0x61330100, this);
  ScopedLock l(m_handlerLock);
  Parsed old(dn);
  if (!old.ok()) {
    done(1, nullptr, dn);
    return 1;
  }
  const char* oldDn = old.p->ndn;
  if (getRouter().isPartition(oldDn)) {
    PXY_DEBUG(0xC8010000, "%p ProxyModRdn::doModRdn %s is a partition\n", self(this), oldDn);
    done(53, nullptr, nullptr);
    return 53;
  }
  Parsed rdn(newRdn);
  if (!rdn.ok()) {
    done(1, nullptr, dn);
    return 1;
  }
  // A new RDN of several RDNs names no sibling: not a valid RDN.
  if (rdn.p->rdn_count != 1) {
    done(34, nullptr, dn);
    return 34;
  }
  std::string newDn = rdn.p->ndn;
  if (newSuperior) {
    Parsed superior(newSuperior);
    if (!superior.ok()) {
      done(1, nullptr, dn);
      return 1;
    }
    m_newSuperior = superior.p->ndn;
    m_hasSuperior = true;
    newDn += std::string(",") + superior.p->ndn;
  } else {
    char* parent = getParentDnUpper(old.p);
    if (!parent) {
      done(1, nullptr, dn);
      return 1;
    }
    newDn += std::string(",") + parent;
    free(parent);
  }
  if (!getRouter().isSameServer(oldDn, newDn.c_str())) {
    PrintMessage(3, 2, 18, dn, newDn.c_str());
    done(71, nullptr, dn);
    return 71;
  }
  m_dn = dn;
  m_newRdn = newRdn;
  GroupLists groups;
  try {
    getRouter().findBaseGroup(groups.list, oldDn);
    if (groups.list.size() == 0 || groups.list[0]->size() == 0) {
      PXY_DEBUG(0xC8010000, "%p ProxyModRdn::doModRdn empty list of group lists\n", self(this));
      done(1, nullptr, dn);
      return 1;
    }
    LDAPControl** controls = createDefaultControls(true);
    addOmitGroupRiControl(controls);
    Ldap::RefPtr<LDAPModRdn> request(new LDAPModRdn(*this, dn, newRdn, newSuperior, controls, true));
    request->setTargetDn("");
    return sendEntryRequest(*request.get(), groups.list, dn);
  } catch (DnMatchException&) {
    PXY_DEBUG(0xC8010000, "%p ProxyModRdn Error, %s is not held in any of the proxied contexts.\n", self(this), dn);
    done(1, nullptr, "");
    return 1;
  }
}

LDAPOperation* ProxyModRdn::makeCleanupRequest(LDAPControl** controls) {
  return new LDAPModRdn(*this, m_dn.c_str(), m_newRdn.c_str(), m_hasSuperior ? m_newSuperior.c_str() : nullptr,
                        controls, false);
}

void ProxyModRdn::logMissingEntry() { PrintMessage(3, 2, 23, m_dn.c_str()); }

}  // namespace ProxyBackend
