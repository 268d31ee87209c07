// entry_cache.cpp - parsed entries by EID with per-entry locks, loaded
// once from LDAP_ENTRY, bounded by an LRU list.
#include "store/search/include/entry_cache.h"
#include "store/search/include/attr_cache.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/search_core.h"
#include "store/update/include/group_ri.h"
#include "store/update/include/pwd_values.h"

namespace {

// These index the connection's array of prepared statements, so two different queries must not
// share a number: a slot that is already filled is executed as it stands, without its SQL being
// looked at.
constexpr int kEidToEntry = 7;  // statement slots of allOpStruct.lookup_stmts
constexpr int kLongEntry = 5;

// A link in the list of records a transaction has touched. The list hangs from the rdbminfo, not
// from the transaction's own request, and it only points at the records. A record must therefore
// leave the list before it is freed, which is why the paths that free a single record call
// deleteFromTran first.
struct tran_node {
  id_entry* ie;
  uint32_t peid;
  bool added;  // added in the transaction: peid is its parent
  tran_node* next;
};

entry_cache_group& cacheOf(rdbminfo* ri) { return ri->ecache; }

// The records by EID: a hash table, since every read of an entry looks
// its EID up (a tree of 100,000 records costs some seventeen dependent
// loads per look-up, under the cache's mutex). Callers hold the mutex.
using EidIndex = std::unordered_map<uint32_t, id_entry*>;

// With make false the result is null until the first record has been added, so readers treat a
// null index as an empty cache. With make true a null result means that memory ran out.
EidIndex* indexOf(entry_cache_group& c, bool make) {
  if (!c.index && make) c.index = new (std::nothrow) EidIndex();
  return static_cast<EidIndex*>(c.index);
}

// Unlinks a record from either end or the middle. With A at the head, then B and C at the tail,
// removing C finds no next link, so the tail moves back to B. The comparisons with head and tail
// keep a record that is in no list from changing the ends.
void lruDelete(entry_cache_group& c, id_entry* ie) {
  if (ie->lru_prev)
    ie->lru_prev->lru_next = ie->lru_next;
  else if (c.lru_head == ie)
    c.lru_head = ie->lru_next;
  if (ie->lru_next)
    ie->lru_next->lru_prev = ie->lru_prev;
  else if (c.lru_tail == ie)
    c.lru_tail = ie->lru_prev;
  // Cleared links mark the record as being in no list, so unlinking it a second time changes
  // nothing.
  ie->lru_next = ie->lru_prev = nullptr;
}

// The head is the most recently used end and cleanUpEntryCache evicts from the tail. The record
// must be out of the list when it comes here, as its old links are overwritten.
void lruAdd(entry_cache_group& c, id_entry* ie) {
  ie->lru_prev = nullptr;
  ie->lru_next = static_cast<id_entry*>(c.lru_head);
  if (ie->lru_next) ie->lru_next->lru_prev = ie;
  c.lru_head = ie;
  // A missing tail means that the list was empty, so the one record is both ends.
  if (!c.lru_tail) c.lru_tail = ie;
}

// Returns a reference to the list head itself, so that callers can relink or empty the list
// through it.
tran_node*& tranList(rdbminfo* ri) { return reinterpret_cast<tran_node*&>(ri->tran_entry_list); }

// Appends a record to the transaction's list, which keeps it in the order of first touch. A record
// that is already there keeps its first node, and with it the parent and the added mark. An entry
// added and then changed in one transaction is thus still reported as added at commit.
void addToTran(rdbminfo* ri, id_entry* ie, uint32_t peid, bool added) {
  for (tran_node* n = tranList(ri); n; n = n->next)
    if (n->ie == ie) return;
  auto* n = static_cast<tran_node*>(calloc(1, sizeof(tran_node)));
  if (!n) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - add_to_tran_entry_cache: malloc() failed in file %s near line %d", __FILE__,
               __LINE__);
    return;
  }
  n->ie = ie;
  n->peid = peid;
  n->added = added;
  tran_node** tail = &tranList(ri);
  while (*tail) tail = &(*tail)->next;
  *tail = n;
}

// Walks the links rather than the nodes, so that taking out the first node needs no special case.
// A record that is not listed is left alone, and deleteInternal and returnEntry call this without
// checking first.
void deleteFromTran(rdbminfo* ri, id_entry* ie) {
  for (tran_node** p = &tranList(ri); *p; p = &(*p)->next)
    if ((*p)->ie == ie) {
      tran_node* n = *p;
      *p = n->next;
      free(n);
      return;
    }
}

// Looks a record up and makes it the most recently used. The record may be a placeholder that
// another thread is still filling, with a null entry and the state ENTRY_WRITE_LOCK_DUMMY, so a
// caller that wants the entry must check the state. Without takeRef the pointer is good only while
// the mutex is held.
id_entry* findInternal(rdbminfo* ri, uint32_t eid, bool takeRef) {
  entry_cache_group& c = cacheOf(ri);
  EidIndex* index = indexOf(c, false);
  if (!index) return nullptr;
  auto it = index->find(eid);
  if (it == index->end()) return nullptr;
  id_entry* ie = it->second;
  // A marker of 2 means that the record is in the index and in the LRU list. A marker of 1 means
  // that it was taken out of both and waits for its last reference to go.
  if (ie->marker != 2) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "entry_cache_find_entry_internal: eid %d in avltree but marked as deleted,refcnt=%d",
               eid, ie->refcnt);
    return nullptr;
  }
  // The reference keeps cleanUpEntryCache from evicting the record once the mutex is released.
  if (takeRef) ++ie->refcnt;
  lruDelete(c, ie);
  lruAdd(c, ie);
  return ie;
}

// Records evicted under the cache's mutex, freed by the same thread once it
// has let the mutex go: the free of an entry kept every other reader of
// the cache waiting. A batch of rows placed at once evicts as many entries
// under one hold; past kEvictedKept waiting, the next eviction frees them
// first (a thread that lets the mutex go without unlockCache holds no more).
constexpr size_t kEvictedKept = 2 * kEntryPrefetchBatch;
// The destructor drains as well, so what a thread still holds when it ends is freed and not
// leaked.
struct Evicted {
  std::vector<id_entry*> list;
  ~Evicted() { drain(); }
  void drain() {
    for (id_entry* ie : list) id_entry_free(ie);
    list.clear();
  }
};
// One list per thread, so filling and draining it needs no lock of its own.
thread_local Evicted t_evicted;

// Pairs with a plain lock of the cache's mutex. The order matters: the evicted records are freed
// after the unlock, when no other thread can reach them, since they have already left the index
// and both lists.
void unlockCache(rdbminfo* ri) {
  pthread_mutex_unlock(&ri->ecache.mutex);
  t_evicted.drain();
}

// Removes a record from the index and the list; frees it once unreferenced
// (an evicted one after the mutex is released).
void deleteInternal(rdbminfo* ri, id_entry* ie, bool dropRef, bool evicted = false) {
  entry_cache_group& c = cacheOf(ri);
  // Only an indexed record is counted and linked, so a second call for the same record skips this
  // part and does not lower the count twice.
  if (ie->marker == 2) {
    EidIndex* index = indexOf(c, false);
    // The empty iterator only fills the other branch. When there is no index, the test below stops
    // at its first condition and does not look at it.
    auto it = index ? index->find(ie->e_id) : EidIndex::iterator();
    // The record stored under the EID must be this very one. Erasing by number alone could throw
    // out another record that has the same EID.
    if (!index || it == index->end() || it->second != ie)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - entry_cache_delete_entry_internal: eid=%d is not in the index", ie->e_id);
    else
      index->erase(it);
    lruDelete(c, ie);
    --c.count;
    ie->marker = 1;
  }
  if (dropRef) --ie->refcnt;
  // While references remain, the record lives on with marker 1, and the returnEntry that drops the
  // last one frees it.
  if (ie->refcnt <= 0) {
    // The transaction's node must go before the record does, or the commit would follow a pointer
    // to freed memory.
    deleteFromTran(ri, ie);
    if (evicted) {
      // Queuing the record can itself run out of memory. Control then falls through to the
      // immediate free below, which costs time under the mutex but loses nothing.
      try {
        t_evicted.list.push_back(ie);
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    id_entry_free(ie);
  }
}

// Gives back one reference. A record that is still indexed stays cached when its count reaches
// zero and merely becomes evictable. Only one that was deleted in the meantime is freed here, so
// after this call the pointer may be used only if the record is known to be indexed and the mutex
// is still held.
void returnEntry(rdbminfo* ri, id_entry* ie) {
  if (--ie->refcnt <= 0 && ie->marker == 1) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "entry_cache_return_entry: deleting eid %d", ie->e_id);
    deleteFromTran(ri, ie);
    id_entry_free(ie);
  }
}

// Adds a record holding one reference, with the mutex held by the caller. A null entry makes a
// placeholder. The result is 0, 68 when the EID is already cached, or 90 when memory ran out. On
// either failure the cache keeps nothing, and the entry still belongs to the caller.
int addInternal(rdbminfo* ri, entry* e, int state, uint32_t eid, bool txn, uint32_t peid, id_entry** out) {
  entry_cache_group& c = cacheOf(ri);
  if (out) *out = nullptr;
  auto* ie = static_cast<id_entry*>(calloc(1, sizeof(id_entry)));
  if (!ie) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - entry_cache_add_entry_internal: calloc failed in file %s near line %d",
               __FILE__, __LINE__);
    return 90;
  }
  ie->e_id = eid;
  ie->state = state;
  ie->e = e;
  EidIndex* index = indexOf(c, true);
  bool inserted = false;
  if (index) {
    try {
      // emplace does not replace an existing record: second is false and the new record is
      // discarded further down.
      inserted = index->emplace(eid, ie).second;
    } catch (const std::bad_alloc&) {
      // A failed insertion is handled like a missing index, so both cases share the clean-up
      // below.
      index = nullptr;
    }
  }
  if (!index) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - entry_cache_add_entry_internal: out of memory for the index of eid %d", eid);
    if (e) e->e_flags &= ~ENTRY_FLAG_CACHED;
    free(ie);
    return 90;
  }
  if (!inserted) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "entry_cache_add_entry_internal: id_entry with id %d already in id e_cache", eid);
    if (e) e->e_flags &= ~ENTRY_FLAG_CACHED;
    free(ie);
    return 68;
  }
  // Set only now that the index holds the record, because deleteInternal takes 2 as proof that
  // there is something to erase and to count down.
  ie->marker = 2;
  ie->refcnt = 1;
  if (e) e->e_flags |= ENTRY_FLAG_CACHED;
  // Placeholders join the transaction too, since they start in the dummy write state. The added
  // mark comes from the entry: one handed in by entry_cache_add_entry is new, while a placeholder
  // stands for a row that is to be read.
  if (txn && (state == ENTRY_WRITE_LOCK || state == ENTRY_WRITE_LOCK_DUMMY)) addToTran(ri, ie, peid, e != nullptr);
  lruAdd(c, ie);
  ++c.count;
  // The new record may push the cache over its limit. Its reference was set above, so this pass
  // can evict others but not the record that was just added.
  cleanUpEntryCache(ri);
  if (out) *out = ie;
  return 0;
}

// The count has three kinds of value: above zero it is the number of children, -1 means known to
// have none, and 0 means not known. Action 0 forgets the count, 1 adds a child, 2 removes one and
// 3 leaves a good count as it is.
void updateSubordinates(entry* e, int action) {
  if (e->e_subordinates < -1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - update_subordinates: Illegal initial subordinates value.  Data has been reset.");
    e->e_subordinates = 0;
    e->e_subordinates_dirty = 0;
  }
  if (action > 3) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - update_subordinates: unexpected action=%d\n is ignored", action);
    return;
  }
  // An unknown or doubtful count cannot be adjusted by one. It is forgotten instead, and the next
  // getSubordinates counts the rows again.
  if (e->e_subordinates == 0 || e->e_subordinates_dirty || action == 0) {
    e->e_subordinates = 0;
    e->e_subordinates_dirty = 0;
    return;
  }
  // From -1 the first child gives 1, not 0, because 0 would read as not known. From 4 it gives 5.
  if (action == 1) e->e_subordinates = e->e_subordinates > 0 ? e->e_subordinates + 1 : 1;
  // From 3 the result is 2. From 1, the last child leaving, it is -1 and not 0, and an entry that
  // is already at -1 stays there.
  if (action == 2) e->e_subordinates = e->e_subordinates >= 2 ? e->e_subordinates - 1 : -1;
}

// Prefers the request's own connection, then the fallback. Only when both are missing does it
// obtain one for the request, which is stored there so that later calls in the same request use
// the same connection and its prepared statements.
connection_entry* connectionFor(_RDBMRequest* req, connection_entry* fallback) {
  if (req && req->hdbc_entry) return req->hdbc_entry;
  if (fallback) return fallback;
  if (req && req->be) {
    req->hdbc_entry = getODBCConnectionForConnection(rdbm_info(req->be), req->conn, 0);
    return req->hdbc_entry;
  }
  return nullptr;
}

// Answers from the cached count where it can and otherwise counts the rows that name this entry as
// parent. A clean caller holds the write lock and does not accept a count marked dirty. Other
// callers take it as it is.
int getSubordinates(entry* e, _RDBMRequest* req, bool clean) {
  if (e->e_subordinates < -1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - get_subordinates: Illegal initial subordinates value. Value has been reset.");
    e->e_subordinates = 0;
    e->e_subordinates_dirty = 0;
  }
  if (e->e_subordinates != 0 && !(e->e_subordinates_dirty && clean)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "get_subordinates: returning cached data.");
    return 0;
  }
  // The request must be set by now. The one caller that gets here asks with action 4, for which
  // entry_cache_get_entry_with_buffer has already refused a missing request or backend.
  rdbminfo* ri = rdbm_info(req->be);
  connection_entry* ce = connectionFor(req, nullptr);
  SQLHSTMT st = 0;
  SQLINTEGER eid = static_cast<SQLINTEGER>(e->e_id), n = 0, ind = 0;
  char sql[1024];
  int rc = -1;
  // The conditions run from left to right and stop at the first failure, so rc becomes 0 only when
  // a row was really fetched. The length test refuses a statement that was cut off to fit the
  // buffer.
  if (ce && ri && snprintf(sql, sizeof sql, "SELECT COUNT(EID) FROM %s WHERE PEID = ?",
                           ri->sys_tables[RDBM_SYS_LDAP_ENTRY]) < static_cast<int>(sizeof sql) &&
      dbx_ok(DBXAllocStmt(ce->hdbc, &st)) &&
      dbx_ok(DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &eid, 0, nullptr)) &&
      dbx_ok(DBXBindCol(st, 1, SQL_C_LONG, &n, sizeof n, &ind)) &&
      dbx_ok(DBXExecDirect(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS)) && dbx_ok(DBXFetch(st)))
    rc = 0;
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_subordinates returning LDAP_OPERATIONS_ERROR");
    // Back to not known, so that the next caller tries the count again instead of using a wrong
    // one.
    e->e_subordinates = 0;
    e->e_subordinates_dirty = 0;
    return 1;
  }
  // No rows is stored as -1, because 0 would make each later call count again.
  e->e_subordinates = n > 0 ? n : -1;
  // A count taken without the write lock may already be out of date when it is stored, so it is
  // marked dirty and a writer will repeat it.
  e->e_subordinates_dirty = clean ? 0 : 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "get_subordinates: got subordinates = %d, isDirty = %d", e->e_subordinates,
             e->e_subordinates_dirty);
  return 0;
}

// Splits the action codes: up to 3 adjust the cached count, 4 makes sure that there is one, and
// higher ones do nothing. Adjusting is accepted only from a caller that asks for no lock.
int subordinatesAction(entry* e, _RDBMRequest* req, int lockType, int action) {
  if (action <= 3) {
    if (lockType != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "ENTRY_CACHE: Illegal lock state (%d) and subordinates value (%d) combination.",
                 lockType, action);
      return 1;
    }
    updateSubordinates(e, action);
    return 0;
  }
  if (action == 4) return getSubordinates(e, req, lockType == ENTRY_WRITE_LOCK);
  return 0;
}

// The parent of eid as LDAP_ENTRY records it: 0 with *peid (-1 for an entry
// at the top), 32 when no row has the EID, other codes for failures.
int parentOf(_RDBMRequest* req, uint32_t eid, long* peid) {
  rdbminfo* ri = req && req->be ? rdbm_info(req->be) : nullptr;
  connection_entry* ce = connectionFor(req, nullptr);
  if (!ri || !ce) return 1;
  SQLHSTMT st = 0;
  SQLINTEGER id = static_cast<SQLINTEGER>(eid), parent = 0, ind = 0;
  char sql[1024];
  int n = snprintf(sql, sizeof sql, "SELECT PEID FROM %s WHERE EID = ? FOR FETCH ONLY",
                   ri->sys_tables[RDBM_SYS_LDAP_ENTRY]);
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return 1;
  // Each step runs only if the one before it succeeded, so rc ends up holding the first failure,
  // or the result of the fetch.
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &parent, sizeof parent, &ind);
  if (dbx_ok(rc)) rc = DBXExecDirect(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXFetch(st);
  if (st) DBXFreeStmt(st, SQL_DROP);
  // Tested before the general failure check so that a missing row gets its own code, which
  // relationHolds takes as the end of the chain and not as an error.
  if (rc == DBX_NO_DATA) return 32;
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - entry_cache: reading the parent of eid %d failed rc=%d", eid, rc);
    return dbx_to_ldap(rc);
  }
  *peid = ind == SQL_NULL_DATA ? -1 : static_cast<long>(parent);
  return 0;
}

// Whether eid is a child of base (depth 1) or lies in its subtree, base
// included (any depth), by walking the parent column upwards. A broken
// chain (a loop in the rows) ends the walk with no relation.
int relationHolds(_RDBMRequest* req, uint32_t base, uint32_t eid, bool childOnly, bool* holds) {
  *holds = false;
  if (!childOnly && eid == base) {
    *holds = true;
    return 0;
  }
  long cur = static_cast<long>(eid);
  // Holds the EIDs visited so far. A parent that is already among them shows a loop, which would
  // otherwise keep the walk going without end.
  std::unordered_set<long> seen{cur};
  for (;;) {
    long peid = -1;
    // With base 5 and the parents 9 to 7 to 5, the first step reads 7 and goes on, and the second
    // reads 5 and reports the relation. With childOnly set, 9 is refused after the first step,
    // since 7 is not the base.
    int rc = parentOf(req, static_cast<uint32_t>(cur), &peid);
    if (rc == 32) return 0;
    if (rc) return rc;
    // A negative parent is the top of the tree. Reaching it without having met the base means no
    // relation, which is a normal result and not a failure.
    if (peid < 0 || !seen.insert(peid).second) return 0;
    if (static_cast<uint32_t>(peid) == base) {
      *holds = true;
      return 0;
    }
    if (childOnly) return 0;
    cur = peid;
  }
}

// The normalised DN, as the DN cache and the callers comparing DNs key
// them (the DN as written when the entry has no normalised one, or when
// written is asked for).
int copyDn(const entry* e, char** out, bool written) {
  // Callers that want no DN pass null, and that counts as success.
  if (!out) return 0;
  // Each form stands in for the other: the written DN is used when there is no normalised one, and
  // the normalised one when the written form is asked for but missing. The copy comes from strdup,
  // so the caller must free it.
  const char* dn = e ? (e->e_ndn && !(written && e->e_dn) ? e->e_ndn : e->e_dn) : nullptr;
  *out = dn ? strdup(dn) : nullptr;
  return *out ? 0 : 90;
}

// The destination must hold ENTRY_STAMP_LEN bytes. A longer stamp is cut off so that the closing
// zero still fits.
void copyStamp(char* dst, const char* src) {
  size_t n = strnlen(src, ENTRY_STAMP_LEN - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Brings the stored password and secret-key values of a cached entry into
// their usable form (the reversible ones decoded, the stored forms kept in
// the entry's saved slots) and clears the stored-form flag; the number
// decoded.
int decodeStoredSecrets(entry* e, _RDBMRequest* req) {
  return rdbm_attr_decode_pwd_secretkey(e, req ? req->be : nullptr);
}

// The entry of eid from its text (and time stamps) as the cache keeps it,
// parsed outside the cache's mutex: 0 with *out, or the failure.
// fromBuffer: the text is the connection's result buffer (emptied here).
int makeEntry(_RDBMRequest* req, uint32_t eid, int lockType, const char* text, const char* ctext, const char* mtext,
              bool fromBuffer, const EntryCacheOptions& o, entry** out) {
  *out = nullptr;
  int rc = 0;
  entry* e = nullptr;
  if (!text || !*text) rc = 32;  // an empty row holds no entry
  if (rc == 0) rc = SafePrintEntry(text);
  if (rc == 0) {
    e = str2entry_memberFix(text, 0, o.normalise ? 1 : 0, 1);
    // Packed, unless the one who asked is about to change it.
    if (e && lockType == ENTRY_WRITE_LOCK && entry_unpack(e) != 0) {
      entry_free(e);
      e = nullptr;
    }
    if (fromBuffer && req && req->hdbc_entry) req->hdbc_entry->allOpInfo->d2e_result_buffer[0] = 0;
    // Must come before the comparison below, which would otherwise refuse a text that names no
    // identifier.
    if (e && e->e_id == 0) e->e_id = eid;  // a text without its own identifier is the row's
    if (!e) {
      rc = 90;
    } else if (e->e_id != eid) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: got bad entry from QX7, asking eid %d, got e_id %d", eid, e->e_id);
      entry_free(e);
      e = nullptr;
      // The text names another entry than the row asked for. Caching it would serve the wrong
      // entry under this EID, so the load fails.
      rc = 82;
    } else {
      // Set on each newly parsed entry before any decoding. While it stays on, a later lookup with
      // decodeSecrets takes the exclusive path and decodes the values then.
      e->e_flags |= ENTRY_FLAG_SECRETS_STORED;
      if (o.decodeSecrets) {
        // Unpacking comes first because decoding exchanges value arrays, which must be the entry's
        // own. A failure of either step gives a negative number and the load ends with 90.
        const int decoded = entry_unpack(e) == 0 ? decodeStoredSecrets(e, req) : -1;
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "%d passwords and secretkeys are decoded in the cached entry", decoded);
        if (decoded < 0) rc = 90;
      }
      char buf[64];
      int len = 0;
      if (ctext && *ctext) {
        snprintf(buf, sizeof buf, "%s", ctext);
        if (removeDashesFromTimeFormat(buf, nullptr, &len) == 0) copyStamp(e->e_create_ts, buf);
      }
      // A row without its time stamps stays readable (the stamps stay
      // empty); a stamp that does not convert fails the load.
      if (rc == 0 && mtext && *mtext) {
        snprintf(buf, sizeof buf, "%s", mtext);
        rc = removeDashesFromTimeFormat(buf, nullptr, &len);
        if (rc == 0) copyStamp(e->e_modify_ts, buf);
      }
      if (rc) {
        entry_free(e);
        e = nullptr;
      }
    }
  }
  // A group's member values live only in their tables: the entry's flags
  // say that they are there, so that reads fetch them.
  if (rc == 0 && req && connectionFor(req, nullptr)) {
    if (int frc = refresh_member_flags(req, e))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ENTRY_CACHE: member rows of eid %d not known, rc = %d", eid, frc);
  }
  if (rc == 0) *out = e;
  return rc;
}

// Puts what makeEntry made (rc, e) under its placeholder ie, or drops the
// placeholder on a failure; the caller holds the mutex and wakes the
// waiters.
void settleLoaded(rdbminfo* ri, id_entry* ie, entry* e, int rc, int lockType, id_entry** loaded) {
  // On success the placeholder turns into a normal record: the lock type asked for replaces the
  // dummy state, which lets the waiters go on after the broadcast.
  if (rc == 0) {
    ie->e = e;
    e->e_flags |= ENTRY_FLAG_CACHED;
    ie->state = lockType;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Locked state set to %d after retrieving from db.", lockType);
    if (loaded) *loaded = ie;
    // A lookup without a lock keeps no reference. The record remains indexed, so the pointer
    // handed back through loaded stays good while the mutex is held.
    if (lockType == ENTRY_NOT_LOCKED) returnEntry(ri, ie);
  } else {
    // Waiting threads gave their references back before they slept, so dropping the loader's one
    // frees the placeholder. The waiters then find nothing under the EID and try the load
    // themselves.
    deleteInternal(ri, ie, true);
  }
}

// Reads and parses the entry under its placeholder; returns with the
// mutex held. *loaded is the record with its entry on success.
int loadEntry(rdbminfo* ri, _RDBMRequest* req, uint32_t eid, int lockType, bool txn, const EntryCacheOptions& o,
              id_entry** loaded) {
  *loaded = nullptr;
  id_entry* ie = nullptr;
  // The placeholder reserves the EID before the mutex is released. Other threads that want the
  // entry find it and wait, so the row is read and parsed once and not by all of them. An early
  // return here still has the mutex held, as the caller expects.
  int rc = addInternal(ri, nullptr, ENTRY_WRITE_LOCK_DUMMY, eid, txn, 0, &ie);
  if (rc) return rc;
  // Reading and parsing can take long and need no cache state, so the rest of the cache stays
  // usable. The reference on the placeholder keeps it from being evicted in the meantime.
  unlockCache(ri);
  const char* text = nullptr;
  char cts[32] = "", mts[32] = "";
  const char* ctext = o.createTimestamp;
  const char* mtext = o.modifyTimestamp;
  // A caller that already has the row's text passes it in the options and saves the database read.
  if (o.entryText && *o.entryText) {
    text = o.entryText;
  } else {
    connection_entry* ce = connectionFor(req, nullptr);
    if (!ce) {
      rc = 1;
    } else {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  LDAP_ENTRY going to database for eid =%d", eid);
      rc = id2entry_buffer(req, eid, ce, cts, mts);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  LDAP_ENTRY returned from database for eid %d, rc = %d.", eid, rc);
      // Taken after the read and not before, because a long entry may have made the read replace
      // the connection's buffer.
      text = ce->allOpInfo->d2e_result_buffer;
      ctext = cts;
      mtext = mts;
    }
  }
  entry* e = nullptr;
  if (rc == 0) rc = makeEntry(req, eid, lockType, text, ctext, mtext, !o.entryText, o, &e);
  pthread_mutex_lock(&ri->ecache.mutex);
  settleLoaded(ri, ie, e, rc, lockType, loaded);
  // One condition variable serves all entries, so all waiters are woken and each looks its own EID
  // up again.
  pthread_cond_broadcast(&ri->ecache.cond);
  return rc;
}

}  // namespace

// Writes an entry's text to the dump trace with the values of sensitive attributes masked. It
// works on a copy and leaves the caller's text untouched. Without dump tracing it returns at once,
// so it costs next to nothing in normal running.
int SafePrintEntry(const char* text) {
  if (!text || !rdbm_dump_on()) return 0;
  // Limits the trace to the first 8100 bytes. A longer entry is simply cut off there.
  size_t n = strnlen(text, 8100);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: SafePrintEntry: NO MEMORY!");
    return 90;
  }
  memcpy(copy, text, n);
  copy[n] = 0;
  // The first line is the DN; every attribute line after it, with its
  // continuation lines, is masked when the attribute holds secrets.
  char* line = strchr(copy, '\n');
  bool masking = false;
  // Steps over the line break to the next line. The loop ends when there is no further line break
  // or when nothing follows the last one.
  while (line && *++line) {
    char* end = strchr(line, '\n');
    char* stop = end ? end : line + strlen(line);
    char* from = line;
    // A line that starts with a space or tab continues the value before it, so it keeps the
    // masking decision of that attribute. Any other line starts a new attribute and decides again.
    if (*line != ' ' && *line != '\t') {
      char* colon = static_cast<char*>(memchr(line, ':', static_cast<size_t>(stop - line)));
      masking = false;
      if (colon) {
        *colon = 0;
        // The colon was replaced by a zero just before, so the name can be tested in place without
        // a copy. It is put back right after.
        masking = isEncryptedOrSensitiveAttrType(line) != 0;
        *colon = ':';
        from = colon + 1;
      }
    }
    if (masking)
      for (char* p = from; p < stop; ++p) {
        // Only letters and digits are replaced, so the length and the punctuation of the value
        // remain visible: Ab-12 is traced as xx-00.
        if (isalpha(static_cast<unsigned char>(*p)))
          *p = 'x';
        else if (isdigit(static_cast<unsigned char>(*p)))
          *p = '0';
      }
    line = end;
  }
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Entry Data: %s", copy);
  free(copy);
  return 0;
}

// Built on first use and shared by all callers afterwards. It is handed out as const because one
// change would reach all of them.
const EntryCacheOptions& EntryCacheOptions::Default() {
  static const EntryCacheOptions d;
  return d;
}

// Frees a record together with the entry it holds. It does not look at the reference count, the
// index or the lists, so the caller must have dealt with those. An entry that is to outlive its
// record must be detached first, as the rollback in entry_cache_release_entry_lock does.
void id_entry_free(id_entry* ie) {
  if (!ie) return;
  if (ie->e) {
    // The entry is no longer in the cache, so the mark comes off before entry_free receives it.
    ie->e->e_flags &= ~ENTRY_FLAG_CACHED;
    entry_free(ie->e);
  }
  free(ie);
}

long entry_cache_loads(rdbminfo* ri) { return ri ? ri->num_entry_cache_miss : 0; }

// Reads one row of LDAP_ENTRY into the connection's result buffer and copies out its time stamps,
// which need 32 bytes each. The result is 0, 32 when there is no such row, or a failure code. The
// text stays in the connection's buffer, so it must be used before the next read on that
// connection.
int id2entry_buffer(_RDBMRequest* req, uint32_t eid, connection_entry* fallback, char* createTs, char* modifyTs) {
  rdbminfo* ri = req ? rdbm_info(req->be) : nullptr;
  connection_entry* ce = req && req->hdbc_entry ? req->hdbc_entry : fallback;
  if (!ri || !ce) return 1;
  allOpStruct* a = ce->allOpInfo;
  // The buffer is allocated at the first read and then kept with the connection for later ones.
  if (!a->d2e_result_buffer) {
    a->d2e_result_buffer = static_cast<char*>(calloc(1, RDBM_RESULT_BUF));
    if (!a->d2e_result_buffer) return 90;
    a->d2e_result_size = RDBM_RESULT_BUF;
  }
  // A reference to the slot, so that the statement prepared here is still there for the next call
  // on this connection.
  SQLHSTMT& st = a->lookup_stmts[kEidToEntry];
  // The statement keeps the addresses of these variables between calls. Static storage per thread
  // keeps them in place, where ordinary locals would be gone after the return.
  static thread_local SQLINTEGER size, cind, mind;
  static thread_local char cbuf[32], mbuf[32];
  static thread_local SQLINTEGER textInd;
  // Drops both statements of this lookup and clears the way for the next call, which finds an
  // empty slot and prepares again, instead of reusing a statement in an unknown condition.
  auto fail = [&](int rc) {
    drop_stmt(st);
    drop_stmt(a->lookup_stmts[kLongEntry]);
    return dbx_to_ldap(rc);
  };
  int rc;
  if (!st) {
    const char* t = ri->sys_tables[RDBM_SYS_LDAP_ENTRY];
    char sql[1024];
    int n = snprintf(sql, sizeof sql,
                     "SELECT %s.ENTRYDATA, %s.ENTRYSIZE, %s.CREATE_TIMESTAMP, %s.MODIFY_TIMESTAMP FROM %s WHERE %s.EID = ? "
                     "FOR FETCH ONLY",
                     t, t, t, t, t, t);
    if (n < 0 || n >= static_cast<int>(sizeof sql)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - id2entry_buffer: wev_snprintf failed");
      return 1;
    }
    rc = DBXAllocStmt(ce->hdbc, &st);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - id2entry_buffer: DBXAllocStmt failed rc=%d.", rc);
      st = 0;
      return dbx_to_ldap(rc);
    }
    rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - id2entry_buffer: DBXPrepare failed rc=%d", rc);
      return fail(rc);
    }
  }
  // Bound at every use: the buffers move with the thread and the result
  // buffer with long entries.
  if (!dbx_ok(rc = DBXBindCol(st, 1, SQL_C_CHAR, a->d2e_result_buffer, a->d2e_result_size, &textInd)) ||
      !dbx_ok(rc = DBXBindCol(st, 2, SQL_C_LONG, &size, sizeof size, nullptr)) ||
      !dbx_ok(rc = DBXBindCol(st, 3, SQL_C_CHAR, cbuf, sizeof cbuf, &cind)) ||
      !dbx_ok(rc = DBXBindCol(st, 4, SQL_C_CHAR, mbuf, sizeof mbuf, &mind))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - id2entry_buffer: DBXBindCol 1 failed rc=%d", rc);
    return fail(rc);
  }
  // The parameter is bound by address and read when the statement executes, so the EID is kept in
  // the connection's structure.
  a->d2e_eid = eid;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "set parameter eid %d into &allOpInfo->d2e_eid %p for statement %p", eid,
             static_cast<void*>(&a->d2e_eid), reinterpret_cast<void*>(static_cast<intptr_t>(st)));
  if (!dbx_ok(rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &a->d2e_eid, 0, nullptr))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - id2entry_buffer: DBXBindParameter failed rc=%d", rc);
    return fail(rc);
  }
  cbuf[0] = mbuf[0] = 0;
  size = 0;
  if (!dbx_ok(rc = DBXExecute(st))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - id2entry_buffer: DBXExecute failed rc=%d", rc);
    return fail(rc);
  }
  rc = DBXFetch(st);
  if (rc == DBX_NO_DATA) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "id2entry_buffer: DBXFetch returned rc=%d\n DBX_NO_DATA=%d", rc, DBX_NO_DATA);
    // Closes the cursor only. The statement stays prepared for the next EID, since a missing row
    // is a normal answer and not a fault of the statement.
    DBXFreeStmt(st, SQL_CLOSE);
    a->d2e_result_buffer[0] = 0;
    if (createTs) createTs[0] = 0;
    if (modifyTs) modifyTs[0] = 0;
    return 32;
  }
  if (!dbx_ok(rc)) return fail(rc);
  // For a null column the fetch puts no text in the buffer, so the text of an earlier entry could
  // still be there. Emptying it makes makeEntry report that there is no entry.
  if (textInd == SQL_NULL_DATA) a->d2e_result_buffer[0] = 0;
  if (createTs) snprintf(createTs, 32, "%s", cind == SQL_NULL_DATA ? "" : cbuf);
  if (modifyTs) snprintf(modifyTs, 32, "%s", mind == SQL_NULL_DATA ? "" : mbuf);
  DBXFreeStmt(st, SQL_CLOSE);
  // ENTRYSIZE tells the full length. Text longer than RDBM_ENTRYDATA_LEN is not whole in the
  // ENTRYDATA column, so it is read again from the large-object column.
  if (size > RDBM_ENTRYDATA_LEN) {
    int id = static_cast<int>(eid);
    // A copy of the request, because the connection may be the fallback. The read must use the
    // connection that owns the statement slot, and the caller's request must not end up pointing
    // at it.
    _RDBMRequest r = *req;
    r.hdbc_entry = ce;
    // The buffer and its size are passed by address so that the call can put a larger buffer in
    // their place. That is one reason why the columns are bound anew at each use.
    rc = rdbm_select_entryblob(&r, &id, size, &a->d2e_result_buffer, &a->d2e_result_size, 0, nullptr,
                               &a->lookup_stmts[kLongEntry], 2, &a->long_data_ind);
    if (rc == DBX_NO_DATA) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "id2entry_buffer: rdbm_select_entryblob DBXFetch returned rc=%d DBX_NO_DATA=%d", rc,
                 DBX_NO_DATA);
      a->d2e_result_buffer[0] = 0;
      return 32;
    }
    if (!dbx_ok(rc)) return fail(rc);
  }
  return 0;
}

namespace {

// Kept apart from the single-row slots, because this statement has another column order and many
// parameters.
constexpr int kEidsToEntries = 8;  // statement slot


// One statement for up to kEntryPrefetchBatch EIDs (the list padded with
// its first): the rows whose text is whole in ENTRYDATA. False when the
// statement failed (it is dropped).
// The row columns' buffers, the thread's: bound at every execution.
struct RowColumns {
  std::vector<char> text = std::vector<char>(RDBM_ENTRYDATA_LEN + 2);
  SQLINTEGER textInd = 0, size = 0, createdInd = 0, modifiedInd = 0;
  char created[32] = "", modified[32] = "";
};
thread_local RowColumns t_row;

}  // namespace

// The column numbers fix the order a query must select: text, EID, size, creation time,
// modification time. The buffers belong to the calling thread, so the binding, the fetching and
// the entry_row_keep must all happen on one thread, and for one result set at a time.
int entry_row_bind(SQLHSTMT h, SQLINTEGER* eid) {
  RowColumns& r = t_row;
  int rc = DBXBindCol(h, 1, SQL_C_CHAR, r.text.data(), static_cast<SQLINTEGER>(r.text.size()), &r.textInd);
  if (dbx_ok(rc)) rc = DBXBindCol(h, 2, SQL_C_LONG, eid, sizeof *eid, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(h, 3, SQL_C_LONG, &r.size, sizeof r.size, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(h, 4, SQL_C_CHAR, r.created, sizeof r.created, &r.createdInd);
  if (dbx_ok(rc)) rc = DBXBindCol(h, 5, SQL_C_CHAR, r.modified, sizeof r.modified, &r.modifiedInd);
  return rc;
}

// To be called before each fetch. The null indicator makes entry_row_keep pass over a row whose
// text was not filled in, so nothing from the previous row can be taken for it.
void entry_row_clear() {
  t_row.textInd = SQL_NULL_DATA;
  t_row.size = 0;
  t_row.created[0] = t_row.modified[0] = 0;
}

void entry_row_keep(uint32_t eid, std::vector<EntryRow>* rows) {
  RowColumns& r = t_row;
  // A long entry (its text in ENTRYBLOB) is read by its lookup.
  if (!rows || r.textInd == SQL_NULL_DATA || r.size > RDBM_ENTRYDATA_LEN || !r.text[0]) return;
  // The values are copied into strings because the next fetch overwrites the thread's buffers.
  rows->push_back({eid, std::string(r.text.data()), r.createdInd == SQL_NULL_DATA ? "" : r.created,
                   r.modifiedInd == SQL_NULL_DATA ? "" : r.modified});
}

namespace {

// Expects between one and kEntryPrefetchBatch EIDs. The rows come back in the order the database
// chooses, and EIDs without a row are simply missing, so each kept row carries its own EID.
bool readEntryRows(rdbminfo* ri, connection_entry* ce, const std::vector<uint32_t>& eids,
                   std::vector<EntryRow>* rows) {
  allOpStruct* a = ce->allOpInfo;
  SQLHSTMT& st = a->lookup_stmts[kEidsToEntries];
  int rc;
  if (!st) {
    std::string marks;
    // Makes one marker per place in the batch: a batch of four would give ?,?,?,? here. The number
    // is fixed, so one prepared statement serves lists of any length up to the batch.
    for (size_t i = 0; i < kEntryPrefetchBatch; ++i) marks += i ? ",?" : "?";
    const char* t = ri->sys_tables[RDBM_SYS_LDAP_ENTRY];
    std::string sql = std::string("SELECT ENTRYDATA, EID, ENTRYSIZE, CREATE_TIMESTAMP, MODIFY_TIMESTAMP FROM ") + t +
                      " WHERE EID IN (" + marks + ") FOR FETCH ONLY";
    rc = DBXAllocStmt(ce->hdbc, &st);
    if (!dbx_ok(rc)) {
      st = SQL_NULL_HSTMT;
      return false;
    }
    rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (!dbx_ok(rc)) {
      drop_stmt(st);
      return false;
    }
  }
  static thread_local SQLINTEGER params[kEntryPrefetchBatch];
  static thread_local SQLINTEGER eid;
  // Unused places repeat the first EID. A repeated value in an IN list does not return its row
  // twice, so the padding adds no rows.
  for (size_t i = 0; i < kEntryPrefetchBatch; ++i)
    params[i] = static_cast<SQLINTEGER>(i < eids.size() ? eids[i] : eids[0]);
  rc = entry_row_bind(st, &eid);
  for (size_t i = 0; dbx_ok(rc) && i < kEntryPrefetchBatch; ++i)
    rc = DBXBindParameter(st, static_cast<int>(i + 1), SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &params[i], 0,
                          nullptr);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (!dbx_ok(rc)) {
    drop_stmt(st);
    return false;
  }
  for (;;) {
    // Must come before the fetch, not after it, as the fetch is what fills these buffers.
    entry_row_clear();
    rc = DBXFetch(st);
    if (rc == DBX_NO_DATA) break;
    if (!dbx_ok(rc)) {
      drop_stmt(st);
      // Rows fetched before the failure stay in the list. They are complete, and
      // entry_cache_prefetch still offers them to the cache.
      return false;
    }
    entry_row_keep(static_cast<uint32_t>(eid), rows);
  }
  DBXFreeStmt(st, SQL_CLOSE);
  return true;
}

}  // namespace

// Reads many entries ahead of their lookups with few statements. It is only a help: it reports
// nothing, and whatever it could not read is loaded by the normal lookup later. Requests inside a
// transaction are left out.
void entry_cache_prefetch(_RDBMRequest* req, const uint32_t* eids, size_t n) {
  // A single entry gains nothing from a batch, so its lookup reads it.
  if (!req || !req->be || !eids || n < 2) return;
  if (req->op && req->op->o_txn) return;
  rdbminfo* ri = rdbm_info(req->be);
  // In a small cache a batch would push out entries that are about to be used, so prefetching
  // needs room for at least four batches.
  if (!ri || ri->ecache.max_size < static_cast<int>(4 * kEntryPrefetchBatch)) return;
  std::vector<uint32_t> missing;
  pthread_mutex_lock(&ri->ecache.mutex);
  {
    // An EID may occur more than once in the list, and only its first occurrence is requested.
    // Looking up the ones already held also moves them to the recently used end, which helps them
    // to survive the coming insertions.
    std::unordered_set<uint32_t> seen;
    for (size_t i = 0; i < n; ++i)
      if (!findInternal(ri, eids[i], false) && seen.insert(eids[i]).second) missing.push_back(eids[i]);
  }
  unlockCache(ri);
  if (missing.size() < 2) return;
  connection_entry* ce = connectionFor(req, nullptr);
  if (!ce) return;
  std::vector<EntryRow> rows;
  // Takes the list in pieces of one batch, and the last piece holds what remains. With a batch of
  // 10, 25 missing EIDs would give pieces of 10, 10 and 5.
  for (size_t from = 0; from < missing.size(); from += kEntryPrefetchBatch) {
    std::vector<uint32_t> part(missing.begin() + static_cast<long>(from),
                               missing.begin() + static_cast<long>(std::min(missing.size(), from + kEntryPrefetchBatch)));
    if (!readEntryRows(ri, ce, part, &rows)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE: prefetch of %zu entries failed; they are read one by one", part.size());
      // After a failure the remaining pieces are not tried. The rows read so far are still placed
      // below.
      break;
    }
  }
  entry_cache_offer_rows(req, rows);
}

// Says yes only when the cache is large enough for batches and already full. The answer describes
// one moment, as the mutex is released before the caller acts on it.
bool entry_cache_wants_rows(_RDBMRequest* req) {
  if (!req || !req->be || (req->op && req->op->o_txn)) return false;
  rdbminfo* ri = rdbm_info(req->be);
  if (!ri) return false;
  pthread_mutex_lock(&ri->ecache.mutex);
  const bool wants = ri->ecache.max_size >= static_cast<int>(4 * kEntryPrefetchBatch) &&
                     ri->ecache.count >= ri->ecache.max_size;
  unlockCache(ri);
  return wants;
}

void entry_cache_offer_rows(_RDBMRequest* req, std::vector<EntryRow>& rows) {
  rdbminfo* ri = req && req->be ? rdbm_info(req->be) : nullptr;
  if (!ri || rows.empty()) return;
  const bool txn = req->op ? req->op->o_txn != 0 : false;
  // The rows go in as their lookups would put them there, with the mutex
  // taken twice for all of them, not three times for each (a search of
  // many connections queued on it): first a placeholder for every entry
  // the cache lacks, then, after the parses, the entries under them.
  struct Pending {
    // Points into the caller's vector, so the rows must not be moved or resized until the function
    // is done.
    EntryRow* row;
    id_entry* ie;
    entry* e;
    int rc;
  };
  std::vector<Pending> pending;
  pending.reserve(rows.size());
  pthread_mutex_lock(&ri->ecache.mutex);
  for (EntryRow& r : rows) {
    // This also catches an EID that occurs twice in the rows, since the second one finds the
    // placeholder of the first.
    if (findInternal(ri, r.eid, false)) continue;  // held, or being read by another thread
    id_entry* ie = nullptr;
    if (addInternal(ri, nullptr, ENTRY_WRITE_LOCK_DUMMY, r.eid, txn, 0, &ie) == 0)
      pending.push_back({&r, ie, nullptr, 0});
  }
  unlockCache(ri);
  if (pending.empty()) return;
  const EntryCacheOptions& o = EntryCacheOptions::Default();
  // The parsing runs without the mutex. The placeholders keep other threads from loading the same
  // entries in the meantime.
  for (Pending& p : pending)
    p.rc = makeEntry(req, p.row->eid, ENTRY_NOT_LOCKED, p.row->text.c_str(), p.row->created.c_str(),
                     p.row->modified.c_str(), false, o, &p.e);
  pthread_mutex_lock(&ri->ecache.mutex);
  for (Pending& p : pending) {
    // Each placeholder must be settled, including those whose parse failed. One left behind would
    // keep the threads that want its entry waiting for good.
    settleLoaded(ri, p.ie, p.e, p.rc, ENTRY_NOT_LOCKED, nullptr);
    // Counted as a miss like a single load, so entry_cache_loads covers rows that came in batches.
    if (p.rc == 0) ++ri->num_entry_cache_miss;
  }
  pthread_cond_broadcast(&ri->ecache.cond);
  unlockCache(ri);
}

// Finds or loads an entry and takes the lock asked for. The loop starts again from the index after
// each wait, because the record may have been changed, dropped or replaced while the mutex was
// free. With a read or write lock the reference stays with the caller until
// entry_cache_release_entry_lock or the end of the transaction. Without a lock no reference is
// kept.
int entry_cache_get_entry_with_buffer(uint32_t eid, _RDBMRequest* req, entry** out, int lockType,
                                      const EntryCacheOptions& o) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE: Entering get_entry_with_buffer for eid %d.", eid);
  if (!out) return 1;
  *out = nullptr;
  rdbminfo* ri;
  // Actions up to 3 only adjust a count that is already cached. They need no request, just a
  // backend from the options, and do not load an entry for the purpose.
  bool adjusting = o.subordinatesAction <= 3;
  if (adjusting) {
    ri = o.backend ? o.backend : (req ? rdbm_info(req->be) : nullptr);
  } else {
    if (!req || !req->be) return 1;
    ri = rdbm_info(req->be);
  }
  if (!ri) return 1;
  bool txn = req && req->op ? req->op->o_txn != 0 : o.txnFlag;
  bool txnWrite = txn && lockType == ENTRY_WRITE_LOCK;
  int rc = 0;
  pthread_mutex_lock(&ri->ecache.mutex);
  for (;;) {
    id_entry* ie = findInternal(ri, eid, true);
    if (!ie) {
      // An entry that is not cached has no count to correct, so this is a success with *out left
      // null. A later load starts with its own count.
      if (adjusting) break;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  The entry for eid %d was not found in the cache.", eid);
      id_entry* loaded = nullptr;
      // Releases the mutex while it reads and takes it again before it returns, on failure too, so
      // the loop can be left under the same conditions as elsewhere.
      rc = loadEntry(ri, req, eid, lockType, txn, o, &loaded);
      if (rc) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  entry was not found in db for %d.", eid);
        break;
      }
      ++ri->num_entry_cache_miss;
      entry* e = loaded->e;
      if (o.subordinatesAction != 5) rc = subordinatesAction(e, req, lockType, o.subordinatesAction);
      if (rc == 0) rc = copyDn(e, o.dnOut, o.dnAsWritten);
      if (rc == 0) *out = e;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Got the entry for eid %d from the database.", eid);
      break;
    }
    if (ie->state == ENTRY_WRITE_LOCK_DUMMY) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Need to wait for eid %d.  Wanted state = %d.  Current state = %d",
                 eid, lockType, ie->state);
      // The reference goes back before the wait. If the load fails, the loader can then free the
      // placeholder, and this thread holds no pointer to it when it wakes.
      returnEntry(ri, ie);
      pthread_cond_wait(&ri->ecache.cond, &ri->ecache.mutex);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Woke up from waiting for eid %d.", eid);
      continue;
    }
    ++ri->num_entry_cache_hit;
    entry* e = ie->e;
    // Two kinds of lookup must change a shared entry first: one that needs normalised values,
    // judged by whether the first attribute has them, and one that needs secrets still in their
    // stored form. Both need the entry for themselves.
    bool exclusive = (o.normalise && e->e_attrs && !e->e_attrs->a_nvals) ||
                     (o.decodeSecrets && (e->e_flags & ENTRY_FLAG_SECRETS_STORED));
    if (exclusive) {
      int previous = ie->state;
      // Changing the values while readers hold the entry would pull them away from under the
      // readers. Only an unlocked entry will do, or one that is write-locked when the caller is in
      // a transaction.
      if (!(ie->state == ENTRY_NOT_LOCKED || (ie->state == ENTRY_WRITE_LOCK && txn))) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  don't have write lock for eid %d to normalize values, need to wait",
                   eid);
        returnEntry(ri, ie);
        pthread_cond_wait(&ri->ecache.cond, &ri->ecache.mutex);
        continue;
      }
      // The temporary write lock keeps lockers out while the mutex is released for the work below.
      // The previous state is remembered and put back afterwards.
      ie->state = ENTRY_WRITE_LOCK;
      unlockCache(ri);
      if (o.normalise)
        for (attr* a = e->e_attrs; a && rc == 0; a = a->a_next)
          if (!a->a_nvals) rc = create_normalized_values(a);
      // Decoding swaps value arrays: the entry's own, not a packed block's.
      if (rc == 0 && o.decodeSecrets && (entry_unpack(e) != 0 || decodeStoredSecrets(e, req) < 0))
        rc = RDBM_LDAP_NO_MEMORY;
      pthread_mutex_lock(&ri->ecache.mutex);
      if (rc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   "ENTRY_CACHE:  create_normalized_values failed, removing entry from cache: eid %d.", eid);
        // The values may be half converted, so the record must not stay. Zeroing the count gives
        // up all references at once, and deleteInternal then frees it straight away.
        ie->refcnt = 0;
        deleteInternal(ri, ie, false);
        pthread_cond_broadcast(&ri->ecache.cond);
        break;
      }
      // The work is done: the entry goes back to the state it had and the
      // lookup takes its lock as any other.
      ie->state = previous;
      returnEntry(ri, ie);
      pthread_cond_broadcast(&ri->ecache.cond);
      continue;
    }
    bool granted;
    if (lockType == ENTRY_WRITE_LOCK) {
      // A write lock needs an unlocked entry, or one that is already write-locked when the caller
      // is in a transaction. The second case lets a transaction come back to an entry it has
      // locked before without waiting for itself.
      granted = ie->state == ENTRY_NOT_LOCKED || (ie->state == ENTRY_WRITE_LOCK && txn);
      // A writer changes the values in place: they become the entry's own
      // before the lock is taken (the entries parsed here are packed).
      if (granted && entry_unpack(e) != 0) {
        returnEntry(ri, ie);
        rc = RDBM_LDAP_NO_MEMORY;
        break;
      }
      if (granted && ie->state == ENTRY_NOT_LOCKED) {
        ie->state = ENTRY_WRITE_LOCK;
        // Parent 0 and a false added mark say that the entry existed before, so the commit treats
        // it as a change and not as an addition.
        if (txnWrite) addToTran(ri, ie, 0, false);
      } else if (granted) {
        --ie->refcnt;  // the transaction already holds the entry and its reference
      }
    } else if (lockType == ENTRY_READ_LOCK) {
      // A state of zero or more counts the read locks held, so readers share the entry and each
      // adds one. Negative states shut them out.
      granted = ie->state >= 0;
      if (granted) ++ie->state;
    } else {
      // A lookup without a lock does not wait for a reader or a writer. It takes the entry as it
      // stands, with only the placeholder state and the exclusive work above holding it back.
      granted = true;
    }
    if (!granted) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE,
                 "ENTRY_CACHE:don't need to normalize values for eid %d but need to wait,lock_request_type=%d", eid,
                 lockType);
      returnEntry(ri, ie);
      pthread_cond_wait(&ri->ecache.cond, &ri->ecache.mutex);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Woke up from waiting for eid %d.", eid);
      continue;
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Got lock requested.  Current locked state is %d.", ie->state);
    if (o.subordinatesAction != 5) rc = subordinatesAction(e, req, lockType, o.subordinatesAction);
    // The entry can still be used for the DN copy below: the record is indexed and the mutex is
    // held, so nothing can evict it before the loop is left.
    if (lockType == ENTRY_NOT_LOCKED) returnEntry(ri, ie);
    if (rc == 0) rc = copyDn(e, o.dnOut, o.dnAsWritten);
    if (rc == 0) *out = e;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Got the lock for %d for eid %d.", lockType, eid);
    break;
  }
  unlockCache(ri);
  return rc;
}

int entry_cache_get_entry(uint32_t eid, _RDBMRequest* req, entry** out, int lockType, const EntryCacheOptions& o) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Request to get_entry for eid %d.", eid);
  return entry_cache_get_entry_with_buffer(eid, req, out, lockType, o);
}

namespace {

// Checks the relation first and touches the entry cache only when it holds. An unrelated entry
// gives 0 with *out null, so callers must look at *out and not only at the result.
int getIfRelated(uint32_t eid, uint32_t base, _RDBMRequest* req, entry** out, int lockType,
                 const EntryCacheOptions& o, bool childOnly) {
  if (!out) return 1;
  *out = nullptr;
  bool holds = false;
  int rc;
  // The parent lookaside answers in memory while attribute caching is on.
  if (pl_ready(req ? rdbm_info(req->be) : nullptr)) {
    int match = 0;
    rc = childOnly ? pl_isChildOf(req->be, base, eid, &match) : pl_isDescendantOf(req->be, base, eid, &match);
    holds = match == 1;
  } else {
    rc = relationHolds(req, base, eid, childOnly, &holds);
  }
  // A failed check and a clear no both end here, told apart by rc.
  if (rc || !holds) return rc;
  return entry_cache_get_entry_with_buffer(eid, req, out, lockType, o);
}

}  // namespace

int entry_cache_get_entry_if_child_of(uint32_t eid, uint32_t peid, _RDBMRequest* req, entry** out, int lockType,
                                      const EntryCacheOptions& o) {
  return getIfRelated(eid, peid, req, out, lockType, o, true);
}

int entry_cache_get_entry_if_descendant_of(uint32_t eid, uint32_t aeid, _RDBMRequest* req, entry** out,
                                           int lockType, const EntryCacheOptions& o) {
  return getIfRelated(eid, aeid, req, out, lockType, o, false);
}

// Only the DN copy leaves this function, and the caller must free it. The entry pointer is dropped
// because a lookup without a lock keeps no reference.
int entry_cache_get_dn_by_eid(uint32_t eid, _RDBMRequest* req, char** dn, bool normalise) {
  EntryCacheOptions o;
  o.normalise = normalise;
  o.dnOut = dn;
  entry* e = nullptr;
  return entry_cache_get_entry_with_buffer(eid, req, &e, ENTRY_NOT_LOCKED, o);
}

int entry_cache_get_written_dn(uint32_t eid, _RDBMRequest* req, char** dn) {
  EntryCacheOptions o;
  o.dnOut = dn;
  o.dnAsWritten = true;
  entry* e = nullptr;
  return entry_cache_get_entry_with_buffer(eid, req, &e, ENTRY_NOT_LOCKED, o);
}

// Passes no request, so only the adjusting actions up to 3 can work here. A higher one would need
// the database, and the lookup answers it with 1.
int entry_cache_set_subordinates(uint32_t eid, rdbminfo* ri, int action, bool txnFlag) {
  EntryCacheOptions o;
  o.subordinatesAction = action;
  o.backend = ri;
  o.txnFlag = txnFlag;
  entry* e = nullptr;
  return entry_cache_get_entry_with_buffer(eid, nullptr, &e, ENTRY_NOT_LOCKED, o);
}

// Ends a lock taken by a lookup or by entry_cache_add_entry. On a normal release the entry stays
// cached. On a rollback it leaves the cache, because its values may have been changed in place and
// no longer match the stored row.
int entry_cache_release_entry_lock(rdbminfo* ri, uint32_t eid, entry** e, int rollback) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Entering release_entry_lock for eid %d.", eid);
  if (!ri) return 1;
  pthread_mutex_lock(&ri->ecache.mutex);
  // Takes no reference of its own: the one given back below is the one that came with the lock.
  id_entry* ie = findInternal(ri, eid, false);
  if (ie) {
    if (rollback == 1) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Rolling back for eid %d.", eid);
      // A null e says that the caller keeps using the entry. It is detached from the record here,
      // so that deleting the record does not free it.
      if (!e && ie->e) {
        ie->e->e_flags &= ~ENTRY_FLAG_CACHED;  // stays with the caller
        ie->e = nullptr;
      }
      deleteInternal(ri, ie, true);
      if (e) *e = nullptr;
    } else if (ie->state == ENTRY_WRITE_LOCK || ie->state > 0) {
      // A write lock ends outright, while a read lock takes one off the count: with three readers
      // the state goes from 3 to 2 and the entry stays shared.
      ie->state = ie->state == ENTRY_WRITE_LOCK ? 0 : ie->state - 1;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Committed eid %d.  Locked state is now %d.", eid, ie->state);
      returnEntry(ri, ie);
      // The entry may have been kept above the limit by its reference alone. Now that this is
      // gone, the cache can shrink back.
      cleanUpEntryCache(ri);
    } else {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "ENTRY_CACHE:  HELP!  Tried to release an unlocked entry! eid = %d", eid);
    }
    pthread_cond_broadcast(&ri->ecache.cond);
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ENTRY_CACHE:  Entry was not in the cache for eid %d.", eid);
    // The entry is not held by the cache, so the caller's copy is the only one left and is freed
    // here. The pointer is cleared so that it cannot be used afterwards.
    if (e && *e) {
      entry_free(*e);
      *e = nullptr;
    }
  }
  unlockCache(ri);
  return 0;
}

// The new entry goes in write-locked with one reference, so others cannot lock it until
// entry_cache_release_entry_lock or the end of the transaction. On success the cache owns it. On
// any other result the caller still does.
int entry_cache_add_entry(entry* e, rdbminfo* ri, bool txnFlag, uint32_t peid) {
  if (!e || !ri) return 1;
  pthread_mutex_lock(&ri->ecache.mutex);
  int rc = addInternal(ri, e, ENTRY_WRITE_LOCK, e->e_id, txnFlag, peid, nullptr);
  unlockCache(ri);
  return rc;
}

// Outside a transaction the record goes at once, along with one reference, which is the one that
// came with the caller's lock. An entry that is not cached is no error.
int entry_cache_delete_entry(rdbminfo* ri, uint32_t eid, bool txnFlag) {
  if (!ri) return 1;
  pthread_mutex_lock(&ri->ecache.mutex);
  if (id_entry* ie = findInternal(ri, eid, false)) {
    // Within a transaction the record is only marked, since a rollback is still possible.
    // entry_cache_complete_transaction looks for this state and removes the record then.
    if (txnFlag)
      ie->state = ENTRY_TRAN_DELETED;
    else
      deleteInternal(ri, ie, true);
    pthread_cond_broadcast(&ri->ecache.cond);
  }
  unlockCache(ri);
  return 0;
}

// Settles the records a transaction has touched. On a rollback they all leave the cache, so later
// lookups read the stored rows again. On a commit the deleted ones leave and the others are
// unlocked and stay. The transaction's references end here in both cases.
int entry_cache_complete_transaction(int rollback, rdbminfo* ri, _Backend* be) {
  if (!ri || !tranList(ri)) return 0;
  // What the parent lookaside and the attribute caches must follow, taken
  // here and applied once the entry cache is free again.
  struct Upkeep {
    entry* e;
    unsigned long parent;
    int operation;
  };
  std::vector<Upkeep> upkeep;
  pthread_mutex_lock(&ri->ecache.mutex);
  // Takes the head again on each pass. The loop comes to an end because both branches below remove
  // the record's node from the list.
  while (tran_node* n = tranList(ri)) {
    id_entry* ie = n->ie;
    if (!rollback && be && ie->e) {
      const bool deleted = ie->state == ENTRY_TRAN_DELETED;
      // Works on a copy because the original may be changed, evicted or freed by others once the
      // mutex is released. The operation codes are 1 for a deleted entry, 0 for an added one and 3
      // for a changed one, and deletion wins over addition.
      if (entry* copy = entry_dup(ie->e, ri))
        upkeep.push_back({copy, n->peid, deleted ? 1 : n->added ? 0 : 3});
    }
    if (rollback || ie->state == ENTRY_TRAN_DELETED) {
      // With the count at zero, deleteInternal frees the record at once, whatever references were
      // taken during the transaction.
      ie->refcnt = 0;
      deleteInternal(ri, ie, false);  // frees the node too
    } else {
      ie->refcnt = 0;
      ie->state = ENTRY_NOT_LOCKED;
      deleteFromTran(ri, ie);
    }
  }
  cleanUpEntryCache(ri);
  pthread_cond_broadcast(&ri->ecache.cond);
  unlockCache(ri);
  // The transaction is committed: a cache that cannot follow is traced
  // (and no longer used), the commit stays a success.
  for (const Upkeep& u : upkeep) {
    // Runs without the cache's mutex, so this work does not hold up other readers. The list is in
    // the order in which the transaction first touched the entries, so a parent added before its
    // child is also followed first.
    if (int rc = attr_caches_follow_entry(be, u.e, u.parent, u.operation))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - tran_fr_commit: cache upkeep failed for eid %d, rc=%d\n",
                 static_cast<int>(u.e->e_id), rc);
    entry_free(u.e);
  }
  return 0;
}

// Evicts unreferenced records from the least recently used end until the count is within max_size.
// The caller holds the mutex. Records in use are passed over, so the cache can stay above its
// limit for as long as enough entries are held.
int cleanUpEntryCache(rdbminfo* ri) {
  entry_cache_group& c = cacheOf(ri);
  if (t_evicted.list.size() >= kEvictedKept) t_evicted.drain();
  // Fixes the number of steps before the loop starts. Records in use move to the head and would
  // come round again, so a cache with all its records in use would otherwise loop without end.
  int passes = c.count;
  for (int i = 0; i < passes && c.lru_tail && c.count > c.max_size; ++i) {
    auto* tail = static_cast<id_entry*>(c.lru_tail);
    // With a limit of 2 and the records A, B and C from the tail, where only A is in use, A moves
    // to the head, B is evicted, and the loop stops with C and A left.
    if (tail->refcnt != 0) {
      lruDelete(c, tail);
      lruAdd(c, tail);
      continue;
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "cleanUpEntryCache: deleting eid %d (ee->e_id) from entry cache, ee->e->e_eid is %d",
               tail->e_id, tail->e ? static_cast<int>(tail->e->e_id) : -1);
    // Marked as evicted, so that the record is queued for this thread and freed by unlockCache
    // after the mutex is released.
    deleteInternal(ri, tail, false, true);
  }
  return 0;
}

// Empties the cache whatever the reference counts say, so no thread may still be using an entry
// from it. The limit and the hit and miss counts are kept.
int clear_entry_cache(rdbminfo* ri) {
  if (!ri) return 0;
  pthread_mutex_lock(&ri->ecache.mutex);
  if (EidIndex* index = indexOf(ri->ecache, false)) {
    // Frees the records directly instead of through deleteInternal, which would erase from the
    // index while this loop is walking it.
    for (auto& [eid, ie] : *index) id_entry_free(ie);
    delete index;
  }
  ri->ecache.index = nullptr;
  ri->ecache.count = 0;
  ri->ecache.lru_head = ri->ecache.lru_tail = nullptr;
  while (tran_node* n = tranList(ri)) {
    tranList(ri) = n->next;
    // Frees the nodes only. The records they point to were freed with the index above and must not
    // be touched here.
    free(n);
  }
  unlockCache(ri);
  return 0;
}

// Sets a new limit and shrinks the cache to it at once. A negative limit counts as 0, which keeps
// only entries that are in use. The hit and miss counts start again, so that they describe the new
// size.
void setECacheMax(rdbminfo* ri, int max) {
  if (!ri) return;
  pthread_mutex_lock(&ri->ecache.mutex);
  ri->ecache.max_size = max < 0 ? 0 : max;
  ri->num_entry_cache_hit = 0;
  ri->num_entry_cache_miss = 0;
  cleanUpEntryCache(ri);
  unlockCache(ri);
}
