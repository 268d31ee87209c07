// attr_cache.cpp - attribute cache records, hashes, states and memory
// accounting, and the parent lookaside.
#include "store/search/include/attr_cache.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "support/include/catmsg.h"

// ---- CacheLocker ----

int CacheLocker::lockit() {
  int rc = pthread_mutex_lock(m_);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Could not get lock in attr cache or pl lookaside.\n");
    return rc;
  }
  locked_ = true;
  return 0;
}

int CacheLocker::unlockit() {
  if (!locked_) return 0;
  locked_ = false;
  int rc = pthread_mutex_unlock(m_);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Could not unlock attr cache or pl lookaside.\n");
  return rc;
}

// Must be called with the lock held. The mutex is released while waiting, so cache states, the
// chain and the lookaside pointer can have changed on return, and callers test them again.
int CacheLocker::lockerwait() {
  if (!locked_ || !c_) return 1;
  int rc = pthread_cond_wait(c_, m_);
  if (rc) {
    locked_ = false;
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Condition wait failed for attr cache or pl lookaside.\n");
  }
  return rc;
}

int CacheLocker::condbroadcast() {
  int rc = c_ ? pthread_cond_broadcast(c_) : 0;
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Could not broadcast attr cache or pl lookaside.\n");
  return rc;
}

namespace {

attrCache*& chain(_Backend* be) { return reinterpret_cast<attrCache*&>(be->be_attr_cache_chain); }

int numberOf(const asyntaxinfo* info) { return info->asi_wellknown == ATTR_WK_NONE ? -1 : info->asi_wellknown; }

const char* firstName(const asyntaxinfo* info) {
  return info && info->asi_names && info->asi_names[0] ? info->asi_names[0] : "";
}

// Such attributes are cached by eid alone: one record per entry, nothing in byValue or
// valueCounts, and half the memory charge. A null info counts as having values.
bool noValueColumn(const asyntaxinfo* info) { return info && (info->asi_syntax & SYNTAX_BIN); }

const char* cacheName(const attrCache* c) { return c->ident.name ? c->ident.name : c->name.c_str(); }

// Copies the value into a new record. A terminator is added but not counted: "abc" takes 4 bytes
// and has length 3. A null value is stored as an empty one, and sameValue treats the two alike.
ac_node* newRecord(uint32_t eid, const berval* value) {
  auto* r = static_cast<ac_node*>(calloc(1, sizeof(ac_node)));
  if (!r) return nullptr;
  r->eid = eid;
  size_t len = value && value->bv_val ? value->bv_len : 0;
  r->value.bv_val = static_cast<char*>(malloc(len + 1));
  if (!r->value.bv_val) {
    free(r);
    return nullptr;
  }
  if (len) memcpy(r->value.bv_val, value->bv_val, len);
  r->value.bv_val[len] = 0;
  r->value.bv_len = len;
  return r;
}

void freeRecord(ac_node* r) {
  if (!r) return;
  free(r->value.bv_val);
  free(r);
}

bool sameValue(const ac_node* r, const berval* v) {
  size_t len = v && v->bv_val ? v->bv_len : 0;
  return r->value.bv_len == len && (len == 0 || memcmp(r->value.bv_val, v->bv_val, len) == 0);
}

uint32_t valueKey(const berval* v) {
  if (!v || !v->bv_val) return 0;
  std::string text(v->bv_val, v->bv_len);
  return ac_hash_value(text.c_str());
}

// Unlinks one record from the value hash.
void dropValueNode(attrCache* c, ac_node* r) {
  // The key is computed from the record's own value, so this has to run before freeRecord. Records
  // sharing a key are told apart by address.
  uint32_t key = valueKey(&r->value);
  auto range = c->byValue.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == r) {
      c->byValue.erase(it);
      break;
    }
  auto n = c->valueCounts.find(key);
  if (n != c->valueCounts.end() && --n->second == 0) c->valueCounts.erase(n);
}

}  // namespace

// Takes no lock; attr_cache_lock_and_set_to_failed calls it with the backend's cache mutex held.
// Because the links are cleared, unlinking a cache that is already out of the chain changes
// nothing. The cache itself is not freed.
void unchain_attr_cache(_Backend* be, attrCache* c) {
  if (c->prev)
    c->prev->next = c->next;
  else if (chain(be) == c)
    chain(be) = c->next;
  if (c->next) c->next->prev = c->prev;
  c->next = c->prev = nullptr;
}

// Waits until the lookaside is idle, not loaded or already failed, then marks it failed. The
// pointer is read again after each wait because free_parentLookaside may have cleared it; existed
// then stays false and 0 is returned.
int fail_parentLookaside(rdbminfo* ri, bool* existed) {
  *existed = false;
  CacheLocker pl(&ri->attr_cache_mutex, &ri->attr_cache_cond);
  if (int rc = pl.lockit()) return rc;
  auto* p = static_cast<parentLookaside*>(ri->plookaside);
  while (p && p->state != AC_IDLE && p->state != AC_NOT_LOADED && p->state != AC_FAILED) {
    if (int rc = pl.lockerwait()) return rc;
    p = static_cast<parentLookaside*>(ri->plookaside);
  }
  if (!p) return 0;
  *existed = true;
  p->state = AC_FAILED;
  return pl.condbroadcast();
}

// ---- Structures ----

uint32_t ac_hash_value(const char* text) {
  if (!text) return 0;
  // Each character shifts the hash left by 4 bits; whatever reaches the top four bits is folded
  // back in and cleared, so the result stays below 2^28. For "ab" it is 97, then 97 * 16 + 98 =
  // 1650.
  uint32_t h = 0;
  for (const char* p = text; *p; ++p) {
    // The cast to signed char makes the result the same whether plain char is signed or not. Byte
    // 0xE9 adds -23: as the first character it gives 0xFFFFFFE9, which folds to 0x0FFFFF19.
    h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// Takes no lock, so the caller has to keep the chain stable, as attr_cache_find_and_read_lock
// does. Attributes with a well-known number match on the number, others on the exact first name. A
// cache whose identity was not resolved is never found.
attrCache* attr_cache_find(_Backend* be, asyntaxinfo* info) {
  if (!be || !info) return nullptr;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Trying to find attr cache for %s.\n", firstName(info));
  const int number = numberOf(info);
  const char* name = firstName(info);
  for (attrCache* c = chain(be); c; c = c->next) {
    if (!c->ident.name) continue;
    if (number == -1 ? (c->ident.number == -1 && strcmp(c->ident.name, name) == 0) : c->ident.number == number)
      return c;
  }
  return nullptr;
}

// A return of 0 with *out null means there is no usable cache, which is not an error. On success
// the state is raised by one as a reader count, and attr_cache_release_lock has to be called once
// to undo it. The chain is searched again after each wait, since the cache may have been unlinked
// meanwhile.
int attr_cache_find_and_read_lock(_Backend* be, asyntaxinfo* info, attrCache** out) {
  if (!be || !info || !out) return 1;
  *out = nullptr;
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  for (;;) {
    attrCache* c = attr_cache_find(be, info);
    if (!c || c->state == AC_NOT_LOADED || c->state == AC_FAILED || c->state == AC_APPLYING) return 0;
    if (c->state == AC_UPDATER) {
      if (int rc = lock.lockerwait()) return rc;
      continue;
    }
    ++c->state;
    *out = c;
    return 0;
  }
}

// Ends either kind of hold. An updater's goes back to idle, while a positive state is a number of
// readers and drops by one: 3, 2, 1, 0 as three readers leave. Only a reader's release can raise
// usecount.
int attr_cache_release_lock(_Backend* be, attrCache* c, int countUse) {
  if (!be || !c) return 1;
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Releasing lock for attr cache for %s.  Lock held = %d.\n", cacheName(c), c->state);
  if (c->state == AC_UPDATER) {
    c->state = AC_IDLE;
  } else if (c->state > 0) {
    --c->state;
    if (countUse == 1) ++c->ident.usecount;
  }
  return lock.condbroadcast();
}

int create_base_one_attr_cache(_Backend* be, const char* name) {
  if (!be || !name) return 1;
  attrCache* c = new (std::nothrow) attrCache();
  if (!c) return 90;
  c->identity = &c->ident;
  c->name = name;
  c->state = AC_NOT_LOADED;
  // The identity is resolved at once, so updates that arrive before the
  // load find the cache and are queued.
  if (asyntaxinfo* info = ldcf_api_attr_get_info(name, 0)) {
    c->ident.name = strdup(firstName(info));
    if (!c->ident.name) {
      delete c;
      return 90;
    }
    c->ident.namelen = static_cast<int32_t>(strlen(c->ident.name));
    c->ident.number = numberOf(info);
  }
  // The fixed cost is the structure and both names with their terminators, so 6 bytes beyond the
  // structure if both are "cn". ac_hash_flush goes back to the same sum, and the two must stay
  // alike.
  c->size = static_cast<long>(sizeof(attrCache) + strlen(name) + 1 + c->ident.namelen + 1);
  attrCache** tail = &chain(be);
  attrCache* prev = nullptr;
  while (*tail) {
    prev = *tail;
    tail = &(*tail)->next;
  }
  *tail = c;
  c->prev = prev;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: created base one attr cache for %s.\n", name);
  return 0;
}

// Fails one cache, or the whole chain when c is null. held must be locked, as lockerwait refuses
// otherwise. Readers are waited for; so is an updater unless waitForUpdater is 0, which lets a
// thread that is itself the updater fail its cache without waiting for itself. The whole chain
// cannot be failed with waitForUpdater 0.
int attr_cache_set_to_failed(_Backend* be, CacheLocker* held, attrCache* c, int waitForUpdater, int print) {
  if (!be || !held) return 1;
  auto settled = [&](int s) {
    return s == AC_IDLE || s == AC_NOT_LOADED || s == AC_FAILED || s == AC_APPLYING || (!waitForUpdater && s == AC_UPDATER);
  };
  if (c) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Setting attr cache %s to FAILED.\n", cacheName(c));
    while (!settled(c->state))
      if (int rc = held->lockerwait()) return rc;
    c->state = AC_FAILED;
  } else {
    if (!waitForUpdater) return 1;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Setting all attr caches to FAILED.\n");
    for (attrCache* x = chain(be); x;) {
      if (settled(x->state)) {
        x->state = AC_FAILED;
        x = x->next;
        continue;
      }
      if (int rc = held->lockerwait()) return rc;
      // The chain may have changed during the wait, so the pass starts over; caches already failed
      // count as settled and are passed at once.
      x = chain(be);
    }
  }
  held->condbroadcast();
  if (print == 1) PrintMessage(2, 2, 29, c ? c->name.c_str() : "");
  return 0;
}

int attr_cache_lock_and_set_to_failed(_Backend* be, attrCache* c, bool unlinkIt) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  // Unlinked before any wait, so no new reader can find the cache while the current ones finish.
  if (unlinkIt) unchain_attr_cache(be, c);
  return attr_cache_set_to_failed(be, &lock, c, 0, 1);
}

// Adds one value for an entry. Once there is a cache, a record passed in belongs to this function:
// it is stored, or freed when an attribute cached by eid alone already has the eid or when memory
// runs out. With a record given, value serves only the trace. Running out of memory unlinks the
// cache, marks it failed and returns 90, so lookups do not find an incomplete cache.
int ac_hash_put(attrCache** cp, uint32_t eid, const berval* value, ac_node* record, _Backend* be, asyntaxinfo* info,
                int account) {
  attrCache* c = cp ? *cp : nullptr;
  if (!c) return 0;
  const bool bin = noValueColumn(info);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Putting to attr cache %s for value %s.\n", cacheName(c),
             value && value->bv_val && value->bv_len ? "VALUE" : "NULL");
  if (bin && c->byEid.count(eid)) {
    freeRecord(record);
    return 0;
  }
  ac_node* r = record;
  try {
    if (!r && !(r = newRecord(eid, bin ? nullptr : value))) throw std::bad_alloc();
    r->eid = eid;
    c->byEid.emplace(eid, r);
    if (!bin) {
      uint32_t key = valueKey(&r->value);
      try {
        c->byValue.emplace(key, r);
        ++c->valueCounts[key];
      } catch (...) {
        // The outer handler frees the record, so byEid must not keep a pointer to it. Other values
        // of the same eid stay, hence the comparison by address.
        auto range = c->byEid.equal_range(eid);
        for (auto it = range.first; it != range.second; ++it)
          if (it->second == r) {
            c->byEid.erase(it);
            break;
          }
        throw;
      }
    }
  } catch (...) {
    freeRecord(r);
    attr_cache_lock_and_set_to_failed(be, c, true);
    return 90;
  }
  // A flat charge per record, whatever the value's length. The delete functions subtract the same
  // amounts, so a change here has to be made there too.
  long bytes = bin ? AC_VALUE_COST / 2 : AC_VALUE_COST;
  c->size += bytes;
  if (account == 1) {
    int reduced = 0;
    return attr_cache_increment_and_check_size(be, bytes, &reduced, cp);
  }
  return 0;
}

// For an entry with several values this gives just one of them. The record stays owned by the
// cache.
ac_node* ac_hash_get_by_eid(attrCache* c, uint32_t eid) {
  if (!c) return nullptr;
  auto it = c->byEid.find(eid);
  return it == c->byEid.end() ? nullptr : it->second;
}

ac_node* ac_hash_get_by_eid_value(attrCache* c, uint32_t eid, const berval* value) {
  if (!c) return nullptr;
  auto range = c->byEid.equal_range(eid);
  for (auto it = range.first; it != range.second; ++it)
    if (sameValue(it->second, value)) return it->second;
  return nullptr;
}

unsigned long ac_hash_get_count_by_value(attrCache* c, const berval* value) {
  if (!c) return 0;
  auto it = c->valueCounts.find(valueKey(value));
  return it == c->valueCounts.end() ? 0 : it->second;
}

unsigned long ac_hash_get_hash_count(attrCache* c) { return c ? c->byEid.size() : 0; }

int ac_hash_delete_all_values(_Backend* be, attrCache* c, uint32_t eid, asyntaxinfo* info, int account) {
  if (!c) return 0;
  const bool bin = noValueColumn(info);
  long bytes = 0;
  auto range = c->byEid.equal_range(eid);
  for (auto it = range.first; it != range.second; ++it) {
    // The value hash is searched through the record's value, so it comes before the free. byEid is
    // erased only after the loop, because the loop is walking it.
    if (!bin) dropValueNode(c, it->second);
    freeRecord(it->second);
    bytes += bin ? AC_VALUE_COST / 2 : AC_VALUE_COST;
  }
  c->byEid.erase(range.first, range.second);
  c->size -= bytes;
  return account == 1 && bytes ? attr_cache_decrement_size(be, bytes) : 0;
}

int ac_hash_delete_one_value(_Backend* be, attrCache* c, uint32_t eid, const berval* value, asyntaxinfo* info,
                             int account) {
  if (!c) return 0;
  // Values carry their length and no terminator.
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Deleting one value in attrcache %s for value %.*s.\n", cacheName(c),
             value && value->bv_val ? static_cast<int>(value->bv_len) : 4,
             value && value->bv_val ? value->bv_val : "NULL");
  const bool bin = noValueColumn(info);
  auto range = c->byEid.equal_range(eid);
  for (auto it = range.first; it != range.second; ++it) {
    // An attribute cached by eid alone has one record per entry, so that one is removed whatever
    // value was passed. A value that is not cached ends in a return of 0.
    if (!bin && !sameValue(it->second, value)) continue;
    if (!bin) dropValueNode(c, it->second);
    freeRecord(it->second);
    c->byEid.erase(it);
    long bytes = bin ? AC_VALUE_COST / 2 : AC_VALUE_COST;
    c->size -= bytes;
    return account == 1 ? attr_cache_decrement_size(be, bytes) : 0;
  }
  return 0;
}

void ac_hash_flush(attrCache* c) {
  if (!c) return;
  // byValue points at the same records, so they are freed through byEid alone. The backend's byte
  // total is not adjusted here.
  for (auto& kv : c->byEid) freeRecord(kv.second);
  c->byEid.clear();
  c->byValue.clear();
  c->valueCounts.clear();
  c->size = static_cast<long>(sizeof(attrCache) + c->name.size() + 1 + c->ident.namelen + 1);
}

// Queues the update with its own copy of the value. If that fails the cache is marked failed,
// because a load that missed the update would end with wrong contents. No lock is taken here.
int add_to_loading_list(attrCache* c, uint32_t eid, const berval* value, int operation) {
  if (!c) return 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Adding to loading list for attr cache %s with value %.*s and operation %d.\n",
             cacheName(c), value && value->bv_val ? static_cast<int>(value->bv_len) : 4,
             value && value->bv_val ? value->bv_val : "NULL", operation);
  ac_node* r = newRecord(eid, value);
  try {
    if (!r) throw std::bad_alloc();
    c->loading.push_back({operation, r});
  } catch (...) {
    freeRecord(r);
    c->state = AC_FAILED;
    return 90;
  }
  return 0;
}

// Builds the text form under which a value is hashed. Success can leave *out null: the value is an
// integer and is used as given. Otherwise the caller owns both the berval and its bytes, which are
// separate allocations. The syntax bits are tested in order, so boolean wins over time and time
// over integer.
int attr_cache_normalize_for_hash(const berval* in, berval** out, unsigned syntax) {
  if (!out) return 1;
  *out = nullptr;
  if (!in || !in->bv_val) return 1;
  std::string text(in->bv_val, in->bv_len);
  std::string result;
  if (syntax & SYNTAX_BOOL) {
    if (strcasecmp(text.c_str(), "TRUE") == 0)
      result = "1";
    else if (strcasecmp(text.c_str(), "FALSE") == 0)
      result = "0";
    else
      return 21;
  } else if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    int rc = 0;
    auto* ts = static_cast<TIMESTAMP_STRUCT*>(str2syntaxvalue(text.c_str(), static_cast<int>(syntax), &rc));
    if (rc || !ts) {
      free(ts);
      return rc ? rc : 21;
    }
    char buf[32];
    // The fraction is in nanoseconds and is cut to microseconds: 123456789 prints as 123456. With
    // a four-digit year the text has 26 characters; text that does not fit the buffer is refused
    // rather than hashed cut short.
    int n = snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d.%02d.%02d.%06d", ts->year, ts->month, ts->day, ts->hour,
                     ts->minute, ts->second, static_cast<int>(ts->fraction / 1000));
    free(ts);
    if (n < 0 || n > 31) return 1;
    result = buf;
  } else if (syntax & SYNTAX_INT) {
    return 0;  // integers are hashed as given
  } else {
    char* norm = nullptr;
    int rc = value_normalize_for_tables(text.c_str(), &norm, static_cast<int>(syntax));
    if (rc) return rc;
    result = norm ? norm : "";
    free(norm);
  }
  auto* b = static_cast<berval*>(calloc(1, sizeof(berval)));
  char* bytes = static_cast<char*>(malloc(result.size() + 1));
  if (!b || !bytes) {
    free(b);
    free(bytes);
    return 90;
  }
  memcpy(bytes, result.c_str(), result.size() + 1);
  b->bv_val = bytes;
  b->bv_len = result.size();
  *out = b;
  return 0;
}

// With a limit of 1000 and 990 in use, adding 10 returns at once and adding 11 starts a reduction.
// *reduced is written only when that succeeds, so the caller sets it to 0 beforehand, as
// ac_hash_put does.
int attr_cache_increment_and_check_size(_Backend* be, long n, int* reduced, attrCache** own) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  be->be_attr_cache_bytes += n;
  if (be->be_attr_cache_bytes <= be->be_attr_cache_limit) return 0;
  lock.unlockit();
  int rc = attr_cache_reduce_memory_used(be, own);
  if (rc == 0 && reduced) *reduced = 1;
  return rc;
}

int attr_cache_decrement_size(_Backend* be, long n) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  be->be_attr_cache_bytes -= n;
  return 0;
}

// ---- Parent lookaside ----

namespace {

parentLookaside*& lookaside(rdbminfo* ri) { return reinterpret_cast<parentLookaside*&>(ri->plookaside); }

// The lookaside has its own mutex and condition in rdbminfo, apart from the backend's pair that
// covers the byte total. accountBackend is called after this lock is dropped, so the two are not
// nested there.
struct PlLock : CacheLocker {
  explicit PlLock(rdbminfo* ri) : CacheLocker(&ri->attr_cache_mutex, &ri->attr_cache_cond) {}
};

void accountBackend(_Backend* be, long n) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (lock.lockit()) return;
  be->be_attr_cache_bytes += n;
}

// Operation 0 adds, 1 removes and 2 replaces. Adding an eid that is present keeps the old parent.
// A parent of 0xFFFFFFFF turns into -1, meaning none. An eid smaller than its parent, such as 5
// under 9, sets outOfOrder, which makes determineRelationship give up its shortcut on numbers.
void plApply(parentLookaside* pl, const pl_update& u) {
  if (u.operation == 1 || u.operation == 2) pl->parents.erase(u.eid);
  if ((u.operation == 0 || u.operation == 2) && !pl->parents.count(u.eid)) {
    int64_t parent = static_cast<int32_t>(u.parent);
    pl->parents.emplace(u.eid, parent);
    if (parent >= 0 && u.eid < static_cast<uint32_t>(parent)) pl->outOfOrder = true;
  }
}

long plBytes(const parentLookaside* pl) {
  return static_cast<long>(sizeof(parentLookaside) + pl->parents.size() * PL_NODE_COST);
}

}  // namespace

bool pl_ready(rdbminfo* ri) {
  if (!ri) return false;
  PlLock lock(ri);
  if (lock.lockit()) return false;
  parentLookaside* pl = lookaside(ri);
  // Depends on the numeric order of the state constants, so renumbering them can change the
  // answer.
  return pl && pl->state >= AC_UPDATER;
}

// Gives back one use; the broadcast wakes a free_parentLookaside that is waiting for users to
// reach zero.
void pl_release_user(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return;
  PlLock lock(ri);
  if (lock.lockit()) return;
  if (parentLookaside* pl = lookaside(ri)) {
    if (pl->users > 0) --pl->users;
    lock.condbroadcast();
  }
}

// Returns 0 without creating anything if a lookaside exists, the limit does not exceed the bare
// structure, or the cache chain is empty. A new one starts as not loaded, which makes
// update_parentLookaside queue changes until the load.
int create_parentLookaside(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 1;
  PlLock lock(ri);
  if (int rc = lock.lockit()) return rc;
  if (lookaside(ri)) return 0;
  if (be->be_attr_cache_limit <= static_cast<long>(sizeof(parentLookaside)) || !chain(be)) return 0;
  parentLookaside* pl = new (std::nothrow) parentLookaside();
  if (!pl) return 90;
  pl->state = AC_NOT_LOADED;
  lookaside(ri) = pl;
  return 0;
}

int load_parentLookaside(_Backend* be, int* removed) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !removed) return 1;
  *removed = 0;
  const char* table = ri->sys_tables[RDBM_SYS_ENTRY];
  int hashBytes = 0, buckets = 0, rows = 0, exists = 0;
  if (int rc = estimate_hash_size(be, table, 4096, 65536, 4, &hashBytes, &buckets, &rows, &exists, 256)) return rc;
  const long estimate = hashBytes + static_cast<long>(rows) * PL_NODE_COST + static_cast<long>(sizeof(parentLookaside));
  {
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    if (int rc = lock.lockit()) return rc;
    // A table too large for the limit is not an error: caching is removed, *removed tells the
    // caller, and the result is 0.
    if (be->be_attr_cache_limit <= estimate) {
      lock.unlockit();
      remove_attribute_caching(be);
      *removed = 1;
      return 0;
    }
  }
  // Read the table without the lookaside lock; updates meanwhile queue.
  connection_entry* ce = getODBCConnectionForThread(ri, 1);
  if (!ce) return 1;
  char sql[1024];
  int n = snprintf(sql, sizeof sql, "SELECT EID, PEID FROM %s ORDER BY EID FOR FETCH ONLY WITH CS", table);
  if (n < 0 || n > 1023) {
    give_thread_connection_back_to_pool(ri, ce);
    return 1;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER eid = 0, peid = 0, i1 = 0, i2 = 0;
  std::unordered_map<uint32_t, int64_t> rowsRead;
  bool outOfOrder = false;
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &eid, 0, &i1);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 2, SQL_C_LONG, &peid, 0, &i2);
  if (dbx_ok(rc)) rc = DBXExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  try {
    while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st))) {
      int64_t parent = i2 == SQL_NULL_DATA ? -1 : peid;
      rowsRead.emplace(static_cast<uint32_t>(eid), parent);
      if (parent >= 0 && static_cast<int64_t>(eid) < parent) outOfOrder = true;
    }
  } catch (...) {
    rc = DBX_NO_MEMORY;
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  // Done even after a failed read, to end the transaction before the connection goes back to the
  // pool. A commit error is reported only if the read itself succeeded.
  const int trc = DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT);
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, dbx_ok(trc) ? 0 : trc);
  rc = rc == DBX_NO_DATA ? 0 : dbx_to_ldap(rc);
  if (rc == 0 && !dbx_ok(trc)) rc = dbx_to_ldap(trc);

  PlLock lock(ri);
  if (int lrc = lock.lockit()) return lrc;
  parentLookaside* pl = lookaside(ri);
  if (!pl) return rc;
  if (rc || pl->state == AC_FAILED) {
    lock.unlockit();
    remove_attribute_caching(be);
    PrintMessage(2, 2, 24);
    return rc;
  }
  pl->parents.swap(rowsRead);
  pl->outOfOrder = pl->outOfOrder || outOfOrder;
  pl->state = PL_APPLYING;
  // The updates that came while the table was read, in arrival order.
  while (!pl->loading.empty()) {
    // A queued change may already be in the rows that were read. Replaying it then has no effect:
    // adding a present eid keeps it, and removing an absent one does nothing.
    pl_update u = pl->loading.front();
    pl->loading.pop_front();
    try {
      plApply(pl, u);
    } catch (...) {
      pl->state = AC_FAILED;
      break;
    }
  }
  if (pl->state == PL_APPLYING) pl->state = AC_IDLE;
  pl->bytes = static_cast<unsigned long>(plBytes(pl));
  const bool failed = pl->state == AC_FAILED;
  lock.condbroadcast();
  lock.unlockit();
  if (failed) {
    remove_attribute_caching(be);
    PrintMessage(2, 2, 24);
    return 90;
  }
  accountBackend(be, static_cast<long>(pl->bytes));
  if (be->be_attr_cache_bytes > be->be_attr_cache_limit) attr_cache_reduce_memory_used(be, nullptr);
  return 0;
}

// With wait set, this holds on until the lookaside is idle or failed and has no users. Without it
// the memory goes at once, so the caller must know that nobody is using it.
int free_parentLookaside(_Backend* be, int wait) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 1;
  PlLock lock(ri);
  if (int rc = lock.lockit()) return rc;
  parentLookaside* pl = lookaside(ri);
  if (!pl || pl->state == AC_APPLYING) return 0;
  while (wait && ((pl->state != AC_IDLE && pl->state != AC_FAILED) || pl->users != 0)) {
    if (int rc = lock.lockerwait()) return rc;
    pl = lookaside(ri);
    if (!pl || pl->state == AC_APPLYING) return 0;
  }
  pl->state = AC_APPLYING;  // being freed
  // Cleared under the lock and before the delete, so threads woken by the broadcast read null and
  // leave.
  lookaside(ri) = nullptr;
  lock.condbroadcast();
  lock.unlockit();
  delete pl;
  return 0;
}

// The state decides: before the load the change is queued, when failed or being freed it is
// dropped with 0, when idle it is applied, and otherwise the thread waits and looks again.
int update_parentLookaside(_Backend* be, unsigned long parent, unsigned long eid, int operation) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 0;
  PlLock lock(ri);
  if (int rc = lock.lockit()) return rc;
  for (;;) {
    parentLookaside* pl = lookaside(ri);
    if (!pl) return 0;
    const pl_update u{operation, static_cast<uint32_t>(parent), static_cast<uint32_t>(eid)};
    if (pl->state == AC_NOT_LOADED) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE,
                 "PL: Adding to parent lookaside loading list for eid = %d with parent %d, operation = %d.\n",
                 static_cast<int>(eid), static_cast<int>(parent), operation);
      try {
        pl->loading.push_back(u);
      } catch (...) {
        pl->state = AC_FAILED;
        return 90;
      }
      return 0;
    }
    if (pl->state == AC_FAILED || pl->state == AC_APPLYING) return 0;
    if (pl->state == AC_IDLE) {
      // The updater state keeps readers and other updaters out, so the map can be changed without
      // the mutex.
      pl->state = AC_UPDATER;
      lock.unlockit();
      size_t before = pl->parents.size();
      int rc = 0;
      try {
        plApply(pl, u);
      } catch (...) {
        rc = 90;
      }
      long delta = (static_cast<long>(pl->parents.size()) - static_cast<long>(before)) * PL_NODE_COST;
      if (int lrc = lock.lockit()) return lrc;
      pl->bytes += delta;
      pl->state = rc ? AC_FAILED : AC_IDLE;
      lock.condbroadcast();
      lock.unlockit();
      if (delta) accountBackend(be, delta);
      if (delta > 0 && be->be_attr_cache_bytes > be->be_attr_cache_limit) attr_cache_reduce_memory_used(be, nullptr);
      return rc;
    }
    if (int rc = lock.lockerwait()) return rc;
  }
}

namespace {

// Type 1 asks for a descendant at any depth, type 0 for a direct child. An entry counts as its own
// descendant but not as its own child. *match can be relied on only when the return is 0.
int determineRelationship(_Backend* be, unsigned long base, unsigned long eid, int type, int* match) {
  if (!match) return 1;
  *match = 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "PL: Determining relationship for base = %d, child = %d, relationship type = %d.\n",
             static_cast<int>(base), static_cast<int>(eid), type);
  if (base == eid) {
    *match = type == 1 ? 1 : 0;
    return 0;
  }
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 1;
  PlLock lock(ri);
  if (int rc = lock.lockit()) return rc;
  parentLookaside* pl;
  for (;;) {
    pl = lookaside(ri);
    if (!pl) return 1;
    if (pl->state == AC_NOT_LOADED || pl->state == PL_APPLYING || pl->state == AC_APPLYING) {
      // The caller's use is given back first, because free_parentLookaside can wait for users to
      // reach zero, and this caller is one of them.
      if (pl->users > 0) --pl->users;
      lock.unlockit();
      remove_attribute_caching(be);
      PrintMessage(2, 2, 24);
      return 1;
    }
    if (pl->state != AC_UPDATER) break;
    if (int rc = lock.lockerwait()) return rc;
  }
  // Entries are numbered after their parents unless one was seen that
  // was not: a larger base cannot be an ancestor.
  if (base > eid && !pl->outOfOrder) return 0;
  // Counted as a reader, this thread can walk the map without the mutex, since
  // update_parentLookaside applies changes only in the idle state.
  if (pl->state != AC_FAILED) ++pl->state;
  lock.unlockit();
  auto it = pl->parents.find(static_cast<uint32_t>(eid));
  if (it == pl->parents.end()) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "PL:  Relationship no longer exists for base %d and child = %d.\n",
               static_cast<int>(base), static_cast<int>(eid));
  } else if (type == 0) {
    *match = it->second == static_cast<int64_t>(base) ? 1 : 0;
  } else {
    // Up the parents; the walk is bounded by the number of entries.
    int64_t p = it->second;
    // With parents 7 to 4, 4 to 2 and 2 to -1, eid 7 and base 2 go 4, 2 and match; base 3 goes 4,
    // 2, -1 and ends with 0. A parent missing from the map also ends the walk with 0.
    for (size_t steps = 0; p >= 0 && steps <= pl->parents.size(); ++steps) {
      if (p == static_cast<int64_t>(base)) {
        *match = 1;
        break;
      }
      auto up = pl->parents.find(static_cast<uint32_t>(p));
      if (up == pl->parents.end()) break;
      p = up->second;
    }
  }
  if (int rc = lock.lockit()) return rc;
  if (pl->state > 0) --pl->state;
  return lock.condbroadcast();
}

}  // namespace

int pl_isDescendantOf(_Backend* be, unsigned long base, unsigned long eid, int* match) {
  return determineRelationship(be, base, eid, 1, match);
}

int pl_isChildOf(_Backend* be, unsigned long base, unsigned long eid, int* match) {
  return determineRelationship(be, base, eid, 0, match);
}
