// Schema changes against the store's tables: which object-class and
// attribute-type changes the data allows, the tables that follow them in
// the modification's transaction, and the widening of a value column in
// place or by a rebuild that keeps every row through any interruption.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "store/core/include/schema_change.h"
#include "store/core/include/unique_attrs.h"
#include "store/core/tests/schema_env.h"
#include "store/update/include/attr_values.h"

namespace {

using storetest::StartedStore;

std::string at(const char* oid, const char* name, int len, const char* extra = "", const char* table = nullptr) {
  std::string t = table ? table : StartedStore::upper(name);
  return std::string("attributetypes=( ") + oid + " NAME '" + name + "' EQUALITY caseIgnoreMatch SYNTAX " +
         "1.3.6.1.4.1.1466.115.121.1.15{" + std::to_string(len) + "}" + extra + " )\nORVAttributetypes=( " + oid +
         " DBNAME ( '" + t + "' '" + t + "' ) ACCESS-CLASS normal LENGTH " + std::to_string(len) + " EQUALITY )\n";
}

// scA is held by every entry of scUsed, scB by one of two, scC by none (no
// table), scM holds two values in one entry, scW is widened.
const std::string kAt = at("1.3.6.1.4.1.32473.98.1", "scA", 100) + at("1.3.6.1.4.1.32473.98.2", "scB", 100) +
                        at("1.3.6.1.4.1.32473.98.3", "scC", 100) + at("1.3.6.1.4.1.32473.98.4", "scM", 100) +
                        at("1.3.6.1.4.1.32473.98.5", "scW", 100) + at("1.3.6.1.4.1.32473.98.6", "scE", 100) +
                        at("1.3.6.1.4.1.32473.98.7", "scSub", 100, " SUP scE", "SCSUB");
const char kUsed[] =
    "objectclasses=( 1.3.6.1.4.1.32473.97.1 NAME 'scUsed' SUP top STRUCTURAL MUST cn MAY ( scA $ scB $ scC $ scM "
    "$ scW ) )\n";
const char kUnused[] = "objectclasses=( 1.3.6.1.4.1.32473.97.2 NAME 'scUnused' SUP top STRUCTURAL MAY scA )\n";

class SchemaChange : public StartedStore {
 protected:
  SchemaChange() : StartedStore("schemachange") {}
  void SetUp() override {
    StartedStore::SetUp();
    loadWith({{"V3.user.at", kAt}, {"V3.user.oc", std::string(kUsed) + kUnused}});
    // Two entries of scUsed (1, 2), one of scUnused's neighbours (3 is a
    // person); every table the rows go to exists.
    for (const char* a : {"objectclass", "scA", "scB", "scM", "scW", "scE"})
      ASSERT_EQ(create_attr_table(attr_get_info(a), ri(), hdbc(), 0), 0) << a;
    const std::string oc = normalised("objectclass", "scUsed"), person = normalised("objectclass", "person");
    psql("INSERT INTO objectclass (eid, objectclass) VALUES (1, '" + oc + "'), (2, '" + oc + "'), (3, '" + person +
         "'); INSERT INTO sca (eid, sca, rsca) VALUES (1, 'a1', '1a'), (2, 'a2', '2a');"
         " INSERT INTO scb (eid, scb, rscb) VALUES (1, 'b1', '1b');"
         " INSERT INTO scm (eid, scm, rscm) VALUES (1, 'm1', '1m'), (1, 'm2', '2m'), (2, 'm3', '3m')");
  }
  static std::string normalised(const char* attr, const char* v) {
    char* out = nullptr;
    value_normalize_for_tables(v, &out, static_cast<int>(attr_get_info(attr)->asi_syntax));
    std::string s = out ? out : "";
    free(out);
    return s;
  }
  // A whole schema modification of one element as the host runs it: the
  // check, then the commit (when asked and the check allowed it) or the
  // rollback, then the end. The check's result.
  int modifyClass(int change, const char* name, bool commit = false) {
    ldcf_objclass* oc = change == RDBM_SCHEMA_DELETE ? ldcf_api_get_objclass_from_schema_g(name)
                                                      : ldcf_api_get_objclass_from_proposed_schema_g(name);
    EXPECT_NE(oc, nullptr) << name;
    return finish(rdbm_schema_modify_objclass(be_.be(), change, RDBM_SCHEMA_CHECK, oc), commit,
                  rdbm_schema_modify_objclass);
  }
  int modifyType(int change, const char* name, bool commit = false) {
    ldcf_attrtype* t = change == RDBM_SCHEMA_DELETE ? ldcf_api_get_attrtype_from_schema_g(name)
                                                     : ldcf_api_get_attrtype_from_proposed_schema_g(name);
    EXPECT_NE(t, nullptr) << name;
    return finish(rdbm_schema_modify_attrtype(be_.be(), change, RDBM_SCHEMA_CHECK, t), commit,
                  rdbm_schema_modify_attrtype);
  }
  int finish(int rc, bool commit, int (*hook)(_Backend*, int, int, void*)) {
    const int phase = rc == 0 && commit ? RDBM_SCHEMA_COMMIT : RDBM_SCHEMA_ROLLBACK;
    EXPECT_EQ(hook(be_.be(), 0, phase, nullptr), 0);
    if (commit && rc == 0) {
      EXPECT_EQ(ldcf_api_proposed_schema_commit(), 0);
    }
    EXPECT_EQ(hook(be_.be(), 0, RDBM_SCHEMA_END, nullptr), 0);
    EXPECT_EQ(ri()->schema_conn, nullptr);
    EXPECT_EQ(ri()->tableList_held, 0);
    EXPECT_EQ(rdbm_old_attribute_name(), nullptr);
    return rc;
  }
  bool hasTable(const std::string& t) { return !tableOid(t).empty(); }
};

TEST_F(SchemaChange, ObjectClassMatrix) {
  const std::string used = kUsed;
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = used;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string unused = kUnused;
  const struct {
    const char* what;
    std::string classes;  // the proposed V3.user.oc
    const char* cls;
    int rc;
  } cases[] = {
      {"unused class, superior and kind changed",
       used + "objectclasses=( 1.3.6.1.4.1.32473.97.2 NAME 'scUnused' SUP person AUXILIARY MUST scC )\n", "scUnused",
       0},
      {"superior of a used class", with("SUP top", "SUP person") + unused, "scUsed", 80},
      {"kind of a used class", with("STRUCTURAL", "AUXILIARY") + unused, "scUsed", 65},
      {"superior is looked at first", with("SUP top STRUCTURAL", "SUP person AUXILIARY") + unused, "scUsed", 80},
      {"allowed to required, every entry has it", with("MUST cn MAY ( scA $", "MUST ( cn $ scA ) MAY (") + unused,
       "scUsed", 0},
      {"allowed to required, one entry lacks it",
       with("MUST cn MAY ( scA $ scB $", "MUST ( cn $ scB ) MAY ( scA $") + unused, "scUsed", 80},
      {"allowed to required, no table for it",
       with("MUST cn MAY ( scA $ scB $ scC $", "MUST ( cn $ scC ) MAY ( scA $ scB $") + unused, "scUsed", 80},
      {"required type made allowed", with("MUST cn MAY (", "MAY ( cn $") + unused, "scUsed", 0},
      {"required type dropped", with("MUST cn MAY (", "MAY (") + unused, "scUsed", 80},
      {"allowed type without a table dropped", with(" $ scC", "") + unused, "scUsed", 0},
      {"allowed type some entry holds dropped", with(" $ scB", "") + unused, "scUsed", 80},
      {"new allowed type", with("$ scW )", "$ scW $ scE )") + unused, "scUsed", 0},
      {"several refused nodes, one answer", with("MUST cn MAY ( scA $ scB $ scC $", "MAY ( scA $") + unused, "scUsed",
       80},
  };
  for (const auto& c : cases) {
    propose({{"V3.user.at", kAt}, {"V3.user.oc", c.classes}});
    EXPECT_EQ(modifyClass(RDBM_SCHEMA_REPLACE, c.cls), c.rc) << c.what;
  }
  propose({{"V3.user.at", kAt}, {"V3.user.oc", std::string(kUsed) + kUnused + "objectclasses=( 1.3.6.1.4.1.32473.97.9 NAME 'scNew' SUP top )\n"}});
  EXPECT_EQ(modifyClass(RDBM_SCHEMA_ADD, "scNew"), 0);
  EXPECT_EQ(modifyClass(RDBM_SCHEMA_DELETE, "scUsed"), 80);
  EXPECT_EQ(modifyClass(RDBM_SCHEMA_DELETE, "scUnused"), 0);
  // A change code the store does not know changes nothing.
  EXPECT_EQ(modifyClass(7, "scUsed"), 1);
}

TEST_F(SchemaChange, AttributeTypeMatrix) {
  // Adding: a table in the modification's transaction, gone on rollback.
  propose({{"V3.user.at", kAt + at("1.3.6.1.4.1.32473.98.20", "scNew", 100)}});
  EXPECT_EQ(modifyType(RDBM_SCHEMA_ADD, "scNew"), 0);
  EXPECT_FALSE(hasTable("SCNEW"));
  propose({{"V3.user.at", kAt + at("1.3.6.1.4.1.32473.98.20", "scNew", 100)}});
  EXPECT_EQ(modifyType(RDBM_SCHEMA_ADD, "scNew", true), 0);
  EXPECT_TRUE(hasTable("SCNEW"));

  const struct {
    const char* what;
    std::string types;  // appended to the current ones
    const char* name;
    int rc;
  } adds[] = {
      {"longest value 32768", at("1.3.6.1.4.1.32473.98.21", "scBig", 32768), "scBig", 0},
      {"longest value 32769", at("1.3.6.1.4.1.32473.98.22", "scHuge", 32769), "scHuge", 53},
      {"a table another type has", at("1.3.6.1.4.1.32473.98.23", "scTwin", 100, "", "SCA"), "scTwin", 20},
  };
  for (const auto& c : adds) {
    propose({{"V3.user.at", kAt + at("1.3.6.1.4.1.32473.98.20", "scNew", 100) + c.types}});
    EXPECT_EQ(modifyType(RDBM_SCHEMA_ADD, c.name), c.rc) << c.what;
  }

  // Deleting: refused while an entry holds the type or a subtype.
  psql("CREATE TABLE scsub (eid integer NOT NULL, scsub varchar(100) NOT NULL, rscsub varchar(100) NOT NULL);"
       " INSERT INTO scsub VALUES (7, 's', 's')");
  propose({{"V3.user.at", kAt}});
  EXPECT_EQ(modifyType(RDBM_SCHEMA_DELETE, "scA"), 80);
  EXPECT_EQ(modifyType(RDBM_SCHEMA_DELETE, "scE"), 80);  // its subtype scSub is used
  EXPECT_EQ(modifyType(RDBM_SCHEMA_DELETE, "scC"), 0);   // no table: nothing dropped
  EXPECT_EQ(modifyType(RDBM_SCHEMA_DELETE, "scNew", true), 0);
  EXPECT_FALSE(hasTable("SCNEW"));

  // Replacing.
  const std::string base = kAt;
  auto replaced = [&](const char* oid, const char* name, int len, const char* extra = "", const char* table = nullptr) {
    std::string s = base, from = at(oid, name, 100, "", nullptr);
    s.replace(s.find(from), from.size(), at(oid, name, len, extra, table));
    return s;
  };
  std::string mismatch = base;
  mismatch.replace(mismatch.find("{100} )\nORVAttributetypes=( 1.3.6.1.4.1.32473.98.2 "), 5, "{150}");
  const struct {
    const char* what;
    std::string types;
    const char* name;
    int rc;
  } replaces[] = {
      {"multi to single, an entry holds two", replaced("1.3.6.1.4.1.32473.98.4", "scM", 100, " SINGLE-VALUE"), "scM", 80},
      {"multi to single, one value each", replaced("1.3.6.1.4.1.32473.98.1", "scA", 100, " SINGLE-VALUE"), "scA", 0},
      {"multi to single, no values", replaced("1.3.6.1.4.1.32473.98.3", "scC", 100, " SINGLE-VALUE"), "scC", 0},
      {"longest value above 32768", replaced("1.3.6.1.4.1.32473.98.2", "scB", 40000), "scB", 53},
      {"value length unlike the column's", mismatch, "scB", 80},
      {"table renamed while it holds values", replaced("1.3.6.1.4.1.32473.98.2", "scB", 100, "", "SCBNEW"), "scB", 53},
      {"column shrunk while it holds values", replaced("1.3.6.1.4.1.32473.98.2", "scB", 50), "scB", 53},
  };
  for (const auto& c : replaces) {
    propose({{"V3.user.at", c.types}});
    EXPECT_EQ(modifyType(RDBM_SCHEMA_REPLACE, c.name), c.rc) << c.what;
  }
  // An empty type's table is made anew under its new name.
  propose({{"V3.user.at", replaced("1.3.6.1.4.1.32473.98.6", "scE", 100, "", "SCENEW")}});
  EXPECT_EQ(modifyType(RDBM_SCHEMA_REPLACE, "scE", true), 0);
  EXPECT_FALSE(hasTable("SCE"));
  EXPECT_TRUE(hasTable("SCENEW"));

  // The counts behind the rules.
  ldcf_attrtype* scA = ldcf_api_get_attrtype_from_schema_g("scA");
  ldcf_attrtype* scC = ldcf_api_get_attrtype_from_schema_g("scC");
  ASSERT_EQ(rdbm_schema_modify_attrtype(be_.be(), 9, RDBM_SCHEMA_CHECK, scA), 1);
  EXPECT_EQ(rdbm_entries_using_this_attrtype(be_.be(), scA, 0), 2);
  EXPECT_EQ(rdbm_entries_using_this_attrtype(be_.be(), scC, 1), -2);
  EXPECT_EQ(rdbm_entries_using_this_attrtype(be_.be(), scA, 2), 80);
  finish(0, false, rdbm_schema_modify_attrtype);
}

// Widening scW: within the short layout the columns grow in place; past
// 240 characters the table is rebuilt with its 240-character columns.
TEST_F(SchemaChange, WideningInPlaceThenByRebuildKeepsTheData) {
  psql("INSERT INTO scw (eid, scw, rscw) VALUES (1, 'caf\xc3\xa9 ' || repeat('x', 90), 'r1'), (2, 'two', 'owt'),"
       " (3, repeat('z', 100), repeat('z', 100))");
  const std::string before = dump("SCW", "eid, scw, rscw");
  const std::string oid = tableOid("SCW");
  auto grown = [](int len) {
    std::string s = kAt, from = at("1.3.6.1.4.1.32473.98.5", "scW", 100);
    s.replace(s.find(from), from.size(), at("1.3.6.1.4.1.32473.98.5", "scW", len));
    return s;
  };
  // A unique constraint on the table must survive the rebuild.
  _RDBMRequest req{be_.be(), nullptr, nullptr, &ri()->connections[0], 0};
  ASSERT_EQ(uaEstablishUniqueConstraint(&req, "scW"), 0);
  ASSERT_TRUE(dbx_ok(rdbm_end_transaction(ri(), hdbc(), SQL_COMMIT)));

  // The last pooled connection keeps an insert statement for scW: idle, it
  // forgets it at the commit; in use, it drops its statements when it is
  // given back.
  ASSERT_GE(ri()->nconnections, 2);
  connection_entry* keeper = &ri()->connections[ri()->nconnections - 1];
  auto keep = [&] {
    struct berval v = {1, const_cast<char*>("k")};
    struct berval* vals[] = {&v, nullptr};
    _RDBMRequest other{be_.be(), nullptr, nullptr, keeper, 0};
    ASSERT_EQ(rdbm_attr_add_values(&other, "scW", 9, vals, ATTR_ADD_PLAIN, "CN=K", attr_get_info("scW"), nullptr),
              0);
    ASSERT_TRUE(dbx_ok(rdbm_end_transaction(ri(), keeper->hdbc, SQL_ROLLBACK)));
    ASSERT_NE(avl_find(keeper->updateInfo->attr_insert_tree, "scW", attr_type_cmp), nullptr);
  };
  auto kept = [&] { return avl_find(keeper->updateInfo->attr_insert_tree, "scW", attr_type_cmp) != nullptr; };
  keep();

  propose({{"V3.user.at", grown(200)}});
  ASSERT_EQ(modifyType(RDBM_SCHEMA_REPLACE, "scW", true), 0) << logs_.debug();
  EXPECT_FALSE(kept());
  keep();
  keeper->in_use = 1;
  EXPECT_EQ(tableOid("SCW"), oid);
  EXPECT_EQ(columns("SCW"), "eid:integer scw:character varying(200) rscw:character varying(200) ");
  EXPECT_EQ(dump("SCW", "eid, scw, rscw"), before);

  propose({{"V3.user.at", grown(300)}});
  ASSERT_EQ(modifyType(RDBM_SCHEMA_REPLACE, "scW", true), 0) << logs_.debug();
  EXPECT_TRUE(kept());
  EXPECT_EQ(keeper->allOpInfo->free_stmts_at_checkin, 1);
  give_thread_connection_back_to_pool(ri(), keeper);
  EXPECT_FALSE(kept());
  EXPECT_NE(tableOid("SCW"), oid);
  EXPECT_EQ(columns("SCW"),
            "eid:integer scw:character varying(300) scw_t:character varying(240) rscw_t:character varying(240) ");
  EXPECT_EQ(dump("SCW", "eid, scw"), dump("SCW", "eid, scw_t"));
  EXPECT_EQ(dump("SCW", "eid, scw, rscw_t"), before);
  EXPECT_FALSE(hasTable(std::string(RDBM_RESIZE_PREFIX) + "SCW"));
  EXPECT_EQ(upper(value("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE upper(conname) = 'SCWUA'")),
            "UNIQUE (SCW_T)");
  // The value, reverse and EID indexes again, and the constraint's own.
  EXPECT_EQ(value("SELECT string_agg(upper(indexname), ' ' ORDER BY upper(indexname) COLLATE \"C\") FROM pg_indexes "
                  "WHERE upper(tablename) = 'SCW'"),
            "RSCWI$I SCWI$I SCWII$I SCWUA");
  // Shrinking back is refused while values are there.
  propose({{"V3.user.at", grown(250)}});
  EXPECT_EQ(modifyType(RDBM_SCHEMA_REPLACE, "scW"), 53);
}

// A rebuild stopped at any statement: the modification fails and is rolled
// back like a crashed one; the rows are either still in the old table or
// in the new table the earlier attempt committed, and the next attempt
// completes with every row.
TEST_F(SchemaChange, RebuildInterruptedAtEachStepLosesNothing) {
  psql("CREATE TABLE public.fail_at (tag text); CREATE FUNCTION public.fail_ddl() RETURNS event_trigger LANGUAGE "
       "plpgsql AS $$ BEGIN IF EXISTS (SELECT 1 FROM public.fail_at WHERE tag = tg_tag) THEN RAISE EXCEPTION "
       "'stopped at %', tg_tag; END IF; END $$; CREATE EVENT TRIGGER fail_ddl ON ddl_command_start EXECUTE FUNCTION "
       "public.fail_ddl()");
  psql("INSERT INTO scw (eid, scw, rscw) SELECT g, 'value ' || g, reverse('value ' || g) FROM generate_series(1, "
       "50) g");
  const std::string rows = dump("SCW", "eid, scw");
  std::string wide = kAt, from = at("1.3.6.1.4.1.32473.98.5", "scW", 100);
  wide.replace(wide.find(from), from.size(), at("1.3.6.1.4.1.32473.98.5", "scW", 400));
  const char* const steps[] = {"CREATE TABLE", "DROP TABLE", "ALTER TABLE", "CREATE INDEX"};
  for (const char* step : steps) {
    psql(std::string("DELETE FROM public.fail_at; INSERT INTO public.fail_at VALUES ('") + step + "')");
    propose({{"V3.user.at", wide}});
    EXPECT_NE(modifyType(RDBM_SCHEMA_REPLACE, "scW", true), 0) << step;
    EXPECT_TRUE(hasTable("SCW")) << step;
    // From the first commit on, the filled new table stays for the next
    // attempt to find.
    EXPECT_EQ(hasTable(std::string(RDBM_RESIZE_PREFIX) + "SCW"), strcmp(step, "CREATE TABLE") != 0) << step;
    EXPECT_EQ(dump("SCW", "eid, scw"), rows) << step;
  }
  psql("DROP EVENT TRIGGER fail_ddl");
  // A row written after the stops reaches the rebuilt table too.
  psql("INSERT INTO scw (eid, scw, rscw) VALUES (99, 'late', 'etal')");
  propose({{"V3.user.at", wide}});
  ASSERT_EQ(modifyType(RDBM_SCHEMA_REPLACE, "scW", true), 0) << logs_.debug();
  EXPECT_EQ(dump("SCW", "eid, scw"), dump("SCW", "eid, scw_t"));
  EXPECT_NE(dump("SCW", "eid, scw").find("99|late|"), std::string::npos);
  EXPECT_EQ(value("SELECT count(*) FROM " + lower(schema_) + ".scw"), "51");
  EXPECT_FALSE(hasTable(std::string(RDBM_RESIZE_PREFIX) + "SCW"));
}

// The choice between in place and rebuild by the row estimates.
TEST_F(SchemaChange, RowEstimatesChooseBetweenAlterAndRebuild) {
  struct Case {
    int from, to;
    bool langtag, rebuilt;
  } cases[] = {{3600, 3700, false, false}, {3000, 3600, false, true}, {3000, 3600, true, true},
               {1000, 2000, false, false}, {2000, 32300, false, true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string oid = "1.3.6.1.4.1.32473.98." + std::to_string(40 + n), name = "scR" + std::to_string(n++);
    const std::string table = upper(name);
    loadWith({{"V3.user.at", kAt + at(oid.c_str(), name.c_str(), c.from)}});
    ASSERT_EQ(create_attr_table(attr_get_info(name.c_str()), ri(), hdbc(), 0), 0);
    psql("INSERT INTO " + lower(table) + " VALUES (1, 'v', 'v', 'v')");
    if (c.langtag) psql("ALTER TABLE " + lower(table) + " ADD COLUMN lang_tag varchar(240)");
    const std::string before = tableOid(table);
    propose({{"V3.user.at", kAt + at(oid.c_str(), name.c_str(), c.to)}});
    ASSERT_EQ(modifyType(RDBM_SCHEMA_REPLACE, name.c_str(), true), 0) << c.from << "->" << c.to << logs_.debug();
    EXPECT_EQ(tableOid(table) != before, c.rebuilt) << c.from << "->" << c.to;
    EXPECT_EQ(value("SELECT " + lower(table) + " FROM " + lower(schema_) + "." + lower(table)), "v");
    EXPECT_EQ(columns(table).find("lang_tag") != std::string::npos, c.langtag) << c.from << "->" << c.to;
  }
}

}  // namespace
