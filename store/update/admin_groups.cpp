/*
 * admin_groups.cpp - the entries of the policy tree that steer the host:
 * the policy container, the global administration group, the proxied
 * authorisation groups and the group search limits.
 *
 * Searches and adds go through the host's internal operations, so the
 * entries they make are written like any client's.
 */
#include "store/update/include/admin_groups.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/group_sets.h"
#include "store/update/include/ordered_mods.h"
#include "support/include/catmsg.h"

namespace {

// An internal operation's result block, freed with the object.
struct Result {
  // Takes over the block. A null one is accepted, but rc() then reads 0 like a success, so callers
  // test pb first.
  explicit Result(slapi_pblock* p) : pb(p) {}
  // The search results go first, because they are reached through the block.
  ~Result() {
    if (pb) {
      slapi_free_search_results_internal(pb);
      slapi_pblock_destroy(pb);
    }
  }
  // A copy would free the same block twice.
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  int rc() const {
    int v = 0;
    if (pb) slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_RESULT, &v);
    return v;
  }
  int count() const {
    int v = 0;
    if (pb) slapi_pblock_get(pb, SLAPI_NENTRIES, &v);
    return v;
  }
  // The array belongs to the block, so it must not be used after the Result is gone.
  entry** entries() const {
    entry** v = nullptr;
    if (pb) slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &v);
    return v;
  }
  slapi_pblock* pb;
};

// An add of attribute/value pairs (string values).
int internal_add(const char* dn, const std::vector<std::pair<const char*, std::vector<const char*>>>& attrs) {
  // The outer vectors get their full size at once, because arr will point into mods, mods into
  // ptrs and ptrs into vals. Growing one of them later would leave those pointers dangling.
  std::vector<LDAPMod> mods(attrs.size());
  std::vector<std::vector<berval>> vals(attrs.size());
  std::vector<std::vector<berval*>> ptrs(attrs.size());
  std::vector<LDAPMod*> arr;
  for (size_t i = 0; i < attrs.size(); ++i) {
    for (const char* v : attrs[i].second) vals[i].push_back(berval{static_cast<ber_len_t>(strlen(v)), const_cast<char*>(v)});
    // A second loop, not part of the first: pushing another value may move the bervals, so their
    // addresses are taken only when all are in place.
    for (berval& b : vals[i]) ptrs[i].push_back(&b);
    ptrs[i].push_back(nullptr);
    mods[i].mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
    mods[i].mod_type = const_cast<char*>(attrs[i].first);
    // Taken after the closing null is pushed, since that push can move the array.
    mods[i].mod_bvalues = ptrs[i].data();
    arr.push_back(&mods[i]);
  }
  arr.push_back(nullptr);
  Result r(slapi_add_internal(dn, arr.data(), nullptr, 0));
  if (!r.pb) return RDBM_LDAP_NO_MEMORY;
  return r.rc();
}

// Takes the list's mutex for one change; inside a client transaction it
// stays taken until the transaction ends.
struct ListLock {
  ListLock(rdbminfo* li, int intran) : li_(li) {
    // A set flag means an earlier change in this transaction still holds the mutex, so it is not
    // locked again.
    if (!li_->tran_gag_locked) {
      pthread_mutex_lock(&g_GlobalAdminGroupMembersMutex);
      if (intran) li_->tran_gag_locked = 1;
    }
  }
  // With intran the constructor has set the flag, so nothing is unlocked here;
  // global_admin_group_transaction_end does it later.
  ~ListLock() {
    if (!li_->tran_gag_locked) pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  rdbminfo* li_;
};

// The caller holds the mutex. The head moves on before each free, so the list is well formed
// throughout and ends empty.
void free_list_locked() {
  while (_Global_admin_group_member* m = g_GlobalAdminGroupMembers) {
    g_GlobalAdminGroupMembers = m->next;
    free(m);
  }
}

// Whether be holds dn (normalised): the policy entries are made only by
// the store that serves their suffix.
bool serves(const _Backend* be, const char* ndn) {
  // A null backend, or one without suffixes, serves nothing.
  for (char** s = be ? be->be_suffix : nullptr; s && *s; ++s)
    if (dn_issuffix_norm(ndn, *s)) return true;
  return false;
}

// Goes by bv_len, so the value itself needs no terminator, while the callers still get a
// terminated string from c_str().
std::string value_text(const berval* v) { return std::string(v->bv_val ? v->bv_val : "", v->bv_len); }

}  // namespace

// ---------------------------------------------------------------- list

int create_global_admin_group_member_struct(const char* dn, _Global_admin_group_member** out) {
  // One allocation holds the node and its text, with dn pointing just past the struct. For "cn=a"
  // the length is 4 and 5 bytes follow the struct. A single free releases both, so dn must not be
  // freed on its own.
  if (!dn || !out) return RDBM_LDAP_OTHER;
  const size_t len = strlen(dn);
  auto* m = static_cast<_Global_admin_group_member*>(malloc(sizeof(_Global_admin_group_member) + len + 1));
  if (!m) return RDBM_LDAP_NO_MEMORY;
  m->length = static_cast<int>(len);
  m->dn = reinterpret_cast<char*>(m + 1);
  memcpy(m->dn, dn, len + 1);
  m->next = nullptr;
  *out = m;
  return 0;
}

// The caller holds the mutex. There is no check for duplicates: a DN added twice has two nodes,
// and one removal takes only the newer.
int add_global_admin_group_member_internal(const char* dn) {
  _Global_admin_group_member* m = nullptr;
  if (int rc = create_global_admin_group_member_struct(dn, &m)) return rc;
  m->next = g_GlobalAdminGroupMembers;
  g_GlobalAdminGroupMembers = m;
  return 0;
}

int remove_global_admin_group_member_internal(const char* dn) {
  if (!dn) return RDBM_LDAP_OTHER;
  const int len = static_cast<int>(strlen(dn));
  // p is the link that leads to the node, so removing the head needs no special case. Lengths are
  // compared first, which keeps memcmp within both texts; the comparison is byte for byte, so case
  // matters.
  for (_Global_admin_group_member** p = &g_GlobalAdminGroupMembers; *p; p = &(*p)->next) {
    if ((*p)->length == len && memcmp((*p)->dn, dn, static_cast<size_t>(len)) == 0) {
      _Global_admin_group_member* gone = *p;
      *p = gone->next;
      free(gone);
      return 0;
    }
  }
  // A DN that is not on the list is not an error.
  return 0;
}

// Takes the mutex itself, so a thread that already holds it through ListLock must use
// free_list_locked instead.
void free_global_admin_group_list() {
  pthread_mutex_lock(&g_GlobalAdminGroupMembersMutex);
  free_list_locked();
  pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
}

int add_global_admin_group_member(const char* dn, rdbminfo* li, int intran) {
  // Checked before the lock is made, because ListLock reads through li at once.
  if (!dn || !li) return RDBM_LDAP_OTHER;
  ListLock lock(li, intran);
  return add_global_admin_group_member_internal(dn);
}

int remove_global_admin_group_member(const char* dn, rdbminfo* li, int intran) {
  if (!dn || !li) return RDBM_LDAP_OTHER;
  ListLock lock(li, intran);
  return remove_global_admin_group_member_internal(dn);
}

// Applies the mods in their order under a single hold of the mutex, so another thread that takes
// it sees the list before or after the whole change. No mods means nothing to do.
int update_global_admin_group_member_list(OrderedMods* mods, rdbminfo* li, int intran) {
  if (!li) return RDBM_LDAP_OTHER;
  if (!mods) return 0;
  ListLock lock(li, intran);
  for (OrderedMods* m = mods; m; m = m->next) {
    if (!m->mod) continue;
    // The flag tells only how the values are stored; without it the switch sees the bare
    // operation.
    const int op = m->mod->mod_op & ~LDAP_MOD_BVALUES;
    int rc = 0;
    berval** vals = m->mod->mod_bvalues;
    switch (op) {
      case LDAP_MOD_ADD:
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "update_global_admin_group_member_list: adding the values...\n");
        for (berval** v = vals; v && *v && !rc; ++v) rc = add_global_admin_group_member_internal(value_text(*v).c_str());
        break;
      case LDAP_MOD_DELETE:
        // In LDAP a delete without values removes the whole attribute, so the list is emptied. The
        // loop below then finds nothing to do.
        if (!vals || !vals[0]) {
          RDBM_DEBUG(RDBM_LEVEL_TRACE, "update_global_admin_group_member_list: deleting all the values...\n");
          free_list_locked();
        }
        for (berval** v = vals; v && *v && !rc; ++v)
          rc = remove_global_admin_group_member_internal(value_text(*v).c_str());
        break;
      case LDAP_MOD_REPLACE:
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "update_global_admin_group_member_list: replacing the values...\n");
        // Emptied first, so a replace without values leaves an empty list.
        free_list_locked();
        for (berval** v = vals; v && *v && !rc; ++v) rc = add_global_admin_group_member_internal(value_text(*v).c_str());
        break;
      default:
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "update_global_admin_group_member_list: invalid mod_op (%d)\n", op);
        rc = RDBM_LDAP_OTHER;
    }
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - update_global_admin_group_member_list: rc = %d from add/delete/replace list\n",
                 rc);
      // Changes made before the failure stay on the list. Within a transaction, a rollback
      // rebuilds it from the directory.
      return rc;
    }
  }
  return 0;
}

// Reloads the list from the group's entry through the given connection, and creates the entry if
// there is none. The list is emptied before the read, so a failure leaves it empty or partly
// filled, not as it was. A backend that does not serve the group returns 0 and leaves the list
// alone.
int build_global_admin_group_list(_Backend* be, connection_entry* conn) {
  rdbminfo* ri = rdbm_info(be);
  if (!be || !ri || !conn) return RDBM_LDAP_OTHER;
  if (!serves(be, kGlobalAdminGroupNdn)) return 0;
  Operation op;
  op.o_tag = OP_TAG_SEARCH;
  // The cache and value lookups take a request, so one is put together on the stack around a
  // search operation. It is valid only during this call.
  _RDBMRequest req{be, nullptr, &op, conn, 0};
  free_global_admin_group_list();
  uint32_t eid = DN_CACHE_NO_EID;
  entry* e = nullptr;
  char* matched = nullptr;
  int rc = dn_cache_map_entry_locked(kGlobalAdminGroupNdn, &eid, &e, &matched, &req, &DnCacheOptions::Default());
  free(matched);
  // 32 is LDAP's code for no such object. The group added here has no members, so the emptied list
  // already matches it.
  if (rc == 32 || (rc == 0 && !e)) {
    rc = internal_add("globalGroupName=GlobalAdminGroup,cn=orvpolicies",
                      {{"globalGroupName", {"GlobalAdminGroup"}}, {"objectclass", {"top", "orv-globalAdminGroup"}}});
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "build_global_admin_group internal add with rc=%d\n", rc);
    return rc;
  }
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "build_global_admin_group failed retrieving entry from dn cache with rc=%d\n", rc);
    return rc;
  }
  // Members may wait in their table rather than in the cached entry.
  entry* copy = slapi_entry_dup(e);
  // Released before the copy is checked, so the lock is given back even when the copy failed.
  entry_cache_release_entry_lock(ri, eid, &e, 0);
  if (!copy) return RDBM_LDAP_NO_MEMORY;
  SQLHDBC hdbc = conn->hdbc;
  allOpStruct* all = conn->allOpInfo;
  updateStruct* upd = conn->updateInfo;
  int found = 0;
  // Drops the member values that came with the cached entry, so those collected below are the ones
  // GetAdditionalValues brings.
  attr_delete(copy, "member", 0);
  int grc = GetAdditionalValues(&req, &hdbc, &all, &upd, copy, "member", static_cast<int>(eid), 0, &found, 1);
  // Negative results are database codes and need translating; others pass through. DBX_NO_DATA is
  // then cleared, since a group without members is no failure.
  rc = grc < 0 ? dbx_to_ldap(grc) : grc;
  if (grc == DBX_NO_DATA) rc = 0;
  std::vector<std::string> members;
  if (attr* a = attr_find(copy, "member", 1, nullptr))
    for (berval** v = a->a_vals; v && *v; ++v) members.push_back(value_text(*v));
  entry_free(copy);
  pthread_mutex_lock(&g_GlobalAdminGroupMembersMutex);
  // Goes to the end, so members are appended in the order they were read.
  _Global_admin_group_member** tail = &g_GlobalAdminGroupMembers;
  while (*tail) tail = &(*tail)->next;
  // rc still holds the result of the value lookup, so a failed lookup adds no members.
  for (size_t i = 0; !rc && i < members.size(); ++i) {
    ldap_escDN* d = dn_normalize_esc(members[i].c_str());
    if (!d) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - build_global_admin_group_list: dn_normalize_esc for %s failed.",
                 members[i].c_str());
      rc = RDBM_LDAP_NO_MEMORY;
      break;
    }
    // A DN that cannot be normalised ends the loading with its own error code; the members before
    // it stay on the list.
    if (d->errcode) {
      rc = d->errcode;
    } else if (!(rc = create_global_admin_group_member_struct(d->ndn, tail))) {
      // The new node was written straight into the last link. Stepping to its own next link lets
      // the following member be appended without another walk.
      tail = &(*tail)->next;
    }
    free_ldap_escDN(&d);
  }
  pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
  return rc;
}

int build_global_admin_group_list(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !ri->connections) return RDBM_LDAP_OTHER;
  if (!serves(be, kGlobalAdminGroupNdn)) return 0;
  // During the configuration the start's own connection serves, inside its
  // transaction; later a connection of the pool.
  if (!ri->running) return build_global_admin_group_list(be, &ri->connections[0]);
  connection_entry* ce = getODBCConnectionForThread(ri, 0);
  if (!ce) return RDBM_LDAP_OTHER;
  int rc = build_global_admin_group_list(be, ce);
  // Ends the transaction before the connection goes back to the pool, with a commit only if the
  // loading worked.
  const int trc = DBXTransact(ri->henv, ce->hdbc, rc ? SQL_ROLLBACK : SQL_COMMIT);
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, dbx_ok(trc) ? 0 : trc);
  // An error from the loading takes precedence over one from ending the transaction.
  return rc ? rc : dbx_ok(trc) ? 0 : dbx_to_ldap(trc);
}

// Has to run when a transaction ends, by commit or rollback, because ListLock leaves the mutex
// locked until then. It must be on the thread that locked it, as pthread mutexes require. A clear
// flag means the transaction holds no lock, and nothing is done.
int global_admin_group_transaction_end(_Backend* be, int rollback) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !ri->tran_gag_locked) return 0;
  int rc = 0;
  if (rollback) {
    // The list goes back to what the directory holds; the mutex is still
    // the transaction's, so it is rebuilt under it.
    ri->tran_gag_locked = 0;
    // build_global_admin_group_list locks this mutex itself, so the transaction's hold has to end
    // before the call.
    pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
    rc = build_global_admin_group_list(be);
    if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "build global admin group list failed in transaction,rc2=%d\n", rc);
    return rc;
  }
  // Cleared while the mutex is still held, so the next thread to lock it does not find the flag
  // set.
  ri->tran_gag_locked = 0;
  pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
  return rc;
}

// ---------------------------------------------------------------- container

int addORVpoliciesRootEntry(_Backend* be) {
  // Looks for the container with a base search and adds it only if it is missing, so the call can
  // be repeated.
  if (!serves(be, kPolicyContainerNdn)) return 0;
  Result r(slapi_search_internal(kPolicyContainerNdn, 0, "(objectclass=*)", nullptr, nullptr, 0));
  if (!r.pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "addORVpoliciesRootEntry:internal search failed,pblock is null!");
    return RDBM_LDAP_OTHER;
  }
  int rc = r.rc();
  if (rc == 0 && r.count() > 0) return 0;
  // A search that succeeds without finding an entry is treated like 32, so both lead to the add.
  if (rc == 0) rc = 32;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "addORVpoliciesRootEntry:internal search of cn=orvpolicies entry failed,try to add it!\n");
  // With another error it is not known whether the container exists, so no add is tried.
  if (rc != 32) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "addORVpoliciesRootEntry:internal search of cn=orvpolicies failed with rc=%d\n", rc);
    PrintMessage(0, 8, 64, "addORVpoliciesRootEntry");
    return rc;
  }
  rc = internal_add("CN=ORVPOLICIES", {{"cn", {"ORVpolicies"}}, {"objectclass", {"container", "top"}}});
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "addORVpoliciesRootEntry:internal add with rc=%d\n", rc);
  if (rc) PrintMessage(0, 8, 64, "addORVpoliciesRootEntry");
  return rc;
}

// ---------------------------------------------------------------- proxy groups

int GetProxyGroupMembers(_Backend*, int kind) {
  // Kind 1 reads the local group and kind 2 the policy one; other kinds are refused before a
  // search is made.
  const char* base = kind == 1 ? kProxyGroupLocalNdn : kind == 2 ? kProxyGroupPolicyNdn : nullptr;
  if (!base) return RDBM_LDAP_OTHER;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Retrieving the proxied authorization group for %d \n", kind);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Retrieve the proxied authorization members from %s \n", base);
  char member[] = "member";
  char* attrs[] = {member, nullptr};
  Result r(slapi_search_internal(base, 2, "(objectclass=*)", nullptr, attrs, 0));
  if (!r.pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Search internal failed for dn=%s\n", base);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  // An error from the search, 32 included, is reported as a configuration error. The 32 returned
  // further down stands for a search that worked but found nothing.
  if (r.rc()) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Search internal failed with rc=%d for dn=%s\n", r.rc(), base);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  entry** es = r.entries();
  if (r.count() == 0 || !es || !es[0]) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "entry for %s does not exist!", base);
    return 32;
  }
  attr* a = attr_find(es[0], "member", 1, nullptr);
  if (!a) return 0;
  std::vector<std::string> texts;
  for (berval** v = a->a_vals; v && *v; ++v) texts.push_back(value_text(*v));
  std::vector<char*> values;
  // Pointers are taken only when texts is complete, because growth could move short strings, whose
  // characters lie inside the string object. Both vectors live until the call below returns.
  for (auto& t : texts) values.push_back(t.data());
  values.push_back(nullptr);
  return proxy_set_list_from_values(kind, values.data());
}

// ---------------------------------------------------------------- search limits

int internal_search_and_build_GSL(const char* base) {
  if (!base) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "internal_search_and_build_GSL:internal search gsl base is null!\n");
    return RDBM_LDAP_OTHER;
  }
  // This is the ManageDsaIT control: referral objects under the base are treated as ordinary
  // entries instead of producing referrals.
  LDAPControl manage{};
  manage.ldctl_oid = const_cast<char*>("2.16.840.1.113730.3.4.2");
  LDAPControl* ctrls[] = {&manage, nullptr};
  Result r(slapi_search_internal(base, 2, "(objectclass=ORV-SEARCHLIMITS)", ctrls, nullptr, 0));
  if (!r.pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "internal_search_and_build_GSL:internal search gsl failed with base=%s\n", base);
    return RDBM_LDAP_OTHER;
  }
  int rc = r.rc();
  // A missing base, like a search without matches below, means that no limits are defined, which
  // is a success.
  if (rc == 32) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "internal_search_and_build_GSL:internal search gsl no entry with base=%s\n", base);
    return 0;
  }
  if (rc) return rc;
  if (r.count() == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "internal_search_and_build_GSL:search gsl 0 entry for base=%s\n", base);
    return 0;
  }
  entry** es = r.entries();
  if (!es || !es[0]) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "internal_search_and_build_GSL:search gsl error for base=%s\n", base);
    return RDBM_LDAP_OTHER;
  }
  GSLInfoCB* cb = getGSLInfoCB();
  // Held over the whole loop and the dump, so others that take the mutex do not see a half-built
  // list.
  if (cb) pthread_mutex_lock(&cb->mutex);
  for (entry** e = es; *e && !rc; ++e) {
    GSLEntry* g = createGSLEntry(*e, &rc);
    // Leaves the loop rather than the function, so the mutex is still unlocked below. Entries
    // inserted earlier stay.
    if (!g) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "internal_search_and_build_GSL:create GSL entry failed!rc=%d\n", rc);
      break;
    }
    rc = insertGSLEntry(g);
  }
  dumpGSLEntry();
  if (cb) pthread_mutex_unlock(&cb->mutex);
  return rc;
}

// Callers other than the server get 0 without a search.
int buildGSLList(_Backend* be) {
  if (!be || be->be_caller != BE_CALLER_SERVER) return 0;
  for (char** s = be->be_suffix; s && *s; ++s) {
    // Only these two suffixes are searched, matched as whole strings without regard to case. The
    // first failure ends the loop, leaving later suffixes unread.
    if (strcasecmp(*s, "CN=LOCALHOST") != 0 && strcasecmp(*s, "CN=ORVPOLICIES") != 0) continue;
    int rc = internal_search_and_build_GSL(*s);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "buildGSLList:internal_search_and_build_GSL:base=%s,rc=%d\n", *s, rc);
    if (rc) return rc;
  }
  return 0;
}
