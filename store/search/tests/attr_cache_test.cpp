// Attribute caches and the parent lookaside over a directory in the test
// database: hash and normalisation vectors, in-memory answers equal to the
// SQL answers, the cases left to SQL, scope tests, upkeep after updates,
// updates queued during a load, the memory budget and the loader thread.
#include "store/search/include/attr_cache.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "store/core/include/startup.h"
#include "store/search/include/entry_cache.h"
#include "store/search/tests/directory_fixture.h"
#include "tests/support/test_util.h"

namespace {

using searchtest::Directory;

constexpr int kPeople = 40;

class AttrCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new Directory("attrcache");
    Directory& d = *dir_;
    d.add(10, -1, "o=test", "objectclass: organization\no: test\n");
    d.add(11, 10, "ou=people,o=test", "objectclass: organizationalUnit\nou: people\n");
    for (int i = 0; i < kPeople; ++i) person(100 + i, 11, "ou=people,o=test");
    d.add(30, 10, "ou=other,o=test", "objectclass: organizationalUnit\nou: other\n");
    d.add(31, 30, "cn=carol,ou=other,o=test", "objectclass: person\ncn: Carol\nsn: s1\n");
    // Numbered before its parent, as entries moved under a newer one are.
    d.add(8, 30, "cn=early,ou=other,o=test", "objectclass: person\ncn: early\nsn: s2\n");
    d.flush();
    setECacheMax(d.ri(), 1000);
  }
  static void TearDownTestSuite() {
    clear_entry_cache(dir_->ri());
    delete dir_;
  }
  static std::string personText(int eid) {
    std::string n = "p" + std::to_string(eid);
    return "objectclass: person\ncn: " + n + "\nsn: s" + std::to_string(eid % 5) + "\n";
  }
  static void person(int eid, int parent, const std::string& parentDn) {
    dir_->add(eid, parent, "cn=p" + std::to_string(eid) + "," + parentDn, personText(eid));
  }
  void SetUp() override { startCaching({"cn", "sn", "objectclass"}, 64L << 20); }
  void TearDown() override { remove_attribute_caching(be()); }

  static _Backend* be() { return dir_->be(); }
  static rdbminfo* ri() { return dir_->ri(); }
  static attrCache* cache(const char* type) { return attr_cache_find(be(), ldcf_api_attr_get_info(type, 0)); }

  static void startCaching(std::vector<const char*> types, long limit) {
    be()->be_attr_cache_limit = limit;
    be()->be_attr_cache_bypass = 0;
    for (const char* t : types) ASSERT_EQ(0, create_base_one_attr_cache(be(), t));
    ASSERT_EQ(0, load_attribute_caching(be()));
  }

  // The filter's answer from the caches, scope applied as the search side
  // applies it (the lookaside), or -1 in used when SQL must answer.
  struct Answer {
    int used;
    std::set<unsigned long> eids;
  };
  static Answer cached(const char* text, int scope, unsigned long baseEid) {
    Answer a{0, {}};
    filter* f = slapi_str2filter(text);
    EXPECT_NE(nullptr, f) << text;
    _RDBMRequest req{be(), nullptr, nullptr, dir_->conn(), 0};
    int rc = -1;
    vec_base* list = resolve_filter_using_attr_cache(&req, ri(), f, &a.used, &rc, scope, baseEid);
    EXPECT_EQ(0, rc) << text;
    for (eid_list* e = list ? list->first.elements : nullptr; e; e = e->next) {
      int match = scope == 0 ? 1 : 0;
      int prc = scope == 1 ? pl_isChildOf(be(), baseEid, e->eid, &match)
                : scope == 2 ? pl_isDescendantOf(be(), baseEid, e->eid, &match)
                             : 0;
      EXPECT_EQ(0, prc);
      if (match) a.eids.insert(e->eid);
    }
    free_vec_base(&list);
    if (a.used) pl_release_user(be());
    filter_free(f);
    return a;
  }

  static Directory* dir_;
};

Directory* AttrCache::dir_ = nullptr;

TEST_F(AttrCache, HashAndNormalisationVectors) {
  EXPECT_EQ(0u, ac_hash_value(""));
  EXPECT_EQ(0u, ac_hash_value(nullptr));
  EXPECT_EQ(97u, ac_hash_value("a"));
  EXPECT_EQ(1650u, ac_hash_value("ab"));
  EXPECT_EQ(ac_hash_value("aQ"), ac_hash_value("bA"));  // one key, told apart by the bytes
  EXPECT_EQ(static_cast<uint32_t>(97 * 16 - 23), ac_hash_value("a\xE9"));  // signed bytes
  struct Case {
    const char* in;
    unsigned syntax;
    int rc;
    const char* out;
  } cases[] = {
      {"true", SYNTAX_BOOL, 0, "1"},
      {"FALSE", SYNTAX_BOOL, 0, "0"},
      {"yes", SYNTAX_BOOL, 21, nullptr},
      {"20261227101112Z", SYNTAX_TIME, 0, "2026-12-27-10.11.12.000000"},  // as the loader prints a timestamp
      {"42", SYNTAX_INT, 0, nullptr},                                      // integers as given
      {"  Mixed   Case ", SYNTAX_CIS, 0, "MIXED CASE"},
  };
  for (const Case& c : cases) {
    berval in{static_cast<ber_len_t>(strlen(c.in)), const_cast<char*>(c.in)};
    berval* out = nullptr;
    EXPECT_EQ(c.rc, attr_cache_normalize_for_hash(&in, &out, c.syntax)) << c.in;
    EXPECT_EQ(c.out ? std::string(c.out) : std::string("(none)"), out ? std::string(out->bv_val) : "(none)") << c.in;
    if (out) {
      free(out->bv_val);
      free(out);
    }
  }
}

// Every filter the caches answer gives the SQL path's answer.
TEST_F(AttrCache, AnswersEqualTheSqlAnswers) {
  ASSERT_NE(nullptr, cache("cn"));
  ASSERT_EQ(AC_IDLE, cache("cn")->state);
  ASSERT_EQ(AC_IDLE, cache("objectclass")->state);
  struct Case {
    const char* filter;
    int scope;
    const char* base;
    unsigned long eid;
  } cases[] = {
      {"(cn=p105)", 2, "O=TEST", 10},
      {"(cn=P105)", 2, "O=TEST", 10},
      {"(cn=carol)", 1, "OU=PEOPLE,O=TEST", 11},
      {"(sn=s3)", 2, "O=TEST", 10},
      {"(sn=s2)", 2, "OU=OTHER,O=TEST", 30},
      {"(sn=s2)", 1, "OU=OTHER,O=TEST", 30},
      {"(objectclass=person)", 2, "O=TEST", 10},
      {"(cn=*)", 2, "O=TEST", 10},
      {"(&(objectclass=person)(sn=s4))", 2, "O=TEST", 10},
      {"(&(sn=s1)(cn=carol))", 2, "O=TEST", 10},
      {"(&(sn=s1)(cn=nobody))", 2, "O=TEST", 10},
      {"(&(cn=*)(&(sn=s0)(objectclass=person)))", 1, "OU=PEOPLE,O=TEST", 11},
      {"(cn=nobody)", 2, "O=TEST", 10},
      {"(cn=p101)", 0, "CN=P101,OU=PEOPLE,O=TEST", 101},
      {"(cn=p102)", 0, "CN=P101,OU=PEOPLE,O=TEST", 101},
      {"(&(sn=s1)(objectclass=person))", 0, "CN=P101,OU=PEOPLE,O=TEST", 101},
  };
  for (const Case& c : cases) {
    Answer a = cached(c.filter, c.scope, c.eid);
    EXPECT_EQ(1, a.used) << c.filter;
    EXPECT_EQ(dir_->sqlMatches(c.filter, c.scope, c.base, c.eid), a.eids) << c.filter << " scope " << c.scope;
  }
}

TEST_F(AttrCache, OtherFiltersAndBypassesGoToSql) {
  struct Case {
    const char* filter;
    int bypass;
    int used;
  } cases[] = {
      {"(|(cn=p101)(cn=p102))", 0, 0},
      {"(!(cn=p101))", 0, 0},
      {"(cn=p10*)", 0, 0},
      {"(&(cn=p101)(|(sn=s1)(sn=s2)))", 0, 0},
      {"(cn;lang-fr=p101)", 0, 0},
      {"(description=x)", 0, 0},      // not cached
      {"(sn=s1)", 10, 1},             // 8 values: within the bypass count
      {"(objectclass=person)", 10, 0},
      {"(sn=s1)", -1, 0},             // a negative count sends every simple filter to SQL
      {"(&(sn=s1)(objectclass=person))", -1, 1},
  };
  for (const Case& c : cases) {
    be()->be_attr_cache_bypass = c.bypass;
    EXPECT_EQ(c.used, cached(c.filter, 2, 10).used) << c.filter << " bypass " << c.bypass;
  }
  be()->be_attr_cache_bypass = 0;
  // An uncached type earns use counts for a later configuration.
  int before = attr_cache_candidate_count(ri(), "description");
  cached("(&(description=x)(cn=p101))", 2, 10);
  EXPECT_EQ(before < 0 ? 1 : before + 1, attr_cache_candidate_count(ri(), "description"));
  // Searches answered from a cache count a use of it.
  int uses = cache("cn")->ident.usecount;
  cached("(cn=p101)", 2, 10);
  EXPECT_EQ(uses + 1, cache("cn")->ident.usecount);
}

TEST_F(AttrCache, LookasideAnswersScopeTests) {
  struct Case {
    unsigned long base, eid;
    int child, descendant;
  } cases[] = {
      {11, 11, 0, 1}, {11, 105, 1, 1}, {10, 105, 0, 1}, {30, 105, 0, 0},
      {30, 8, 1, 1},  {10, 8, 0, 1},   {105, 11, 0, 0},
  };
  for (const Case& c : cases) {
    int child = -1, desc = -1;
    EXPECT_EQ(0, pl_isChildOf(be(), c.base, c.eid, &child));
    EXPECT_EQ(0, pl_isDescendantOf(be(), c.base, c.eid, &desc));
    EXPECT_EQ(c.child, child) << c.base << " " << c.eid;
    EXPECT_EQ(c.descendant, desc) << c.base << " " << c.eid;
  }
  // A subtree moved under ou=other: its entries follow their parent.
  ASSERT_EQ(0, update_parentLookaside(be(), 30, 11, 2));
  int match = 0;
  EXPECT_EQ(0, pl_isDescendantOf(be(), 30, 105, &match));
  EXPECT_EQ(1, match);
  ASSERT_EQ(0, update_parentLookaside(be(), 10, 11, 2));
  EXPECT_EQ(0, pl_isDescendantOf(be(), 30, 105, &match));
  EXPECT_EQ(0, match);
}

// After rows are written and the hooks called, the caches answer as SQL.
TEST_F(AttrCache, UpkeepHooksKeepCachesEqualToTheTables) {
  auto same = [](const char* why) {
    for (const char* f : {"(cn=p200)", "(sn=s0)", "(sn=s3)", "(objectclass=person)", "(cn=p102)"})
      EXPECT_EQ(dir_->sqlMatches(f, 2, "O=TEST", 10), cached(f, 2, 10).eids) << why << " " << f;
  };
  // Add.
  person(200, 11, "ou=people,o=test");
  dir_->flush();
  entry* e = str2entry(("dn: cn=p200,ou=people,o=test\n" + personText(200)).c_str(), 0, 0);
  e->e_id = 200;
  ASSERT_EQ(0, update_attr_caches(be(), ri(), e, nullptr, 0));
  ASSERT_EQ(0, update_parentLookaside(be(), 11, 200, 0));
  same("add");
  // Modify: sn of 102 replaced, a value added to 103's sn.
  dir_->setValues(102, "sn", {"s3"});
  dir_->setValues(103, "sn", {"s3", "s0"});
  asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
  berval s3{2, const_cast<char*>("s3")}, s0{2, const_cast<char*>("s0")};
  berval* rep[] = {&s3, nullptr};
  berval* add[] = {&s0, nullptr};
  attr_cache_change replace{sn, 2, rep, nullptr, nullptr, nullptr};
  attr_cache_change addOne{sn, 0, add, nullptr, nullptr, nullptr};
  entry* e102 = str2entry(("dn: cn=p102,ou=people,o=test\n" + personText(102)).c_str(), 0, 0);
  e102->e_id = 102;
  ASSERT_EQ(0, update_attr_caches(be(), ri(), e102, &replace, 2));
  e->e_id = 103;
  ASSERT_EQ(0, update_attr_caches(be(), ri(), e, &addOne, 2));
  same("modify");
  // Delete one of two values: only that one goes.
  dir_->setValues(103, "sn", {"s3"});
  attr_cache_change delOne{sn, 1, add, nullptr, nullptr, nullptr};
  ASSERT_EQ(0, update_attr_caches(be(), ri(), e, &delOne, 2));
  same("delete value");
  // Delete the entry: every value goes, whatever the entry shows.
  dir_->removeEntry(200);
  e->e_id = 200;
  ASSERT_EQ(0, update_attr_caches(be(), ri(), e, nullptr, 1));
  ASSERT_EQ(0, update_parentLookaside(be(), 0, 200, 1));
  same("delete");
  // The tables as the suite made them.
  dir_->setValues(102, "sn", {"s2"});
  dir_->setValues(103, "sn", {"s3"});
  entry_free(e);
  entry_free(e102);
}

// Updates made while a cache and the lookaside load are replayed in order
// after the tables were read; the result equals the tables.
TEST_F(AttrCache, UpdatesDuringTheLoadAreReplayed) {
  remove_attribute_caching(be());
  be()->be_attr_cache_limit = 64L << 20;
  ASSERT_EQ(0, create_base_one_attr_cache(be(), "sn"));
  ASSERT_EQ(0, create_parentLookaside(be()));
  asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
  berval v{3, const_cast<char*>("S77")};
  berval* vals[] = {&v, nullptr};
  // Queued: 300 added (its rows land after the read), 104 deleted (its rows
  // go after the read), 301 added and deleted again.
  ASSERT_EQ(0, attr_cache_add(be(), sn, 300, vals, nullptr, 2));
  ASSERT_EQ(0, update_parentLookaside(be(), 11, 300, 0));
  ASSERT_EQ(0, attr_cache_delete_by_eid(be(), sn, 104));
  ASSERT_EQ(0, attr_cache_add(be(), sn, 301, vals, nullptr, 2));
  ASSERT_EQ(0, attr_cache_delete_by_eid(be(), sn, 301));
  EXPECT_EQ(4u, cache("sn")->loading.size());
  ASSERT_EQ(0, load_attribute_caching(be()));
  ASSERT_EQ(AC_IDLE, cache("sn")->state);
  EXPECT_TRUE(cache("sn")->loading.empty());
  person(300, 11, "ou=people,o=test");
  dir_->flush();
  dir_->setValues(300, "sn", {"S77"});
  dir_->setValues(104, "sn", {});
  for (const char* f : {"(sn=s77)", "(sn=s4)", "(sn=*)"})
    EXPECT_EQ(dir_->sqlMatches(f, 2, "O=TEST", 10), cached(f, 2, 10).eids) << f;
  dir_->removeEntry(300);
  dir_->setValues(104, "sn", {"s4"});
}

TEST_F(AttrCache, BudgetFreesTheLeastUsedCacheFirst) {
  attrCache* cn = cache("cn");
  attrCache* sn = cache("sn");
  attrCache* oc = cache("objectclass");
  ASSERT_TRUE(cn && sn && oc);
  cn->ident.usecount = 5;
  sn->ident.usecount = 1;
  oc->ident.usecount = 3;
  EXPECT_LE(be()->be_attr_cache_bytes, be()->be_attr_cache_limit);
  // One byte short of all three: the least used goes, its count is kept.
  be()->be_attr_cache_limit = be()->be_attr_cache_bytes - 1;
  ASSERT_EQ(0, attr_cache_reduce_memory_used(be(), nullptr));
  EXPECT_EQ(nullptr, cache("sn"));
  EXPECT_NE(nullptr, cache("cn"));
  EXPECT_NE(nullptr, cache("objectclass"));
  EXPECT_EQ(1, attr_cache_candidate_count(ri(), "sn"));
  EXPECT_LE(be()->be_attr_cache_bytes, be()->be_attr_cache_limit);
  // Nothing fits: every cache goes, and the lookaside with them.
  be()->be_attr_cache_limit = 1;
  ASSERT_EQ(0, attr_cache_reduce_memory_used(be(), nullptr));
  EXPECT_EQ(nullptr, be()->be_attr_cache_chain);
  EXPECT_EQ(nullptr, ri()->plookaside);
  EXPECT_EQ(0, be()->be_attr_cache_bytes);
  int used = -1, rc = -1;
  filter* f = slapi_str2filter("(cn=p101)");
  _RDBMRequest req{be(), nullptr, nullptr, dir_->conn(), 0};
  EXPECT_EQ(nullptr, resolve_filter_using_attr_cache(&req, ri(), f, &used, &rc, 2, 10));
  EXPECT_EQ(0, used);
  filter_free(f);
}

// A budget that holds the lookaside and one cache: the first configured
// type is loaded, the rest are dropped.
TEST_F(AttrCache, CachesThatDoNotFitAreDropped) {
  remove_attribute_caching(be());
  startCaching({"cn"}, 64L << 20);
  ASSERT_NE(nullptr, cache("cn"));
  // The lookaside as loaded, and what the loader estimates for cn.
  const long lookaside = be()->be_attr_cache_bytes - cache("cn")->size;
  const long base = static_cast<long>(sizeof(attrCache) + 2 * strlen("cn") + 2);
  int bytes = 0, segment = 0, rows = 0, exists = 0;
  ASSERT_EQ(0, estimate_hash_size(be(), ldcf_api_attr_get_info("cn", 0)->asi_table_name, 4096, 65536, 4, &bytes,
                                  &segment, &rows, &exists, 256));
  const long cnEstimate = base + 2L * bytes + static_cast<long>(rows) * AC_VALUE_COST;
  remove_attribute_caching(be());
  startCaching({"cn", "sn", "objectclass"}, lookaside + cnEstimate);
  EXPECT_NE(nullptr, cache("cn"));
  EXPECT_EQ(nullptr, cache("sn"));
  EXPECT_EQ(nullptr, cache("objectclass"));
  EXPECT_NE(nullptr, ri()->plookaside);
  // Configuration texts: size and types.
  remove_attribute_caching(be());
  CacheLocker lock(&be()->be_attr_cache_mutex, &be()->be_attr_cache_cond);
  ASSERT_EQ(0, lock.lockit());
  int off = 0;
  char cn[] = "cn", bogus[] = "noSuchType";
  char* types[] = {cn, bogus, nullptr};
  EXPECT_EQ(21, apply_attr_cache_config(be(), "abc", types, &off, &lock));
  EXPECT_EQ(0, apply_attr_cache_config(be(), "0", types, &off, &lock));
  EXPECT_EQ(1, off);
  EXPECT_EQ(0, apply_attr_cache_config(be(), "5000000", types, &off, &lock));
  EXPECT_EQ(4294967295L, be()->be_attr_cache_limit);
  EXPECT_EQ(0, apply_attr_cache_config(be(), "0x10", types, &off, &lock));
  EXPECT_EQ(16L * 1024, be()->be_attr_cache_limit);
  EXPECT_EQ(0, off);
  ASSERT_NE(nullptr, be()->be_attr_cache_chain);  // cn only: the unknown type is skipped
  EXPECT_EQ(nullptr, static_cast<attrCache*>(be()->be_attr_cache_chain)->next);
}

// Readers share a cache while one updater at a time changes it: a value
// that no update touches is found by every search meanwhile.
TEST_F(AttrCache, ReadersAndAnUpdaterShareACache) {
  asyntaxinfo* cn = ldcf_api_attr_get_info("cn", 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, reads{0};
  std::thread reader([&] {
    storetest::ThreadBackend tsd{be()};
    pthread_setspecific(svrthread_key, &tsd);
    while (!stop) {
      Answer a = cached("(cn=p105)", 2, 10);
      if (a.used != 1 || a.eids != std::set<unsigned long>{105}) ++wrong;
      ++reads;
    }
  });
  berval v{3, const_cast<char*>("ZZZ")};
  berval* vals[] = {&v, nullptr};
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(0, attr_cache_add(be(), cn, 105, vals, nullptr, 2));
    ASSERT_EQ(0, attr_cache_delete_by_value(be(), cn, 105, vals));
  }
  EXPECT_TRUE(wevtest::waitFor([&] { return reads >= 50; }));
  stop = true;
  reader.join();
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(AC_IDLE, cache("cn")->state);
  EXPECT_EQ(nullptr, ac_hash_get_by_eid_value(cache("cn"), 105, &v));
}

// The loader waits for the server to run; a change announced meanwhile
// makes it read the configuration once more; it ends idle.
TEST_F(AttrCache, LoaderWaitsForTheServerAndRunsAgainOnChange) {
  const int saved = g_server_state;
  __atomic_store_n(&g_server_state, 0, __ATOMIC_RELEASE);
  ri()->attr_cache_config_state = 0;
  ASSERT_EQ(0, rdbm_update_attr_cache_config(be()));
  ASSERT_EQ(0, rdbm_update_attr_cache_config(be()));
  pthread_mutex_lock(&be()->be_attr_cache_mutex);
  EXPECT_EQ(2, ri()->attr_cache_config_state);
  pthread_mutex_unlock(&be()->be_attr_cache_mutex);
  __atomic_store_n(&g_server_state, 1, __ATOMIC_RELEASE);
  // Without a configuration entry the loader removes caching and ends.
  EXPECT_TRUE(wevtest::waitFor([&] {
    pthread_mutex_lock(&be()->be_attr_cache_mutex);
    const int state = ri()->attr_cache_config_state;
    pthread_mutex_unlock(&be()->be_attr_cache_mutex);
    return state == 0;
  })) << "the loader did not end";
  EXPECT_EQ(nullptr, be()->be_attr_cache_chain);
  __atomic_store_n(&g_server_state, saved, __ATOMIC_RELEASE);
}

}  // namespace
