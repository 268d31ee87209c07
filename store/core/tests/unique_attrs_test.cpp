// Unique attributes on the real database: constraints made and dropped as
// the two policy lists change, the database refusing a duplicate, the
// start-up check, and the extended operation that lists duplicates.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/include/ber.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/unique_attrs.h"
#include "store/update/include/attr_values.h"
#include "store/core/tests/schema_env.h"
#include "store/core/table_stmt.h"

namespace {

using storetest::StartedStore;

// Types of the test with known layouts: a short one, a long one (its
// constraint covers the 240-character column) and one whose table will
// hold a language-tagged value.
const char kUserAt[] =
    "attributetypes=( 1.3.6.1.4.1.32473.99.1 NAME 'uqShort' EQUALITY caseIgnoreMatch SYNTAX "
    "1.3.6.1.4.1.1466.115.121.1.15{100} )\n"
    "ORVAttributetypes=( 1.3.6.1.4.1.32473.99.1 DBNAME ( 'UQSHORT' 'UQSHORT' ) ACCESS-CLASS normal LENGTH 100 "
    "EQUALITY )\n"
    "attributetypes=( 1.3.6.1.4.1.32473.99.2 NAME 'uqLong' EQUALITY caseIgnoreMatch SYNTAX "
    "1.3.6.1.4.1.1466.115.121.1.15{1000} )\n"
    "ORVAttributetypes=( 1.3.6.1.4.1.32473.99.2 DBNAME ( 'UQLONG' 'UQLONG' ) ACCESS-CLASS normal LENGTH 1000 "
    "EQUALITY )\n"
    "attributetypes=( 1.3.6.1.4.1.32473.99.3 NAME 'uqTagged' EQUALITY caseIgnoreMatch SYNTAX "
    "1.3.6.1.4.1.1466.115.121.1.15{100} )\n"
    "ORVAttributetypes=( 1.3.6.1.4.1.32473.99.3 DBNAME ( 'UQTAGGED' 'UQTAGGED' ) ACCESS-CLASS normal LENGTH 100 )\n";

class UniqueAttrs : public StartedStore {
 protected:
  UniqueAttrs() : StartedStore("uniqattrs") {}
  void SetUp() override {
    StartedStore::SetUp();
    loadWith({{"V3.user.at", kUserAt}});
    freeUALists();
    ASSERT_NE(createUAInfoCB(), nullptr);
    req_ = {be_.be(), nullptr, nullptr, &ri()->connections[0], 0};
  }
  void TearDown() override {
    freeUALists();
    StartedStore::TearDown();
  }
  bool inCatalog(const std::string& constraint) {
    return value("SELECT count(*) FROM pg_constraint WHERE conname = '" + constraint + "' AND contype = 'u'") == "1";
  }
  // A row of the type's table written on the store's connection; the DBX
  // code of the insert.
  int insert(const char* attr, int eid, const std::string& v) {
    asyntaxinfo* info = attr_get_info(attr);
    EXPECT_EQ(create_attr_table(info, ri(), hdbc(), -1), 0);
    char* t = get_qualified_table_name(info);
    std::string table = t;
    free_qualified_table_name(t);
    std::string col = info->asi_value_column->col_name, rev(v.rbegin(), v.rend());
    std::string sql;
    if (info->asi_trunc_column)
      sql = "INSERT INTO " + table + " (EID, " + col + ", " + col + "_T, R" + col + "_T) VALUES (" +
            std::to_string(eid) + ", ?, ?, ?)";
    else
      sql = "INSERT INTO " + table + " (EID, " + col + ", R" + col + ") VALUES (" + std::to_string(eid) + ", ?, ?)";
    rdbm_tables::Stmt st(hdbc());
    std::vector<std::string> vals = {v, v.substr(0, 240)};
    if (info->asi_trunc_column) vals.push_back(std::string(vals[1].rbegin(), vals[1].rend()));
    else vals[1] = rev;
    return st.run(sql, vals);
  }
  void commit() { ASSERT_TRUE(dbx_ok(rdbm_end_transaction(ri(), hdbc(), SQL_COMMIT))); }
  int flag(const char* attr) { return ua_constraint_flag(attr_get_info(attr)); }
  static std::vector<char*> names(std::vector<const char*> v) {
    std::vector<char*> out;
    for (const char* s : v) out.push_back(const_cast<char*>(s));
    out.push_back(nullptr);
    return out;
  }
  _RDBMRequest req_{};
};

TEST_F(UniqueAttrs, ConstraintInTheCatalogAndTheDatabaseRefusesADuplicate) {
  auto list = names({"uqShort", "uqLong"});
  ASSERT_EQ(uaProcessUniqueAttributesList(&req_, list.data(), 1), 0) << logs_.debug();
  commit();
  EXPECT_TRUE(inCatalog("uqshortua") || inCatalog("UQSHORTUA"));
  EXPECT_EQ(constraint_existed(ri(), "UQSHORTUA", ri()->schema, hdbc(), "UQSHORT"), 1);
  EXPECT_EQ(constraint_existed(ri(), "UQLONGUA", ri()->schema, hdbc(), "UQLONG"), 1);
  // The same name on another table is not this attribute's constraint.
  EXPECT_EQ(constraint_existed(ri(), "UQSHORTUA", ri()->schema, hdbc(), "UQLONG"), 0);
  EXPECT_EQ(flag("uqShort"), 1);
  // The long type's constraint is on its 240-character column.
  EXPECT_NE(upper(value("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE upper(conname) = 'UQLONGUA'"))
                .find("(UQLONG_T)"),
            std::string::npos);

  ASSERT_TRUE(dbx_ok(insert("uqShort", 1, "same")));
  int rc = insert("uqShort", 2, "same");
  EXPECT_EQ(rc, DBX_DUPLICATE_KEY);
  EXPECT_EQ(dbx_to_ldap(rc), 20);
  ASSERT_TRUE(dbx_ok(insert("uqShort", 3, "other")));
  // Long values that agree in their first 240 characters collide too.
  std::string a(300, 'a'), b = a;
  b[280] = 'b';
  ASSERT_TRUE(dbx_ok(insert("uqLong", 1, a)));
  EXPECT_EQ(insert("uqLong", 2, b), DBX_DUPLICATE_KEY);
  commit();
  EXPECT_EQ(value("SELECT count(*) FROM " + lower(schema_) + ".uqshort"), "2");
}

// The value writer an add or a modify uses reports the database's refusal
// as 20, the result the client gets, and writes nothing for it.
TEST_F(UniqueAttrs, TheValueWriterReportsADuplicateAs20) {
  auto write = [&](long eid, const char* v) {
    struct berval bv = {static_cast<ber_len_t>(strlen(v)), const_cast<char*>(v)};
    struct berval* vals[] = {&bv, nullptr};
    return rdbm_attr_add_values(&req_, "uqShort", eid, vals, ATTR_ADD_PLAIN, "CN=E,O=T", attr_get_info("uqShort"),
                                nullptr);
  };
  ASSERT_EQ(create_attr_table(attr_get_info("uqShort"), ri(), hdbc(), 0), 0);
  ASSERT_EQ(write(1, "one"), 0);
  ASSERT_EQ(write(2, "one"), 0);  // not unique yet: two entries may share it
  commit();
  psql("DELETE FROM uqshort WHERE eid = 2");
  auto list = names({"uqShort"});
  ASSERT_EQ(uaProcessUniqueAttributesList(&req_, list.data(), 1), 0);
  commit();
  EXPECT_EQ(write(3, "ONE"), 20);  // equal as the type compares values
  EXPECT_EQ(write(4, "two"), 0);
  commit();
  EXPECT_EQ(value("SELECT string_agg(eid::text, ',' ORDER BY eid) FROM " + lower(schema_) + ".uqshort"), "1,4");
}

TEST_F(UniqueAttrs, ListsDecideWhatIsEstablishedAndDropped) {
  // uqLong is declared in the other policy entry already.
  ASSERT_EQ(addToUAList(1, "uqLong"), 0);
  ASSERT_EQ(addToUAList(0, "uqShort"), 0);
  auto both = names({"uqShort", "uqLong"});
  ASSERT_EQ(uaProcessUniqueAttributesList(&req_, both.data(), 1), 0);
  EXPECT_EQ(constraint_existed(ri(), "UQLONGUA", ri()->schema, hdbc(), "UQLONG"), 0);  // no ALTER run for it

  // uqShort's constraint exists; the LOCALHOST entry is deleted: its names
  // that the other entry does not hold lose their constraint.
  auto one = names({"uqShort"});
  UAInfoCB* cb = getUAInfoCB();
  freeUAList(cb->lists[0]);
  cb->lists[0] = nullptr;
  ASSERT_EQ(uaProcessUniqueAttributesList(&req_, one.data(), 1), 0);
  EXPECT_EQ(constraint_existed(ri(), "UQSHORTUA", ri()->schema, hdbc(), "UQSHORT"), 1);
  ASSERT_EQ(addToUAList(0, "uqShort"), 0);
  ASSERT_EQ(addToUAList(0, "uqLong"), 0);
  ASSERT_EQ(uaProcessUniqueAttributesList(&req_, nullptr, 1), 0);
  EXPECT_EQ(constraint_existed(ri(), "UQSHORTUA", ri()->schema, hdbc(), "UQSHORT"), 0);
  EXPECT_EQ(flag("uqShort"), 0);
  commit();
}

TEST_F(UniqueAttrs, AFailingNameStopsTheListAndNothingIsDropped) {
  ASSERT_EQ(addToUAList(0, "uqTagged"), 0);
  ASSERT_TRUE(dbx_ok(insert("uqShort", 1, "dup")));
  ASSERT_TRUE(dbx_ok(insert("uqShort", 2, "dup")));
  commit();
  // mail is established; uqShort holds duplicates (the database refuses,
  // 20); uqLong after it is never tried; uqTagged, dropped from the list,
  // is not touched.
  auto list = names({"mail", "uqShort", "uqLong"});
  EXPECT_EQ(uaProcessUniqueAttributesList(&req_, list.data(), 1), 20);
  EXPECT_EQ(constraint_existed(ri(), "UQLONGUA", ri()->schema, hdbc(), "UQLONG"), 0);
  ASSERT_TRUE(dbx_ok(rdbm_end_transaction(ri(), hdbc(), SQL_ROLLBACK)));
  // After the rollback the flags follow the catalog again.
  UAList mail = {const_cast<char*>("mail"), nullptr};
  undoUniqueConstraintsInfo(&mail, ri(), hdbc());
  EXPECT_EQ(flag("mail"), 0);

  // Names the feature refuses, or the schema does not know.
  const struct {
    const char* name;
    int rc;
  } refused[] = {{"objectclass", 53}, {"userPassword", 53}, {"noSuchType", 53}};
  for (const auto& c : refused) EXPECT_EQ(uaEstablishUniqueConstraint(&req_, c.name), c.rc) << c.name;
  EXPECT_EQ(uaEstablishUniqueConstraint(&req_, nullptr), 1);
  EXPECT_EQ(uaProcessUniqueAttributesList(nullptr, list.data(), 1), 1);
}

TEST_F(UniqueAttrs, LanguageTaggedValuesKeepATypeFromBeingUnique) {
  asyntaxinfo* info = attr_get_info("uqTagged");
  ASSERT_EQ(create_attr_table(info, ri(), hdbc(), 0), 0);
  psql("ALTER TABLE uqtagged ADD COLUMN lang_tag varchar(240); INSERT INTO uqtagged VALUES (1, 'x', 'x', NULL)");
  info->asi_backend_states->langtag_state = 1;
  EXPECT_EQ(uaEstablishUniqueConstraint(&req_, "uqTagged"), 0);  // the column, but no tagged value
  ASSERT_EQ(uaDropUniqueConstraint(&req_, "uqTagged"), 0);
  commit();
  psql("INSERT INTO uqtagged VALUES (2, 'y', 'y', 'en')");
  EXPECT_EQ(uaEstablishUniqueConstraint(&req_, "uqTagged"), 53);
  EXPECT_EQ(flag("uqTagged"), 0);
}

TEST_F(UniqueAttrs, StartUpListsDeclaredTypesWhoseConstraintIsGone) {
  auto list = names({"uqShort", "uqLong"});
  ASSERT_EQ(uaProcessUniqueAttributesList(&req_, list.data(), 1), 0);
  commit();
  ASSERT_EQ(addToUAList(0, "uqShort"), 0);
  ASSERT_EQ(addToUAList(1, "uqLong"), 0);
  psql("ALTER TABLE uqlong DROP CONSTRAINT uqlongua");
  ASSERT_EQ(checkforUniqueConstraints(be_.be(), &ri()->connections[0]), 0) << logs_.debug();
  UAInfoCB* cb = getUAInfoCB();
  ASSERT_NE(cb->failed, nullptr);
  EXPECT_STREQ(cb->failed->attrType, "uqLong");
  EXPECT_EQ(cb->failed->next, nullptr);
  EXPECT_EQ(flag("uqShort"), 1);
  EXPECT_EQ(flag("uqLong"), 0);
  // A declared type the schema does not know stops the start.
  ASSERT_EQ(addToUAList(0, "noSuchType"), 0);
  EXPECT_EQ(checkforUniqueConstraints(be_.be(), &ri()->connections[0]), 16);
  EXPECT_EQ(checkforUniqueConstraints(be_.be(), nullptr), 1);
}

TEST(UniqueConstraintName, SixteenCharactersOfTheColumnAndUA) {
  const struct {
    const char* column;
    const char* name;
  } cases[] = {{"CN", "CNUA"}, {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPUA"}, {"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPUA"}};
  for (const auto& c : cases) {
    dbcolumn col = {const_cast<char*>(c.column), 100, 12};
    asyntaxinfo info = {};
    info.asi_value_column = &col;
    std::string name;
    EXPECT_TRUE(ua_constraint_name(&info, &name));
    EXPECT_EQ(name, c.name);
  }
}

// ---- The extended operation ----

struct BerRequest {
  explicit BerRequest(const std::vector<std::string>& strings, bool sequence = true) {
    BerElement* ber = ber_alloc_t(1);
    if (sequence) ber_printf(ber, "{");
    for (const auto& s : strings) ber_printf(ber, "s", s.c_str());
    if (sequence) ber_printf(ber, "}");
    ber_flatten(ber, &bv);
    ber_free(ber, 1);
  }
  ~BerRequest() { ber_bvfree(bv); }
  struct berval* bv = nullptr;
};

// The response's values, or a failure text.
std::vector<std::string> decode(const struct berval* v) {
  std::vector<std::string> out;
  BerElement* ber = ber_init2(v);
  char* last = nullptr;
  ber_len_t end_len = 0;
  for (ber_tag_t t = ber_first_element(ber, &end_len, &last); t != LBER_DEFAULT;
       t = ber_next_element(ber, &end_len, last)) {
    struct berval* s = nullptr;
    if (ber_get_stringal(ber, &s) == LBER_DEFAULT) break;
    out.emplace_back(s->bv_val, s->bv_len);
    ber_bvfree(s);
  }
  ber_free(ber, 1);
  return out;
}

class UniqueAttrsExtOp : public UniqueAttrs {
 protected:
  // One request as the host hands it over; the result, the response OID
  // and the decoded values.
  int call(const char* oid, const struct berval* value, int userType, std::vector<std::string>* values = nullptr,
           std::string* retOid = nullptr, const char* dn = "CN=ROOT") {
    auto* c = new Connection();
    auto* op = new Operation();
    op->o_user_type = userType;
    op->o_internal = 0;
    op->o_dn = dn ? strdup(dn) : nullptr;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(oid));
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, const_cast<struct berval*>(value));
    slapi_pblock_set(pb, SLAPI_CONNECTION, c);
    slapi_pblock_set(pb, SLAPI_OPERATION, op);
    slapi_pblock_set(pb, SLAPI_BACKEND, be_.be());
    int rc = uniqueAttrFn(pb);
    char* ro = nullptr;
    struct berval* rv = nullptr;
    slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &ro);
    slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &rv);
    if (retOid) *retOid = ro ? ro : "";
    if (values) *values = rv ? decode(rv) : std::vector<std::string>{"<no value>"};
    free(ro);
    ber_bvfree(rv);
    EXPECT_EQ(c->hdbc_entry, nullptr);  // the pooled connection went back
    slapi_pblock_destroy(pb);
    delete op;
    delete c;
    return rc;
  }
};

TEST_F(UniqueAttrsExtOp, RegistrationNamesTheRequestAndTheFunction) {
  slapi_pblock* pb = slapi_pblock_new();
  ASSERT_EQ(initUniqueAttr(pb), 0);
  char** oids = nullptr;
  void* fn = nullptr;
  slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids);
  slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_FN, &fn);
  ASSERT_NE(oids, nullptr);
  EXPECT_STREQ(oids[0], "1.3.6.1.4.1.32473.1.12.44");
  EXPECT_EQ(oids[1], nullptr);
  EXPECT_EQ(fn, reinterpret_cast<void*>(&uniqueAttrFn));
  free(oids[0]);
  free(oids);
  slapi_pblock_destroy(pb);
  EXPECT_EQ(initUniqueAttr(nullptr), 89);
}

TEST_F(UniqueAttrsExtOp, SharedValuesOnceEachAndTheRequestsItRefuses) {
  for (auto [eid, v] : std::vector<std::pair<int, std::string>>{{1, "shared"}, {2, "shared"}, {3, "shared"},
                                                                 {4, "alone"}, {5, "twice"}, {6, "twice"}})
    ASSERT_TRUE(dbx_ok(insert("uqShort", eid, v)));
  // Long values that agree in their first 240 characters block the
  // constraint as well, and come back whole.
  std::string a(300, 'a'), b = a;
  b[299] = 'b';
  ASSERT_TRUE(dbx_ok(insert("uqLong", 1, a)));
  ASSERT_TRUE(dbx_ok(insert("uqLong", 2, b)));
  commit();

  std::vector<std::string> values;
  std::string oid;
  BerRequest shortReq({"uqShort"}), longReq({"uqLong", "ignored"}), mailReq({"mail"});
  ASSERT_EQ(call(UA_REQUEST_OID, shortReq.bv, CONN_USER_PRIMARY_ADMIN, &values, &oid), 0) << logs_.debug();
  EXPECT_EQ(oid, "1.3.6.1.4.1.32473.1.12.45");
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"shared", "twice"}));
  ASSERT_EQ(call(UA_REQUEST_OID, longReq.bv, CONN_USER_ADMIN, &values), 0);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{a, b}));
  ASSERT_EQ(call(UA_REQUEST_OID, mailReq.bv, CONN_USER_ADMIN, &values), 0);
  EXPECT_TRUE(values.empty());

  BerRequest empty({}), notSeq({"uqShort"}, false), unknown({"noSuchType"}), oc({"objectclass"});
  const struct {
    const char* what;
    const char* oid;
    const struct berval* value;
    int userType;
    int rc;
  } refused[] = {
      {"response OID", UA_RESPONSE_OID, shortReq.bv, CONN_USER_ADMIN, 1},
      {"other OID", "1.2.3", shortReq.bv, CONN_USER_ADMIN, 1},
      {"empty sequence", UA_REQUEST_OID, empty.bv, CONN_USER_ADMIN, 2},
      {"not a sequence", UA_REQUEST_OID, notSeq.bv, CONN_USER_ADMIN, 2},
      {"unknown type", UA_REQUEST_OID, unknown.bv, CONN_USER_ADMIN, 16},
      {"type that cannot be unique", UA_REQUEST_OID, oc.bv, CONN_USER_ADMIN, 53},
      {"ordinary user", UA_REQUEST_OID, shortReq.bv, 0x1, 50},
      {"anonymous", UA_REQUEST_OID, shortReq.bv, 0, 50},
  };
  for (const auto& c : refused) {
    values.clear();
    EXPECT_EQ(call(c.oid, c.value, c.userType, &values), c.rc) << c.what;
    EXPECT_EQ(values, std::vector<std::string>{"<no value>"}) << c.what;
  }
  // A master server may ask without being an administrator.
  _MasterSrvInfo master = {const_cast<char*>("cn=master,cn=configuration"), nullptr, nullptr, nullptr, nullptr};
  g_masterSrvInfoList = &master;
  EXPECT_EQ(call(UA_REQUEST_OID, shortReq.bv, 0x1, &values, nullptr, "CN=MASTER,CN=CONFIGURATION"), 0);
  g_masterSrvInfoList = nullptr;
  EXPECT_EQ(values.size(), 2u);
}

}  // namespace
