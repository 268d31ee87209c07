// The replication tables on the real database: the lazy pool and its bad
// entries, change recording on both routes with the LONG/BLOB placement,
// the readers and the clean-up, REPLSTATUS, and readers racing writers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "store/core/tests/core_env.h"
#include "store/core/tests/thread_state.h"
#include "store/repltables/include/repl_tables.h"
#include "tests/support/test_util.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class Repl : public ::testing::Test {
 protected:
  // The pool size has to be set before rdbm_repl_init, which builds the pool. With 0 the pool gets
  // ten entries, as the first test checks.
  explicit Repl(int poolSize = 0) : db_("repl") {
    be_.useDatabase(db_);
    be_.connect(db_, 1);
    be_.ri()->repl_db_conns = poolSize;
    EXPECT_EQ(0, rdbm_repl_init(be_.be()));
  }
  _Backend* be() { return be_.be(); }
  rdbminfo* ri() { return be_.ri(); }
  repl_db_conn_pool_t* pool() { return repl_pool(ri()); }
  Rows rows(const std::string& sql) { return db_.rows(sql); }
  // An entry that was never connected has a zero hdbc, so this shows how far the lazy pool has
  // been opened.
  int connected() {
    int n = 0;
    for (int i = 0; i < pool()->size; ++i) n += pool()->entries[i].hdbc != 0;
    return n;
  }
  // Makes the change table for eid, or reopens it if it exists. The returned name is allocated for
  // the caller, so it is copied and freed here.
  std::string table(uint32_t eid) {
    char* name = nullptr;
    uint32_t max = 99;
    EXPECT_EQ(0, rdbm_repl_init_change_table(be(), eid, &name, &max));
    std::string t = name ? name : "";
    free(name);
    return t;
  }
  // The null connection keeps the change out of any caller's transaction, so it is committed when
  // this returns 0. The fixed 102, 3 and 5 come back as ro_type, ro_flags and ro_schema_level in
  // the list test.
  int insert(const std::string& t, uint32_t id, const std::string& data = "d", const std::string& ctl = "",
             const char* source = "src", const std::string& dn = "cn=x,o=y") {
    return rdbm_repl_insert_change(be(), nullptr, dn.c_str(), 7, 102, data.data(), (int)data.size(), ctl.data(),
                                   (int)ctl.size(), 3, source, id, t.c_str(), 5);
  }
  // Returns the IDs strictly above from, in list order; a limit of 0 means no limit.
  std::vector<uint32_t> ids(const std::string& t, uint32_t from, unsigned limit) {
    replOperation* list = nullptr;
    EXPECT_EQ(0, rdbm_repl_get_changes(be(), 7, from, &list, limit, t.c_str()));
    std::vector<uint32_t> v;
    for (replOperation* r = list; r; r = r->ro_next) v.push_back(r->ro_id);
    rdbm_repl_free_changes(list);
    return v;
  }

  // Declared before be_ so that it is destroyed after it: the backend goes while its database
  // still exists.
  wevtest::StoreDatabase db_;
  storetest::Backend be_;
};

// Start-up connects one entry. The first check-out takes that one, and only the second, made while
// the first is held, opens another, so the count goes from 1 to 2.
TEST_F(Repl, PoolIsLazyWithTenEntriesAndTeardownIsRepeatable) {
  ASSERT_NE(pool(), nullptr);
  EXPECT_EQ(pool()->size, 10);
  EXPECT_EQ(connected(), 1);
  repl_db_conn_entry_t* a = checkout_repl_db_conn(ri());
  repl_db_conn_entry_t* b = checkout_repl_db_conn(ri());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(connected(), 2);
  checkin_repl_db_conn(ri(), b);
  checkin_repl_db_conn(ri(), a);
  // REPLSTATUS was made at start.
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.replstatus")[0][0], "0");
  EXPECT_EQ(0, rdbm_repl_teardown(be()));
  EXPECT_EQ(nullptr, pool());
  EXPECT_EQ(0, rdbm_repl_teardown(be()));
}

// An entry whose connect failed is marked bad and passed over from then on, even once the alias is
// right again.
TEST_F(Repl, ConnectFailureMarksThatEntryBadAndTheNextCheckoutConnectsAnother) {
  std::vector<repl_db_conn_entry_t*> held;
  // Holding entries 0 to 2 makes the failing connect fall on entry 3, and the next good one on
  // entry 4.
  for (int i = 0; i < 3; ++i) held.push_back(checkout_repl_db_conn(ri()));
  // A database the instance does not know refuses the connect.
  std::string alias = ri()->dbalias;
  snprintf(ri()->dbalias, RDBM_NAME_LEN + 1, "NOSUCHDB");
  EXPECT_EQ(nullptr, checkout_repl_db_conn(ri()));
  EXPECT_EQ(1, pool()->entries[3].bad);
  snprintf(ri()->dbalias, RDBM_NAME_LEN + 1, "%s", alias.c_str());
  repl_db_conn_entry_t* next = checkout_repl_db_conn(ri());
  EXPECT_EQ(next, &pool()->entries[4]);
  held.push_back(next);
  for (auto* e : held) checkin_repl_db_conn(ri(), e);
  // Every entry bad: null, without waiting for a check-in (none comes: such
  // a wait would never end).
  for (int i = 0; i < pool()->size; ++i) cleanup_repl_db_conn(&pool()->entries[i]);
  // Run on another thread so that an endless wait shows up as a time-out instead of hanging the
  // test here.
  auto none = std::async(std::launch::async, [&] { return checkout_repl_db_conn(ri()); });
  if (none.wait_for(wevtest::scaled(std::chrono::seconds(30))) != std::future_status::ready) {
    ADD_FAILURE() << "the check-out waits with every entry bad";
    // The future of std::async joins its thread when destroyed, so leaving the scope normally
    // would hang on the very wait being reported.
    std::_Exit(1);  // its thread cannot be joined
  }
  EXPECT_EQ(nullptr, none.get());
  EXPECT_EQ(1, rdbm_repl_count_changes(be(), 7, 0, nullptr, "REPLCHG7"));
}

// With a single entry, a second check-out finds nothing free while the first is held.
class ReplOne : public Repl {
 protected:
  ReplOne() : Repl(1) {}
};

TEST_F(ReplOne, SecondCheckoutWaitsForTheCheckin) {
  repl_db_conn_entry_t* a = checkout_repl_db_conn(ri());
  ASSERT_NE(a, nullptr);
  std::atomic<bool> got{false};
  std::atomic<pid_t> tid{0};
  std::thread t([&] {
    // Published before the check-out, so that the main thread can watch this thread go to sleep.
    tid = storetest::currentTid();
    repl_db_conn_entry_t* b = checkout_repl_db_conn(ri());
    got = b == a;
    checkin_repl_db_conn(ri(), b);
  });
  // The second check-out sleeps on the pool's condition until the check-in.
  EXPECT_TRUE(wevtest::waitFor([&] { return got || (tid != 0 && storetest::inFutexWait(tid)); }));
  // The wait above also ends if the check-out came through at once. This check tells that case
  // from a thread that is really asleep.
  EXPECT_FALSE(got.load());
  // Must come before the join, since the thread cannot finish until the entry is back.
  checkin_repl_db_conn(ri(), a);
  t.join();
  EXPECT_TRUE(got.load());
}

// max starts at 99 so that the 0 reported for a new table is known to have been written by the
// call.
TEST_F(Repl, ChangeTableIsCreatedThenReopenedWithItsLargestId) {
  char* name = nullptr;
  uint32_t max = 99;
  ASSERT_EQ(0, rdbm_repl_init_change_table(be(), 7, &name, &max));
  EXPECT_STREQ(name, "REPLCHG7");
  EXPECT_EQ(max, 0u);
  free(name);
  // The size at which a value moves from the LONG to the BLOB column: 12001 bytes still go to
  // LONG, 12002 to BLOB.
  EXPECT_EQ(pool()->data_limit, 12002u);
  ASSERT_EQ(0, rdbm_repl_init_change_table(be(), 7, &name, &max));
  EXPECT_EQ(max, 0u);  // empty table
  for (uint32_t i = 1; i <= 40; ++i) ASSERT_EQ(0, insert(name, i));
  free(name);
  ASSERT_EQ(0, rdbm_repl_init_change_table(be(), 7, &name, &max));
  EXPECT_EQ(max, 40u);
  free(name);
  EXPECT_EQ(0, rdbm_repl_drop_table(be(), "REPLCHG7"));
  EXPECT_EQ(rows("SELECT count(*) FROM pg_tables WHERE tablename = 'replchg7'")[0][0], "0");
  EXPECT_EQ(0, rdbm_repl_drop_table(be(), "REPLCHG7"));  // not there: nothing to do
}

// A table reopened while the server starts gets its catalog statistics;
// once the server runs, and in the LDIF import, it does not.
TEST_F(Repl, ReopenedTableGetsItsStatisticsOnlyDuringStartUp) {
  char* name = nullptr;
  uint32_t max = 0;
  ASSERT_EQ(0, rdbm_repl_init_change_table(be(), 8, &name, &max));  // made: nothing to reset
  free(name);
  // The server state is a global shared with the other tests of this program, so it is put back at
  // the end.
  const int saved = g_server_state;
  const struct {
    int state;
    be_callers caller;
    bool reset;
  } cases[] = {{0, BE_CALLER_SERVER, true}, {1, BE_CALLER_SERVER, false}, {0, BE_CALLER_LDIF_IMPORT, false}};
  for (const auto& c : cases) {
    // A new capture for each case, so that messages of an earlier case cannot satisfy the search.
    storetest::Logs logs;
    g_server_state = c.state;
    be()->be_caller = c.caller;
    ASSERT_EQ(0, rdbm_repl_init_change_table(be(), 8, &name, &max));
    free(name);
    const std::string d = logs.debug();
    EXPECT_EQ(d.find("update sysstat.tables set card=9E18 where tabname='REPLCHG8'") != std::string::npos, c.reset)
        << c.state << " " << c.caller;
    EXPECT_EQ(d.find("updated cardinality for table REPLCHG8") != std::string::npos, c.reset);
  }
  g_server_state = saved;
  be()->be_caller = BE_CALLER_SERVER;
}

// A change recorded on the caller's update connection commits or rolls
// back with the update, whatever its size.
TEST_F(Repl, ChangeOnTheCallersConnectionFollowsItsTransaction) {
  const std::string t = table(9);
  Connection conn;
  // Borrows the backend's first connection as the caller's update connection. The insert then runs
  // in the transaction that the test ends itself below.
  conn.hdbc_entry = &ri()->connections[0];
  // One size for each placement: 10 bytes fit the LONG column, 20000 need the BLOB.
  for (int size : {10, 20000}) {
    const std::string data(size, 'x');
    for (int commit : {0, 1}) {
      // Gives 10, 11, 20000 and 20001, so each case looks for a row of its own and a rolled-back
      // one cannot be mistaken for a committed one.
      const uint32_t id = static_cast<uint32_t>(size + commit);
      ASSERT_EQ(0, rdbm_repl_insert_change(be(), &conn, "cn=x,o=y", 9, 102, data.data(), size, "", 0, 0, "s", id,
                                           t.c_str(), 1));
      const std::string seen = "SELECT count(*) FROM ldaps.replchg9 WHERE id = " + std::to_string(id);
      EXPECT_EQ(rows(seen)[0][0], "0");  // not before the caller ends its transaction
      ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, conn.hdbc_entry ? ri()->connections[0].hdbc : 0,
                                     commit ? SQL_COMMIT : SQL_ROLLBACK)));
      EXPECT_EQ(rows(seen)[0][0], commit ? "1" : "0") << size;
    }
  }
  conn.hdbc_entry = nullptr;
}

// Printable bytes from '!' to 'z' that repeat only after 90 positions, because 7 and 90 share no
// factor. A value that was shifted, cut or joined wrongly therefore compares unequal.
std::string pattern(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = (char)('!' + (i * 7) % 90);
  return s;
}

// Data and controls choose their column separately, each by its own size. The cases sit on both
// sides of the 12002 limit, and an empty value is stored in the LONG column, not as NULL.
TEST_F(Repl, DataAndControlsTakeLongOrBlobByTheirSizeAndReadBackByteExact) {
  std::string t = table(7);
  struct Case {
    uint32_t id;
    size_t data, ctl;
    const char* dataCol;
    const char* ctlCol;
  } cases[] = {
      {1, 12001, 0, "DATA_LONG", "CONTROL_LONG"},
      {2, 12002, 0, "DATA_BLOB", "CONTROL_LONG"},
      {3, 100, 20000, "DATA_LONG", "CONTROL_BLOB"},
      {4, 30000, 12001, "DATA_BLOB", "CONTROL_LONG"},
      {5, 0, 12002, "DATA_LONG", "CONTROL_BLOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The controls start three positions into the pattern, at '6' instead of '!', so that data and
    // controls put in each other's place would be noticed.
    std::string data = pattern(c.data), ctl = pattern(c.ctl + 3).substr(3);
    ASSERT_EQ(0, insert(t, c.id, data, ctl));
    auto r = rows("SELECT data_long IS NOT NULL, data_blob IS NOT NULL, control_long IS NOT NULL, "
                  "control_blob IS NOT NULL, data_size, control_size FROM ldaps.replchg7 WHERE id = " +
                  std::to_string(c.id));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], strcmp(c.dataCol, "DATA_LONG") == 0 ? "t" : "f");
    EXPECT_EQ(r[0][1], strcmp(c.dataCol, "DATA_BLOB") == 0 ? "t" : "f");
    EXPECT_EQ(r[0][2], strcmp(c.ctlCol, "CONTROL_LONG") == 0 ? "t" : "f");
    EXPECT_EQ(r[0][3], strcmp(c.ctlCol, "CONTROL_BLOB") == 0 ? "t" : "f");
    EXPECT_EQ(r[0][4], std::to_string(c.data));
    EXPECT_EQ(r[0][5], std::to_string(c.ctl));
    replOperation ro{};
    // The ID and both sizes are the caller's input here; the call fills in only the two buffers.
    ro.ro_id = c.id;
    ro.ro_data_size = (uint32_t)c.data;
    ro.ro_control_size = (uint32_t)c.ctl;
    ASSERT_EQ(0, rdbm_repl_get_change_data(be(), &ro, t.c_str()));
    EXPECT_EQ(std::string(ro.ro_data, c.data), data);
    // The buffers carry a zero byte after the stated size, so they can also be read as C strings.
    EXPECT_EQ(ro.ro_data[c.data], 0);
    EXPECT_EQ(std::string(ro.ro_control_data, c.ctl), ctl);
    EXPECT_EQ(ro.ro_control_data[c.ctl], 0);
    // Both buffers belong to the caller after a successful read.
    free(ro.ro_data);
    free(ro.ro_control_data);
  }
  replOperation missing{};
  missing.ro_id = 99;
  // An unknown ID gives 16 and leaves the data pointer null, so there is nothing to free.
  EXPECT_EQ(16, rdbm_repl_get_change_data(be(), &missing, t.c_str()));
  EXPECT_EQ(missing.ro_data, nullptr);
}

TEST_F(Repl, RefusedValuesWriteNothingAndKeptInsertFollowsTheTable) {
  std::string t7 = table(7), t8 = table(8);
  // A source of 37 characters and a DN of 4001 are refused with 1. The third call repeats the long
  // source with data of BLOB size, so that placement is covered too.
  EXPECT_EQ(1, insert(t7, 1, "d", "", std::string(37, 's').c_str()));
  EXPECT_EQ(1, insert(t7, 2, "d", "", "s", std::string(4001, 'd')));
  EXPECT_EQ(1, insert(t7, 3, std::string(20000, 'x'), "", std::string(37, 's').c_str()));
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.replchg7")[0][0], "0");
  ASSERT_EQ(0, insert(t7, 1, "d", "", nullptr));
  EXPECT_EQ(20, insert(t7, 1));  // a repeated change ID
  // The inserts go from REPLCHG7 to REPLCHG8 and back. An insert statement kept for one table must
  // not be used for the other, and the row counts at the end would show a row that went astray.
  ASSERT_EQ(0, insert(t8, 1));
  ASSERT_EQ(0, insert(t8, 2));
  // The quote and semicolon must arrive as plain text, which the row read back below confirms.
  ASSERT_EQ(0, insert(t7, 2, "x", "", "it's; DROP"));
  EXPECT_EQ(rows("SELECT id, source FROM ldaps.replchg7 ORDER BY id"),
            (Rows{{"1", ""}, {"2", "it's; DROP"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.replchg8")[0][0], "2");
}

TEST_F(Repl, ListAfterAnIdWithLimitsAndCount) {
  std::string t = table(7);
  // IDs 5 to 12, with a null source on 9 for the check further down.
  for (uint32_t i = 5; i <= 12; ++i) ASSERT_EQ(0, insert(t, i, "d", "", i == 9 ? nullptr : "s"));
  // The starting ID is left out: after 7 come 8 to 12, five changes, which is also what the count
  // call reports.
  EXPECT_EQ(ids(t, 7, 0), (std::vector<uint32_t>{8, 9, 10, 11, 12}));
  EXPECT_EQ(ids(t, 7, 3), (std::vector<uint32_t>{8, 9, 10}));
  EXPECT_EQ(ids(t, 10, 3), (std::vector<uint32_t>{11, 12}));
  EXPECT_EQ(ids(t, 7, 1), (std::vector<uint32_t>{8}));
  EXPECT_TRUE(ids(t, 12, 0).empty());
  int32_t count = -1;
  EXPECT_EQ(0, rdbm_repl_count_changes(be(), 7, 7, &count, t.c_str()));
  EXPECT_EQ(count, 5);
  EXPECT_EQ(0, rdbm_repl_count_changes(be(), 7, 40, &count, t.c_str()));
  EXPECT_EQ(count, 0);

  // 3 + 997 makes a DN of 1000 characters, to show that the list returns a long one uncut.
  std::string longDn = "cn=" + std::string(997, 'q');
  ASSERT_EQ(0, insert(t, 13, "payload", "ctl", "origin", longDn));
  // A null source passed to the insert is stored as an empty string, so a real NULL has to be set
  // directly. The list after 8 then starts with this row.
  rows("UPDATE ldaps.replchg7 SET source = NULL WHERE id = 9");
  replOperation* list = nullptr;
  ASSERT_EQ(0, rdbm_repl_get_changes(be(), 7, 8, &list, 0, t.c_str()));
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->ro_source, "");  // NULL source
  replOperation* last = list;
  while (last->ro_next) last = last->ro_next;
  EXPECT_EQ(last->ro_id, 13u);
  EXPECT_EQ(std::string(last->ro_dn), longDn);
  EXPECT_STREQ(last->ro_source, "origin");
  EXPECT_EQ(last->ro_type, 102);
  EXPECT_EQ(last->ro_flags, 3);
  EXPECT_EQ(last->ro_schema_level, 5u);
  EXPECT_EQ(last->ro_data_size, 7u);
  EXPECT_EQ(last->ro_control_size, 3u);
  rdbm_repl_free_changes(list);
}

TEST_F(Repl, CleanUpDeletesUpToTheCeilingInBatches) {
  std::string t = table(7);
  for (uint32_t i = 1; i <= 300; ++i) ASSERT_EQ(0, insert(t, i));
  EXPECT_EQ(0, rdbm_repl_delete_from_change(be(), 0, t.c_str()));  // below the smallest
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.replchg7")[0][0], "300");
  // The ceiling is included: of 300 rows, 1 to 250 go and the 50 from 251 on stay.
  EXPECT_EQ(0, rdbm_repl_delete_from_change(be(), 250, t.c_str()));
  EXPECT_EQ(rows("SELECT min(id), count(*) FROM ldaps.replchg7"), (Rows{{"251", "50"}}));
  EXPECT_EQ(0, rdbm_repl_delete_from_change(be(), 1000, t.c_str()));
  EXPECT_EQ(0, rdbm_repl_delete_from_change(be(), 1000, t.c_str()));  // empty table
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.replchg7")[0][0], "0");
  rdbm_repl_teardown(be());
  // Without a pool the clean-up reports success and does nothing.
  EXPECT_EQ(0, rdbm_repl_delete_from_change(be(), 10, t.c_str()));  // no pool
}

TEST_F(Repl, StatusRows) {
  uint32_t v = 0;
  // No row yet: the call returns 16 and replaces the 0 in v with the largest unsigned value.
  EXPECT_EQ(16, rdbm_repl_get_lastChangeId(be(), 7, &v));
  EXPECT_EQ(v, 4294967295u);
  EXPECT_EQ(0, rdbm_repl_insert_to_status(be(), nullptr, 7, 0));
  // A second row for the same agreement breaks the primary key and gives 20. The update after it
  // shows that the refused insert left the row and the pool usable.
  EXPECT_EQ(20, rdbm_repl_insert_to_status(be(), nullptr, 7, 0));
  EXPECT_EQ(0, rdbm_repl_update_status(be(), 7, 15));
  EXPECT_EQ(0, rdbm_repl_get_lastChangeId(be(), 7, &v));
  EXPECT_EQ(v, 15u);
  // An update or delete that matches no row is reported as 16, not as success.
  EXPECT_EQ(16, rdbm_repl_update_status(be(), 8, 1));
  EXPECT_EQ(16, rdbm_repl_delete_from_status(be(), nullptr, 8));
  EXPECT_EQ(0, rdbm_repl_delete_from_status(be(), nullptr, 7));
  for (int eid : {5, 7, 8, 9}) ASSERT_EQ(0, rdbm_repl_insert_to_status(be(), nullptr, eid, 1));
  int32_t keep[] = {7, 9};
  // Of 5, 7, 8 and 9 only the listed 7 and 9 stay.
  EXPECT_EQ(0, rdbm_repl_fixup_replstatus(be(), keep, 2));
  EXPECT_EQ(rows("SELECT eid FROM ldaps.replstatus ORDER BY eid"), (Rows{{"7"}, {"9"}}));
  // An empty list means that no agreement is left, so every row goes.
  EXPECT_EQ(0, rdbm_repl_fixup_replstatus(be(), nullptr, 0));
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.replstatus")[0][0], "0");
}

TEST_F(Repl, ErrorTable) {
  uint32_t max = 99;
  ASSERT_EQ(0, rdbm_replerror_init(be(), &max));  // creates the table
  EXPECT_EQ(max, 0u);
  ASSERT_EQ(0, rdbm_replerror_init(be(), &max));  // empty table
  EXPECT_EQ(max, 0u);
  int32_t count = -1;
  EXPECT_EQ(0, rdbm_replerror_count(be(), 30, &count));
  EXPECT_EQ(count, 0);

  std::string big = pattern(12002), mid = pattern(12001);
  struct Case {
    uint32_t id;
    const std::string* data;
    const char* ctl;
  } cases[] = {{1, &mid, ""}, {2, &big, "c"}, {3, &mid, "x"}, {4, &mid, ""}, {5, &mid, ""}};
  // Rows 1 and 2 take the two data placements, 12001 bytes in LONG and 12002 in BLOB. All five
  // belong to agreement 30, which the counts and the ID lists rely on.
  for (const Case& c : cases) {
    replOperation ro{};
    // Kept apart from the error's own ID, so that a mix-up of the two would show when the row is
    // read back.
    ro.ro_id = 100 + c.id;
    ro.ro_dn = const_cast<char*>("cn=it's,o=x");
    ro.ro_type = 104;
    ro.ro_data = const_cast<char*>(c.data->data());
    ro.ro_data_size = (uint32_t)c.data->size();
    ro.ro_control_data = const_cast<char*>(c.ctl);
    ro.ro_control_size = (uint32_t)strlen(c.ctl);
    ro.ro_flags = 2;
    snprintf(ro.ro_source, sizeof ro.ro_source, "host-%u", c.id);
    replError re{};
    re.re_id = c.id;
    re.re_replagmt_eid = 30;
    re.re_result = 68;
    re.re_attempts = 2;
    snprintf(re.re_timestamp, sizeof re.re_timestamp, "20261227073%01uxxZ", c.id);
    // Overwrites the xx at positions 12 and 13. For ID 1 the text goes from 202612270731xxZ to
    // 20261227073109Z, 15 characters.
    memcpy(re.re_timestamp + 12, "09", 2);
    re.re_repl_op = &ro;
    ASSERT_EQ(0, rdbm_replerror_insert(be(), &re)) << c.id;
  }
  auto placed = rows("SELECT id, (data_long IS NOT NULL)::text || (data_blob IS NOT NULL)::text || "
                     "(control_long IS NOT NULL)::text || (control_blob IS NOT NULL)::text FROM ldaps.replerror "
                     "WHERE id <= 2 ORDER BY id");
  EXPECT_EQ(placed, (Rows{{"1", "truefalsetruefalse"}, {"2", "falsetruetruefalse"}}));
  ASSERT_EQ(0, rdbm_replerror_init(be(), &max));
  EXPECT_EQ(max, 5u);
  EXPECT_EQ(0, rdbm_replerror_count(be(), 30, &count));
  EXPECT_EQ(count, 5);

  uint32_t* list = nullptr;
  int n = 0;
  // A limit of 0 is refused here with 1, whereas in rdbm_repl_get_changes it means no limit.
  EXPECT_EQ(1, rdbm_replerror_get_IDs(be(), 30, &list, 0, &n));
  ASSERT_EQ(0, rdbm_replerror_get_IDs(be(), 30, &list, 3, &n));
  EXPECT_EQ(std::vector<uint32_t>(list, list + n), (std::vector<uint32_t>{1, 2, 3}));
  // The ID array is allocated by the call and freed by its caller.
  free(list);
  ASSERT_EQ(0, rdbm_replerror_get_IDs(be(), 30, &list, 5, &n));
  EXPECT_EQ(n, 5);
  free(list);

  for (uint32_t id : {1u, 2u}) {
    replOperation ro{};
    replError re{};
    re.re_id = id;
    // The caller supplies the operation record for the call to fill. Its DN, data and controls are
    // allocated by the call and are freed at the end of the loop.
    re.re_repl_op = &ro;
    ASSERT_EQ(0, rdbm_replerror_get(be(), &re));
    const std::string& want = id == 1 ? mid : big;
    EXPECT_EQ(std::string(ro.ro_data, ro.ro_data_size), want);
    EXPECT_EQ(std::string(ro.ro_control_data, ro.ro_control_size), id == 1 ? "" : "c");
    EXPECT_STREQ(ro.ro_dn, "cn=it's,o=x");
    EXPECT_EQ(ro.ro_id, 100 + id);
    EXPECT_EQ(re.re_result, 68);
    EXPECT_EQ(re.re_attempts, 2);
    EXPECT_EQ(re.re_replagmt_eid, 30u);
    EXPECT_EQ(std::string(ro.ro_source), "host-" + std::to_string(id));
    EXPECT_EQ(strlen(re.re_timestamp), 15u);
    EXPECT_EQ(std::string(re.re_timestamp), "2026122707" + std::to_string(30 + id) + "09Z");
    free(ro.ro_dn);
    free(ro.ro_data);
    free(ro.ro_control_data);
  }
  replOperation none{};
  replError unknown{};
  unknown.re_id = 77;
  unknown.re_repl_op = &none;
  // An unknown error ID gives 16 and leaves the operation's pointers null.
  EXPECT_EQ(16, rdbm_replerror_get(be(), &unknown));
  EXPECT_EQ(none.ro_dn, nullptr);
  EXPECT_EQ(none.ro_data, nullptr);
  EXPECT_EQ(1, rdbm_replerror_get(be(), nullptr));

  EXPECT_EQ(0, rdbm_replerror_delete_error(be(), 1));
  // The first delete removes the row; the second finds none and says so with 16. Deleting by
  // agreement behaves the same way.
  EXPECT_EQ(16, rdbm_replerror_delete_error(be(), 1));
  EXPECT_EQ(0, rdbm_replerror_delete_agreement(be(), 30));
  EXPECT_EQ(16, rdbm_replerror_delete_agreement(be(), 30));
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.replerror")[0][0], "0");
}

// Agent threads read the changes above what they have seen while updates
// record new ones. With IDs committed in order (one writer) every reader
// sees every change once, in order; with two writers, whose commits may
// pass each other, what a reader sees is still ascending and never
// repeated, and every change is stored.
TEST_F(Repl, ReadersRacingWritersLoseNoChangeAndSeeNoneTwice) {
  std::string t = table(7);
  constexpr uint32_t kChanges = 300;
  for (int writersCount : {1, 2}) {
    SCOPED_TRACE(writersCount);
    rows("DELETE FROM ldaps.replchg7");
    std::atomic<uint32_t> next{1};
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < writersCount; ++w)
      writers.emplace_back([&] {
        // Writers draw their IDs from one shared counter, so no ID is used twice, and each stops
        // at its first draw above 300. Data sizes run from 0 to 49 bytes, so empty changes are
        // included.
        for (uint32_t id; (id = next++) <= kChanges;) EXPECT_EQ(0, insert(t, id, std::string(id % 50, 'v')));
      });
    // Each reader writes only to its own vector, and the main thread looks at them after the
    // joins, so no lock is needed.
    std::vector<std::vector<uint32_t>> seen(4);
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
      readers.emplace_back([&, r] {
        uint32_t last = 0;
        for (;;) {
          // Read before the query on purpose. If the flag was already set and the list is still
          // empty, nothing more can come. Read after the query, it could hide changes committed
          // between the two.
          bool finished = done.load();
          replOperation* list = nullptr;
          // At most 25 changes a call, so a reader needs many rounds and keeps crossing the
          // writers.
          EXPECT_EQ(0, rdbm_repl_get_changes(be(), 7, last, &list, 25, t.c_str()));
          for (replOperation* o = list; o; o = o->ro_next) {
            seen[r].push_back(o->ro_id);
            last = o->ro_id;
          }
          rdbm_repl_free_changes(list);
          if (finished && !list) break;
        }
      });
    for (auto& w : writers) w.join();
    // Set only after every writer has been joined, so by then all changes are committed.
    done = true;
    for (auto& r : readers) r.join();
    for (auto& s : seen) {
      for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]);
      // Checked for one writer only. With two, 11 may be committed before 10; a reader that has
      // seen 11 then asks for IDs above it and never gets 10.
      if (writersCount == 1) EXPECT_EQ(s.size(), kChanges);
    }
    int32_t count = 0;
    EXPECT_EQ(0, rdbm_repl_count_changes(be(), 7, 0, &count, t.c_str()));
    EXPECT_EQ(count, (int32_t)kChanges);
  }
}

}  // namespace
