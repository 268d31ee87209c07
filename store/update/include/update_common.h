/*
 * update_common.h - small pieces the add and delete share: request
 * controls, and the count of updates under way that work which must not
 * run beside updates waits on.
 */
#ifndef WEV_STORE_UPDATE_UPDATE_COMMON_H
#define WEV_STORE_UPDATE_UPDATE_COMMON_H

#include "client/include/ldap_records.h"
#include "store/core/include/rdbm.h"

// The request control with that OID, or null.
LDAPControl* find_request_control(LDAPControl** ctrls, const char* oid);

// Counts the update among those under way (once: *held is set).
void set_table_locked_state(_Backend* be, bool* held);
// Outside a client transaction the count drops and its waiters wake; a
// transaction's updates count until the transaction ends.
void release_table_locked_state(_Backend* be, bool in_txn, bool* held);

#endif
