// The translated filters run on PostgreSQL: a small directory written into
// attribute tables laid out as the schema records describe them (value
// column, truncated column, reversed column), each filter's statement
// executed with its values bound, and the answer compared with the host's
// own evaluation of the same entries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/tests/core_env.h"
#include "store/search/include/xlat_filter.h"
#include "store/search/tests/search_env.h"

namespace {

struct Node {
  int eid, peid;
  const char* text;  // the entry without its DN line
  const char* dn;
};

// Values with quotes, LIKE characters, a backslash, filter specials and
// UTF-8, so that a value mistaken for SQL or a pattern shows.
const Node kTree[] = {
    {10, -1, "objectclass: organization\no: test\n", "o=test"},
    {11, 10, "objectclass: organizationalUnit\nou: people\n", "ou=people,o=test"},
    {12, 11,
     "objectclass: person\nobjectclass: inetOrgPerson\ncn: Alice Smith\ncn;lang-en: Alicia\nsn: Smith\n"
     "uidNumber: 100\ndescription: first\nlabeledURI: http://Example/A\n",
     "cn=Alice Smith,ou=people,o=test"},
    {13, 11,
     "objectclass: person\ncn: Bob Jones\ncn;lang-fr: Robert\nsn: Jones\nuidNumber: 250\nlabeledURI: http://example/a\n",
     "cn=Bob Jones,ou=people,o=test"},
    {14, 11, "objectclass: person\ncn: O'Brien\nsn: O'Brien\n", "cn=O'Brien,ou=people,o=test"},
    {15, 11, "objectclass: person\ncn: 100% sure\nsn: Sure\n", "cn=100% sure,ou=people,o=test"},
    {16, 11, "objectclass: person\ncn: 100 x sure\nsn: Sure\n", "cn=100 x sure,ou=people,o=test"},
    {17, 11, "objectclass: person\ncn: a_b\nsn: Under\n", "cn=a_b,ou=people,o=test"},
    {18, 11, "objectclass: person\ncn: axb\nsn: Other\n", "cn=axb,ou=people,o=test"},
    {19, 11, "objectclass: person\ncn: back\\slash\nsn: Slash\n", "cn=back\\5Cslash,ou=people,o=test"},
    {20, 11, "objectclass: person\ncn: Caf\xC3\xA9 Cr\xC3\xA8me\nsn: Cr\xC3\xA8me\n", "cn=Cafe,ou=people,o=test"},
    {21, 11, "objectclass: person\ncn: star*name\nsn: Star\ndescription: has (parens)\n", "cn=star,ou=people,o=test"},
    {22, 11, "objectclass: person\ncn: ab\nsn: xb_\n", "cn=ab,ou=people,o=test"},
    {30, 10, "objectclass: organizationalUnit\nou: other\n", "ou=other,o=test"},
    {31, 30, "objectclass: person\ncn: Carol Smyth\nsn: Smyth\nuidNumber: 99\n", "cn=Carol Smyth,ou=other,o=test"},
    {32, 30, "objectclass: alias\nobjectclass: aliasObject\ncn: to-alice\naliasedObjectName: cn=Alice Smith,ou=people,o=test\n",
     "cn=to-alice,ou=other,o=test"},
};

const char* kAttrs[] = {"objectclass", "cn", "sn", "uidNumber", "description", "labeledURI", "o", "ou",
                        "aliasedObjectName"};

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string prefix240(const std::string& s) {
  size_t n = 0;
  while (n < s.size()) {
    size_t l = std::max(1, char_len(s.c_str() + n));
    if (n + l > 240) break;
    n += l;
  }
  return s.substr(0, n);
}

std::string reversed(const std::string& s) {
  char* r = nullptr;
  EXPECT_EQ(0, reverse_str(s.c_str(), &r, 480));
  std::string out = r ? r : "";
  free(r);
  return out;
}

class XlatExec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    searchtest::loadSchema("SRCH");
    set_g_language_tags_enabled(1);
    db_ = new wevtest::StoreDatabase("xlatexec");
    std::string ddl = "CREATE EXTENSION IF NOT EXISTS fuzzystrmatch; CREATE SCHEMA srch;"
                      "CREATE TABLE srch.ldap_entry (eid INTEGER PRIMARY KEY, peid INTEGER, dn VARCHAR(4000));"
                      "CREATE TABLE srch.ldap_desc (aeid INTEGER, deid INTEGER);";
    for (const char* a : kAttrs) {
      asyntaxinfo* i = ldcf_api_attr_get_info(a, 0);
      std::string t = i->asi_table_name, c = i->asi_value_column->col_name;
      bool chars = (i->asi_syntax & SYNTAX_CHARS) != 0;
      ddl += "CREATE TABLE " + t + " (EID INTEGER NOT NULL, " + c +
             (chars ? " VARCHAR(" + std::to_string(i->asi_value_column->col_length) + ")" : " INTEGER");
      if (i->asi_trunc_column) ddl += ", " + std::string(i->asi_trunc_column->col_name) + " VARCHAR(240)";
      if (chars) ddl += ", R" + std::string(i->asi_trunc_column ? i->asi_trunc_column->col_name : c) + " VARCHAR(240)";
      if (chars) ddl += ", LANG_TAG VARCHAR(240)";
      ddl += ");";
    }
    for (const Node& n : kTree) {
      ddl += "INSERT INTO srch.ldap_entry VALUES (" + std::to_string(n.eid) + "," + std::to_string(n.peid) + "," +
             quote(n.dn) + ");";
      for (int a = n.eid; a != -1;) {
        ddl += "INSERT INTO srch.ldap_desc VALUES (" + std::to_string(a) + "," + std::to_string(n.eid) + ");";
        int p = -1;
        for (const Node& m : kTree)
          if (m.eid == a) p = m.peid;
        a = p;
      }
      std::string text = std::string("dn: ") + n.dn + "\n" + n.text;
      entry* e = str2entry(text.c_str(), 0, 0);
      ASSERT_NE(nullptr, e) << text;
      e->e_id = n.eid;
      entries_[n.eid] = e;
      for (attr* a = e->e_attrs; a; a = a->a_next) {
        asyntaxinfo* i = ldcf_api_attr_get_info(a->a_type, 0);
        ASSERT_NE(nullptr, i) << a->a_type;
        for (berval** v = a->a_vals; v && *v; ++v) {
          char* norm = nullptr;
          ASSERT_EQ(0, value_normalize_for_tables((*v)->bv_val, &norm, i->asi_syntax));
          std::string value = norm;
          free(norm);
          bool chars = (i->asi_syntax & SYNTAX_CHARS) != 0;
          ddl += std::string("INSERT INTO ") + i->asi_table_name + " VALUES (" + std::to_string(n.eid) + "," +
                 (chars ? quote(value) : value);
          if (i->asi_trunc_column) ddl += "," + quote(prefix240(value));
          if (chars) ddl += "," + quote(prefix240(reversed(value)));
          char tag[256];
          ASSERT_EQ(0, parse_language_tags_with_buffer(a->a_type, tag, sizeof tag));
          if (chars) ddl += "," + (tag[0] ? quote(tag) : std::string("NULL"));
          ddl += ");";
        }
      }
    }
    ASSERT_TRUE(db_->psql(ddl));
    be_ = new storetest::Backend();
    be_->connect(*db_, 1);
    // The database stand-in translates SOUNDEX to qx7sys.soundex but does
    // not make that function yet; until it does, this database gets it.
    ASSERT_TRUE(db_->psql("CREATE OR REPLACE FUNCTION qx7sys.soundex(text) RETURNS text LANGUAGE sql IMMUTABLE AS "
                          "$$ SELECT public.soundex($1) $$"));
  }
  static void TearDownTestSuite() {
    set_g_language_tags_enabled(0);
    delete be_;
    delete db_;
    for (auto& kv : entries_) entry_free(kv.second);
    entries_.clear();
  }

  // Runs a statement with an integer first marker and text markers after
  // it; the rows' first column (and second, as text, when asked).
  std::vector<std::pair<int, std::string>> query(const char* sql, int first, const std::vector<std::string>& texts) {
    std::vector<std::pair<int, std::string>> out;
    SQLHSTMT st = 0;
    SQLHDBC hdbc = be_->ri()->connections[0].hdbc;
    EXPECT_TRUE(dbx_ok(allocAndPrepStmt(sql, &st, 0, hdbc, 1, 0, -1))) << sql;
    SQLINTEGER p1 = first;
    DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p1, 0, nullptr);
    for (size_t i = 0; i < texts.size(); ++i)
      DBXBindParameter(st, static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                       texts[i].size(), 0, const_cast<char*>(texts[i].c_str()), texts[i].size(), nullptr);
    EXPECT_TRUE(dbx_ok(DBXExecute(st))) << sql << " " << wevtest::cliFirstDiagnostic(SQL_HANDLE_STMT, st);
    SQLINTEGER eid = 0, ind = 0, tind = 0;
    char text[1001];
    SQLSMALLINT cols = 0;
    DBXNumResultCols(st, &cols);
    DBXBindCol(st, 1, SQL_C_LONG, &eid, sizeof eid, &ind);
    if (cols > 1) DBXBindCol(st, 2, SQL_C_CHAR, text, sizeof text, &tind);
    while (dbx_ok(DBXFetch(st))) out.emplace_back(eid, cols > 1 && tind >= 0 ? std::string(text) : std::string());
    DBXFreeStmt(st, SQL_DROP);
    DBXTransact(be_->ri()->henv, hdbc, SQL_ROLLBACK);
    return out;
  }

  // The EIDs the statement of the filter finds in the scope of base.
  std::set<int> run(const char* text, int scope, int base) {
    std::set<int> out;
    filter* f = slapi_str2filter(text);
    EXPECT_NE(nullptr, f) << text;
    if (!f) return out;
    xlat_filter_data* x = rdbm_newXlatFilter(nullptr);
    x->entryTable = "SRCH.LDAP_ENTRY";
    rdbm_setBaseEID(x, static_cast<unsigned long>(base));
    rdbm_setSearchScope(x, scope);
    EXPECT_EQ(0, rdbm_xlatFilter(x, f)) << text;
    char* sql = generateStatement(x, scope, "SRCH.LDAP_ENTRY", "SRCH.LDAP_DESC");
    EXPECT_NE(nullptr, sql);
    SQLHSTMT st = 0;
    SQLHDBC hdbc = be_->ri()->connections[0].hdbc;
    int rc = allocAndPrepStmt(sql, &st, 0, hdbc, 1, 0, -1);
    EXPECT_TRUE(dbx_ok(rc)) << sql << " " << wevtest::cliFirstDiagnostic(SQL_HANDLE_STMT, st);
    int param = 1;
    SQLINTEGER baseParam = base;
    if (!(scope == 2 && base == 0))
      EXPECT_TRUE(dbx_ok(DBXBindParameter(st, param++, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &baseParam, 0,
                                          nullptr)));
    for (ValueStructure* v = rdbm_getValues(x); v; v = v->next) EXPECT_EQ(0, bindSearchParm(v, st, param++)) << text;
    rc = DBXExecute(st);
    EXPECT_TRUE(dbx_ok(rc)) << sql << " " << wevtest::cliFirstDiagnostic(SQL_HANDLE_STMT, st);
    SQLINTEGER eid = 0, ind = 0;
    DBXBindCol(st, 1, SQL_C_LONG, &eid, sizeof eid, &ind);
    while (dbx_ok(DBXFetch(st))) out.insert(eid);
    DBXFreeStmt(st, SQL_DROP);
    DBXTransact(be_->ri()->henv, hdbc, SQL_ROLLBACK);
    free(sql);
    rdbm_deleteXlatFilter(x);
    filter_free(f);
    return out;
  }

  // What the host's filter evaluation says of the entries in the scope.
  std::set<int> expected(const char* text, int scope, int base) {
    std::set<int> out;
    filter* f = slapi_str2filter(text);
    for (const Node& n : kTree) {
      bool in = scope == 0   ? n.eid == base
                : scope == 1 ? n.peid == base
                             : base == 0 || isBelow(n.eid, base);
      if (in && test_filter(entries_[n.eid], f) == 0) out.insert(n.eid);
    }
    filter_free(f);
    return out;
  }
  static bool isBelow(int eid, int base) {
    for (int a = eid; a != -1;) {
      if (a == base) return true;
      int p = -1;
      for (const Node& m : kTree)
        if (m.eid == a) p = m.peid;
      a = p;
    }
    return false;
  }

  static wevtest::StoreDatabase* db_;
  static storetest::Backend* be_;
  static std::map<int, entry*> entries_;
};

wevtest::StoreDatabase* XlatExec::db_ = nullptr;
storetest::Backend* XlatExec::be_ = nullptr;
std::map<int, entry*> XlatExec::entries_;

TEST_F(XlatExec, FiltersAgreeWithTheHostsEvaluation) {
  const char* filters[] = {
      "(cn=Alice Smith)", "(cn=alice smith)", "(cn=ALICE*)", "(cn=*smith)", "(cn=*li*sm*)", "(cn=a*e*h)",
      "(cn=*)", "(description=*)", "(sn>=S)", "(sn<=Jones)", "(uidNumber>=100)", "(uidNumber<=100)",
      "(uidNumber=250)", "(labeledURI=http://Example/A)", "(labeledURI=http://example/a)", "(labeledURI=http*/a)",
      "(objectclass=person)", "(objectClass=*son)", "(ou=people)",
      // Quotes, percent, underscore, backslash, the filter's own specials.
      "(cn=O'Brien)", "(sn=o'brien)", "(cn=100%*)", "(cn=100%sure)", "(cn=*%*)", "(cn=a_b)", "(cn=*_b)", "(cn=a_*)",
      "(cn=back\\5cslash)", "(cn=*\\5c*)", "(cn=star\\2aname)", "(cn=star*name)", "(description=has \\28parens\\29)",
      "(description=*\\29)", "(sn=*_)", "(sn=xb\\5f)", "(cn=ab\\00)", "(sn~=xb_\\00)",
      // UTF-8: case-ignore over non-ASCII letters.
      "(cn=caf\xC3\xA9*)", "(sn=CR\xC3\x88ME)", "(cn=*\xC3\xA8me)",
      // Nesting.
      "(&(objectclass=person)(!(sn=Smith)))", "(&(!(sn=Smith))(objectclass=person))", "(|(sn=Smith)(sn=Jones)(cn=ab))",
      "(!(cn=Bob Jones))", "(&(cn=*)(!(description=*)))", "(&(!(sn=Smith))(!(sn=Jones)))",
      "(&(objectclass=person)(!(&(sn=Sure)(cn=100*))))", "(|(&(sn=Sure)(cn=*x*))(uidNumber<=99))",
      "(&(|(sn=Smith)(sn=Smyth))(!(uidNumber>=100)))", "(!(|(objectclass=person)(ou=*)))",
      // Language tags: a tagged description takes only its tag's values,
      // an untagged one every value; a tagged presence test beside a NOT.
      "(cn;lang-en=*)", "(cn;lang-en=Alicia)", "(cn;lang-fr=Alicia)", "(cn=Alicia)", "(cn;lang-fr=rob*)",
      "(&(cn=*)(!(cn;lang-en=*)))", "(&(cn=*a*)(!(cn;lang-en=*)))", "(&(cn;lang-en=*)(!(sn=Jones)))",
      "(&(cn;lang-fr=*)(!(cn;lang-en=*)))", "(&(|(uidNumber<=100)(cn;lang-en=*))(!(cn;lang-en=*))(cn=*o*))",
      "(!(cn;lang-en=*))",
      // Runs longer than two, grouped as a balanced tree.
      "(|(sn=Smith)(sn=Jones)(cn=ab)(cn=axb)(uidNumber<=99))", "(&(objectclass=person)(cn=*)(sn=*)(!(sn=Smith)))",
      "(&(objectclass=person)(sn=*)(|(cn=a*)(cn=b*)(cn=c*))(cn=*)(!(cn;lang-en=*)))",
      "(&(sn=*)(cn=*)(objectclass=person)(!(|(sn=Sure)(sn=Under)(sn=Other))))",
  };
  for (const char* f : filters) {
    EXPECT_EQ(expected(f, 2, 0), run(f, 2, 0)) << f << " from the root";
    EXPECT_EQ(expected(f, 2, 11), run(f, 2, 11)) << f << " below ou=people";
  }
  // The filter with quotes, percent and underscore finds exactly its own.
  EXPECT_EQ((std::set<int>{14}), run("(cn=O'Brien)", 2, 0));
  EXPECT_EQ((std::set<int>{15}), run("(cn=100%*)", 2, 0));
  EXPECT_EQ((std::set<int>{17}), run("(cn=a_b)", 2, 0));
  EXPECT_EQ((std::set<int>{17}), run("(cn=*_b)", 2, 0));
}

TEST_F(XlatExec, ScopesAndApproximateMatch) {
  EXPECT_EQ((std::set<int>{12}), run("(objectclass=*)", 0, 12));
  EXPECT_EQ((std::set<int>{}), run("(cn=Bob Jones)", 0, 12));
  EXPECT_EQ(expected("(objectclass=person)", 1, 11), run("(objectclass=person)", 1, 11));
  EXPECT_EQ(expected("(sn=*)", 1, 10), run("(sn=*)", 1, 10));  // none: people are a level further
  EXPECT_EQ((std::set<int>{31}), run("(sn=*)", 2, 30));
  // Sounds-like over the database's SOUNDEX: Smith and Smyth.
  EXPECT_EQ((std::set<int>{12, 31}), run("(sn~=smith)", 2, 0));
}

// A key of a multi-valued attribute: each entry comes back once, placed by
// its least value ascending and by its greatest descending.
TEST_F(XlatExec, SortOnMultiValuedKeyReturnsEachEntryOnce) {
  _SortKey cnUp{(char*)"cn", nullptr, 0, (char*)"SRCH.CN", (char*)"CN"};
  _SortKey cnDown{(char*)"cn", nullptr, 1, (char*)"SRCH.CN", (char*)"CN"};
  _SortKey snUp{(char*)"sn", nullptr, 0, (char*)"SRCH.SN", (char*)"SN"};
  _SortKey* up[] = {&cnUp, nullptr};
  _SortKey* down[] = {&cnDown, nullptr};
  _SortKey* downThenSn[] = {&cnDown, &snUp, nullptr};
  _SortKey* sn[] = {&snUp, nullptr};
  struct Case {
    _SortKey** keys;
    std::vector<int> order;
  } cases[] = {
      {up, {13, 12, 18}},          // AAA, ALICE SMITH, AXB
      {down, {12, 13, 18}},        // ZZZ, BOB JONES, AXB
      {downThenSn, {12, 13, 18}},  // the same through the several-key form
      {sn, {13, 18, 12}},          // JONES twice: equal keys in EID order
  };
  for (const Case& c : cases) {
    filter* f = slapi_str2filter("(|(sn=Smith)(sn=Jones)(sn=Other))");
    xlat_filter_data* x = rdbm_newXlatFilter(nullptr);
    x->entryTable = "SRCH.LDAP_ENTRY";
    rdbm_setBaseEID(x, 11);
    rdbm_setSearchScope(x, 1);
    rdbm_setSortKeyList(x, c.keys);
    ASSERT_EQ(0, rdbm_xlatFilter(x, f));
    char* sql = generateSortStatement(x, 1, "SRCH.LDAP_ENTRY", "SRCH.LDAP_DESC");
    ASSERT_NE(nullptr, sql);
    // Second names for Alice and Bob and a second surname for axb, seen
    // only by this statement's transaction (the query rolls it back).
    SQLHDBC hdbc = be_->ri()->connections[0].hdbc;
    SQLHSTMT ins = 0;
    ASSERT_TRUE(dbx_ok(allocAndPrepStmt("INSERT INTO SRCH.CN (EID, CN) VALUES (12, 'ZZZ'), (13, 'AAA')", &ins, 0, hdbc,
                                        1, 0, -1)));
    ASSERT_TRUE(dbx_ok(DBXExecute(ins)));
    DBXFreeStmt(ins, SQL_DROP);
    ins = 0;
    ASSERT_TRUE(dbx_ok(allocAndPrepStmt("INSERT INTO SRCH.SN (EID, SN) VALUES (18, 'JONES')", &ins, 0, hdbc, 1, 0, -1)));
    ASSERT_TRUE(dbx_ok(DBXExecute(ins)));
    DBXFreeStmt(ins, SQL_DROP);
    std::vector<int> order;
    for (auto& row : query(sql, 11, {"SMITH", "JONES", "OTHER"})) order.push_back(row.first);
    EXPECT_EQ(c.order, order) << sql;
    free(sql);
    rdbm_deleteXlatFilter(x);
    filter_free(f);
  }
  // The extra names are gone again.
  EXPECT_EQ((std::set<int>{13}), run("(cn=Bob Jones)", 1, 11));
  EXPECT_EQ((std::set<int>{}), run("(cn=AAA)", 1, 11));
  EXPECT_EQ((std::set<int>{13}), run("(sn=Jones)", 1, 11));
}

// An integer key: entries are placed by the key's value, those without the
// key after the others ascending and before them descending.
TEST_F(XlatExec, SortOnIntegerKey) {
  _SortKey up{(char*)"uidNumber", nullptr, 0, (char*)"SRCH.UIDNUMBER", (char*)"UIDNUMBER"};
  _SortKey down{(char*)"uidNumber", nullptr, 1, (char*)"SRCH.UIDNUMBER", (char*)"UIDNUMBER"};
  _SortKey snUp{(char*)"sn", nullptr, 0, (char*)"SRCH.SN", (char*)"SN"};
  _SortKey* upOnly[] = {&up, nullptr};
  _SortKey* downOnly[] = {&down, nullptr};
  _SortKey* downThenSn[] = {&down, &snUp, nullptr};
  struct Case {
    _SortKey** keys;
    std::vector<int> order;
  } cases[] = {
      {upOnly, {12, 13, 18}},      // 100, 250, none
      {downOnly, {18, 13, 12}},    // none, 250, 100
      {downThenSn, {18, 13, 12}},  // the same through the several-key form
  };
  for (const Case& c : cases) {
    filter* f = slapi_str2filter("(|(sn=Smith)(sn=Jones)(sn=Other))");
    xlat_filter_data* x = rdbm_newXlatFilter(nullptr);
    x->entryTable = "SRCH.LDAP_ENTRY";
    rdbm_setBaseEID(x, 11);
    rdbm_setSearchScope(x, 1);
    rdbm_setSortKeyList(x, c.keys);
    ASSERT_EQ(0, rdbm_xlatFilter(x, f));
    char* sql = generateSortStatement(x, 1, "SRCH.LDAP_ENTRY", "SRCH.LDAP_DESC");
    ASSERT_NE(nullptr, sql);
    std::vector<int> order;
    for (auto& row : query(sql, 11, {"SMITH", "JONES", "OTHER"})) order.push_back(row.first);
    EXPECT_EQ(c.order, order) << sql;
    free(sql);
    rdbm_deleteXlatFilter(x);
    filter_free(f);
  }
}

// The sorted statement over the outer-joined sort tables, and the alias
// statement, on the database.
TEST_F(XlatExec, SortAndAliasStatements) {
  _SortKey sn{(char*)"sn", nullptr, 1, (char*)"SRCH.SN", (char*)"SN"};
  _SortKey cn{(char*)"cn", nullptr, 0, (char*)"SRCH.CN", (char*)"CN"};
  _SortKey* keys[] = {&sn, &cn, nullptr};
  filter* f = slapi_str2filter("(|(sn=Sure)(sn=Smith)(sn=Jones))");
  xlat_filter_data* x = rdbm_newXlatFilter(nullptr);
  x->entryTable = "SRCH.LDAP_ENTRY";
  rdbm_setBaseEID(x, 11);
  rdbm_setSearchScope(x, 1);
  rdbm_setSortKeyList(x, keys);
  ASSERT_EQ(0, rdbm_xlatFilter(x, f));
  char* sql = generateSortStatement(x, 1, "SRCH.LDAP_ENTRY", "SRCH.LDAP_DESC");
  ASSERT_NE(nullptr, sql);
  std::vector<std::string> texts = {"SURE", "SMITH", "JONES"};
  std::vector<int> order;
  for (auto& row : query(sql, 11, texts)) order.push_back(row.first);
  // sn descending, then cn ascending: Sure (100 X SURE, 100% SURE), Smith, Jones.
  EXPECT_EQ((std::vector<int>{16, 15, 12, 13}), order);
  free(sql);
  rdbm_deleteXlatFilter(x);
  filter_free(f);

  rdbminfo ri{};
  strcpy(ri.schema, "SRCH");
  int rc = -1;
  sql = genAliasStmt(&rc, "SRCH.LDAP_ENTRY", 2, "SRCH.LDAP_DESC", &ri);
  ASSERT_NE(nullptr, sql);
  // One row per alias class the entry has (it has both).
  auto rows = query(sql, 10, {"ALIASOBJECT", "ALIAS"});
  ASSERT_EQ(2u, rows.size());
  for (auto& r : rows) {
    EXPECT_EQ(32, r.first);
    EXPECT_EQ("CN=ALICE SMITH,OU=PEOPLE,O=TEST", r.second);
  }
  free(sql);
  sql = genAliasStmt(&rc, "SRCH.LDAP_ENTRY", 1, "SRCH.LDAP_DESC", &ri);
  EXPECT_EQ(2u, query(sql, 30, {"ALIASOBJECT", "ALIAS"}).size());
  EXPECT_EQ(0u, query(sql, 11, {"ALIASOBJECT", "ALIAS"}).size());
  free(sql);
}

}  // namespace
