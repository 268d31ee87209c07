/*
 * entry_cache.h - parsed entries by EID, and the store's per-entry locks.
 *
 * Every operation that reads or changes an entry takes it from here with a
 * lock type (0 none, 1 read, -1 write) and gives a read or write lock back
 * with entry_cache_release_entry_lock. A missing entry is read once: a
 * placeholder (state -3) makes other threads asking for it wait until the
 * reader has parsed it. Unreferenced entries leave from the LRU tail when
 * the cache is over its maximum; entries in use never do.
 */
#ifndef WEV_STORE_SEARCH_ENTRY_CACHE_H
#define WEV_STORE_SEARCH_ENTRY_CACHE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

enum {
  ENTRY_NOT_LOCKED = 0,
  ENTRY_READ_LOCK = 1,
  ENTRY_WRITE_LOCK = -1,
  ENTRY_TRAN_DELETED = -2,
  ENTRY_WRITE_LOCK_DUMMY = -3,
};

struct id_entry {
  uint32_t e_id;
  int state;
  unsigned char marker;  // 2 cached, 1 removed (kept alive by references)
  int refcnt;
  id_entry* lru_next;  // towards the tail
  id_entry* lru_prev;
  entry* e;
};

struct EntryCacheOptions {
  bool normalise = false;
  char* entryText = nullptr;
  char** dnOut = nullptr;
  bool dnAsWritten = false;  // dnOut gets the DN as the entry was written, not normalised
  bool decodeSecrets = false;
  bool txnFlag = false;
  int subordinatesAction = 5;
  rdbminfo* backend = nullptr;
  char* createTimestamp = nullptr;
  char* modifyTimestamp = nullptr;
  static const EntryCacheOptions& Default();
};

int entry_cache_get_entry_with_buffer(uint32_t eid, _RDBMRequest* req, entry** out, int lockType,
                                      const EntryCacheOptions& opts);
int entry_cache_get_entry(uint32_t eid, _RDBMRequest* req, entry** out, int lockType,
                          const EntryCacheOptions& opts = EntryCacheOptions::Default());
// The lookup, only when eid is an immediate child of peid (or lies in the
// subtree of aeid, aeid itself included); otherwise 0 with a null entry.
int entry_cache_get_entry_if_child_of(uint32_t eid, uint32_t peid, _RDBMRequest* req, entry** out, int lockType,
                                      const EntryCacheOptions& opts = EntryCacheOptions::Default());
int entry_cache_get_entry_if_descendant_of(uint32_t eid, uint32_t aeid, _RDBMRequest* req, entry** out,
                                           int lockType, const EntryCacheOptions& opts = EntryCacheOptions::Default());
// Reads the entries of eids (n of them) that the cache does not hold, in
// statements of up to kEntryPrefetchBatch EIDs each, into the cache
// (unlocked), so that the lookups that follow find them: a search's
// candidates cost one round trip, not one each. Nothing is read when the
// cache is too small to keep them until then, inside a transaction, or for
// fewer than two missing entries; what is not read here (a long entry, an
// entry gone, a failed statement) the lookup reads as before.
constexpr size_t kEntryPrefetchBatch = 100;
void entry_cache_prefetch(_RDBMRequest* req, const uint32_t* eids, size_t n);

// An entry's row as read by a statement of the search path: its text whole
// in ENTRYDATA, and its two time stamps.
struct EntryRow {
  uint32_t eid;
  std::string text, created, modified;
};
// The five columns of an entry's row (ENTRYDATA, EID into *eid, ENTRYSIZE,
// CREATE_TIMESTAMP, MODIFY_TIMESTAMP) bound to the thread's buffers, to be
// bound again at every execution; entry_row_clear before each fetch,
// entry_row_keep after one appends the row when its text came whole.
int entry_row_bind(SQLHSTMT h, SQLINTEGER* eid);
void entry_row_clear();
void entry_row_keep(uint32_t eid, std::vector<EntryRow>* rows);
// True when a search should read its candidates' rows with their
// identifiers: outside a transaction, with a cache large enough to keep
// them, and full (entries leave it, so candidates are likely missing).
bool entry_cache_wants_rows(_RDBMRequest* req);
// Each row into the cache (unlocked) as its own lookup would put it there;
// an entry another thread loaded meanwhile is found, not parsed again.
void entry_cache_offer_rows(_RDBMRequest* req, std::vector<EntryRow>& rows);
int entry_cache_get_dn_by_eid(uint32_t eid, _RDBMRequest* req, char** dn, bool normalise);
// The DN of eid as its entry was written (a copy the caller frees); the
// entry is not locked.
int entry_cache_get_written_dn(uint32_t eid, _RDBMRequest* req, char** dn);
int entry_cache_set_subordinates(uint32_t eid, rdbminfo* ri, int action, bool txnFlag);
int entry_cache_release_entry_lock(rdbminfo* ri, uint32_t eid, entry** e, int rollback);
int entry_cache_add_entry(entry* e, rdbminfo* ri, bool txnFlag, uint32_t peid);
int entry_cache_delete_entry(rdbminfo* ri, uint32_t eid, bool txnFlag);
int entry_cache_complete_transaction(int rollback, rdbminfo* ri, _Backend* be);
int clear_entry_cache(rdbminfo* ri);
int cleanUpEntryCache(rdbminfo* ri);
void id_entry_free(id_entry* ie);

// Reads the row of eid into the connection's result buffer; the two time
// texts (32 bytes each) when given. 0, 32 no row, or a failure.
int id2entry_buffer(_RDBMRequest* req, uint32_t eid, connection_entry* fallback, char* createTs, char* modifyTs);

// Writes an entry text to the debug output (dumps only) with the values of
// password and other sensitive attributes masked. 0, or 90.
int SafePrintEntry(const char* text);

// How many rows the cache has read from the database (tests, monitor).
long entry_cache_loads(rdbminfo* ri);

#endif
