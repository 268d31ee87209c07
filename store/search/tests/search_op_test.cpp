// The search operation through the host's interface: the store loaded as
// a plug-in and started on a test database, requests handed over in a
// parameter block, everything the store sends recorded by the client
// connection's senders.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

#include "client/include/ber.h"
#include "platform/host/include/srvutil.h"
#include "platform/qx7/include/sqlcli.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/filter_cache.h"
#include "store/search/tests/search_host_env.h"

namespace {

using searchtest::Client;
using searchtest::SearchArgs;
using searchtest::SearchHost;

class SearchOp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("searchop");
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->add(101, 100, "ou=People,o=Test", "objectclass: organizationalUnit\nou: People\n");
    const char* people[][2] = {{"Ann", "Adams"}, {"Bob", "Brown"}, {"Cid", "Clark"}, {"Dan", "Davis"},
                               {"Eve", "Evans"}};
    for (int i = 0; i < 5; ++i)
      host_->add(110 + i, 101, std::string("cn=") + people[i][0] + ",ou=People,o=Test",
                 std::string("objectclass: person\ncn: ") + people[i][0] + "\nsn: " + people[i][1] +
                     "\ndescription: member of staff\n");
    host_->add(120, 100, "ou=Empty,o=Test", "objectclass: organizationalUnit\nou: Empty\n");
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void TearDown() override { EXPECT_EQ(0, host_->inUse()) << "a pooled connection was not given back"; }

  static std::vector<std::string> dns(const Client& c) {
    std::vector<std::string> out;
    for (auto& e : c.sent.entries) out.push_back(e.dn);
    return out;
  }

  static SearchHost* host_;
};
SearchHost* SearchOp::host_ = nullptr;

// Every search gets exactly one final result, whatever ends it.
TEST_F(SearchOp, LimitsScopesAndOneFinalResult) {
  struct Case {
    const char* name;
    std::string base;
    int scope;
    std::string filter;
    int sizeLimit, timeLimit;
    time_t startedAgo;
    int rc;
    size_t entries;
  } cases[] = {
      {"size 2 of 5", "ou=People,o=Test", 1, "(objectclass=person)", 2, 0, 0, 4, 2},
      {"size 5 of 5", "ou=People,o=Test", 1, "(objectclass=person)", 5, 0, 0, 0, 5},
      {"unlimited", "o=Test", 2, "(objectclass=person)", 0, 0, 0, 0, 5},
      {"subtree all", "o=Test", 2, "(objectclass=*)", 0, 0, 0, 0, 8},
      {"base", "cn=Bob,ou=People,o=Test", 0, "(objectclass=*)", 0, 0, 0, 0, 1},
      {"base no match", "cn=Bob,ou=People,o=Test", 0, "(sn=Clark)", 0, 0, 0, 0, 0},
      {"one level", "o=Test", 1, "(objectclass=*)", 0, 0, 0, 0, 2},
      {"empty one level", "ou=Empty,o=Test", 1, "(objectclass=*)", 0, 0, 0, 0, 0},
      {"filter", "o=Test", 2, "(|(sn=Adams)(cn=Eve))", 0, 0, 0, 0, 2},
      {"missing base", "ou=Nobody,o=Test", 2, "(objectclass=*)", 0, 0, 0, 32, 0},
      {"bad scope", "o=Test", 3, "(objectclass=*)", 0, 0, 0, 2, 0},
  };
  for (const Case& k : cases) {
    Client c;
    SearchArgs a;
    a.base = k.base;
    a.scope = k.scope;
    a.filter = k.filter;
    a.sizeLimit = k.sizeLimit;
    a.timeLimit = k.timeLimit;
    if (k.startedAgo) a.started = time(nullptr) - k.startedAgo;
    int rc = host_->search(c, a);
    EXPECT_EQ(k.rc, rc) << k.name;
    EXPECT_EQ(k.entries, c.sent.entries.size()) << k.name;
    ASSERT_EQ(1u, c.sent.results.size()) << k.name;
    EXPECT_EQ(k.rc, c.sent.results[0]) << k.name;
    if (k.rc == 32) {
      EXPECT_EQ("o=Test", c.sent.matched) << k.name;  // as written
    }
    EXPECT_EQ(0, host_->inUse()) << k.name;
  }
}

// A client slow to take the entries runs the search past its time limit:
// the entries sent so far, then 3. Each entry takes the client longer than
// the limit (the limit scaled: the first entry goes out within it).
TEST_F(SearchOp, TimeLimitEndsTheSearch) {
  const int limit = wevtest::timeScale();
  Client c;
  c.slowMs = limit * 1000 + 100;
  SearchArgs a;
  a.base = "ou=People,o=Test";
  a.scope = 1;
  a.filter = "(objectclass=person)";
  a.timeLimit = limit;
  EXPECT_EQ(3, host_->search(c, a));
  EXPECT_GE(c.sent.entries.size(), 1u);
  EXPECT_LE(c.sent.entries.size(), 2u);
  EXPECT_EQ((std::vector<int>{3}), c.sent.results);
}

// Pages of two over five entries: each page on the connection the first
// one checked out, the cookie empty on the last page, the connection given
// back once at the end.
TEST_F(SearchOp, PagedResultsKeepTheConnectionUntilTheLastPage) {
  Client c(nullptr, 0x4);
  PagedResults* pr = host_->newPaged(c, 2);
  SearchArgs a;
  a.base = "ou=People,o=Test";
  a.scope = 1;
  a.filter = "(objectclass=person)";
  std::set<std::string> seen;
  std::vector<size_t> pages;
  void* kept = nullptr;
  bool last = false;
  for (int page = 0; page < 5 && !last; ++page) {
    c.reset();
    {
      // Whether the store deleted the record: it leaves the back end's list.
      int rc = host_->search(c, a, pr);
      ASSERT_EQ(0, rc) << page;
      ASSERT_EQ(1u, c.sent.results.size());
      pages.push_back(c.sent.entries.size());
      for (auto& d : dns(c)) EXPECT_TRUE(seen.insert(d).second) << d << " twice";
      last = host_->be()->be_paged_results == nullptr;
      const auto resp = host_->respControls();
      auto it = resp.find(SearchHost::RDBM_PAGED_OID_TEXT);
      ASSERT_NE(it, resp.end());
      // SEQUENCE { INTEGER size, OCTET STRING cookie }: an empty cookie
      // ends the paged search.
      const std::string& v = it->second;
      ASSERT_GE(v.size(), 5u);
      const bool emptyCookie = static_cast<unsigned char>(v[v.size() - 1]) == 0 && v[v.size() - 2] == 0x04;
      EXPECT_EQ(last, emptyCookie) << page;
    }
    if (last) break;
    if (!kept) kept = pr->pr_connection_entry;
    EXPECT_NE(nullptr, pr->pr_connection_entry);
    EXPECT_EQ(kept, pr->pr_connection_entry) << "every page reads on the same connection";
    EXPECT_EQ(1, host_->inUse()) << "the kept connection stays checked out between pages";
    pr->pr_first = 0;
  }
  EXPECT_TRUE(last) << "the last page came";
  EXPECT_EQ((std::vector<size_t>{2, 2, 1}), pages);
  EXPECT_EQ(5u, seen.size());
  EXPECT_EQ(0, host_->be()->be_total_paged_res);
}

// A paged search that does not go on ends once, its record and kept
// connection gone: by the host's own request for an abandoned or idle
// search (nothing sent), or by a later page of another search (53).
TEST_F(SearchOp, PagedSearchThatDoesNotGoOn) {
  struct Case {
    const char* name;
    bool endRequest;
    std::vector<int> results;
  } cases[] = {{"host end request", true, {}}, {"another search", false, {53}}};
  for (const Case& k : cases) {
    Client c(nullptr, 0x4);
    PagedResults* pr = host_->newPaged(c, 2);
    SearchArgs a;
    a.base = "o=Test";
    a.filter = "(objectclass=person)";
    ASSERT_EQ(0, host_->search(c, a, pr)) << k.name;
    ASSERT_EQ(2u, c.sent.entries.size()) << k.name;
    ASSERT_EQ(1, host_->inUse()) << k.name;
    c.reset();
    pr->pr_first = 0;
    a.filter = "(sn=Adams)";
    a.endRequest = k.endRequest;
    host_->search(c, a, pr);
    EXPECT_EQ(k.results, c.sent.results) << k.name;
    EXPECT_TRUE(c.sent.entries.empty()) << k.name;
    EXPECT_EQ(0, host_->inUse()) << k.name;
    EXPECT_EQ(nullptr, host_->be()->be_paged_results) << k.name;
    EXPECT_EQ(0, host_->be()->be_total_paged_res) << k.name;
  }
}

TEST_F(SearchOp, ServerSideSort) {
  struct Case {
    int reverse;
    std::vector<std::string> order;
  } cases[] = {{0, {"Adams", "Brown", "Clark", "Davis", "Evans"}}, {1, {"Evans", "Davis", "Clark", "Brown", "Adams"}}};
  for (const Case& k : cases) {
    Client c(nullptr, 0x4);
    auto** keys = static_cast<_SortKey**>(calloc(2, sizeof(_SortKey*)));
    keys[0] = static_cast<_SortKey*>(calloc(1, sizeof(_SortKey)));
    keys[0]->sk_attrtype = strdup("sn");
    keys[0]->sk_reverseorder = k.reverse;
    SearchArgs a;
    a.base = "ou=People,o=Test";
    a.scope = 1;
    a.filter = "(objectclass=person)";
    a.attrsGiven = true;
    a.attrs = {"sn"};
    ASSERT_EQ(0, host_->search(c, a, nullptr, keys));
    std::vector<std::string> got;
    for (auto& e : c.sent.entries) got.push_back(e.values("sn").empty() ? "" : e.values("sn")[0]);
    EXPECT_EQ(k.order, got) << k.reverse;
    EXPECT_EQ(nullptr, c.conn.c_sort_keys) << "the store releases the sort keys";
    EXPECT_EQ(1u, host_->respControls().count(SearchHost::RDBM_SORT_OID_TEXT));
  }
  // No entries: no sort response.
  Client c(nullptr, 0x4);
  auto** keys = static_cast<_SortKey**>(calloc(2, sizeof(_SortKey*)));
  keys[0] = static_cast<_SortKey*>(calloc(1, sizeof(_SortKey)));
  keys[0]->sk_attrtype = strdup("sn");
  SearchArgs a;
  a.base = "o=Test";
  a.filter = "(sn=Nobody)";
  ASSERT_EQ(0, host_->search(c, a, nullptr, keys));
  EXPECT_EQ(0u, host_->respControls().count(SearchHost::RDBM_SORT_OID_TEXT));
}

TEST_F(SearchOp, CapabilitiesSubentry) {
  initFeatureRegistration();
  slapi_set_supported_feature_enabled("1.3.6.1.4.1.32473.1.9.1", 1);
  slapi_set_supported_feature_enabled("1.3.6.1.4.1.32473.1.9.2", 0);
  struct Case {
    int scope;
    std::vector<std::string> attrs;
    size_t entries;
    std::vector<std::string> present, absent;
  } cases[] = {
      {0, {}, 1, {"objectclass"}, {"orv-enabledcapabilities"}},
      {0, {"orv-enabledcapabilities"}, 1, {"orv-enabledcapabilities"}, {"objectclass", "orv-supportedcapabilities"}},
      {0, {"orv-supportedcapabilities", "objectclass"}, 1, {"orv-supportedcapabilities", "objectclass"}, {}},
      {1, {}, 0, {}, {}},
  };
  for (const Case& k : cases) {
    Client c;
    SearchArgs a;
    a.base = "cn=orv-capabilities,o=Test";
    a.scope = k.scope;
    a.attrs = k.attrs;
    a.attrsGiven = !k.attrs.empty();
    EXPECT_EQ(0, host_->search(c, a)) << k.scope;
    ASSERT_EQ(k.entries, c.sent.entries.size()) << k.scope;
    ASSERT_EQ(1u, c.sent.results.size());
    if (!k.entries) continue;
    const auto& e = c.sent.entries[0];
    for (auto& p : k.present) EXPECT_TRUE(e.has(p)) << p;
    for (auto& p : k.absent) EXPECT_FALSE(e.has(p)) << p;
    if (e.has("objectclass")) {
      auto oc = e.values("objectclass");
      EXPECT_NE(oc.end(), std::find(oc.begin(), oc.end(), "orvCapabilitiesSubentry"));
    }
    if (e.has("orv-enabledcapabilities")) {
      auto en = e.values("orv-enabledcapabilities");
      EXPECT_NE(en.end(), std::find(en.begin(), en.end(), "1.3.6.1.4.1.32473.1.9.1"));
      EXPECT_EQ(en.end(), std::find(en.begin(), en.end(), "1.3.6.1.4.1.32473.1.9.2"));
    }
  }
}

// Operational attributes only when asked for, by name or with "+".
TEST_F(SearchOp, OperationalAttributesOnRequest) {
  struct Case {
    std::string base;
    std::vector<std::string> attrs;
    bool given;
    std::map<std::string, std::string> values;  // expected first values
    std::vector<std::string> absent;
  } cases[] = {
      {"cn=Ann,ou=People,o=Test", {}, false, {{"cn", "Ann"}}, {"creatorsName", "modifyTimestamp", "hasSubordinates"}},
      {"cn=Ann,ou=People,o=Test", {"*"}, true, {{"sn", "Adams"}}, {"creatorsName", "subschemaSubentry"}},
      {"cn=Ann,ou=People,o=Test",
       {"cn", "creatorsName", "modifiersName", "modifyTimestamp", "createTimestamp"},
       true,
       {{"cn", "Ann"},
        {"creatorsName", "CN=ADMIN"},
        {"modifiersName", "CN=MODIFIER"},
        {"modifyTimestamp", "20261202113000.000000Z"},
        {"createTimestamp", "20261201100000.000000Z"}},
       {"sn"}},
      {"cn=Ann,ou=People,o=Test",
       {"+"},
       true,
       {{"creatorsName", "CN=ADMIN"}, {"subschemaSubentry", "cn=schema"},
        {"orv-capabilitiesSubentry", "cn=orv-capabilities,o=Test"}},
       {"cn", "sn"}},
      {"ou=People,o=Test", {"hasSubordinates", "numSubordinates"}, true,
       {{"hasSubordinates", "TRUE"}, {"numSubordinates", "5"}}, {"ou"}},
      {"cn=Ann,ou=People,o=Test", {"hasSubordinates"}, true, {{"hasSubordinates", "FALSE"}}, {}},
  };
  for (const Case& k : cases) {
    Client c;
    SearchArgs a;
    a.base = k.base;
    a.scope = 0;
    a.attrs = k.attrs;
    a.attrsGiven = k.given;
    ASSERT_EQ(0, host_->search(c, a)) << k.attrs.size();
    ASSERT_EQ(1u, c.sent.entries.size());
    const auto& e = c.sent.entries[0];
    for (auto& [type, value] : k.values) {
      auto v = e.values(type);
      ASSERT_FALSE(v.empty()) << type;
      EXPECT_EQ(value, v[0]) << type;
    }
    for (auto& type : k.absent) EXPECT_FALSE(e.has(type)) << type;
  }
  // Checksums on request; the same entry gives the same texts again.
  std::vector<std::string> sums;
  for (int i = 0; i < 2; ++i) {
    Client c;
    SearchArgs a;
    a.base = "cn=Bob,ou=People,o=Test";
    a.scope = 0;
    a.attrsGiven = true;
    a.attrs = {"orv-entryChecksum", "orv-entryChecksumOp"};
    ASSERT_EQ(0, host_->search(c, a));
    ASSERT_EQ(1u, c.sent.entries.size());
    for (const char* t : {"orv-entryChecksum", "orv-entryChecksumOp"}) {
      auto v = c.sent.entries[0].values(t);
      ASSERT_EQ(1u, v.size()) << t;
      EXPECT_EQ(4, std::count(v[0].begin(), v[0].end(), ':')) << v[0];
      sums.push_back(v[0]);
    }
  }
  EXPECT_EQ(sums[0], sums[2]);
  EXPECT_EQ(sums[1], sums[3]);
  EXPECT_NE(sums[0], sums[1]);

  // What was added for one request is not in the entry the next one gets.
  Client c;
  SearchArgs a;
  a.base = "cn=Ann,ou=People,o=Test";
  a.scope = 0;
  a.attrsGiven = true;
  a.attrs = {"*"};
  ASSERT_EQ(0, host_->search(c, a));
  ASSERT_EQ(1u, c.sent.entries.size());
  EXPECT_FALSE(c.sent.entries[0].has("creatorsName"));
  EXPECT_FALSE(c.sent.entries[0].has("hasSubordinates"));
}

// Candidates not in the entry cache are read ahead together: a one-level
// search whose entries all left the cache sends the same entries, stamps
// and values as a search that finds them cached, and loads each once.
TEST_F(SearchOp, EntriesReadAheadAreTheEntriesReadOneByOne) {
  auto run = [&] {
    Client c;
    SearchArgs a;
    a.base = "ou=People,o=Test";
    a.scope = 1;
    a.filter = "(objectclass=person)";
    a.attrsGiven = true;
    a.attrs = {"cn", "sn", "description", "createTimestamp", "modifyTimestamp"};
    EXPECT_EQ(0, host_->search(c, a));
    std::vector<std::string> out;
    for (const auto& e : c.sent.entries) {
      std::string text = e.dn;
      for (const char* t : {"cn", "sn", "description", "createTimestamp", "modifyTimestamp"})
        for (const auto& v : e.values(t)) text += std::string("|") + t + "=" + v;
      out.push_back(text);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> cached = run();
  ASSERT_EQ(5u, cached.size());
  EXPECT_NE(cached[0].find("createTimestamp=2026"), std::string::npos) << cached[0];
  for (uint32_t eid = 110; eid < 115; ++eid) entry_cache_delete_entry(host_->ri(), eid, false);
  const long before = entry_cache_loads(host_->ri());
  EXPECT_EQ(cached, run());
  EXPECT_EQ(5, entry_cache_loads(host_->ri()) - before);
  EXPECT_EQ(cached, run());  // now from the cache
  EXPECT_EQ(5, entry_cache_loads(host_->ri()) - before);
}

// With the entry cache full (entries leave it), a search reads its first
// candidates' rows with their identifiers: it sends what a search that
// finds them cached sends, loads each entry once, and the candidates past
// the first batch are read ahead as before.
TEST_F(SearchOp, EntriesReadWithTheirIdentifiersWhenTheCacheIsFull) {
  host_->add(190, 100, "ou=Many,o=Test", "objectclass: organizationalUnit\nou: Many\n");
  host_->add(191, 100, "ou=Fill,o=Test", "objectclass: organizationalUnit\nou: Fill\n");
  constexpr int kMany = 150, kFill = 450;
  std::vector<std::tuple<int, int, std::string, std::string>> rows;
  for (int i = 0; i < kMany; ++i)
    rows.emplace_back(1000 + i, 190, "cn=M" + std::to_string(i) + ",ou=Many,o=Test",
                      "objectclass: person\ncn: M" + std::to_string(i) + "\nsn: Many\ndescription: " +
                          (i % 3 ? "plain" : "third") + "\n");
  for (int i = 0; i < kFill; ++i)
    rows.emplace_back(2000 + i, 191, "cn=F" + std::to_string(i) + ",ou=Fill,o=Test",
                      "objectclass: person\ncn: F" + std::to_string(i) + "\nsn: Fill\n");
  host_->addMany(rows);
  rdbminfo* ri = host_->ri();
  const int oldMax = ri->ecache.max_size;
  auto run = [&](const char* base, int scope, const char* filter) {
    Client c;
    SearchArgs a;
    a.base = base;
    a.scope = scope;
    a.filter = filter;
    a.attrsGiven = true;
    a.attrs = {"cn", "description", "createTimestamp", "modifyTimestamp"};
    EXPECT_EQ(0, host_->search(c, a)) << filter;
    std::vector<std::string> out;
    for (const auto& e : c.sent.entries) {
      std::string text = e.dn;
      for (const char* t : {"cn", "description", "createTimestamp", "modifyTimestamp"})
        for (const auto& v : e.values(t)) text += std::string("|") + t + "=" + v;
      out.push_back(text);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const char* base;
    int scope;
    const char* filter;
    size_t entries;
  } cases[] = {
      {"ou=Many,o=Test", 1, "(sn=Many)", kMany},  // past the first batch
      {"o=Test", 2, "(cn=M7)", 1},
      {"o=Test", 2, "(description=third)", kMany / 3},
  };
  // What each search sends with every entry cached.
  setECacheMax(ri, 10000);
  std::vector<std::vector<std::string>> cached;
  for (const Case& k : cases) {
    cached.push_back(run(k.base, k.scope, k.filter));
    EXPECT_EQ(k.entries, cached.back().size()) << k.filter;
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.filter);
    // The cache full of other entries, none of these in it.
    setECacheMax(ri, 400);
    for (int eid = 1000; eid < 1000 + kMany; ++eid) entry_cache_delete_entry(ri, static_cast<uint32_t>(eid), false);
    run("ou=Fill,o=Test", 1, "(sn=Fill)");
    ASSERT_EQ(ri->ecache.max_size, ri->ecache.count);
    const long before = entry_cache_loads(ri);
    EXPECT_EQ(cached[i], run(k.base, k.scope, k.filter));
    EXPECT_EQ(static_cast<long>(k.entries), entry_cache_loads(ri) - before);
  }
  setECacheMax(ri, oldMax);
}

// What a one-level search with 100 entries back costs the database (the
// load program's search), its statements prepared: the filter's answer
// in one statement, the entries' rows in one more when they are not
// cached, nothing when both are.
TEST_F(SearchOp, RoundTripsOfAOneLevelSearch) {
  host_->add(195, 100, "ou=Load,o=Test", "objectclass: organizationalUnit\nou: Load\n");
  std::vector<std::tuple<int, int, std::string, std::string>> rows;
  for (int i = 0; i < 300; ++i)
    rows.emplace_back(5000 + i, 195, "uid=l" + std::to_string(i) + ",ou=Load,o=Test",
                      "objectclass: inetOrgPerson\nuid: l" + std::to_string(i) + "\ncn: l" + std::to_string(i) +
                          "\nsn: Load" + std::to_string(i % 3) + "\n");
  host_->addMany(rows);
  auto trips = [&](const char* filter) {
    Client c;
    SearchArgs a;
    a.base = "ou=Load,o=Test";
    a.scope = 1;
    a.filter = filter;
    const unsigned long long before = qx7RoundTrips();
    EXPECT_EQ(0, host_->search(c, a)) << filter;
    EXPECT_EQ(100u, c.sent.entries.size()) << filter;
    return qx7RoundTrips() - before;
  };
  trips("(sn=Load0)");  // prepares what the others use
  auto evict = [&] {
    for (int eid = 5000; eid < 5300; ++eid) entry_cache_delete_entry(host_->ri(), static_cast<uint32_t>(eid), false);
  };
  evict();
  EXPECT_LE(trips("(sn=Load1)"), 2u);  // neither cached
  EXPECT_EQ(trips("(sn=Load1)"), 0u);  // both
  evict();
  EXPECT_LE(trips("(sn=Load1)"), 1u);  // the filter's answer cached
  flush_filter_cache(&host_->ri()->fcache);
  EXPECT_LE(trips("(sn=Load1)"), 1u);  // the entries
}

// A user whose password was reset must change it before searching.
TEST_F(SearchOp, MustChangePasswordAfterReset) {
  host_->add(130, 100, "cn=Reset,o=Test", "objectclass: person\ncn: Reset\nsn: Reset\npwdReset: TRUE\n");
  host_->add(131, 100, "cn=Fresh,o=Test", "objectclass: person\ncn: Fresh\nsn: Fresh\npwdReset: FALSE\n");
  pwdpolicy_info policy{};
  policy.pwdPolicy = 1;
  policy.pwdMustChange = 1;
  pwdSetPolicyInfo(&policy);
  LDAPControl ppolicy{};
  ppolicy.ldctl_oid = const_cast<char*>("1.3.6.1.4.1.42.2.27.8.5.1");
  struct Case {
    const char* dn;
    int userType;
    bool control;
    int rc;
  } cases[] = {
      {"CN=RESET,O=TEST", 0x1, false, 53}, {"CN=RESET,O=TEST", 0x1, true, 53}, {"CN=FRESH,O=TEST", 0x1, false, 0},
      {"CN=ANYBODY", 0x1, false, 0},       {nullptr, 0, false, 0},
  };
  for (const Case& k : cases) {
    Client c(k.dn, k.userType);
    SearchArgs a;
    a.base = "o=Test";
    a.scope = 0;
    if (k.control) a.controls = {&ppolicy};
    EXPECT_EQ(k.rc, host_->search(c, a)) << (k.dn ? k.dn : "anonymous");
    EXPECT_EQ((std::vector<int>{k.rc}), c.sent.results);
    // The policy response carries its error (changeAfterReset) only when
    // the client asked for it.
    const auto resp = host_->respControls();
    auto ctl = resp.find("1.3.6.1.4.1.42.2.27.8.5.1");
    const bool withValue = ctl != resp.end() && !ctl->second.empty();
    EXPECT_EQ(k.rc == 53 && k.control, withValue) << (k.dn ? k.dn : "anonymous");
    if (k.rc != 53) {
      EXPECT_EQ(ctl, resp.end());
    }
    if (k.rc == 53) {
      EXPECT_TRUE(c.sent.entries.empty());
    }
  }
  pwdFreePolicyInfo();
  pwdpolicy_info off{};
  pwdSetPolicyInfo(&off);
}

// A repeated search takes its identifiers from the filter cache until an
// update empties it: rows changed behind the store's back show only then.
TEST_F(SearchOp, RepeatedSearchFromTheFilterCache) {
  host_->add(180, 100, "ou=Cache,o=Test", "objectclass: organizationalUnit\nou: Cache\n");
  host_->add(181, 180, "cn=Kim,ou=Cache,o=Test", "objectclass: person\ncn: Kim\nsn: Kappa\n");
  auto search = [] {
    Client c;
    SearchArgs a;
    a.base = "ou=Cache,o=Test";
    a.filter = "(sn=Kappa)";
    EXPECT_EQ(0, host_->search(c, a));
    return c.sent.entries.size();
  };
  EXPECT_EQ(1u, search());
  asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
  ASSERT_TRUE(host_->db().psql(std::string("DELETE FROM ") + sn->asi_table_name + " WHERE EID = 181"));
  EXPECT_EQ(1u, search()) << "the cached identifiers";
  flush_filter_cache(&host_->ri()->fcache);
  EXPECT_EQ(0u, search()) << "read again after the flush";
}

// With sn cached in memory the filter is answered without the tables, the
// scope still applied to every candidate.
TEST_F(SearchOp, AttributeCacheAnswersTheFilter) {
  _Backend* be = host_->be();
  be->be_attr_cache_limit = 64L << 20;
  be->be_attr_cache_bypass = 0;
  ASSERT_EQ(0, host_->createAttrCache("sn"));
  ASSERT_EQ(0, load_attribute_caching(be));
  asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
  const std::string row = searchtest::valueRowSql(sn, 110, "Adams");
  ASSERT_TRUE(host_->db().psql(std::string("DELETE FROM ") + sn->asi_table_name + " WHERE EID = 110"));
  flush_filter_cache(&host_->ri()->fcache);
  struct Case {
    const char* base;
    int scope;
    size_t entries;
  } cases[] = {{"o=Test", 2, 1}, {"ou=People,o=Test", 1, 1}, {"ou=Empty,o=Test", 2, 0}, {"cn=Ann,ou=People,o=Test", 0, 1},
               {"cn=Bob,ou=People,o=Test", 0, 0}};
  for (const Case& k : cases) {
    Client c;
    SearchArgs a;
    a.base = k.base;
    a.scope = k.scope;
    a.filter = "(sn=Adams)";
    EXPECT_EQ(0, host_->search(c, a)) << k.base;
    EXPECT_EQ(k.entries, c.sent.entries.size()) << k.base << " " << k.scope;
    EXPECT_EQ(1u, c.sent.results.size());
  }
  EXPECT_EQ(0, remove_attribute_caching(be));
  EXPECT_TRUE(host_->db().psql(row));
}

// What access control does not let a requester read never leaves the
// store: entries it may not see are left out, attributes it may not read
// are left out of the entries it gets.
TEST_F(SearchOp, AccessControlFiltersWhatIsSent) {
  // A value under a language tag is as sensitive as its type's others.
  set_g_language_tags_enabled(1);
  host_->add(140, 100, "ou=Staff,o=Test", "objectclass: organizationalUnit\nou: Staff\n",
             {{"aclEntry", "group:CN=ANYBODY:normal:rsc"},
              {"aclEntry", "access-id:CN=BOSS,O=TEST:normal:rsc:sensitive:rsc"}});
  host_->add(141, 140, "cn=Zed,ou=Staff,o=Test",
             "objectclass: person\nobjectclass: inetOrgPerson\ncn: Zed\nsn: Zeta\nhomePhone: 555 0100\n"
             "carLicense: ZZ 1\ncarLicense;lang-en: ZZ 1 GB\n");
  host_->add(150, 100, "ou=Secret,o=Test", "objectclass: organizationalUnit\nou: Secret\n",
             {{"aclEntry", "access-id:CN=BOSS,O=TEST:normal:rsc"}});
  host_->add(151, 150, "cn=Yan,ou=Secret,o=Test", "objectclass: person\ncn: Yan\nsn: Yota\n");
  host_->add(160, 100, "cn=Boss,o=Test", "objectclass: person\ncn: Boss\nsn: Boss\n");
  struct Case {
    const char* requester;
    const char* base;
    std::vector<std::string> entries;
    bool homePhone;
  } cases[] = {
      {nullptr, "ou=Staff,o=Test", {"cn=Zed,ou=Staff,o=Test"}, false},
      {"CN=BOSS,O=TEST", "ou=Staff,o=Test", {"cn=Zed,ou=Staff,o=Test"}, true},
      {"CN=ANN,OU=PEOPLE,O=TEST", "ou=Staff,o=Test", {"cn=Zed,ou=Staff,o=Test"}, false},
      {nullptr, "ou=Secret,o=Test", {}, false},
      {"CN=ANN,OU=PEOPLE,O=TEST", "ou=Secret,o=Test", {}, false},
      {"CN=BOSS,O=TEST", "ou=Secret,o=Test", {"cn=Yan,ou=Secret,o=Test"}, false},
  };
  for (const Case& k : cases) {
    const std::string who = k.requester ? k.requester : "anonymous";
    Client c(k.requester, k.requester ? 0x1 : 0);
    SearchArgs a;
    a.base = k.base;
    a.filter = "(objectclass=person)";
    EXPECT_EQ(0, host_->search(c, a)) << who;
    EXPECT_EQ(k.entries, dns(c)) << who << " " << k.base;
    for (auto& e : c.sent.entries) {
      EXPECT_EQ(k.homePhone, e.has("homePhone")) << who;
      EXPECT_EQ(k.homePhone && e.dn == "cn=Zed,ou=Staff,o=Test", e.has("carLicense;lang-en")) << who;
      EXPECT_TRUE(e.has("sn")) << who;
    }
  }
  set_g_language_tags_enabled(0);
}

// Referral entries are not returned as entries: a search above them gets
// continuation references, a search at or below one the referral.
TEST_F(SearchOp, ReferralsAndContinuationReferences) {
  host_->add(170, 100, "ou=Remote,o=Test",
             "objectclass: referral\nobjectclass: extensibleObject\nou: Remote\nref: ldap://other.example/ou=Remote,o=Test\n");
  host_->addReferral("ou=Remote,o=Test", "ldap://other.example/ou=Remote,o=Test");
  struct Case {
    const char* base;
    int scope;
    int version;
    int rc;
    size_t references;
  } cases[] = {
      {"o=Test", 2, 3, 0, 1},
      {"o=Test", 1, 3, 0, 1},
      {"ou=People,o=Test", 2, 3, 0, 0},
      {"ou=Remote,o=Test", 0, 3, 10, 0},
      {"cn=Far,ou=Remote,o=Test", 2, 3, 10, 0},
      // LDAP v2: the referral text with the result (partial results).
      {"o=Test", 2, 2, 9, 0},
      {"ou=People,o=Test", 2, 2, 0, 0},
  };
  for (const Case& k : cases) {
    Client c;
    c.conn.c_version = k.version;
    SearchArgs a;
    a.base = k.base;
    a.scope = k.scope;
    host_->search(c, a);
    ASSERT_EQ(1u, c.sent.results.size()) << k.base << " " << k.scope;
    EXPECT_EQ(k.rc, c.sent.results[0]) << k.base << " " << k.scope;
    EXPECT_EQ(k.references, c.sent.references.size()) << k.base << " " << k.scope;
    for (auto& e : c.sent.entries) EXPECT_NE("ou=Remote,o=Test", e.dn);
    if (k.rc == 9) {
      EXPECT_EQ(0u, c.sent.text.find("Referral:ldap://other.example/")) << c.sent.text;
    }
  }
}

// Sixteen clients search while entries are written; each search ends with
// one result and no connection is left behind.
TEST_F(SearchOp, ConcurrentSearchesAndWrites) {
  storetest::Logs logs;
  std::mutex failMutex;
  std::vector<std::string> failed;  // rc/results of the searches that went wrong
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20 && !stop; ++i)
      host_->add(300 + i, 120, "cn=New" + std::to_string(i) + ",ou=Empty,o=Test",
                 "objectclass: person\ncn: New" + std::to_string(i) + "\nsn: Added\n");
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Client c;
        SearchArgs a;
        a.base = t % 2 ? "o=Test" : "ou=Empty,o=Test";
        a.filter = t % 3 ? "(objectclass=person)" : "(sn=Added)";
        a.attrsGiven = t % 4 == 0;
        if (a.attrsGiven) a.attrs = {"cn", "creatorsName", "hasSubordinates"};
        a.sizeLimit = t % 5 == 0 ? 3 : 0;
        int rc = host_->search(c, a);
        if ((rc != 0 && rc != 4 && rc != 10) || c.sent.results.size() != 1) {
          std::lock_guard<std::mutex> g(failMutex);
          failed.push_back(std::to_string(rc) + "/" + std::to_string(c.sent.results.size()));
        }
      }
    });
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
  EXPECT_TRUE(failed.empty()) << failed.size() << " first " << (failed.empty() ? "" : failed[0]) << "\n"
                              << [&] {
                                   std::string d = logs.debug(), out;
                                   size_t at = 0;
                                   while ((at = d.find("Error", at)) != std::string::npos) {
                                     out += d.substr(at, d.find('\n', at) - at) + "\n";
                                     ++at;
                                   }
                                   return out;
                                 }();
}


// Wide filters: runs of thousands of terms, and filters as deep as a
// filter may nest, are answered; one with more values than the store binds
// in a statement is refused with 53 and a text before any SQL, even at the
// front end's 9,999 terms.
TEST_F(SearchOp, WideAndDeepFiltersAreAnsweredOrRefused) {
  storetest::Logs logs;
  auto anyOf = [](int terms) {
    std::string f = "(|(cn=Ann)";
    for (int i = 0; i < terms - 2; ++i) f += "(cn=n" + std::to_string(i) + ")";
    return f + "(sn=Brown))";
  };
  // Each range term holds for every entry (a time long before the test's;
  // a type with an ordering rule, or the term is Undefined); the NOT at
  // the end takes the correlated form beside its simple partner.
  auto allOf = [](int terms) {
    std::string f = "(&(objectclass=person)";
    char when[32];
    for (int i = 0; i < terms - 2; ++i) {
      snprintf(when, sizeof when, "19700101%02d%02d%02dZ", i / 3600, i / 60 % 60, i % 60);
      f += std::string("(modifyTimestamp>=") + when + ")";
    }
    return f + "(!(cn=Bob)))";
  };
  auto allNot = [](int terms) {
    std::string f = "(&(objectclass=person)";
    for (int i = 0; i < terms - 1; ++i) f += "(!(cn=n" + std::to_string(i) + "))";
    return f + ")";
  };
  // Alternating AND and OR as deep as a filter nests.
  std::string deep = "(cn=Eve)";
  for (int i = 0; i < 399; ++i) deep = (i % 2 ? "(|(cn=Dan)" : "(&(objectclass=person)") + deep + ")";
  std::string nots = "(cn=Eve)";
  for (int i = 0; i < 100; ++i) nots = "(!" + nots + ")";
  const std::vector<std::string> everyone = {"cn=Ann,ou=People,o=Test", "cn=Bob,ou=People,o=Test",
                                             "cn=Cid,ou=People,o=Test", "cn=Dan,ou=People,o=Test",
                                             "cn=Eve,ou=People,o=Test"};
  struct Case {
    const char* name;
    std::string filter;
    int rc;
    std::vector<std::string> dns;
  } cases[] = {
      {"7,000-term OR", anyOf(7000), 0, {everyone[0], everyone[1]}},
      {"7,000-term AND with one NOT", allOf(7000), 0, {everyone[0], everyone[2], everyone[3], everyone[4]}},
      {"1,000-term AND of NOTs", allNot(1000), 0, everyone},
      {"400 levels", deep, 0, {everyone[3], everyone[4]}},
      {"100 NOTs", nots, 0, {everyone[4]}},
      {"7,001-term OR", anyOf(7001), 53, {}},
      {"9,999-term OR", anyOf(9999), 53, {}},
      {"9,999-term AND with one NOT", allOf(9999), 53, {}},
      {"9,999-term AND of NOTs", allNot(9999), 53, {}},
  };
  for (const Case& k : cases) {
    Client c;
    SearchArgs a;
    a.base = "ou=People,o=Test";
    a.scope = 1;
    a.filter = k.filter;
    EXPECT_EQ(k.rc, host_->search(c, a)) << k.name << ": " << c.sent.text;
    std::vector<std::string> got = dns(c);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(k.dns, got) << k.name;
    EXPECT_EQ((std::vector<int>{k.rc}), c.sent.results) << k.name;
    if (k.rc) {
      EXPECT_NE("", c.sent.text) << k.name;
    }
    EXPECT_EQ(0, host_->inUse()) << k.name;
  }
  EXPECT_EQ("", logs.cli()) << "no statement failed in the database";
}

}  // namespace
