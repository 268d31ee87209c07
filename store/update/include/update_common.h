/*
 * update_common.h - small pieces the add and delete share: request
 * controls, and the count of updates under way that work which must not
 * run beside updates waits on.
 */
#ifndef WEV_STORE_UPDATE_UPDATE_COMMON_H
#define WEV_STORE_UPDATE_UPDATE_COMMON_H

#include <stdint.h>

#include <vector>

#include "client/include/ldap_records.h"
#include "store/core/include/rdbm.h"

#include "platform/host/include/host_operation.h"

// An update's tries after the database reported a deadlock (85), each
// from the start.
inline constexpr int kUpdateAttempts = 5;
inline constexpr int kDeadlock = 85;

// The group-control mode of a delete or modify-DN: 1 when the request
// carries the modify-groups-only control (the groups that name the entry
// change, the entry stays), 2 for the control that leaves the groups
// alone, else the mode the operation already carries (0: neither). Both
// controls at once ask for two opposite things: -1. The mode found is
// marked in the operation.
int group_control_mode(Operation* op, LDAPControl** ctrls);

// The group-control mode of a delete or modify-DN checked for who asks:
// 0 with *mode set, 53 for both controls at once, 50 for groups only
// asked by anyone but an administrator or a member of an administration
// group (groups that forget or rename a DN change what access may rest
// on, for an entry the requester need not even reach).
int checked_group_control_mode(Operation* op, LDAPControl** ctrls, int* mode);

// The back end's replication change writers and post hooks, each with its
// own signature; null when the back end has none.
using ReplDnEntryHook = int (*)(_Backend*, Connection*, Operation*, const char* dn, entry* e);
using ReplModifyHook = int (*)(_Backend*, Connection*, Operation*, const char* dn, LDAPMod* mods, entry* e);
using ReplModRdnHook = int (*)(_Backend*, Connection*, Operation*, const char* dn, int delete_old, const char* new_rdn,
                               const char* new_dn, const char* new_superior, entry* e);
using ReplModRdnPostHook = int (*)(_Backend*, Connection*, Operation*, const char* dn, int delete_old,
                                   const char* new_rdn, const char* new_dn, entry* e);
template <typename F>
F repl_hook(_Backend* be, SlapiFunc ReplInfoCB::*which) {
  ReplInfoCB* r = be ? be->be_replInfoCB : nullptr;
  return r && r->*which ? reinterpret_cast<F>(reinterpret_cast<void*>(r->*which)) : nullptr;
}

// The replication half of an update's start: the back end's look-up
// puts the context holding ndn (DN and entry ID) into op, for the
// operation's pre-check hook, which the caller then runs before any
// write. 0, or the code that fails the update.
int repl_context_of(_Backend* be, Operation* op, const char* ndn);
// After the writes of an update inside a context that does not come from
// a master server: the operation's operational attributes join its
// request controls for the change record (mode 0 add, 2 replace). pb's
// request controls follow the operation's.
void repl_attach_opattrs(slapi_pblock* pb, Operation* op, int mode);

// The end of one attempt of an add, delete or modify-DN outside a client
// transaction: its database transaction commits (rc 0) or rolls back, the
// ACL write lock goes and the back end's replication hook learns the
// outcome (a failure of the hook is traced with hook_failed, a format
// taking its code, when given). The attempt's result.
int end_update_attempt(_RDBMRequest* req, _Backend* be, Connection* conn, int rc, const char* hook_failed);

// Inserts of an update's pass sent together (the database layer keeps an
// INSERT ... VALUES until the connection's next command or the commit
// instead of waiting for each): on, or off with the kept ones sent; the
// code of the layer (a kept insert that failed rolled the transaction
// back). A pass run so reports a failure of a kept insert elsewhere than
// where it happened: when deferred_insert_failed says so, the attempt
// ends and the pass runs again with the inserts one by one, which reports
// it as ever.
int defer_inserts(connection_entry* ce, bool on);
bool deferred_insert_failed(connection_entry* ce);

// After a delete or modify-DN that changed groups (their EIDs in groups,
// in any order, repeats allowed): the DN of each, as stored, joins the
// change list in pb's changed-groups slot once, for the post-operation
// plug-ins. A list the slot lacks is made here; the host frees it after
// those plug-ins ran, inside a client transaction the transaction at its
// end. Nothing is answered: the update is written already.
void hand_changed_groups(slapi_pblock* pb, _RDBMRequest* req, const std::vector<uint32_t>& groups, bool in_txn);

#endif
