// The private block's life cycle: cache sizes by program mode and
// environment, close in every state, unbind and abandon.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "store/core/tests/core_env.h"
#include "tests/support/test_util.h"

namespace {

using storetest::Backend;

struct Env {
  const char* name;
  const char* value;  // null: unset
};

// Takes exactly three entries, one for each cache variable. A null value unsets its variable, so a
// setting from the previous case cannot leak into the next.
void applyEnv(const Env (&env)[3]) {
  for (const Env& e : env) {
    if (e.value)
      setenv(e.name, e.value, 1);
    else
      unsetenv(e.name);
  }
}

TEST(PrivateBlock, CacheSizesByModeAndEnvironment) {
  struct Case {
    be_callers mode;
    const char* cache;
    const char* fcache;
    const char* bypass;
    // Expected sizes. With no RDBM_FCACHE_SIZE the filter cache takes the entry cache's size:
    // "1000" alone gives 1000 for both, and adding "300" lowers only fcache_max.
    int ecache_max, fcache_max, dncache_max, bypass_limit;
  };
  // In the bulk load and LDIF import modes the entry and filter caches are 0 whatever the
  // environment says, and the DN cache stays at 150 even with "1000". The bypass limit is still
  // read there, so "7" gives 7.
  const Case cases[] = {
      {BE_CALLER_SERVER, nullptr, nullptr, nullptr, 25000, 25000, 25000, 100},
      {BE_CALLER_SERVER, "1000", nullptr, nullptr, 1000, 1000, 1000, 100},
      {BE_CALLER_SERVER, "1000", "300", "7", 1000, 300, 1000, 7},
      {BE_CALLER_SERVER, "20", nullptr, nullptr, 20, 20, 150, 100},  // the DN cache keeps 150
      {BE_CALLER_BULKLOAD, "1000", "300", "7", 0, 0, 150, 7},
      {BE_CALLER_LDIF_IMPORT, "1000", nullptr, nullptr, 0, 0, 150, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + (c.cache ? c.cache : "-"));
    // Must come before the Backend is built, because the sizes are checked straight after
    // construction with no further call.
    applyEnv({{"RDBM_CACHE_SIZE", c.cache}, {"RDBM_FCACHE_SIZE", c.fcache}, {"RDBM_CACHE_BYPASS_LIMIT", c.bypass}});
    Backend be(c.mode);
    rdbminfo* ri = be.ri();
    ASSERT_NE(ri, nullptr);
    EXPECT_EQ(ri->ecache.max_size, c.ecache_max);
    EXPECT_EQ(ri->fcache.max_size, c.fcache_max);
    EXPECT_EQ(ri->dncache.max_size, c.dncache_max);
    EXPECT_EQ(ri->fcache.bypass_limit, c.bypass_limit);
    // The name pointers must lead to the block's own buffers, which callers fill in place.
    EXPECT_EQ(ri->dbname, ri->dbname_buf);
    EXPECT_EQ(ri->dbalias, ri->dbalias_buf);
    EXPECT_STREQ(ri->acl_lock.name, "rdbm_acl_lock");
    EXPECT_STREQ(ri->dncache.lock.name, "rdbm_dn_cache_lock");
    EXPECT_NE(ri->stmt_map, nullptr);
  }
  // Leaves no cache setting behind for later tests in the same process.
  applyEnv({{"RDBM_CACHE_SIZE", nullptr}, {"RDBM_FCACHE_SIZE", nullptr}, {"RDBM_CACHE_BYPASS_LIMIT", nullptr}});
}

// Result 17 stands for nothing to close: a null record, a record without a private block, and a
// second close, since the first one clears be_private.
TEST(PrivateBlock, CloseWithoutRecordOrBlock) {
  EXPECT_EQ(rdbm_back_close(nullptr), 17);
  _Backend be = {};
  EXPECT_EQ(rdbm_back_close(&be), 17);
  // After a failed configuration (never connected) only memory and locks go.
  ASSERT_EQ(rdbm_back_init(&be), 0);
  EXPECT_EQ(rdbm_back_close(&be), 0);
  EXPECT_EQ(be.be_private, nullptr);
  EXPECT_EQ(rdbm_back_close(&be), 17);
}

class PoolClose : public ::testing::Test {
 protected:
  PoolClose() : db_("close") {}
  wevtest::StoreDatabase db_;
};

// Close rolls back: nothing written in the open transactions stays.
TEST_F(PoolClose, RollsBackAndDisconnects) {
  Backend be;
  be.connect(db_, 2);
  SQLHDBC hdbc = be.ri()->connections[0].hdbc;
  SQLHSTMT st = 0;
  ASSERT_TRUE(dbx_ok(DBXAllocStmt(hdbc, &st)));
  ASSERT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)"CREATE TABLE KEPT (EID INTEGER)", SQL_NTS)));
  // The committed table outlives the close, so the count below can query it. The insert after it
  // stays uncommitted and must vanish.
  ASSERT_TRUE(dbx_ok(DBXTransact(be.ri()->henv, hdbc, SQL_COMMIT)));
  ASSERT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)"INSERT INTO KEPT (EID) VALUES (1)", SQL_NTS)));
  ASSERT_EQ(storetest::sessions(db_), 2);
  EXPECT_EQ(rdbm_back_close(be.be()), 0);
  EXPECT_EQ(be.be()->be_private, nullptr);
  EXPECT_EQ(db_.rows("SELECT count(*) FROM kept")[0][0], "0");
  // The database may end its sessions a little after the client disconnects, so the count is
  // polled.
  EXPECT_TRUE(wevtest::waitFor([&] { return storetest::sessions(db_) == 0; })) << storetest::sessions(db_);
}

// A connection whose rollback fails stays allocated, and so does the
// environment; close reports the lost connection.
TEST_F(PoolClose, FailedRollbackKeepsConnectionAndEnvironment) {
  Backend be;
  be.connect(db_, 2);
  rdbminfo* ri = be.ri();
  // The handles are copied out first, so that the checks after the close need not read through ri.
  const SQLHENV henv = ri->henv;
  const SQLHDBC lost = ri->connections[0].hdbc, healthy = ri->connections[1].hdbc;
  // Ending the session on the database side is what makes this connection's rollback fail.
  ASSERT_TRUE(storetest::endSession(db_, storetest::backendPid(lost)));
  EXPECT_EQ(rdbm_back_close(be.be()), 91);
  // The healthy one is gone, the lost one and the environment are not.
  EXPECT_EQ(SQLFreeConnect(healthy), SQL_INVALID_HANDLE);
  // ODBC wants a connection disconnected before it is freed, and every connection freed before its
  // environment. Success from SQLFreeEnv therefore also shows that no other connection was left.
  SQLDisconnect(lost);
  EXPECT_EQ(SQLFreeConnect(lost), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(henv), SQL_SUCCESS);
}

TEST(PrivateBlock, UnbindDropsTheGroupListAndAbandonDoesNothing) {
  Connection conn;
  // Each node goes in at the head, so the list reads G2, G1. Nodes and names come from the heap
  // and the test does not free them itself.
  for (const char* g : {"CN=G1,O=X", "CN=G2,O=X"}) {
    ConnListNode* n = static_cast<ConnListNode*>(malloc(sizeof(ConnListNode)));
    n->item = strdup(g);
    n->next = conn.c_groupList;
    conn.c_groupList = n;
  }
  // Starts at 0 so that the 1 seen afterwards can only come from the unbind.
  conn.c_groupListStale = 0;
  slapi_pblock* pb = slapi_pblock_new();
  ASSERT_EQ(slapi_pblock_set(pb, SLAPI_CONNECTION, &conn), 0);
  EXPECT_EQ(rdbm_back_unbind(pb), 0);
  EXPECT_EQ(conn.c_groupList, nullptr);
  EXPECT_EQ(conn.c_groupListStale, 1);
  EXPECT_EQ(rdbm_back_abandon(pb), 0);
  slapi_pblock_destroy(pb);
}

}  // namespace
