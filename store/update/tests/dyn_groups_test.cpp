// Dynamic groups: member URLs kept and refused, membership by URL, the
// registry's upkeep by the updates, and the registry after a rolled-back
// client transaction.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/tests/group_env.h"

namespace {

// Parses LDIF text with str2entry and stamps eid on the result. A failed parse comes back as null.
// The caller owns the entry and frees it with entry_free.
entry* make_entry(const std::string& ldif, unsigned eid = 0) {
  entry* e = str2entry(ldif.c_str(), 1, 0);
  if (e) e->e_id = eid;
  return e;
}

// A refused URL is not an error: addMemberURL answers 0 either way, so only the size of urls()
// tells kept from skipped. Kept URLs show a normalized base: "ou=People,%20o=x" is held as
// "OU=PEOPLE,O=X".
TEST(DynamicGroupUrls, KeptAndSkipped) {
  const struct {
    const char* url;
    bool kept;
    const char* base;
    int scope;
    const char* filter;
  } cases[] = {
      {"ldap:///o=x??sub?(cn=a)", true, "O=X", 2, "(cn=a)"},
      {"ldap:///ou=People,%20o=x?cn,sn?one", true, "OU=PEOPLE,O=X", 1, nullptr},
      {"ldap:///o=x", true, "O=X", 0, nullptr},
      {"ldap://host.example/o=x??sub", false, nullptr, 0, nullptr},
      {"ldap://:389/o=x??sub", false, nullptr, 0, nullptr},
      {"ldaps:///o=x??sub", false, nullptr, 0, nullptr},
      {"ldap:///o=x??bogus", false, nullptr, 0, nullptr},
      {"not a url", false, nullptr, 0, nullptr},
      {"ldap:///not%20a%20dn??sub", false, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new group for each case, so that urls() holds at most the one URL under test.
    DynamicGroup g("CN=G,O=X", 1);
    ASSERT_EQ(g.addMemberURL(c.url), 0);
    ASSERT_EQ(g.urls().size(), c.kept ? 1u : 0u);
    // A skipped URL leaves urls() empty, and reading element 0 below would run past its end.
    if (!c.kept) continue;
    const LDAPURLDesc* d = g.urls()[0];
    EXPECT_STREQ(d->lud_dn, c.base);
    EXPECT_EQ(d->lud_scope, c.scope);
    // Holds for the case that asks for cn,sn as well: the attribute list of a member URL is
    // dropped.
    EXPECT_EQ(d->lud_attrs, nullptr);
    // A null filter in the table means the filter is not checked; it does not demand a null
    // lud_filter.
    if (c.filter) EXPECT_STREQ(d->lud_filter, c.filter);
  }
  // Without a group DN the call answers 90, even for a URL that the table above keeps.
  DynamicGroup nodn(nullptr, 1);
  EXPECT_EQ(nodn.addMemberURL("ldap:///o=x"), 90);
}

// isMember answers 6 for a match and 5 for none. The cases vary scope, filter and base against two
// entries, with several URLs in one group taken as alternatives: one match is enough.
TEST(DynamicGroupUrls, Membership) {
  entry* smith = make_entry("dn: cn=smith,ou=people,o=x\nobjectclass: person\ncn: smith\nsn: smith\n");
  entry* base = make_entry("dn: ou=people,o=x\nobjectclass: organizationalunit\nou: people\n");
  ASSERT_TRUE(smith && base);
  const struct {
    std::vector<const char*> urls;
    entry* e;
    int rc;
  } cases[] = {
      {{"ldap:///o=x??sub?(sn=smith)"}, smith, 6},
      {{"ldap:///o=x??sub?(sn=jones)"}, smith, 5},
      {{"ldap:///o=x??one?(sn=smith)"}, smith, 5},
      {{"ldap:///ou=people,o=x??one"}, smith, 6},
      // No scope: the base entry alone.
      {{"ldap:///ou=people,o=x"}, smith, 5},
      {{"ldap:///ou=people,o=x"}, base, 6},
      // A filter that does not parse matches nothing; the next URL decides.
      {{"ldap:///o=x??sub?(sn=smith", "ldap:///o=y??sub"}, smith, 5},
      {{"ldap:///o=x??sub?(sn=smith", "ldap:///o=x??sub?(cn=smith)"}, smith, 6},
      {{}, smith, 5},
  };
  for (const auto& c : cases) {
    // The last case has no URL at all, so there is no first element to name it by.
    SCOPED_TRACE(c.urls.empty() ? "none" : c.urls[0]);
    DynamicGroup g("CN=G,O=X", 1);
    // The URL with the unclosed filter is accepted here too; its broken filter shows only in the
    // result of isMember.
    for (const char* u : c.urls) ASSERT_EQ(g.addMemberURL(u), 0);
    EXPECT_EQ(g.isMember(c.e), c.rc);
  }
  entry_free(smith);
  entry_free(base);
}

// Fixture with two registrable groups (10 and 11), one without a URL (12) and a static parent
// (20). addGroup writes through conn(0) while the tests load the registry through conn(1), so rows
// have to be committed before a load can see them.
class DynamicRegistry : public grptest::GroupEnv {
 protected:
  DynamicRegistry() {
    loadSchema();
    // Needs the schema loaded above; the table made from it is the one addGroup inserts into.
    oc_ = ldcf_api_attr_get_info("objectclass", 0);
    EXPECT_NE(oc_, nullptr);
    EXPECT_EQ(create_attr_table(oc_, ri(), conn(0)->hdbc, 0), 0);
    commit();
    // The back end only borrows groups_, which is a member of the fixture and must not be deleted
    // through this pointer.
    ri()->dyn_groups = &groups_;
    addEntry(1, -1, "O=X");
    addEntry(2, 1, "CN=SMITH,O=X", "sn: smith\n");
    addGroup(10, "CN=SMITHS,O=X", "GROUPOFURLS", "ldap:///o=x??sub?(sn=smith)");
    addGroup(11, "CN=ALL,O=X", "ORV-DYNAMICGROUP", "ldap:///o=x??sub");
    // Has a dynamic class but no memberURL, so the load leaves it out of the registry.
    addGroup(12, "CN=NOURL,O=X", "GROUPOFURLS", "");
    // A static group that holds the dynamic one.
    addEntry(20, 1, "CN=OUTER,O=X");
    EXPECT_EQ(link(20, 10), 0);
    commit();
  }
  // groups_ is destroyed before the base class is, so the pointer is cleared first and the base
  // teardown cannot reach or delete it.
  ~DynamicRegistry() override { ri()->dyn_groups = nullptr; }

  // A group entry with its class row, committed unless told otherwise.
  void addGroup(unsigned eid, const std::string& ndn, const std::string& cls, const std::string& url,
                bool commit_it = true) {
    // The class is written twice: in the entry text here and as a row of the objectclass table
    // below.
    std::string extra = "objectclass: " + cls + "\n";
    if (!url.empty()) extra += "memberurl: " + url + "\n";
    addEntry(eid, 1, ndn, extra);
    SQLHSTMT st = SQL_NULL_HSTMT;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(conn(0)->hdbc, &st)));
    std::string sql = std::string("INSERT INTO ") + oc_->asi_table_name + " (EID, OBJECTCLASS) VALUES (" +
                      std::to_string(eid) + ", '" + cls + "')";
    ASSERT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql;
    DBXFreeStmt(st, SQL_DROP);
    if (commit_it) commit();
  }

  // Renders each group as "eid dn", such as "10 CN=SMITHS,O=X", in registry order, so comparing
  // two results also compares the order.
  std::vector<std::string> registered() {
    std::vector<std::string> out;
    for (const DynamicGroup* g : groups_.groups()) out.push_back(std::to_string(g->eid()) + " " + g->dn());
    return out;
  }

  asyntaxinfo* oc_ = nullptr;
  DynamicGroups groups_;
};

using Names = std::vector<std::string>;

struct Found {
  std::vector<std::pair<std::string, int>> groups;
  std::string refuse;  // a DN the requester may not see
};
// Callback for addMatchingGroups, with arg pointing to a Found. A refused DN answers 50 and is not
// recorded; the walk treats that as a group to skip and still returns 0.
int collect(_RDBMRequest*, char* dn, int kind, void* arg) {
  auto* f = static_cast<Found*>(arg);
  if (f->refuse == dn) return 50;
  f->groups.emplace_back(dn, kind);
  return 0;
}

// The steps build on each other: each update works on the registry the one before left, from two
// groups down to none.
TEST_F(DynamicRegistry, LoadMatchAndUpkeep) {
  ASSERT_EQ(rdbm_back_dyn_grp_init(be_.be(), conn(1)), 0);
  EXPECT_EQ(registered(), (Names{"10 CN=SMITHS,O=X", "11 CN=ALL,O=X"}));

  entry* smith = make_entry("dn: cn=smith,o=x\nobjectclass: person\nsn: smith\n", 2);
  _RDBMRequest r = request(1);
  Found f;
  ASSERT_EQ(groups_.addMatchingGroups(&r, smith, collect, &f), 0);
  // Kind 3 marks a group whose URL selects smith, kind 4 an ancestor reached through it. OUTER
  // follows SMITHS directly, before the next dynamic group.
  EXPECT_EQ(f.groups, (std::vector<std::pair<std::string, int>>{
                          {"CN=SMITHS,O=X", 3}, {"CN=OUTER,O=X", 4}, {"CN=ALL,O=X", 3}}));
  // The registry lock taken for the walk must be given back by the time it returns.
  EXPECT_EQ(r.dyngroup_lock_count, 0);
  // A group the requester may not see is left out with its ancestors.
  Found hidden;
  hidden.refuse = "CN=SMITHS,O=X";
  ASSERT_EQ(groups_.addMatchingGroups(&r, smith, collect, &hidden), 0);
  EXPECT_EQ(hidden.groups, (std::vector<std::pair<std::string, int>>{{"CN=ALL,O=X", 3}}));

  EID_Set want;
  want.add({10, 3});
  // No group has EID 99; an unknown member of the set does not spoil the match on 10.
  want.add({99, 3});
  EXPECT_EQ(groups_.is_member(&r, want, smith), 6);
  EID_Set none;
  // Group 12 exists in the database but was never registered, so the answer is 5.
  none.add({12, 3});
  EXPECT_EQ(groups_.is_member(&r, none, smith), 5);

  // Losing the dynamic class removes the group though memberURL stays.
  int changed = 0;
  // Same EID and DN as the registered group, now with a static class only.
  entry* g = make_entry("dn: cn=smiths,o=x\nobjectclass: groupofnames\nmemberurl: ldap:///o=x??sub\n", 10);
  ASSERT_EQ(groups_.update(g, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(registered(), (Names{"11 CN=ALL,O=X"}));
  // Renaming an unregistered entry changes nothing.
  changed = 0;
  ldap_escDN* nd = dn_normalize_esc("cn=everyone,o=x");
  // Group 10 was removed by the update above, so this succeeds and leaves changed at 0.
  ASSERT_EQ(groups_.modrdn(10, nd, &changed), 0);
  EXPECT_EQ(changed, 0);
  ASSERT_EQ(groups_.modrdn(11, nd, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(registered(), (Names{"11 CN=EVERYONE,O=X"}));
  changed = 0;
  // The lower-case DN finds the group registered as CN=EVERYONE,O=X.
  EXPECT_EQ(groups_.removeGroup("cn=everyone,o=x", &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(registered(), Names{});
  free_ldap_escDN(&nd);
  entry_free(g);
  entry_free(smith);
}

// A client transaction adds a dynamic group and is rolled back: the
// registry is what the database holds afterwards.
TEST_F(DynamicRegistry, RollbackReloadsFromTheDatabase) {
  ASSERT_EQ(rdbm_back_dyn_grp_init(be_.be(), conn(1)), 0);
  // Left uncommitted so that rollback() below can undo it.
  addGroup(30, "CN=NEW,O=X", "GROUPOFURLS", "ldap:///o=x??sub", false);
  entry* e = make_entry("dn: cn=new,o=x\nobjectclass: groupofurls\nmemberurl: ldap:///o=x??sub\n", 30);
  // The flag passed is the back end's own, not a local: it carries the news of the change to the
  // transaction end.
  ASSERT_EQ(groups_.update(e, &ri()->tran_dyngroups_changed), 0);
  // The same transaction also removes a committed group.
  ASSERT_EQ(groups_.removeGroup("CN=ALL,O=X", &ri()->tran_dyngroups_changed), 0);
  EXPECT_EQ(registered(), (Names{"10 CN=SMITHS,O=X", "30 CN=NEW,O=X"}));
  // Must come before the transaction end, whose reload reads what the database holds at that
  // moment.
  rollback();
  ASSERT_EQ(rdbm_dyn_grps_transaction_end(be_.be(), conn(1), 1), 0);
  EXPECT_EQ(ri()->tran_dyngroups_changed, 0);
  // A second registry, loaded through another connection, gives an independent view of the
  // database to compare with.
  DynamicGroups fresh;
  ASSERT_EQ(fresh.dyn_grps_initialize(be_.be(), conn(2)), 0);
  Names db;
  for (const DynamicGroup* g : fresh.groups()) db.push_back(std::to_string(g->eid()) + " " + g->dn());
  EXPECT_EQ(registered(), db);
  EXPECT_EQ(registered(), (Names{"10 CN=SMITHS,O=X", "11 CN=ALL,O=X"}));
  entry_free(e);
}

// The back end's close deletes a registry hung on it.
TEST_F(DynamicRegistry, CloseDeletesTheRegistry) {
  // On the heap because rdbm_dyn_grps_destroy deletes it; the fixture's groups_ could not stand in
  // here.
  auto* dg = new DynamicGroups;
  ri()->dyn_groups = dg;
  ASSERT_EQ(rdbm_back_dyn_grp_init(be_.be(), conn(1)), 0);
  EXPECT_EQ(dg->groups().size(), 2u);
  // Clearing empties the registry but keeps the object, which the next init fills again.
  EXPECT_EQ(rdbm_back_dyn_grp_clear(be_.be()), 0);
  EXPECT_EQ(dg->groups().size(), 0u);
  ASSERT_EQ(rdbm_back_dyn_grp_init(be_.be(), conn(1)), 0);
  rdbm_dyn_grps_destroy(be_.be());
  EXPECT_EQ(ri()->dyn_groups, nullptr);
  ri()->dyn_groups = &groups_;
}

// Readers scan the registry while it is reloaded: they see the old or the
// new groups, never a freed one.
TEST_F(DynamicRegistry, ReadersDuringReload) {
  // Group 10 selects smith before and after every reload, so any answer but 6 means the reader met
  // a half-built registry.
  ASSERT_EQ(rdbm_back_dyn_grp_init(be_.be(), conn(1)), 0);
  entry* smith = make_entry("dn: cn=smith,o=x\nobjectclass: person\nsn: smith\n", 2);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    EID_Set set;
    set.add({10, 3});
    while (!stop) {
      _RDBMRequest r = request(-1);
      // The reader only counts; the main thread checks the count after the join.
      if (groups_.is_member(&r, set, smith) != 6) ++bad;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Set anew in each round, since the transaction end resets it to 0.
    ri()->tran_dyngroups_changed = 1;
    ASSERT_EQ(rdbm_dyn_grps_transaction_end(be_.be(), conn(1), 1), 0);
  }
  // The reader loops until it sees this, so it has to precede the join; smith is freed only once
  // the reader is done with it.
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  entry_free(smith);
}

}  // namespace
