// The value tables on the real database: the row of each layout, the
// truncated and reversed columns at the 240-byte edge, language tags, the
// kept statements and their limit, and the deletes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "store/update/include/attr_values.h"
#include "store/update/tests/group_env.h"
#include "support/include/catmsg.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A value array of the texts (freed by the holder).
struct Values {
  explicit Values(const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
      berval bv{static_cast<ber_len_t>(t.size()), const_cast<char*>(t.data())};
      vals.push_back(ber_bvdup(&bv));
    }
    vals.push_back(nullptr);
  }
  ~Values() {
    for (berval* v : vals) ber_bvfree(v);
  }
  berval** get() { return vals.data(); }
  std::vector<berval*> vals;
};

class ValueTables : public grptest::GroupEnv {
 protected:
  void SetUp() override {
    loadSchema();
    errors_ = wevtest::makeTempDir("valmsg-");
    InitPrintMessage();
    syslog_ = read_ldap_syslog();
    write_ldap_syslog(0xff);
    write_g_errorFile((errors_ + "/errors.log").c_str());
    for (const char* a : {"objectclass", "description", "member", "uidNumber", "orv-pwdAccountLocked", "changeTime",
                          "jpegPhoto", "cn", "sn", "title"})
      ASSERT_EQ(create_attr_table(info(a), ri(), conn(0)->hdbc, SQL_COMMIT), 0) << a;
    req_ = request(0);
  }
  void TearDown() override {
    write_g_errorFile(nullptr);
    write_ldap_syslog(syslog_);
    wevtest::removeTree(errors_);
  }

  static asyntaxinfo* info(const std::string& type) {
    return attr_get_info(type.substr(0, type.find(';')).c_str());
  }
  int add(const std::string& type, long eid, const std::vector<std::string>& texts, int mode = ATTR_ADD_PLAIN) {
    Values v(texts);
    return rdbm_attr_add_values(&req_, type.c_str(), eid, v.get(), mode, "CN=G,O=T", info(type), nullptr);
  }
  int delValue(const std::string& type, long eid, const std::vector<std::string>& texts) {
    Values v(texts);
    return rdbm_attr_del_value(&req_, type.c_str(), eid, v.get(), info(type), nullptr);
  }
  int delAll(const std::string& type, long eid) { return rdbm_attr_del_values(&req_, type.c_str(), eid, info(type)); }
  Rows rows(const std::string& sql) const { return db_.rows(sql); }
  std::string errors() const { return wevtest::readFile(errors_ + "/errors.log"); }

  _RDBMRequest req_{};
  std::string errors_;
  unsigned syslog_ = 0;
};

// Every layout's row, as the searches read it back: text in its table form
// with its reversal, integers and booleans as numbers, time as a time
// stamp, binary types as the EID alone, member values with their LDIF line.
TEST_F(ValueTables, OneRowPerValueInEachLayout) {
  const struct {
    const char* type;
    std::vector<std::string> values;
    int mode;
    const char* query;
    Rows expected;
  } cases[] = {
      {"objectclass", {"top", "Person"}, 0,
       "SELECT eid, objectclass, robjectclass FROM ldaps.objectclass ORDER BY 2 DESC",
       {{"7", "TOP", "POT"}, {"7", "PERSON", "NOSREP"}}},
      {"uidNumber", {"0042"}, 0, "SELECT eid, uidnumber FROM ldaps.uidnumber", {{"7", "42"}}},
      {"orv-pwdAccountLocked", {"true"}, 0, "SELECT eid, pwdacctlocked FROM ldaps.pwdacctlocked", {{"7", "1"}}},
      {"changeTime", {"20260101123456Z"}, 0, "SELECT eid, changetime FROM ldaps.changetime",
       {{"7", "2026-01-01 12:34:56"}}},
      {"jpegPhoto", {"\x01\x02", "\x03"}, 0, "SELECT eid FROM ldaps.jpegphoto", {{"7"}}},
      {"member", {"cn=Ann,o=T"}, ATTR_ADD_MEMBERS, "SELECT eid, member, member_t, rmember_t, replace(omember, E'\\n', '~') FROM ldaps.member",
       {{"7", "CN=ANN,O=T", "CN=ANN,O=T", "T=O,NNA=NC", "member: cn=Ann,o=T~"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(add(c.type, 7, c.values, c.mode), 0);
    commit();
    EXPECT_EQ(rows(c.query), c.expected);
  }
}

// Values the column type cannot take: 21 (bad integer, boolean, time, or a
// second boolean value), 65 for a text longer than its column; nothing is
// written.
TEST_F(ValueTables, RefusedValuesWriteNothing) {
  const struct {
    const char* type;
    std::vector<std::string> values;
    int rc;
  } cases[] = {
      {"uidNumber", {"12a"}, 21},
      {"orv-pwdAccountLocked", {"yes"}, 21},
      {"orv-pwdAccountLocked", {"TRUE", "FALSE"}, 21},
      {"changeTime", {"yesterday"}, 21},
      {"description", {std::string(1025, 'x')}, 65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(add(c.type, 8, c.values), c.rc);
    rollback();
  }
  for (const char* t : {"uidnumber", "pwdacctlocked", "changetime", "description"})
    EXPECT_EQ(rows(std::string("SELECT count(*) FROM ldaps.") + t), (Rows{{"0"}})) << t;
  EXPECT_NE(errors().find("QMZRDB069E"), std::string::npos);
  // The connection still writes after the failures.
  EXPECT_EQ(add("uidNumber", 8, {"5"}), 0);
  commit();
  EXPECT_EQ(rows("SELECT uidnumber FROM ldaps.uidnumber"), (Rows{{"5"}}));
}

// The truncated column holds at most 240 bytes cut at a character boundary;
// the reversed column the same number of trailing bytes, reversed by
// character.
TEST_F(ValueTables, TruncatedAndReversedColumnsAtTheEdge) {
  const std::string e_acute = "\xC3\xA9", E_acute = "\xC3\x89";
  const struct {
    std::string value, full, trunc, reversed;
  } cases[] = {
      // 240 bytes: kept whole.
      {std::string(239, 'a') + "b", std::string(239, 'A') + "B", std::string(239, 'A') + "B",
       "B" + std::string(239, 'A')},
      // 241 bytes, the last character two bytes wide across the edge.
      {std::string(239, 'a') + e_acute, std::string(239, 'A') + E_acute, std::string(239, 'A'),
       E_acute + std::string(237, 'A')},
      // 241 one-byte characters.
      {"z" + std::string(240, 'a'), "Z" + std::string(240, 'A'), "Z" + std::string(239, 'A'), std::string(240, 'A')},
  };
  long eid = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    ASSERT_EQ(add("description", eid, {c.value}), 0);
    commit();
    Rows r = rows("SELECT description, description_t, rdescription_t FROM ldaps.description WHERE eid = " +
                  std::to_string(eid++));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], c.full);
    EXPECT_EQ(r[0][1], c.trunc);
    EXPECT_EQ(r[0][2], c.reversed);
  }
}

// A tagged value makes the LANG_TAG column in the update's transaction and
// is stored with its tag; untagged values of the same type get NULL through
// the same kept statement. Deleting all values of the tagged type leaves
// the untagged ones and the other way round.
TEST_F(ValueTables, LanguageTags) {
  ASSERT_EQ(create_one_attribute_table(ri(), &req_, info("description"), "description;lang-fr"), 0);
  EXPECT_EQ(conn(0)->attr_table_flag, 1);
  ASSERT_EQ(add("description;lang-fr", 3, {"bonjour"}), 0);
  ASSERT_EQ(add("description", 3, {"hello"}), 0);
  commit();
  release_attr_table_mutex(ri(), conn(0), 1);
  EXPECT_EQ(conn(0)->attr_table_flag, 0);
  EXPECT_EQ(rows("SELECT description, coalesce(lang_tag, '-') FROM ldaps.description ORDER BY 1"),
            (Rows{{"BONJOUR", "lang-fr"}, {"HELLO", "-"}}));
  ASSERT_EQ(delAll("description;lang-fr", 3), 0);
  commit();
  EXPECT_EQ(rows("SELECT description FROM ldaps.description"), (Rows{{"HELLO"}}));
  EXPECT_EQ(delValue("description;lang-fr", 3, {"hello"}), 16);
  rollback();
  ASSERT_EQ(delAll("description", 3), 0);
  commit();
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.description"), (Rows{{"0"}}));
}

// A rolled-back column creation is forgotten: the next tagged value makes it
// again.
TEST_F(ValueTables, RolledBackTagColumnIsMadeAgain) {
  ASSERT_EQ(create_one_attribute_table(ri(), &req_, info("title"), "title;lang-de"), 0);
  rollback();
  release_attr_table_mutex(ri(), conn(0), 2);
  ASSERT_EQ(create_one_attribute_table(ri(), &req_, info("title"), "title;lang-de"), 0);
  ASSERT_EQ(add("title;lang-de", 4, {"Leiter"}), 0);
  commit();
  release_attr_table_mutex(ri(), conn(0), 1);
  EXPECT_EQ(rows("SELECT title, lang_tag FROM ldaps.title"), (Rows{{"LEITER", "lang-de"}}));
}

// A member value already in the table: 20 and message 66 naming the type
// and the value.
TEST_F(ValueTables, DuplicateMemberValue) {
  ASSERT_EQ(add("member", 9, {"cn=a,o=t"}, ATTR_ADD_MEMBERS), 0);
  commit();
  EXPECT_EQ(add("member", 9, {"CN=A,O=T"}, ATTR_ADD_MEMBERS), 20);
  rollback();
  const std::string log = errors();
  EXPECT_NE(log.find("QMZRDB066E"), std::string::npos) << log;
  EXPECT_NE(log.find("member already has the value CN=A,O=T"), std::string::npos) << log;
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.member"), (Rows{{"1"}}));
}

// The member values of a new entry, many to a statement (three statements
// for 450): the rows the one-value statement writes, every value once. A
// value given twice (in another spelling, in the last statement): 20,
// message 66 naming it, and after the rollback no row.
TEST_F(ValueTables, NewEntrysMembersManyToAStatement) {
  std::vector<std::string> members;
  for (int i = 0; i < 450; ++i) members.push_back("cn=M" + std::to_string(i) + ",o=T");
  ASSERT_EQ(add("member", 11, members, ATTR_ADD_NEW_MEMBERS), 0);
  ASSERT_EQ(add("member", 12, {"cn=M7,o=T"}, ATTR_ADD_MEMBERS), 0);
  commit();
  EXPECT_EQ(rows("SELECT count(*), count(DISTINCT member), min(length(omember)) FROM ldaps.member WHERE eid = 11"),
            (Rows{{"450", "450", "18"}}));
  const std::string row = "SELECT member, member_t, rmember_t, replace(omember, E'\\n', '~') FROM ldaps.member ";
  EXPECT_EQ(rows(row + "WHERE eid = 11 AND member = 'CN=M7,O=T'"), rows(row + "WHERE eid = 12"));
  EXPECT_EQ(rows(row + "WHERE eid = 11 AND member = 'CN=M449,O=T'"),
            (Rows{{"CN=M449,O=T", "CN=M449,O=T", "T=O,944M=NC", "member: cn=M449,o=T~"}}));

  members.push_back("CN=m3,O=t");
  EXPECT_EQ(add("member", 13, members, ATTR_ADD_NEW_MEMBERS), 20);
  rollback();
  const std::string log = errors();
  EXPECT_NE(log.find("member already has the value CN=m3,O=t"), std::string::npos) << log;
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.member WHERE eid = 13"), (Rows{{"0"}}));
}

TEST_F(ValueTables, ValuesInMessagesHidePasswords) {
  berval pw{6, const_cast<char*>("secret")};
  EXPECT_EQ(attr_value_for_message("userPassword", &pw), "---");
  EXPECT_EQ(attr_value_for_message("secretKey", &pw, "----"), "----");
  std::string long_text(64, 'v');
  berval lv{64, long_text.data()};
  EXPECT_EQ(attr_value_for_message("cn", &lv), std::string(60, 'v') + "...");
}

// Deleting: given values by their table form, a value without a row 16;
// all values of a type without rows 16, except for member tables; binary
// types are never touched.
TEST_F(ValueTables, Deletes) {
  ASSERT_EQ(add("cn", 5, {"Ann Lee", "Ann"}), 0);
  ASSERT_EQ(add("member", 5, {"cn=x,o=t"}, ATTR_ADD_MEMBERS), 0);
  ASSERT_EQ(add("jpegPhoto", 5, {"\x01"}), 0);
  commit();
  EXPECT_EQ(delValue("cn", 5, {"ann  LEE"}), 0);
  commit();
  EXPECT_EQ(rows("SELECT cn FROM ldaps.cn"), (Rows{{"ANN"}}));
  EXPECT_EQ(delValue("cn", 5, {"Bob"}), 16);
  rollback();
  EXPECT_EQ(delValue("jpegPhoto", 5, {"\x01"}), 0);
  EXPECT_EQ(delAll("member", 5), 0);
  EXPECT_EQ(delAll("member", 5), 0);
  EXPECT_EQ(delAll("sn", 5), 16);
  rollback();
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.jpegphoto"), (Rows{{"1"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.member"), (Rows{{"1"}}));
}

// The statements stay prepared per attribute; with 400 records on the
// connection the next attribute takes over the root record's statement.
TEST_F(ValueTables, StatementRecordsStopAt400) {
  updateStruct* upd = conn(0)->updateInfo;
  ASSERT_EQ(add("cn", 1, {"one"}), 0);
  attribute_entry* cn = static_cast<attribute_entry*>(avl_find(upd->attr_insert_tree, "cn", attr_type_cmp));
  ASSERT_NE(cn, nullptr);
  const SQLHSTMT kept = cn->stmt_a;
  ASSERT_EQ(add("cn", 2, {"two"}), 0);
  EXPECT_EQ(cn->stmt_a, kept);
  // Fill the connection up with records of other names.
  while (upd->attr_record_count < ATTR_STMT_RECORD_LIMIT) {
    auto* r = static_cast<attribute_entry*>(calloc(1, sizeof(attribute_entry)));
    r->name = strdup(("zz" + std::to_string(upd->attr_record_count)).c_str());
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(conn(0)->hdbc, &r->stmt_a)));
    ASSERT_EQ(avl_insert(&upd->attr_delete_tree, r, attribute_cmp, attribute_dup), 0);
    ++upd->attr_record_count;
  }
  auto* root = static_cast<attribute_entry*>(upd->attr_insert_tree->avl_data);
  const std::string root_name = root->name;
  const SQLHSTMT root_stmt = root->stmt_a;
  ASSERT_EQ(add("sn", 3, {"Lee"}), 0);
  EXPECT_EQ(upd->attr_record_count, ATTR_STMT_RECORD_LIMIT);
  EXPECT_EQ(avl_find(upd->attr_insert_tree, root_name.c_str(), attr_type_cmp), nullptr);
  auto* sn = static_cast<attribute_entry*>(avl_find(upd->attr_insert_tree, "sn", attr_type_cmp));
  ASSERT_NE(sn, nullptr);
  EXPECT_EQ(sn->stmt_a, root_stmt);
  commit();
  EXPECT_EQ(rows("SELECT eid, sn FROM ldaps.sn"), (Rows{{"3", "LEE"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.cn"), (Rows{{"2"}}));
}

// A group naming itself in orv-memberGroup: 19 before a row is written.
TEST_F(ValueTables, MemberGroupNamingItself) {
  conn(0)->updateInfo->init_flag = 1;
  EXPECT_EQ(add("orv-memberGroup", 6, {"cn=g, o=t"}), 19);
  rollback();
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.membergroup"), (Rows{{"0"}}));
}

}  // namespace
