// orv-allMembers and orv-allGroups returned by searches through the host's
// interface: the groups written by the store's own add operation (so the
// nested-group closure and the dynamic-group registry are kept as in
// service), each search made as one requester.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "store/core/include/pool.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/tests/search_host_env.h"
#include "store/update/tests/mods_builder.h"

namespace {

using searchtest::Client;
using searchtest::SearchArgs;
using searchtest::SearchHost;
using Values = std::vector<std::string>;

constexpr char kAdmin[] = "CN=ADMIN";
constexpr int kAdminType = 0x4, kUserType = 0x1;

// Normal-form DNs of the directory below.
const std::string kAnn = "CN=ANN,OU=CREW,O=TEST", kCid = "CN=CID,OU=CREW,O=TEST", kDot = "CN=DOT,OU=CREW,O=TEST",
                  kEve = "CN=EVE,OU=CREW,O=TEST", kHidden = "CN=HIDDEN,O=TEST", kAbove = "CN=ABOVE,O=TEST",
                  kOpen = "CN=OPEN,O=TEST", kRota = "CN=ROTA,O=TEST", kStaff = "CN=STAFF,O=TEST",
                  kAll = "CN=ALL,O=TEST", kRoster = "CN=ROSTER,O=TEST", kBook = "CN=BOOK,O=TEST",
                  kVisitors = "CN=VISITORS,O=TEST";

class GroupRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("groupread");
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->ri()->next_eid = 1000;
    savedBackends_ = g_backends;
    savedNext_ = host_->be()->be_next;
    host_->be()->be_next = g_backends;
    g_backends = host_->be();  // the member URLs' internal searches reach this store
    Client admin(kAdmin, kAdminType);
    const char* const entries[] = {
        "dn: ou=Crew,o=Test\nobjectclass: organizationalUnit\nou: Crew\n",
        "dn: cn=Ann,ou=Crew,o=Test\nobjectclass: person\ncn: Ann\nsn: Lone\n",
        "dn: cn=Cid,ou=Crew,o=Test\nobjectclass: person\ncn: Cid\nsn: Crew\n",
        "dn: cn=Dot,ou=Crew,o=Test\nobjectclass: person\ncn: Dot\nsn: Crew\n",
        "dn: cn=Eve,ou=Crew,o=Test\nobjectclass: person\ncn: Eve\nsn: Odd\n",
        // Only Cid may read Hidden; Dot reaches Above only through it.
        "dn: cn=Hidden,o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Hidden\n"
        "member: cn=Dot,ou=Crew,o=Test\nmember: cn=Ann,ou=Crew,o=Test\n"
        "aclEntry: access-id:CN=CID,OU=CREW,O=TEST:normal:rsc\n",
        "dn: cn=Above,o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Above\n"
        "member: cn=Cid,ou=Crew,o=Test\norv-memberGroup: cn=Hidden,o=Test\n",
        "dn: cn=Open,o=Test\nobjectclass: groupOfUniqueNames\ncn: Open\nuniquemember: cn=Dot,ou=Crew,o=Test\n",
        "dn: cn=Rota,o=Test\nobjectclass: groupOfUrls\nobjectclass: orv-nestedGroup\ncn: Rota\n"
        "memberURL: ldap:///ou=Crew,o=Test??one?(sn=Crew)\n",
        // Static, nested static and nested dynamic members.
        "dn: cn=Staff,o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Staff\n"
        "member: cn=Eve,ou=Crew,o=Test\norv-memberGroup: cn=Hidden,o=Test\norv-memberGroup: cn=Rota,o=Test\n",
        "dn: cn=All,o=Test\nobjectclass: groupOfUrls\ncn: All\nmemberURL: ldap:///ou=Crew,o=Test??one\n",
        "dn: cn=Plain,o=Test\nobjectclass: organizationalRole\ncn: Plain\n",
        "dn: cn=Roster,o=Test\nobjectclass: groupOfNames\ncn: Roster\nmember: cn=Rota,o=Test\n",
        // Eve may read Fay but not search her entry by sn.
        "dn: ou=Guests,o=Test\nobjectclass: organizationalUnit\nou: Guests\n",
        "dn: cn=Fay,ou=Guests,o=Test\nobjectclass: person\ncn: Fay\nsn: Guest\n"
        "aclEntry: access-id:CN=FAY,OU=GUESTS,O=TEST:normal:rsc\n"
        "aclEntry: access-id:CN=EVE,OU=CREW,O=TEST:normal:rsc:at.sn:deny:s\n",
        "dn: cn=Visitors,o=Test\nobjectclass: groupOfUrls\ncn: Visitors\nmemberURL: ldap:///ou=Guests,o=Test??one?(sn=Guest)\n",
        "dn: cn=Book,o=Test\nobjectclass: groupOfNames\ncn: Book\nmember: cn=Fay,ou=Guests,o=Test\n",
    };
    for (const char* ldif : entries) ASSERT_EQ(add(admin, ldif), 0) << ldif;
  }
  static void TearDownTestSuite() {
    g_backends = savedBackends_;
    host_->be()->be_next = savedNext_;
    delete host_;
    host_ = nullptr;
  }
  void TearDown() override { EXPECT_EQ(0, host_->inUse()) << "a pooled connection was not given back"; }

  // One add as the host hands it over; the store's return code.
  static int add(Client& c, const std::string& ldif) {
    entry* e = str2entry(ldif.c_str(), 0, 0);
    EXPECT_NE(e, nullptr) << ldif;
    if (!e) return -1;
    int rc = host_->request(c, OP_TAG_ADD, e->e_dn, host_->be()->be_add,
                            [&](slapi_pblock* pb) { slapi_pblock_set(pb, SLAPI_ADD_ENTRY, e); });
    entry_free(e);
    return rc;
  }

  // A search as the requester: the store's code, what was sent.
  struct Result {
    int rc = -1;
    std::vector<int> results;
    std::vector<searchtest::Sent::Entry> entries;
  };
  static Result search(const std::string& requester, int userType, const std::string& base, int scope,
                       const std::vector<std::string>& attrs, const std::string& filter = "(objectclass=*)") {
    Client c(requester.empty() ? nullptr : requester.c_str(), requester.empty() ? 0 : userType);
    SearchArgs a;
    a.base = base;
    a.scope = scope;
    a.filter = filter;
    a.attrs = attrs;
    a.attrsGiven = true;
    Result r;
    r.rc = host_->search(c, a);
    r.results = c.sent.results;
    r.entries = c.sent.entries;
    return r;
  }

  // The values of type in the one entry sent, in normal form, sorted.
  static Values normalised(const Result& r, const char* type) {
    EXPECT_EQ(r.entries.size(), 1u);
    Values out;
    if (r.entries.size() != 1) return out;
    for (const std::string& v : r.entries[0].values(type)) {
      ldap_escDN* d = dn_normalize_esc(v.c_str());
      out.push_back(d && d->ndn ? d->ndn : v);
      free_ldap_escDN(&d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static SearchHost* host_;
  static _Backend* savedBackends_;
  static _Backend* savedNext_;
};
SearchHost* GroupRead::host_ = nullptr;
_Backend* GroupRead::savedBackends_ = nullptr;
_Backend* GroupRead::savedNext_ = nullptr;

// What each requester sees of a group's members and an entry's groups:
// a group whose members the requester may not read gives none of them,
// and is left out of orv-allGroups with the ancestors reached only
// through it; an ancestor also reached through a readable group stays.
TEST_F(GroupRead, ComputedValuesAsEachRequesterMayReadThem) {
  struct Case {
    const char* name;
    const char* requester;
    int userType;
    std::string base;
    const char* type;
    Values values;
  } cases[] = {
      {"static, nested static and nested dynamic members", kAdmin, kAdminType, "cn=Staff,o=Test", "orv-allMembers",
       {kAnn, kCid, kDot, kEve}},
      {"a nested group the requester may read", kCid.c_str(), kUserType, "cn=Staff,o=Test", "orv-allMembers",
       {kAnn, kCid, kDot, kEve}},
      {"a nested group the requester may not read", kDot.c_str(), kUserType, "cn=Staff,o=Test", "orv-allMembers",
       {kCid, kDot, kEve}},
      {"anonymous", "", 0, "cn=Staff,o=Test", "orv-allMembers", {kCid, kDot, kEve}},
      {"uniquemember values", kDot.c_str(), kUserType, "cn=Open,o=Test", "orv-allMembers", {kDot}},
      {"a dynamic group without a filter", kAdmin, kAdminType, "cn=All,o=Test", "orv-allMembers",
       {kAnn, kCid, kDot, kEve}},
      // Dot: member of Hidden (below Above and Staff), uniquemember of
      // Open, selected by Rota (below Staff) and All.
      {"every group", kAdmin, kAdminType, "cn=Dot,ou=Crew,o=Test", "orv-allGroups",
       {kAbove, kAll, kHidden, kOpen, kRota, kStaff}},
      {"a requester who may read every group", kCid.c_str(), kUserType, "cn=Dot,ou=Crew,o=Test", "orv-allGroups",
       {kAbove, kAll, kHidden, kOpen, kRota, kStaff}},
      {"a hidden group and its ancestor left out", kDot.c_str(), kUserType, "cn=Dot,ou=Crew,o=Test",
       "orv-allGroups", {kAll, kOpen, kRota, kStaff}},
      {"a group in a group", kAdmin, kAdminType, "cn=Rota,o=Test", "orv-allGroups", {kRoster}},
      // A dynamic group shows only to a requester who may search the
      // entry with its URL's filter.
      {"groups of an entry the requester may search", "CN=FAY,OU=GUESTS,O=TEST", kUserType,
       "cn=Fay,ou=Guests,o=Test", "orv-allGroups", {kBook, kVisitors}},
      {"groups of an entry the requester may not search by the URL filter", kEve.c_str(), kUserType,
       "cn=Fay,ou=Guests,o=Test", "orv-allGroups", {kBook}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Result r = search(k.requester, k.userType, k.base, 0, {"cn", k.type});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.results, (std::vector<int>{0}));
    EXPECT_EQ(normalised(r, k.type), k.values);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_TRUE(r.entries[0].has("cn"));
    // The computed values come only for the type named.
    EXPECT_FALSE(r.entries[0].has(strcasecmp(k.type, "orv-allMembers") == 0 ? "orv-allGroups" : "orv-allMembers"));
    // Neither are the member values themselves returned unless named.
    EXPECT_FALSE(r.entries[0].has("member"));
  }
}

// An entry neither group nor member gets no values; the computed types
// come only when named ("*" and "+" do not compute them).
TEST_F(GroupRead, NoValuesUnlessNamedAndApplicable) {
  struct Case {
    const char* name;
    std::string base;
    std::vector<std::string> attrs;
  } cases[] = {
      {"not a group", "cn=Plain,o=Test", {"orv-allMembers", "orv-allGroups"}},
      {"all user attributes", "cn=Staff,o=Test", {"*"}},
      {"all operational attributes", "cn=Staff,o=Test", {"*", "+"}},
      {"no attribute list", "cn=Staff,o=Test", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(kAdmin, kAdminType);
    SearchArgs a;
    a.base = k.base;
    a.scope = 0;
    a.attrs = k.attrs;
    a.attrsGiven = !k.attrs.empty();
    EXPECT_EQ(host_->search(c, a), 0);
    ASSERT_EQ(c.sent.entries.size(), 1u);
    EXPECT_FALSE(c.sent.entries[0].has("orv-allMembers"));
    EXPECT_FALSE(c.sent.entries[0].has("orv-allGroups"));
  }
}

// A subtree search computes the values for every entry it sends, each
// entry its own; the entries in the entry cache keep none of them (a
// later search naming every type sees none).
TEST_F(GroupRead, EverySentEntryGetsItsOwnValuesAndTheCacheNone) {
  Result r = search(kAdmin, kAdminType, "o=Test", 2, {"orv-allMembers", "orv-allGroups"},
                    "(|(cn=Staff)(cn=Rota)(cn=Dot)(cn=Plain))");
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(r.entries.size(), 4u);
  std::map<std::string, std::pair<size_t, size_t>> counts;  // DN -> members, groups
  for (const auto& e : r.entries) {
    ldap_escDN* d = dn_normalize_esc(e.dn.c_str());
    counts[d && d->ndn ? d->ndn : e.dn] = {e.values("orv-allMembers").size(), e.values("orv-allGroups").size()};
    free_ldap_escDN(&d);
  }
  const std::map<std::string, std::pair<size_t, size_t>> want{
      {kStaff, {4, 0}}, {kRota, {2, 1}}, {kDot, {0, 6}}, {"CN=PLAIN,O=TEST", {0, 0}}};
  EXPECT_EQ(counts, want);

  // The same entries again, straight from the cache.
  Client c(kAdmin, kAdminType);
  SearchArgs a;
  a.base = "o=Test";
  a.filter = "(|(cn=Staff)(cn=Rota)(cn=Dot)(cn=Plain))";
  a.attrs = {"*", "+"};
  a.attrsGiven = true;
  EXPECT_EQ(host_->search(c, a), 0);
  ASSERT_EQ(c.sent.entries.size(), 4u);
  for (const auto& e : c.sent.entries) {
    EXPECT_FALSE(e.has("orv-allMembers")) << e.dn;
    EXPECT_FALSE(e.has("orv-allGroups")) << e.dn;
  }
  for (const std::string& dn : {kStaff, kRota, kDot}) {
    uint32_t eid = DN_CACHE_NO_EID;
    entry* cached = nullptr;
    Client reader(kAdmin, kAdminType);
    Operation op;
    _RDBMRequest req{};
    ASSERT_TRUE(FillRDBMRequest(&req, host_->be(), &reader.conn, &op));
    std::string ndn = dn;
    ASSERT_EQ(dn_cache_map_entry_locked(ndn.data(), &eid, &cached, nullptr, &req, &DnCacheOptions::Default()), 0);
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(cached->e_flags & ENTRY_FLAG_CACHED) << dn;
    EXPECT_EQ(attr_find(cached, "orv-allmembers", 0, nullptr), nullptr) << dn;
    EXPECT_EQ(attr_find(cached, "orv-allgroups", 0, nullptr), nullptr) << dn;
    entry_cache_release_entry_lock(host_->ri(), eid, &cached, 0);
    if (req.hdbc_entry) give_connection_back_to_pool(host_->ri(), req.hdbc_entry, &reader.conn, &req, 0);
  }
}

// Members added to a group live in their value table, not in the cached
// entry: orv-allMembers alone still reads them all.
TEST_F(GroupRead, MembersKeptOnlyInTheValueTable) {
  Client admin(kAdmin, kAdminType);
  ASSERT_EQ(add(admin, "dn: cn=Grown,o=Test\nobjectclass: groupOfNames\ncn: Grown\nmember: cn=Ann,ou=Crew,o=Test\n"), 0);
  // Read once so the cache holds the entry, then grow the group.
  ASSERT_EQ(search(kAdmin, kAdminType, "cn=Grown,o=Test", 0, {"cn"}).entries.size(), 1u);
  updtest::Mods mods{{LDAP_MOD_ADD, "member", {"cn=Eve,ou=Crew,o=Test", "cn=Cid,ou=Crew,o=Test"}}};
  ASSERT_EQ(host_->request(admin, OP_TAG_MODIFY, "cn=Grown,o=Test", host_->be()->be_modify,
                           [&](slapi_pblock* pb) { slapi_pblock_set(pb, SLAPI_MODIFY_MODS, mods.head()); }),
            0);
  Result r = search(kDot, kUserType, "cn=Grown,o=Test", 0, {"orv-allMembers"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(normalised(r, "orv-allMembers"), (Values{kAnn, kCid, kEve}));
  EXPECT_FALSE(r.entries.empty() || r.entries[0].has("member"));
}

// A filter on a computed type matches nothing, as one on a type no entry
// holds: no entry and result 0, also for presence and under AND/OR; its
// negation is undefined as well, while an OR with a stored type decides
// by the stored one.
TEST_F(GroupRead, FiltersOnComputedTypesMatchNothing) {
  const struct {
    const char* filter;
    Values entries;
  } cases[] = {
      {"(orv-allMembers=cn=Cid,ou=Crew,o=Test)", {}},
      {"(orv-allMembers=*)", {}},
      {"(orv-allGroups=*)", {}},
      {"(orv-allGroups=cn=Staff,o=Test)", {}},
      {"(orv-allGroups=cn=St*)", {}},
      {"(!(orv-allGroups=*))", {}},
      {"(&(objectclass=person)(orv-allGroups=*))", {}},
      {"(|(sn=Lone)(orv-allMembers=*))", {kAnn}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    Result r = search(kAdmin, kAdminType, "o=Test", 2, {"cn"}, k.filter);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.results, (std::vector<int>{0}));
    Values dns;
    for (const auto& e : r.entries) {
      ldap_escDN* d = dn_normalize_esc(e.dn.c_str());
      dns.push_back(d && d->ndn ? d->ndn : e.dn);
      free_ldap_escDN(&d);
    }
    EXPECT_EQ(dns, k.entries);
  }
  // A base search tests the entry in memory: the same answer.
  Result base = search(kAdmin, kAdminType, "cn=Staff,o=Test", 0, {"cn"}, "(orv-allMembers=*)");
  EXPECT_EQ(base.rc, 0);
  EXPECT_TRUE(base.entries.empty());
}

// A member URL whose internal search hits the size limit: the entry goes
// out with the members that search returned and its orv-allGroups whole,
// and the search ends with 4 (the client knows the values are partial).
TEST_F(GroupRead, MemberUrlOverTheInternalSizeLimit) {
  struct Case {
    const char* name;
    std::string base;
    int limit;
    int rc;
    size_t members;
    Values among, groups;
  } cases[] = {
      {"no filter, 2 of 4", "cn=All,o=Test", 2, 4, 2, {kAnn, kCid, kDot, kEve}, {}},
      {"a filter, 1 of 2", "cn=Rota,o=Test", 1, 4, 1, {kCid, kDot}, {kRoster}},
      {"within the limit", "cn=Rota,o=Test", 2, 0, 2, {kCid, kDot}, {kRoster}},
  };
  const int saved = g_InternalSearchLimit;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g_InternalSearchLimit = k.limit;
    Result r = search(kAdmin, kAdminType, k.base, 0, {"orv-allMembers", "orv-allGroups"});
    g_InternalSearchLimit = saved;
    EXPECT_EQ(r.rc, k.rc);
    ASSERT_EQ(r.entries.size(), 1u);
    const Values got = normalised(r, "orv-allMembers");
    EXPECT_EQ(got.size(), k.members);
    for (const std::string& v : got) EXPECT_NE(std::find(k.among.begin(), k.among.end(), v), k.among.end()) << v;
    EXPECT_EQ(normalised(r, "orv-allGroups"), k.groups);
  }
}

// Reads of the computed values while the groups they walk are modified:
// each side finishes (no read waits on a group entry while holding what
// the modify needs next).
TEST_F(GroupRead, ReadsBesideModifiesOfTheGroups) {
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, modifies{0}, readFailures{0}, modifyFailures{0};
  std::thread reader([&] {
    for (int i = 0; i < 150 && !stop; ++i) {
      Result m = search(kAdmin, kAdminType, "cn=Staff,o=Test", 0, {"orv-allMembers"});
      Result g = search(kDot, kUserType, "cn=Dot,ou=Crew,o=Test", 0, {"orv-allGroups"});
      if (m.rc != 0 || g.rc != 0) ++readFailures;
      ++reads;
    }
  });
  std::thread modifier([&] {
    Client admin(kAdmin, kAdminType);
    for (int i = 0; i < 150 && !stop; ++i) {
      for (const char* dn : {"cn=Rota,o=Test", "cn=Hidden,o=Test"}) {
        updtest::Mods mods{{LDAP_MOD_REPLACE, "description", {"round " + std::to_string(i)}}};
        if (host_->request(admin, OP_TAG_MODIFY, dn, host_->be()->be_modify,
                           [&](slapi_pblock* pb) { slapi_pblock_set(pb, SLAPI_MODIFY_MODS, mods.head()); }) != 0)
          ++modifyFailures;
      }
      ++modifies;
    }
  });
  // Both sides stuck means neither count moves again.
  if (!searchtest::waitWhileMoving([&] { return reads + modifies; }, 300)) {
    ADD_FAILURE() << "stuck after " << reads << " reads and " << modifies << " modifies";
    std::_Exit(1);  // the threads cannot be joined
  }
  stop = true;
  reader.join();
  modifier.join();
  EXPECT_EQ(readFailures, 0);
  EXPECT_EQ(modifyFailures, 0);
}

// orv-allGroups read by an ordinary user, whose right to search the member
// URL's filter rests on a static group: the access check walks that group
// while modifies of it (which hold its entry and then update the
// dynamic-group registry) run beside; each side finishes.
TEST_F(GroupRead, AccessCheckedGroupReadsBesideModifiesOfTheRequestersGroup) {
  Client admin(kAdmin, kAdminType);
  const char* const entries[] = {
      "dn: ou=Lock,o=Test\nobjectclass: organizationalUnit\nou: Lock\n"
      "aclEntry: group:CN=READERS,OU=LOCK,O=TEST:normal:rsc\n",
      "dn: cn=Reader,ou=Lock,o=Test\nobjectclass: person\ncn: Reader\nsn: R\n",
      "dn: cn=Target,ou=Lock,o=Test\nobjectclass: person\ncn: Target\nsn: Target\n",
      "dn: cn=Readers,ou=Lock,o=Test\nobjectclass: groupOfNames\ncn: Readers\nmember: cn=Reader,ou=Lock,o=Test\n",
      "dn: cn=Picked,ou=Lock,o=Test\nobjectclass: groupOfUrls\ncn: Picked\n"
      "memberURL: ldap:///ou=Lock,o=Test??one?(sn=Target)\n",
  };
  for (const char* ldif : entries) ASSERT_EQ(add(admin, ldif), 0) << ldif;
  const std::string reader = "CN=READER,OU=LOCK,O=TEST";
  Result first = search(reader, kUserType, "cn=Target,ou=Lock,o=Test", 0, {"orv-allGroups"});
  ASSERT_EQ(first.rc, 0);
  ASSERT_EQ(normalised(first, "orv-allGroups"), (Values{"CN=PICKED,OU=LOCK,O=TEST"}));

  const int rounds = 150;
  std::atomic<int> reads{0}, modifies{0}, readFailures{0}, modifyFailures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        Result r = search(reader, kUserType, "cn=Target,ou=Lock,o=Test", 0, {"orv-allGroups"});
        if (r.rc != 0 || r.entries.size() != 1 || r.entries[0].values("orv-allGroups").size() != 1) ++readFailures;
        ++reads;
      }
    });
  std::thread modifier([&] {
    Client c(kAdmin, kAdminType);
    for (int i = 0; i < rounds; ++i) {
      updtest::Mods mods{{LDAP_MOD_REPLACE, "description", {"round " + std::to_string(i)}}};
      if (host_->request(c, OP_TAG_MODIFY, "cn=Readers,ou=Lock,o=Test", host_->be()->be_modify,
                         [&](slapi_pblock* pb) { slapi_pblock_set(pb, SLAPI_MODIFY_MODS, mods.head()); }) != 0)
        ++modifyFailures;
      ++modifies;
    }
  });
  // Both sides stuck means neither count moves again.
  if (!searchtest::waitWhileMoving([&] { return reads + modifies; }, 3 * rounds)) {
    ADD_FAILURE() << "stuck after " << reads << " reads and " << modifies << " modifies";
    std::_Exit(1);  // the threads cannot be joined
  }
  for (std::thread& t : readers) t.join();
  modifier.join();
  EXPECT_EQ(readFailures, 0);
  EXPECT_EQ(modifyFailures, 0);
  for (const char* dn : {"cn=Picked,ou=Lock,o=Test", "cn=Readers,ou=Lock,o=Test", "cn=Target,ou=Lock,o=Test",
                         "cn=Reader,ou=Lock,o=Test", "ou=Lock,o=Test"})
    EXPECT_EQ(host_->request(admin, OP_TAG_DELETE, dn, host_->be()->be_delete, [](slapi_pblock*) {}), 0) << dn;
}

// As many orv-allMembers searches at once as the pool has connections,
// and more: each holds its pooled connection while the member URLs'
// internal searches run; every search finishes, and with its values.
TEST_F(GroupRead, ConcurrentMemberReadsBeyondThePoolSize) {
  const int threads = host_->ri()->nconnections + 2, rounds = 20;
  ASSERT_GT(threads, 2);
  std::atomic<int> done{0}, failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        Result r = search(kAdmin, kAdminType, "cn=Staff,o=Test", 0, {"orv-allMembers"});
        if (r.rc != 0 || r.entries.size() != 1 || r.entries[0].values("orv-allMembers").size() != 4) ++failures;
        ++done;
      }
    });
  // Readers all waiting for a connection never move again.
  if (!searchtest::waitWhileMoving([&] { return done.load(); }, threads * rounds)) {
    ADD_FAILURE() << "stuck after " << done << " of " << threads * rounds << " searches";
    std::_Exit(1);  // the threads cannot be joined
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(host_->inUse(), 0);
}

}  // namespace
