// proxy_search.cpp - a client search fanned out over the server groups of
// the partitions it spans, merged into one answer.
#include "proxy/routing/include/proxy_search.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "client/include/ber.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_util.h"

namespace ProxyBackend {

namespace {
void* self(const void* p) { return const_cast<void*>(p); }
}  // namespace

ProxySearch::ProxySearch(ProxyRouter& router, Connection* conn, Operation* op) : ProxyOperation(router, conn, op) {
  pthread_mutex_init(&m_countLock, nullptr);
  pthread_mutex_init(&m_groupLock, nullptr);
}

ProxySearch::~ProxySearch() {
  charray_free(m_attrs);
  charray_free(m_groups);
  if (m_allGroupsBaseEntry) slapi_entry_free(m_allGroupsBaseEntry);
  pthread_mutex_destroy(&m_groupLock);
  pthread_mutex_destroy(&m_countLock);
}

bool ProxySearch::isStickyCode(int rc) { return rc == 3 || rc == 4 || rc == 11 || ProxyOperation::isStickyCode(rc); }

bool ProxySearch::wantsAllGroups() {
  for (char** a = m_attrs; a && *a; ++a)
    if (strcasecmp(*a, "orv-allgroups") == 0) return true;
  return false;
}

int ProxySearch::doSearch(const char* base, int scope, const char* filter, char** attrs, bool attrsOnly,
                          LDAPControl** controls, int timeLimit, int sizeLimit, int deref) {
  PXY_SCOPE(0x61400100, this);
  ScopedLock l(m_handlerLock);
  charray_free(m_attrs);
  m_attrs = attrs ? charray_dup(attrs) : nullptr;
  if (base) m_base = base;
  if (filter) m_filter = filter;
  m_scope = scope;
  m_attrsOnly = attrsOnly;
  m_controls = controls;
  m_timeLimit = timeLimit;
  m_sizeLimit = sizeLimit;
  m_deref = deref;
  int rc;
  switch (scope) {
    case 0: rc = baseSearch(); break;
    case 1: rc = oneLevelSearch(); break;
    case 2: rc = subSearch(); break;
    default:
      done(1, nullptr, nullptr);
      return 1;
  }
  if (rc == 81) done(1, nullptr, nullptr);
  return rc;
}

int ProxySearch::baseSearch() {
  PXY_SCOPE(0x61400200, this);
  if (wantsAllGroups()) return allGroupsBaseSearch();
  m_state = NORMAL_BASE;
  bool answered = false;
  int rc = sendBaseSearch(m_attrs, answered);
  if (!answered) doneSendingOps();
  return rc;
}

// The base search to the group holding the base. No partition holds it:
// the client is answered with 1 (answered).
int ProxySearch::sendBaseSearch(char** attrs, bool& answered) {
  PXY_SCOPE(0x61400C00, this);
  GroupLists groups;
  try {
    getRouter().findBaseGroup(groups.list, m_base.c_str());
    if (groups.list.size() == 0 || groups.list[0]->size() == 0) {
      // No server group holds the base: nothing could be searched.
      done(1, nullptr, nullptr);
      answered = true;
      return 1;
    }
    return sendSearchRequest(*(*groups.list[0])[0], m_base.c_str(), m_scope, attrs, nullptr, nullptr);
  } catch (DnMatchException& e) {
    PXY_DEBUG(0xC8010000, "%p ProxySearch::normalBaseSearch %s is not held in any of the proxied contexts.\n",
              self(this), m_base.c_str());
    done(1, nullptr, e.getDn());
    answered = true;
    return 1;
  }
}

int ProxySearch::allGroupsBaseSearch() {
  PXY_SCOPE(0x61400700, this);
  m_state = ALL_GROUPS_BASE;
  // All the entry's user attributes: the evaluations need them, and the
  // client's list applies when the entry is sent.
  bool answered = false;
  // Sent: the evaluations follow its result.
  if (sendBaseSearch(nullptr, answered) != 0 && !answered) doneSendingOps();
  return 0;
}

int ProxySearch::allGroupsBaseResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61400800, this);
  if (dynamic_cast<XopRequest*>(&op)) {
    // A group evaluation lost with its connection, or refused by its group.
    allGroupsAnswer(&op, nullptr);
    return 0;
  }
  LDAPResult* res = op.getResult();
  if (!res) return 80;
  if (res->getRc() != 0) {
    doneSendingOps();
    return ProxyOperation::handleResult(type, op);
  }
  removeLdapOperation(&op);
  if (sendAllGroupsExOp() == 80 && !m_allGroupsBaseEntry) {
    // The filter did not match the base: nothing to send, and that is a
    // success.
    setResult(0, nullptr, nullptr);
    doneSendingOps();
  }
  return 0;
}

int ProxySearch::sendAllGroupsExOp() {
  PXY_SCOPE(0x61400900, this);
  if (!m_allGroupsBaseEntry) return 80;
  GroupLists all;
  getRouter().getAllGroups(all.list);
  const char* dn = slapi_entry_get_dn(m_allGroupsBaseEntry);
  int rc = 0;
  for (unsigned i = 0; i < all.list.size(); ++i) {
    Ldap::Vector<ServerGroup*>& list = *all.list[i];
    for (unsigned j = 0; j < list.size(); ++j) {
      char** attrs = createAttrList(m_allGroupsBaseEntry->e_attrs);
      // The client's identity and groups: it learns only of the groups
      // its own rights let it see.
      Ldap::RefPtr<LDAPGroupEval> eval(new LDAPGroupEval(*this, dn, attrs, createDefaultControls(true)));
      charray_free(attrs);
      addLdapOperation(eval.get());
      rc = list[j]->execute(nullptr, *eval.get());
      if (rc != 0) removeLdapOperation(eval.get());
    }
  }
  m_allGroupsSent = true;
  // Every group refused it: the entry goes as it is.
  if (outstanding() == 0) allGroupsAnswer(nullptr, nullptr);
  doneSendingOps();
  return rc;
}

int ProxySearch::handleExtResponse(XopRequest& op) {
  PXY_SCOPE(0x61400A00, this);
  Ldap::RefPtr<LDAPOperation> hold(&op);
  ScopedLock l(m_handlerLock);
  if (m_state.load() != ALL_GROUPS_BASE) {
    removeLdapOperation(&op);
    return 0;
  }
  auto* eval = dynamic_cast<LDAPGroupEval*>(&op);
  LDAPResult* res = op.getResult();
  allGroupsAnswer(&op, eval && res && res->getRc() == 0 ? eval->getGroupList() : nullptr);
  return 0;
}

void ProxySearch::allGroupsAnswer(LDAPOperation* op, char** groups) {
  PXY_SCOPE(0x61400D00, this);
  if (groups && groups[0]) {
    ScopedLock g(m_groupLock);
    if (!m_groups)
      m_groups = charray_dup(groups);
    else
      charray_merge_copy(&m_groups, groups);
  }
  if (op) removeLdapOperation(op);
  if (!m_allGroupsSent || outstanding() != 0 || m_state.load() == DONE) return;
  m_state = DONE;
  // Whatever the last answer's code: the groups that came are the entry's.
  sendAllGroupsEntry();
  sendResult(0, nullptr, nullptr);
  freeOperation();
}

void ProxySearch::sendAllGroupsEntry() {
  PXY_SCOPE(0x61400B00, this);
  ScopedLock g(m_groupLock);
  if (!m_allGroupsBaseEntry) return;
  if (m_groups && m_groups[0]) {
    berval** values = groupValues(m_groups);
    attr_merge(m_allGroupsBaseEntry, "orv-allgroups", values, 0, 0, nullptr);
    ber_bvecfree(values);
  }
  sendSearchEntry(*m_allGroupsBaseEntry, m_attrs, m_attrsOnly);
}

char** ProxySearch::createAttrList(attr* attrs) {
  char** list = static_cast<char**>(calloc(1, sizeof(char*)));
  for (attr* a = attrs; a && list; a = a->a_next) {
    if (!a->a_type || a->a_syntax == 4) continue;
    for (berval** v = a->a_vals; v && *v; ++v) {
      std::string item = std::string(a->a_type) + "=" + std::string((*v)->bv_val ? (*v)->bv_val : "");
      charray_add(&list, strdup(item.c_str()));
    }
  }
  return list;
}

berval** ProxySearch::groupValues(char** dns) {
  std::vector<const char*> kept;
  for (char** d = dns; d && *d; ++d) {
    bool seen = false;
    for (const char* k : kept) seen = seen || strcasecmp(k, *d) == 0;
    if (!seen) kept.push_back(*d);
  }
  auto** values = static_cast<berval**>(calloc(kept.size() + 1, sizeof(berval*)));
  for (size_t i = 0; values && i < kept.size(); ++i) {
    values[i] = static_cast<berval*>(calloc(1, sizeof(berval)));
    values[i]->bv_len = strlen(kept[i]);
    values[i]->bv_val = strdup(kept[i]);
  }
  return values;
}

int ProxySearch::oneLevelSearch() {
  PXY_SCOPE(0x61400300, this);
  m_state = ONE_LEVEL;
  if (wantsAllGroups()) {
    PXY_DEBUG(0xC8010000, "%p ProxySearch::oneLevelSearch orv-allGroups unsupported\n", self(this));
    done(53, nullptr, nullptr);
    return 53;
  }
  Ldap::Vector<char*> partitions;
  ServerGroup::ServerList servers;
  GroupLists a, b, c;
  int rc;
  try {
    getRouter().findAllBaseGroups(a.list, m_base.c_str());
    getRouter().findChildGroups(b.list, m_base.c_str());
    unsigned n = getDnCount(m_base.c_str());
    // The base entries of partitions directly below the base are children
    // too: each is read with a base search of its partition.
    for (unsigned i = 0; i < b.list.size(); ++i) {
      if (b.list[i]->size() == 0) continue;
      ServerGroup* first = (*b.list[i])[0];
      if (getDnCount(first->getBase()) != n + 1) continue;
      auto* one = new Ldap::Vector<ServerGroup*>();
      one->add(first);
      c.list.add(one);
    }
    rc = sendSearchRequestToList(a.list, m_base.c_str(), 1, servers, &partitions);
    if (rc == 0) rc = sendSearchRequestToList(c.list, m_base.c_str(), 0, servers, &partitions);
  } catch (DnMatchException& e) {
    PXY_DEBUG(0xC8010000, "%p ProxySearch::oneLevelSearch, %s is not held in any of the proxied contexts.\n",
              self(this), m_base.c_str());
    done(1, nullptr, e.getDn());
    return 1;
  }
  if (rc > 0) setResult(rc, nullptr, nullptr);
  doneSendingOps();
  return rc;
}

int ProxySearch::subSearch() {
  PXY_SCOPE(0x61400400, this);
  m_state = SUBTREE;
  if (wantsAllGroups()) {
    PXY_DEBUG(0xC8010000, "%p ProxySearch::subSearch orv-allGroups unsupported\n", self(this));
    done(53, nullptr, nullptr);
    return 53;
  }
  Ldap::Vector<char*> partitions;
  ServerGroup::ServerList servers;
  GroupLists groups;
  int rc;
  try {
    getRouter().findChildGroups(groups.list, m_base.c_str());
    rc = sendSearchRequestToList(groups.list, m_base.c_str(), m_scope, servers, &partitions);
  } catch (DnMatchException& e) {
    PXY_DEBUG(0xC8010000, "%p ProxySearch::subSearch, %s is not held in any of the proxied contexts.\n", self(this),
              m_base.c_str());
    done(1, nullptr, e.getDn());
    return 1;
  }
  if (rc > 0) setResult(rc, nullptr, nullptr);
  doneSendingOps();
  return rc;
}

int ProxySearch::sendSearchRequestToList(GroupList& lists, const char* base, int scope,
                                         ServerGroup::ServerList& servers, Ldap::Vector<char*>* partitions) {
  int rc = 0;
  for (unsigned i = 0; i < lists.size(); ++i) {
    Ldap::Vector<ServerGroup*>& list = *lists[i];
    for (unsigned j = 0; j < list.size(); ++j) {
      ServerGroup& group = *list[j];
      rc = sendSearchRequest(group, base, scope, m_attrs, &servers, partitions);
      if (rc == -101) {
        rc = 0;
      } else if (rc != 0) {
        // A part of the tree went unsearched: the client must not take the
        // answer for complete.
        setServerErrorReturnCode(9);
        continue;
      }
      if (rc == 0 && scope != 0 && partitions) getRouter().findChildPartitions(*partitions, group, group.getBase());
    }
  }
  return rc;
}

int ProxySearch::sendSearchRequest(ServerGroup& group, const char* base, int scope, char** attrs,
                                   ServerGroup::ServerList* servers, Ldap::Vector<char*>* partitions) {
  LDAPControl** controls = createDefaultControls(true);
  const char* groupBase = group.getBase();
  if (groupBase && !dn_issuffix_norm(base, groupBase)) base = groupBase;
  Ldap::RefPtr<LDAPSearch> request(new LDAPSearch(*this, base, scope, m_filter.c_str(), attrs, 0, controls,
                                                  m_timeLimit, m_sizeLimit, partitions, m_deref));
  addLdapOperation(request.get());
  int rc = group.execute(servers, *request.get());
  if (rc != 0) removeLdapOperation(request.get());
  return rc;
}

int ProxySearch::handleResult(int type, LDAPOperation& op) {
  Ldap::RefPtr<LDAPOperation> hold(&op);
  ScopedLock l(m_handlerLock);
  switch (m_state.load()) {
    case NORMAL_BASE:
      return ProxyOperation::handleResult(type, op);
    case ALL_GROUPS_BASE:
      return allGroupsBaseResult(type, op);
    case SUBTREE:
    case ONE_LEVEL: {
      int rc = ProxyOperation::handleResult(type, op);
      if (outstanding() == 0 && getStatus() != 0) m_state = DONE;
      return rc;
    }
    default:
      return 0;
  }
}

int ProxySearch::handleEntry(entry& e) {
  PXY_SCOPE(0x61400500, this);
  {
    ScopedLock l(m_countLock);
    if (m_sizeLimit > 0 && m_entryCount >= m_sizeLimit) {
      // The client gets fewer entries than there are: it must hear so.
      setServerErrorReturnCode(4);
      return 0;
    }
    ++m_entryCount;
  }
  SearchState s = m_state.load();
  if (s == ALL_GROUPS_BASE) {
    // Kept until the groups are known; a second entry is not the base.
    ScopedLock g(m_groupLock);
    if (m_allGroupsBaseEntry) return 80;
    m_allGroupsBaseEntry = slapi_entry_dup(&e);
    return 0;
  }
  if (s == NORMAL_BASE || s == SUBTREE || s == ONE_LEVEL) {
    if (getStatus() != 0) {
      PXY_DEBUG(0xC8010000, "ProxySearch::normalSubtreeEntry( %p ) operation already finished\n", self(&e));
      return 0;
    }
    // An entry kept here and not followed (the next one skipped or over
    // the limit) goes out with the search's result at the latest.
    sendSearchEntry(e, nullptr, m_attrsOnly, moreEntriesFollow());
  }
  return 0;
}

void ProxySearch::handleReferral(List<Referral*>&) {
  PXY_SCOPE(0x61400600, this);
  // Continuation references of the back ends point at servers the client
  // does not reach through the proxy: dropped.
  PXY_DEBUG(0xC8010000, "%p ProxySearch::handleReferral\n", self(this));
}

}  // namespace ProxyBackend
