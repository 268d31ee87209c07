// store_db_setup.h - points a store's private block at a test database:
// its alias, name and user, and the entry and descendant tables under the
// schema LDAPS; and a back end connected to it for the benchmarks. Shared
// by the tests' back-end record and the benchmarks.
#ifndef WEV_STORE_CORE_TESTS_STORE_DB_SETUP_H
#define WEV_STORE_CORE_TESTS_STORE_DB_SETUP_H

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/host/include/srv_globals.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm.h"
#include "tests/support/store_fixture.h"

namespace storetest {

// The thread value the host sets before it calls into a back end: its
// first member is the back end the thread serves.
struct ThreadBackend {
  _Backend* be;
};

inline void pointAtDatabase(rdbminfo* r, const wevtest::StoreDatabase& db) {
  snprintf(r->dbalias, RDBM_NAME_LEN + 1, "%s", db.alias());
  snprintf(r->dbname, RDBM_NAME_LEN + 1, "%s", db.dbname().c_str());
  snprintf(r->dbuserid, sizeof r->dbuserid, "%s", db.user().c_str());
  snprintf(r->dbuserpw, sizeof r->dbuserpw, "%s", db.password().c_str());
  snprintf(r->schema, sizeof r->schema, "LDAPS");
  snprintf(r->sys_tables[RDBM_SYS_LDAP_ENTRY], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_ENTRY");
  snprintf(r->sys_tables[RDBM_SYS_LDAP_DESC], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_DESC");
}

// A bulk-load back end of the store on db with its pool connected, served
// by the constructing thread, for the benchmarks; tables() names further
// system tables before the pool connects. Aborts on failure: a benchmark
// has no test to fail.
struct BenchStore {
  _Backend be{};
  ThreadBackend tsd{};
  _RDBMRequest req{};
  template <typename Tables>
  BenchStore(const wevtest::StoreDatabase& db, Tables tables) {
    be.be_caller = BE_CALLER_BULKLOAD;
    if (rdbm_back_init(&be) != 0) abort();
    svrthread_key_init();
    tsd.be = &be;
    pthread_setspecific(svrthread_key, &tsd);
    rdbminfo* ri = rdbm_info(&be);
    pointAtDatabase(ri, db);
    tables(ri);
    if (initialize_db(&be) != 0) abort();
    ri->connected = 1;
    req = {&be, nullptr, nullptr, &ri->connections[0], 0};
  }
  explicit BenchStore(const wevtest::StoreDatabase& db) : BenchStore(db, [](rdbminfo*) {}) {}
};

}  // namespace storetest

#endif
