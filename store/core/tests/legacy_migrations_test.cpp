// A store written by an earlier release, made by the test from the older
// table layouts, brought up to date: the system and restricted permission
// rows, the REF table, the long names of attribute tables and their
// indexes, and the wider security tables. A second run changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "store/core/include/schema_change.h"
#include "store/core/tests/schema_env.h"

namespace {

using storetest::StartedStore;

std::string at(const char* oid, const char* name, int len, const char* table, const char* column = nullptr) {
  return std::string("attributetypes=( ") + oid + " NAME '" + name + "' EQUALITY caseIgnoreMatch SYNTAX " +
         "1.3.6.1.4.1.1466.115.121.1.15{" + std::to_string(len) + "} )\nORVAttributetypes=( " + oid +
         " DBNAME ( '" + table + "' '" + (column ? column : table) + "' ) ACCESS-CLASS normal LENGTH " +
         std::to_string(len) + " EQUALITY )\n";
}

class LegacyMigrations : public StartedStore {
 protected:
  LegacyMigrations() : StartedStore("legacy") {}
  // DDL in the database's own dialect, on the store's connection.
  void ddl(const std::string& sql) {
    ASSERT_TRUE(dbx_ok(rdbm_exec_direct(hdbc(), sql))) << sql;
    ASSERT_TRUE(dbx_ok(rdbm_end_transaction(ri(), hdbc(), SQL_COMMIT)));
  }
  std::string S() { return schema_; }
  // Every relation of the store's schema with its columns.
  std::string catalog() {
    std::string out;
    for (auto& r : db_.rows("SELECT c.relname, c.relkind, (SELECT string_agg(a.attname || ':' || "
                            "format_type(a.atttypid, a.atttypmod), ',' ORDER BY a.attnum) FROM pg_attribute a WHERE "
                            "a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped) FROM pg_class c JOIN "
                            "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '" + lower(schema_) +
                            "' ORDER BY c.relname COLLATE \"C\""))
      for (auto& f : r) out += f + "|";
    return out;
  }
  int restart() { return create_tables(be_.be(), &ri()->connections[0]); }
};

TEST_F(LegacyMigrations, SystemAndRestrictedPermissionRows) {
  const std::string perm = lower(schema_) + ".aclperm";
  // Two subjects on 5, one on 7 whose filter is null, and the anybody group
  // on 7, which is not copied again.
  psql("DROP TABLE wev_sysres_acl_migrated; DELETE FROM aclperm; INSERT INTO aclperm (eid, acldn, acldn_trunc, "
       "acldntype, attrclass, perms, denyperms, aclfilter) VALUES (5, 'CN=A', 'CN=A', 1, 1, 7, 0, '(cn=a)'), (5, "
       "'CN=B', 'CN=B', 1, 1, 7, 0, '(cn=a)'), (7, 'CN=C', 'CN=C', 1, 1, 7, 0, NULL), (7, 'CN=ANYBODY', "
       "'CN=ANYBODY', 2, 1, 7, 0, NULL)");
  ASSERT_EQ(restart(), 0) << logs_.debug();
  const std::string made =
      "SELECT eid, acldn, acldn_trunc, acldntype, attrclass, perms, denyperms, coalesce(aclfilter, 'NULL'), "
      "coalesce(attrname, 'NULL') FROM " + perm + " WHERE attrclass IN (8, 16) ORDER BY eid, acldn, attrclass";
  std::string rows;
  for (auto& r : db_.rows(made)) {
    for (auto& f : r) rows += f + " ";
    rows += "\n";
  }
  EXPECT_EQ(rows,
            "5 CN=A CN=A 1 8 13 0 (cn=a) NULL \n"
            "5 CN=A CN=A 1 16 13 0 (cn=a) NULL \n"
            "5 CN=ANYBODY CN=ANYBODY 2 8 13 0 (objectClass=*) NULL \n"
            "5 CN=ANYBODY CN=ANYBODY 2 16 13 0 (objectClass=*) NULL \n"
            "5 CN=B CN=B 1 8 13 0 (cn=a) NULL \n"
            "5 CN=B CN=B 1 16 13 0 (cn=a) NULL \n"
            "7 CN=ANYBODY CN=ANYBODY 2 8 13 0 NULL NULL \n"
            "7 CN=ANYBODY CN=ANYBODY 2 16 13 0 NULL NULL \n"
            "7 CN=C CN=C 1 8 13 0 NULL NULL \n"
            "7 CN=C CN=C 1 16 13 0 NULL NULL \n");
  EXPECT_EQ(value("SELECT count(*) FROM " + perm), "14");
  EXPECT_FALSE(tableOid("WEV_SYSRES_ACL_MIGRATED").empty());
  const std::string after = dump("ACLPERM", "eid, acldn, attrclass, coalesce(aclfilter, '-')");
  ASSERT_EQ(restart(), 0);
  EXPECT_EQ(dump("ACLPERM", "eid, acldn, attrclass, coalesce(aclfilter, '-')"), after);

  // A start that stopped after a committed batch left some of the rows and
  // no marker: the next start makes each row once.
  psql("DROP TABLE wev_sysres_acl_migrated; DELETE FROM aclperm WHERE eid = 7 AND attrclass IN (8, 16)");
  ASSERT_EQ(restart(), 0);
  EXPECT_EQ(dump("ACLPERM", "eid, acldn, attrclass, coalesce(aclfilter, '-')"), after);
}

TEST_F(LegacyMigrations, RefTableTakesTheCurrentLayout) {
  for (int rows : {0, 2}) {
    psql("DROP TABLE ref");
    ddl("CREATE TABLE " + S() + ".REF (EID INTEGER NOT NULL, REF VARCHAR(1000) NOT NULL, RREF VARCHAR(240) NOT NULL)");
    ddl("CREATE INDEX " + S() + ".REFI ON " + S() + ".REF (EID) MINPCTUSED 10 ALLOW REVERSE SCANS");
    if (rows) psql("INSERT INTO ref VALUES (1, 'ldap://a/o=x', 'x=o/a//:padl'), (2, 'ldap://b/o=y', 'y=o/b//:padl')");
    ASSERT_EQ(restart(), 0) << logs_.debug();
    EXPECT_EQ(columns("REF"),
              "eid:integer ref:character varying(1000) rref_t:character varying(240) ref_t:character varying(240) ");
    EXPECT_EQ(dump("REF", "eid, ref, rref_t, ref_t"),
              rows ? "1|ldap://a/o=x|x=o/a//:padl|ldap://a/o=x|2|ldap://b/o=y|y=o/b//:padl|ldap://b/o=y|" : "");
    EXPECT_TRUE(tableOid("TEMPREF").empty());
    EXPECT_EQ(value("SELECT count(*) FROM sysorv.sysindexes WHERE tbname = 'REF' AND name = 'REFI'"), "1");
    const std::string once = catalog();
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(catalog(), once);
  }
}

TEST_F(LegacyMigrations, LongTableAndIndexNames) {
  // 22 characters; 19 whose first 16 end in "I"; 17, never renamed.
  loadWith({{"V3.user.at", at("1.3.6.1.4.1.32473.96.1", "lnLong", 100, "LONGTABLENAMEFORTEST22") +
                               at("1.3.6.1.4.1.32473.96.2", "lnEndsInI", 100, "ABCDEFGHIJKLMNOIQRS") +
                               at("1.3.6.1.4.1.32473.96.3", "lnSeventeen", 100, "SEVENTEENCHARSABC")}});
  psql("DELETE FROM qrlsrdbmhistory WHERE feature = 'Increase QX7 Table Names to 128'");
  const struct {
    const char* old_name;
    const char* new_name;
  } tables[] = {{"LONGTABLENAMEFOR", "LONGTABLENAMEFORTEST22"},
                {"ABCDEFGHIJKLMNOX", "ABCDEFGHIJKLMNOIQRS"}, {"SEVENTEENCHARSAB", nullptr}};
  for (const auto& t : tables) {
    const std::string o = S() + "." + t.old_name;
    ddl("CREATE TABLE " + o + " (EID INTEGER NOT NULL, V VARCHAR(100) NOT NULL, RV VARCHAR(100) NOT NULL)");
    ddl("CREATE INDEX " + o + " ON " + o + " (V, EID) MINPCTUSED 10 ALLOW REVERSE SCANS");
    ddl("CREATE INDEX " + o + "I ON " + o + " (EID) MINPCTUSED 10 ALLOW REVERSE SCANS");
    ddl("CREATE INDEX " + S() + ".R" + t.old_name + " ON " + o + " (RV, EID) MINPCTUSED 10 ALLOW REVERSE SCANS");
    psql("INSERT INTO " + lower(t.old_name) + " VALUES (1, '" + t.old_name + "', 'r')");
  }
  ASSERT_EQ(migrate_tables_for_long_table_names(be_.be(), ri(), hdbc()), 0) << logs_.debug();
  ASSERT_TRUE(dbx_ok(rdbm_end_transaction(ri(), hdbc(), SQL_COMMIT)));
  for (const auto& t : tables) {
    const std::string now = t.new_name ? t.new_name : t.old_name;
    EXPECT_EQ(tableOid(t.old_name).empty(), t.new_name != nullptr) << t.old_name;
    EXPECT_EQ(value("SELECT v FROM " + lower(schema_) + "." + lower(now)), t.old_name);
    if (!t.new_name) continue;
    const char* qix = attr_get_info(t.new_name[0] == 'L' ? "lnLong" : "lnEndsInI")->asi_index_name;
    const std::string ix = strchr(qix, '.') + 1;
    std::string names;
    for (auto& r : db_.rows("SELECT name FROM sysorv.sysindexes WHERE tbname = '" + now +
                            "' ORDER BY name COLLATE \"C\""))
      names += r[0] + " ";
    EXPECT_EQ(names, ix + " " + ix + "I R" + ix + " ") << now;
  }
  EXPECT_EQ(value("SELECT count(*) FROM " + lower(schema_) +
                  ".qrlsrdbmhistory WHERE feature = 'Increase QX7 Table Names to 128'"),
            "1");
  // Recorded: a second run renames nothing, even a table put back.
  ddl("CREATE TABLE " + S() + ".LONGTABLENAMEFOR (EID INTEGER NOT NULL)");
  const std::string once = catalog();
  ASSERT_EQ(migrate_tables_for_long_table_names(be_.be(), ri(), hdbc()), 0);
  EXPECT_EQ(catalog(), once);
}

TEST_F(LegacyMigrations, SecurityTablesGetTheirLongerColumns) {
  loadWith({{"V3.user.at", at("1.3.6.1.4.1.32473.95.1", "SECDN", 1000, "SECDN") +
                               at("1.3.6.1.4.1.32473.95.2", "SECCERTDN", 1000, "SECCERTDN") +
                               at("1.3.6.1.4.1.32473.95.3", "SECCERTSERIALNUMBER", 500, "SECCERTSERIALNUMB",
                                  "SECCERTSERIALNUMB") +
                               at("1.3.6.1.4.1.32473.95.4", "SECTODACCESS", 1000, "SECTODACCESS") +
                               at("1.3.6.1.4.1.32473.95.5", "SECPWDMGMTBIND", 32000, "SECPWDMGMTBIND")}});
  psql("DELETE FROM qrlsrdbmhistory WHERE feature = 'Modify database column lengths'");
  const struct {
    const char* table;
    const char* old_column;
    int rows;
  } tables[] = {{"SECDN", "SECDN", 2}, {"SECCERTDN", "SECCERTDN", 0}, {"SECCERTSERIALNUMB", "SECCERTSERIALNUM", 1},
                {"SECPWDMGMTBIND", "SECPWDMGMTBIND", 1}};
  std::vector<std::string> oids;
  for (const auto& t : tables) {
    const std::string o = S() + "." + t.table;
    ddl("CREATE TABLE " + o + " (EID INTEGER NOT NULL, " + t.old_column + " VARCHAR(240) NOT NULL, R" +
        t.old_column + " VARCHAR(240) NOT NULL)");
    for (int i = 1; i <= t.rows; ++i)
      psql("INSERT INTO " + lower(t.table) + " VALUES (" + std::to_string(i) + ", 'cn=v" + std::to_string(i) +
           ",o=" + t.table + "', 'r')");
    oids.push_back(tableOid(t.table));
  }
  ASSERT_EQ(migrate_column_lengths(be_.be(), ri(), hdbc()), 0) << logs_.debug();
  ASSERT_TRUE(dbx_ok(rdbm_end_transaction(ri(), hdbc(), SQL_COMMIT)));
  EXPECT_EQ(ri()->schema_conn, nullptr);
  EXPECT_EQ(ri()->tableList_held, 0);
  EXPECT_TRUE(tableOid("SECTODACCESS").empty());  // missing: skipped
  EXPECT_EQ(columns("SECDN"),
            "eid:integer secdn:character varying(1000) secdn_t:character varying(240) rsecdn_t:character varying(240) ");
  EXPECT_EQ(dump("SECDN", "eid, secdn, secdn_t, rsecdn_t"), "1|cn=v1,o=SECDN|cn=v1,o=SECDN|r|2|cn=v2,o=SECDN|cn=v2,o=SECDN|r|");
  EXPECT_NE(tableOid("SECCERTDN"), oids[1]);  // empty: made afresh
  EXPECT_NE(columns("SECCERTDN").find("seccertdn_t"), std::string::npos);
  EXPECT_EQ(dump("SECCERTSERIALNUMB", "eid, seccertserialnumb"), "1|cn=v1,o=SECCERTSERIALNUMB|");
  // Past the row limit the value column is a long text.
  EXPECT_NE(columns("SECPWDMGMTBIND").find("secpwdmgmtbind:text"), std::string::npos) << columns("SECPWDMGMTBIND");
  EXPECT_EQ(dump("SECPWDMGMTBIND", "eid, secpwdmgmtbind"), "1|cn=v1,o=SECPWDMGMTBIND|");
  const std::string once = catalog();
  ASSERT_EQ(migrate_column_lengths(be_.be(), ri(), hdbc()), 0);
  EXPECT_EQ(catalog(), once);
}

}  // namespace
