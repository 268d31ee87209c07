// The replication error log on the store's error table in a database of
// the shared PostgreSQL cluster: identifiers continuing after the table's
// largest, the result mapping and refusals, re-logging, removal and the
// readers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "replication/include/replica.h"
#include "store/core/tests/core_env.h"
#include "store/repltables/include/repl_tables.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The store's functions differ in their signatures, but the back end's slots share one type. The
// cast drops the signature, so a slot has to be called with exactly the arguments of the function
// put into it.
template <typename F>
SlapiFunc word(F f) {
  return reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(f));
}

// While nonzero, failingInsert answers 80 without touching the table. It is a global because a
// slot holds a plain function pointer that cannot carry state; the fixture resets it for each
// test.
int g_failInserts = 0;
int failingInsert(_Backend* be, replError* re) { return g_failInserts ? 80 : rdbm_replerror_insert(be, re); }

class ErrorLog : public ::testing::Test {
 protected:
  ErrorLog() : db_("replerr") {
    be_.useDatabase(db_);
    be_.connect(db_, 1);
    EXPECT_EQ(0, rdbm_repl_init(be()));
    _Backend* b = be();
    b->be_replerror_init = word(rdbm_replerror_init);
    b->be_replerror_count = word(rdbm_replerror_count);
    // Inserts pass through the switchable wrapper; the other slots reach the store directly.
    b->be_replerror_insert = word(failingInsert);
    b->be_replerror_get = word(rdbm_replerror_get);
    b->be_replerror_get_IDs = word(rdbm_replerror_get_IDs);
    b->be_replerror_delete_error = word(rdbm_replerror_delete_error);
    g_failInserts = 0;
    ro_.ro_id = 12;
    // The strings are literals lent to the record, so it must not be given to freeReplOperation.
    ro_.ro_dn = const_cast<char*>("cn=refused,o=x");
    ro_.ro_type = 0x68;
    ro_.ro_data = const_cast<char*>("cn: refused\n");
    // Counts the newline but not the terminator: "cn: " is 4, "refused" 7 and the newline 1.
    ro_.ro_data_size = 12;
    ro_.ro_control_data = const_cast<char*>("");
    snprintf(ro_.ro_source, sizeof ro_.ro_source, "supplier");
  }
  // The instance is static and holds this test's back end. The destructor's body runs before the
  // members are destroyed, so the log goes while the back end and database still exist.
  ~ErrorLog() override { ReplErrorLog::destroyInstance(); }
  _Backend* be() { return be_.be(); }
  Rows rows(const std::string& sql) { return db_.rows(sql); }
  // Built on first use, so that a test can put rows into the table before the log reads it, or
  // start again after destroyInstance.
  ReplErrorLog& log() {
    if (!ReplErrorLog::_instance) ReplErrorLog::_instance = new ReplErrorLog(be());
    return *ReplErrorLog::_instance;
  }

  // Declared before the back end that uses it, and so destroyed after it.
  wevtest::StoreDatabase db_;
  storetest::Backend be_;
  replOperation ro_{};
};

TEST_F(ErrorLog, IdentifiersStartAfterTheLargestInTheTable) {
  EXPECT_EQ(log().getNextID(), 1u);  // a new table
  ReplErrorLog::destroyInstance();
  ASSERT_TRUE(db_.psql("INSERT INTO ldaps.replerror (id, rplagmteid, rplchngid, resultcode, numattempts, "
                       "result_timestamp, dn, type, data_size, control_size, flags, source) "
                       "SELECT 57, 30, 1, 68, 1, '2026-12-27 00:00:00', 'cn=a', 104, 0, 0, 0, 's'"));
  // Only a newly built log looks at the table again: with 57 as the largest identifier the next is
  // 58, not the 2 that the first instance would have gone on to.
  EXPECT_EQ(log().getNextID(), 58u);
}

TEST_F(ErrorLog, LoggingMapsTheLostConnectionAndRefusesSuccesses) {
  EXPECT_EQ(log().logError(30, &ro_, -1), 0);
  // Result 0 is no error, 0 is no agreement, and a null operation has nothing to log: each is
  // refused with 1.
  EXPECT_EQ(log().logError(30, &ro_, 0), 1);
  EXPECT_EQ(log().logError(0, &ro_, 68), 1);
  EXPECT_EQ(log().logError(30, nullptr, 68), 1);
  Rows r = rows("SELECT id, rplagmteid, resultcode, numattempts, rplchngid, dn FROM ldaps.replerror");
  // One row only, so the refused calls wrote nothing. The -1 is stored as 81, and 12 is the
  // change's own identifier from ro_id.
  EXPECT_EQ(r, (Rows{{"1", "30", "81", "1", "12", "cn=refused,o=x"}}));
  EXPECT_EQ(log().countLoggedErrors(30), 1);
  EXPECT_EQ(log().countLoggedErrors(31), 0);
}

TEST_F(ErrorLog, RelogTakesANewIdentifierAndKeepsTheOldRowWhenTheInsertFails) {
  ASSERT_EQ(log().logError(30, &ro_, 68), 0);
  int rc = -1;
  replError* re = log().retrieveLoggedError(1, &rc);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(re->re_attempts, 1);
  // Fourteen digits and the closing Z.
  EXPECT_EQ(strlen(re->re_timestamp), 15u);
  ASSERT_EQ(log().relogError(re, -1), 0);
  EXPECT_EQ(re->re_id, 2u);
  // The row with identifier 1 is replaced by one with 2, and the attempts rise from 1 to 2. Unlike
  // logError, relogError stores the -1 as given.
  EXPECT_EQ(rows("SELECT id, numattempts, resultcode FROM ldaps.replerror"), (Rows{{"2", "2", "-1"}}));
  // A failed insert: the error stays logged under its identifier.
  g_failInserts = 1;
  EXPECT_EQ(log().relogError(re, 68), 80);
  EXPECT_EQ(re->re_id, 2u);
  EXPECT_EQ(rows("SELECT id, numattempts FROM ldaps.replerror"), (Rows{{"2", "2"}}));
  // The operation is released first, as the error record holds the only pointer to it.
  freeReplOperation(re->re_repl_op);
  free(re);
  // An unknown identifier: the store's code for a missing row.
  rc = -1;
  EXPECT_EQ(log().retrieveLoggedError(99, &rc), nullptr);
  EXPECT_EQ(rc, 16);
}

TEST_F(ErrorLog, RemovalAndTheIdentifierReader) {
  // Identifiers 1 to 8 belong to agreement 30; the next error gets 9 and belongs to agreement 31.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(log().logError(30, &ro_, 68), 0);
  ASSERT_EQ(log().logError(31, &ro_, 68), 0);
  int rc = -1;
  // The second argument is the largest number of errors to remove, so 0 removes none.
  EXPECT_EQ(log().removeLoggedErrors(30, 0, &rc), 0);
  uint32_t* ids = nullptr;
  ASSERT_EQ(log().retrieveLoggedErrors(30, &ids, 5), 5);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 5), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  free(ids);
  EXPECT_TRUE(log().removeLoggedError(3, &rc));
  EXPECT_FALSE(log().removeLoggedError(3, &rc));
  EXPECT_EQ(rc, 16);
  // After 3 has gone, the five smallest left for agreement 30 are 1, 2, 4, 5 and 6. That leaves 7
  // and 8, and 9 of the other agreement.
  EXPECT_EQ(log().removeLoggedErrors(30, 5, &rc), 5);
  EXPECT_EQ(rows("SELECT id FROM ldaps.replerror ORDER BY id"), (Rows{{"7"}, {"8"}, {"9"}}));
}

TEST(ErrorLogConstruction, RefusalsAreExceptions) {
  try {
    ReplErrorLog log(nullptr);
    FAIL();
  } catch (ReplErrorLogException& x) {
    EXPECT_EQ(x.code(), 89);
  }
  // A back end without any of its functions set is refused with another code than a missing one.
  _Backend bare{};
  try {
    ReplErrorLog log(&bare);
    FAIL();
  } catch (ReplErrorLogException& x) {
    EXPECT_EQ(x.code(), 1);
  }
  char stamp[20];
  set_current_time(stamp);
  EXPECT_EQ(strlen(stamp), 15u);
  EXPECT_EQ(stamp[14], 'Z');
}

}  // namespace
