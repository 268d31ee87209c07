// attr_cache_use.cpp - filters answered from the attribute caches, and the
// caches kept in step with the updates.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/xlat_filter.h"

namespace {

// Answers presence and equality filters, and ANDs of them, from in-memory caches of attribute
// values, and applies changes of entries to those caches. A search enters at
// resolve_filter_using_attr_cache, which checks that the filter's shape and its caches will do;
// for an AND, preprocess then counts and sorts the parts, and evaluate builds a list from the
// smallest and narrows it with the rest. Updates enter at update_attr_caches,
// attr_caches_follow_entry or update_attr_cache_groups and end in attr_cache_add and
// attr_cache_delete. Both sides share each cache's state, guarded by be_attr_cache_mutex: an
// updater waits for an idle cache, marks it AC_UPDATER and works with the mutex released. A search
// answered here leaves the caller holding a user count on the parent lookaside, to be given back
// with pl_release_user.
enum { F_AND = 0xA0, F_EQUALITY = 0xA3, F_PRESENT = 0x87 };

// The backend keeps the head of the chain under another pointer type; the cast gives a reference
// to that same field, not a copy.
attrCache*& chain(_Backend* be) { return reinterpret_cast<attrCache*&>(be->be_attr_cache_chain); }

// Values of these syntaxes are brought to their cached form in this code. For other syntaxes a
// lookup takes the value as it comes, so the caller must already have it in the cached form.
bool normalisedHere(unsigned syntax) { return syntax & (SYNTAX_BOOL | SYNTAX_TIME | SYNTAX_UTCTIME); }

// Null is accepted, so callers can pass an own pointer that was never filled.
void freeBerval(berval* b) {
  if (!b) return;
  free(b->bv_val);
  free(b);
}

// The form an equality value is looked up in. *own is set when it is new.
int lookupValue(const berval* in, unsigned syntax, berval** own, const berval** use) {
  *own = nullptr;
  *use = in;
  // Other syntaxes use the caller's value in place, and *own stays null, so there is nothing to
  // free afterwards.
  if (!normalisedHere(syntax)) return 0;
  int rc = attr_cache_normalize_for_hash(in, own, syntax);
  if (rc == 0 && *own) *use = *own;
  return rc;
}

const char* typeOf(const filter* f) { return f->f_type; }

// A presence filter passes a null value, which makes attr_cache_get_count count the whole
// attribute instead of one value.
int countFor(_Backend* be, filter* f, unsigned long* count) {
  return attr_cache_get_count(be, typeOf(f), f->f_choice == F_EQUALITY ? &f->f_avvalue : nullptr, count);
}

// Builds the list from one simple filter.
int processSimple(filter* f, vec_base** list, _Backend* be, int* used, bool countUse) {
  *used = 0;
  asyntaxinfo* info = ldcf_api_attr_get_info(typeOf(f), 0);
  if (!info) return 1;
  attrCache* c = nullptr;
  int rc = attr_cache_find_and_read_lock(be, info, &c);
  // No cache is not an error here: rc 0 with *used still 0 tells the caller that the filter was
  // not answered.
  if (rc || !c) return rc;
  // The estimate set from the counts goes along as the size hint for the list; 100 stands in when
  // there is no positive estimate.
  const unsigned long hint = f->f_estimate > 0 ? static_cast<unsigned long>(f->f_estimate) : 100;
  if (f->f_choice == F_PRESENT) {
    // An entry has one node per value, so its EID can come several times in a row. Keys 5, 5, 9
    // add 5, skip the second 5 and add 9. The flag any is needed because last starts at 0, and
    // without it a first key of 0 would be taken for a repeat.
    uint32_t last = 0;
    bool any = false;
    for (auto& kv : c->byEid) {
      if (any && kv.first == last) continue;
      bool added = false;
      if ((rc = addToEidList(list, kv.first, false, &added, hint))) break;
      last = kv.first;
      any = true;
    }
  } else if (f->f_choice == F_EQUALITY) {
    berval* own = nullptr;
    const berval* v = nullptr;
    rc = lookupValue(&f->f_avvalue, info->asi_syntax, &own, &v);
    if (rc == 0) {
      // A null value is looked up as the empty text, so neither the hash nor the comparison reads
      // through a null pointer.
      std::string text(v->bv_val ? v->bv_val : "", v->bv_val ? v->bv_len : 0);
      auto range = c->byValue.equal_range(ac_hash_value(text.c_str()));
      for (auto it = range.first; it != range.second && rc == 0; ++it) {
        const ac_node* r = it->second;
        // Different values can share a hash, so a node counts only when length and bytes agree
        // too. The hash sees the text up to its first null byte, the comparison its full length.
        if (r->value.bv_len == text.size() && memcmp(r->value.bv_val, text.data(), text.size()) == 0)
          rc = addToEidList(list, r->eid, false, nullptr, hint);
      }
    }
    freeBerval(own);
  } else {
    rc = 1;
  }
  if (rc == 0) *used = 1;
  // A failed release makes rc nonzero although *used is already 1. The resolver therefore takes an
  // answer only when *used is 1 and rc is 0.
  int rrc = attr_cache_release_lock(be, c, countUse ? 1 : 0);
  if (rc == 0) rc = rrc;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Simple filter processed for attribute %s.  rc = %d, used_attr_cache = %d\n",
             typeOf(f), rc, *used);
  return rc;
}

// Keeps only the list's EIDs that also match this simple filter.
int processNextSimple(filter* f, vec_base** list, _Backend* be, int* used) {
  *used = 0;
  asyntaxinfo* info = ldcf_api_attr_get_info(typeOf(f), 0);
  if (!info) return 1;
  attrCache* c = nullptr;
  int rc = attr_cache_find_and_read_lock(be, info, &c);
  // Unlike in processSimple, a missing cache is an error code here, because a list already exists
  // and leaving it unnarrowed would give wrong matches.
  if (rc || !c) return rc ? rc : 1;
  berval* own = nullptr;
  const berval* v = nullptr;
  // For a presence filter v stays null and is not read; any value of the EID is enough below.
  if (f->f_choice == F_EQUALITY) rc = lookupValue(&f->f_avvalue, info->asi_syntax, &own, &v);
  if (rc == 0 && *list) {
    // The EIDs to drop are gathered first and removed afterwards, since removing during the walk
    // could take away the element whose next pointer the loop still needs.
    std::vector<unsigned long> drop;
    for (eid_list* e = (*list)->first.elements; e; e = e->next) {
      uint32_t eid = static_cast<uint32_t>(e->eid);
      bool has = f->f_choice == F_EQUALITY ? ac_hash_get_by_eid_value(c, eid, v) != nullptr
                                           : ac_hash_get_by_eid(c, eid) != nullptr;
      if (!has) drop.push_back(e->eid);
    }
    for (unsigned long eid : drop) removeFromEidList(list, eid);
    // An emptied list is no list.
    if (!(*list)->first.elements) free_vec_base(list);
  }
  freeBerval(own);
  if (rc == 0) *used = 1;
  int rrc = attr_cache_release_lock(be, c, 0);
  if (rc == 0) rc = rrc;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Next simple filter processed for attribute %s.  rc = %d, used_attr_cache = %d\n",
             typeOf(f), rc, *used);
  return rc;
}

// Counts of every simple part; sorts each AND's parts by them. 32 when a
// part has no usable cache.
int preprocess(filter* f, _Backend* be, bool* zero) {
  // Recursion handles nested ANDs: an inner AND is sorted first and gets its own estimate, by
  // which the outer AND then places it.
  if (f->f_choice == F_AND) {
    std::vector<filter*> parts;
    for (filter* s = f->f_list; s; s = s->f_next) {
      if (int rc = preprocess(s, be, zero)) return rc;
      // One part without matches empties the whole AND, so the remaining parts need no count.
      if (*zero) return 0;
      parts.push_back(s);
    }
    if (parts.empty()) return 1;
    // Smallest count first, so evaluate starts from the shortest list and later parts have fewer
    // EIDs to test. Parts counting 500, 3 and 40 end up as 3, 40, 500. Equal counts keep their
    // written order.
    std::stable_sort(parts.begin(), parts.end(), [](filter* a, filter* b) {
      return static_cast<unsigned>(a->f_estimate) < static_cast<unsigned>(b->f_estimate);
    });
    // The new order is linked into the filter itself, so the caller's filter stays reordered after
    // the search. The last part gets a null f_next; otherwise its old link could lead back into
    // the list.
    for (size_t i = 0; i < parts.size(); ++i) parts[i]->f_next = i + 1 < parts.size() ? parts[i + 1] : nullptr;
    f->f_list = parts[0];
    // An AND cannot match more than its smallest part, so that count serves as the upper bound for
    // the bypass test and for sorting an enclosing AND.
    f->f_estimate = parts[0]->f_estimate;
    return 0;
  }
  unsigned long n = 0;
  if (int rc = countFor(be, f, &n)) return rc;
  // The count is capped at the largest int; a larger one would not fit f_estimate and could turn
  // negative.
  f->f_estimate = static_cast<int>(n > 0x7fffffff ? 0x7fffffff : n);
  if (n == 0) *zero = true;
  return 0;
}

// Evaluates an AND in its sorted order: the first part builds the list,
// the others only remove from it. 1 to go on, 0 when the list ran empty
// (the answer is complete), -1 when a part could not be answered.
int evaluate(filter* f, vec_base** list, _Backend* be, int* rc) {
  // The parts share one list, so a nested AND simply goes on narrowing what the parts before it
  // left.
  if (f->f_choice == F_AND) {
    for (filter* s = f->f_list; s; s = s->f_next) {
      int r = evaluate(s, list, be, rc);
      if (r <= 0) return r;
    }
    return 1;
  }
  // A null *list can only mean that no part has run yet, because a part that empties the list
  // returns 0 and stops the walk. For a base search the list already holds the base EID, so even
  // the first part only narrows.
  int used = 0;
  *rc = *list ? processNextSimple(f, list, be, &used) : processSimple(f, list, be, &used, false);
  if (*rc || !used) return -1;
  // The part was answered at this point, so a null list is a real empty result and not a missing
  // one.
  return *list ? 1 : 0;
}

// Gathers the distinct attributes of the filter, so that each cache is checked and its use counted
// once: an AND of two uid tests gives one entry. *tagged is only ever set, never cleared, so one
// unsuitable part rules out the whole filter.
void collectTypes(filter* f, std::vector<asyntaxinfo*>* out, bool* tagged) {
  if (f->f_choice == F_AND) {
    for (filter* s = f->f_list; s; s = s->f_next) collectTypes(s, out, tagged);
    return;
  }
  // The caches are found by attribute alone, so a type with a language tag makes the resolver
  // decline the filter.
  if (f->f_type && contains_valid_language_tag(f->f_type)) *tagged = true;
  asyntaxinfo* info = f->f_type ? ldcf_api_attr_get_info(f->f_type, 0) : nullptr;
  if (info && std::find(out->begin(), out->end(), info) == out->end()) out->push_back(info);
  if (!info) *tagged = true;  // an unknown type: SQL reports it
}

}  // namespace

// Accepts presence, equality and ANDs built from them at any depth. The verdict is in *ok; the
// return value reports only null arguments, so an unsuitable filter still returns 0.
int attr_cache_check_filter(filter* f, int* ok) {
  if (!f || !ok) return 1;
  if (f->f_choice == F_PRESENT || f->f_choice == F_EQUALITY) {
    *ok = 1;
    return 0;
  }
  if (f->f_choice != F_AND || !f->f_list) {
    *ok = 0;  // an AND without parts is left to SQL
    return 0;
  }
  *ok = 1;
  // The walk ends at the first part that clears *ok, so a later good part cannot set it back to 1.
  for (filter* s = f->f_list; s && *ok; s = s->f_next) attr_cache_check_filter(s, ok);
  return 0;
}

// Counts the matches of one value, or of the whole attribute when value is null. *count is 0 on
// every failure.
int attr_cache_get_count(_Backend* be, const char* type, const berval* value, unsigned long* count) {
  if (!count) return 1;
  *count = 0;
  asyntaxinfo* info = type ? ldcf_api_attr_get_info(type, 0) : nullptr;
  if (!info) return 1;
  attrCache* c = nullptr;
  int rc = attr_cache_find_and_read_lock(be, info, &c);
  if (rc) return rc;
  // 32 sets "no cache" apart from real errors: preprocess hands it up, and the resolver then
  // leaves an AND unanswered without reporting an error.
  if (!c) return 32;
  if (value) {
    berval* own = nullptr;
    const berval* v = nullptr;
    rc = lookupValue(value, info->asi_syntax, &own, &v);
    if (rc == 0) *count = ac_hash_get_count_by_value(c, v);
    else rc = 1;
    freeBerval(own);
  } else {
    *count = ac_hash_get_hash_count(c);
  }
  attr_cache_release_lock(be, c, 0);
  return rc;
}

// With *used 1 and *rc 0 the answer is complete, and a null list then means no matches. With *used
// 0 the caller has to resolve the filter another way. Scope 0 tests the base entry only; for other
// scopes the list is not limited to the base's subtree, so the caller must still check scope. The
// caller owns the list and must call pl_release_user once it is done with an answered search.
vec_base* resolve_filter_using_attr_cache(_RDBMRequest* req, rdbminfo* ri, filter* f, int* used, int* rc, int scope,
                                          unsigned long baseEid) {
  if (!used || !rc) return nullptr;
  *used = 0;
  *rc = 0;
  _Backend* be = req ? req->be : nullptr;
  if (!be || !ri || !f) {
    *rc = 1;
    return nullptr;
  }
  {
    // The user count is taken under the lookaside's mutex, together with the check of its state.
    // The returns inside this block come before the count, so they have nothing to give back.
    CacheLocker pl(&ri->attr_cache_mutex, &ri->attr_cache_cond);
    if ((*rc = pl.lockit())) return nullptr;
    auto* p = static_cast<parentLookaside*>(ri->plookaside);
    if (!p || p->state < AC_UPDATER) return nullptr;
    ++p->users;
  }
  vec_base* list = nullptr;
  int ok = 0;
  attr_cache_check_filter(f, &ok);
  std::vector<asyntaxinfo*> types;
  bool tagged = false;
  if (ok) collectTypes(f, &types, &tagged);
  // A filter that failed the shape check left types empty, so this one test covers it as well.
  if (types.empty() || tagged) ok = 0;
  if (ok) {
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    // A failed lock clears ok, and the loop then breaks before it touches the chain.
    if ((*rc = lock.lockit())) ok = 0;
    for (asyntaxinfo* info : types) {
      if (!ok) break;
      attrCache* c = attr_cache_find(be, info);
      if (!c) {
        ok = 0;
        // The mutex is given up before the attribute is noted as a candidate for caching; the loop
        // ends at its next turn because ok is 0, so the chain is not read without the lock.
        lock.unlockit();
        attr_cache_update_candidates(ri, info, nullptr);
      } else if (c->state == AC_NOT_LOADED || c->state == AC_FAILED || c->state == AC_APPLYING) {
        // In these states the cache's contents are missing, bad or still being brought up to date.
        // The other states pass, since the read lock is taken later, one cache at a time.
        ok = 0;
      }
    }
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Determine if attrcache usable completed with rc = %d, try_attr_cache = %d\n", *rc,
             ok);
  // 0 means no limit, and a positive value is the largest estimate still answered here. A negative
  // value turns away simple filters, but for an AND it is cast to unsigned and then exceeds every
  // estimate, so the AND goes ahead.
  const int bypass = be->be_attr_cache_bypass;
  if (ok && *rc == 0) {
    if (scope != 0 && f->f_choice != F_AND) {
      unsigned long estimate = 0;
      *rc = countFor(be, f, &estimate);
      // Besides the bypass test, processSimple uses this estimate as its list size hint.
      f->f_estimate = static_cast<int>(estimate > 0x7fffffff ? 0x7fffffff : estimate);
      if (*rc == 0 && !(bypass != 0 && (bypass < 0 || estimate > static_cast<unsigned long>(bypass))))
        *rc = processSimple(f, &list, be, used, true);
    } else if (scope == 0 && f->f_choice != F_AND) {
      // For a base search the list starts with just the base EID and the filter may remove it, so
      // the result has at most one entry. No count is needed, and the bypass limit is not
      // consulted.
      if ((*rc = addToEidList(&list, baseEid, false, nullptr, 1)) == 0) *rc = processNextSimple(f, &list, be, used);
    } else {
      bool zero = false;
      int prc = preprocess(f, be, &zero);
      if (prc == 32) {
        // A cache can go away between the check above and the count. That is no error: *rc stays 0
        // and *used stays 0.
        prc = 0;
      } else if (prc) {
        *rc = prc;
      } else if (zero) {
        *used = 1;
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: No results to return because a count was 0.\n");
      } else if (!(bypass != 0 && static_cast<unsigned>(f->f_estimate) > static_cast<unsigned>(bypass))) {
        // A base search seeds the list with the base EID first; in other scopes evaluate finds it
        // null and lets the smallest part build it. A result of 0, an emptied list, counts as
        // answered just like 1.
        if (scope != 0 || (*rc = addToEidList(&list, baseEid, false, nullptr, 1)) == 0)
          if (evaluate(f, &list, be, rc) >= 0) *used = 1;
      }
      // Uses are added here, once per attribute, because evaluate calls processSimple without
      // counting. An AND decided by a zero count is included.
      if (*used) {
        CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
        if (lock.lockit() == 0)
          for (asyntaxinfo* info : types)
            if (attrCache* c = attr_cache_find(be, info)) ++c->ident.usecount;
      }
    }
  }
  if (*used == 1 && *rc == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: resolve filter using attr cache returned rc = %d, used_attr_cache = %d.\n", *rc,
               *used);
    return list;
  }
  // A partly built list is thrown away, so the caller cannot mistake it for an answer.
  free_vec_base(&list);
  *used = 0;
  // Gives back the user count taken at the start, since only an answered search passes it on to
  // the caller.
  pl_release_user(be);
  return nullptr;
}

// ---- Upkeep ----

namespace {

// Each value as the caches hold it: booleans and times normalised here
// (for an add), others as given (already normalised by the caller).
template <typename Fn>
int forEachValue(berval** values, AttrvalsNorm* tree, unsigned syntax, bool normalise, Fn fn) {
  // Only pointers are gathered, so the caller's array or tree must stay unchanged until the loop
  // ends. When a tree is given, the array is ignored.
  std::vector<const berval*> all;
  if (tree) {
    avl_apply(tree, [](void* data, void* arg) {
      static_cast<std::vector<const berval*>*>(arg)->push_back(static_cast<const berval*>(data));
      return 0;
    }, &all, 80, 2);
  } else {
    for (berval** v = values; v && *v; ++v) all.push_back(*v);
  }
  for (const berval* v : all) {
    berval* own = nullptr;
    const berval* use = v;
    if (normalise && normalisedHere(syntax)) {
      if (int rc = attr_cache_normalize_for_hash(v, &own, syntax)) return rc;
      use = own;
    }
    // A value normalised here is freed right after fn returns, so fn must not keep the pointer.
    // The first nonzero result ends the loop, leaving later values unapplied.
    int rc = fn(use);
    freeBerval(own);
    if (rc) return rc;
  }
  return 0;
}

// The attribute's cache once it is either not loaded or idle (waiting
// out readers and the updater), or null when it has none or it failed.
attrCache* settledCache(_Backend* be, asyntaxinfo* info, CacheLocker& lock, int* rc) {
  *rc = 0;
  // The caller must hold the lock. The cache is looked up again after each wait, because the mutex
  // is free during a wait and the cache may have been removed meanwhile. A null return with *rc 0
  // means there is nothing to update.
  for (;;) {
    attrCache* c = attr_cache_find(be, info);
    if (!c || c->state == AC_FAILED) return nullptr;
    if (c->state == AC_NOT_LOADED || c->state == AC_IDLE) return c;
    if ((*rc = lock.lockerwait())) return nullptr;
  }
}

}  // namespace

// Operation 0 says the values are raw, so booleans and times are normalised on the way in; any
// other operation says they are already in cached form. An attribute without a cache returns 0, so
// callers need not check first.
int attr_cache_add(_Backend* be, asyntaxinfo* info, uint32_t eid, berval** values, AttrvalsNorm* tree, int operation) {
  if (!be || !info) return 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: attr_cache_add called with eid = %d, vals = %s, norm_vals = %s, operation = %d.\n",
             eid, values ? "VALS" : "NULL", tree ? "NORM_VALS" : "NULL", operation);
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  int rc = 0;
  attrCache* c = settledCache(be, info, lock, &rc);
  if (!c) return rc;
  if (c->state == AC_NOT_LOADED) {
    // A cache that is not loaded yet gets the change queued on its loading list instead. The mutex
    // stays held throughout, so the state cannot change while the values are being queued.
    return forEachValue(values, tree, info->asi_syntax, operation == 0, [&](const berval* v) {
      return c->state == AC_FAILED ? 1 : add_to_loading_list(c, eid, v, 0);
    });
  }
  // This state reserves the cache: settledCache makes other updaters wait until it is idle again,
  // which lets the hash work below run without the mutex.
  c->state = AC_UPDATER;
  lock.unlockit();
  // ac_hash_put receives the address of own and can set it to null, so the lambda tests it before
  // every further value.
  attrCache* own = c;
  rc = forEachValue(values, tree, info->asi_syntax, operation == 0, [&](const berval* v) {
    if (!own || own->state == AC_FAILED) return 1;
    // A value the EID already has is not stored twice, which keeps the counts right when an add is
    // repeated. Binary values skip this test.
    if (!(info->asi_syntax & SYNTAX_BIN) && ac_hash_get_by_eid_value(own, eid, v)) return 0;
    return ac_hash_put(&own, eid, v, nullptr, be, info, 1);
  });
  if (!own) return 0;  // freed meanwhile by the memory budget
  // After a failed put the cache holds only part of the change, so it is marked failed rather than
  // left to answer searches.
  if (rc && own->state != AC_FAILED) attr_cache_lock_and_set_to_failed(be, own, false);
  if (own->state == AC_FAILED) {
    free_one_attr_cache(be, own, 1, &own);
    // Losing a cache does not fail the update: code 1 becomes 0, while other codes go back to the
    // caller.
    return rc == 1 ? 0 : rc;
  }
  attr_cache_release_lock(be, own, 0);
  return rc;
}

// Removes the given values, or everything the EID has when operation is 1 or values is null.
// Values must already be in cached form, since nothing is normalised here.
int attr_cache_delete(_Backend* be, asyntaxinfo* info, uint32_t eid, berval** values, AttrvalsNorm* tree,
                      int operation) {
  if (!be || !info) return 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE,
             "AC: attr_cache_delete called with eid = %d, vals = %s, norm_vals = %s, operation = %d.\n", eid,
             values ? "VALS" : "NULL", tree ? "NORM_VALS" : "NULL", operation);
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (int rc = lock.lockit()) return rc;
  int rc = 0;
  attrCache* c = settledCache(be, info, lock, &rc);
  if (!c) return rc;
  if (c->state == AC_NOT_LOADED) {
    // A single queued record with a null value stands for all values of the EID.
    if (!values && !tree) return add_to_loading_list(c, eid, nullptr, 1);
    return forEachValue(values, tree, info->asi_syntax, false,
                        [&](const berval* v) { return c->state == AC_FAILED ? 1 : add_to_loading_list(c, eid, v, 1); });
  }
  c->state = AC_UPDATER;
  lock.unlockit();
  if (operation == 1 || !values) {
    rc = ac_hash_delete_all_values(be, c, eid, info, 1);
  } else {
    for (berval** v = values; *v && rc == 0; ++v) rc = ac_hash_delete_one_value(be, c, eid, *v, info, 1);
  }
  if (c->state == AC_FAILED) {
    free_one_attr_cache(be, c, 1, nullptr);
    return rc;
  }
  attr_cache_release_lock(be, c, 0);
  return rc;
}

int attr_cache_delete_by_eid(_Backend* be, asyntaxinfo* info, uint32_t eid) {
  return attr_cache_delete(be, info, eid, nullptr, nullptr, 1);
}

// An array holding only the null terminator removes nothing, but a null array removes every value
// of the EID.
int attr_cache_delete_by_value(_Backend* be, asyntaxinfo* info, uint32_t eid, berval** values) {
  return attr_cache_delete(be, info, eid, values, nullptr, 2);
}

// Takes away a cache that can no longer be kept in step with its attribute. Later searches then
// find no cache and do not get stale answers from it. Without a cache it returns 0.
int attr_cache_free_corrupt_cache(_Backend* be, asyntaxinfo* info) {
  attrCache* c = nullptr;
  {
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    if (int rc = lock.lockit()) return rc;
    c = attr_cache_find(be, info);
    if (!c) return 0;
    if (c->state != AC_FAILED)
      if (int rc = attr_cache_set_to_failed(be, &lock, c, 1, 1)) return rc;
  }
  // The locker's block has ended, so the mutex is no longer held when the cache is freed.
  return free_one_attr_cache(be, c, 1, nullptr);
}

namespace {

// This is only a snapshot, as the state can change once the lock is gone; the add and delete calls
// look the cache up again. A cache still loading counts as usable, because its changes are queued.
bool hasUsableCache(_Backend* be, asyntaxinfo* info) {
  CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
  if (lock.lockit()) return false;
  attrCache* c = attr_cache_find(be, info);
  return c && c->state != AC_FAILED;
}

// The values of a change as the caches hold them; normalised ones are
// made where the caller left them out. Integers stay raw.
int changeValues(attr_cache_change* m, std::vector<berval*>* out, std::vector<berval*>* owned) {
  const unsigned syntax = m->info->asi_syntax;
  int n = 0;
  while (m->values && m->values[n]) ++n;
  int rc = 0;
  for (int i = 0; i < n; ++i) {
    if (syntax & SYNTAX_INT) {
      out->push_back(m->values[i]);
      continue;
    }
    berval* norm = m->normalized ? m->normalized[i] : nullptr;
    if (!norm || !norm->bv_val) {
      rc = attr_cache_normalize_for_hash(m->values[i], &norm, syntax);
      if (rc) continue;
      // Only values made here go into owned, and the caller frees them after use; those from the
      // change itself stay with their owner.
      owned->push_back(norm);
    }
    out->push_back(norm);
  }
  // The closing null lets values.data() be passed as a berval array. With no values the array is
  // still non-null, so a delete by value removes nothing rather than everything.
  out->push_back(nullptr);
  return rc;
}

}  // namespace

int attr_caches_follow_entry(_Backend* be, entry* e, unsigned long parent, int operation) {
  rdbminfo* ri = be ? rdbm_info(be) : nullptr;
  if (!ri || !e) return 1;
  // Operation 3 leaves the parent lookaside alone; for the others it is updated first, and a
  // failure there leaves the caches untouched.
  int rc = operation == 3 ? 0 : update_parentLookaside(be, parent, e->e_id, operation);
  if (rc) return rc;
  if (operation == 0) return update_attr_caches(be, ri, e, nullptr, 0);
  rc = update_attr_caches(be, ri, e, nullptr, 1);
  // Operations other than 0 and 1 end as a delete followed by an add from the same entry, so old
  // values do not remain beside the new ones.
  if (rc == 0 && operation != 1) rc = update_attr_caches(be, ri, e, nullptr, 0);
  return rc;
}

int update_attr_caches(_Backend* be, rdbminfo* ri, entry* e, attr_cache_change* mods, unsigned operation) {
  if (!be || !ri || !e) return 1;
  {
    CacheLocker lock(&be->be_attr_cache_mutex, &be->be_attr_cache_cond);
    if (int rc = lock.lockit()) return rc;
    // With no caches at all, the walk over the entry's attributes is saved. The mutex is dropped
    // after this look, and each add or delete takes it again.
    if (!chain(be)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: No attr caches to update\n");
      return 0;
    }
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AC: Updating attr_cache for eid = %d, operation = %d\n", e->e_id, operation);
  const uint32_t eid = e->e_id;
  // Operations 2 and 3 work from the list of changes; the others apply the entry's whole attribute
  // list.
  if (operation != 2 && operation != 3) {
    for (attr* a = e->e_attrs; a; a = a->a_next) {
      asyntaxinfo* info = a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0);
      if (!info) continue;
      const unsigned s = info->asi_syntax;
      int rc;
      if (operation == 0) {
        // These syntaxes go in from the raw values: integers and binaries stay as they are, and
        // operation 0 makes attr_cache_add normalise booleans and times.
        if (s & (SYNTAX_INT | SYNTAX_BOOL | SYNTAX_TIME | SYNTAX_UTCTIME) || (s & SYNTAX_BIN)) {
          rc = attr_cache_add(be, info, eid, a->a_vals, nullptr, 0);
        } else if (a->a_nvals) {
          rc = attr_cache_add(be, info, eid, nullptr, a->a_nvals, 0);
        } else {
          // No normalised values on the entry: made here as the tables make them.
          attr_cache_change one{info, 0, a->a_vals, nullptr, nullptr, nullptr};
          std::vector<berval*> values, owned;
          rc = changeValues(&one, &values, &owned);
          // Operation 2 marks the values as already normalised. The ones made here are freed below
          // whether or not the add succeeds.
          if (rc == 0) rc = attr_cache_add(be, info, eid, values.data(), nullptr, 2);
          for (berval* b : owned) freeBerval(b);
        }
      } else {
        rc = attr_cache_delete(be, info, eid, nullptr, nullptr, static_cast<int>(operation));
      }
      if (rc) return rc;
    }
    return 0;
  }
  for (attr_cache_change* m = mods; m; m = m->next) {
    if (m->kind == -1 || !m->info || !hasUsableCache(be, m->info)) continue;
    asyntaxinfo* info = m->info;
    const bool bin = info->asi_syntax & SYNTAX_BIN;
    std::vector<berval*> values, owned;
    int rc = 0;
    berval rdn{};
    berval* rdnValues[2] = {&rdn, nullptr};
    attr_cache_change rdnChange = *m;
    attr_cache_change* use = m;
    // A change in operation 3 may carry only an RDN value. It is wrapped as a one-value array in a
    // copy of the change, so the caller's record stays as it was, and normalized is cleared so
    // that changeValues makes the cached form.
    if (operation == 3 && m->rdnValue && (!m->values || !m->values[0])) {
      rdn.bv_val = const_cast<char*>(m->rdnValue);
      rdn.bv_len = strlen(m->rdnValue);
      rdnChange.values = rdnValues;
      rdnChange.normalized = nullptr;
      use = &rdnChange;
    }
    if (!bin) rc = changeValues(use, &values, &owned);
    if (rc) {
      for (berval* b : owned) freeBerval(b);
      // If the values cannot be brought to cached form, the change cannot be applied, so the cache
      // is dropped instead of being left behind the entry.
      int rc2 = attr_cache_free_corrupt_cache(be, info);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "freed corrupt cache...rc2=%d\n", rc2);
      return rc;
    }
    berval** vals = bin ? use->values : values.data();
    switch (m->kind) {
      case 0:
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "adding the values to the attr cache...\n");
        rc = attr_cache_add(be, info, eid, vals, nullptr, static_cast<int>(operation));
        break;
      case 1: {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "deleting the values from the attr cache...\n");
        const char* name = info->asi_names && info->asi_names[0] ? info->asi_names[0] : "";
        // If the attribute is gone from the entry, all its cached values go. Member values can be
        // kept apart from the entry, so their absence there proves nothing, and just the named
        // values are removed.
        bool stillHeld = attr_find(e, name, 0, info) != nullptr || info->asi_wellknown == ATTR_WK_MEMBER ||
                         info->asi_wellknown == ATTR_WK_UNIQUEMEMBER;
        if (stillHeld) {
          if (!bin) rc = attr_cache_delete_by_value(be, info, eid, vals);
        } else {
          rc = attr_cache_delete_by_eid(be, info, eid);
        }
        break;
      }
      case 2:
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "replacing the values in the attr caches...\n");
        if (bin) break;
        // A replace first removes every old value of the EID and then adds the new set.
        rc = attr_cache_delete_by_eid(be, info, eid);
        if (rc) break;
        if (info->asi_wellknown == ATTR_WK_OBJECTCLASS) {
          attr* oc = attr_find(e, "objectclass", 0, info);
          // Object classes are taken from the entry as a whole, not from the change, and need
          // their normalised tree, which is made here if the entry has none yet.
          if (oc && !oc->a_nvals) create_normalized_values(oc);
          if (!oc || !oc->a_nvals) {
            int rc2 = attr_cache_free_corrupt_cache(be, info);
            RDBM_DEBUG(RDBM_LEVEL_TRACE, "freed corrupt cache...rc2=%d\n", rc2);
            rc = 1;
          } else {
            rc = attr_cache_add(be, info, eid, nullptr, oc->a_nvals, static_cast<int>(operation));
          }
        } else {
          rc = attr_cache_add(be, info, eid, vals, nullptr, static_cast<int>(operation));
        }
        break;
      default:
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "Bad action!(%d)\n", m->kind);
        break;
    }
    // vals may point at these values, so they are freed only after the switch is done with them.
    for (berval* b : owned) freeBerval(b);
    if (rc) return rc;
  }
  return 0;
}

// The group attributes of a group come again from their tables: values
// kept apart from the entry (large groups) are read as stored.
int update_attr_cache_groups(_RDBMRequest* req, uint32_t eid) {
  _Backend* be = req ? req->be : nullptr;
  if (!be || !req->hdbc_entry) return 1;
  for (const char* name : {"MEMBER", "UNIQUEMEMBER", "ORV-MEMBERGROUP"}) {
    asyntaxinfo* info = ldcf_api_attr_get_info(name, 0);
    // Attributes without a usable cache cost no SQL.
    if (!info || !hasUsableCache(be, info) || !info->asi_value_column) continue;
    const std::string table = rdbm_quoted_table(info), column = rdbm_quoted_column(info);
    if (table.empty() || column.empty()) return 1;
    std::string sql = "SELECT " + column + " FROM " + table + " WHERE EID = ? FOR FETCH ONLY";
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLINTEGER id = static_cast<SQLINTEGER>(eid), ind = 0;
    // Room for 4,000 characters and the terminating null. The buffer is bound once, and each fetch
    // overwrites it, so every value is copied out.
    std::string buf(4001, '\0');
    std::vector<std::string> stored;
    int rc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
    if (dbx_ok(rc)) rc = DBXPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_CHAR, &buf[0], static_cast<SQLINTEGER>(buf.size()), &ind);
    if (dbx_ok(rc)) rc = DBXExecute(st);
    while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st)))
      if (ind >= 0) stored.emplace_back(buf.c_str());
    if (st) DBXFreeStmt(st, SQL_DROP);
    // A complete read ends with DBX_NO_DATA; anything else is an error. Returning here, before the
    // delete, leaves the cached values of this attribute as they were.
    if (rc != DBX_NO_DATA) return dbx_to_ldap(rc);
    if ((rc = attr_cache_delete_by_eid(be, info, static_cast<uint32_t>(eid)))) return rc;
    // The vector gets its full size up front, so the pointers gathered below stay valid. The text
    // itself still belongs to stored.
    std::vector<berval> vals(stored.size());
    std::vector<berval*> ptrs;
    for (size_t i = 0; i < stored.size(); ++i) {
      vals[i] = {static_cast<ber_len_t>(stored[i].size()), stored[i].data()};
      ptrs.push_back(&vals[i]);
    }
    ptrs.push_back(nullptr);
    // Operation 2, because the stored values are already in cached form. A group with no rows left
    // ends with the delete alone.
    if (!stored.empty() && (rc = attr_cache_add(be, info, static_cast<uint32_t>(eid), ptrs.data(), nullptr, 2)))
      return rc;
  }
  return 0;
}
