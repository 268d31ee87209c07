// The entry cache over rows written by the store's own row writer: loads,
// per-entry locks between threads, one database read for concurrent
// misses, the cache maximum (0 included), subordinate counts.
#include "store/search/include/entry_cache.h"
#include "store/search/include/alias.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_reads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "security/include/pwd_format.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/tests/core_env.h"
#include "store/core/tests/thread_state.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/test_util.h"

namespace {

using storetest::Backend;

using storetest::currentTid;
using storetest::inFutexWait;

// Sessions of the test's database waiting for a lock.
int lockWaits(const wevtest::StoreDatabase& db) {
  auto rows = db.rows("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                      "wait_event_type = 'Lock'");
  return rows.empty() ? -1 : atoi(rows[0][0].c_str());
}

class EntryCache : public ::testing::Test {
 protected:
  EntryCache() : db_("ecache"), be_(BE_CALLER_BULKLOAD) {
    rdbminfo* ri = be_.ri();
    snprintf(ri->dbalias, RDBM_NAME_LEN + 1, "%s", db_.alias());
    snprintf(ri->dbname, RDBM_NAME_LEN + 1, "%s", db_.dbname().c_str());
    snprintf(ri->dbuserid, sizeof ri->dbuserid, "%s", db_.user().c_str());
    snprintf(ri->dbuserpw, sizeof ri->dbuserpw, "%s", db_.password().c_str());
    snprintf(ri->schema, sizeof ri->schema, "ECS");
    snprintf(ri->sys_tables[RDBM_SYS_LDAP_ENTRY], RDBM_SYS_TABLE_LEN, "ECS.LDAP_ENTRY");
    snprintf(ri->sys_tables[RDBM_SYS_LDAP_DESC], RDBM_SYS_TABLE_LEN, "ECS.LDAP_DESC");
    EXPECT_EQ(initialize_db(be_.be()), 0);
    ri->connected = 1;
    EXPECT_GE(ri->nconnections, 2);
    ce_ = &ri->connections[0];
    EXPECT_TRUE(db_.psql(
        "CREATE SCHEMA ecs; CREATE TABLE ECS.LDAP_ENTRY (EID INTEGER NOT NULL, PEID INTEGER, DN_TRUNC VARCHAR(240), "
        "DN VARCHAR(4000), CREATOR VARCHAR(1000), MODIFIER VARCHAR(1000), MODIFY_TIMESTAMP TIMESTAMP, "
        "CREATE_TIMESTAMP TIMESTAMP, ENTRYDATA VARCHAR(24004), ENTRYBLOB BYTEA, ENTRYSIZE INTEGER, PRIMARY KEY (EID));"
        "CREATE TABLE ECS.LDAP_DESC (DEID INTEGER, AEID INTEGER)"));
    op_.o_creators_name = strdup("CN=ADMIN,O=X");
    op_.o_modifiers_name = strdup("CN=ADMIN,O=X");
    op_.o_create_timestamp = strdup("20261227061500Z");
    op_.o_modify_timestamp = strdup("20261227061501Z");
    add(10, "o=x", -1, "objectclass: organization\no: x\n");
    add(11, "cn=a,o=x", 10, "objectclass: person\ncn: a\nsn: a\n");
    add(12, "cn=b,o=x", 10, "objectclass: person\ncn: b\nsn: b\n");
    add(13, "cn=c,o=x", 10, "objectclass: person\ncn: c\nsn: c\ndescription: " + std::string(24100, 'd') + "\n");
    EXPECT_TRUE(dbx_ok(DBXTransact(ri->henv, ce_->hdbc, SQL_COMMIT)));
    setECacheMax(ri, 100);  // the offline default is 0
  }
  ~EntryCache() override { clear_entry_cache(be_.ri()); }

  void add(unsigned eid, const std::string& dn, int peid, const std::string& body) {
    entry* e = str2entry(("dn: " + dn + "\n" + body).c_str(), 0, 0);
    ASSERT_NE(nullptr, e);
    e->e_id = eid;
    ce_->updateInfo->peid_param = peid;
    int executed = 0, withCreator = 0;
    std::string ndn = upper(dn);
    ASSERT_EQ(0, bind_and_execute(e, &op_, be_.ri(), ce_, ndn.data(), nullptr, &executed, &withCreator, nullptr));
    entry_free(e);
  }
  static std::string upper(const std::string& dn) {
    ldap_escDN* d = dn_normalize_esc(dn.c_str());
    std::string out = d && d->udn ? d->udn : "";
    free_ldap_escDN(&d);
    return out;
  }
  _RDBMRequest request(int conn) { return _RDBMRequest{be_.be(), nullptr, nullptr, &be_.ri()->connections[conn], 0}; }
  rdbminfo* ri() { return be_.ri(); }

  wevtest::StoreDatabase db_;
  Backend be_;
  connection_entry* ce_ = nullptr;
  Operation op_;
};

TEST_F(EntryCache, LoadsOnceAndKeepsTheEntry) {
  _RDBMRequest req = request(0);
  entry* e = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &e, ENTRY_READ_LOCK));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(11u, e->e_id);
  EXPECT_STREQ("cn=a,o=x", e->e_dn);
  EXPECT_STREQ("20261227061500.000000Z", e->e_create_ts);
  EXPECT_STREQ("20261227061501.000000Z", e->e_modify_ts);
  EXPECT_TRUE(e->e_flags & ENTRY_FLAG_CACHED);
  entry* again = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &again, ENTRY_READ_LOCK));  // two readers
  EXPECT_EQ(e, again);
  EXPECT_EQ(1, entry_cache_loads(ri()));
  EXPECT_EQ(0, entry_cache_release_entry_lock(ri(), 11, nullptr, 0));
  EXPECT_EQ(0, entry_cache_release_entry_lock(ri(), 11, nullptr, 0));
  // A text beyond ENTRYDATA comes from ENTRYBLOB.
  ASSERT_EQ(0, entry_cache_get_entry(13, &req, &e, ENTRY_NOT_LOCKED));
  attr* d = attr_find(e, "description", 0, nullptr);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(24100u, d->a_vals[0]->bv_len);
  // The DN alone, as a copy.
  char* dn = nullptr;
  ASSERT_EQ(0, entry_cache_get_dn_by_eid(12, &req, &dn, false));
  EXPECT_STREQ("CN=B,O=X", dn);
  free(dn);
  // A missing row: 32 and nothing stays behind.
  int before = ri()->ecache.count;
  EXPECT_EQ(32, entry_cache_get_entry(99, &req, &e, ENTRY_READ_LOCK));
  EXPECT_EQ(nullptr, e);
  EXPECT_EQ(before, ri()->ecache.count);
}

// Two threads read one uncached EID while the first one's read is held in
// the database (the table locked by another session); the second starts
// once the first is waiting there. Neither may finish before the lock goes.
struct TwoReads {
  int rc[2] = {-1, -1};
  entry* got[2] = {nullptr, nullptr};
  bool bothWaited = false;
};

TwoReads readTwiceWhileHeld(const wevtest::StoreDatabase& db, wevtest::StoreSession& blocker, rdbminfo* ri,
                            uint32_t eid, const std::function<_RDBMRequest(int)>& request) {
  TwoReads out;
  for (int i = 0; i < 2; ++i) DBXTransact(ri->henv, ri->connections[i].hdbc, SQL_ROLLBACK);  // earlier reads' locks
  EXPECT_EQ(SQL_SUCCESS, blocker.exec("LOCK TABLE ECS.LDAP_ENTRY IN ACCESS EXCLUSIVE MODE"));
  std::atomic<int> done{0};
  std::atomic<pid_t> second{0};
  auto reader = [&](int i) {
    if (i == 1) second = currentTid();
    _RDBMRequest req = request(i);
    out.rc[i] = entry_cache_get_entry(eid, &req, &out.got[i], ENTRY_READ_LOCK);
    ++done;
  };
  std::thread a(reader, 0);
  EXPECT_TRUE(wevtest::waitFor([&] { return lockWaits(db) == 1; })) << "the first read does not wait on the table";
  std::thread b(reader, 1);
  EXPECT_TRUE(wevtest::waitFor([&] { return second != 0 && inFutexWait(second); }))
      << "the second read does not wait on the cache";
  out.bothWaited = done.load() == 0;
  EXPECT_EQ(SQL_SUCCESS, SQLTransact(blocker.env(), blocker.dbc(), SQL_COMMIT));
  a.join();
  b.join();
  return out;
}

TEST_F(EntryCache, TwoThreadsOneDatabaseRead) {
  wevtest::StoreSession blocker(db_, false);
  auto req = [this](int i) { return request(i); };
  // The second waits on the first one's placeholder: one read for both.
  TwoReads r = readTwiceWhileHeld(db_, blocker, ri(), 12, req);
  EXPECT_TRUE(r.bothWaited);
  EXPECT_EQ(0, r.rc[0]);
  EXPECT_EQ(0, r.rc[1]);
  EXPECT_NE(nullptr, r.got[0]);
  EXPECT_EQ(r.got[0], r.got[1]);
  EXPECT_EQ(1, entry_cache_loads(ri()));
  entry_cache_release_entry_lock(ri(), 12, nullptr, 0);
  entry_cache_release_entry_lock(ri(), 12, nullptr, 0);
  // A read that finds no row removes its placeholder and wakes the thread
  // waiting on it: both answer 32 and nothing stays cached.
  int before = ri()->ecache.count;
  r = readTwiceWhileHeld(db_, blocker, ri(), 98, req);
  EXPECT_TRUE(r.bothWaited);
  EXPECT_EQ(32, r.rc[0]);
  EXPECT_EQ(32, r.rc[1]);
  EXPECT_EQ(before, ri()->ecache.count);
}

TEST_F(EntryCache, ReadWaitsForWriter) {
  _RDBMRequest req = request(0);
  entry* w = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &w, ENTRY_WRITE_LOCK));
  entry* nolock = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &nolock, ENTRY_NOT_LOCKED));  // never waits
  EXPECT_EQ(w, nolock);
  std::atomic<bool> got{false};
  std::atomic<pid_t> tid{0};
  std::thread reader([&] {
    tid = currentTid();
    _RDBMRequest r = request(1);
    entry* e = nullptr;
    EXPECT_EQ(0, entry_cache_get_entry(11, &r, &e, ENTRY_READ_LOCK));
    got = true;
    entry_cache_release_entry_lock(ri(), 11, nullptr, 0);
  });
  EXPECT_TRUE(wevtest::waitFor([&] { return got || (tid != 0 && inFutexWait(tid)); }));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(0, entry_cache_release_entry_lock(ri(), 11, nullptr, 0));
  reader.join();
  EXPECT_TRUE(got.load());
  // Releasing an unlocked entry changes nothing.
  EXPECT_EQ(0, entry_cache_release_entry_lock(ri(), 11, nullptr, 0));
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &w, ENTRY_WRITE_LOCK));
  EXPECT_EQ(0, entry_cache_release_entry_lock(ri(), 11, nullptr, 0));
}

TEST_F(EntryCache, SizeZeroKeepsOnlyLockedEntries) {
  setECacheMax(ri(), 0);
  _RDBMRequest req = request(0);
  entry* e = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &e, ENTRY_READ_LOCK));
  EXPECT_EQ(1, ri()->ecache.count);
  entry* again = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &again, ENTRY_READ_LOCK));
  EXPECT_EQ(1, entry_cache_loads(ri()));  // still cached while locked
  entry_cache_release_entry_lock(ri(), 11, nullptr, 0);
  EXPECT_EQ(1, ri()->ecache.count);
  entry_cache_release_entry_lock(ri(), 11, nullptr, 0);
  EXPECT_EQ(0, ri()->ecache.count);  // gone at the last release
  // Without a lock the caller uses the entry unreferenced, so it is not
  // trimmed under it; the next trim takes it.
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &e, ENTRY_NOT_LOCKED));
  EXPECT_EQ(2, entry_cache_loads(ri()));
  ASSERT_EQ(0, entry_cache_get_entry(12, &req, &e, ENTRY_READ_LOCK));
  entry_cache_release_entry_lock(ri(), 12, nullptr, 0);
  EXPECT_EQ(0, ri()->ecache.count);
}

TEST_F(EntryCache, LockedEntriesExceedTheMaximumUntilReleased) {
  setECacheMax(ri(), 2);
  _RDBMRequest req = request(0);
  entry* e = nullptr;
  for (unsigned eid : {10u, 11u, 12u}) ASSERT_EQ(0, entry_cache_get_entry(eid, &req, &e, ENTRY_READ_LOCK));
  EXPECT_EQ(3, ri()->ecache.count);
  for (unsigned eid : {10u, 11u, 12u}) entry_cache_release_entry_lock(ri(), eid, nullptr, 0);
  EXPECT_EQ(2, ri()->ecache.count);
}

TEST_F(EntryCache, RollbackTransactionsAndSubordinates) {
  _RDBMRequest req = request(0);
  entry* e = nullptr;
  // A rolled-back write leaves the cache.
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &e, ENTRY_WRITE_LOCK));
  entry_cache_release_entry_lock(ri(), 11, &e, 1);
  EXPECT_EQ(nullptr, e);
  EXPECT_EQ(0, ri()->ecache.count);
  // Inside a client transaction a second write lock is granted at once.
  Operation op;
  op.o_txn = 1;
  req.op = &op;
  ASSERT_EQ(0, entry_cache_get_entry(12, &req, &e, ENTRY_WRITE_LOCK));
  ASSERT_EQ(0, entry_cache_get_entry(12, &req, &e, ENTRY_WRITE_LOCK));
  ASSERT_EQ(0, entry_cache_complete_transaction(0, ri(), be_.be()));
  req.op = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(12, &req, &e, ENTRY_READ_LOCK));  // committed: unlocked, still cached
  entry_cache_release_entry_lock(ri(), 12, nullptr, 0);
  // Subordinates: computed from the database (clean under a write lock,
  // dirty without), then adjusted; a dirty count becomes unknown.
  EntryCacheOptions count;
  count.subordinatesAction = 4;
  ASSERT_EQ(0, entry_cache_get_entry(12, &req, &e, ENTRY_NOT_LOCKED, count));
  EXPECT_EQ(-1, e->e_subordinates);
  EXPECT_EQ(1, e->e_subordinates_dirty);
  EXPECT_EQ(0, entry_cache_set_subordinates(12, ri(), 1, false));
  EXPECT_EQ(0, e->e_subordinates);
  ASSERT_EQ(0, entry_cache_get_entry(10, &req, &e, ENTRY_WRITE_LOCK, count));
  EXPECT_EQ(3, e->e_subordinates);
  entry_cache_release_entry_lock(ri(), 10, nullptr, 0);
  EXPECT_EQ(0, entry_cache_set_subordinates(10, ri(), 1, false));
  EXPECT_EQ(4, e->e_subordinates);
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &e, ENTRY_WRITE_LOCK, count));
  EXPECT_EQ(-1, e->e_subordinates);  // a leaf
  entry_cache_release_entry_lock(ri(), 11, nullptr, 0);
  EXPECT_EQ(0, entry_cache_set_subordinates(11, ri(), 1, false));
  EXPECT_EQ(1, e->e_subordinates);
  EXPECT_EQ(0, entry_cache_set_subordinates(11, ri(), 2, false));
  EXPECT_EQ(-1, e->e_subordinates);
  EXPECT_EQ(0, entry_cache_set_subordinates(11, ri(), 0, false));
  EXPECT_EQ(0, e->e_subordinates);
  EXPECT_EQ(0, entry_cache_set_subordinates(11, ri(), 1, false));
  EXPECT_EQ(0, e->e_subordinates);  // unknown stays unknown
  EXPECT_EQ(0, entry_cache_set_subordinates(77, ri(), 1, false));  // not cached: left alone
}

// ---- DN look-ups ----

TEST_F(EntryCache, DnLookups) {
  _RDBMRequest req = request(0);
  // A DN as long as the entry table's column (1000 characters) is looked
  // up and found; a name past the store's 4000-byte buffers gives 19.
  std::string longDn = "cn=" + std::string(1000 - 3 - 4, 'l') + ",o=x";
  ASSERT_EQ(1000u, longDn.size());
  add(20, longDn, 10, "objectclass: person\ncn: " + std::string(1000 - 7, 'l') + "\nsn: long\n");
  // DNs with LIKE characters find only themselves.
  add(21, "cn=a%,o=x", 10, "objectclass: person\ncn: a%\nsn: p\n");
  add(22, "cn=a_,o=x", 10, "objectclass: person\ncn: a_\nsn: u\n");
  add(23, "cn=ab,o=x", 10, "objectclass: person\ncn: ab\nsn: ab\n");
  ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, ce_->hdbc, SQL_COMMIT)));
  uint32_t eid = 0;
  ASSERT_EQ(0, dn_cache_dn2id(&req, upper(longDn).c_str(), &eid, nullptr));
  EXPECT_EQ(20u, eid);
  std::string tooLong = "cn=" + std::string(4001 - 3 - 4, 'l') + ",o=x";
  EXPECT_EQ(19, dn_cache_dn2id(&req, tooLong.c_str(), &eid, nullptr));
  EXPECT_EQ(DN_CACHE_NO_EID, eid);
  entry* e = nullptr;
  EXPECT_EQ(19, dn_cache_dn2entry(&req, tooLong.c_str(), nullptr, &e, 0, nullptr));
  EXPECT_EQ(0, dn_cache_dn2id(&req, "CN=A%,O=X", &eid, nullptr));
  EXPECT_EQ(21u, eid);
  EXPECT_EQ(0, dn_cache_dn2id(&req, "CN=A_,O=X", &eid, nullptr));
  EXPECT_EQ(22u, eid);
  EXPECT_EQ(0, dn_cache_dn2id(&req, "CN=A%%,O=X", &eid, nullptr));
  EXPECT_EQ(DN_CACHE_NO_EID, eid);  // no pattern: nothing else matches
  // The row of a DN: the text from ENTRYDATA, or ENTRYBLOB beyond it.
  ASSERT_EQ(0, dn_cache_dn2entry(&req, "CN=A,O=X", nullptr, &e, 0, nullptr));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(11u, e->e_id);
  EXPECT_STREQ("cn=a,o=x", e->e_dn);
  entry_free(e);
  ASSERT_EQ(0, dn_cache_dn2entry(&req, "CN=C,O=X", nullptr, &e, 0, nullptr));
  EXPECT_EQ(24100u, attr_find(e, "description", 0, nullptr)->a_vals[0]->bv_len);
  entry_free(e);
  ASSERT_EQ(0, dn_cache_dn2entry(&req, "CN=B,O=X", nullptr, nullptr, 0, nullptr));  // no outputs: buffers filled
  EXPECT_EQ(12u, ce_->allOpInfo->d2e_eid);
  // Missing DNs: the nearest existing ancestor as matched DN.
  char* matched = nullptr;
  EXPECT_EQ(32, dn_cache_dn2id_ext(&req, "CN=NONE,OU=GONE,CN=A,O=X", &matched, &eid, nullptr));
  EXPECT_EQ(DN_CACHE_NO_EID, eid);
  EXPECT_STREQ("CN=A,O=X", matched);
  free(matched);
  EXPECT_EQ(32, dn_cache_dn2entry(&req, "CN=NONE,O=X", &matched, &e, 0, nullptr));
  EXPECT_STREQ("O=X", matched);
  free(matched);
  EXPECT_EQ(32, dn_cache_dn2id_ext(&req, "O=NOWHERE", &matched, &eid, nullptr));
  EXPECT_EQ(nullptr, matched);  // no parent: no matched DN
  EXPECT_EQ(0, dn_cache_dn2id(&req, "O=NOWHERE", &eid, nullptr));
  EXPECT_EQ(DN_CACHE_NO_EID, eid);
}

// ---- Aliases ----

TEST_F(EntryCache, AliasChains) {
  auto alias = [&](unsigned id, const char* name, const char* target, const char* oc = "aliasObject") {
    std::string body = std::string("objectclass: ") + oc + "\ncn: " + name + "\n";
    if (target) body += std::string("aliasedObjectName: ") + target + "\n";
    add(id, std::string("cn=") + name + ",o=x", 10, body);
  };
  alias(30, "al-a", "cn=al-b,o=x");
  alias(31, "al-b", "cn=c,o=x", "alias");  // "alias" alone counts too
  alias(32, "loop-a", "cn=loop-b,o=x");
  alias(33, "loop-b", "cn=Loop-A,o=x");
  alias(34, "dangling", "cn=missing,ou=gone,o=x");
  alias(35, "empty", nullptr);
  alias(36, "self", "cn=self,o=x");
  ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, ce_->hdbc, SQL_COMMIT)));
  _RDBMRequest req = request(0);
  int eid = -1;
  char* matched = strdup("previous");
  EXPECT_EQ(0, derefAlias(&req, "CN=B,O=X", &eid, &matched, nullptr));  // not an alias
  EXPECT_EQ(12, eid);
  EXPECT_EQ(nullptr, matched);
  EXPECT_EQ(0, derefAlias(&req, "CN=AL-A,O=X", &eid, &matched, nullptr));
  EXPECT_EQ(13, eid);
  EXPECT_EQ(33, derefAlias(&req, "CN=LOOP-A,O=X", &eid, &matched, nullptr));
  EXPECT_EQ(33, derefAlias(&req, "CN=SELF,O=X", &eid, &matched, nullptr));
  EXPECT_EQ(36, derefAlias(&req, "CN=DANGLING,O=X", &eid, &matched, nullptr));
  EXPECT_STREQ("O=X", matched);
  EXPECT_EQ(16, derefAlias(&req, "CN=EMPTY,O=X", &eid, &matched, nullptr));
  free(matched);
  // Every lock taken on the way was given back: writers get in at once.
  for (unsigned id : {12u, 13u, 30u, 31u, 32u, 33u, 34u, 35u, 36u}) {
    entry* e = nullptr;
    ASSERT_EQ(0, entry_cache_get_entry(id, &req, &e, ENTRY_WRITE_LOCK)) << id;
    entry_cache_release_entry_lock(ri(), id, nullptr, 0);
  }
  // An alias entry the caller holds starts the chain.
  entry* held = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(30, &req, &held, ENTRY_READ_LOCK));
  EXPECT_EQ(1, isAliasObjectClass(held));
  EXPECT_EQ(0, derefAlias(&req, "CN=AL-A,O=X", &eid, nullptr, held));
  EXPECT_EQ(13, eid);
  entry_cache_release_entry_lock(ri(), 30, nullptr, 0);
}

}  // namespace

// The scoped reads: an entry comes back only when the parent column of the
// rows relates it to the base; an unrelated EID reads no entry and takes
// no lock.
TEST_F(EntryCache, ReadsOnlyChildrenOrDescendants) {
  add(14, "cn=d,cn=a,o=x", 11, "objectclass: person\ncn: d\nsn: d\n");
  ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, ce_->hdbc, SQL_COMMIT)));
  _RDBMRequest req = request(0);
  struct Case {
    uint32_t eid, base;
    bool childOnly, found;
  } cases[] = {
      {11, 10, true, true},   {14, 11, true, true},   {14, 10, true, false},  {10, 10, true, false},
      {10, 11, true, false},  {99, 10, true, false},  {14, 10, false, true},  {11, 10, false, true},
      {10, 10, false, true},  {10, 11, false, false}, {12, 11, false, false}, {99, 10, false, false},
  };
  for (const Case& c : cases) {
    clear_entry_cache(ri());
    long loads = entry_cache_loads(ri());
    entry* e = reinterpret_cast<entry*>(1);
    int rc = c.childOnly ? entry_cache_get_entry_if_child_of(c.eid, c.base, &req, &e, ENTRY_READ_LOCK)
                         : entry_cache_get_entry_if_descendant_of(c.eid, c.base, &req, &e, ENTRY_READ_LOCK);
    std::string what = std::to_string(c.eid) + (c.childOnly ? " child of " : " descendant of ") +
                       std::to_string(c.base);
    EXPECT_EQ(0, rc) << what;
    if (c.found) {
      ASSERT_NE(nullptr, e) << what;
      EXPECT_EQ(c.eid, e->e_id) << what;
      EXPECT_EQ(ENTRY_READ_LOCK, ri()->ecache.count ? static_cast<id_entry*>(ri()->ecache.lru_head)->state : 0)
          << what;
      EXPECT_EQ(0, entry_cache_release_entry_lock(ri(), c.eid, nullptr, 0));
    } else {
      EXPECT_EQ(nullptr, e) << what;
      EXPECT_EQ(loads, entry_cache_loads(ri())) << what;
      EXPECT_EQ(0, ri()->ecache.count) << what;
    }
  }
  // A loop in the parent column (11 under 14 under 11) ends the walk
  // without a relation.
  DBXTransact(ri()->henv, ce_->hdbc, SQL_ROLLBACK);  // the reads' table locks
  ASSERT_TRUE(db_.psql("UPDATE ECS.LDAP_ENTRY SET PEID = 14 WHERE EID = 11"));
  entry* e = nullptr;
  EXPECT_EQ(0, entry_cache_get_entry_if_descendant_of(14, 10, &req, &e, ENTRY_READ_LOCK));
  EXPECT_EQ(nullptr, e);
  // The relation is asked of the database, so a failing read is passed on.
  DBXTransact(ri()->henv, ce_->hdbc, SQL_ROLLBACK);
  ASSERT_TRUE(db_.psql("ALTER TABLE ECS.LDAP_ENTRY RENAME TO LDAP_ENTRY_GONE"));
  EXPECT_NE(0, entry_cache_get_entry_if_child_of(11, 10, &req, &e, ENTRY_READ_LOCK));
  EXPECT_EQ(nullptr, e);
}

// The dump of an entry read from the database shows its text with the
// values of password attributes masked, continuation lines included; with
// dumps off nothing is written.
TEST_F(EntryCache, DumpMasksSecrets) {
  const std::string secret = "Zq7" + std::string(90, 'k') + "Wv9";
  add(15, "cn=p,o=x", 10, "objectclass: person\ncn: p\nsn: pw\nuserpassword: " + secret + "\n");
  _RDBMRequest req = request(0);
  unsigned saved = read_ldap_debug();
  write_ldap_debug(LDAP_DEBUG_RDBM);
  testing::internal::CaptureStderr();
  entry* e = nullptr;
  int rc = entry_cache_get_entry(15, &req, &e, ENTRY_NOT_LOCKED);
  EXPECT_EQ(0, SafePrintEntry("dn: cn=q,o=x\nuserPassword: Ab12\n cD34\ndescription: kept 42\n"));
  write_ldap_debug(0);
  EXPECT_EQ(0, SafePrintEntry("dn: cn=q,o=x\ndescription: not dumped\n"));
  std::string out = testing::internal::GetCapturedStderr();
  write_ldap_debug(static_cast<int>(saved));
  ASSERT_EQ(0, rc);
  ASSERT_NE(nullptr, e);
  attr* pw = attr_find(e, "userpassword", 0, nullptr);
  ASSERT_NE(nullptr, pw);
  EXPECT_EQ(secret, std::string(pw->a_vals[0]->bv_val, pw->a_vals[0]->bv_len));  // the entry keeps its value
  EXPECT_NE(std::string::npos, out.find("Entry Data: ")) << out;
  EXPECT_NE(std::string::npos, out.find("sn: pw")) << out;
  EXPECT_EQ(std::string::npos, out.find("Zq7")) << out;
  EXPECT_EQ(std::string::npos, out.find("kkkk")) << out;
  EXPECT_EQ(std::string::npos, out.find("Wv9")) << out;
  EXPECT_NE(std::string::npos, out.find("userPassword: xx00\n xx00\ndescription: kept 42")) << out;
  EXPECT_EQ(std::string::npos, out.find("not dumped")) << out;
}

// Entries come from the database with their secrets in stored form; a read
// asking for decoded secrets, at the load or later on the cached entry,
// gets the encrypted ones in clear, keeps the hashed ones and the lock it
// asked for.
TEST_F(EntryCache, DecodeSecretsOption) {
  aes_key_data* kept = g_DirKeyData;
  g_DirKeyData = nullptr;
  std::string encrypted;
  {
    // The crypto kit is found under the installation directory the first
    // time a key is used; the store's instance directory comes back after.
    const std::string home = getenv("WEV_LDAP_HOME") ? getenv("WEV_LDAP_HOME") : "";
    wevtest::CryptoKitHome kit;
    ASSERT_EQ(genTmpKeyDataVal("cache-test-seed", "abcdefghijkl", &g_DirKeyData), 0);
    char* aes = nullptr;
    ASSERT_GT(format_password(PWD_FORMAT_AES256, "ab", g_DirKeyData, "key-one", 7, &aes), 0);
    encrypted = aes;
    free(aes);
    setenv("WEV_LDAP_HOME", home.c_str(), 1);
  }
  add(15, "cn=p,o=x", 10,
      "objectclass: person\ncn: p\nsn: pw\nuserpassword: plain1\nsecretkey: " + encrypted + "\n");
  _RDBMRequest req = request(0);
  EntryCacheOptions decode;
  decode.decodeSecrets = true;
  entry* e = nullptr;
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &e, ENTRY_NOT_LOCKED));
  EXPECT_TRUE(e->e_flags & ENTRY_FLAG_SECRETS_STORED);
  ASSERT_EQ(0, entry_cache_get_entry(11, &req, &e, ENTRY_READ_LOCK, decode));  // cached: decoded in place
  EXPECT_FALSE(e->e_flags & ENTRY_FLAG_SECRETS_STORED);
  EXPECT_EQ(ENTRY_READ_LOCK, static_cast<id_entry*>(ri()->ecache.lru_head)->state);
  EXPECT_EQ(0, entry_cache_release_entry_lock(ri(), 11, nullptr, 0));
  ASSERT_EQ(0, entry_cache_get_entry(15, &req, &e, ENTRY_WRITE_LOCK, decode));  // decoded at the load
  EXPECT_FALSE(e->e_flags & ENTRY_FLAG_SECRETS_STORED);
  attr* pw = attr_find(e, "userpassword", 0, nullptr);
  ASSERT_NE(nullptr, pw);
  EXPECT_EQ("plain1", std::string(pw->a_vals[0]->bv_val, pw->a_vals[0]->bv_len));
  attr* key = attr_find(e, "secretkey", 0, nullptr);
  ASSERT_NE(nullptr, key);
  EXPECT_EQ("key-one", std::string(key->a_vals[0]->bv_val, key->a_vals[0]->bv_len));
  EXPECT_EQ(ENTRY_WRITE_LOCK, static_cast<id_entry*>(ri()->ecache.lru_head)->state);
  EXPECT_EQ(0, entry_cache_release_entry_lock(ri(), 15, nullptr, 0));
  EXPECT_EQ(2, entry_cache_loads(ri()));
  freeAesKeyData(g_DirKeyData);
  g_DirKeyData = kept;
}
