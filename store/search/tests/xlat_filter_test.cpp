// Filter translation: the SQL texts and bound values of the translation
// and the scope, sort and alias statements, and the same filters run on
// PostgreSQL over attribute tables of a small directory, compared with
// the host's own filter evaluation of the same entries.
#include "store/search/include/xlat_filter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/tests/core_env.h"
#include "store/search/tests/search_env.h"

namespace {

using Values = std::vector<std::string>;

struct Translation {
  int rc = -1;
  std::string sql;
  Values values;
  std::vector<int> reversed;
};

// A filter the host's parser refuses: one simple component made by hand.
filter* handMade(int choice, const char* type, const char* value) {
  auto* f = static_cast<filter*>(calloc(1, sizeof(filter)));
  f->f_choice = choice;
  f->f_type = strdup(type);
  f->f_avvalue.bv_val = strdup(value);
  f->f_avvalue.bv_len = strlen(value);
  return f;
}

Translation translate(const char* text, const char* baseEid = "2", _SortKey** keys = nullptr) {
  Translation t;
  filter* f = text[0] == '(' ? slapi_str2filter(text)
              : strcmp(text, "unknown") == 0 ? handMade(LDAP_FILTER_EQUALITY, "nosuchattribute", "1")
                                             : handMade(LDAP_FILTER_EXT, "cn", "x");
  EXPECT_NE(nullptr, f) << text;
  if (!f) return t;
  xlat_filter_data* x = rdbm_newXlatFilter(nullptr);
  x->entryTable = "SRCH.LDAP_ENTRY";
  rdbm_setBaseEID(x, strtoul(baseEid, nullptr, 10));
  rdbm_setSortKeyList(x, keys);
  t.rc = rdbm_xlatFilter(x, f);
  t.sql = rdbm_getExpression(x);
  for (ValueStructure* v = rdbm_getValues(x); v; v = v->next) {
    t.values.push_back(v->value);
    t.reversed.push_back(v->reversed);
  }
  rdbm_deleteXlatFilter(x);
  filter_free(f);
  return t;
}

class XlatFilter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { searchtest::loadSchema("SRCH"); }
  void SetUp() override {
    unsetenv("OC_ALIAS");
    unsetenv("USE_OLD_SQL");
    xlat_reset_env_switches();
  }
};

size_t markers(const std::string& sql) { return static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')); }

// One sub-select per simple filter over the type's value table and the
// column its match reads, every value bound (one marker each, no quote in
// the text but the ESCAPE character). What the statements find is checked
// against the host's own evaluation by the XlatExec tests.
TEST_F(XlatFilter, SimpleComponents) {
  struct Case {
    const char* filter;
    const char* column;  // the column compared, in the type's own table
    Values values;
  } cases[] = {
      {"(cn=Alice)", "\"SRCH\".\"CN\" WHERE \"CN_T\" = ?", {"ALICE"}},
      {"(objectclass=person)", "\"SRCH\".\"OBJECTCLASS\" WHERE \"OBJECTCLASS\" = ?", {"PERSON"}},
      {"(cn=*)", "\"SRCH\".\"CN\"", {}},
      {"(sn>=M)", "\"SRCH\".\"SN\" WHERE \"SN_T\" >= ?", {"M"}},
      {"(uidNumber<=100)", "\"SRCH\".\"UIDNUMBER\" WHERE \"UIDNUMBER\" <= ?", {"100"}},
      {"(sn~=smith)", "SOUNDEX(\"SN\") = SOUNDEX(?)", {"SMITH"}},
      // A value that does not start with a letter is compared for equality.
      {"(sn~=1smith)", "\"SRCH\".\"SN\" WHERE \"SN_T\" = ?", {"1SMITH"}},
      {"(cn=ab*cd*ef)", "\"CN_T\" LIKE ?", {"AB%CD%EF"}},
      {"(cn=ab*)", "\"CN_T\" LIKE ?", {"AB%"}},
      {"(cn=*ab*)", "\"CN_T\" LIKE ?", {"%AB%"}},
      // A final part only: the reversed-value column, as a prefix search.
      {"(cn=*ab)", "\"RCN_T\" LIKE ?", {"%AB"}},
      {"(objectclass=*son)", "\"ROBJECTCLASS\" LIKE ?", {"%SON"}},
      // Quotes, percent, underscore and backslash stay values; LIKE
      // patterns escape the three LIKE characters.
      {"(cn=O'Brien'; DROP TABLE x --)", "\"CN_T\" = ?", {"O'BRIEN'; DROP TABLE X --"}},
      {"(cn=100%_\\5c*)", "\"CN_T\" LIKE ?", {"100\\%\\_\\\\%"}},
      {"(cn=*%_)", "\"RCN_T\" LIKE ?", {"%%\\_\\"}},
      {"(cn;lang-fr=x)", "\"CN_T\" = ? AND LANG_TAG = ?", {"X", "lang-fr"}},
  };
  for (const Case& c : cases) {
    Translation t = translate(c.filter);
    EXPECT_EQ(0, t.rc) << c.filter;
    EXPECT_NE(std::string::npos, t.sql.find(c.column)) << c.filter << ": " << t.sql;
    EXPECT_EQ(c.values, t.values) << c.filter;
    EXPECT_EQ(c.values.size(), markers(t.sql)) << c.filter << ": " << t.sql;
    const size_t escape = t.sql.find("ESCAPE '\\'");
    std::string outside = t.sql;
    if (escape != std::string::npos) outside.erase(escape, 10);
    EXPECT_EQ(std::string::npos, outside.find('\'')) << c.filter << ": " << t.sql;
  }
  // The reversed value is bound reversed; others are not.
  EXPECT_EQ((std::vector<int>{1}), translate("(cn=*ab)").reversed);
  EXPECT_EQ((std::vector<int>{0}), translate("(cn=ab*)").reversed);
}

// Nested filters: every value bound in the order of its marker, and the
// form chosen for a NOT (a correlated NOT EXISTS beside one simple partner,
// NOT IN otherwise or when asked for).
TEST_F(XlatFilter, ComplexComponents) {
  struct Case {
    const char* filter;
    Values values;
    const char* form;  // a piece of the text that shows the form, or ""
  } cases[] = {
      {"(|(cn=a)(sn=b)(uid=c))", {"A", "B", "C"}, " UNION "},
      {"(&(cn=a)(sn=b))", {"A", "B"}, " INTERSECT "},
      {"(!(cn=a))", {"A"}, "EID NOT IN ("},
      {"(&(cn=a)(!(sn=b)))", {"A", "B"}, "NOT EXISTS ("},
      // The NOT moved to the end keeps the values in marker order.
      {"(&(!(sn=b))(cn=a))", {"A", "B"}, "NOT EXISTS ("},
      {"(&(cn=*)(!(sn=*)))", {}, "NOT EXISTS ("},
      {"(&(!(cn=a))(!(sn=b)))", {"A", "B"}, "EID NOT IN ("},
      {"(&(cn=a)(!(&(sn=b)(uid=c))))", {"A", "B", "C"}, "EID NOT IN ("},
  };
  for (const Case& c : cases) {
    Translation t = translate(c.filter);
    EXPECT_EQ(0, t.rc) << c.filter;
    EXPECT_EQ(c.values, t.values) << c.filter;
    EXPECT_EQ(c.values.size(), markers(t.sql)) << c.filter << ": " << t.sql;
    EXPECT_NE(std::string::npos, t.sql.find(c.form)) << c.filter << ": " << t.sql;
  }
  EXPECT_EQ(std::string::npos, translate("(&(!(cn=a))(!(sn=b)))").sql.find("NOT EXISTS"));
  // Searching from the root: every sub-select is DISTINCT.
  const std::string root = translate("(|(cn=a)(sn=b))", "0").sql;
  EXPECT_NE(std::string::npos, root.find("SELECT DISTINCT EID FROM \"SRCH\".\"CN\""));
  EXPECT_NE(std::string::npos, root.find("SELECT DISTINCT EID FROM \"SRCH\".\"SN\""));
  // The NOT IN form for every and-not filter when asked for.
  setenv("USE_OLD_SQL", "yes", 1);
  xlat_reset_env_switches();
  const std::string old = translate("(&(cn=a)(!(sn=b)))").sql;
  EXPECT_NE(std::string::npos, old.find("EID NOT IN (")) << old;
  EXPECT_EQ(std::string::npos, old.find("NOT EXISTS")) << old;
}

TEST_F(XlatFilter, LimitsAndErrors) {
  // 241 bytes: the truncated column narrows, the full column decides.
  std::string v241(241, 'a');
  Translation t = translate(("(cn=" + v241 + ")").c_str());
  EXPECT_EQ(0, t.rc);
  EXPECT_EQ("(SELECT EID FROM \"SRCH\".\"CN\" WHERE \"CN_T\" = ? AND \"CN\" LIKE ? ESCAPE '\\')", t.sql);
  ASSERT_EQ(2u, t.values.size());
  EXPECT_EQ(std::string(240, 'A'), t.values[0]);
  EXPECT_EQ(std::string(241, 'A'), t.values[1]);
  // A final part of 239 bytes uses the reversed column, of 240 not.
  EXPECT_EQ("(SELECT EID FROM \"SRCH\".\"CN\" WHERE \"RCN_T\" LIKE ? ESCAPE '\\')",
            translate(("(cn=*" + std::string(239, 'x') + ")").c_str()).sql);
  EXPECT_EQ("(SELECT EID FROM \"SRCH\".\"CN\" WHERE \"CN_T\" LIKE ? ESCAPE '\\')",
            translate(("(cn=*" + std::string(240, 'x') + ")").c_str()).sql);
  struct Bad {
    std::string filter;
    int rc;
  } bad[] = {
      {"(cn=a*" + std::string(256, 'b') + ")", 87},     // literal characters beyond the column
      {"unknown", 16},
      {"(userPassword=secret)", 92},                    // binary: presence only
      {"(uidNumber=*1*)", 87},                          // no substrings on integers
      {"extensible", 87},
      {"(sn>=" + std::string(241, 'a') + ")", 92},
      {"(cn=\\ff\\fe)", 87},                         // values that are no UTF-8
      {"(sn=*\\ed\\a0\\80*)", 87},
      {"(|(cn=a)(cn=b\\c3\\28))", 87},
  };
  for (const Bad& b : bad) {
    Translation r = translate(b.filter.c_str());
    EXPECT_EQ(b.rc, r.rc) << b.filter;
    EXPECT_EQ("", r.sql) << b.filter;  // no partial SQL
  }
  // An equality value longer than the column equals no stored value.
  EXPECT_EQ("(SELECT EID FROM \"SRCH\".\"CN\" WHERE 1 = 0)",
            translate(("(cn=" + std::string(257, 'a') + ")").c_str()).sql);
  EXPECT_EQ(0, translate("(userPassword=*)").rc);
  EXPECT_EQ(0, translate("(cn=\\c3\\a4)").rc);
  EXPECT_EQ(80, rdbm_xlatFilter(nullptr, nullptr));
  // An OR of as many values as a statement binds: one sub-select and one
  // value per term, in order; one value more, and at the front end's bound
  // of terms, refused (53) with no SQL.
  std::string big = "(|";
  for (int i = 0; i < XLAT_MAX_VALUES; ++i) big += "(cn=v" + std::to_string(i) + ")";
  Translation t2 = translate((big + ")").c_str());
  ASSERT_EQ(0, t2.rc);
  ASSERT_EQ(size_t{XLAT_MAX_VALUES}, t2.values.size());
  EXPECT_EQ("V0", t2.values.front());
  EXPECT_EQ("V" + std::to_string(XLAT_MAX_VALUES - 1), t2.values.back());
  EXPECT_EQ(t2.sql.size(), std::string(t2.sql.c_str()).size());
  for (int terms : {XLAT_MAX_VALUES + 1, 9999}) {
    std::string over = "(|";
    for (int i = 0; i < terms; ++i) over += "(cn=v" + std::to_string(i) + ")";
    Translation t3 = translate((over + ")").c_str());
    EXPECT_EQ(53, t3.rc) << terms;
    EXPECT_EQ("", t3.sql) << terms;
  }
  // A narrowed value binds two: the count is of values, not terms.
  std::string narrowed = "(|";
  for (int i = 0; i < XLAT_MAX_VALUES / 2 + 1; ++i) narrowed += "(cn=" + std::string(241, 'a') + ")";
  EXPECT_EQ(53, translate((narrowed + ")").c_str()).rc);
}

// Each thread keeps the translation it last freed for its next filter: a
// translation made after a long one, a failed one and others is the one a
// thread of its own makes.
TEST_F(XlatFilter, AKeptTranslationStartsAfresh) {
  const char* filters[] = {"(&(cn=a)(|(sn=b*)(!(description=c))))", "(cn=x)", "(objectclass=*)", "(sn>=m)",
                           "(|(cn=a)(cn=b\\c3\\28))"};
  std::vector<Translation> fresh;
  for (const char* f : filters) std::thread([&] { fresh.push_back(translate(f)); }).join();
  std::string big = "(|";
  for (int i = 0; i < 500; ++i) big += "(cn=v" + std::to_string(i) + ")";
  ASSERT_EQ(0, translate((big + ")").c_str()).rc);
  for (size_t i = 0; i < std::size(filters); ++i) {
    EXPECT_EQ(87, translate("(cn=\\ff\\fe)").rc);
    Translation t = translate(filters[i]);
    EXPECT_EQ(fresh[i].rc, t.rc) << filters[i];
    EXPECT_EQ(fresh[i].sql, t.sql) << filters[i];
    EXPECT_EQ(fresh[i].values, t.values) << filters[i];
  }
}

TEST_F(XlatFilter, AliasNamesRunOut) {
  // Each AND that takes the NOT EXISTS form takes the next alias: G+1 ...
  // Z, ZA ... ZZZZ; the 99th would need a fifth letter.
  auto nested = [](int n) {
    std::string f;
    for (int i = 0; i < n; ++i) f += "(&(cn=a)(!(sn=b))";
    return f + std::string(n, ')');
  };
  EXPECT_EQ(0, translate(nested(98).c_str()).rc);
  Translation t = translate(nested(99).c_str());
  EXPECT_EQ(87, t.rc);
  EXPECT_EQ("", t.sql);
}

TEST_F(XlatFilter, ObjectclassPresenceAndClassNames) {
  Translation t = translate("(objectclass=*)");
  EXPECT_EQ(0, t.rc);
  EXPECT_EQ("", t.sql);
  EXPECT_TRUE(t.values.empty());
  setenv("OC_ALIAS", "yes", 1);
  xlat_reset_env_switches();
  ldcf_objclass* oc = ldcf_api_objectclass_get_info("person");
  ASSERT_NE(nullptr, oc);
  std::string want = "(SELECT EID FROM \"SRCH\".\"OBJECTCLASS\" WHERE (";
  Values names;
  for (char** n = oc->oc_names; *n; ++n) {
    want += std::string(n == oc->oc_names ? "" : " OR ") + "\"OBJECTCLASS\" = ?";
    names.push_back(*n);
  }
  t = translate("(objectclass=person)");
  EXPECT_EQ(want + "))", t.sql);
  EXPECT_EQ(names, t.values);
}

TEST_F(XlatFilter, FilterAttributesAndSortKeyString) {
  filter* f = slapi_str2filter("(&(cn=a)(|(sn=b)(CN=c)(cn;lang-de=x))(objectClass=person))");
  bool lang = false, oc = false;
  xlat_attr* a = rdbm_getFilterAttributes(f, &lang, &oc);
  std::vector<std::string> names;
  for (xlat_attr* p = a; p; p = p->next) names.push_back(p->name);
  EXPECT_EQ((std::vector<std::string>{"objectClass", "cn;lang-de", "sn", "cn"}), names);
  EXPECT_TRUE(lang);
  EXPECT_TRUE(oc);
  xlat_free_attrs(a);
  filter_free(f);
  _SortKey k1{(char*)"cn", nullptr, 1, nullptr, nullptr}, k2{(char*)"sn", (char*)"2.5.13.3", 0, nullptr, nullptr};
  _SortKey* keys[] = {&k1, &k2, nullptr};
  char* s = nullptr;
  ASSERT_EQ(0, buildSortKeyString(keys, &s));
  EXPECT_STREQ(" -cn sn:2.5.13.3", s);
  free(s);
  _SortKey* none[] = {nullptr};
  EXPECT_EQ(0, buildSortKeyString(none, &s));
  EXPECT_EQ(nullptr, s);
}

// ---- Statements ----

class Statements : public XlatFilter {};

std::string statement(const char* text, int scope, const char* base, _SortKey** keys = nullptr, bool sorted = false,
                      bool rows = false) {
  filter* f = slapi_str2filter(text);
  xlat_filter_data* x = rdbm_newXlatFilter(nullptr);
  x->entryTable = "SRCH.LDAP_ENTRY";
  rdbm_setBaseEID(x, strtoul(base, nullptr, 10));
  rdbm_setSearchScope(x, scope);
  rdbm_setSortKeyList(x, keys);
  EXPECT_EQ(0, rdbm_xlatFilter(x, f));
  char* s = rows     ? generateEntryRowsStatement(x, scope, "SRCH.LDAP_ENTRY", "SRCH.LDAP_DESC", 64)
            : sorted ? generateSortStatement(x, scope, "SRCH.LDAP_ENTRY", "SRCH.LDAP_DESC")
                     : generateStatement(x, scope, "SRCH.LDAP_ENTRY", "SRCH.LDAP_DESC");
  std::string out = s ? s : "(null)";
  free(s);
  rdbm_deleteXlatFilter(x);
  filter_free(f);
  return out;
}

TEST_F(Statements, ScopeStatements) {
  EXPECT_EQ("SELECT distinct E.EID FROM SRCH.LDAP_ENTRY AS E WHERE (E.EID=?)    FOR FETCH ONLY",
            statement("(objectclass=*)", 0, "12"));
  EXPECT_EQ("SELECT distinct E.EID FROM SRCH.LDAP_ENTRY AS E WHERE (E.EID=?) AND E.EID IN  (SELECT EID FROM \"SRCH\".\"CN\" "
            "WHERE \"CN_T\" = ?)  FOR FETCH ONLY",
            statement("(cn=a)", 0, "12"));
  EXPECT_EQ("SELECT distinct E.EID FROM SRCH.LDAP_ENTRY AS E, SRCH.LDAP_ENTRY as pchild WHERE E.EID=pchild.EID AND "
            "pchild.PEID=? AND E.EID IN  (SELECT EID FROM \"SRCH\".\"CN\" WHERE \"CN_T\" = ?)  FOR FETCH ONLY",
            statement("(cn=a)", 1, "11"));
  EXPECT_EQ("SELECT distinct D.DEID FROM SRCH.LDAP_DESC AS D WHERE D.AEID=? AND D.DEID IN  (SELECT EID FROM \"SRCH\".\"CN\" "
            "WHERE \"CN_T\" = ?)  FOR FETCH ONLY",
            statement("(cn=a)", 2, "10"));
  // From the root: the filter's sub-select alone, no scope marker.
  EXPECT_EQ("(SELECT DISTINCT EID FROM \"SRCH\".\"CN\" WHERE \"CN_T\" = ?)  FOR FETCH ONLY", statement("(cn=a)", 2, "0"));
  EXPECT_EQ("SELECT DISTINCT SRCH.LDAP_ENTRY.EID FROM SRCH.LDAP_ENTRY  FOR FETCH ONLY",
            statement("(objectclass=*)", 2, "0"));
  EXPECT_EQ("(null)", statement("(cn=a)", 3, "10"));
  int rc = -1;
  EXPECT_EQ(nullptr, genAliasStmt(&rc, "SRCH.LDAP_ENTRY", 7, "SRCH.LDAP_DESC", nullptr));
  EXPECT_EQ(80, rc);
}

// The rows with the scope's identifiers: inside the IN list the scope
// statement takes no DISTINCT (membership needs none); alone it keeps it.
TEST_F(Statements, EntryRowsStatements) {
  const std::string head =
      "SELECT CASE WHEN ROW_NUMBER() OVER () <= 64 THEN ENTRYDATA END, EID, ENTRYSIZE, CREATE_TIMESTAMP, "
      "MODIFY_TIMESTAMP FROM SRCH.LDAP_ENTRY WHERE EID IN (";
  EXPECT_EQ(head +
                "SELECT E.EID FROM SRCH.LDAP_ENTRY AS E, SRCH.LDAP_ENTRY as pchild WHERE E.EID=pchild.EID AND "
                "pchild.PEID=? AND E.EID IN  (SELECT EID FROM \"SRCH\".\"CN\" WHERE \"CN_T\" = ?) ) FOR FETCH ONLY",
            statement("(cn=a)", 1, "11", nullptr, false, true));
  EXPECT_EQ(head +
                "SELECT D.DEID FROM SRCH.LDAP_DESC AS D WHERE D.AEID=? AND D.DEID IN  (SELECT EID FROM \"SRCH\".\"CN\" "
                "WHERE \"CN_T\" = ?) ) FOR FETCH ONLY",
            statement("(cn=a)", 2, "10", nullptr, false, true));
  EXPECT_EQ(head + "(SELECT DISTINCT EID FROM \"SRCH\".\"CN\" WHERE \"CN_T\" = ?) ) FOR FETCH ONLY",
            statement("(cn=a)", 2, "0", nullptr, false, true));
  // The identifier list alone still names each entry once.
  EXPECT_EQ("SELECT distinct D.DEID FROM SRCH.LDAP_DESC AS D WHERE D.AEID=? AND D.DEID IN  (SELECT EID FROM \"SRCH\".\"CN\" "
            "WHERE \"CN_T\" = ?)  FOR FETCH ONLY",
            statement("(cn=a)", 2, "10"));
}

TEST_F(Statements, SortStatements) {
  _SortKey ts{(char*)"modifyTimestamp", nullptr, 1, (char*)"SRCH.LDAP_ENTRY", (char*)"MODIFY_TIMESTAMP"};
  _SortKey* one[] = {&ts, nullptr};
  // One row per entry: the keys are aggregates over its values.
  EXPECT_EQ("SELECT A.EID , MAX( VALUE( A0.MODIFY_TIMESTAMP, '9999-12-31 23:59:59')) AS ORDERKEY  FROM "
            "SRCH.LDAP_ENTRY A LEFT OUTER JOIN SRCH.LDAP_ENTRY A0 ON (A.EID= A0.EID) WHERE  A.EID     IN (SELECT "
            "distinct D.DEID FROM SRCH.LDAP_DESC AS D WHERE D.AEID=? AND D.DEID IN  (SELECT EID FROM \"SRCH\".\"CN\" WHERE "
            "\"CN_T\" = ?) ) GROUP BY A.EID ORDER BY  ORDERKEY DESC, A.EID FOR FETCH ONLY",
            statement("(cn=a)", 2, "10", one, true));
  // The keys name their tables and columns quoted, as the search core
  // fills them in.
  _SortKey cn{(char*)"cn", nullptr, 0, (char*)"\"SRCH\".\"CN\"", (char*)"\"CN\""};
  _SortKey sn{(char*)"sn", nullptr, 1, (char*)"\"SRCH\".\"SN\"", (char*)"\"SN\""};
  _SortKey* two[] = {&cn, &sn, nullptr};
  // (objectclass=*) with sort keys: the objectclass table inner-joined.
  // The objectclass table comes first (A0), the keys' tables after it.
  EXPECT_EQ("SELECT A.EID , MIN( A1.\"CN\") AS K0, MAX( A2.\"SN\") AS K1 FROM SRCH.LDAP_ENTRY A INNER JOIN "
            "\"SRCH\".\"OBJECTCLASS\" A0 ON (A.EID= A0.EID AND  A0.OBJECTCLASS <> 'TOP')  LEFT OUTER JOIN "
            "\"SRCH\".\"CN\" A1 ON (A.EID= A1.EID) LEFT OUTER JOIN \"SRCH\".\"SN\" A2 ON (A.EID= A2.EID) WHERE  A.EID     IN (SELECT distinct E.EID FROM "
            "SRCH.LDAP_ENTRY AS E, SRCH.LDAP_ENTRY as pchild WHERE E.EID=pchild.EID AND pchild.PEID=?   ) GROUP BY "
            "A.EID ORDER BY K0, K1 DESC, A.EID FOR FETCH ONLY",
            statement("(objectclass=*)", 1, "11", two, true));
}

TEST_F(Statements, AliasStatements) {
  rdbminfo ri{};
  strcpy(ri.schema, "SRCH");
  int rc = -1;
  char* s = genAliasStmt(&rc, "SRCH.LDAP_ENTRY", 0, "SRCH.LDAP_DESC", &ri);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, rc);
  EXPECT_STREQ("SELECT  SRCH.OBJECTCLASS.EID , ALIASEDOBJECT FROM SRCH.OBJECTCLASS, SRCH.ALIASEDOBJECT, SRCH.LDAP_DESC  "
               "WHERE SRCH.LDAP_DESC.AEID = ?  AND SRCH.LDAP_DESC.DEID = SRCH.OBJECTCLASS.EID AND SRCH.LDAP_DESC.DEID = "
               "SRCH.LDAP_DESC.AEID AND  ( SRCH.OBJECTCLASS.OBJECTCLASS = ? OR SRCH.OBJECTCLASS.OBJECTCLASS = ?) AND "
               "SRCH.OBJECTCLASS.EID = SRCH.ALIASEDOBJECT.EID",
               s);
  free(s);
  s = genAliasStmt(&rc, "SRCH.LDAP_ENTRY", 1, "SRCH.LDAP_DESC", &ri);
  EXPECT_STREQ("SELECT  SRCH.OBJECTCLASS.EID , ALIASEDOBJECT FROM SRCH.OBJECTCLASS, SRCH.ALIASEDOBJECT, "
               "SRCH.LDAP_ENTRY  WHERE  SRCH.LDAP_ENTRY.PEID = ?  AND SRCH.LDAP_ENTRY.EID = SRCH.OBJECTCLASS.EID AND ( "
               "SRCH.OBJECTCLASS.OBJECTCLASS =? OR SRCH.OBJECTCLASS.OBJECTCLASS = ?) AND SRCH.OBJECTCLASS.EID = "
               "SRCH.ALIASEDOBJECT.EID",
               s);
  free(s);
  s = genAliasStmt(&rc, "SRCH.LDAP_ENTRY", 2, "SRCH.LDAP_DESC", &ri);
  EXPECT_NE(nullptr, strstr(s, "SRCH.LDAP_DESC.DEID <> SRCH.LDAP_DESC.AEID"));
  free(s);
}

TEST(ReverseStr, KeepsCharactersWhole) {
  char* r = nullptr;
  ASSERT_EQ(0, reverse_str("ab\xC3\xA9" "c", &r, 480));
  EXPECT_STREQ("c\xC3\xA9" "ba", r);
  free(r);
  ASSERT_EQ(0, reverse_str("abcdef", &r, 3));  // what fits
  EXPECT_STREQ("cba", r);
  free(r);
}

}  // namespace
