// attr_cache_load.cpp - which attributes are cached, loading them and the
// parent lookaside on the loader thread, the memory budget and freeing.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/search/include/attr_cache.h"
#include "support/include/catmsg.h"

namespace {

// Returns a reference to the head field itself, so an assignment through it would change the
// backend. Loops that walk the chain do so with be_attr_cache_mutex held, because other threads
// may unlink caches.
attrCache*& chain(_Backend* be) { return reinterpret_cast<attrCache*&>(be->be_attr_cache_chain); }

// The cache must be off the chain before it comes here, otherwise a later walk would reach freed
// memory. Queued records that were never applied belong to the cache and are freed with it. The
// name in ident is a separate allocation here, unlike in the candidate tree.
void destroyCache(attrCache* c) {
  ac_hash_flush(c);
  for (auto& l : c->loading) {
    free(l.record->value.bv_val);
    free(l.record);
  }
  free(c->ident.name);
  delete c;
}

const char* cacheName(const attrCache* c) { return c->ident.name ? c->ident.name : c->name.c_str(); }

bool ocAliasSet() {
  char* v = ldap_getenv("OC_ALIAS");
  bool yes = v && strcasecmp(v, "YES") == 0;
  // The value is a copy owned by the caller; with the variable unset, free gets a null pointer,
  // which does nothing.
  free(v);
  return yes;
}

// Values kept in an attribute table of their own can be cached: not the
// restricted types and not those kept in the entry table.
bool cacheable(asyntaxinfo* info) {
  // A failed attribute lookup counts as not cacheable, so callers may pass the lookup result
  // straight in.
  if (!info) return false;
  // This class is accepted before the column, table and access checks below are made.
  if (info->asi_langtag_class == 9) return true;
  return info->asi_value_column && info->asi_table_name && info->asi_access_class != ACCESS_RESTRICTED &&
         info->asi_access_class != ACCESS_SYSTEM;
}

// Orders the candidate tree by name alone, which is why probes leave the other fields zero. A
// missing name yields a nonzero result, so such an entry compares equal to nothing.
int candidateCmp(const void* a, const void* b) {
  auto* x = static_cast<const attrCacheIdentity*>(a);
  auto* y = static_cast<const attrCacheIdentity*>(b);
  if (!x || !y || !x->name || !y->name) return 80;
  return strcmp(x->name, y->name);
}

attrCacheIdentity* newCandidate(const char* name, int number, int count) {
  size_t len = strlen(name);
  // One block holds the struct and, right behind it, the name with its terminator. A plain free of
  // the node therefore releases both, which avl_free relies on, and the name must not be freed by
  // itself.
  auto* r = static_cast<attrCacheIdentity*>(calloc(1, sizeof(attrCacheIdentity) + len + 1));
  if (!r) return nullptr;
  r->name = reinterpret_cast<char*>(r + 1);
  memcpy(r->name, name, len + 1);
  r->namelen = static_cast<int32_t>(len);
  r->number = number;
  r->usecount = count;
  return r;
}

void giveBackIdentity(_Backend* be, attrCache* c) {
  // An attribute that was never used has no count worth keeping. Call this before destroyCache,
  // which frees the name read here.
  if (c->ident.usecount != 0 && c->ident.name) attr_cache_update_candidates(rdbm_info(be), nullptr, &c->ident);
}

// Reads every (EID, value) of the table into the cache (not accounted).
int loadValues(_Backend* be, attrCache* c, const char* table, asyntaxinfo* info) {
  rdbminfo* ri = rdbm_info(be);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Loading values from database for attrcache %s.\n", cacheName(c));
  connection_entry* ce = getODBCConnectionForThread(ri, 1);
  if (!ce) return 1;
  const unsigned syntax = info->asi_syntax;
  const bool bin = syntax & SYNTAX_BIN;
  std::string column, quoted;
  // With a binary syntax the value column is not selected, so only the table name needs quoting.
  if ((!bin && !rdbm_quote_name(info->asi_value_column->col_name, &column)) || !rdbm_quote_name(table, &quoted)) {
    give_thread_connection_back_to_pool(ri, ce);
    return 1;
  }
  char sql[1024];
  // For binary syntaxes the cache records only which entries have a value. DISTINCT folds an
  // entry's several rows into one EID; in the other form repeated pairs are filtered out during
  // the fetch loop.
  int n = bin ? snprintf(sql, sizeof sql, "SELECT %s EID %s FROM %s WITH CS", "DISTINCT", "", quoted.c_str())
              : snprintf(sql, sizeof sql, "SELECT %s EID , %s FROM %s WITH CS", "", column.c_str(), quoted.c_str());
  // snprintf returns the length it wanted to write; with the terminator, 1023 characters is the
  // most that fits, so a longer statement is refused rather than run cut short.
  if (n < 0 || n > 1023) {
    give_thread_connection_back_to_pool(ri, ce);
    return 1;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER eid = 0, ival = 0, ind = 0, vind = 0;
  TIMESTAMP_STRUCT ts{};
  // The bound buffers are overwritten by each fetch, so the loop copies every value into a string
  // of its own before going on.
  std::string text(32700, '\0');
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &eid, 0, &ind);
  // The binary form selects a single column, so there is no second one to bind.
  if (dbx_ok(rc) && !bin) {
    if (syntax & (SYNTAX_INT | SYNTAX_BOOL))
      rc = DBXBindCol(st, 2, SQL_C_LONG, &ival, 0, &vind);
    else if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME))
      rc = DBXBindCol(st, 2, SQL_C_TIMESTAMP, &ts, sizeof ts, &vind);
    else
      rc = DBXBindCol(st, 2, SQL_C_CHAR, &text[0], static_cast<SQLINTEGER>(text.size()), &vind);
  }
  if (dbx_ok(rc)) rc = DBXExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  attrCache* own = c;
  // A normal end of the rows also leaves the loop through rc, as DBX_NO_DATA, which is turned into
  // 0 further down.
  while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st))) {
    std::string value;
    char buf[64];
    if (bin) {
    } else if (syntax & (SYNTAX_INT | SYNTAX_BOOL)) {
      snprintf(buf, sizeof buf, "%d", static_cast<int>(ival));
      value = buf;
    } else if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
      // The driver gives fractions in billionths of a second and the text needs six digits. A
      // fraction of 5000000 becomes 5000 and prints as 005000, as in 2024-03-05-14.07.09.005000.
      snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d.%02d.%02d.%06d", ts.year, ts.month, ts.day, ts.hour, ts.minute,
               ts.second, static_cast<int>(ts.fraction / 1000));
      value = buf;
    } else {
      size_t len = vind > 0 ? strnlen(text.c_str(), text.size()) : 0;
      char* utf8 = nullptr;
      int ulen = 0, allocated = 0;
      int crc = DBtoutf8(text.c_str(), static_cast<int>(len) + 1, &utf8, &ulen, &allocated);
      if (crc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "in load_attr_vals_from_database:DBtoutf8() failed, rc = %d\n", crc);
        rc = crc;
        break;
      }
      // The converter reports whether it made a new buffer; if it did not, the fetched text is
      // used as it stands and there is nothing to free.
      value = allocated ? utf8 : text.c_str();
      if (allocated) free(utf8);
    }
    berval v{static_cast<ber_len_t>(value.size()), value.data()};
    // A pair that is already in the hash is skipped, so repeated rows are stored once.
    if (ac_hash_get_by_eid_value(own, static_cast<uint32_t>(eid), &v)) continue;
    // The put works on a copy of the pointer, so c itself stays set for the caller. A cleared copy
    // or a failed state ends the load, and 1 is returned when the put reported no error of its
    // own.
    int prc = ac_hash_put(&own, static_cast<uint32_t>(eid), &v, nullptr, be, info, 0);
    if (prc || !own || own->state == AC_FAILED) {
      rc = prc ? prc : 1;
      break;
    }
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  // The commit runs after a failed read as well, to end the transaction before the connection
  // returns to the pool. Its result goes along with the connection.
  const int trc = DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT);
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, dbx_ok(trc) ? 0 : trc);
  // Running out of rows is success. After that a read error takes precedence over a commit error;
  // negative codes come from the database layer and are translated, while positive ones are
  // returned unchanged.
  if (rc == DBX_NO_DATA) rc = 0;
  if (rc == 0 && !dbx_ok(trc)) return dbx_to_ldap(trc);
  return rc < 0 ? dbx_to_ldap(rc) : rc;
}

// Applies the loading list, one entry at a time under the cache lock.
void applyLoadingList(_Backend* be, attrCache* c, asyntaxinfo* info) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (lock.lockit()) return;
  // Entries are taken from the front, so changes to the same entry are applied in the order they
  // were queued. The lock is released while one is applied, and more may be appended meanwhile.
  while (!c->loading.empty() && c->state != AC_FAILED) {
    ac_loading_list l = c->loading.front();
    c->loading.pop_front();
    lock.unlockit();
    // Operation 1 is a delete, and a zero-length value means all values of the entry. The record
    // only carries the request and is freed afterwards.
    if (l.operation == 1) {
      if (l.record->value.bv_len == 0)
        ac_hash_delete_all_values(be, c, l.record->eid, info, 0);
      else
        ac_hash_delete_one_value(be, c, l.record->eid, &l.record->value, info, 0);
      free(l.record->value.bv_val);
      free(l.record);
    } else if (!(info->asi_syntax & SYNTAX_BIN) && ac_hash_get_by_eid_value(c, l.record->eid, &l.record->value)) {
      // The table read had already picked up this added value, so the queued copy is dropped.
      // Binary syntaxes skip that lookup and always go to the put.
      free(l.record->value.bv_val);
      free(l.record);
    } else {
      attrCache* own = c;
      // The queued record itself is handed over, so it is not freed here; loadValues passes null
      // in this place because it has no record.
      ac_hash_put(&own, l.record->eid, &l.record->value, l.record, be, info, 0);
    }
    // The loop condition reads the list and the state, so the lock must be held again before it is
    // tested.
    if (lock.lockit()) return;
  }
}

// Takes one cache from AC_NOT_LOADED to AC_IDLE, or unchains and destroys it. Returning 0 does not
// mean the cache still exists: being dropped for lack of room, or failing while rc is 0, also
// returns 0 so that the remaining caches get their turn. The caller must not touch c afterwards.
int loadOne(_Backend* be, attrCache* c, int* noRoom) {
  asyntaxinfo* info = c->ident.name ? ldcf_api_attr_get_info(c->ident.name, 0) : nullptr;
  if (!info) return 1;
  char* table = get_qualified_table_name(info);
  if (!table) return 90;
  std::string qualified = table;
  free_qualified_table_name(table);
  {
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    if (int rc = lock.lockit()) return rc;
    // The lock was released after the caller picked this cache, so its state is checked again.
    if (c->state != AC_NOT_LOADED) return 0;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Loading attrcache %s.\n", cacheName(c));
  int bytes = 0, segment = 0, rows = 0, exists = 0;
  long estimate = 0;
  // Once one cache did not fit, the rest are not estimated any more; they fall into the removal
  // branch below.
  if (!*noRoom) {
    if (int rc = estimate_hash_size(be, qualified.c_str(), 4096, 65536, 4, &bytes, &segment, &rows, &exists, 256))
      return rc;
    // The budget is checked against a forecast before any row is read. With a size of 1000, 50000
    // hash bytes and 200 rows it is 101000 plus 200 times AC_VALUE_COST. The long factor keeps the
    // doubling from overflowing an int.
    estimate = c->size + 2L * bytes + static_cast<long>(rows) * AC_VALUE_COST;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: estimated_size=%lu, segment_size=%d, num_nodes=%d, estimated_ac_size=%lu\n",
               static_cast<unsigned long>(bytes), segment, rows, static_cast<unsigned long>(estimate));
  }
  {
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    if (int rc = lock.lockit()) return rc;
    if (*noRoom || be->be_attr_cache_bytes + estimate > be->be_attr_cache_limit) {
      unchain_attr_cache(be, c);
      lock.unlockit();
      // The use count goes back to the candidates, so a later configuration that names the
      // attribute again can pick it up in resolveIdentities.
      giveBackIdentity(be, c);
      destroyCache(c);
      *noRoom = 1;
      return 0;
    }
  }
  // A missing table is no error: the attribute has no values, and the cache goes on to become a
  // valid empty one.
  int rc = exists ? loadValues(be, c, qualified.c_str(), info) : 0;
  if (!exists) RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Table does not exist for %s.  Nothing to load.\n", cacheName(c));
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int lrc = lock.lockit()) return lrc;
  if (rc || c->state == AC_FAILED) {
    unchain_attr_cache(be, c);
    lock.unlockit();
    destroyCache(c);
    return rc ? rc : 0;
  }
  c->state = AC_APPLYING;
  // applyLoadingList locks the same mutex through a locker of its own, so this one has to let go
  // first.
  lock.unlockit();
  applyLoadingList(be, c, info);
  if (int lrc = lock.lockit()) return lrc;
  if (c->state == AC_FAILED) {
    unchain_attr_cache(be, c);
    lock.condbroadcast();
    lock.unlockit();
    destroyCache(c);
    return 0;
  }
  c->state = AC_IDLE;
  // Wakes threads such as those in free_one_attr_cache, which wait for the cache to become idle or
  // failed.
  lock.condbroadcast();
  // Values were stored without being charged to the budget; the whole size is charged at once
  // below. It is read under the lock because the accounting call comes after the release.
  long size = c->size;
  lock.unlockit();
  return attr_cache_increment_and_check_size(be, size, noRoom, nullptr);
}

// Checks every new cache's attribute; refused ones leave the chain.
int resolveIdentities(_Backend* be) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  for (attrCache* c = chain(be); c;) {
    // The next pointer is saved first because c may be destroyed in this round.
    attrCache* next = c->next;
    if (c->state != AC_NOT_LOADED) {
      c = next;
      continue;
    }
    asyntaxinfo* info = ldcf_api_attr_get_info(c->name.c_str(), 0);
    bool ocRefused = info && info->asi_wellknown == ATTR_WK_OBJECTCLASS && ocAliasSet();
    if (ocRefused) {
      PrintMessage(2, 2, 25);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: OC_ALIAS is set.  Objectclass cannot be cached.\n");
    }
    if (info && !ocRefused && cacheable(info) && c->ident.name) {
      // A use count the attribute earned while uncached comes along.
      attrCacheIdentity probe{c->ident.name, 0, 0, 0};
      rdbminfo* ri = rdbm_info(be);
      // The candidates mutex is taken while the cache mutex is held. Code holding the candidates
      // mutex must therefore not go on to take the cache mutex, or two threads could block each
      // other.
      pthread_mutex_lock(&ri->candidates_mutex);
      // The node leaves the tree and its count moves into the cache, so an attribute is counted in
      // one place at a time.
      if (auto* cand = static_cast<attrCacheIdentity*>(avl_delete(&ri->attr_cache_candidates, &probe, candidateCmp))) {
        c->ident.usecount = cand->usecount;
        free(cand);
      }
      pthread_mutex_unlock(&ri->candidates_mutex);
    } else {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Not supported:  Cannot create attr cache for %s.\n", c->name.c_str());
      unchain_attr_cache(be, c);
      // The message reads the cache's name, so it has to come before the destroy. The OC_ALIAS
      // case has already printed its own message.
      if (info && !ocRefused) PrintMessage(2, 2, 26, c->name.c_str());
      destroyCache(c);
    }
    c = next;
  }
  return 0;
}

}  // namespace

int load_all_attr_caches(_Backend* be) {
  if (int rc = resolveIdentities(be)) return rc;
  int noRoom = 0, rc = 0;
  // Each round searches from the head again, since loadOne releases the lock and may remove
  // caches, which makes a saved position useless. A successful round leaves its cache loaded or
  // gone, so the loop ends.
  for (;;) {
    attrCache* next = nullptr;
    {
      CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
      if ((rc = lock.lockit())) return rc;
      for (attrCache* c = chain(be); c && !next; c = c->next)
        if (c->state == AC_NOT_LOADED) next = c;
    }
    if (!next || (rc = loadOne(be, next, &noRoom))) break;
  }
  // This message is for the case where some caches did fit; on a first load,
  // load_attribute_caching reports an empty chain itself.
  if (noRoom && chain(be)) PrintMessage(2, 2, 27);
  return rc;
}

// The parent lookaside has to be in place before attribute caches are loaded. If it is missing,
// cannot be built or does not fit, caching is given up as a whole.
int load_attribute_caching(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 1;
  if (ri->plookaside && static_cast<parentLookaside*>(ri->plookaside)->state != AC_NOT_LOADED) {
    // A later configuration: the lookaside stays, new caches load.
    auto* pl = static_cast<parentLookaside*>(ri->plookaside);
    // If the lookaside alone exceeds the new limit, there is no room for any attribute cache, so
    // everything goes.
    if (be->be_attr_cache_limit < static_cast<long>(pl->bytes)) {
      PrintMessage(2, 2, 23);
      return remove_attribute_caching(be);
    }
    {
      CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
      if (lock.lockit() == 0)
        for (attrCache* c = chain(be); c;) {
          attrCache* next = c->next;
          // Removes the caches that apply_attr_cache_config marked as failed. Their bytes are
          // given back before the new caches are loaded, so that those can use the room.
          if (c->state == AC_FAILED) {
            unchain_attr_cache(be, c);
            be->be_attr_cache_bytes -= c->size;
            giveBackIdentity(be, c);
            destroyCache(c);
          }
          c = next;
        }
    }
    int rc = load_all_attr_caches(be);
    if (rc) PrintMessage(2, 2, 24);
    if (be->be_attr_cache_bytes > be->be_attr_cache_limit) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "load_attribute_caching: actual cache size > requested, size, removing caches.\n");
      attr_cache_reduce_memory_used(be, nullptr);
    }
    return rc;
  }
  if (int rc = create_parentLookaside(be)) {
    PrintMessage(2, 2, 24);
    remove_attribute_caching(be);
    return rc;
  }
  // Creation can return 0 and still leave no lookaside. The message is printed only if caches had
  // been asked for.
  if (!ri->plookaside) {
    if (chain(be)) PrintMessage(2, 2, 23);
    return remove_attribute_caching(be);
  }
  int removed = 0;
  int rc = load_parentLookaside(be, &removed);
  if (rc) {
    PrintMessage(2, 2, removed ? 23 : 24);
    return rc;
  }
  // The lookaside was dropped without an error, so no attribute cache is loaded and the call still
  // counts as successful.
  if (removed) {
    PrintMessage(2, 2, 23);
    return 0;
  }
  rc = load_all_attr_caches(be);
  if (rc) PrintMessage(2, 2, 24);
  if (chain(be)) {
    char* bypass = ldap_getenv("ATTRIBUTE_CACHE_BYPASS");
    // An unset variable gives 0, and so does text that does not start with a number.
    be->be_attr_cache_bypass = bypass ? atoi(bypass) : 0;
    free(bypass);
  } else if (ri->plookaside) {
    PrintMessage(2, 2, 23);
    remove_attribute_caching(be);
  }
  return rc;
}

// Works in two ways. With c given, that cache is unchained and freed. With c null, the least used
// cache is evicted, but only while the budget is exceeded; otherwise the result is 1 and nothing
// changes. A caller that works on a cache itself passes it through own.
int free_one_attr_cache(_Backend* be, attrCache* c, int wait, attrCache** own) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  bool forMemory = false;
  attrCache* victim = c;
  if (victim) {
    unchain_attr_cache(be, victim);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Freeing attr cache %s.\n", cacheName(victim));
  } else {
    if (be->be_attr_cache_bytes <= be->be_attr_cache_limit || !chain(be)) return 1;
    // On equal counts the later cache in the chain wins: with counts 5, 2 and 2 the third one is
    // chosen.
    for (attrCache* x = chain(be); x; x = x->next)
      if (!victim || x->ident.usecount <= victim->ident.usecount) victim = x;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Freeing least used attr cache %s.\n", cacheName(victim));
    const bool mine = own && *own == victim;
    if (victim->state != AC_FAILED)
      if (int rc = attr_cache_set_to_failed(be, &lock, victim, mine ? 0 : 1, 0)) return rc;
    unchain_attr_cache(be, victim);
    forMemory = true;
  }
  // Other users must finish before the memory goes. A caller that is itself the updater of the
  // victim is exempt, since it would otherwise wait for itself forever.
  while (wait && victim->state != AC_IDLE && victim->state != AC_FAILED &&
         !(own && *own == victim && victim->state == AC_UPDATER))
    if (int rc = lock.lockerwait()) return rc;
  be->be_attr_cache_bytes -= victim->size;
  lock.condbroadcast();
  lock.unlockit();
  // Only a cache evicted for memory keeps its use count as a candidate. Both calls read the
  // victim, so they come before the destroy.
  if (forMemory) {
    giveBackIdentity(be, victim);
    PrintMessage(2, 2, 28, victim->name.c_str());
  }
  // Clearing the caller's pointer tells it that its own cache is gone.
  if (own && *own == victim) *own = nullptr;
  destroyCache(victim);
  return 0;
}

// Frees only caches in the failed state, so those meant to go must be marked first. The lock is
// dropped between finding one and freeing it because free_one_attr_cache takes it itself.
int free_all_attr_caches(_Backend* be, int wait) {
  for (;;) {
    attrCache* failed = nullptr;
    {
      CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
      if (int rc = lock.lockit()) return rc;
      for (attrCache* c = chain(be); c && !failed; c = c->next)
        if (c->state == AC_FAILED) failed = c;
      if (!failed) return 0;
    }
    if (int rc = free_one_attr_cache(be, failed, wait, nullptr)) return rc;
  }
}

int attr_cache_reduce_memory_used(_Backend* be, attrCache** own) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  while (be->be_attr_cache_bytes > be->be_attr_cache_limit && chain(be)) {
    lock.unlockit();
    // The result is not used; the loop condition reads the byte count and the chain afresh under
    // the lock.
    free_one_attr_cache(be, nullptr, 1, own);
    if (int rc = lock.lockit()) return rc;
  }
  if (chain(be)) return 0;
  // No cache left: the lookaside has nothing to serve.
  rdbminfo* ri = rdbm_info(be);
  bool existed = false;
  if (int rc = fail_parentLookaside(ri, &existed)) return rc;
  // There was no lookaside to fail, so nothing is left to free or report.
  if (!existed) return 0;
  be->be_attr_cache_bytes = 0;
  lock.unlockit();
  free_parentLookaside(be, 1);
  RDBM_DEBUG(RDBM_LEVEL_TRACE,
             "AC: The parent lookaside has been removed because no attr caches exist due to lack of memory.\n");
  PrintMessage(2, 2, 23);
  return 0;
}

// The order matters: the lookaside and the caches are first marked as failed, then freed. Without
// the marking, free_all_attr_caches would pass over caches that are still live.
int remove_attribute_caching(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 1;
  bool existed = false;
  if (int rc = fail_parentLookaside(ri, &existed)) return rc;
  {
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    if (int rc = lock.lockit()) return rc;
    attr_cache_set_to_failed(be, &lock, nullptr, 1, 0);
  }
  free_all_attr_caches(be, 1);
  free_parentLookaside(be, 1);
  {
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    if (lock.lockit() == 0) be->be_attr_cache_bytes = 0;
  }
  pthread_mutex_lock(&ri->candidates_mutex);
  // The collected use counts are dropped too, so counting starts from nothing if caching is
  // configured again.
  avl_free(ri->attr_cache_candidates, free);
  ri->attr_cache_candidates = nullptr;
  pthread_mutex_unlock(&ri->candidates_mutex);
  return 0;
}

// Exactly one of used and freed must be given. With used, an uncached attribute's count goes up by
// one, or a candidate starts at 1; with freed, the identity of a cache about to be destroyed is
// copied in with its count.
int attr_cache_update_candidates(rdbminfo* ri, asyntaxinfo* used, attrCacheIdentity* freed) {
  if (!ri || (used == nullptr) == (freed == nullptr)) return 1;
  pthread_mutex_lock(&ri->candidates_mutex);
  int rc = 0;
  if (used) {
    if (cacheable(used) && used->asi_names && used->asi_names[0]) {
      attrCacheIdentity probe{used->asi_names[0], 0, 0, 0};
      if (auto* c = static_cast<attrCacheIdentity*>(avl_find(ri->attr_cache_candidates, &probe, candidateCmp))) {
        ++c->usecount;
      } else if (attrCacheIdentity* n = newCandidate(
                     used->asi_names[0], used->asi_wellknown == ATTR_WK_NONE ? -1 : used->asi_wellknown, 1)) {
        // Duplicates are refused rather than replaced, and a refused node still belongs to this
        // function.
        if ((rc = avl_insert(&ri->attr_cache_candidates, n, candidateCmp, avl_dup_error))) free(n);
      } else {
        rc = 90;
      }
    }
  } else if (cacheable(ldcf_api_attr_get_info(freed->name, 0))) {
    attrCacheIdentity* n = newCandidate(freed->name, freed->number, freed->usecount);
    if (!n)
      rc = 90;
    else if ((rc = avl_insert(&ri->attr_cache_candidates, n, candidateCmp, avl_dup_error)))
      free(n);
  }
  pthread_mutex_unlock(&ri->candidates_mutex);
  return rc;
}

int attr_cache_candidate_count(rdbminfo* ri, const char* name) {
  // A result of -1 means that there is no such candidate, which differs from any stored count.
  if (!ri || !name) return -1;
  attrCacheIdentity probe{const_cast<char*>(name), 0, 0, 0};
  pthread_mutex_lock(&ri->candidates_mutex);
  auto* c = static_cast<attrCacheIdentity*>(avl_find(ri->attr_cache_candidates, &probe, candidateCmp));
  int n = c ? c->usecount : -1;
  pthread_mutex_unlock(&ri->candidates_mutex);
  return n;
}

// The caller already holds the cache mutex through held, which is passed on when caches are marked
// as failed. Setting off to 1 asks the caller to remove caching altogether.
int apply_attr_cache_config(_Backend* be, const char* sizeText, char** types, int* off, CacheLocker* held) {
  if (!be || !off || !held) return 1;
  *off = 0;
  if (sizeText && strcmp(sizeText, "0") != 0) {
    // Base 0 accepts prefixes: 1000 is decimal, 0x10 is 16 and 010 is 8. Text that yields zero
    // without being exactly "0" is an error, while a missing size or "0" turns caching off.
    unsigned long kb = strtoul(sizeText, nullptr, 0);
    if (kb == 0) {
      be->be_attr_cache_limit = 0;
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_attr_cache_config: not a valid unsigned long!");
      return 21;
    }
    // The setting is in units of 1024 bytes, so 1000 gives 1024000. From 4194303 upward the limit
    // is held at 4294967295.
    be->be_attr_cache_limit = kb < 4194303UL ? static_cast<long>(kb * 1024) : 4294967295L;
  } else {
    be->be_attr_cache_limit = 0;
  }
  if (!types || !types[0] || be->be_attr_cache_limit == 0) {
    *off = 1;
    return 0;
  }
  // Caches no longer configured go; their use counts go back.
  for (attrCache* c = chain(be); c; c = c->next) {
    bool wanted = false;
    for (char** t = types; *t && !wanted; ++t) {
      asyntaxinfo* info = ldcf_api_attr_get_info(*t, 0);
      if (!info || !c->ident.name) continue;
      int number = info->asi_wellknown == ATTR_WK_NONE ? -1 : info->asi_wellknown;
      // Well-known attributes are matched by number. The others all share -1, so their first name
      // decides, which also lets a configured alias match.
      wanted = number == -1 ? (c->ident.number == -1 && strcmp(c->ident.name, info->asi_names[0]) == 0)
                            : c->ident.number == number;
    }
    if (!wanted && c->state != AC_FAILED) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "get_attr_cache_config: changing state of attribute cache for (%s)\n",
                 cacheName(c));
      // Only the state changes here; load_attribute_caching later unchains the cache and returns
      // its use count.
      attr_cache_set_to_failed(be, held, c, 1, 0);
    }
  }
  for (char** t = types; *t; ++t) {
    asyntaxinfo* info = ldcf_api_attr_get_info(*t, 0);
    if (!info) {
      PrintMessage(2, 2, 26, *t);
      continue;
    }
    attrCache* existing = attr_cache_find(be, info);
    // A failed cache is on its way out and does not count as present, so a fresh one is created
    // for the type.
    if (existing && existing->state != AC_FAILED) continue;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "get_attr_cache_config: adding attribute cache for (%s)\n", *t);
    if (int rc = create_base_one_attr_cache(be, *t)) return rc;
  }
  return 0;
}

int get_attr_cache_config(_Backend* be, int* off, CacheLocker* held) {
  if (!be || !off) return 1;
  if (!be->be_config_entry_dn) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_attr_cache_config: be->be_config_entry_dn is NULL!\n");
    return 1;
  }
  char size[] = "orv-slapdCachedAttributeSize", types[] = "orv-slapdCachedAttribute";
  char* attrs[] = {size, types, nullptr};
  slapi_pblock* pb = slapi_search_internal(be->be_config_entry_dn, 0, "(objectclass=*)", nullptr, attrs, 0);
  if (!pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_attr_cache_config: Search internal failed for dn=%s\n", be->be_config_entry_dn);
    return 1;
  }
  int rc = 0, count = 0;
  entry** entries = nullptr;
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_get(pb, SLAPI_NENTRIES, &count);
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries);
  int out = 0;
  if (rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_attr_cache_config: Search internal failed with rc=%d for dn=%s\n", rc,
               be->be_config_entry_dn);
    out = rc;
  } else if (count == 0) {
    // The result stays 0 and off is left alone, so the loader carries on with the settings the
    // backend already has.
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "entry %s does not exist!", be->be_config_entry_dn);
  } else if (!entries || !entries[0]) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_attr_cache_config: entry %s does not exist!", be->be_config_entry_dn);
    out = 32;
  } else {
    attr* s = attr_find(entries[0], size, 0, nullptr);
    attr* t = attr_find(entries[0], types, 0, nullptr);
    std::vector<char*> names;
    // The names point into the search result, so they must be used before it is freed below. The
    // closing null ends the list.
    for (berval** v = t ? t->a_vals : nullptr; v && *v; ++v) names.push_back((*v)->bv_val);
    names.push_back(nullptr);
    out = apply_attr_cache_config(be, s && s->a_vals && s->a_vals[0] ? s->a_vals[0]->bv_val : nullptr, names.data(),
                                  off, held);
  }
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
  return out;
}

// The loader: waits for the server, then reads the configuration and
// loads until no newer configuration is pending.
void* rdbm_attr_cache_loader_thread(void* arg) {
  _Backend* be = static_cast<_Backend*>(arg);
  while (__atomic_load_n(&g_server_state, __ATOMIC_ACQUIRE) == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_attr_cache_loader_thread: wait 5 seconds for server to finish coming up\n");
    struct timespec pause {0, 100 * 1000 * 1000};
    // Polls the server state every 100 milliseconds.
    nanosleep(&pause, nullptr);
  }
  rdbminfo* ri = rdbm_info(be);
  // The exits of this thread go through here, so the configuration state returns to 0 and waiters
  // are woken. It locks the cache mutex itself and must not be called with that mutex held.
  auto finish = [&]() {
    if (!be || !ri) return;
    pthread_mutex_lock(&be->be_attr_cache_mutex);
    ri->attr_cache_config_state = 0;
    pthread_cond_broadcast(&be->be_attr_cache_cond);
    pthread_mutex_unlock(&be->be_attr_cache_mutex);
  };
  if (g_safe_mode == 1 || !be || !ri) {
    finish();
    return nullptr;
  }
  struct ThreadRecord {
    _Backend* be;
  };
  auto* tsd = static_cast<ThreadRecord*>(calloc(1, sizeof(ThreadRecord)));
  if (!tsd) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_cache_loader_thread: allocation failed in file %s near line %d\n",
               __FILE__, __LINE__);
    PrintMessage(0, 8, 7);
    finish();
    return nullptr;
  }
  tsd->be = be;
  if (int err = pthread_setspecific(svrthread_key, tsd)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_cache_loader_thread: pthread_set_specific rc=%d in file %s near line %d\n",
               err, __FILE__, __LINE__);
    PrintMessage(0, 8, 97, err);
  }
  bool again = true;
  while (again && __atomic_load_n(&g_server_state, __ATOMIC_ACQUIRE) == 1) {
    int off = 0, rc;
    {
      CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
      if (lock.lockit()) break;
      // The state becomes 1 under the same lock that covers the reading of the configuration. A
      // change announced later can then set it to 2, which is noticed after loading.
      ri->attr_cache_config_state = 1;
      rc = get_attr_cache_config(be, &off, &lock);
      int urc = lock.unlockit();
      if (!rc) rc = urc;
    }
    // An error in the configuration has the same effect as switching caching off, apart from the
    // extra message.
    if (rc || off) {
      remove_attribute_caching(be);
      if (rc) PrintMessage(2, 2, 24);
    } else {
      load_attribute_caching(be);
    }
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    if (int err = lock.lockit()) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_attr_cache_loader_thread: error (%d) locking be_attr_cache_mutex.\n", err);
      break;
    }
    // The next round sets the state back to 1 and reads everything again, so a change that arrived
    // during loading is not lost.
    if (ri->attr_cache_config_state == 2) continue;  // a newer configuration arrived
    if (ri->attr_cache_config_state != 1)
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "rdbm_attr_cache_loader_thread: illegal state: attr_cache_config_state=%d. Reset config_state and "
                 "exit thread.\n",
                 ri->attr_cache_config_state);
    again = false;
  }
  finish();
  // The thread's slot is cleared before the record is freed, so it does not keep pointing at
  // released memory.
  pthread_setspecific(svrthread_key, nullptr);
  free(tsd);
  return nullptr;
}

// The host's announcement that the configuration changed: a loader starts
// (or the running one reads the configuration once more).
int rdbm_update_attr_cache_config(_Backend* be) { return rdbm_change_attr_cache_config(be); }
