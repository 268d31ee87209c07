/*
 * startup_services.h - what the configuration's start asks of the store's
 * other parts (groups, password policy, caches, unique
 * attributes, the attribute-cache loader), each defined by its owner.
 */
#ifndef WEV_STORE_CORE_STARTUP_SERVICES_H
#define WEV_STORE_CORE_STARTUP_SERVICES_H

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

int rdbm_dyn_groups_initialize(_Backend* be, connection_entry* first);
int addORVpoliciesRootEntry(_Backend* be);
int build_global_admin_group_list(_Backend* be);
int build_pwdpolicy_info(_Backend* be);
int buildGSLList(_Backend* be);
int GetProxyGroupMembers(_Backend* be, int where);
int checkforUniqueConstraints(_Backend* be, connection_entry* first);
void* rdbm_attr_cache_loader_thread(void* be);
// Each trims its cache to its maximum; the caller holds the cache's lock.
void cleanUpFilterCache(rdbminfo* ri);
int cleanUpEntryCache(rdbminfo* ri);
// The values of one attribute of entry e into its attribute table, on hdbc.
int rdbm_attr_add_values(rdbminfo* ri, SQLHDBC hdbc, entry* e, attr* a);

#endif
