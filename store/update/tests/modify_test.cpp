// The modify operation through the host's interface: the store loaded as
// a plug-in and started on a test database, requests handed over in a
// parameter block, the results the store sends recorded by the client's
// senders, and the tables read back.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/host/include/srv_registries.h"
#include "platform/host/include/slap_records.h"
#include "platform/host/include/host_operation.h"
#include "platform/qx7/include/sqlcli.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/tests/search_host_env.h"
#include "store/update/include/admin_groups.h"
#include "store/update/tests/injected_deadlock.h"
#include "store/update/tests/mods_builder.h"

namespace {

using searchtest::Client;
using searchtest::SearchArgs;
using searchtest::SearchHost;
using updtest::Mods;
using Rows = std::vector<std::vector<std::string>>;

constexpr char kAdmin[] = "CN=ADMIN";

// How a request reaches the store besides its modifications.
struct Request {
  bool replicated = false;
  std::string base_ts, modify_ts;  // the supplier's T0 and T1
  bool in_txn = false;
};

class ModifyOp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("modifyop");
    ldcf_api_set_schema_check(2);
    // The host's unique-attribute record, as the server makes it at start.
    if (!getUAInfoCB()) createUAInfoCB();
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->add(101, 100, "ou=People,o=Test", "objectclass: organizationalUnit\nou: People\n");
    host_->add(110, 101, "cn=Ann,ou=People,o=Test",
               "objectclass: person\nobjectclass: organizationalPerson\ncn: Ann\nsn: Adams\ndescription: first\ndescription: second\n");
    host_->add(111, 101, "cn=Bob,ou=People,o=Test", "objectclass: person\nobjectclass: organizationalPerson\ncn: Bob\nsn: Brown\n");
    host_->add(120, 100, "cn=Staff,o=Test",
               "objectclass: groupOfNames\ncn: Staff\nmember: cn=Ann,ou=People,o=Test\n");
    host_->add(130, 2, "cn=uniqueattributes,cn=localhost",
               "objectclass: container\nobjectclass: orv-uniqueAttributes\ncn: uniqueattributes\n");
    host_->add(200, -1, "cn=orvpolicies", "objectclass: container\ncn: orvpolicies\n");
    host_->add(201, 200, "globalGroupName=GlobalAdminGroup,cn=orvpolicies",
               "objectclass: orv-globalAdminGroup\nglobalGroupName: GlobalAdminGroup\n");
  }
  static void TearDownTestSuite() {
    ldcf_api_set_schema_check(1);
    delete host_;
    host_ = nullptr;
  }
  void TearDown() override { EXPECT_EQ(0, host_->inUse()) << "a pooled connection was not given back"; }

  // One modify as the host hands it over; the store's return code. The
  // result the client got is in c.sent.
  static int modify(Client& c, const std::string& dn, const Mods& mods, const Request& r = {},
                    slapi_pblock** keep = nullptr) {
    Operation op;
    op.o_tag = OP_TAG_MODIFY;
    op.o_user_type = c.userType;
    op.o_superuser = 0;
    op.o_dn = c.dn.empty() ? nullptr : strdup(c.dn.c_str());
    op.o_repl = r.replicated ? 1 : 0;
    op.o_txn = r.in_txn ? 1 : 0;
    if (!r.base_ts.empty()) op.o_base_timestamp = strdup(r.base_ts.c_str());
    if (!r.modify_ts.empty()) op.o_modify_timestamp = strdup(r.modify_ts.c_str());
    ldap_escDN* esc = dn_normalize_esc(dn.c_str());
    char* ndn = strdup(esc && esc->ndn ? esc->ndn : dn.c_str());
    free_ldap_escDN(&esc);
    int mdsa = 0;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, host_->be());
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn);
    slapi_pblock_set(pb, SLAPI_MODIFY_MODS, mods.head());
    slapi_pblock_set(pb, SLAPI_REQCONTROLS, nullptr);
    slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &mdsa);
    slapi_set_thread_backend(host_->be());
    int rc = host_->be()->be_modify(pb);
    slapi_set_thread_backend(nullptr);
    respControls_.clear();
    for (LDAPControl** p = op.o_resp_ctrls; p && *p; ++p) respControls_.push_back((*p)->ldctl_oid);
    if (keep)
      *keep = pb;
    else
      slapi_pblock_destroy(pb);
    free(ndn);
    op.cleanUp();
    return rc;
  }

  // The values of one attribute as a search returns them now.
  static std::vector<std::string> read(const std::string& dn, const std::string& type) {
    Client c(kAdmin, 0x4);
    SearchArgs a;
    a.base = dn;
    a.scope = 0;
    EXPECT_EQ(host_->search(c, a), 0);
    return c.sent.entries.empty() ? std::vector<std::string>{} : c.sent.entries[0].values(type);
  }

  // Everything the store keeps of an entry: its row, its value rows in every
  // table the test uses, its access-control rows.
  static std::string snapshot(int eid) {
    std::string out;
    const std::string id = std::to_string(eid);
    auto take = [&](const std::string& sql) {
      for (const auto& row : host_->db().rows(sql)) {
        for (const auto& f : row) out += f + "|";
        out += "\n";
      }
    };
    take("SELECT modifier, modify_timestamp, replace(entrydata, E'\\n', '~') FROM " + table(RDBM_SYS_ENTRY) +
         " WHERE eid = " + id);
    for (const char* t : {"cn", "sn", "description", "objectclass", "member", "title"}) {
      asyntaxinfo* i = ldcf_api_attr_get_info(t, 0);
      if (!i || !i->asi_table_name) continue;
      host_->ensureTable(i);
      take(std::string("SELECT * FROM ") + i->asi_table_name + " WHERE eid = " + id + " ORDER BY 2");
    }
    take("SELECT * FROM " + table(RDBM_SYS_ACLPERM) + " WHERE eid = " + id + " ORDER BY 2, 3");
    take("SELECT * FROM " + table(RDBM_SYS_SRC) + " WHERE eid = " + id);
    return out;
  }

  static std::string table(int slot) { return host_->ri()->sys_tables[slot]; }
  static Rows rows(const std::string& sql) { return host_->db().rows(sql); }

  static SearchHost* host_;
  static std::vector<std::string> respControls_;
};
SearchHost* ModifyOp::host_ = nullptr;
std::vector<std::string> ModifyOp::respControls_;

// What a modify costs the database: one description replaced (the load
// program's modify), the statements already prepared: the entry row, the
// old values out, the new one in, the commit.
TEST_F(ModifyOp, RoundTripsOfAModify) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(modify(c, "cn=Bob,ou=People,o=Test", Mods{{LDAP_MOD_REPLACE, "description", {"rt0"}}}), 0);
  ASSERT_EQ(modify(c, "cn=Bob,ou=People,o=Test", Mods{{LDAP_MOD_REPLACE, "description", {"rt1"}}}), 0);
  const unsigned long long trips = qx7RoundTrips();
  ASSERT_EQ(modify(c, "cn=Bob,ou=People,o=Test", Mods{{LDAP_MOD_REPLACE, "description", {"rt2"}}}), 0);
  EXPECT_LE(qx7RoundTrips() - trips, 4u);
  EXPECT_EQ(read("cn=Bob,ou=People,o=Test", "description"), (std::vector<std::string>{"rt2"}));
}

// The refusals, each with its one final result, and the entry unchanged
// in the database and in what a search returns.
TEST_F(ModifyOp, RefusalsLeaveTheEntryAsItWas) {
  const struct {
    const char* what;
    const char* dn;
    Mods mods;
    int rc;
    const char* matched;
  } cases[] = {
      {"value already there", "cn=Ann,ou=People,o=Test",
       {{LDAP_MOD_ADD, "title", {"Chief"}}, {LDAP_MOD_ADD, "description", {"FIRST"}}}, 20, ""},
      {"value not there", "cn=Ann,ou=People,o=Test",
       {{LDAP_MOD_REPLACE, "title", {"Chief"}}, {LDAP_MOD_DELETE, "description", {"third"}}}, 16, ""},
      {"required attribute removed", "cn=Ann,ou=People,o=Test", {{LDAP_MOD_DELETE, "sn", {}}}, 65, ""},
      {"naming value removed", "cn=Ann,ou=People,o=Test", {{LDAP_MOD_REPLACE, "cn", {"Anna"}}}, 67, ""},
      {"unknown type", "cn=Ann,ou=People,o=Test", {{LDAP_MOD_ADD, "noSuchType", {"x"}}}, 16, ""},
      {"into the identity-mapping data", "ou=People,o=Test", {{LDAP_MOD_ADD, "objectclass", {"orv-ejxDomain"}},
       {LDAP_MOD_ADD, "cn", {"people"}}}, 53, ""},
      {"last member of a group", "cn=Staff,o=Test", {{LDAP_MOD_DELETE, "member", {}}}, 65, ""},
      {"no such entry", "cn=Nobody,ou=People,o=Test", {{LDAP_MOD_ADD, "title", {"x"}}}, 32, "ou=People,o=Test"},
      {"cn=localhost beyond its ACL", "cn=localhost", {{LDAP_MOD_ADD, "description", {"x"}}}, 64, ""},
      {"the key entry", "cn=crypto,cn=localhost", {{LDAP_MOD_ADD, "description", {"x"}}}, 64, ""},
      {"the administration group beyond member", "globalGroupName=GlobalAdminGroup,cn=orvpolicies",
       {{LDAP_MOD_ADD, "member", {"cn=Bob,ou=People,o=Test"}}, {LDAP_MOD_ADD, "description", {"x"}}}, 53, ""},
  };
  const std::string ann = snapshot(110), staff = snapshot(120), group = snapshot(201), people = snapshot(101);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c(kAdmin, 0x4);
    EXPECT_EQ(modify(c, k.dn, k.mods), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    EXPECT_EQ(c.sent.matched, k.matched);
    EXPECT_EQ(snapshot(110), ann);
    EXPECT_EQ(snapshot(120), staff);
    EXPECT_EQ(snapshot(201), group);
    EXPECT_EQ(snapshot(101), people);
    EXPECT_EQ(read("cn=Ann,ou=People,o=Test", "description"), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(read("cn=Ann,ou=People,o=Test", "title").empty());
  }
  // A requester without write access: 50, nothing changed.
  Client anonymous;
  EXPECT_EQ(modify(anonymous, "cn=Bob,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "title", {"x"}}}), 50);
  EXPECT_TRUE(read("cn=Bob,ou=People,o=Test", "title").empty());
  // The password policy's state is not the requester's to write.
  Client user("cn=Bob,ou=People,o=Test", 0x1);
  EXPECT_EQ(modify(user, "cn=Bob,ou=People,o=Test",
                   Mods{{LDAP_MOD_ADD, "title", {"x"}}, {LDAP_MOD_REPLACE, "pwdReset", {"TRUE"}}}),
            65);
  EXPECT_EQ(user.sent.results, (std::vector<int>{65}));
  EXPECT_TRUE(read("cn=Bob,ou=People,o=Test", "title").empty());
}

// New values against their types: a value its syntax refuses (21), a value
// equal under the equality rule to another (20), a second value of a
// single-valued type (19); nothing changes. slapd answers these the same.
TEST_F(ModifyOp, ValuesHoldToTheirTypes) {
  const struct {
    const char* what;
    const char* dn;
    Mods mods;
    int rc;
  } cases[] = {
      {"empty description", "cn=Ann,ou=People,o=Test", {{LDAP_MOD_REPLACE, "description", {""}}}, 21},
      {"telephone number with #", "cn=Ann,ou=People,o=Test", {{LDAP_MOD_ADD, "telephoneNumber", {"555#1"}}}, 21},
      {"member that is no DN", "cn=Staff,o=Test", {{LDAP_MOD_ADD, "member", {"nobody"}}}, 21},
      {"description in other case and spacing", "cn=Ann,ou=People,o=Test",
       {{LDAP_MOD_ADD, "description", {"  FIRST "}}}, 20},
      {"two equal telephone numbers", "cn=Ann,ou=People,o=Test",
       {{LDAP_MOD_ADD, "telephoneNumber", {"+1 555 0071", "+1-555-0071"}}}, 20},
      {"replace by two equal values", "cn=Ann,ou=People,o=Test",
       {{LDAP_MOD_REPLACE, "description", {"dup", "DUP"}}}, 20},
      {"two seeAlso DNs differing in case", "cn=Ann,ou=People,o=Test",
       {{LDAP_MOD_ADD, "seeAlso", {"cn=Bob,ou=People,o=Test", "CN=BOB, OU=PEOPLE, O=TEST"}}}, 20},
      {"member already there in other case and spacing", "cn=Staff,o=Test",
       {{LDAP_MOD_ADD, "member", {"CN=ANN, OU=PEOPLE, O=TEST"}}}, 20},
      {"second displayName", "cn=Ann,ou=People,o=Test",
       {{LDAP_MOD_ADD, "objectclass", {"inetOrgPerson"}}, {LDAP_MOD_ADD, "displayName", {"a", "b"}}}, 19},
  };
  const std::string ann = snapshot(110), staff = snapshot(120);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c(kAdmin, 0x4);
    EXPECT_EQ(modify(c, k.dn, k.mods), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    EXPECT_EQ(snapshot(110), ann);
    EXPECT_EQ(snapshot(120), staff);
  }
  // A second displayName added to one already there: 19 as well.
  Client c(kAdmin, 0x4);
  ASSERT_EQ(modify(c, "cn=Bob,ou=People,o=Test",
                   Mods{{LDAP_MOD_ADD, "objectclass", {"inetOrgPerson"}}, {LDAP_MOD_ADD, "displayName", {"a"}}}),
            0);
  const std::string bob = snapshot(111);
  EXPECT_EQ(modify(c, "cn=Bob,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "displayName", {"b"}}}), 19);
  EXPECT_EQ(snapshot(111), bob);
  EXPECT_EQ(read("cn=Bob,ou=People,o=Test", "displayName"), (std::vector<std::string>{"a"}));
}

// A missing entry below a referral: the referral goes back (10, sent by the
// referral scan); with ManageDsaIT or without a referral: 32.
TEST_F(ModifyOp, MissingEntryBelowAReferral) {
  host_->addReferral("ou=Remote,o=Test", "ldap://remote.example/ou=Remote,o=Test");
  Client c(kAdmin, 0x4);
  EXPECT_EQ(modify(c, "cn=Far,ou=Remote,o=Test", Mods{{LDAP_MOD_ADD, "title", {"x"}}}), 10);
  EXPECT_EQ(c.sent.results, (std::vector<int>{10}));
  Client d(kAdmin, 0x4);
  EXPECT_EQ(modify(d, "cn=Near,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "title", {"x"}}}), 32);
  EXPECT_EQ(d.sent.matched, "ou=People,o=Test");  // as written
}

// A request without changes is valid: success and nothing written; on a
// missing entry it is refused as any modify is.
TEST_F(ModifyOp, RequestWithoutChanges) {
  const struct {
    const char* what;
    const char* dn;
    int rc;
    const char* matched;
  } cases[] = {
      {"an entry", "cn=Ann,ou=People,o=Test", 0, ""},
      {"a group", "cn=Staff,o=Test", 0, ""},
      {"no such entry", "cn=Nobody,ou=People,o=Test", 32, "ou=People,o=Test"},
  };
  const std::string ann = snapshot(110), staff = snapshot(120);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c(kAdmin, 0x4);
    EXPECT_EQ(modify(c, k.dn, Mods{}), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    EXPECT_EQ(c.sent.matched, k.matched);
    EXPECT_EQ(snapshot(110), ann);
    EXPECT_EQ(snapshot(120), staff);
  }
}

// A change reaches the entry row, the value tables and the next read; the
// modifier and time follow the requester.
TEST_F(ModifyOp, ChangesReachRowsTablesAndReads) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(modify(c, "cn=Bob,ou=People,o=Test",
                   Mods{{LDAP_MOD_ADD, "title", {"Clerk"}},
                        {LDAP_MOD_REPLACE, "description", {"new one", "new two"}},
                        {LDAP_MOD_ADD, "objectclass", {"top"}}}),
            0);
  EXPECT_EQ(c.sent.results, (std::vector<int>{0}));
  EXPECT_EQ(read("cn=Bob,ou=People,o=Test", "title"), (std::vector<std::string>{"Clerk"}));
  EXPECT_EQ(read("cn=Bob,ou=People,o=Test", "description"), (std::vector<std::string>{"new one", "new two"}));
  EXPECT_EQ(rows("SELECT description FROM " + std::string(ldcf_api_attr_get_info("description", 0)->asi_table_name) + " WHERE eid = 111 ORDER BY 1"),
            (Rows{{"NEW ONE"}, {"NEW TWO"}}));
  EXPECT_EQ(rows("SELECT title FROM " + std::string(ldcf_api_attr_get_info("title", 0)->asi_table_name) + " WHERE eid = 111"), (Rows{{"CLERK"}}));
  Rows row = rows("SELECT modifier, replace(entrydata, E'\\n', '~') FROM " + table(RDBM_SYS_ENTRY) + " WHERE eid = 111");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], kAdmin);
  EXPECT_NE(row[0][1].find("title: Clerk"), std::string::npos) << row[0][1];
  // A search by the new value finds the entry.
  Client s(kAdmin, 0x4);
  SearchArgs a;
  a.base = "o=Test";
  a.filter = "(title=clerk)";
  EXPECT_EQ(host_->search(s, a), 0);
  ASSERT_EQ(s.sent.entries.size(), 1u);
  EXPECT_EQ(s.sent.entries[0].dn, "cn=Bob,ou=People,o=Test");
}

// cn=localhost takes ACL changes; the group's members change in their
// table; the administration group takes member changes and the host's
// administrator list follows add, delete and replace.
TEST_F(ModifyOp, ProtectedAndGroupEntries) {
  Client c(kAdmin, 0x4);
  EXPECT_EQ(modify(c, "cn=localhost", Mods{{LDAP_MOD_ADD, "aclEntry", {"group:CN=ANYBODY:normal:rsc"}}}), 0);
  // The group's members live in its table: other changes pass the schema
  // check all the same.
  EXPECT_EQ(modify(c, "cn=Staff,o=Test", Mods{{LDAP_MOD_ADD, "description", {"all staff"}}}), 0);
  EXPECT_EQ(modify(c, "cn=Staff,o=Test", Mods{{LDAP_MOD_ADD, "member", {"cn=Bob,ou=People,o=Test"}}}), 0);
  EXPECT_EQ(rows("SELECT member FROM " + std::string(ldcf_api_attr_get_info("member", 0)->asi_table_name) + " WHERE eid = 120 ORDER BY 1"),
            (Rows{{"CN=ANN,OU=PEOPLE,O=TEST"}, {"CN=BOB,OU=PEOPLE,O=TEST"}}));
  auto admins = [] {
    std::vector<std::string> out;
    pthread_mutex_lock(&g_GlobalAdminGroupMembersMutex);
    for (_Global_admin_group_member* m = g_GlobalAdminGroupMembers; m; m = m->next) out.push_back(m->dn);
    pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
    std::sort(out.begin(), out.end());
    return out;
  };
  free_global_admin_group_list();
  const std::string group = "globalGroupName=GlobalAdminGroup,cn=orvpolicies";
  const struct {
    Mods mods;
    std::vector<std::string> list;
  } steps[] = {
      {{{LDAP_MOD_ADD, "member", {"cn=Ann,ou=People,o=Test", "cn=Bob,ou=People,o=Test"}}},
       {"cn=Ann,ou=People,o=Test", "cn=Bob,ou=People,o=Test"}},
      {{{LDAP_MOD_DELETE, "member", {"cn=Ann,ou=People,o=Test"}}}, {"cn=Bob,ou=People,o=Test"}},
      {{{LDAP_MOD_REPLACE, "member", {"cn=Ann,ou=People,o=Test"}}}, {"cn=Ann,ou=People,o=Test"}},
  };
  for (const auto& s : steps) {
    ASSERT_EQ(modify(c, group, s.mods), 0);
    EXPECT_EQ(admins(), s.list);
  }
  // Rebuilt from the directory by a store that serves the policy tree: the
  // group's members in normal form.
  char** suffixes = host_->be()->be_suffix;
  char test[] = "O=TEST", policies[] = "CN=ORVPOLICIES";
  char* both[] = {test, policies, nullptr};
  host_->be()->be_suffix = both;
  free_global_admin_group_list();
  EXPECT_EQ(build_global_admin_group_list(host_->be()), 0);
  host_->be()->be_suffix = suffixes;
  EXPECT_EQ(admins(), (std::vector<std::string>{"CN=ANN,OU=PEOPLE,O=TEST"}));
  free_global_admin_group_list();
}

// The unique-attribute policy entry: the constraint is made in the
// modify's transaction and the host's list follows; a replace without
// values drops both.
TEST_F(ModifyOp, UniqueAttributeTypes) {
  auto listed = [] {
    std::vector<std::string> out;
    UAInfoCB* cb = getUAInfoCB();
    pthread_mutex_lock(&cb->mutex);
    for (UAList* u = cb->lists[0]; u; u = u->next) out.push_back(u->attrType);
    pthread_mutex_unlock(&cb->mutex);
    return out;
  };
  Client c(kAdmin, 0x4);
  ASSERT_EQ(modify(c, "cn=uniqueattributes,cn=localhost", Mods{{LDAP_MOD_ADD, "orv-UniqueAttributeTypes", {"title"}}}),
            0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"title"}));
  // Two entries may no longer share a title.
  ASSERT_EQ(modify(c, "cn=Ann,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "title", {"Chief"}}}), 0);
  const std::string bob = snapshot(111);
  EXPECT_NE(modify(c, "cn=Bob,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "title", {"Chief"}}}), 0);
  EXPECT_EQ(snapshot(111), bob);
  ASSERT_EQ(modify(c, "cn=uniqueattributes,cn=localhost", Mods{{LDAP_MOD_REPLACE, "orv-UniqueAttributeTypes", {}}}),
            0);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(modify(c, "cn=Bob,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "title", {"Chief"}}}), 0);
}

// A replicated change: applied when the local entry is as the supplier
// saw it, discarded with success when the local entry is newer, refused
// with 80 and the refresh control when both changed it.
TEST_F(ModifyOp, ReplicatedChangesAndConflicts) {
  Client c(kAdmin, 0x4);
  // The fixture's rows were last modified at 2026-12-02 11:30:00.
  const std::string t2 = "20261202113000Z";
  Request same{true, t2, "20261203000000Z"};
  ASSERT_EQ(modify(c, "cn=Ann,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "title", {"Applied"}}}, same), 0);
  EXPECT_EQ(read("cn=Ann,ou=People,o=Test", "title"), (std::vector<std::string>{"Applied"}));
  const std::string before = snapshot(110);
  Request older{true, "20200101000000Z", "20200102000000Z"};
  EXPECT_EQ(modify(c, "cn=Ann,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "title", {"Old"}}}, older), 0);
  EXPECT_EQ(snapshot(110), before);
  Request both{true, "20200101000000Z", "20991231000000Z"};
  EXPECT_EQ(modify(c, "cn=Ann,ou=People,o=Test", Mods{{LDAP_MOD_ADD, "title", {"Both"}}}, both), 80);
  EXPECT_EQ(respControls_, (std::vector<std::string>{"1.3.6.1.4.1.32473.1.10.24"}));
  EXPECT_EQ(snapshot(110), before);
  EXPECT_EQ(read("cn=Ann,ou=People,o=Test", "title"), (std::vector<std::string>{"Applied"}));
}

// Inside a client transaction the change waits for the transaction: the
// parameter block carries the entry and the modifications for the
// transaction's record.
TEST_F(ModifyOp, ClientTransactionFillsItsSlots) {
  Client c(kAdmin, 0x4);
  Mods mods{{LDAP_MOD_ADD, "title", {"InTxn"}}};
  Request r;
  r.in_txn = true;
  slapi_pblock* pb = nullptr;
  ASSERT_EQ(modify(c, "cn=Bob,ou=People,o=Test", mods, r, &pb), 0);
  void *e = nullptr, *m = nullptr;
  slapi_pblock_get(pb, SLAPI_TXN_MODIFIED_ENTRY, &e);
  slapi_pblock_get(pb, SLAPI_TXN_MODS, &m);
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(m, mods.head());
  slapi_pblock_destroy(pb);
  // The transaction's end is the host's: here it is rolled back by hand.
  rdbminfo* ri = host_->ri();
  auto* ce = static_cast<connection_entry*>(c.conn.hdbc_entry);
  ASSERT_NE(ce, nullptr);
  EXPECT_TRUE(dbx_ok(DBXTransact(ri->henv, ce->hdbc, SQL_ROLLBACK)));
  entry* cached = static_cast<entry*>(e);
  entry_cache_release_entry_lock(ri, cached->e_id, &cached, 1);
  dn_cache_complete_state("CN=BOB,OU=PEOPLE,O=TEST", modify_pending, 1, 111, ri, 0);
  give_connection_back_to_pool(ri, ce, &c.conn, nullptr, 0);
  EXPECT_EQ(rows("SELECT count(*) FROM " + std::string(ldcf_api_attr_get_info("title", 0)->asi_table_name) + " WHERE eid = 111 AND title = 'INTXN'"), (Rows{{"0"}}));
}

// The database reports a deadlock on the entry row or on a value row: the
// modify ends at once with the mapped code (no second try), and the rows,
// the value tables and what a search returns are as before.
TEST_F(ModifyOp, DeadlockChangesNothing) {
  host_->add(150, 101, "cn=Cy,ou=People,o=Test",
             "objectclass: person\nobjectclass: organizationalPerson\ncn: Cy\nsn: Cole\ndescription: kept\n");
  const struct {
    const char* name;
    std::string table;
    const char* event;
  } cases[] = {
      {"entry row", table(RDBM_SYS_ENTRY), "UPDATE"},
      {"value row", ldcf_api_attr_get_info("description", 0)->asi_table_name, "INSERT"},
      {"removed value row", ldcf_api_attr_get_info("sn", 0)->asi_table_name, "DELETE"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string before = snapshot(150);
    Client c(kAdmin, 0x4);
    {
      updatetest::InjectedDeadlock dl(host_->db(), k.table, k.event, 100);
      EXPECT_EQ(modify(c, "cn=Cy,ou=People,o=Test",
                       Mods{{LDAP_MOD_REPLACE, "description", {"changed"}},
                            {LDAP_MOD_REPLACE, "sn", {"Cross"}},
                            {LDAP_MOD_ADD, "title", {"Clerk"}}}),
                85);
      EXPECT_EQ(dl.tries(), 1);
    }
    EXPECT_EQ(c.sent.results, (std::vector<int>{85}));
    EXPECT_EQ(snapshot(150), before);
    EXPECT_EQ(read("cn=Cy,ou=People,o=Test", "description"), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(read("cn=Cy,ou=People,o=Test", "sn"), (std::vector<std::string>{"Cole"}));
    EXPECT_TRUE(read("cn=Cy,ou=People,o=Test", "title").empty());
  }
  // Without the deadlock the same modify goes through.
  Client c(kAdmin, 0x4);
  EXPECT_EQ(modify(c, "cn=Cy,ou=People,o=Test", Mods{{LDAP_MOD_REPLACE, "description", {"changed"}}}), 0);
  EXPECT_EQ(read("cn=Cy,ou=People,o=Test", "description"), (std::vector<std::string>{"changed"}));
}

}  // namespace
