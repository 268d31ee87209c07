// proxy_operation.cpp - the client-operation handler's common part: the
// outstanding requests, the merged result, the one answer to the client and
// the controls of its requests.
#include "proxy/routing/include/proxy_operation.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "client/include/ldap_controls.h"
#include "client/include/ldap_dircontrols.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

// Carries one client operation that one or more back-end requests answer. Requests stand on a list
// while they are out; each answer is merged into one result and its request leaves the list, and
// once sending is over and the list is empty, the client gets the result and the host operation
// leaves its connection. A process-wide table leads from the host operation to its handler, so an
// abandon can reach the requests still out. The control builders tell a back end for whom the
// proxy asks.
const char* const ANONYMOUS_MARKER_DN = "CN=ANYBODY";

namespace {
void* self(const void* p) { return const_cast<void*>(p); }
const char* orNull(const char* s) { return s ? s : "NULL"; }
}  // namespace

namespace {
// The handlers by their host operation, for the client's abandon.
std::mutex g_handlersLock;
// The map is never destroyed, so a handler that goes away during process exit can still erase its
// entry. Callers hold g_handlersLock.
std::unordered_map<Operation*, ProxyOperation*>& handlers() {
  static auto* map = new std::unordered_map<Operation*, ProxyOperation*>;
  return *map;
}
}  // namespace

// Returns false when op has no living handler. The handler reference is declared outside the
// guarded block: should it be the last one, the destructor takes g_handlersLock itself, which must
// not still be held here.
bool ProxyOperation::abandon(Operation* op) {
  PXY_SCOPE(0x61000000, nullptr);
  Ldap::RefPtr<ProxyOperation> handler;
  {
    // The destructor erases its entry under this lock, so a handler found here still exists in
    // memory even when its count is already 0.
    std::lock_guard<std::mutex> l(g_handlersLock);
    auto it = handlers().find(op);
    if (it == handlers().end()) return false;
    // A handler whose last reference is going is past abandoning.
    ProxyOperation* h = it->second;
    h->refCount().lock();
    bool alive = h->refCount().raw() > 0;
    // With a count of 1 the increment makes 2, reset() makes 3 and add(-1) leaves 2: the old
    // owner's reference and this one. Test and increment share one hold of the counter's lock, so
    // the count cannot reach 0 in between.
    if (alive) ++h->refCount().raw();
    h->refCount().unlock();
    if (!alive) return false;
    handler.reset(h);
    h->refCount().add(-1);  // the reset's reference stands for the one taken
  }
  std::vector<Ldap::RefPtr<LDAPOperation>> requests;
  {
    ScopedLock l(handler->m_lock);
    for (LDAPOperation* o : handler->m_opList) requests.emplace_back(o);
  }
  for (auto& r : requests) r->abandon();
  return true;
}

ProxyOperation::ProxyOperation(ProxyRouter& router, Connection* conn, Operation* op)
    : m_router(router), m_conn(conn), m_op(op) {
  PXY_SCOPE(0x61200100, this);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::ProxyOperation( %p, %p, %p )\n", self(this), self(&router), self(conn),
            self(op));
  // A plain mutex: a method holding m_lock must not call another that takes it, so done() and
  // settle() end their locked block before calling on.
  pthread_mutex_init(&m_lock, nullptr);
  // Recursive: a request that fails at once comes back to the handler's
  // handleResult on the thread that is still sending under this lock.
  pthread_mutexattr_t recursive;
  pthread_mutexattr_init(&recursive);
  pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_handlerLock, &recursive);
  pthread_mutexattr_destroy(&recursive);
  m_result.reset();
  // An operation that ends without any answer is thus reported as an error, not as success.
  m_result.setRc(1);
  m_opRef.reset(op);
  m_connRef.reset(conn);
  // With server id s1, start time 1000, socket 7 and 3 completed operations the id is s1#1000:7#3;
  // without a connection it is s1NONE.
  m_uniqueId = g_serverId ? g_serverId : "";
  if (conn) {
    m_uniqueId += "#" + std::to_string(static_cast<long>(conn->c_starttime)) + ":" +
                  std::to_string(conn->c_sb.sb_sd) + "#" + std::to_string(conn->c_ops_completed);
  } else {
    m_uniqueId += "NONE";
  }
  // The handler, not the host, releases the operation from its connection.
  if (op) op->o_hostCleanup = 0;
  if (op) {
    std::lock_guard<std::mutex> l(g_handlersLock);
    handlers()[op] = this;
    m_registered = true;
  }
}

// Leaves the table first, so that no abandon finds a handler being taken apart. A result not yet
// sent goes out here, and the waiter is signalled after that.
ProxyOperation::~ProxyOperation() {
  PXY_SCOPE(0x61200200, this);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::~ProxyOperation\n", self(this));
  if (m_registered) {
    std::lock_guard<std::mutex> l(g_handlersLock);
    auto it = handlers().find(m_op);
    // A later handler for the same operation address may have replaced the entry, and that one
    // must stay.
    if (it != handlers().end() && it->second == this) handlers().erase(it);
  }
  bool sent;
  {
    ScopedLock l(m_lock);
    sent = m_resultSent;
  }
  if (!sent) {
    PXY_DEBUG(0xC8110000, "%p ProxyOperation::~ProxyOperation sending result.\n", self(this));
    sendResult(m_result.getRc(), "", "");
  }
  if (m_completion) m_completion->signal();
  for (LDAPOperation* o : m_opList) {
    // drop takes its reference before the list's is given back, so the request is not deleted by
    // the bare add(-1) but by drop's destructor, if no one else holds it.
    Ldap::RefPtr<LDAPOperation> drop;
    drop.reset(o);
    o->refCount().add(-1);
  }
  pthread_mutex_destroy(&m_handlerLock);
  pthread_mutex_destroy(&m_lock);
}

bool ProxyOperation::isProxyOp() { return true; }

// Codes that a later success does not clear from the merged result; 81 is the client library's
// code for an unreachable server.
bool ProxyOperation::isStickyCode(int rc) { return rc == 9 || rc == 81; }

size_t ProxyOperation::outstanding() {
  ScopedLock l(m_lock);
  return m_opList.size();
}

// The list holds a bare pointer plus one counted reference, given back by removeLdapOperation() or
// the destructor. Add a request before sending it: if its answer came first, the removal would
// find nothing and the request would stay listed.
void ProxyOperation::addLdapOperation(LDAPOperation* op) {
  PXY_SCOPE(0x61200D00, this);
  if (!op) return;
  Ldap::RefPtr<LDAPOperation> hold(op);
  ScopedLock l(m_lock);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::addLdapOperation( %p )\n", self(this), self(op));
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::addLdapOperation adding op %p to list\n", self(this), self(op));
  op->refCount().add(1);
  m_opList.push_back(op);
}

void ProxyOperation::removeLdapOperation(LDAPOperation* op) {
  PXY_SCOPE(0x61200E00, this);
  if (!op) return;
  // The temporary reference deletes op after the unlock when the list's
  // was the last.
  Ldap::RefPtr<LDAPOperation> hold(op);
  ScopedLock l(m_lock);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::removeLdapOperation( %p )\n", self(this), self(op));
  auto it = std::find(m_opList.begin(), m_opList.end(), op);
  if (it == m_opList.end()) return;
  m_opList.erase(it);
  op->refCount().add(-1);
}

// Until this call an empty list proves nothing: the first of two requests may be answered before
// the second is listed. If the last answer came while sending was still going on, it is this call
// that completes the operation.
void ProxyOperation::doneSendingOps() {
  PXY_SCOPE(0x61201400, this);
  bool empty;
  {
    ScopedLock l(m_lock);
    m_doneSendingOps = true;
    empty = m_opList.empty();
  }
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::doneSendingOps opList isEmpty %d\n", self(this), empty ? 1 : 0);
  if (empty) done();
}

// Merges one answer by rank. Starting from 1, the answers 32, 0, 32 give 32, 0, 0, so one success
// outweighs ordinary errors on either side of it. An 81 after a success replaces it, and a success
// after 81 changes nothing.
int ProxyOperation::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61201000, this);
  Ldap::RefPtr<LDAPOperation> hold(&op);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::handleResult( 0x%x, %p )\n", self(this), type, self(&op));
  LDAPResult* res = op.getResult();
  if (!res) {
    PXY_DEBUG(0xC8010000, "%p ProxyOperation::handleResult op %p has no result\n", self(this), self(&op));
    return 80;
  }
  int r = res->getRc();
  int m = m_result.getRc();
  PXY_DEBUG(0xC8010000, "%p ProxyOperation result 0x%x. Primary=%d\n", self(this), r, op.isPrimary() ? 1 : 0);
  if (r == 0) {
    PXY_DEBUG(0xC8010000, "SETTING RC == LDAP_SUCCESS.\n Previous rc = %i.\n", m);
    if (!isStickyCode(m)) m_result.setRc(0);
  } else if (r == 9 || r == 81) {
    m_result.setRc(r);
  } else if (isStickyCode(r)) {
    // A limit result of a search: kept over successes, not over 9 or 81.
    if (m != 9 && m != 81) m_result.copy(*res);
  } else if (m != 0) {
    m_result.copy(*res);
  }
  PXY_DEBUG(0xC8010000, "Leaving ProxyOperation::handleResult rc = %i.\n", m_result.getRc());
  // The merge has to come first: settling the last request can send the result at once.
  settle(op);
  return 0;
}

void ProxyOperation::settle(LDAPOperation& op) {
  Ldap::RefPtr<LDAPOperation> hold(&op);
  removeLdapOperation(&op);
  bool finished;
  {
    ScopedLock l(m_lock);
    finished = m_doneSendingOps && m_opList.empty();
  }
  if (finished) done();
}

bool ProxyOperation::allAnswered() {
  ScopedLock l(m_lock);
  return m_doneSendingOps && m_opList.empty();
}

// Overwrites the merged result without the ranking of handleResult(). The error text precedes the
// matched DN here; sendResult() takes them in the opposite order.
void ProxyOperation::setResult(int rc, const char* errorText, const char* matchedDn) {
  PXY_SCOPE(0x61201200, this);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::setResult( %d, %s, %s )\n", self(this), rc, orNull(errorText),
            orNull(matchedDn));
  m_result.setRc(rc);
  m_result.setErrorMsg(errorText);
  m_result.setMatchedDn(matchedDn);
}

void ProxyOperation::done(int rc, const char* errorText, const char* matchedDn) {
  setResult(rc, errorText, matchedDn);
  done();
}

// The order matters: sendResult() hands m_op to the host, so freeOperation() may take it off the
// connection only afterwards.
void ProxyOperation::done() {
  PXY_SCOPE(0x61201300, this);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::done\n", self(this));
  {
    // Two threads may both see the list empty: one completes.
    ScopedLock l(m_lock);
    if (m_done) return;
    m_done = true;
  }
  int rc = m_result.getRc();
  if (rc == 0) {
    m_status = 1;
    PXY_DEBUG(0xC8010000, "%p result code was SUCCESS\n", self(this));
  } else {
    m_status = 2;
    PXY_DEBUG(0xC8010000, "%p result code was not SUCCESS\n", self(this));
    if (rc == 81) {
      PXY_DEBUG(0xC8010000, "%p result code was SERVER_DOWN, overriding with OP_ERROR\n", self(this));
      rc = 1;
    }
  }
  std::string matched = m_result.getMatchedDn() ? m_result.getMatchedDn() : "";
  std::string text = m_result.getErrorMsg() ? m_result.getErrorMsg() : "";
  sendResult(rc, matched.c_str(), text.c_str());
  PXY_DEBUG(0xC8110000, "%p ProxyOperation::done freeing operation\n", self(this));
  freeOperation();
}

void ProxyOperation::sendResult(int rc, const char* matchedDn, const char* errorText) {
  PXY_SCOPE(0x61200900, this);
  ScopedLock l(m_lock);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::sendResult( 0x%x, %s, %s )\n", self(this), rc, orNull(matchedDn),
            orNull(errorText));
  if (m_resultSent) {
    PXY_DEBUG(0xC8110000, "%p  ProxyOperation::sendResult warning - Results Already sent.\n", self(this));
    return;
  }
  // -1 means no fixed code. A fixed code still passes the range test below, so 85 would go out as
  // 1.
  if (m_hardReturnCode != -1) {
    PXY_DEBUG(0xC8010000, "%p ProxyOperation::sendResult returning m_hardReturnCode=%d\n", self(this),
              m_hardReturnCode);
    rc = m_hardReturnCode;
  }
  // 81-97 are the client library's own codes, which no server sends: a
  // back end that could not be reached is an operations error.
  if (rc >= 81 && rc <= 97) rc = 1;
  if (m_conn && m_conn->c_send_ldap_result) m_conn->c_send_ldap_result(m_conn, m_op, rc, matchedDn, errorText, nullptr);
  if (m_op) {
    PXY_DEBUG(0xC8010000, "%p ProxyOperation::sendResult calling audit.\n", self(this));
    audit_send_record_backend(m_conn, m_op, rc);
  }
  m_resultSent = true;
}

void ProxyOperation::setServerErrorReturnCode(int rc) {
  PXY_SCOPE(0x61201600, this);
  ScopedLock l(m_lock);
  m_hardReturnCode = rc;
}

// Shares m_lock with sendResult(), so entries from several threads go out one at a time and never
// in the middle of the result.
void ProxyOperation::sendSearchEntry(entry& e, char** attrs, bool attrsOnly, bool moreFollow) {
  PXY_SCOPE(0x61200A00, this);
  ScopedLock l(m_lock);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::sendSearchEntry( %p, %p )\n", self(this), self(&e), self(attrs));
  if (m_conn && m_conn->c_send_search_entry)
    m_conn->c_send_search_entry(nullptr, m_conn, m_op, &e, attrs, attrsOnly ? 1 : 0, nullptr, 0,
                                moreFollow ? kSendEntryMoreFollow : 0);
}

// Does its work once. It takes c_mutex while holding m_lock; code that needs both must keep that
// order or risk a deadlock.
void ProxyOperation::freeOperation() {
  PXY_SCOPE(0x61200700, this);
  ScopedLock l(m_lock);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::freeOperation %p\n", self(this), self(m_op));
  if (!m_conn || !m_op || m_opFreed) return;
  m_opFreed = true;
  if (m_op->o_connid == m_conn->c_connid) {
    pthread_mutex_lock(&m_conn->c_mutex);
    if (m_conn->c_ops == m_op) {
      m_conn->c_ops = m_op->o_next;
      m_op->o_next = nullptr;
      pthread_cond_signal(&m_conn->c_opsCond);
    } else {
      op_delete(&m_conn->c_ops, m_op);
    }
    m_conn->c_opsActive.add(-1);
    m_conn->c_ops_completed++;
    m_conn->c_ops_pending--;
    pthread_mutex_unlock(&m_conn->c_mutex);
  }
  m_conn->c_activitytime = time(nullptr);
}

// The list owns copies, so the caller keeps its array. When memory runs out, groups already added
// stay and the rest are left out.
void ProxyOperation::addGroups(char** groups) {
  PXY_SCOPE(0x61200800, this);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::addGroups( %p )\n", self(this), self(groups));
  if (!groups || !groups[0] || !m_conn) return;
  ScopedLock l(m_conn->c_groupListLock);
  // Each is pushed in front: X, Y onto A gives Y, X, A.
  for (char** g = groups; *g; ++g) {
    auto* node = static_cast<ConnListNode*>(calloc(1, sizeof(ConnListNode)));
    char* dn = node ? strdup(*g) : nullptr;
    if (!dn) {
      free(node);
      PXY_DEBUG(0xC8010000, "%p ProxyOperation::addGroups slapi_ch_calloc failed!\n", self(this));
      break;
    }
    node->item = dn;
    node->next = m_conn->c_groupList;
    m_conn->c_groupList = node;
  }
}

LDAPControl* ProxyOperation::createProxyAuthControl() {
  PXY_SCOPE(0x61200300, this);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::createProxyAuthControl\n", self(this));
  if (!m_conn) return nullptr;
  // The proxy's own administrators and the host's internal operations act
  // as the proxy's bind identity: no identity to assume.
  if (m_op && m_op->o_internal) return nullptr;
  int type = m_conn->c_user_type;
  // 0x04 counts only together with 0x08 or 0x10: types 0x0C and 0x14 get no control, while 0x04 or
  // 0x18 does.
  if ((type & 0x04) && ((type & 0x08) || (type & 0x10))) return nullptr;
  const char* dn = m_conn->c_dn ? m_conn->c_dn : "";
  // The marker goes out as an empty DN, giving the identity dn: with nothing after it, the same as
  // for a connection without a DN.
  if (strcasecmp(dn, ANONYMOUS_MARKER_DN) == 0) dn = "";
  std::string authzId = std::string("dn:") + dn;
  LDAPControl* control = nullptr;
  if (ldap_create_proxyauth_control(nullptr, authzId.c_str(), 1, &control) != 0) return nullptr;
  return control;
}

LDAPControl* ProxyOperation::createGroupControl() {
  PXY_SCOPE(0x61200400, this);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::::createGroupControl\n", self(this));
  if (!m_conn) return nullptr;
  std::vector<char*> list;
  {
    ScopedLock l(m_conn->c_groupListLock);
    PXY_DEBUG(0xC8010000, "Adding the following groups to the request\n");
    for (ConnListNode* n = m_conn->c_groupList; n; n = n->next) {
      if (!n->item) continue;
      PXY_DEBUG(0xC8010000, "   %s\n", static_cast<char*>(n->item));
      list.push_back(static_cast<char*>(n->item));
    }
    list.push_back(nullptr);
    // Built under the lock: the list's strings are the connection's.
    return ldap_create_group_control_from_list(list.data(), 1);
  }
}

LDAPControl* ProxyOperation::createAuditControl() {
  PXY_SCOPE(0x61200500, this);
  char* ids[] = {const_cast<char*>(m_uniqueId.c_str()), nullptr};
  LDAPControl* control =
      ldap_create_chaining_audit_control(ids, m_conn && m_conn->c_client_ip ? m_conn->c_client_ip : "", 0);
  audit_set_uniqueID(m_op, m_conn, m_uniqueId.c_str());
  return control;
}

LDAPControl** ProxyOperation::createDefaultControls(bool withIdentity) {
  PXY_SCOPE(0x61200C00, this);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::createDefaultControls m_conn %p\n", self(this), self(m_conn));
  if (!m_conn) return nullptr;
  LDAPControl** list = nullptr;
  // The list owns what it accepts; a refused control is freed here. A null control, as for an
  // administrator's identity, is skipped.
  auto append = [&list](LDAPControl* c) {
    if (c && ldap_insert_control(c, &list) != 0) ldap_control_free(c);
  };
  if (withIdentity) {
    append(createProxyAuthControl());
    append(createGroupControl());
  }
  append(createAuditControl());
  // ManageDsaIT: the back end treats referral objects as plain entries. It carries no value, hence
  // 0 and nullptr.
  ldap_add_control("2.16.840.1.113730.3.4.2", 0, nullptr, 1, &list);
  return list;
}

// list is a reference because inserting can give it a new array. A control that was created but
// not inserted is still owned here and is freed.
void ProxyOperation::addModifyGroupsOnlyControl(LDAPControl**& list) {
  PXY_SCOPE(0x61201100, this);
  LDAPControl* control = nullptr;
  int rc = ldap_create_modify_groups_only_control(nullptr, &control);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::addModifyGroupsOnlyControl -> rc = %d\n", self(this), rc);
  if (rc == 0 && ldap_insert_control(control, &list) != 0) ldap_control_free(control);
}

void ProxyOperation::addOmitGroupRiControl(LDAPControl**& list) {
  PXY_SCOPE(0x61201500, this);
  LDAPControl* control = nullptr;
  int rc = ldap_create_omit_group_referential_integrity_control(nullptr, &control);
  PXY_DEBUG(0xC8010000, "%p ProxyOperation::addOmitGroupRiControl -> rc = %d\n", self(this), rc);
  if (rc == 0 && ldap_insert_control(control, &list) != 0) ldap_control_free(control);
}

}  // namespace ProxyBackend
