// The change-data cache of a context on the relational store (a database
// of the shared PostgreSQL cluster): changes added through the store's add
// operation with a change hook that writes the change table and caches
// the change, the store reporting the commit or rollback of the update;
// agents taking the parsed data and loading what is not cached from the
// change table; the size bound, eviction and the release by the last
// agreement.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "replication/include/replica.h"
#include "store/repltables/include/repl_tables.h"
#include "replication/tests/replica_store_add.h"
#include "store/search/tests/search_host_env.h"
#include "tests/support/test_util.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr uint32_t kContextEid = 100;

// The test's change hook: the change row on the update's own connection,
// then the cache; g_failHook fails the update after that (the store then
// rolls it back).
replChangeDataCache* g_cache = nullptr;
const char* g_table = nullptr;
std::atomic<uint32_t> g_nextId{0};
int g_failHook = 0;
std::atomic<int> g_reads{0};
std::atomic<bool> g_slowRead{false};

int changeHook(_Backend* be, Connection* conn, Operation*, const char* dn, entry* e) {
  int len = 0;
  char* data = entry2str(e, &len, 0);
  const uint32_t id = ++g_nextId;
  int rc = rdbm_repl_insert_change(be, conn, dn, kContextEid, 104, data, len, "", 0, 0, "", id, g_table, 0);
  free(data);
  if (rc) return rc;
  EXPECT_EQ(g_cache->add_add_change_entry(conn, id, e, static_cast<uint32_t>(len), nullptr, 0, 0), 0);
  return g_failHook;
}

// The store's change-data reader, counted (and slowed when asked, so that
// a second agent comes while the first loads).
int countingReader(_Backend* be, replOperation* ro, const char* table) {
  ++g_reads;
  if (g_slowRead) std::this_thread::sleep_for(wevtest::scaled(std::chrono::milliseconds(200)));
  return rdbm_repl_get_change_data(be, ro, table);
}

template <typename F>
SlapiFunc word(F f) {
  return reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(f));
}

class Cache : public ::testing::Test {
 protected:
  Cache() : host_("replcache", "o=Test") {
    _Backend* be = host_.be();
    host_.storeHost().bindReplicationWords();
    be->be_repl_get_change_data = word(countingReader);
    EXPECT_EQ(rdbm_repl_init(be), 0);
    uint32_t maxId = 0;
    EXPECT_EQ(rdbm_repl_init_change_table(be, kContextEid, &table_, &maxId), 0);
    cb_ = static_cast<ReplInfoCB*>(calloc(1, sizeof(ReplInfoCB)));
    cb_->replCtxts = static_cast<void**>(calloc(REPL_CTXT_SLOTS, sizeof(void*)));
    pthread_mutex_init(&cb_->mutex, nullptr);
    cb_->addAddChangeEntry = word(changeHook);
    cb_->replDBTransactionDone = _Repl_DB_Transaction_Done;
    be->be_replInfoCB = cb_;
    ctxt_ = newReplCtxt();
    ctxt_->name = strdup("O=TEST");
    ctxt_->rdnCount = 1;
    ctxt_->eid = kContextEid;
    ctxt_->changeTableName = table_;
    ctxt_->numAgreements = 2;
    insertReplCtxt(be, ctxt_);
    useCache(100000);
    g_table = table_;
    g_nextId = 0;
    g_failHook = 0;
    g_reads = 0;
    g_slowRead = false;
    host_.add(1, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_.ri()->next_eid = 1000;
    ra_.ra_dn = const_cast<char*>("cn=agreement,o=test");
  }
  ~Cache() override {
    host_.be()->be_replInfoCB = nullptr;
    delete ctxt_->changeDataCache;
    ctxt_->changeDataCache = nullptr;
    free(ctxt_->changeTableName);
    freeReplCtxt(ctxt_);
    free(cb_->replCtxts);
    pthread_mutex_destroy(&cb_->mutex);
    free(cb_);
    g_cache = nullptr;
  }
  void useCache(uint32_t limit) {
    delete ctxt_->changeDataCache;
    ctxt_->changeDataCache = new replChangeDataCache(ctxt_, limit);
    ASSERT_FALSE(ctxt_->changeDataCache->init_failed);
    g_cache = ctxt_->changeDataCache;
  }
  replChangeDataCache& cache() { return *ctxt_->changeDataCache; }

  // One add through the store, as the host hands it over.
  int addEntry(const std::string& ldif) {
    searchtest::Client c("CN=ADMIN", 0xC);
    Operation op;
    op.o_tag = OP_TAG_ADD;
    op.o_user_type = c.userType;
    op.o_dn = strdup(c.dn.c_str());
    int rc = storeAdd(host_.be(), &c.conn, &op, ldif);
    op.cleanUp();
    EXPECT_EQ(c.conn.c_repl_txn_data, nullptr);  // the end of the transaction was reported
    return rc;
  }
  // A change as the store's change reader gives it to an agent (through
  // the store, not psql: agents run on threads of their own).
  replOperation* change(uint32_t id) {
    replOperation* list = nullptr;
    EXPECT_EQ(rdbm_repl_get_changes(host_.be(), kContextEid, id - 1, &list, 1, table_), 0);
    EXPECT_TRUE(list && list->ro_id == id) << id;
    if (list && list->ro_next) {
      freeReplOperationList(list->ro_next);
      list->ro_next = nullptr;
    }
    return list ? list : static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
  }
  std::vector<std::string> valuesOf(const replOperation* ro, const char* type) {
    std::vector<std::string> out;
    for (LDAPMod** m = ro->ro_mods; m && *m; ++m)
      if (strcasecmp((*m)->mod_type, type) != 0)
        continue;
      else if ((*m)->mod_op & LDAP_MOD_BVALUES)
        for (berval** v = (*m)->mod_bvalues; v && *v; ++v) out.emplace_back((*v)->bv_val, (*v)->bv_len);
      else
        for (char** v = (*m)->mod_values; v && *v; ++v) out.emplace_back(*v);
    return out;
  }

  searchtest::SearchHost host_;
  ReplInfoCB* cb_ = nullptr;
  replCtxt* ctxt_ = nullptr;
  char* table_ = nullptr;
  replAgmt ra_{};
};

TEST_F(Cache, TheSizeBound) {
  // 10 bytes below the limit: a change of 10 bytes is not cached, one of 9 is.
  ASSERT_EQ(cache().add_delete_change_entry(nullptr, 1, 99980, nullptr, 10, 0), 0);
  EXPECT_EQ(cache().sizeInUse(), 99990u);
  EXPECT_EQ(cache().add_delete_change_entry(nullptr, 2, 10, nullptr, 0, 0), 0);
  EXPECT_FALSE(cache().contains(2));
  EXPECT_EQ(cache().add_delete_change_entry(nullptr, 3, 9, nullptr, 0, 0), 0);
  EXPECT_TRUE(cache().contains(3));
  // A known ID stays as it was.
  EXPECT_EQ(cache().add_delete_change_entry(nullptr, 3, 1, nullptr, 0, 0), 0);
  EXPECT_EQ(cache().sizeInUse(), 99999u);
  // An empty cache takes a change larger than its limit.
  useCache(100);
  EXPECT_EQ(cache().add_delete_change_entry(nullptr, 4, 500, nullptr, 0, 0), 0);
  EXPECT_TRUE(cache().contains(4));
  EXPECT_EQ(cache().add_modrdn_change_entry(nullptr, 5, nullptr, 0, nullptr, 1, nullptr, 0), 1);
  EXPECT_EQ(cache().add_add_change_entry(nullptr, 5, nullptr, 1, nullptr, 0, 0), 1);
}

TEST_F(Cache, CommitsAndRollbacksReportedByTheStore) {
  ASSERT_EQ(addEntry("dn: cn=Kept,o=Test\nobjectclass: person\ncn: Kept\nsn: K\n"), 0);
  ASSERT_TRUE(cache().contains(1));
  // A failed update: the store rolls it back and reports it; the change
  // goes from the cache (and from the table).
  g_failHook = 80;
  EXPECT_NE(addEntry("dn: cn=Gone,o=Test\nobjectclass: person\ncn: Gone\nsn: G\n"), 0);
  EXPECT_FALSE(cache().contains(2));
  EXPECT_EQ(host_.db().rows("SELECT count(*) FROM " + std::string(host_.ri()->schema) + "." + table_ +
                            " WHERE id = 2"),
            (Rows{{"0"}}));
  g_failHook = 0;
  EXPECT_EQ(cache().entryCount(), 1u);

  // The committed change comes from the cache, without a read.
  replOperation* ro = change(1);
  ASSERT_EQ(cache().get_data(host_.be(), &ra_, ro), 0);
  EXPECT_EQ(g_reads, 0);
  EXPECT_EQ(valuesOf(ro, "cn"), (std::vector<std::string>{"Kept"}));
  ASSERT_NE(ro->ro_controls, nullptr);
  EXPECT_STREQ(ro->ro_controls[0]->ldctl_oid, "2.16.840.1.113730.3.4.2");
  ASSERT_EQ(cache().release(ro), 0);
  EXPECT_EQ(ro->ro_mods, nullptr);  // the data stay the entry's
  // Trimmed by the clean-up, it is loaded from the store when asked again.
  EXPECT_EQ(cache().done_with(1), 0);
  EXPECT_FALSE(cache().contains(1));
  ASSERT_EQ(cache().get_data(host_.be(), &ra_, ro), 0);
  EXPECT_EQ(g_reads, 1);
  EXPECT_EQ(valuesOf(ro, "cn"), (std::vector<std::string>{"Kept"}));
  EXPECT_EQ(valuesOf(ro, "sn"), (std::vector<std::string>{"K"}));
  ASSERT_EQ(cache().release(ro), 0);
  freeReplOperation(ro);
  // A change the store never wrote: the load fails, nothing stays.
  replOperation* missing = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
  missing->ro_id = 77;
  EXPECT_EQ(cache().get_data(host_.be(), &ra_, missing), 1);
  EXPECT_FALSE(cache().contains(77));
  freeReplOperation(missing);
}

TEST_F(Cache, TheLastAgreementsReleaseRemovesTheChange) {
  ASSERT_EQ(addEntry("dn: cn=Two,o=Test\nobjectclass: person\ncn: Two\nsn: T\n"), 0);
  replOperation* a = change(1);
  replOperation* b = change(1);
  ASSERT_EQ(cache().get_data(host_.be(), &ra_, a), 0);
  ASSERT_EQ(cache().release(a), 0);
  EXPECT_TRUE(cache().contains(1));  // the second agreement still needs it
  ASSERT_EQ(cache().get_data(host_.be(), &ra_, b), 0);
  ASSERT_EQ(cache().release(b), 0);
  EXPECT_FALSE(cache().contains(1));
  EXPECT_EQ(cache().sizeInUse(), 0u);
  EXPECT_EQ(cache().release(b), 1);  // not there any more
  freeReplOperation(a);
  freeReplOperation(b);
}

TEST_F(Cache, ALowerLimitEvictsOnlyUnusedEntries) {
  ASSERT_EQ(addEntry("dn: cn=Held,o=Test\nobjectclass: person\ncn: Held\nsn: H\n"), 0);
  ASSERT_EQ(addEntry("dn: cn=Idle,o=Test\nobjectclass: person\ncn: Idle\nsn: I\n"), 0);
  replOperation* held = change(1);
  ASSERT_EQ(cache().get_data(host_.be(), &ra_, held), 0);
  const uint32_t before = cache().sizeInUse();
  EXPECT_EQ(_Repl_Set_Context_Cache_Size(host_.be(), 1), 0);
  EXPECT_TRUE(cache().contains(1));
  EXPECT_FALSE(cache().contains(2));
  EXPECT_GT(cache().sizeInUse(), 1u);  // above the limit while in use
  EXPECT_LT(cache().sizeInUse(), before);
  ASSERT_EQ(cache().release(held), 0);
  freeReplOperation(held);
  EXPECT_EQ(_Repl_Set_Context_Cache_Size(nullptr, 1), 1);
}

TEST_F(Cache, ASecondAgentWaitsForTheFirstsLoad) {
  ASSERT_EQ(addEntry("dn: cn=Shared,o=Test\nobjectclass: person\ncn: Shared\nsn: S\n"), 0);
  ASSERT_EQ(cache().done_with(1), 0);  // not cached: the first agent loads it
  g_slowRead = true;
  replOperation* a = change(1);
  replOperation* b = change(1);
  int ra = -1, rb = -1;
  std::thread first([&] { ra = cache().get_data(host_.be(), &ra_, a); });
  // The first agent is in its (slowed) read when the second comes.
  EXPECT_TRUE(wevtest::waitFor([] { return g_reads.load() == 1; }));
  std::thread second([&] { rb = cache().get_data(host_.be(), &ra_, b); });
  first.join();
  second.join();
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  EXPECT_EQ(g_reads, 1);  // read and parsed once
  EXPECT_EQ(a->ro_mods, b->ro_mods);
  EXPECT_EQ(valuesOf(b, "cn"), (std::vector<std::string>{"Shared"}));
  ASSERT_EQ(cache().release(a), 0);
  ASSERT_EQ(cache().release(b), 0);
  freeReplOperation(a);
  freeReplOperation(b);
}

// Hooks and eight agents at once: every agent gets every change, the
// cache ends empty and nothing leaks (the address sanitizer's build).
TEST_F(Cache, HooksAndEightAgents) {
  constexpr int kChanges = 24, kAgents = 8;
  ctxt_->numAgreements = kAgents;
  useCache(400);  // small: entries are evicted and loaded again
  std::atomic<uint32_t> written{0};
  std::thread writer([&] {
    for (int i = 0; i < kChanges; ++i) {
      EXPECT_EQ(addEntry("dn: cn=E" + std::to_string(i) + ",o=Test\nobjectclass: person\ncn: E" +
                         std::to_string(i) + "\nsn: S\n"),
                0);
      written = static_cast<uint32_t>(i + 1);
    }
  });
  std::vector<std::thread> agents;
  std::atomic<int> failures{0};
  for (int a = 0; a < kAgents; ++a)
    agents.emplace_back([&] {
      for (uint32_t id = 1; id <= kChanges; ++id) {
        while (written < id) std::this_thread::yield();
        replOperation* ro = change(id);
        if (cache().get_data(host_.be(), &ra_, ro) != 0 || valuesOf(ro, "cn").size() != 1) ++failures;
        cache().release(ro);
        freeReplOperation(ro);
      }
    });
  writer.join();
  for (auto& t : agents) t.join();
  EXPECT_EQ(failures, 0);
  // Nothing is held any more: the clean-up empties the cache.
  EXPECT_EQ(cache().done_with(UINT32_MAX), 0);
  EXPECT_EQ(cache().entryCount(), 0u);
  EXPECT_EQ(cache().sizeInUse(), 0u);
}

}  // namespace
