// Filter resolution against a directory in the test database: chunks per
// call by size limit, aliases below the base, the statement cache, tables
// and LANG_TAG columns made during a search, the empty base, the clock.
#include "store/search/include/filter_resolve.h"

#include <gtest/gtest.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/tables.h"
#include "store/search/include/entry_cache.h"
#include "store/search/tests/directory_fixture.h"

namespace {

using searchtest::Directory;

constexpr int kPeople = 150;

class FilterResolve : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new Directory("fresolve");
    Directory& d = *dir_;
    d.add(10, -1, "o=test", "objectclass: organization\no: test\n");
    d.add(11, 10, "ou=people,o=test", "objectclass: organizationalUnit\nou: people\n");
    for (int i = 0; i < kPeople; ++i) {
      std::string n = "p" + std::to_string(100 + i);
      d.add(100 + i, 11, "cn=" + n + ",ou=people,o=test",
            "objectclass: person\ncn: " + n + "\nsn: s" + n + "\nlabeledURI: http://h/" + n + "\n");
    }
    d.add(30, 10, "ou=other,o=test", "objectclass: organizationalUnit\nou: other\n");
    d.add(31, 30, "cn=carol,ou=other,o=test",
          "objectclass: person\ncn: carol\nsn: c\ndescription: plain\nlabeledURI: http://h/two  spaces\n");
    d.add(32, 30, "cn=to-people,ou=other,o=test",
          "objectclass: alias\nobjectclass: aliasObject\ncn: to-people\naliasedObjectName: ou=people,o=test\n");
    d.flush();
    setECacheMax(d.ri(), 1000);
  }
  static void TearDownTestSuite() {
    clear_entry_cache(dir_->ri());
    delete dir_;
    dir_ = nullptr;
  }

  struct Run {
    int rc = -1;
    std::vector<int> perCall;  // identifiers added by each call
    std::vector<unsigned long> eids;
  };

  // One search from its start to its last chunk, on connection 0.
  static Run resolve(const char* text, int scope, const char* base, unsigned long baseEid, int deref = 0,
                     int sizeLimit = -1, int timeLimit = -1, time_t stop = 0, vec_base* seed = nullptr,
                     std::vector<EntryRow>* rows = nullptr) {
    Run out;
    rdbminfo* ri = dir_->ri();
    filter* f = slapi_str2filter(text);
    EXPECT_NE(nullptr, f) << text;
    xlat_filter_data* x = rdbm_newXlatFilter(ri);
    rdbm_setBaseEID(x, baseEid);
    rdbm_setSearchScope(x, scope);
    EXPECT_EQ(0, rdbm_xlatFilter(x, f)) << text;
    _RDBMRequest req{dir_->be(), nullptr, nullptr, dir_->conn(), 0};
    EXPECT_EQ(0, createTablesInFilter(x, ri, &req, nullptr, nullptr, nullptr)) << text;
    req.hdbc_entry->allOpInfo->page_state = 1;
    vec_base* vec = seed;
    int more = 1, before = vec ? vec->count : 0;
    for (int calls = 0; more && calls < 1000; ++calls) {
      eid_list* list = nullptr;
      out.rc = ResolveFilterToEids(&list, x, scope, &req, base, deref, baseEid, req.hdbc_entry->hdbc, timeLimit, stop,
                                   sizeLimit, &vec, &more, rows);
      if (out.rc) break;
      int now = vec ? vec->count : 0;
      out.perCall.push_back(now - before);
      before = now;
    }
    for (eid_list* e = vec ? vec->first.elements : nullptr; e; e = e->next) out.eids.push_back(e->eid);
    free_vec_base(&vec);
    DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_ROLLBACK);
    rdbm_deleteXlatFilter(x);
    filter_free(f);
    return out;
  }

  static std::set<unsigned long> people() {
    std::set<unsigned long> s;
    for (int i = 0; i < kPeople; ++i) s.insert(100 + i);
    return s;
  }

  static Directory* dir_;
};

Directory* FilterResolve::dir_ = nullptr;

// Asked for rows, a one-level or subtree search returns the stored rows of
// its first kEntryPrefetchBatch identifiers with them, over chunks too; a
// base search and one following aliases return none.
TEST_F(FilterResolve, EntryRowsComeWithTheFirstIdentifiers) {
  struct Case {
    const char* filter;
    int scope;
    const char* base;
    unsigned long baseEid;
    int deref, sizeLimit;
    size_t eids, rows;
  } cases[] = {
      {"(objectclass=person)", 1, "OU=PEOPLE,O=TEST", 11, 0, -1, kPeople, kEntryPrefetchBatch},
      {"(objectclass=person)", 1, "OU=PEOPLE,O=TEST", 11, 0, 5, kPeople, kEntryPrefetchBatch},  // chunks of 15
      {"(cn=p120)", 2, "O=TEST", 10, 0, -1, 1, 1},
      {"(|(cn=p120)(cn=carol))", 2, "O=TEST", 10, 0, -1, 2, 2},
      {"(cn=nobody)", 2, "O=TEST", 10, 0, -1, 0, 0},
      {"(objectclass=*)", 0, "CN=P120,OU=PEOPLE,O=TEST", 120, 0, -1, 1, 0},
      {"(cn=p120)", 2, "OU=OTHER,O=TEST", 30, 3, -1, 1, 0},  // through the alias
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.filter) + " scope " + std::to_string(k.scope) + " deref " + std::to_string(k.deref) +
                 " limit " + std::to_string(k.sizeLimit));
    std::vector<EntryRow> rows;
    Run r = resolve(k.filter, k.scope, k.base, k.baseEid, k.deref, k.sizeLimit, -1, 0, nullptr, &rows);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(k.eids, r.eids.size());
    ASSERT_EQ(k.rows, rows.size());
    const std::set<unsigned long> found(r.eids.begin(), r.eids.end());
    std::set<uint32_t> seen;
    for (const EntryRow& row : rows) {
      EXPECT_TRUE(found.count(row.eid)) << row.eid;
      EXPECT_TRUE(seen.insert(row.eid).second) << "twice: " << row.eid;
      // The row is the entry's own: its DN, and both time stamps.
      const std::string cn = row.eid == 31 ? "carol" : "p" + std::to_string(row.eid);
      EXPECT_EQ(0u, row.text.find("dn: cn=" + cn + ",")) << row.text;
      EXPECT_FALSE(row.created.empty());
      EXPECT_FALSE(row.modified.empty());
    }
  }
}

// Each call adds at most one chunk (size limit plus 10, or 100 without a
// limit); the calls together give every match once.
TEST_F(FilterResolve, ChunksPerCallFollowTheSizeLimit) {
  struct Case {
    int sizeLimit;
    std::vector<int> perCall;
  } cases[] = {
      {-1, {100, 50}},
      {5, {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 0}},  // the tenth chunk ends on the last row
      {200, {150}},
  };
  for (const Case& c : cases) {
    Run r = resolve("(objectclass=person)", 2, "OU=PEOPLE,O=TEST", 11, 0, c.sizeLimit);
    ASSERT_EQ(0, r.rc) << c.sizeLimit;
    EXPECT_EQ(c.perCall, r.perCall) << c.sizeLimit;
    EXPECT_EQ(people(), std::set<unsigned long>(r.eids.begin(), r.eids.end())) << c.sizeLimit;
    EXPECT_EQ(static_cast<size_t>(kPeople), r.eids.size()) << c.sizeLimit;
  }
}

// A subtree search that meets an alias below its base searches the
// alias's subtree too when it dereferences while searching.
TEST_F(FilterResolve, AliasesBelowTheBaseWidenTheSearch) {
  struct Case {
    int deref;
    size_t count;
  } cases[] = {{0, 1}, {2, 1}, {1, 1 + kPeople}, {3, 1 + kPeople}};
  for (const Case& c : cases) {
    Run r = resolve("(objectclass=person)", 2, "OU=OTHER,O=TEST", 30, c.deref);
    ASSERT_EQ(0, r.rc) << c.deref;
    std::set<unsigned long> got(r.eids.begin(), r.eids.end());
    EXPECT_EQ(c.count, r.eids.size()) << c.deref;
    EXPECT_EQ(c.count, got.size()) << c.deref;
    EXPECT_TRUE(got.count(31)) << c.deref;
  }
  // One level: the alias's target itself is tested against the filter.
  Run r = resolve("(ou=people)", 1, "OU=OTHER,O=TEST", 30, 3);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(std::vector<unsigned long>{11}, r.eids);
}

// Single-value string filters share five prepared statements per
// connection; the sixth shape evicts the least recently used one, and a
// cached statement finds what an uncached one would.
TEST_F(FilterResolve, StatementCacheKeepsFiveShapes) {
  allOpStruct* a = dir_->conn()->allOpInfo;
  const struct {
    const char* filter;
    int scope;
    const char* base;
    unsigned long eid;
    std::vector<unsigned long> want;
  } shapes[] = {
      {"(labeledURI=http://h/p100)", 2, "O=TEST", 10, {100}},
      {"(labeledURI=http://h/p101)", 1, "OU=PEOPLE,O=TEST", 11, {101}},
      {"(labeledURI=http://h/p102)", 0, "CN=P102,OU=PEOPLE,O=TEST", 102, {102}},
      {"(labeledURI=http://h/two*)", 2, "O=TEST", 10, {31}},
      {"(labeledURI=http://h/p10*)", 1, "OU=PEOPLE,O=TEST", 11, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}},
      {"(labeledURI=http://h/p1*)", 0, "CN=P103,OU=PEOPLE,O=TEST", 103, {103}},
  };
  std::vector<std::string> texts;
  for (const auto& s : shapes) {
    Run r = resolve(s.filter, s.scope, s.base, s.eid);
    ASSERT_EQ(0, r.rc) << s.filter;
    std::set<unsigned long> got(r.eids.begin(), r.eids.end());
    EXPECT_EQ(std::set<unsigned long>(s.want.begin(), s.want.end()), got) << s.filter;
    ASSERT_NE(nullptr, a->search_stmt_cache[0].text) << s.filter;
    texts.push_back(a->search_stmt_cache[0].text);
  }
  std::set<std::string> cached;
  for (auto& slot : a->search_stmt_cache)
    if (slot.text) cached.insert(slot.text);
  EXPECT_EQ(5u, cached.size());
  EXPECT_FALSE(cached.count(texts[0]));
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_TRUE(cached.count(texts[i])) << i;
  // Reuse moves a shape to the front; the value is normalised as a bound
  // one is, so doubled blanks match the stored value.
  Run r = resolve("(labeledURI=http://h/two  spaces)", 2, "O=TEST", 10);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(std::vector<unsigned long>{31}, r.eids);
  Run again = resolve("(labeledURI=http://h/p104)", 1, "OU=PEOPLE,O=TEST", 11);
  EXPECT_EQ(std::vector<unsigned long>{104}, again.eids);
  EXPECT_EQ(texts[1], a->search_stmt_cache[0].text);
}

// A type that was never stored gets its table during the search (and
// finds nothing); a language tag gets its LANG_TAG column.
TEST_F(FilterResolve, TablesAndLanguageColumnsAreMadeOnDemand) {
  asyntaxinfo* room = ldcf_api_attr_get_info("roomNumber", 0);
  ASSERT_NE(nullptr, room);
  ASSERT_FALSE(dir_->tableExists(room->asi_table_name));
  for (int i = 0; i < 2; ++i) {
    Run r = resolve("(roomNumber=101)", 2, "O=TEST", 10);
    EXPECT_EQ(0, r.rc) << i;
    EXPECT_TRUE(r.eids.empty()) << i;
    EXPECT_TRUE(dir_->tableExists(room->asi_table_name)) << i;
  }
  asyntaxinfo* desc = ldcf_api_attr_get_info("description", 0);
  ASSERT_NE(nullptr, desc);
  EXPECT_EQ("", dir_->columnType(desc->asi_table_name, "LANG_TAG"));
  Run r = resolve("(description;lang-fr=plain)", 2, "O=TEST", 10);
  EXPECT_EQ(0, r.rc);
  EXPECT_TRUE(r.eids.empty());  // no value carries the tag
  EXPECT_EQ("character varying(240)", dir_->columnType(desc->asi_table_name, "LANG_TAG"));
  // The untagged value is still found.
  EXPECT_EQ(std::vector<unsigned long>{31}, resolve("(description=plain)", 2, "O=TEST", 10).eids);
}

// A table creation that fails after another one was made rolls both back
// and fails the search: the SQL would name a table that is not there.
TEST_F(FilterResolve, AFailedTableCreationFailsTheSearch) {
  rdbminfo* ri = dir_->ri();
  filter* f = slapi_str2filter("(&(telephoneNumber=1)(title=2))");
  ASSERT_NE(nullptr, f);
  xlat_filter_data* x = rdbm_newXlatFilter(ri);
  rdbm_setBaseEID(x, 10);
  rdbm_setSearchScope(x, 2);
  ASSERT_EQ(0, rdbm_xlatFilter(x, f));
  // The attribute made last gets a table name no statement can carry.
  xlat_attr* last = rdbm_getAttributes(x);
  ASSERT_NE(nullptr, last);
  ASSERT_NE(nullptr, last->next);
  while (last->next) last = last->next;
  asyntaxinfo* first = rdbm_getAttributes(x)->info;
  ASSERT_FALSE(dir_->tableExists(first->asi_table_name));
  char* kept = last->info->asi_table_name;
  char bad[] = "X.NO-SUCH";
  last->info->asi_table_name = bad;
  _RDBMRequest req{dir_->be(), nullptr, nullptr, dir_->conn(), 0};
  EXPECT_NE(0, createTablesInFilter(x, ri, &req, nullptr, nullptr, nullptr));
  last->info->asi_table_name = kept;
  EXPECT_FALSE(dir_->tableExists(first->asi_table_name)) << "the creation before the failure is rolled back";
  backendAttrStruct* st = find_backendAttrStruct(first, ri->dbname);
  EXPECT_TRUE(!st || st->table_state == 0);
  // With every name usable both tables are made.
  EXPECT_EQ(0, createTablesInFilter(x, ri, &req, nullptr, nullptr, nullptr));
  EXPECT_TRUE(dir_->tableExists(first->asi_table_name));
  EXPECT_TRUE(dir_->tableExists(last->info->asi_table_name));
  DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_ROLLBACK);
  rdbm_deleteXlatFilter(x);
  filter_free(f);
}

// A paged search takes one page per call (a fresh list each time, as the
// search core drops the list between pages), never an entry twice, and
// marks the last page.
TEST_F(FilterResolve, PagedSearchTakesPagesWithoutRepeats) {
  rdbminfo* ri = dir_->ri();
  filter* f = slapi_str2filter("(objectclass=person)");
  xlat_filter_data* x = rdbm_newXlatFilter(ri);
  rdbm_setBaseEID(x, 11);
  rdbm_setSearchScope(x, 2);
  ASSERT_EQ(0, rdbm_xlatFilter(x, f));
  Connection conn;
  PagedResults pr{};
  pr.pr_page_size = 7;
  conn.c_paged = &pr;
  _RDBMRequest req{dir_->be(), &conn, nullptr, dir_->conn(), 0};
  req.hdbc_entry->allOpInfo->page_state = 1;
  std::multiset<unsigned long> seen;
  int pages = 0;
  while (!pr.pr_last_page && pages < 100) {
    vec_base* vec = nullptr;
    eid_list* list = nullptr;
    int more = 0;
    ASSERT_EQ(0, ResolveFilterToEids(&list, x, 2, &req, "OU=PEOPLE,O=TEST", 0, 11, req.hdbc_entry->hdbc, -1, 0, -1,
                                     &vec, &more));
    int n = 0;
    for (eid_list* e = list; e; e = e->next, ++n) seen.insert(e->eid);
    EXPECT_LE(n, 7);
    free_vec_base(&vec);
    ++pages;
  }
  const std::set<unsigned long> all = people();
  EXPECT_EQ(std::multiset<unsigned long>(all.begin(), all.end()), seen);
  EXPECT_GE(pages, (kPeople + 6) / 7);
  EXPECT_EQ(9, req.hdbc_entry->allOpInfo->page_state);
  DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_ROLLBACK);
  rdbm_deleteXlatFilter(x);
  filter_free(f);
}

TEST_F(FilterResolve, EmptyBaseSearchesEverything) {
  Run r = resolve("(cn=carol)", 2, "", 0);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(std::vector<unsigned long>{31}, r.eids);
  Run all = resolve("(objectclass=*)", 2, "", 0);
  ASSERT_EQ(0, all.rc);
  EXPECT_EQ(static_cast<size_t>(kPeople + 5), std::set<unsigned long>(all.eids.begin(), all.eids.end()).size());
}

// The clock is read when the count of added identifiers is a multiple of
// 1024, 0 included: extending a list whose rows are all known already
// looks at once and ends with 3 past the stop time.
TEST_F(FilterResolve, StopTimeEndsTheSearch) {
  vec_base* seed = nullptr;
  ASSERT_EQ(0, addToEidList(&seed, 31, false, nullptr, 100));
  Run late = resolve("(cn=carol)", 2, "O=TEST", 10, 0, -1, 1, time(nullptr) - 5, seed);
  EXPECT_EQ(3, late.rc);
  EXPECT_EQ(1, dir_->conn()->allOpInfo->page_state == 9 ? 1 : 0);
  seed = nullptr;
  ASSERT_EQ(0, addToEidList(&seed, 31, false, nullptr, 100));
  Run inTime = resolve("(cn=carol)", 2, "O=TEST", 10, 0, -1, 60, time(nullptr) + 60, seed);
  EXPECT_EQ(0, inTime.rc);
  EXPECT_EQ(std::vector<unsigned long>{31}, inTime.eids);
}

}  // namespace
