// proxy_bind.cpp - a simple bind through the proxy, as a chain of requests
// whose answers arrive on the result threads: password compare, account
// status, entry read, group evaluation. The bind fails closed: without a
// clear "open" answer on the account no DN is recorded.
#include "proxy/routing/include/proxy_bind.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_util.h"
#include "proxy/routing/include/server_group.h"
#include "support/include/catmsg.h"
#include "support/include/strfmt.h"

namespace ProxyBackend {

namespace {
// Drops const so that a const object's address fits the void pointer the trace calls print with
// %p.
void* self(const void* p) { return const_cast<void*>(p); }
}  // namespace

// Hands a request made by make to every server group of groups; a request
// a group does not take is dropped. The number taken.
template <typename Make>
int ProxyBind::sendToAll(GroupList& groups, const char* step, const std::string& dn, Make make) {
  // Answers do not pass through here: they reach handleResult, handleExtResponse or handleEntry on
  // the result threads. Callers hold m_handlerLock, so an answer that comes back on another thread
  // before this loop ends waits until the caller has set the next state.
  PXY_SCOPE(0x611a0a00, this);
  int sent = 0;
  for (unsigned i = 0; i < groups.size(); ++i) {
    Ldap::Vector<ServerGroup*>& list = *groups[i];
    for (unsigned j = 0; j < list.size(); ++j) {
      // make runs once per group, so each request is a separate object with its own controls. The
      // request enters the outstanding list before execute, because its answer may arrive before
      // execute returns and the handlers take it off that list.
      Ldap::RefPtr<LDAPOperation> request(make());
      addLdapOperation(request.get());
      int rc;
      try {
        // A thrown ProxyException counts like a refusal by that group: the request leaves the list
        // again, so allAnswered does not wait for it, and the loop goes on with the next group.
        rc = list[j]->execute(nullptr, *request.get());
      } catch (ProxyException&) {
        rc = 1;
      }
      if (rc != 0) {
        PXY_DEBUG(0xC8010000, "%p ProxyBind::%s: %s->execute failed rc 0x%x.\n", self(this), step, dn.c_str(), rc);
        removeLdapOperation(request.get());
      } else {
        ++sent;
      }
    }
  }
  return sent;
}

// The bound DN starts as the anonymous marker and is replaced only when doBind gets a DN. The bind
// result starts at 1, so a bind that ends before any step sets a verdict is reported as failed.
ProxyBind::ProxyBind(ProxyRouter& router, Connection* conn, Operation* op)
    : ProxyOperation(router, conn, op), m_boundDn(strdup(ANONYMOUS_MARKER_DN)) {
  PXY_SCOPE(0x611a0100, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::ProxyBind\n", self(this));
  m_bindResult.setRc(1);
}

// Last chance to answer the client: a bind released before any step sent its result sends whatever
// verdict m_bindResult holds now. This must come before m_boundDn is freed, since sendBindResult
// reads it.
ProxyBind::~ProxyBind() {
  PXY_SCOPE(0x611a0200, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::~ProxyBind\n", self(this));
  if (!m_bindResultSent) sendBindResult();
  free(m_boundDn);
  if (m_entry) slapi_entry_free(m_entry);
  freeOperation();
}

// Turns the code of a password compare into that of a bind. Compare true (6) becomes 0 and compare
// false (5) becomes 49; 16 (no such attribute) and 32 (no such object) also become 49, so a
// missing password or entry looks like a wrong password. Other codes pass unchanged, for example
// 81 stays 81.
int ProxyBind::xlateRc(int rc) {
  PXY_SCOPE(0x611a0600, nullptr);
  int out = rc;
  if (rc == 5 || rc == 16 || rc == 32) out = 49;
  if (rc == 6) out = 0;
  PXY_DEBUG(0xC8010000, "%p ProxyBind::xlateRc %d ==> %d\n", nullptr, rc, out);
  return out;
}

// Records the refusal but does not send it. Setting Done makes the calling handleResult or
// handleExtResponse send it once the step returns. text may be null.
void ProxyBind::refuse(int rc, const char* text) {
  PXY_SCOPE(0x611a0700, this);
  {
    std::lock_guard<std::mutex> l(m_bindResultLock);
    m_bindResult.setRc(rc);
    m_bindResult.setErrorMsg(text);
  }
  m_state = Done;
}

// Starts the chain and returns without waiting for it. 0 means the compare went out and the
// verdict follows from the result threads; another value means no request is under way.
// m_handlerLock is held throughout, so a quick answer is not handled until this method is
// finished.
int ProxyBind::doBind(const char* dn, const char* password) {
  PXY_SCOPE(0x611a0300, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::doBind before lock.\n", self(this));
  ScopedLock l(m_handlerLock);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::doBind after lock.\n", self(this));
  if (dn) {
    free(m_boundDn);
    m_boundDn = strdup(dn);
  }
  GroupLists groups;
  int rc = 0;
  try {
    getRouter().findBaseGroup(groups.list, dn);
    // Only the first group of the first list is asked to compare the password, so these checks
    // cover exactly the pointers dereferenced below.
    const char* empty = nullptr;
    if (groups.list.size() == 0)
      empty = "%p ProxyBind::doBind empty list of group lists\n";
    else if (groups.list[0]->size() == 0)
      empty = "%p ProxyBind::doBind empty group list\n";
    else if (!(*groups.list[0])[0])
      empty = "%p ProxyBind::doBind group is NULL\n";
    if (empty) {
      PXY_DEBUG(0xC8010000, empty, self(this));
      m_state = Done;
      done(1, nullptr, dn);
      return 1;
    }
    // The proxy's own identity: the password is what is checked.
    Ldap::RefPtr<LDAPCompare> request(
        new LDAPCompare(*this, dn, "userpassword", password ? password : "", createDefaultControls(false)));
    addLdapOperation(request.get());
    rc = (*groups.list[0])[0]->execute(nullptr, *request.get());
    if (rc != 0) {
      m_state = Done;
      setResult(rc, nullptr, dn);
      removeLdapOperation(request.get());
      doneSendingOps();
    }
  } catch (DnMatchException& x) {
    PXY_DEBUG(0xC8010000, "Error, %s is not held in any of the proxied contexts.\n", dn ? dn : "");
    m_state = Done;
    done(1, nullptr, x.getDn());
    return 1;
  } catch (NoMoreServersException& x) {
    PXY_DEBUG(0xC8010000, "Error, %s is not held by any runnign servers.\n", dn ? dn : "");
    m_state = Done;
    done(1, nullptr, x.getDn());
    return 1;
  }
  return rc;
}

// Drives the chain for answers that are not extended responses. It does not call the base's
// handleResult, so these outcomes are not merged there; the verdict lives in m_bindResult.
int ProxyBind::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x611a0400, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleResult before lock.\n", self(this));
  // removeLdapOperation gives up the list's reference, so this one keeps the request alive until
  // the method ends. Being declared before the lock, it is dropped only after m_handlerLock is
  // released.
  Ldap::RefPtr<LDAPOperation> hold(&op);
  ScopedLock l(m_handlerLock);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleResult( %x, %p )\n", self(this), type, self(&op));
  if (type == kNoResponse)
    handleResAny(op);
  else
    handleResType(type, op);
  // The answered request leaves the list only after the step has sent the next ones, so the list
  // does not run empty between two steps.
  removeLdapOperation(&op);
  if (m_state == Done || allAnswered()) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::handleResult sending bind result\n", self(this));
    sendBindResult();
  }
  return 0;
}

// Picks the next step from the current state; the caller holds m_handlerLock. The step functions
// return the state to enter, and Done ends the bind with the verdict recorded so far.
void ProxyBind::handleResType(int type, LDAPOperation& op) {
  PXY_SCOPE(0x611a0400, this);
  LDAPResult* res = op.getResult();
  switch (m_state) {
    case CheckingPassword:
      // 0x6f is the LDAP compare response. Another type leaves the initial verdict of 1 in place.
      if (type != 0x6f) {
        PXY_DEBUG(0xC8010000, "%p ProxyBind::handleBindResult invalid op type %x\n", self(this), type);
        m_state = Done;
      } else {
        // Read before setBindResult translates it, because afterwards 5, 16 and 32 are all 49.
        // Only a plain compare false goes on to the account check; 32, for instance, ends the bind
        // here with 49.
        const int compared = op.getResult() ? op.getResult()->getRc() : 1;
        if (setBindResult(op) == 0) {
          m_state = startAccountCheck(op);
        } else if (compared == 5) {
          // Our servers answer a locked account's password compare as
          // false whatever the password: the account's status tells a
          // locked account (53) from a wrong password (49).
          m_passwordRefused = true;
          m_state = startAccountCheck(op);
        } else {
          m_state = Done;
        }
      }
      break;
    case ReadingEntry:
      // 0x65 is the LDAP search result that follows the entries, so handleEntry has normally
      // stored the entry by now. The first successful one starts the group evaluation; those of
      // other groups then find the state changed and fall to the default case.
      if (type != 0x65) {
        PXY_DEBUG(0xC8010000, "%p ProxyBind::handleSearchResult invalid op type %x\n", self(this), type);
        m_state = Done;
      } else if (!res || res->getRc() != 0) {
        m_state = Done;
      } else {
        m_state = startGroupSearch(op);
      }
      break;
    default:
      PXY_DEBUG(0xC8010000, "%p ProxyBind::handleResult invalid state %d\n", self(this), static_cast<int>(m_state));
      break;
  }
}

// A request of the bind ended without an answer: the bind is refused with
// its code, whatever step it was in.
void ProxyBind::handleResAny(LDAPOperation& op) {
  PXY_SCOPE(0x611a0400, this);
  LDAPResult* res = op.getResult();
  if (!res) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::handleResult op.getResult() returned NULL\n", self(this));
    refuse(1, nullptr);
    return;
  }
  // A request without a response must not count as a success, so a code of 0 is turned into 1.
  int rc = res->getRc() != 0 ? res->getRc() : 1;
  if (rc == 32) PrintMessage(3, 2, 19, op.getTargetDn() ? op.getTargetDn() : "");
  {
    std::lock_guard<std::mutex> l(m_bindResultLock);
    m_bindResult.setMatchedDn(res->getMatchedDn());
  }
  refuse(rc, res->getErrorMsg());
}

// Makes the compare's result the provisional bind result and returns the translated code, 0 for a
// matching password. That 0 is not yet an acceptance: startAccountCheck sets it back to 1.
int ProxyBind::setBindResult(LDAPOperation& op) {
  PXY_SCOPE(0x611a0700, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::setBindResult( %p )\n", self(this), self(&op));
  LDAPResult* res = op.getResult();
  std::lock_guard<std::mutex> l(m_bindResultLock);
  if (!res) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::setBindResult no result object\n", self(this));
    m_bindResult.setRc(1);
    return 1;
  }
  m_bindResult.copy(*res);
  // The compare's controls stay the request's.
  m_bindResult.setControls(nullptr);
  m_bindResult.setRc(xlateRc(res->getRc()));
  PXY_DEBUG(0xC8010000, "%p ProxyBind::setBindResult bind result 0x%x\n", self(this), m_bindResult.getRc());
  return m_bindResult.getRc();
}

ProxyBind::State ProxyBind::startAccountCheck(LDAPOperation& op) {
  PXY_SCOPE(0x611a0a00, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::startAccountCheck( %p )\n", self(this), self(&op));
  std::string dn = op.getTargetDn() ? op.getTargetDn() : "";
  // Until an account-status answer says the account is open, the bind is
  // refused.
  if (!m_passwordRefused) {
    // The matching compare left 0 here. Without this reset, the early returns below would end the
    // bind as a success with the account unchecked. After a refused password the 49 stays instead.
    std::lock_guard<std::mutex> l(m_bindResultLock);
    m_bindResult.setRc(1);
  }
  GroupLists groups;
  try {
    getRouter().findBaseGroup(groups.list, dn.c_str());
  } catch (DnMatchException&) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::startAccountCheck: %s is not held in any of the proxied contexts.\n",
              self(this), dn.c_str());
    return Done;
  } catch (NoMoreServersException&) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::startAccountCheck: %s is not held by any running servers.\n", self(this),
              dn.c_str());
    return Done;
  }
  PXY_DEBUG(0xC8010000, "%p ProxyBind::startAccountCheck found %d servers\n", self(this),
            static_cast<int>(groups.list.size()));
  int sent = sendToAll(groups.list, "startAccountCheck", dn, [&] {
    return new LDAPAccountStatus(*this, dn.c_str(), createDefaultControls(false));
  });
  // With no request taken there is no answer to wait for, so the bind ends with the 1 set above,
  // or with 49 after a refused password.
  return sent ? CheckingAccount : Done;
}

// Handles the answers to account status and group evaluation, told apart by the request's class. A
// failed group evaluation only leaves the list: its groups are missing, but the verdict stands.
int ProxyBind::handleExtResponse(XopRequest& op) {
  PXY_SCOPE(0x611a0500, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleExtResponse before lock.\n", self(this));
  Ldap::RefPtr<XopRequest> hold(&op);
  ScopedLock l(m_handlerLock);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleExtResponse( %p )\n", self(this), self(&op));
  int rc = op.getResult() ? op.getResult()->getRc() : 1;
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleExtResponse rc %x\n", self(this), rc);
  if (dynamic_cast<LDAPAccountStatus*>(&op)) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::handleExtResponse calling account.\n", self(this));
    if (rc != 0) {
      // No verdict on the account: refused with the server's code (a
      // refused password stays refused as such).
      if (m_passwordRefused) m_state = Done;
      else if (!m_bindResultSent) refuse(rc, nullptr);
    } else {
      handleAcctStatus(op);
    }
  } else if (rc == 0 && m_state == EvaluatingGroups) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::handleExtResponse calling group.\n", self(this));
    handleGroupEval(op);
  }
  removeLdapOperation(&op);
  // Done sends the result at once, even with requests outstanding. Otherwise the result waits for
  // the last request, late account answers included: if one group says open and a second then says
  // locked, the 0 still becomes 53 before the client hears of it.
  if (m_state == Done || allAnswered()) sendBindResult();
  return 0;
}

void ProxyBind::handleAcctStatus(XopRequest& op) {
  PXY_SCOPE(0x611a0500, this);
  int status = static_cast<LDAPAccountStatus&>(op).getStatus();
  // Any nonzero status counts as locked and overrides an earlier verdict, be it the 49 of a
  // refused password or the 0 of an open answer, as long as nothing has been sent.
  if (status != 0) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::handleExtResponse account is locked out: %d\n", self(this), status);
    if (!m_bindResultSent) refuse(53, "Error, account is locked");
    doneSendingOps();
    return;
  }
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleExtResponse account is NOT locked\n", self(this));
  // An open account whose password compared false: the password was wrong.
  if (m_passwordRefused) {
    m_state = Done;
    return;
  }
  // The first open answer moves on; later ones change nothing.
  if (m_state != CheckingAccount) return;
  {
    std::lock_guard<std::mutex> l(m_bindResultLock);
    m_bindResult.setRc(0);
  }
  m_state = startEntrySearch(op);
}

ProxyBind::State ProxyBind::startEntrySearch(LDAPOperation& op) {
  PXY_SCOPE(0x611a0800, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::startEntrySearch( %p )\n", self(this), self(&op));
  std::string dn = op.getTargetDn() ? op.getTargetDn() : "";
  GroupLists groups;
  try {
    getRouter().findBaseGroup(groups.list, dn.c_str());
  } catch (ProxyException&) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::getBaseGroup %s\n", self(this), dn.c_str());
  }
  PXY_DEBUG(0xC8010000, "%p ProxyBind::startEntrySearch found %d servers\n", self(this),
            static_cast<int>(groups.list.size()));
  sendToAll(groups.list, "startEntrySearch", dn, [&] {
    return new LDAPSearch(*this, dn.c_str(), 0, "objectclass=*", nullptr, 0, createDefaultControls(false), 0, 0,
                          nullptr, 0);
  });
  return ReadingEntry;
}

// Keeps a copy of the latest entry for createAttrList. When several groups return the entry, the
// last one to arrive replaces the others.
int ProxyBind::handleEntry(entry& e) {
  PXY_SCOPE(0x611a0c00, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleEntry before lock.\n", self(this));
  ScopedLock l(m_handlerLock);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleEntry after lock.\n", self(this));
  entry* copy = slapi_entry_dup(&e);
  if (m_entry) slapi_entry_free(m_entry);
  m_entry = copy;
  return 0;
}

// The last step that sends requests. The evaluation goes to the groups findParentGroups gives for
// the DN, with the entry's attributes as input. If routing fails or no group takes a request, the
// bind still completes, without groups.
ProxyBind::State ProxyBind::startGroupSearch(LDAPOperation& op) {
  PXY_SCOPE(0x611a0900, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::startGroupSearch( %p )\n", self(this), self(&op));
  std::string dn = op.getTargetDn() ? op.getTargetDn() : "";
  GroupLists groups;
  try {
    getRouter().findParentGroups(groups.list, dn.c_str());
  } catch (ProxyException&) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::getParentGroups %s\n", self(this), dn.c_str());
  }
  PXY_DEBUG(0xC8010000, "%p ProxyBind::startGroupSearch found %d servers\n", self(this),
            static_cast<int>(groups.list.size()));
  char** attrs = createAttrList();
  sendToAll(groups.list, "startGroupSearch", dn,
            [&] { return new LDAPGroupEval(*this, dn.c_str(), attrs, createDefaultControls(false)); });
  // From here on allAnswered can become true. The search being handled is still in the list, so
  // the result is sent by handleResult at the earliest, after it removes that search.
  doneSendingOps();
  freeAttrList(attrs);
  return EvaluatingGroups;
}

// Builds one "type=value" string per value, counting first and filling second. An entry with two
// cn values and one sn gives three strings in four slots, the last one null. Without a stored
// entry the result is null, which freeAttrList accepts.
char** ProxyBind::createAttrList() {
  PXY_SCOPE(0x611a0900, this);
  if (!m_entry) return nullptr;
  size_t n = 0;
  for (attr* a = m_entry->e_attrs; a; a = a->a_next)
    for (berval** v = a->a_vals; v && *v; ++v) ++n;
  char** list = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  if (!list) return nullptr;
  size_t k = 0;
  for (attr* a = m_entry->e_attrs; a; a = a->a_next)
    for (berval** v = a->a_vals; v && *v; ++v) {
      // A berval carries its length and need not end in a zero byte, so the value is copied into a
      // terminated string before it is formatted.
      std::string value((*v)->bv_val ? (*v)->bv_val : "", (*v)->bv_len);
      char* s = nullptr;
      // k advances only when the string was built, so a failed one leaves no gap that would end
      // the list early.
      if (wev_asprintf(&s, "%s=%s", a->a_type ? a->a_type : "", value.c_str()) != -1) list[k++] = s;
    }
  return list;
}

void ProxyBind::freeAttrList(char** list) {
  if (!list) return;
  for (char** s = list; *s; ++s) free(*s);
  free(list);
}

void ProxyBind::handleGroupEval(XopRequest& op) {
  PXY_SCOPE(0x611a0500, this);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleGroupEval before cast \n", self(this));
  auto* eval = dynamic_cast<LDAPGroupEval*>(&op);
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleGroupEval after cast.\n", self(this));
  if (!eval) return;
  char** groups = eval->getGroupList();
  PXY_DEBUG(0xC8010000, "%p ProxyBind::handleGroupEval after getGroupList.\n", self(this));
  if (groups && groups[0]) {
    PXY_DEBUG(0xC8010000, "%p ProxyBind::handleExtResponse adding groups\n", self(this));
    addGroups(groups);
  }
}

// Sends the verdict once; later calls return at the flag. The handlers call it with m_handlerLock
// held, which keeps two answers from both passing that test.
void ProxyBind::sendBindResult() {
  PXY_SCOPE(0x611a0b00, this);
  if (m_bindResultSent) return;
  int rc;
  std::string matched, text;
  {
    std::lock_guard<std::mutex> l(m_bindResultLock);
    rc = m_bindResult.getRc();
    if (m_bindResult.getMatchedDn()) matched = m_bindResult.getMatchedDn();
    if (m_bindResult.getErrorMsg()) text = m_bindResult.getErrorMsg();
  }
  // A refused bind says nothing of what was wrong: an unknown DN and a
  // wrong password get the same answer, with no matched DN.
  if (rc != 0) matched.clear();
  if (rc == 49) text.clear();
  PXY_DEBUG(0xC8010000, "%p ProxyBind::sendBindResult: rc=0x%x\n", self(this), rc);
  Connection* conn = getConnection();
  // The connection takes the bound DN only on success; a refused bind leaves its DN as it was. The
  // swap comes before sendResult, so a client that acts on the success already finds its identity
  // in place. The copy is made before c_mutex is taken, which keeps the locked section short.
  if (rc == 0 && m_boundDn && conn) {
    char* dn = slapi_ch_strdup(m_boundDn);
    pthread_mutex_lock(&conn->c_mutex);
    free(conn->c_dn);
    conn->c_dn = dn;
    pthread_mutex_unlock(&conn->c_mutex);
  }
  sendResult(rc, matched.c_str(), text.c_str());
  m_bindResultSent = true;
  freeOperation();
}

}  // namespace ProxyBackend
