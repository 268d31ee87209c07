// group_env.h - a store back end on a database of the test's own with the
// entry table, the nested-group closure and the orv-memberGroup table.
#ifndef WEV_STORE_UPDATE_TESTS_GROUP_ENV_H
#define WEV_STORE_UPDATE_TESTS_GROUP_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "store/core/include/tables.h"
#include "store/search/tests/dn_env.h"
#include "store/update/include/nested_groups.h"

namespace grptest {

class GroupEnv : public dntest::StoreEnv {
 protected:
  GroupEnv() {
    snprintf(ri()->sys_tables[RDBM_SYS_GRP_DESC], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_GRP_DESC");
    snprintf(ri()->sys_tables[RDBM_SYS_MEMBERGROUP], RDBM_SYS_TABLE_LEN, "LDAPS.MEMBERGROUP");
    connection_entry* ce = conn(0);
    for (const char* sql :
         {"CREATE TABLE LDAPS.LDAP_GRP_DESC (AEID INTEGER NOT NULL, DEID INTEGER NOT NULL, USAGE INTEGER NOT NULL, "
          "PRIMARY KEY (AEID,DEID))",
          "CREATE INDEX LDAP_GRP_DESC_AEID ON LDAPS.LDAP_GRP_DESC (DEID, AEID)",
          "CREATE TABLE LDAPS.MEMBERGROUP (EID INTEGER NOT NULL, MEMBERGROUP VARCHAR(4000) NOT NULL, "
          "MEMBERGROUP_T VARCHAR(240) NOT NULL, RMEMBERGROUP_T VARCHAR(240) NOT NULL)"})
      EXPECT_TRUE(dbx_ok(rdbm_exec_direct(ce->hdbc, sql))) << sql;
    commit();
  }

  ~GroupEnv() override {
    if (schema_) ldcf_api_set_table_schema(nullptr);
  }

  // The shipped schema, its tables qualified by the test's schema LDAPS.
  void loadSchema() {
    static const char* const kFiles[] = {"V3.system.at", "V3.system.oc", "V3.orv.at",  "V3.orv.oc",
                                         "V3.config.at", "V3.config.oc", "V3.user.at", "V3.user.oc"};
    ASSERT_EQ(ldcf_api_schema_init(), 0);
    ldcf_api_set_table_schema("LDAPS");
    schema_ = true;
    for (const char* f : kFiles) ASSERT_EQ(ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str()), 0) << f;
    ASSERT_EQ(ldcf_api_schema_complete(), 0);
    ldcf_api_schema_complete_db_names();
  }

  void commit(int i = 0) { ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, conn(i)->hdbc, SQL_COMMIT))); }
  void rollback(int i = 0) { ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, conn(i)->hdbc, SQL_ROLLBACK))); }

  // The link a -> d added (op 1) or removed (op 2) on connection 0.
  int link(unsigned long a, unsigned long d, int op = NESTED_GRP_ADD) {
    _RDBMRequest r = request(0);
    return process_nested_group(&r, &a, &d, op);
  }

  // The committed closure as "A,D,USAGE" rows in key order.
  std::vector<std::string> closure() const {
    std::vector<std::string> out;
    for (const auto& r : db_.rows("SELECT aeid, deid, usage FROM ldaps.ldap_grp_desc ORDER BY aeid, deid"))
      out.push_back(r[0] + "," + r[1] + "," + r[2]);
    return out;
  }

  // A committed orv-memberGroup value of group eid (its DN as stored).
  void addMemberGroupValue(unsigned eid, const std::string& dn) {
    std::string sql = "INSERT INTO ldaps.membergroup VALUES (" + std::to_string(eid) + ", '" + dn + "', '" +
                      dn.substr(0, 240) + "', '')";
    ASSERT_TRUE(db_.psql(sql)) << sql;
  }

  bool schema_ = false;
};

}  // namespace grptest

#endif
