/*
 * entry_reads.h - the look-ups of LDAP_ENTRY by DN and by EID, and the
 * entry-cache calls the DN states make.
 *
 * The DN look-ups keep their prepared statements on the pooled connection
 * and leave the row they read in the connection's DN-to-entry result
 * buffer. The entry calls hand out entries that the caller gives back with
 * entry_cache_release_entry_lock; until entries are kept between requests,
 * every read is the caller's own copy and a release frees it.
 */
#ifndef WEV_STORE_SEARCH_ENTRY_READS_H
#define WEV_STORE_SEARCH_ENTRY_READS_H

#include <stdint.h>

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// Entry-cache options of one read.
struct EntryCacheOptions {
  EntryCacheOptions();
  static const EntryCacheOptions& Default();
  unsigned char normalizeValues;
  unsigned char decodePasswords;
  int lockType;  // 5 plain, 4 with the subordinate count
};

// The request's pooled connection; when it has none, one checked out for
// its client connection (from the bottom of the pool) and kept on the
// request. Null when none that works can be had.
connection_entry* request_connection(_RDBMRequest* req);

// ---- DN look-ups (on the request's connection, else ce) ----
// 0 with the EID; 0 with EID all ones when no row has the DN; 19 for a DN
// of more than 4000 bytes; other codes for failures.
int dn_cache_dn2id(_RDBMRequest* req, const char* ndn, uint32_t* eid, connection_entry* ce);
// As dn_cache_dn2id, but 32 for a missing DN, with the nearest existing
// ancestor in *matched (the caller frees it) when matched is given.
int dn_cache_dn2id_ext(_RDBMRequest* req, const char* ndn, char** matched, uint32_t* eid, connection_entry* ce);
// Reads the row (EID, entry text, time stamps) into the connection's
// result buffer; 0, 32 when absent (matched as above), or a failure code.
// With out given, *out receives the parsed entry (the caller's).
int dn_cache_dn2entry(_RDBMRequest* req, const char* ndn, char** matched, entry** out, int normalize,
                      connection_entry* ce);

// ---- Entries ----
// lock: 1 read, -1 write, 0 none. 0, 32 for an unknown EID, or a code.
int entry_cache_get_entry(uint32_t eid, _RDBMRequest* req, entry** out, int lock, const EntryCacheOptions& opts);
// The same from the row a DN look-up left in the request connection's
// result buffer.
int entry_cache_get_entry_with_buffer(uint32_t eid, _RDBMRequest* req, entry** out, int lock,
                                      const EntryCacheOptions& opts);
// Gives back what a read or a mapping took; rollback 1 drops the entry.
int entry_cache_release_entry_lock(rdbminfo* ri, uint32_t eid, entry** e, int rollback);
// Adjusts the subordinate count of a cached entry: 0 forget, 1 one more,
// 2 one fewer, 3 leave. 0 or a failure code.
int entry_cache_set_subordinates(uint32_t eid, rdbminfo* ri, int action, int in_txn);
// A newly allocated normalised DN of an EID; 0, 32 when unknown, a code.
int entry_cache_get_dn_by_eid(uint32_t eid, _RDBMRequest* req, char** dn, int normalize);

// The attribute caches of a changed group entry. 0 or a failure code.
int update_attr_cache_groups(_RDBMRequest* req, uint32_t eid);

#endif
