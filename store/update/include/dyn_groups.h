/*
 * dyn_groups.h - the registry of dynamic groups (classes ORV-DYNAMICGROUP
 * and GROUPOFURLS): every group of the back end with its parsed member
 * URLs, kept in memory so that membership is decided without SQL.
 *
 * Readers hold the registry's read lock ("Dynamic Groups lock") while they
 * use groups; a request counts the read locks it holds, so a callback that
 * asks the registry again does not lock twice. Changes take the write
 * lock. A reload after a rolled-back client transaction reads the database
 * without the lock and swaps the new groups in under the write lock.
 */
#ifndef WEV_STORE_UPDATE_DYN_GROUPS_H
#define WEV_STORE_UPDATE_DYN_GROUPS_H

#include <stdint.h>

#include <vector>

#include "client/include/ldap_url.h"
#include "include/wev_export.h"
#include "store/core/include/rdbm.h"
#include "store/update/include/group_sets.h"

class DynamicGroup {
 public:
  DynamicGroup(const char* dn, unsigned long eid);
  ~DynamicGroup();
  DynamicGroup(const DynamicGroup&) = delete;
  DynamicGroup& operator=(const DynamicGroup&) = delete;

  // 0 also for a URL that is not valid here and was skipped; 90 without
  // memory or without a DN.
  int addMemberURL(const char* url);
  int replaceMemberURLs(const attr* memberurl);
  void clearMemberURLs();
  // 6 member, 5 not, else a failure code.
  int isMember(entry* e) const;
  // The same, counting only the URLs whose filter attributes the
  // requester may search on e.
  int isMember_with_acls(_RDBMRequest* req, entry* e) const;
  // 0 when the requester may search the filter's attributes on e (also for
  // a filter that does not parse), 50 when not, else a failure code.
  static int checkURLaccess(_RDBMRequest* req, char* filter, entry* e);
  int updateDN(const char* new_dn);
  int lock_entry(_RDBMRequest* req);
  void unlock_entry(_RDBMRequest* req);

  const char* dn() const { return dn_; }
  uint32_t eid() const { return eid_; }
  const std::vector<LDAPURLDesc*>& urls() const { return urls_; }

 private:
  // isMember's walk over the URLs (the access-checked walk runs on a copy
  // of them, outside the registry lock).
  int matchURLs(entry* e) const;
  char* dn_;
  uint32_t eid_;
  std::vector<LDAPURLDesc*> urls_;
  entry* locked_ = nullptr;
};

class DynamicGroups {
 public:
  DynamicGroups();
  ~DynamicGroups();
  DynamicGroups(const DynamicGroups&) = delete;
  DynamicGroups& operator=(const DynamicGroups&) = delete;

  int dyn_grps_initialize(_Backend* be, connection_entry* conn);
  // Loads the database's groups afresh and swaps them in; the registry
  // never shows a group that was deleted meanwhile.
  int dyn_grps_reload(_Backend* be, connection_entry* conn);
  void dyn_grps_clear();

  DynamicGroup* findGroup(unsigned long eid) const;
  DynamicGroup* addGroup(const char* dn, unsigned long eid);
  DynamicGroup* findOrAddGroup(const char* dn, unsigned long eid);
  int removeGroup(const char* dn, int* changed);
  int removeGroup_nl(const char* dn, int* changed);
  int update(entry* e, int* changed);
  int modrdn(unsigned long eid, const ldap_escDN* new_dn, int* changed);
  int addMatchingGroups(_RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* arg);
  int addGroupAndParentGroups(_RDBMRequest* req, const DynamicGroup* group, add_group_dn_fn_t fn, void* arg);
  int is_member(_RDBMRequest* req, const EID_Set& groups, entry* e);
  // The two above with the member URLs access-checked for the requester.
  int addMatchingGroups_with_acls(_RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* arg);
  int is_member_with_acls(_RDBMRequest* req, const EID_Set& groups, entry* e);

  // The registry read lock of a request (taken only by its outermost use).
  void read_lock(_RDBMRequest* req);
  void read_unlock(_RDBMRequest* req);

  // The groups, for readers holding the read lock.
  const std::vector<DynamicGroup*>& groups() const { return groups_; }

 private:
  int addMatching(_RDBMRequest* req, entry* e, add_group_dn_fn_t fn, void* arg, bool acls);
  int isMemberOfAny(_RDBMRequest* req, const EID_Set& groups, entry* e, bool acls);
  // Loads into groups_ (the caller keeps others away).
  int load(_Backend* be, connection_entry* conn);

  rdbm_lock lock_;
  bool lock_ready_ = false;
  std::vector<DynamicGroup*> groups_;
};

// The registry of a back end, or null.
inline DynamicGroups* rdbm_dyn_groups(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  return ri ? static_cast<DynamicGroups*>(ri->dyn_groups) : nullptr;
}

// The end of a client transaction: after a rollback that changed the
// registry, it is loaded again from the database; the changed mark is
// cleared. 0 or the load's code.
int rdbm_dyn_grps_transaction_end(_Backend* be, connection_entry* conn, int rolled_back);

// The back end's close: the registry is cleared and deleted.
void rdbm_dyn_grps_destroy(_Backend* be);

WEV_EXTERN_C_BEGIN
WEV_EXPORT int rdbm_back_dyn_grp_init(_Backend* be, connection_entry* conn);
WEV_EXPORT int rdbm_back_dyn_grp_clear(_Backend* be);
WEV_EXTERN_C_END

#endif
