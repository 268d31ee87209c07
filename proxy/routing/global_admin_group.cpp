// global_admin_group.cpp - the global administration group's member cache
// and its refresh thread.
#include "proxy/routing/include/global_admin_group.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/pxy_host.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_operation.h"
#include "proxy/routing/include/proxy_util.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "support/include/debuglog.h"

namespace ProxyBackend {

// Keeps copies of the administration group's member entries in memory and checks a DN and password
// against them. The thread's pass() starts a refresh by queueing a search for the group entry.
// handleEntry() takes that answer and the member entries it leads to, and handleExtResponse()
// takes the status answers that admit or remove a member. Thread and callbacks meet in the group's
// atomic server group pointer, which setUp() must store before pass() can send a search. The
// callbacks change m_cache and m_listed under m_lock, and checkCredentials() reads m_cache under
// the same lock.
const char* const ORV_POLICIES = "cn=orvpolicies";
const char* const GLOBAL_ADMIN_GROUP = "globalGroupName=GlobalAdminGroup,cn=orvpolicies";
const char* const MEMBER_ATTR = "orv-allmembers";
const char* const PASSWD_ATTR = "userpassword";
const char* const WILDCARD_FILTER = "objectclass=*";

namespace {
void* self(const void* p) { return const_cast<void*>(p); }


// The normalised form of dn, or "" when it has none.
std::string normalised(const char* dn) {
  ldap_escDN* n = dn ? dn_normalize_esc(dn) : nullptr;
  // The text is copied into the string here because n, which owns it, is freed on the next line.
  std::string out = n && n->errcode == 0 && n->ndn ? n->ndn : "";
  free_ldap_escDN(&n);
  return out;
}

// The stored password values of e, sorted.
std::vector<std::string> passwordsOf(entry* e) {
  std::vector<std::string> out;
  for (attr* a = e ? e->e_attrs : nullptr; a; a = a->a_next) {
    if (!a->a_type || strcasecmp(a->a_type, PASSWD_ATTR) != 0) continue;
    // The length comes from bv_len, so a value with embedded zero bytes is kept whole.
    for (berval** v = a->a_vals; v && *v; ++v)
      if ((*v)->bv_val) out.emplace_back((*v)->bv_val, (*v)->bv_len);
  }
  // Sorting makes the comparison in handleMemberEntry() independent of value order: the same two
  // passwords returned as b, a and as a, b count as unchanged.
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

GlobalAdminGroup::GlobalAdminGroup(ProxyRouter& router) : m_router(router) {
  PXY_SCOPE(0x61070100, this);
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::GlobalAdminGroup\n", self(this));
  pthread_mutex_init(&m_lock, nullptr);
}

GlobalAdminGroup::~GlobalAdminGroup() {
  PXY_SCOPE(0x61070200, this);
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::~GlobalAdminGroup\n", self(this));
  // Member has no destructor, so the entry copies the cache owns must be freed by hand.
  for (Member& m : m_cache) slapi_entry_free(m.e);
  pthread_mutex_destroy(&m_lock);
}

size_t GlobalAdminGroup::cachedMembers() {
  ScopedLock l(m_lock);
  return m_cache.size();
}

// The caller holds m_lock and passes a valid index. Erasing moves later members down one place, so
// a loop going upwards must look at i again after a drop: with members 0, 1 and 2, dropping 1 puts
// the old 2 at 1.
void GlobalAdminGroup::dropMember(size_t i) {
  slapi_entry_free(m_cache[i].e);
  m_cache.erase(m_cache.begin() + static_cast<long>(i));
}

// Nothing here touches the cache, so a search that ends without delivering an entry leaves the
// members as they were. Just type 0x65 with a result present gives 0; what falls through is logged
// where it matters and gives 80.
int GlobalAdminGroup::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61070300, this);
  PXY_DATA("type=%d,op=0x%p", type, self(&op));
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleResult(%x, 0x%x)\n", self(this), type,
            op.getResult() ? op.getResult()->getRc() : -1);
  if (type == 0x65) {
    if (op.getResult()) return 0;
    PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleResult no result in operation\n", self(this));
  } else if (dynamic_cast<LDAPAccountStatus*>(&op)) {
    // A status request that never got its answer: the member stays out
    // until a later refresh's answer admits it.
    PXY_DEBUG(0xC8010000, "%p GlobalAdminGroup::handleResult account status of %s not answered\n", self(this),
              op.getTargetDn() ? op.getTargetDn() : "");
  }
  return 80;
}

void GlobalAdminGroup::handleReferral(List<Referral*>&) {
  PXY_SCOPE(0x61000000, this);  // no trace scope of its own
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleReferral\n", self(this));
}

bool GlobalAdminGroup::parseEntryForMembers(entry& e, Ldap::Vector<char*>& members) {
  PXY_SCOPE(0x61070800, nullptr);
  PXY_DEBUG(0xC8040000, "Entered GlobalAdminGroup::parseEntryForMembers() e --> %p\n", self(&e));
  bool any = false;
  for (attr* a = e.e_attrs; a; a = a->a_next)
    for (berval** v = a->a_vals; v && *v; ++v)
      if ((*v)->bv_val) {
        // The pointer still belongs to e, so the vector must not be used after the entry is gone.
        // Attribute names are not checked: the group search in pass() asks for MEMBER_ATTR alone.
        members.add((*v)->bv_val);
        any = true;
      }
  return any;
}

int GlobalAdminGroup::handleEntry(entry& e) {
  PXY_SCOPE(0x61070400, this);
  PXY_DATA("obj=0x%p", self(&e));
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleEntry\n", self(this));
  // Held until the handler returns, so the group and member handlers run under it and must not
  // lock m_lock themselves.
  ScopedLock l(m_lock);
  ldap_escDN* n = dn_normalize_esc(slapi_entry_get_dn(&e));
  if (!n || n->errcode != 0 || !n->ndn) {
    PXY_DEBUG(0xC8040000, "GlobalAdminGroup::handleEntry. Normalize failed to alloc mem.\n");
    free_ldap_escDN(&n);
    return 80;
  }
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleEntry dn %s\n", self(this), n->ndn);
  // The constant has capitals in it, so the comparison with the normalised DN ignores case. An
  // entry with another DN is taken for a member's. The handlers borrow n->ndn, which is why n is
  // freed only after they return.
  int rc = strcasecmp(n->ndn, GLOBAL_ADMIN_GROUP) == 0 ? handleGroupEntry(e, n->ndn) : handleMemberEntry(e, n->ndn);
  free_ldap_escDN(&n);
  return rc;
}

// Turns the group entry into the new member list, queues a search for each member and then removes
// cached members the list no longer names. An entry without usable values gives an empty list,
// which clears the cache.
int GlobalAdminGroup::handleGroupEntry(entry& e, const char*) {
  PXY_SCOPE(0x61000000, this);  // no trace scope of its own
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleEntry found group\n", self(this));
  Ldap::Vector<char*> values(25, 25);
  if (!parseEntryForMembers(e, values))
    PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleEntry parseEntryForMembers failed\n", self(this));
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleEntry  num members=%i\n", self(this),
            static_cast<int>(values.size()));
  std::vector<std::string> members;
  // Read once, so the whole loop uses the same group. When it is null no member is looked up, but
  // the list is still collected and applied to the cache.
  ServerGroup* group = m_serverGroup.load();
  for (unsigned i = 0; i < values.size(); ++i) {
    std::string ndn = normalised(values[i]);
    // Values without a normalised form are left out, so the list never holds an empty string. The
    // removal below relies on that.
    if (ndn.empty()) continue;
    members.push_back(ndn);
    PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup: looking up %s\n", self(this), ndn.c_str());
    if (!group) continue;
    char* attrs[] = {const_cast<char*>(PASSWD_ATTR), nullptr};
    Ldap::RefPtr<LDAPSearch> search(
        new LDAPSearch(*this, ndn.c_str(), 0, WILDCARD_FILTER, attrs, 0, nullptr, 0, 0, nullptr, 0));
    group->execute(nullptr, *search.get());
  }
  // The searches above are already queued, but their answers need m_lock, which this thread still
  // holds. They are therefore checked against this new list and not the previous one.
  m_listed = members;
  PXY_DEBUG(0xC8010000, "Global Admin Group:Removing Deleted Members.\n");
  if (members.empty()) {
    PXY_DEBUG(0xC8010000, "GAG Removing all members.\n");
    while (!m_cache.empty()) dropMember(m_cache.size() - 1);
  } else {
    // Every cached member is looked at once, also the one that moves into
    // a removed one's place.
    for (size_t i = 0; i < m_cache.size();) {
      // A copy whose key is null is compared as an empty string, matches no listed member and is
      // dropped.
      const char* key = m_cache[i].e->e_ndn ? m_cache[i].e->e_ndn : "";
      bool listed = false;
      for (const std::string& m : members) listed = listed || m == key;
      if (listed) {
        PXY_DEBUG(0xC8010000, "GAG Member:%s still in the list.\n", key);
        ++i;
      } else {
        PXY_DEBUG(0xC8010000, "GAG Member:%s no longer in list.\n", key);
        dropMember(i);
      }
    }
  }
  PXY_DEBUG(0xC8010000, "GAG: Done processing group entry.\n");
  return 0;
}

// Stores a copy of a listed member's entry, in place of the old one if there is one, then asks for
// the account's status. Runs under m_lock, taken by handleEntry().
int GlobalAdminGroup::handleMemberEntry(entry& e, const char* ndn) {
  PXY_SCOPE(0x61000000, this);  // no trace scope of its own
  PXY_DEBUG(0xC8010000, "GlobalAdminGroup::handleMemberEntry enter.\n");
  bool listed = false;
  for (const std::string& m : m_listed) listed = listed || m == ndn;
  if (!listed) {
    PXY_DEBUG(0xC8010000, "GAG Member:%s is not in the group's list; its entry is dropped.\n", ndn);
    return 0;
  }
  // The copy carries the key.
  entry* copy = slapi_entry_dup(&e);
  // Nothing has been changed yet, so a failed copy leaves the previously cached member in place.
  if (!copy) return 80;
  // The key becomes the same normalised text that m_listed holds, since later lookups compare the
  // two exactly. The old string is freed first because the copy owns it.
  free(copy->e_ndn);
  copy->e_ndn = strdup(ndn);
  bool found = false;
  for (Member& m : m_cache) {
    if (!m.e->e_ndn || strcmp(m.e->e_ndn, ndn) != 0) continue;
    // A copy with other passwords waits for its own status answer; one
    // with the same stays admitted until its answer says otherwise (a
    // refresh that a back end's loss cuts short does not shut the member
    // out while the proxy can no longer ask).
    const bool admitted = m.admitted && passwordsOf(m.e) == passwordsOf(copy);
    // The old entry may go only now, because the admitted check above still reads its passwords.
    slapi_entry_free(m.e);
    m = Member{copy, admitted};
    found = true;
    PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleMemberEntry updated %s to local cache\n", self(this),
              slapi_entry_get_dn(copy));
    break;
  }
  if (!found) {
    // A new member starts out not admitted, so checkCredentials() skips it until its status answer
    // arrives.
    m_cache.push_back(Member{copy, false});
    PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleMemberEntry added %s to local cache\n", self(this),
              slapi_entry_get_dn(copy));
  }
  // Sent on every refresh, also for a member that stays admitted, so an account locked since the
  // last one is found and removed. The copy is already cached, so the answer has a member to act
  // on.
  if (ServerGroup* group = m_serverGroup.load()) {
    PXY_DEBUG(0xC8010000, "GlobalAdminGroup::Starting Account Status Ex Ops for member:%s.\n", ndn);
    Ldap::RefPtr<LDAPAccountStatus> status(new LDAPAccountStatus(*this, ndn, nullptr));
    group->execute(nullptr, *status.get());
  }
  PXY_DEBUG(0xC8010000, "GlobalAdminGroup::handleMemberEntry leaving with %i members.\n",
            static_cast<int>(m_cache.size()));
  return 0;
}

int GlobalAdminGroup::handleExtResponse(XopRequest& op) {
  PXY_SCOPE(0x61070600, this);
  PXY_DATA("op=%p", self(&op));
  Ldap::RefPtr<LDAPOperation> hold(&op);
  PXY_DEBUG(0xC8040000, "%p GlobalAdminGroup::handleExtResponse %p\n", self(this), self(&op));
  LDAPResult* res = op.getResult();
  if (!res) {
    PXY_DEBUG(0xC8010000, "%p GlobalAdminGroup::handleExtResponse no result!\n", self(this));
    return 80;
  }
  PXY_DEBUG(0xC8010000, "%p GlobalAdminGroup::handleExtResponse rc %x\n", self(this), res->getRc());
  auto* status = dynamic_cast<LDAPAccountStatus*>(&op);
  const char* target = op.getTargetDn() ? op.getTargetDn() : "";
  // A failed request leaves the member as it is: not admitted until an
  // answer says its account is open.
  if (!status || res->getRc() != 0) return 0;
  // Locked only from here on: the checks above read the operation and not the cache.
  ScopedLock l(m_lock);
  if (status->getStatus() == 0) {
    PXY_DEBUG(0xC8010000, "%p GlobalAdminGroup::handleExtResponse account %s is NOT locked\n", self(this), target);
    for (Member& m : m_cache)
      if (m.e->e_ndn && strcasecmp(m.e->e_ndn, target) == 0) m.admitted = true;
    return 0;
  }
  PXY_DEBUG(0xC8010000, "%p GlobalAdminGroup::handleExtResponse account %s is locked!\n", self(this), target);
  // The index stays put after a drop, because the next member has moved into its place.
  for (size_t i = 0; i < m_cache.size();) {
    if (m_cache[i].e->e_ndn && strcasecmp(m_cache[i].e->e_ndn, target) == 0) {
      PXY_DEBUG(0xC8010000, "%p GlobalAdminGroup::handleExtResponse removed DN:\n", self(this));
      dropMember(i);
    } else {
      ++i;
    }
  }
  PXY_DEBUG(0xC8010000, "GlobalAdminGroup::handleExtResponse leaving with %i members.\n",
            static_cast<int>(m_cache.size()));
  return 0;
}

bool GlobalAdminGroup::checkCredentials(const char* dn, const char* password) {
  PXY_SCOPE(0x61070700, this);
  PXY_DATA("dn=%s", dn ? dn : "");  // never the password
  // A missing DN or password is refused before strlen() could read a null pointer.
  if (!dn || !password) return false;
  ScopedLock l(m_lock);
  const int length = static_cast<int>(strlen(password));
  bool match = false;
  for (const Member& m : m_cache) {
    // Members still waiting for a status answer are passed over, so they fail just like an unknown
    // DN. The key comparison is exact, so the caller must pass the normalised form.
    if (!m.admitted || !m.e->e_ndn || strcmp(m.e->e_ndn, dn) != 0) continue;
    for (attr* a = m.e->e_attrs; a; a = a->a_next) {
      if (!a->a_type || strcasecmp(a->a_type, PASSWD_ATTR) != 0) continue;
      // Every value is tried, so the time taken does not tell which one
      // matched; each comparison is the encodings' own, in constant time.
      for (berval** v = a->a_vals; v && *v; ++v)
        if ((*v)->bv_val &&
            verify_password(password, length, (*v)->bv_val, static_cast<int>((*v)->bv_len), 1, g_DirKeyData) == 0)
          match = true;
    }
  }
  return match;
}

// ---- the refresh thread ----

GlobalAdminGroupThread::GlobalAdminGroupThread(ProxyRouter& router, GlobalAdminGroup& group)
    : m_router(router), m_adminGroup(group) {
  PXY_SCOPE(0x61080100, this);
  if (char* period = ldap_getenv("PROXY_GLOBAL_GROUP_PERIOD")) {
    // Not a positive number: the default stays (it divides the ticks).
    int n = atoi(period);
    // Text that is not a number gives 0 from atoi() and, like a negative number, keeps the default
    // of 30; "60" gives a search every 60 ticks.
    if (n > 0) m_period = n;
    free(period);
  }
}

GlobalAdminGroupThread::~GlobalAdminGroupThread() {
  PXY_SCOPE(0x61080200, this);
  // Called here, while the members that run() uses still exist.
  stop();
}

// Runs once, at the start of run(). Both exceptions are caught here and become false, so neither
// leaves the thread function.
bool GlobalAdminGroupThread::setUp() {
  PXY_SCOPE(0x61000000, this);  // no trace scope of its own
  GroupLists groups;
  try {
    std::string base = normalised(ORV_POLICIES);
    m_router.findBaseGroup(groups.list, base.c_str());
  } catch (DnMatchException&) {
    PXY_DEBUG(0xC8010000, "Error - no servers available to get cn=orvpolicies from\n");
    PXY_DEBUG(0xC8010000, "Global Admin Group will be unavailable\n");
    return false;
  } catch (ProxyException&) {
    PXY_DEBUG(0xC8010000, "Unknown error caught in GlobalAdminGroupThread\n");
    return false;
  }
  // Each level is checked before it is indexed: a list, a group in it, and a pointer that is not
  // null. The first group of the first list is the one used.
  if (groups.list.size() == 0 || groups.list[0]->size() == 0 || !(*groups.list[0])[0]) return false;
  m_adminGroup.setServerGroup((*groups.list[0])[0]);
  return true;
}

void GlobalAdminGroupThread::pass(int tick) {
  PXY_SCOPE(0x61000000, this);  // no trace scope of its own
  ServerGroup* group = m_adminGroup.getServerGroup();
  // Tick 0 meets this condition, so the first search goes out at once; with the default period the
  // next ones follow at ticks 30 and 60. Connection checks fall on ticks 0, 5, 10 and so on, so
  // tick 30 does both.
  if (group && tick % m_period == 0) {
    PXY_DEBUG(0xC8010000, "GlobalAdminGroupThread: second %d: group search\n", tick);
    char* attrs[] = {const_cast<char*>(MEMBER_ATTR), nullptr};
    Ldap::RefPtr<LDAPSearch> search(
        new LDAPSearch(m_adminGroup, GLOBAL_ADMIN_GROUP, 0, WILDCARD_FILTER, attrs, 0, nullptr, 0, 0, nullptr, 0));
    group->execute(nullptr, *search.get());
  }
  if (tick % kCheckEvery == 0) {
    PXY_DEBUG(0xC8010000, "GlobalAdminGroupThread: second %d: checking the connections of %d servers\n", tick,
              static_cast<int>(m_allServers.size()));
    for (IBackendServer* s : m_allServers) s->checkConnections();
  }
}

void GlobalAdminGroupThread::run() {
  PXY_SCOPE(0x61080300, this);
  PXY_DEBUG(0xC80B0000, "GlobalAdminGroupThread: running\n");
  if (!setUp()) return;
  // A tick is one pass plus ten sleeps of 100000 microseconds, about a second. Time spent in
  // pass() comes on top, so ticks can run slower than the clock.
  while (hostLetsProxyRun() && !stopping()) {
    pass(m_ticks);
    // A second, in slices: a stop is not kept waiting.
    for (int i = 0; i < 10 && !stopping(); ++i) usleep(100000);
    ++m_ticks;
  }
}

}  // namespace ProxyBackend
