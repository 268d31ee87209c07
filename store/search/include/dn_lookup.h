/*
 * dn_lookup.h - the re-binding of the statements that read entry texts
 * into a connection's result buffer, after the buffer moved. The DN
 * look-ups themselves are in entry_reads.h.
 */
#ifndef WEV_STORE_SEARCH_DN_LOOKUP_H
#define WEV_STORE_SEARCH_DN_LOOKUP_H

#include "store/core/include/rdbm.h"

int rebind_d2e_hstmts(rdbminfo* ri, connection_entry* ce);

#endif
