/*
 * admin_groups.h - the policy container, the global administration group
 * whose members the host treats as administrators, the proxied
 * authorisation groups and the group search limits: created when missing,
 * loaded into the host's lists at configuration, and kept current as
 * updates change them.
 *
 * The administration list is the host's (g_GlobalAdminGroupMembers under
 * g_GlobalAdminGroupMembersMutex). A change made inside a client
 * transaction keeps the mutex until the transaction ends
 * (rdbminfo.tran_gag_locked); its commit releases it, its rollback rebuilds
 * the list from the directory first.
 */
#ifndef WEV_STORE_UPDATE_ADMIN_GROUPS_H
#define WEV_STORE_UPDATE_ADMIN_GROUPS_H

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

struct OrderedMods;

inline constexpr char kPolicyContainerNdn[] = "CN=ORVPOLICIES";
inline constexpr char kGlobalAdminGroupNdn[] = "GLOBALGROUPNAME=GLOBALADMINGROUP,CN=ORVPOLICIES";
inline constexpr char kProxyGroupLocalNdn[] = "CN=PROXYGROUP,CN=LOCALHOST";
inline constexpr char kProxyGroupPolicyNdn[] = "CN=PROXYGROUP,CN=ORVPOLICIES";

int addORVpoliciesRootEntry(_Backend* be);
// The list from the group's member values; the group is added when missing.
int build_global_admin_group_list(_Backend* be, connection_entry* conn);
int build_global_admin_group_list(_Backend* be);
int add_global_admin_group_member(const char* dn, rdbminfo* li, int intran);
int remove_global_admin_group_member(const char* dn, rdbminfo* li, int intran);
int update_global_admin_group_member_list(OrderedMods* mods, rdbminfo* li, int intran);
void free_global_admin_group_list();
// The end of a client transaction that changed the list: 0 commit, 1
// rollback (the list is rebuilt first).
int global_admin_group_transaction_end(_Backend* be, int rollback);

int create_global_admin_group_member_struct(const char* dn, _Global_admin_group_member** out);
int add_global_admin_group_member_internal(const char* dn);
int remove_global_admin_group_member_internal(const char* dn);

int GetProxyGroupMembers(_Backend* be, int kind);
int buildGSLList(_Backend* be);
int internal_search_and_build_GSL(const char* base);

#endif
