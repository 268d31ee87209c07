// The dynamic-group registry and membership by member URL.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/entry_reads.h"
#include "store/update/include/dyn_groups.h"
#include "support/include/strfmt.h"

namespace {

// load binds these two names to the two markers of its SELECT, and is_dynamic compares with them.
// A third name would need another marker, another slot in len and a higher loop bound in load.
const char* const kDynamicClasses[] = {"ORV-DYNAMICGROUP", "GROUPOFURLS"};

// Keeps log lines bounded: a URL of 7000 characters or more is replaced by a fixed text.
const char* shown(const char* url) { return strlen(url) < 7000 ? url : "<memberURL too long to display>"; }

bool is_dynamic(const entry* e, const attr* oc) {
  (void)e;
  for (berval** v = oc->a_vals; v && *v; ++v)
    for (const char* c : kDynamicClasses) {
      // The names are compared as bervals under the attribute's own syntax, so the match follows
      // the schema's rules and not plain byte equality.
      berval want{static_cast<ber_len_t>(strlen(c)), const_cast<char*>(c)};
      if (value_cmp(*v, &want, oc->a_syntax, 3) == 0) return true;
    }
  return false;
}

// The normalised DN of an entry (its own, else made from e_dn).
std::string ndn_of(const entry* e) {
  // The result is empty when the entry has neither DN or when normalising fails; callers get no
  // error code for that.
  if (e->e_ndn && *e->e_ndn) return e->e_ndn;
  char* n = e->e_dn ? slapi_dn_normalize_v3(e->e_dn) : nullptr;
  std::string out = n ? n : "";
  free(n);
  return out;
}

// A group's member URLs as they stood under the registry lock: the access
// checks run on the copy once the lock is given up, since they may read
// entries that an update holds while it waits for the write lock.
struct UrlCopy {
  std::string base, filter;
  int scope;
  // An empty filter string cannot tell "no filter" from "empty filter", so the difference is kept
  // here and turned back into a null pointer for matching.
  bool hasFilter;
};
struct GroupCopy {
  std::string dn;
  unsigned long eid;
  std::vector<UrlCopy> urls;
};

// Copies every string, so the result holds no pointer into the group and stays usable after the
// group is removed or its URLs are replaced.
GroupCopy copy_group(const DynamicGroup& g) {
  GroupCopy c{g.dn() ? g.dn() : "", g.eid(), {}};
  for (const LDAPURLDesc* d : g.urls())
    c.urls.push_back({d->lud_dn ? d->lud_dn : "", d->lud_filter ? d->lud_filter : "", d->lud_scope,
                      d->lud_filter != nullptr});
  return c;
}

// 6 when one of the URLs the requester may search on e selects it, 5 when
// none does, else a failure code.
int match_copy_with_acls(_RDBMRequest* req, GroupCopy& g, entry* e) {
  const std::string ndn = ndn_of(e);
  for (UrlCopy& u : g.urls) {
    // The scope test comes first, so a URL whose base does not cover the entry costs no access
    // check.
    if (!match_scope(u.base.c_str(), u.scope, ndn.c_str())) continue;
    char* filter = u.hasFilter ? u.filter.data() : nullptr;
    int arc = DynamicGroup::checkURLaccess(req, filter, e);
    // Denied access (50) rules out this URL only, and a later one may still select the entry.
    // Other nonzero codes end the search and go back to the caller.
    if (arc == 50) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "DynamicGroup::isMember_with_acls: access denied!\n");
      continue;
    }
    if (arc != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroup::isMember_with_acls: unexpected rc2 %d\n", arc);
      return arc;
    }
    // match_filter answers 0 for a match and -1 for no match. Anything else is a failure and must
    // not be taken for "not a member".
    int rc = match_filter(filter, e);
    if (rc == 0) return 6;
    if (rc != -1) return rc;
  }
  return 5;
}

}  // namespace

// A constructor cannot return an error, so a failed copy of the DN shows as a null dn(), which
// addGroup checks. The EID is narrowed to 32 bits, as findGroup does before it compares.
DynamicGroup::DynamicGroup(const char* dn, unsigned long eid)
    : dn_(dn ? strdup(dn) : nullptr), eid_(static_cast<uint32_t>(eid)) {}

DynamicGroup::~DynamicGroup() {
  clearMemberURLs();
  free(dn_);
}

// A URL that cannot be parsed or used is skipped with 0, so one bad value does not stop the rest
// of the group from loading. Only a missing argument or DN, or lack of memory, gives an error.
// Until d is stored in urls_, each early return has to free it.
int DynamicGroup::addMemberURL(const char* url) {
  if (!dn_ || !url) return RDBM_LDAP_NO_MEMORY;
  LDAPURLDesc* d = nullptr;
  int rc = ldap_url_parse_internal(url, &d);
  if (rc == LDAP_URL_ERR_MEM) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroup::addMemberURL: failed to allocate URL memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  if (rc || !d) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroup::addMemberURL: ldap_url_parse_internal failed. rc = %d\n", rc);
    if (d) ldap_free_urldesc(d);
    return 0;
  }
  // Only URLs of this directory: no host, no port, the plain scheme.
  const bool plain = d->lud_scheme && strcasecmp(d->lud_scheme, "ldap") == 0;
  if (!d->lud_dn || (d->lud_host && *d->lud_host) || d->lud_port != -1 || !plain) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "DynamicGroup::addMemberURL: invalid memberurl: dn=%s, host=%s, port=%d.\n",
               d->lud_dn ? d->lud_dn : "", d->lud_host ? d->lud_host : "", d->lud_port);
    ldap_free_urldesc(d);
    return 0;
  }
  // Membership needs only base, scope and filter. The pointer is set to null after the list is
  // freed, so that ldap_free_urldesc does not free it again.
  if (d->lud_attrs) {
    for (char** a = d->lud_attrs; *a; ++a) free(*a);
    free(d->lud_attrs);
    d->lud_attrs = nullptr;
  }
  // A URL without a scope arrives as -1 and is taken as 0, the base scope: it then selects just
  // the entry it names.
  if (d->lud_scope == -1) d->lud_scope = 0;
  // match_scope is given the entry's normalised DN, so the base has to be in normalised form too.
  ldap_escDN* n = dn_normalize_esc(d->lud_dn);
  if (!n) {
    ldap_free_urldesc(d);
    return RDBM_LDAP_NO_MEMORY;
  }
  if (n->errcode || !n->ndn) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroup::addMemberURL: failed to normalize %s\n", shown(url));
    free_ldap_escDN(&n);
    ldap_free_urldesc(d);
    return 0;
  }
  // The DN belongs to n, which is released next, so it is copied first. The old lud_dn is freed
  // only once the copy exists, which leaves d whole on the failure path.
  char* base = strdup(n->ndn);
  free_ldap_escDN(&n);
  if (!base) {
    ldap_free_urldesc(d);
    return RDBM_LDAP_NO_MEMORY;
  }
  free(d->lud_dn);
  d->lud_dn = base;
  // From here the group owns the descriptor, and clearMemberURLs frees it.
  urls_.push_back(d);
  return 0;
}

// The old URLs go first, so a null attribute just empties the group. If memory runs out midway,
// the URLs added up to then stay.
int DynamicGroup::replaceMemberURLs(const attr* memberurl) {
  clearMemberURLs();
  for (berval** v = memberurl ? memberurl->a_vals : nullptr; v && *v; ++v) {
    // A berval is counted and need not end in a zero byte, so a terminated copy is made for the
    // parser.
    std::string url((*v)->bv_val, (*v)->bv_len);
    if (int rc = addMemberURL(url.c_str())) return rc;
  }
  return 0;
}

void DynamicGroup::clearMemberURLs() {
  for (LDAPURLDesc* d : urls_) ldap_free_urldesc(d);
  // Swapping with an empty vector also gives back the storage, which clear() need not do.
  std::vector<LDAPURLDesc*>().swap(urls_);
}

// Answers 6 for a member, 5 for none and otherwise a failure code, without looking at the
// requester's rights.
int DynamicGroup::isMember(entry* e) const { return matchURLs(e); }

int DynamicGroup::isMember_with_acls(_RDBMRequest* req, entry* e) const {
  GroupCopy c = copy_group(*this);
  return match_copy_with_acls(req, c, e);
}

// The first URL that selects the entry decides. A failure from match_filter ends the loop at once,
// even if a later URL would have matched.
int DynamicGroup::matchURLs(entry* e) const {
  const std::string ndn = ndn_of(e);
  for (const LDAPURLDesc* d : urls_) {
    if (!match_scope(d->lud_dn, d->lud_scope, ndn.c_str())) continue;
    int rc = match_filter(d->lud_filter, e);
    if (rc == 0) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "DynamicGroup::isMember: entry matched.\n");
      return 6;
    }
    if (rc != -1) return rc;
  }
  return 5;
}

// The old DN is freed before the new one is copied, so new_dn must not point at this group's own
// dn().
int DynamicGroup::updateDN(const char* new_dn) {
  free(dn_);
  dn_ = new_dn ? strdup(new_dn) : nullptr;
  return dn_ ? 0 : RDBM_LDAP_NO_MEMORY;
}

// The entry is kept in locked_ until unlock_entry hands it back, so the two calls must be paired
// on the same group.
int DynamicGroup::lock_entry(_RDBMRequest* req) {
  return entry_cache_get_entry(eid_, req, &locked_, 1, EntryCacheOptions::Default());
}

void DynamicGroup::unlock_entry(_RDBMRequest* req) {
  entry_cache_release_entry_lock(rdbm_info(req->be), eid_, &locked_, 0);
}

// The lock is ready from the start: a registry may be read before it was
// first loaded.
DynamicGroups::DynamicGroups() {
  rdbm_lock_init(&lock_, "Dynamic Groups lock");
  lock_ready_ = true;
}

DynamicGroups::~DynamicGroups() {
  dyn_grps_clear();
  if (lock_ready_) rdbm_lock_destroy(&lock_);
}

// Deletes the groups as well as the list, so pointers from findGroup or addGroup are dead
// afterwards. It takes no lock itself.
void DynamicGroups::dyn_grps_clear() {
  for (DynamicGroup* g : groups_) delete g;
  groups_.clear();
}

// Takes no lock: the pointer is good only while the caller keeps the group from being removed.
DynamicGroup* DynamicGroups::findGroup(unsigned long eid) const {
  for (DynamicGroup* g : groups_)
    if (g->eid() == static_cast<uint32_t>(eid)) return g;
  return nullptr;
}

DynamicGroup* DynamicGroups::addGroup(const char* dn, unsigned long eid) {
  DynamicGroup* g = new (std::nothrow) DynamicGroup(dn, eid);
  // Either allocation may have failed, the object or its DN copy. Deleting null does nothing, so
  // one branch serves both.
  if (!g || !g->dn()) {
    delete g;
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroups::addGroup: no memory for new_group\n");
    return nullptr;
  }
  groups_.push_back(g);
  return g;
}

// A group already held keeps its stored DN, since dn is used only for a new one. Renames go
// through modrdn.
DynamicGroup* DynamicGroups::findOrAddGroup(const char* dn, unsigned long eid) {
  DynamicGroup* g = findGroup(eid);
  return g ? g : addGroup(dn, eid);
}

int DynamicGroups::removeGroup(const char* dn, int* changed) {
  _rdbm_wr_lock(&lock_);
  int rc = removeGroup_nl(dn, changed);
  _rdbm_wr_unlock(&lock_);
  return rc;
}

// For callers that already hold the write lock. An unknown or null DN is no error and gives 0.
// changed is set on a removal but never reset, so the caller must start it at 0.
int DynamicGroups::removeGroup_nl(const char* dn, int* changed) {
  for (size_t i = 0; dn && i < groups_.size(); ++i)
    if (strcasecmp(groups_[i]->dn(), dn) == 0) {
      delete groups_[i];
      groups_.erase(groups_.begin() + static_cast<long>(i));
      if (changed) *changed = 1;
      break;
    }
  return 0;
}

// Works in two steps: one SELECT collects the EIDs of entries with a dynamic class, then each
// entry is read for its member URLs. Groups are appended without clearing the list, checking for
// duplicates or taking the lock.
int DynamicGroups::load(_Backend* be, connection_entry* conn) {
  _RDBMRequest req{be, nullptr, nullptr, conn, 0};
  asyntaxinfo* oc = ldcf_api_attr_get_info("objectclass", 0);
  if (!oc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - DynamicGroups::dyn_grps_initialize: required attribute objectclassnot defined in schema\n");
    return RDBM_LDAP_OTHER;
  }
  const std::string quoted = rdbm_quoted_table(oc);
  if (quoted.empty()) return RDBM_LDAP_OTHER;
  const char* table = quoted.c_str();
  char sql[1024];
  int n = wev_snprintf(sql, sizeof sql,
                       "SELECT DISTINCT %s.EID FROM %s  WHERE %s.OBJECTCLASS = ? OR        %s.OBJECTCLASS = ? FOR "
                       "FETCH ONLY",
                       table, table, table, table);
  // A statement that did not fit the buffer would be cut off, so it is not run.
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return RDBM_LDAP_OTHER;
  SQLHSTMT st = SQL_NULL_HSTMT;
  // Bound parameters are read when the statement executes, not when they are bound, so the lengths
  // live outside the loop.
  SQLINTEGER eid = 0, ind = 0, len[2] = {SQL_NTS, SQL_NTS};
  int rc = DBXAllocStmt(conn->hdbc, &st);
  for (int i = 0; dbx_ok(rc) && i < 2; ++i)
    rc = DBXBindParameter(st, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, strlen(kDynamicClasses[i]), 0,
                          const_cast<char*>(kDynamicClasses[i]), 0, &len[i]);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &eid, 0, &ind);
  if (dbx_ok(rc)) rc = DBXExecDirect(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  // The EIDs first: reading the entries uses the same connection.
  std::vector<uint32_t> eids;
  while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st))) eids.push_back(static_cast<uint32_t>(eid));
  if (st) DBXFreeStmt(st, SQL_DROP);
  // A fetch loop that read all rows ends with DBX_NO_DATA, which is therefore success here, also
  // when there were no rows at all.
  if (rc != DBX_NO_DATA && !dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "DynamicGroups::dyn_grps_initialize: returning rc = %d.\n", rc);
    return dbx_to_ldap(rc);
  }
  int lrc = 0;
  for (uint32_t id : eids) {
    entry* e = nullptr;
    if ((lrc = entry_cache_get_entry(id, &req, &e, 0, EntryCacheOptions::Default()))) break;
    const attr* urls = attr_find(e, "memberurl", 0, nullptr);
    // An entry with the class but no member URL can select nobody and is not registered.
    if (urls) {
      DynamicGroup* g = addGroup(ndn_of(e).c_str(), id);
      if (!g) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroups::update: no memory\n");
        lrc = RDBM_LDAP_NO_MEMORY;
      } else {
        lrc = g->replaceMemberURLs(urls);
      }
    }
    // Runs for each entry that was read, also when adding its group failed, so the break below
    // leaves no entry held.
    entry_cache_release_entry_lock(rdbm_info(be), id, &e, 0);
    if (lrc) break;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DynamicGroups::dyn_grps_initialize: returning rc = %d.\n", lrc);
  return lrc;
}

int DynamicGroups::dyn_grps_initialize(_Backend* be, connection_entry* conn) {
  if (!lock_ready_) {
    rdbm_lock_init(&lock_, "Dynamic Groups lock");
    lock_ready_ = true;
  }
  return load(be, conn);
}

int DynamicGroups::dyn_grps_reload(_Backend* be, connection_entry* conn) {
  // The new list is built apart, without this registry's lock, so readers wait only for the swap.
  // The old groups end up in fresh and are deleted when it goes out of scope, after the unlock.
  DynamicGroups fresh;
  int rc = fresh.load(be, conn);
  _rdbm_wr_lock(&lock_);
  // A failed load keeps the groups it read, as a first load does.
  groups_.swap(fresh.groups_);
  _rdbm_wr_unlock(&lock_);
  return rc;
}

int DynamicGroups::update(entry* e, int* changed) {
  const attr* oc = attr_find(e, "objectclass", 0, nullptr);
  // Without object classes it cannot be told whether the entry is a dynamic group, so the registry
  // is left as it is.
  if (!oc || !oc->a_vals || !oc->a_vals[0]) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - DynamicGroups::update: no objectclasses for eid %u\n", e->e_id);
    return 0;
  }
  const std::string ndn = ndn_of(e);
  const attr* urls = attr_find(e, "memberurl", 0, nullptr);
  // The entry may have stopped being a dynamic group.
  if (!urls || !is_dynamic(e, oc)) return removeGroup(ndn.c_str(), changed);
  // Taken only after the removal case, because removeGroup takes the same write lock itself.
  _rdbm_wr_lock(&lock_);
  DynamicGroup* g = findOrAddGroup(ndn.c_str(), e->e_id);
  int rc = g ? g->replaceMemberURLs(urls) : RDBM_LDAP_NO_MEMORY;
  // Set even when rc is an error: the old URLs are gone by then, so the group has changed.
  if (g && changed) *changed = 1;
  _rdbm_wr_unlock(&lock_);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "DynamicGroups::update: added group %u. rc = %d.\n", e->e_id, rc);
  return rc;
}

// Looks the group up by EID because the stored DN is still the old one. An EID that is not held is
// just an entry that is no dynamic group, and gives 0.
int DynamicGroups::modrdn(unsigned long eid, const ldap_escDN* new_dn, int* changed) {
  _rdbm_wr_lock(&lock_);
  int rc = 0;
  DynamicGroup* g = findGroup(eid);
  if (!g) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "DynamicGroups::modrdn: Didn't find eid %lu\n", eid);
  } else if (!new_dn || !new_dn->ndn) {
    rc = RDBM_LDAP_OTHER;
  } else if (!(rc = g->updateDN(new_dn->ndn)) && changed) {
    *changed = 1;
  }
  _rdbm_wr_unlock(&lock_);
  return rc;
}

void DynamicGroups::read_lock(_RDBMRequest* req) {
  // The count belongs to the request, so nested calls lock once: the first takes it from 0 to 1
  // and locks, a second makes it 2 and does not. The unlocks go 2 to 1, then 1 to 0, and only the
  // last releases.
  if (req->dyngroup_lock_count++ == 0) _rdbm_rd_lock(&lock_);
}

void DynamicGroups::read_unlock(_RDBMRequest* req) {
  if (--req->dyngroup_lock_count == 0) _rdbm_rd_unlock(&lock_);
}

namespace {

// A matching group handed to the callback, then its nested ancestors.
int deliver_group_and_parents(_RDBMRequest* req, std::string dn, unsigned long eid, add_group_dn_fn_t fn,
                              void* arg) {
  int rc = fn(req, dn.data(), GRP_KIND_DYNAMIC, arg);
  // Refused access skips this group together with its ancestors, yet returns 0 so that the caller
  // goes on to the next matching group.
  if (rc == 50) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "DynamicGroups::addGroupAndParentGroups: insufficient access\n");
    return 0;
  }
  if (rc) return rc;
  // The ancestors come from the nested-group data, starting at this group's EID, and reach the
  // same callback through add_eid_set.
  EID_Set above;
  if ((rc = nested_grp_all_groups(req, &eid, above))) return rc;
  return add_eid_set(req, above, fn, arg);
}

}  // namespace

int DynamicGroups::addGroupAndParentGroups(_RDBMRequest* req, const DynamicGroup* group, add_group_dn_fn_t fn,
                                           void* arg) {
  return deliver_group_and_parents(req, group->dn() ? group->dn() : "", group->eid(), fn, arg);
}

int DynamicGroups::addMatchingGroups(_RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* arg) {
  return addMatching(req, e, fn, arg, false);
}

int DynamicGroups::addMatchingGroups_with_acls(_RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* arg) {
  return addMatching(req, e, fn, arg, true);
}

// With acls, each group is copied under the lock and matched later. Without, matching happens
// under the lock and only DN and EID are kept for delivery.
int DynamicGroups::addMatching(_RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* arg, bool acls) {
  // The callbacks and the access checks run after the registry lock is
  // given up: they lock entries (the group entries, the ACL sources), and
  // an update holding one of those waits for the registry's write lock.
  std::vector<std::pair<std::string, unsigned long>> matched;
  std::vector<GroupCopy> candidates;
  read_lock(req);
  int rc = 0;
  for (const DynamicGroup* g : groups_) {
    if (acls) {
      candidates.push_back(copy_group(*g));
      continue;
    }
    rc = g->isMember(e);
    if (rc == 6) matched.emplace_back(g->dn() ? g->dn() : "", g->eid());
    // 5 and 6 are answers, not errors. Both become 0, so that a nonzero rc after the loops means
    // failure.
    if (rc == 5 || rc == 6) rc = 0;
    if (rc) break;
  }
  read_unlock(req);
  for (GroupCopy& g : candidates) {
    rc = match_copy_with_acls(req, g, e);
    if (rc == 6) matched.emplace_back(g.dn, g.eid);
    if (rc == 5 || rc == 6) rc = 0;
    if (rc) break;
  }
  // Delivery starts only after all matching succeeded, so a matching failure means that the
  // callback is not called at all.
  for (size_t i = 0; rc == 0 && i < matched.size(); ++i)
    rc = deliver_group_and_parents(req, matched[i].first, matched[i].second, fn, arg);
  return rc;
}

int DynamicGroups::is_member(_RDBMRequest* req, const EID_Set& groups, entry* e) {
  return isMemberOfAny(req, groups, e, false);
}

int DynamicGroups::is_member_with_acls(_RDBMRequest* req, const EID_Set& groups, entry* e) {
  return isMemberOfAny(req, groups, e, true);
}

// Stops at the first group that answers anything but 5, be it a member (6) or a failure. An empty
// set, or one whose EIDs are not in the registry, gives 5.
int DynamicGroups::isMemberOfAny(_RDBMRequest* req, const EID_Set& groups, entry* e, bool acls) {
  std::vector<GroupCopy> candidates;
  read_lock(req);
  int rc = 5;
  for (const EID_Attrs_t& id : groups) {
    const DynamicGroup* g = findGroup(id.eid);
    if (!g) continue;
    if (acls) candidates.push_back(copy_group(*g));
    else if ((rc = g->isMember(e)) != 5) break;
  }
  read_unlock(req);
  // The access checks on the copies, outside the lock (see addMatching).
  for (GroupCopy& g : candidates)
    if ((rc = match_copy_with_acls(req, g, e)) != 5) break;
  return rc;
}

int rdbm_dyn_grps_transaction_end(_Backend* be, connection_entry* conn, int rolled_back) {
  rdbminfo* ri = rdbm_info(be);
  DynamicGroups* dg = rdbm_dyn_groups(be);
  if (!ri || !dg) return 0;
  int rc = 0;
  // Registry changes are made at once, during the transaction. After a rollback they no longer
  // agree with the rows, so the registry is read again; a commit needs nothing.
  if (rolled_back && ri->tran_dyngroups_changed) rc = dg->dyn_grps_reload(be, conn);
  // Cleared on both outcomes, and also after a failed reload, so the next transaction starts
  // unmarked.
  ri->tran_dyngroups_changed = 0;
  return rc;
}

int rdbm_back_dyn_grp_init(_Backend* be, connection_entry* conn) {
  DynamicGroups* dg = rdbm_dyn_groups(be);
  return dg ? dg->dyn_grps_initialize(be, conn) : 0;
}

// Empties the registry but keeps the object and its lock, so it can be loaded again;
// rdbm_dyn_grps_destroy removes the object itself.
int rdbm_back_dyn_grp_clear(_Backend* be) {
  if (DynamicGroups* dg = rdbm_dyn_groups(be)) dg->dyn_grps_clear();
  return 0;
}

void rdbm_dyn_grps_destroy(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return;
  delete static_cast<DynamicGroups*>(ri->dyn_groups);
  // With the pointer cleared, a second call deletes nothing.
  ri->dyn_groups = nullptr;
}
