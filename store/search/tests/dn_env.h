// dn_env.h - a store back end on a database of the test's own with the
// entry table, pooled connections made by the store, and entries written
// by the store's row writer.
#ifndef WEV_STORE_SEARCH_TESTS_DN_ENV_H
#define WEV_STORE_SEARCH_TESTS_DN_ENV_H

#include <gtest/gtest.h>

#include <string>

#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/tests/core_env.h"
#include "store/search/include/dn_cache.h"

namespace dntest {

class StoreEnv : public ::testing::Test {
 protected:
  StoreEnv() : db_("dncache"), be_(BE_CALLER_SERVER) {
    rdbminfo* ri = be_.ri();
    be_.useDatabase(db_);
    // A server's pool after start-up: five connections.
    ri->running = 1;
    be_.be()->be_first_rdbm = 1;
    be_.be()->be_db_connections = 5;
    EXPECT_EQ(initialize_db(be_.be()), 0);
    EXPECT_EQ(ri->nconnections, 5);
    ri->connected = 1;
    EXPECT_TRUE(db_.psql(
        "CREATE SCHEMA IF NOT EXISTS ldaps; CREATE TABLE ldaps.ldap_entry (eid INTEGER NOT NULL, peid INTEGER, "
        "dn_trunc VARCHAR(240), dn VARCHAR(4000), creator VARCHAR(1000), modifier VARCHAR(1000), modify_timestamp "
        "TIMESTAMP, create_timestamp TIMESTAMP, entrydata VARCHAR(24004), entryblob BYTEA, entrysize INTEGER, "
        "PRIMARY KEY (eid))"));
  }

  rdbminfo* ri() const { return be_.ri(); }
  connection_entry* conn(int i) const { return &be_.ri()->connections[i]; }

  // A request of the back end on pooled connection i (-1: none yet).
  _RDBMRequest request(int i = 0, Operation* op = nullptr) const {
    return _RDBMRequest{be_.be(), nullptr, op, i < 0 ? nullptr : conn(i), 0};
  }

  // The entry's row, written and committed by the store's row writer on
  // connection 0. ndn upper-case as the DN cache keys it.
  // extra: more attribute lines of the entry's text.
  void addEntry(unsigned eid, int peid, const std::string& ndn, const std::string& extra = "") {
    std::string lower = ndn;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string text = "dn: " + lower + "\nobjectclass: top\nobjectclass: container\n" + extra;
    entry* e = str2entry(text.c_str(), 0, 0);
    ASSERT_NE(e, nullptr);
    e->e_id = eid;
    connection_entry* ce = conn(0);
    ce->updateInfo->peid_param = peid;
    int executed = 0, withCreator = 0;
    std::string n = ndn;
    ASSERT_EQ(bind_and_execute(e, &op_, ri(), ce, n.data(), nullptr, &executed, &withCreator, nullptr), 0);
    ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, ce->hdbc, SQL_COMMIT)));
    entry_free(e);
  }

  // The cached element of a DN (no reference), or null.
  dn_entry* cached(const std::string& ndn) {
    _rdbm_rd_lock(&ri()->dncache.lock);
    dn_entry* e = dn_cache_find_dn_entry_internal(&ri()->dncache, ndn.c_str(), 0);
    _rdbm_rd_unlock(&ri()->dncache.lock);
    return e;
  }

  wevtest::StoreDatabase db_;
  storetest::Backend be_;
  Operation op_;
};

}  // namespace dntest

#endif
