/*
 * tran_completion.h - the end of a client transaction (rdbm_tran_commit,
 * rdbm_tran_rollback and tran_fr_do_tran_repl_ops are declared with the
 * other slots in rdbm_slots.h) and the count of updates using the store's
 * tables.
 */
#ifndef WEV_STORE_CORE_TRAN_COMPLETION_H
#define WEV_STORE_CORE_TRAN_COMPLETION_H

#include "include/wev_export.h"
#include "store/core/include/rdbm.h"

// One more update uses the tables; *locked 1.
void set_table_locked_state(rdbminfo* info, int* locked);
// The update is done with the tables (kept counted while it belongs to a
// client transaction, whose end resets the count); *locked 0.
void release_table_locked_state(rdbminfo* info, Operation* op, int* locked);

WEV_EXTERN_C_BEGIN
// The unique-attribute lists loaded again from their policy entries.
int buildUAList(void);
WEV_EXTERN_C_END

#endif
