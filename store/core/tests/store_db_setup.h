// store_db_setup.h - points a store's private block at a test database:
// its alias, name and user, and the entry and descendant tables under the
// schema LDAPS. Shared by the tests' back-end record and the benchmarks.
#ifndef WEV_STORE_CORE_TESTS_STORE_DB_SETUP_H
#define WEV_STORE_CORE_TESTS_STORE_DB_SETUP_H

#include <stdio.h>

#include "store/core/include/entry_rows.h"
#include "store/core/include/rdbm.h"
#include "tests/support/store_fixture.h"

namespace storetest {

inline void pointAtDatabase(rdbminfo* r, const wevtest::StoreDatabase& db) {
  snprintf(r->dbalias, RDBM_NAME_LEN + 1, "%s", db.alias());
  snprintf(r->dbname, RDBM_NAME_LEN + 1, "%s", db.dbname().c_str());
  snprintf(r->dbuserid, sizeof r->dbuserid, "%s", db.user().c_str());
  snprintf(r->dbuserpw, sizeof r->dbuserpw, "%s", db.password().c_str());
  snprintf(r->schema, sizeof r->schema, "LDAPS");
  snprintf(r->sys_tables[RDBM_SYS_LDAP_ENTRY], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_ENTRY");
  snprintf(r->sys_tables[RDBM_SYS_LDAP_DESC], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_DESC");
}

}  // namespace storetest

#endif
