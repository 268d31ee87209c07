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

// One more update uses the tables (once: nothing when *locked is 1
// already); *locked 1.
void set_table_locked_state(rdbminfo* info, int* locked);
// The update is done with the tables (kept counted while it belongs to a
// client transaction, whose end resets the count); *locked 0.
void release_table_locked_state(rdbminfo* info, Operation* op, int* locked);

// What an update of a client transaction leaves in its parameter block for
// the transaction's end (its own copies of an entry or a DN) belongs to the
// transaction of the pooled connection ce, and is freed when the
// transaction ends, after its change writers and post hooks have read it.
void tran_keep_entry(connection_entry* ce, entry* e);
void tran_keep_text(connection_entry* ce, char* text);
void tran_keep_changes(connection_entry* ce, ChangeList* changes);


#endif
