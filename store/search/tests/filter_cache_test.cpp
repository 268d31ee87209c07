// The filter cache on a back end's private block: which cached lists
// serve which size limits, admission (bypass limit, generation, a key
// already cached), the maximum, LRU trimming past records in use, and
// records that outlive a flush while a search holds them.
#include "store/search/include/filter_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "store/core/tests/core_env.h"

namespace {

class FilterCache : public ::testing::Test {
 protected:
  FilterCache() { cache()->max_size = 10; }
  filter_cache* cache() { return &be_.ri()->fcache; }

  static vec_base* ids(int n, unsigned long first = 1) {
    vec_base* v = nullptr;
    for (int i = 0; i < n; ++i) EXPECT_EQ(0, addToEidList(&v, first + i, false, nullptr, 100));
    return v;
  }

  // A search's offer of n identifiers under key; the record it gets back
  // (null when it kept its own list, which it then frees).
  filter_eid_list* offer(const char* key, int n, int sizeLimit = -1, unsigned long generation = ~0UL) {
    if (generation == ~0UL) generation = filter_cache_generation(cache());
    vec_base* v = ids(n);
    char* k = strdup(key);
    filter_eid_list* rec = nullptr;
    int keyKept = 0, listKept = 0;
    eid_list* list = nullptr;
    EXPECT_EQ(0, add_to_filter_cache(&v, be_.ri(), generation, &rec, &keyKept, &listKept, &list, sizeLimit, k));
    if (keyKept) free(k);
    if (listKept) {
      if (list)
        free(list);
      else
        free_vec_base(&v);
    }
    return rec;
  }
  bool cached(const char* key, int sizeLimit = -1) {
    filter_eid_list* f = cache_find_fidl_key(cache(), key, sizeLimit);
    if (f) cache_return_fidl(cache(), f);
    return f != nullptr;
  }

  storetest::Backend be_;
};

TEST_F(FilterCache, MarksDecideWhichSizeLimitsAListServes) {
  struct Case {
    int gatheredUnder;  // size limit of the search that made the list
    int askedWith;
    bool served;
  } cases[] = {
      {-1, -1, true}, {-1, 5, true},   {-1, 500, true}, {10, 10, true},
      {10, 5, true},  {10, 20, false}, {10, -1, false},
  };
  for (const Case& c : cases) {
    flush_filter_cache(cache());
    // Ten identifiers: a complete list, or ten gathered under the limit.
    cache_return_fidl(cache(), offer("k", 10, c.gatheredUnder));
    EXPECT_EQ(c.served, cached("k", c.askedWith)) << c.gatheredUnder << " " << c.askedWith;
  }
  // An empty list made under a limit serves an unlimited search too.
  flush_filter_cache(cache());
  cache_return_fidl(cache(), offer("empty", 0, 5));
  EXPECT_TRUE(cached("empty", -1));
}

TEST_F(FilterCache, AdmissionHonoursBypassGenerationAndExistingLists) {
  ASSERT_EQ(RDBM_DEFAULT_BYPASS_LIMIT, cache()->bypass_limit);
  EXPECT_EQ(nullptr, offer("big", 101));
  EXPECT_FALSE(cached("big"));
  filter_eid_list* r = offer("limit", 100);
  ASSERT_NE(nullptr, r);
  cache_return_fidl(cache(), r);
  EXPECT_TRUE(cached("limit"));

  // A search that began before an update does not enter its list, even
  // though the update left the cache empty.
  unsigned long before = filter_cache_generation(cache());
  flush_filter_cache(cache());
  EXPECT_EQ(0, cache()->size);
  EXPECT_EQ(nullptr, offer("stale", 3, -1, before));
  EXPECT_FALSE(cached("stale"));

  // A key already cached with a complete list: the offer keeps its own
  // list and the cached record stays as it was.
  cache_return_fidl(cache(), offer("dup", 4));
  filter_eid_list* held = cache_find_fidl_key(cache(), "dup", -1);
  ASSERT_NE(nullptr, held);
  EXPECT_EQ(nullptr, offer("dup", 7));
  filter_eid_list* again = cache_find_fidl_key(cache(), "dup", -1);
  EXPECT_EQ(held, again);
  EXPECT_EQ(-1, again->mark);
  EXPECT_EQ(4u, again->list[3].eid);
  EXPECT_EQ(nullptr, again->list[3].next);
  cache_return_fidl(cache(), again);
  cache_return_fidl(cache(), held);
  // A partial list gives way to a longer one of the same key.
  cache_return_fidl(cache(), offer("grow", 5, 5));
  cache_return_fidl(cache(), offer("grow", 9, 9));
  filter_eid_list* grown = cache_find_fidl_key(cache(), "grow", 9);
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(9, grown->mark);
  cache_return_fidl(cache(), grown);
}

// With the maximum at 0 nothing is kept, and the search's record (with
// its list) is freed once, at its return; the sanitizer build checks the
// "once".
TEST_F(FilterCache, MaximumZeroKeepsNothing) {
  setFCacheMax(cache(), 0);
  filter_eid_list* r = offer("k", 3);
  ASSERT_NE(nullptr, r);
  EXPECT_FALSE(r->flags & FIDL_CACHE_OWNED);
  EXPECT_EQ(3u, r->list[2].eid);
  cache_return_fidl(cache(), r);
  EXPECT_EQ(0, cache()->size);
  EXPECT_FALSE(cached("k"));
}

// Trimming evicts the least recently used record; one a search still
// holds moves to the front instead and is trimmed later.
TEST_F(FilterCache, TrimmingIsLeastRecentlyUsedAndSparesRecordsInUse) {
  setFCacheMax(cache(), 3);
  for (const char* k : {"a", "b", "c"}) cache_return_fidl(cache(), offer(k, 1));
  EXPECT_TRUE(cached("a"));  // a is now the most recent
  cache_return_fidl(cache(), offer("d", 1));
  EXPECT_EQ(3, cache()->size);
  EXPECT_FALSE(cached("b"));
  // d is held by a search and then becomes the least recent one: the
  // next trim moves it to the front and takes c instead.
  filter_eid_list* held = cache_find_fidl_key(cache(), "d", -1);
  ASSERT_NE(nullptr, held);
  EXPECT_TRUE(cached("c"));
  EXPECT_TRUE(cached("a"));
  cache_return_fidl(cache(), offer("c2", 1));
  EXPECT_EQ(3, cache()->size);
  EXPECT_FALSE(cached("c"));
  EXPECT_TRUE(cached("d"));
  EXPECT_TRUE(cached("a"));
  // A smaller maximum trims at once.
  cache_return_fidl(cache(), held);
  setFCacheMax(cache(), 1);
  EXPECT_EQ(1, cache()->size);
}

// A flush while a search walks a cached list: the list stays intact for
// that search, is never handed out again, and goes with the last return.
TEST_F(FilterCache, FlushLeavesListsInUseToTheirSearches) {
  cache_return_fidl(cache(), offer("k", 50));
  filter_eid_list* a = cache_find_fidl_key(cache(), "k", -1);
  filter_eid_list* b = cache_find_fidl_key(cache(), "k", -1);
  ASSERT_NE(nullptr, a);
  ASSERT_EQ(a, b);
  unsigned long g = filter_cache_generation(cache());
  EXPECT_EQ(0, flush_filter_cache(cache()));
  EXPECT_EQ(g + 1, filter_cache_generation(cache()));
  EXPECT_EQ(FIDL_REMOVED, a->state);
  unsigned long sum = 0;
  for (eid_list* e = a->list; e; e = e->next) sum += e->eid;
  EXPECT_EQ(50u * 51u / 2u, sum);
  EXPECT_FALSE(cached("k"));
  cache_return_fidl(cache(), a);
  for (eid_list* e = b->list; e; e = e->next) sum -= e->eid;
  EXPECT_EQ(0u, sum);
  cache_return_fidl(cache(), b);
}

TEST_F(FilterCache, KeysTellSearchesApart) {
  auto key = [](const char* f, int scope, const char* base, int deref, const char* sort) {
    char* k = filterkey_new(f, scope, base, deref, sort);
    std::string s = k ? k : "";
    free(k);
    return s;
  };
  std::string k = key("(cn=a)", 2, "o=x", 0, nullptr);
  EXPECT_NE(k, key("(CN=a)", 2, "o=x", 0, nullptr));   // as sent: no normalisation
  EXPECT_NE(k, key("(cn=a)", 1, "o=x", 0, nullptr));
  EXPECT_NE(k, key("(cn=a)", 2, "o=x", 3, nullptr));
  EXPECT_NE(k, key("(cn=a)", 2, "o=x", 0, " cn"));
  // Base and sort keys that run into each other stay apart.
  EXPECT_NE(key("(f)", 2, "o=x1 cn", 2, nullptr), key("(f)", 2, "o=x", 1, " cn2"));
  EXPECT_EQ(k, key("(cn=a)", 2, "o=x", 0, nullptr));
}

}  // namespace
