/*
 * entry_reads.h - the look-ups of LDAP_ENTRY by DN and by EID, and the
 * entry-cache calls the DN states make.
 *
 * The DN look-ups keep their prepared statements on the pooled connection
 * and leave the row they read in the connection's DN-to-entry result
 * buffer. Entries come from the entry cache (entry_cache.h).
 */
#ifndef WEV_STORE_SEARCH_ENTRY_READS_H
#define WEV_STORE_SEARCH_ENTRY_READS_H

#include "include/wev_export.h"

#include <stdint.h>

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// The request's pooled connection; when it has none, one checked out for
// its client connection (from the bottom of the pool) and kept on the
// request. Null when none that works can be had.
connection_entry* request_connection(_RDBMRequest* req);

// ---- DN look-ups (on the request's connection, else ce) ----
// 0 with the EID; 0 with EID all ones when no row has the DN; 19 for a DN
// of more than 4000 bytes; other codes for failures.
WEV_EXPORT int dn_cache_dn2id(_RDBMRequest* req, const char* ndn, uint32_t* eid, connection_entry* ce);
// As dn_cache_dn2id, but 32 for a missing DN, with the nearest existing
// ancestor in *matched (the caller frees it) when matched is given.
int dn_cache_dn2id_ext(_RDBMRequest* req, const char* ndn, char** matched, uint32_t* eid, connection_entry* ce);
// Reads the row (EID, entry text, time stamps) into the connection's
// result buffer; 0, 32 when absent (matched as above), or a failure code.
// With out given, *out receives the parsed entry (the caller's).
WEV_EXPORT int dn_cache_dn2entry(_RDBMRequest* req, const char* ndn, char** matched, entry** out, int normalize,
                      connection_entry* ce);

// The entry cache (entry_cache_get_entry and the others).
#include "store/search/include/entry_cache.h"

// The attribute caches of a changed group entry. 0 or a failure code.
int update_attr_cache_groups(_RDBMRequest* req, uint32_t eid);

#endif
