// Reads that follow updates through the host's interface: every entry
// written by the store's own add, modify, delete and modify-DN, then read
// back by searches as different requesters. What an update leaves behind
// (the pooled connection of a paged search, the attribute caches, the
// parent lookaside, the referral list) and what a reader may see of what
// it wrote (the password-policy state, values of a denied type under
// another spelling).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "store/core/include/rdbm.h"
#include "store/core/include/unique_attrs.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/tests/search_host_env.h"
#include "store/update/tests/mods_builder.h"

namespace {

using searchtest::Client;
using searchtest::SearchArgs;
using searchtest::SearchHost;

constexpr char kAdmin[] = "CN=ADMIN";
constexpr int kAdminType = 0x4, kUserType = 0x1;

class UpdateRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("updread");
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->ri()->next_eid = 1000;
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void TearDown() override { EXPECT_EQ(0, host_->inUse()) << "a pooled connection was not given back"; }

  // One add as the host hands it over; the store's code.
  static int add(Client& c, const std::string& ldif, Operation* keep = nullptr) {
    entry* e = str2entry(ldif.c_str(), 0, 0);
    EXPECT_NE(e, nullptr) << ldif;
    if (!e) return -1;
    int rc = host_->request(c, OP_TAG_ADD, e->e_dn, host_->be()->be_add,
                            [&](slapi_pblock* pb) { slapi_pblock_set(pb, SLAPI_ADD_ENTRY, e); }, {}, keep);
    entry_free(e);
    return rc;
  }
  // mark: the administrative-group mark (1: the state attributes of the
  // password policy may be given).
  static int adminAdd(const std::string& ldif, int mark = 0) {
    Client admin(kAdmin, kAdminType);
    Operation op;
    op.o_admin_group_mark = mark;
    int rc = add(admin, ldif, &op);
    op.cleanUp();
    return rc;
  }
  static int del(const std::string& dn, int manageDsaIT = 0) {
    Client admin(kAdmin, kAdminType);
    return host_->request(admin, OP_TAG_DELETE, dn, host_->be()->be_delete, [&](slapi_pblock* pb) {
      slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &manageDsaIT);
    });
  }
  // Rows of the entry table under the DN (normal form).
  static size_t entryRows(const std::string& ndn) {
    return host_->db()
        .rows(std::string("SELECT EID FROM ") + host_->ri()->sys_tables[RDBM_SYS_ENTRY] + " WHERE DN = '" + ndn + "'")
        .size();
  }
  // A modify-DN as the host calls it (its post-operation step frees the
  // copies the store leaves in the block).
  static int modrdn(const std::string& dn, std::string newRdn, const std::string& newSuperior = "") {
    Client admin(kAdmin, kAdminType);
    std::string target = dn, sup = newSuperior;
    int deleteOld = 1;
    return host_->request(admin, OP_TAG_MODRDN, dn,
                          [](slapi_pblock* pb) {
                            _Backend* be = nullptr;
                            slapi_pblock_get(pb, SLAPI_BACKEND, &be);
                            return slapi_call_backend(be, SLAPI_PLUGIN_DB_MODRDN_FN, pb);
                          },
                          [&](slapi_pblock* pb) {
                            slapi_pblock_set(pb, SLAPI_MODRDN_TARGET, target.data());
                            slapi_pblock_set(pb, SLAPI_MODRDN_NEWRDN, newRdn.data());
                            slapi_pblock_set(pb, SLAPI_MODRDN_DELOLDRDN, &deleteOld);
                            slapi_pblock_set(pb, SLAPI_MODRDN_NEWSUPERIOR, sup.empty() ? nullptr : sup.data());
                          });
  }

  struct Result {
    int rc = -1;
    std::vector<searchtest::Sent::Entry> entries;
    std::set<std::string> dns() const {
      std::set<std::string> out;
      for (auto& e : entries) {
        ldap_escDN* d = dn_normalize_esc(e.dn.c_str());
        out.insert(d && d->ndn ? d->ndn : e.dn);
        free_ldap_escDN(&d);
      }
      return out;
    }
  };
  static Result search(const std::string& requester, int userType, const std::string& base, int scope,
                       const std::string& filter = "(objectclass=*)", const std::vector<std::string>& attrs = {}) {
    Client c(requester.empty() ? nullptr : requester.c_str(), requester.empty() ? 0 : userType);
    SearchArgs a;
    a.base = base;
    a.scope = scope;
    a.filter = filter;
    a.attrs = attrs;
    a.attrsGiven = !attrs.empty();
    Result r;
    r.rc = host_->search(c, a);
    r.entries = c.sent.entries;
    return r;
  }

  static SearchHost* host_;
};
SearchHost* UpdateRead::host_ = nullptr;

// An update on a client connection whose paged search is open between two
// pages runs on a pooled connection of its own: the search's connection is
// neither committed (its cursor would close) nor given back (another
// request could take it), and every page after the update is answered.
TEST_F(UpdateRead, UpdateBetweenPagesLeavesThePagedSearchItsConnection) {
  ASSERT_EQ(adminAdd("dn: ou=Pages,o=Test\nobjectclass: organizationalUnit\nou: Pages\n"), 0);
  std::set<std::string> added;
  for (const char* name : {"P1", "P2", "P3", "P4", "P5"}) {
    ASSERT_EQ(adminAdd(std::string("dn: cn=") + name + ",ou=Pages,o=Test\nobjectclass: person\ncn: " + name +
                       "\nsn: Paged\n"),
              0);
    added.insert(std::string("CN=") + name + ",OU=PAGES,O=TEST");
  }
  for (const bool extop : {false, true}) {
    Client c(kAdmin, kAdminType);
    PagedResults* pr = host_->newPaged(c, 2);
    SearchArgs a;
    a.base = "ou=Pages,o=Test";
    a.scope = 1;
    a.filter = "(sn=Paged)";
    std::set<std::string> seen;
    int pages = 0;
    bool last = false;
    for (; pages < 6 && !last; ++pages) {
      c.reset();
      ASSERT_EQ(0, host_->search(c, a, pr)) << "page " << pages;
      for (auto& e : c.sent.entries) {
        ldap_escDN* d = dn_normalize_esc(e.dn.c_str());
        seen.insert(d->ndn);
        free_ldap_escDN(&d);
      }
      last = host_->be()->be_paged_results == nullptr;
      if (last) break;
      pr->pr_first = 0;
      if (pages == 0) {
        void* kept = pr->pr_connection_entry;
        ASSERT_NE(kept, nullptr);
        if (extop) {
          // The unique-values extended operation on the same client:
          // the values of sn that two entries share.
          Operation op;
          op.o_tag = OP_TAG_EXTENDED;
          op.o_user_type = kAdminType;
          op.o_dn = strdup(kAdmin);
          slapi_pblock* pb = slapi_pblock_new();
          char request[] = {0x30, 0x04, 0x04, 0x02, 's', 'n'};
          berval v{sizeof request, request};
          slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(UA_REQUEST_OID));
          slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, &v);
          slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
          slapi_pblock_set(pb, SLAPI_BACKEND, host_->be());
          slapi_pblock_set(pb, SLAPI_OPERATION, &op);
          slapi_set_thread_backend(host_->be());
          EXPECT_EQ(uniqueAttrFn(pb), 0);
          slapi_set_thread_backend(nullptr);
          char* retOid = nullptr;
          berval* out = nullptr;
          slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &retOid);
          slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &out);
          EXPECT_NE(out, nullptr) << "sn=Paged is shared";
          free(retOid);
          ber_bvfree(out);
          slapi_pblock_destroy(pb);
          op.cleanUp();
        } else {
          ASSERT_EQ(add(c, "dn: cn=Between,ou=Pages,o=Test\nobjectclass: person\ncn: Between\nsn: Other\n"), 0);
        }
        EXPECT_EQ(kept, pr->pr_connection_entry);
        EXPECT_EQ(1, host_->inUse()) << "the paged search's connection stays checked out";
      }
    }
    EXPECT_TRUE(last) << "the paged search came to its last page";
    EXPECT_EQ(3, pages + 1);
    EXPECT_EQ(added, seen);
  }
  EXPECT_EQ(del("cn=Between,ou=Pages,o=Test"), 0);
}

// The password-policy state of an entry (its old password hashes among it)
// is read by the directory administrator only: neither an anonymous nor an
// ordinary requester gets any of it, asked by name or with "+".
TEST_F(UpdateRead, PolicyStateOnlyForTheAdministrator) {
  pwdpolicy_info policy{};
  policy.pwdPolicy = 1;
  pwdSetPolicyInfo(&policy);
  const char* const types[] = {"pwdChangedTime", "pwdAccountLockedTime", "pwdExpirationWarned",
                               "pwdFailureTime", "pwdHistory",           "pwdGraceUseTime",
                               "pwdReset",       "orv-pwdAccountLocked"};
  ASSERT_EQ(adminAdd("dn: cn=Kept,o=Test\nobjectclass: person\ncn: Kept\nsn: Kept\n"
                     "aclEntry: group:CN=ANYBODY:normal:rsc:system:rsc\n"
                     "pwdChangedTime: 20261201100000Z\npwdAccountLockedTime: 20261202100000Z\n"
                     "pwdExpirationWarned: 20261203100000Z\npwdFailureTime: 20261204100000Z\n"
                     "pwdFailureTime: 20261204110000Z\n"
                     "pwdHistory: 20261101100000Z#1.3.6.1.4.1.1466.115.121.1.40#9#{SHA}oldhash\n"
                     "pwdGraceUseTime: 20261205100000Z\npwdReset: TRUE\norv-pwdAccountLocked: TRUE\n",
                     1),
            0);
  struct Reader {
    const char* dn;
    int type;
    bool sees;
  } readers[] = {{kAdmin, kAdminType, true}, {"CN=SOMEONE,O=TEST", kUserType, false}, {"", 0, false}};
  for (const Reader& r : readers) {
    for (const char* type : types) {
      Result got = search(r.dn, r.type, "cn=Kept,o=Test", 0, "(objectclass=*)", {type});
      ASSERT_EQ(got.rc, 0) << type;
      ASSERT_EQ(got.entries.size(), 1u) << type;
      EXPECT_EQ(r.sees, !got.entries[0].values(type).empty()) << (*r.dn ? r.dn : "anonymous") << " " << type;
    }
    Result all = search(r.dn, r.type, "cn=Kept,o=Test", 0, "(objectclass=*)", {"+"});
    ASSERT_EQ(all.entries.size(), 1u);
    size_t shown = 0;
    for (const char* type : types) shown += all.entries[0].has(type) ? 1 : 0;
    EXPECT_EQ(r.sees ? std::size(types) : 0u, shown) << (*r.dn ? r.dn : "anonymous") << " with +";
  }
  pwdFreePolicyInfo();
  pwdpolicy_info off{};
  pwdSetPolicyInfo(&off);
  EXPECT_EQ(del("cn=Kept,o=Test"), 0);
}

// A type the requester may not read is withheld in every spelling the
// entry holds: with a language tag as much as without.
TEST_F(UpdateRead, DeniedTypeWithheldWithItsLanguageTags) {
  ASSERT_EQ(adminAdd("dn: cn=Car,o=Test\nobjectclass: person\nobjectclass: extensibleObject\ncn: Car\nsn: Car\n"
                     "carLicense: PLAIN-1\n"
                     "aclEntry: access-id:CN=READER,O=TEST:normal:rsc:sensitive:rsc:at.carLicense:deny:rsc\n"
                     "aclEntry: access-id:CN=DRIVER,O=TEST:normal:rsc:sensitive:rsc\n"),
            0);
  // The tagged values as an entry written by another tool keeps them in
  // its text; read from there once the store's copy in memory is gone.
  ASSERT_TRUE(host_->db().psql(std::string("UPDATE ") + host_->ri()->sys_tables[RDBM_SYS_ENTRY] +
                               " SET ENTRYDATA = ENTRYDATA || E'carLicense;lang-en: TAGGED-1\\ncarLicense;lang-de: "
                               "TAGGED-2\\n', ENTRYSIZE = ENTRYSIZE + 58 WHERE DN = 'CN=CAR,O=TEST'"));
  clear_entry_cache(host_->ri());
  struct Case {
    const char* reader;
    std::vector<std::string> attrs;
    size_t carLicenses;  // values of carLicense sent, in all spellings
  } cases[] = {
      {"CN=DRIVER,O=TEST", {"*"}, 3},
      {"CN=READER,O=TEST", {"*"}, 0},
      {"CN=READER,O=TEST", {"carLicense"}, 0},
      {"CN=READER,O=TEST", {"carLicense;lang-en"}, 0},
  };
  for (const Case& k : cases) {
    Result got = search(k.reader, kUserType, "cn=Car,o=Test", 0, "(objectclass=*)", k.attrs);
    ASSERT_EQ(got.rc, 0) << k.reader;
    ASSERT_EQ(got.entries.size(), 1u) << k.reader;
    size_t n = 0;
    for (auto& [type, values] : got.entries[0].attrs)
      if (strncasecmp(type.c_str(), "carLicense", 10) == 0) n += values.size();
    EXPECT_EQ(k.carLicenses, n) << k.reader << " " << k.attrs[0];
    if (k.attrs[0] == "*") {
      EXPECT_FALSE(got.entries[0].values("cn").empty()) << "the rest of the entry is read";
    }
  }
  EXPECT_EQ(del("cn=Car,o=Test"), 0);
}

// A referral entry whose ref value is no URL is refused before anything is
// written, so the answer and the directory agree: the same add refused
// again (not "already exists"), no entry under the DN.
TEST_F(UpdateRead, ReferralWithABadUrlRefusedBeforeTheWrite) {
  for (const char* url : {"elsewhere", "ldap://elsewhere.example:389/cn=a,=b", "ldap://elsewhere.example:99999999999/o=Else"}) {
    const std::string bad = std::string("dn: cn=Far,o=Test\nobjectclass: referral\nobjectclass: extensibleObject\n") +
                            "cn: Far\nref: " + url + "\n";
    EXPECT_EQ(adminAdd(bad), 21) << url;
    EXPECT_EQ(adminAdd(bad), 21) << url << ": nothing was stored by the first";
    EXPECT_EQ(entryRows("CN=FAR,O=TEST"), 0u) << url;
  }
  ASSERT_EQ(adminAdd("dn: cn=Near,o=Test\nobjectclass: referral\nobjectclass: extensibleObject\ncn: Near\n"
                     "ref: ldap://elsewhere.example:389/o=Else\n"),
            0);
  EXPECT_EQ(entryRows("CN=NEAR,O=TEST"), 1u);
  EXPECT_EQ(del("cn=Near,o=Test", 1), 0);
}

// With the attribute caches and the parent lookaside loaded, filters on
// the cached types are answered from memory: every update keeps them in
// step, whether done at once or inside a client transaction.
TEST_F(UpdateRead, AttributeCachesFollowEveryUpdate) {
  ASSERT_EQ(adminAdd("dn: ou=Left,o=Test\nobjectclass: organizationalUnit\nou: Left\n"), 0);
  ASSERT_EQ(adminAdd("dn: ou=Right,o=Test\nobjectclass: organizationalUnit\nou: Right\n"), 0);
  ASSERT_EQ(adminAdd("dn: cn=Old,ou=Left,o=Test\nobjectclass: person\ncn: Old\nsn: Cached\n"), 0);
  _Backend* be = host_->be();
  be->be_attr_cache_limit = 64L << 20;
  be->be_attr_cache_bypass = 0;
  ASSERT_EQ(0, host_->createAttrCache("sn"));
  ASSERT_EQ(0, host_->createAttrCache("cn"));
  ASSERT_EQ(0, load_attribute_caching(be));
  auto found = [&](const std::string& base, int scope, const std::string& filter) {
    Result r = search(kAdmin, kAdminType, base, scope, filter);
    EXPECT_EQ(r.rc, 0) << base << " " << filter;
    return r.dns();
  };
  using Dns = std::set<std::string>;
  ASSERT_EQ(found("o=Test", 2, "(sn=Cached)"), (Dns{"CN=OLD,OU=LEFT,O=TEST"}));

  // Add: the new entry is a candidate, under its parent.
  ASSERT_EQ(adminAdd("dn: cn=New,ou=Left,o=Test\nobjectclass: person\ncn: New\nsn: Cached\n"), 0);
  EXPECT_EQ(found("o=Test", 2, "(sn=Cached)"), (Dns{"CN=OLD,OU=LEFT,O=TEST", "CN=NEW,OU=LEFT,O=TEST"}));
  EXPECT_EQ(found("ou=Left,o=Test", 1, "(cn=New)"), (Dns{"CN=NEW,OU=LEFT,O=TEST"}));

  // Modify-DN in place: the new RDN value is found, the old one is not.
  ASSERT_EQ(modrdn("cn=New,ou=Left,o=Test", "cn=Renamed"), 0);
  EXPECT_EQ(found("o=Test", 2, "(cn=Renamed)"), (Dns{"CN=RENAMED,OU=LEFT,O=TEST"}));
  EXPECT_EQ(found("o=Test", 2, "(cn=New)"), Dns{});

  // Modify-DN to another parent: the scope tests see the new parent.
  ASSERT_EQ(modrdn("cn=Renamed,ou=Left,o=Test", "cn=Moved", "ou=Right,o=Test"), 0);
  EXPECT_EQ(found("ou=Right,o=Test", 1, "(sn=Cached)"), (Dns{"CN=MOVED,OU=RIGHT,O=TEST"}));
  EXPECT_EQ(found("ou=Left,o=Test", 1, "(sn=Cached)"), (Dns{"CN=OLD,OU=LEFT,O=TEST"}));

  // Delete: the entry is no candidate any more, and a new entry may take
  // its values.
  ASSERT_EQ(del("cn=Moved,ou=Right,o=Test"), 0);
  EXPECT_EQ(found("o=Test", 2, "(cn=Moved)"), Dns{});

  // A client transaction: its add and delete show once it commits.
  {
    Client t(kAdmin, kAdminType);
    Operation addOp, delOp;
    addOp.o_txn = delOp.o_txn = 1;
    ASSERT_EQ(add(t, "dn: cn=Txn,ou=Right,o=Test\nobjectclass: person\ncn: Txn\nsn: Cached\n", &addOp), 0);
    ASSERT_EQ(host_->request(t, OP_TAG_DELETE, "cn=Old,ou=Left,o=Test", be->be_delete, [](slapi_pblock*) {}, {},
                             &delOp),
              0);
    slapi_set_thread_backend(be);
    EXPECT_EQ(be->be_tran_commit(be, &t.conn), 0);
    slapi_set_thread_backend(nullptr);
    addOp.cleanUp();
    delOp.cleanUp();
  }
  EXPECT_EQ(found("o=Test", 2, "(sn=Cached)"), (Dns{"CN=TXN,OU=RIGHT,O=TEST"}));
  EXPECT_EQ(found("ou=Right,o=Test", 1, "(cn=Txn)"), (Dns{"CN=TXN,OU=RIGHT,O=TEST"}));

  EXPECT_EQ(0, remove_attribute_caching(be));
  for (const char* dn : {"cn=Txn,ou=Right,o=Test", "ou=Right,o=Test", "ou=Left,o=Test"}) EXPECT_EQ(del(dn), 0) << dn;
}

// A requester's first search gathers its groups while the access checks
// run; a modify of that requester's own aclEntry holds its entry and then
// updates the access tables. Both go on at once on two threads and both
// finish (the groups are gathered before the access lock is taken).
TEST_F(UpdateRead, FirstSearchBesideAModifyOfTheRequestersAcl) {
  for (const char* ldif : {
           "dn: ou=Lock,o=Test\nobjectclass: organizationalUnit\nou: Lock\n"
           "aclEntry: group:CN=CREW,OU=LOCK,O=TEST:normal:rsc\n",
           "dn: cn=Crew,ou=Lock,o=Test\nobjectclass: groupOfNames\ncn: Crew\nmember: cn=User,ou=Lock,o=Test\n",
           "dn: cn=User,ou=Lock,o=Test\nobjectclass: person\ncn: User\nsn: User\n",
       })
    ASSERT_EQ(adminAdd(ldif), 0) << ldif;
  const std::string user = "CN=USER,OU=LOCK,O=TEST";
  ASSERT_EQ(search(user, kUserType, "ou=Lock,o=Test", 2).entries.size(), 3u) << "the group grants the reads";

  const int rounds = 100;
  std::atomic<int> reads{0}, modifies{0}, readFailures{0}, modifyFailures{0};
  std::thread reader([&] {
    for (int i = 0; i < rounds; ++i) {
      // A new client connection each time: its groups are not known yet.
      Result r = search(user, kUserType, "ou=Lock,o=Test", 2);
      if (r.rc != 0 || r.entries.empty()) ++readFailures;
      ++reads;
    }
  });
  std::thread modifier([&] {
    Client admin(kAdmin, kAdminType);
    for (int i = 0; i < rounds; ++i) {
      updtest::Mods mods{{LDAP_MOD_REPLACE, "aclEntry",
                          {"access-id:CN=USER,OU=LOCK,O=TEST:normal:rsc", i % 2 ? "group:CN=CREW,OU=LOCK,O=TEST:normal:rsc"
                                                                                : "group:CN=CREW,OU=LOCK,O=TEST:normal:rs"}}};
      if (host_->request(admin, OP_TAG_MODIFY, "cn=User,ou=Lock,o=Test", host_->be()->be_modify,
                         [&](slapi_pblock* pb) { slapi_pblock_set(pb, SLAPI_MODIFY_MODS, mods.head()); }) != 0)
        ++modifyFailures;
      ++modifies;
    }
  });
  // Both sides stuck means neither count moves again.
  if (!searchtest::waitWhileMoving([&] { return reads + modifies; }, 2 * rounds)) {
    ADD_FAILURE() << "stuck after " << reads << " reads and " << modifies << " modifies";
    std::_Exit(1);  // the threads cannot be joined
  }
  reader.join();
  modifier.join();
  EXPECT_EQ(readFailures, 0);
  EXPECT_EQ(modifyFailures, 0);
  for (const char* dn : {"cn=User,ou=Lock,o=Test", "cn=Crew,ou=Lock,o=Test", "ou=Lock,o=Test"})
    EXPECT_EQ(del(dn), 0) << dn;
}

// Searches whose access rests on a group run on one client connection
// while its unbind empties the connection's group list again and again:
// the list is read only under its lock (the sanitizer build sees a read of
// a freed group otherwise).
TEST_F(UpdateRead, GroupChecksBesideUnbindsOfTheSameConnection) {
  for (const char* ldif : {
           "dn: ou=Bound,o=Test\nobjectclass: organizationalUnit\nou: Bound\n"
           "aclEntry: group:CN=G1,OU=BOUND,O=TEST:normal:rsc\naclEntry: group:CN=G2,OU=BOUND,O=TEST:normal:rsc\n",
           "dn: cn=G1,ou=Bound,o=Test\nobjectclass: groupOfNames\ncn: G1\nmember: cn=Who,ou=Bound,o=Test\n",
           "dn: cn=G2,ou=Bound,o=Test\nobjectclass: groupOfNames\ncn: G2\nmember: cn=Who,ou=Bound,o=Test\n",
           "dn: cn=Who,ou=Bound,o=Test\nobjectclass: person\ncn: Who\nsn: Who\n",
       })
    ASSERT_EQ(adminAdd(ldif), 0) << ldif;
  Client c("CN=WHO,OU=BOUND,O=TEST", kUserType);
  std::atomic<bool> stop{false};
  std::atomic<int> searches{0}, failures{0};
  std::thread searcher([&] {
    SearchArgs a;
    a.base = "ou=Bound,o=Test";
    a.scope = 2;
    for (int i = 0; i < 300; ++i) {
      if (host_->search(c, a) != 0) ++failures;
      ++searches;
    }
    stop = true;
  });
  std::thread unbinder([&] {
    while (!stop) {
      slapi_pblock* pb = slapi_pblock_new();
      slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
      rdbm_back_unbind(pb);
      slapi_pblock_destroy(pb);
    }
  });
  searcher.join();
  unbinder.join();
  EXPECT_EQ(searches, 300);
  EXPECT_EQ(failures, 0);
  for (const char* dn : {"cn=Who,ou=Bound,o=Test", "cn=G2,ou=Bound,o=Test", "cn=G1,ou=Bound,o=Test", "ou=Bound,o=Test"})
    EXPECT_EQ(del(dn), 0) << dn;
}

// A client transaction whose commit the database refuses ends all the
// same when its report does not fit the report's text (a long suffix):
// the connection is back in the pool, the count of updates under way is
// 0, and the DN it added is free for a later add.
TEST_F(UpdateRead, RefusedCommitWithALongSuffixStillEndsTheTransaction) {
  const std::string table = host_->ri()->sys_tables[RDBM_SYS_ENTRY];
  ASSERT_TRUE(host_->db().psql(
      "CREATE FUNCTION refuse_commit() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE "
      "plpgsql; CREATE CONSTRAINT TRIGGER refuse AFTER INSERT ON " + table +
      " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_commit()"));
  _Backend* be = host_->be();
  std::string longSuffix = "o=Test";
  for (int i = 0; i < 40; ++i) longSuffix = "ou=Level" + std::to_string(i) + "," + longSuffix;
  char* suffixes[] = {longSuffix.data(), nullptr};
  char** saved = be->be_suffix;
  {
    Client t(kAdmin, kAdminType);
    Operation op;
    op.o_txn = 1;
    ASSERT_EQ(add(t, "dn: cn=Refused,o=Test\nobjectclass: person\ncn: Refused\nsn: Refused\n", &op), 0);
    be->be_suffix = suffixes;
    slapi_set_thread_backend(be);
    EXPECT_NE(be->be_tran_commit(be, &t.conn), 0);
    slapi_set_thread_backend(nullptr);
    be->be_suffix = saved;
    op.cleanUp();
    EXPECT_EQ(t.conn.hdbc_entry, nullptr);
  }
  EXPECT_EQ(host_->inUse(), 0) << "the transaction's connection is back";
  EXPECT_EQ(host_->ri()->table_locked_count, 0);
  ASSERT_TRUE(host_->db().psql("DROP TRIGGER refuse ON " + table + "; DROP FUNCTION refuse_commit()"));
  EXPECT_EQ(entryRows("CN=REFUSED,O=TEST"), 0u);
  EXPECT_EQ(adminAdd("dn: cn=Refused,o=Test\nobjectclass: person\ncn: Refused\nsn: Refused\n"), 0);
  EXPECT_EQ(del("cn=Refused,o=Test"), 0);
}

// Updates at once and client transactions ending beside them share one
// count of the updates under way: never below 0, and 0 once all are done.
TEST_F(UpdateRead, UpdatesBesideTransactionEndsLeaveNoneCounted) {
  ASSERT_EQ(adminAdd("dn: cn=Busy,o=Test\nobjectclass: person\ncn: Busy\nsn: Busy\n"), 0);
  _Backend* be = host_->be();
  std::atomic<int> failures{0};
  std::thread modifier([&] {
    Client admin(kAdmin, kAdminType);
    for (int i = 0; i < 60; ++i) {
      updtest::Mods mods{{LDAP_MOD_REPLACE, "description", {"round " + std::to_string(i)}}};
      if (host_->request(admin, OP_TAG_MODIFY, "cn=Busy,o=Test", be->be_modify,
                         [&](slapi_pblock* pb) { slapi_pblock_set(pb, SLAPI_MODIFY_MODS, mods.head()); }) != 0)
        ++failures;
    }
  });
  std::thread transactions([&] {
    for (int i = 0; i < 30; ++i) {
      Client t(kAdmin, kAdminType);
      Operation op;
      op.o_txn = 1;
      const std::string dn = "cn=T" + std::to_string(i) + ",o=Test";
      if (add(t, "dn: " + dn + "\nobjectclass: person\ncn: T" + std::to_string(i) + "\nsn: T\n", &op) != 0) ++failures;
      slapi_set_thread_backend(be);
      if (be->be_tran_commit(be, &t.conn) != 0) ++failures;
      slapi_set_thread_backend(nullptr);
      op.cleanUp();
      if (del(dn) != 0) ++failures;
    }
  });
  // The count as the server's monitor would read it meanwhile.
  std::atomic<bool> done{false};
  int lowest = 0;
  std::thread watcher([&] {
    while (!done) {
      pthread_mutex_lock(&host_->ri()->table_lock_mutex);
      lowest = std::min(lowest, static_cast<int>(host_->ri()->table_locked_count));
      pthread_mutex_unlock(&host_->ri()->table_lock_mutex);
    }
  });
  modifier.join();
  transactions.join();
  done = true;
  watcher.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(lowest, 0) << "the count went below 0";
  EXPECT_EQ(host_->ri()->table_locked_count, 0);
  EXPECT_EQ(del("cn=Busy,o=Test"), 0);
}

}  // namespace
