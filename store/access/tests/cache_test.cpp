// The ACL caches (recency order, trimming to three quarters, copies) and
// the administrator table's built-in decisions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "store/access/include/acl_cache.h"
#include "platform/host/include/host_operation.h"
#include "store/core/tests/core_env.h"

namespace {

// Exercises the three per-back-end ACL caches and the administrator table through their real
// calls. The fixture builds a fresh table for each test with the two cache variables cleared
// beforehand, since InitializeGat takes its settings from the environment. Tests add and look up
// records by entry id, then read the counters and lists directly from gat_. That pointer belongs
// to the back end, so a test that frees and rebuilds the table must fetch it again.
class Gat : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ACLCACHE");
    unsetenv("ACLCACHESIZE");
    ASSERT_EQ(0, InitializeGat(be_.be()));
    gat_ = rdbm_gat(be_.be());
    ASSERT_NE(nullptr, gat_);
  }
  void TearDown() override {
    // Frees by back end, not through gat_, so this also fits a test that has replaced the
    // fixture's table.
    FreeGAT(be_.be());
    unsetenv("ACLCACHE");
    unsetenv("ACLCACHESIZE");
  }
  // The ACL information cached for eid, or null.
  int cachedAcl(int eid) {
    aclinfostruct* out = nullptr;
    // The result is the lookup's code: 0 for a hit, 32 for a miss. A miss leaves out null.
    int rc = AclCacheFindEntry(eid, &out, gat_);
    FreeAclInfoStruct(out);
    return rc;
  }
  int addAcl(int eid, int aclprop = 1) {
    aclinfostruct* info = nullptr;
    EXPECT_EQ(0, CreateAclInfoStruct(&info));
    info->srceid = eid;
    info->aclprop = aclprop;
    EXPECT_EQ(0, AddAclValue("CN=X", 1, 1, 1, 0, &info->acls, nullptr, nullptr));
    int rc = AclCacheAddEntry(eid, info, gat_);
    // The cache keeps its own copy, so this record is freed here whatever the add returned.
    FreeAclInfoStruct(info);
    return rc;
  }
  storetest::Backend be_;
  gatstruct* gat_ = nullptr;
};

TEST_F(Gat, CacheOfFourDropsTheLeastRecentlyUsed) {
  setACLCacheMaxSize(gat_, 4);
  for (int eid = 1; eid <= 4; ++eid) ASSERT_EQ(0, addAcl(eid));
  // The lookup also moves 1 to the front, which leaves 2 as the oldest. Adding 5 to the full cache
  // trims it to three records, dropping 2, and then brings it back to four.
  EXPECT_EQ(0, cachedAcl(1));
  ASSERT_EQ(0, addAcl(5));
  EXPECT_EQ(4, gat_->acl_cache.cur_size);
  EXPECT_EQ(32, cachedAcl(2));
  for (int eid : {1, 3, 4, 5}) EXPECT_EQ(0, cachedAcl(eid)) << eid;
}

TEST_F(Gat, FullCacheTrimsToThreeQuarters) {
  setACLCacheMaxSize(gat_, 100);
  for (int eid = 1; eid <= 100; ++eid)
    ASSERT_EQ(0, SourceCacheAddEntry(eid, -1, eid, 1, gat_));
  EXPECT_EQ(100, gat_->source_cache.cur_size);
  ASSERT_EQ(0, SourceCacheAddEntry(101, -1, 101, 1, gat_));
  // The trim comes before the insert: 100 records go down to 75 (26 to 100), and 101 makes 76. So
  // 25 is the last id dropped and 26 the oldest one kept.
  EXPECT_EQ(76, gat_->source_cache.cur_size);
  int o = 0, a = 0, t = 0;
  EXPECT_EQ(32, SourceCacheFindEntry(25, &o, &a, &t, gat_));
  EXPECT_EQ(0, SourceCacheFindEntry(26, &o, &a, &t, gat_));
  EXPECT_EQ(26, a);
  // A size of 0 (a negative one too) empties every cache; each add then
  // keeps only the record just added.
  ASSERT_EQ(0, addAcl(1));
  setACLCacheMaxSize(gat_, -10);
  EXPECT_EQ(0, gat_->acl_cache.max_size);
  EXPECT_EQ(0, gat_->source_cache.cur_size);
  EXPECT_EQ(0, gat_->acl_cache.cur_size);
  ASSERT_EQ(0, addAcl(1));
  ASSERT_EQ(0, addAcl(2));
  EXPECT_EQ(1, gat_->acl_cache.cur_size);
  EXPECT_EQ(0, cachedAcl(2));
}

TEST_F(Gat, CachedRecordsAreCopies) {
  ASSERT_EQ(0, addAcl(7, 1));
  ASSERT_EQ(0, addAcl(7, 0));  // already cached: the first stays
  EXPECT_EQ(1, gat_->acl_cache.cur_size);
  aclinfostruct* out = nullptr;
  ASSERT_EQ(0, AclCacheFindEntry(7, &out, gat_));
  EXPECT_EQ(1, out->aclprop);
  // Destroys the list in the caller's record only; the next lookup must still deliver one, which
  // fails if the cache shared it.
  FreeAclStruct(out->acls);
  out->acls = nullptr;
  aclinfostruct* again = out;
  // out and again name the same record until this call, so afterwards only again may be used or
  // freed.
  ASSERT_EQ(0, AclCacheFindEntry(7, &again, gat_));  // the caller's record is replaced
  ASSERT_NE(nullptr, again->acls);
  // A miss leaves the caller's pointer alone.
  aclinfostruct* keep = again;
  EXPECT_EQ(32, AclCacheFindEntry(8, &keep, gat_));
  EXPECT_EQ(again, keep);
  FreeAclInfoStruct(again);

  ownerinfostruct* owners = nullptr;
  ASSERT_EQ(0, CreateOwnerInfoStruct(&owners, 1));
  ASSERT_EQ(0, AddOwnerDn(&owners->owners, "CN=O", 1));
  ASSERT_EQ(0, OwnerCacheAddEntry(9, owners, gat_));
  FreeOwnerInfoStruct(owners);
  // Only the owner cache holds 9: removing it from all three works.
  EXPECT_EQ(0, DeleteEntryFromAllAclCaches(9, gat_));
  owners = nullptr;
  EXPECT_EQ(32, OwnerCacheFindEntry(9, &owners, gat_));
  EXPECT_EQ(0, InvalidateAllAclCaches(gat_));
  // The second call meets empty caches and must succeed as well.
  EXPECT_EQ(0, InvalidateAllAclCaches(gat_));
  EXPECT_EQ(32, cachedAcl(7));
  EXPECT_EQ(nullptr, gat_->acl_cache.head);
}

TEST_F(Gat, CachesUnderConcurrentUse) {
  setACLCacheMaxSize(gat_, 64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 2000; ++i) {
        // Adds, lookups and deletes of one id come from different threads: id 0 is added by
        // threads 0 and 4, looked up by 1 and 5, and deleted by 2 and 6. The 200 ids exceed the
        // limit of 64, so adds can also trim.
        int eid = (i * 7 + t) % 200;
        switch (i % 4) {
          case 0: addAcl(eid); break;
          case 1: cachedAcl(eid); break;
          case 2: AclCacheDeleteEntry(eid, gat_); break;
          default:
            // True for i = 3, 503, 1003 and 1503, so each thread empties the cache four times.
            if (i % 500 == 3) InvalidateAclCache(gat_);
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(gat_->acl_cache.cur_size, 64);
  // With the threads joined the list can be walked without a lock; its length must match the
  // counter.
  int n = 0;
  for (aclinfostruct* r = static_cast<aclinfostruct*>(gat_->acl_cache.head); r; r = r->next) ++n;
  EXPECT_EQ(gat_->acl_cache.cur_size, n);
}

TEST_F(Gat, BuiltInDecisions) {
  ASSERT_EQ(0, AddToGAT(const_cast<char*>("CN=ADMIN"), 1, be_.be()));
  // A second administrator is refused with 1 and the first name stays.
  EXPECT_EQ(1, AddToGAT(const_cast<char*>("CN=OTHER"), 2, be_.be()));
  EXPECT_STREQ("CN=ADMIN", gat_->admin);
  _RDBMRequest req{be_.be(), nullptr, nullptr, nullptr, 0};
  accessrequestinfo anon{}, admin{};
  anon.req = admin.req = &req;
  anon.subjectdn = const_cast<char*>("CN=ANYBODY");
  admin.subjectdn = const_cast<char*>("CN=ADMIN");
  // The last two columns are the expected results before and after ACLs are switched on.
  struct {
    accessrequestinfo* who;
    int requested, classes, without, with;
  } cases[] = {
      {&anon, ACL_PERM_S | ACL_PERM_R, ACL_CLASS_NORMAL, 0, 2},
      {&anon, ACL_PERM_W, ACL_CLASS_NORMAL, 1, 2},
      {&anon, ACL_PERM_R, ACL_CLASS_NORMAL | ACL_CLASS_SYSTEM | ACL_CLASS_RESTRICTED, 0, 2},
      {&anon, ACL_PERM_R, ACL_CLASS_SENSITIVE, 1, 2},
      {&anon, ACL_PERM_A, ACL_CLASS_OBJECT, 1, 2},
      {&admin, ACL_PERM_A, ACL_CLASS_OBJECT, 0, 0},
      {&admin, ACL_PERM_D, ACL_CLASS_OBJECT, 0, 0},
      {&admin, ACL_PERM_W, ACL_CLASS_SENSITIVE | ACL_CLASS_CRITICAL, 0, 0},
      {&admin, ACL_PERM_W, ACL_CLASS_SYSTEM, 1, 2},
  };
  // The phases cannot be swapped, because switching ACLs on removes rows that switching them off
  // does not restore, as the second count of 18 shows.
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 1) {
      ASSERT_EQ(0, SetACLinGAT(be_.be(), 1));
    }
    for (auto& c : cases) {
      int granted = 0;
      EXPECT_EQ(phase ? c.with : c.without, CheckGATId(c.requested, c.classes, &granted, c.who))
          << phase << " " << c.who->subjectdn << " " << c.requested << " " << c.classes;
    }
  }
  int n = 0;
  for (gatrow* r = gat_->rows; r; r = r->next) ++n;
  EXPECT_EQ(18, n);  // the three rows of ordinary requesters are gone
  ASSERT_EQ(0, SetACLinGAT(be_.be(), 0));
  n = 0;
  for (gatrow* r = gat_->rows; r; r = r->next) ++n;
  EXPECT_EQ(18, n);
}

TEST_F(Gat, RequesterKindFromTheOperation) {
  ASSERT_EQ(0, AddToGAT(const_cast<char*>("CN=ADMIN"), 1, be_.be()));
  Operation op;
  _RDBMRequest req{be_.be(), nullptr, &op, nullptr, 0};
  accessrequestinfo ari{};
  ari.req = &req;
  ari.subjectdn = const_cast<char*>("CN=SOMEONE");
  int granted = 0;
  // An ordinary requester may not write system attributes; a trusted
  // request may, the administrator (by the flags) may not.
  EXPECT_EQ(1, CheckGATId(ACL_PERM_W, ACL_CLASS_SYSTEM, &granted, &ari));
  op.o_internal = 1;
  // In C++ an assignment yields the variable itself, so this resets granted and passes its address
  // in one step.
  EXPECT_EQ(0, CheckGATId(ACL_PERM_W, ACL_CLASS_SYSTEM, &(granted = 0), &ari));
  op.o_user_type = 0x4;
  // o_internal is still 1 here, so the administrator flag outweighs it.
  EXPECT_EQ(1, CheckGATId(ACL_PERM_W, ACL_CLASS_SYSTEM, &(granted = 0), &ari));
  EXPECT_EQ(0, CheckGATId(ACL_PERM_A, ACL_CLASS_OBJECT, &(granted = 0), &ari));
  // The administrator DN under an assumed identity is not the administrator.
  op.o_user_type = 0;
  op.o_internal = 0;
  ari.subjectdn = const_cast<char*>("CN=ADMIN");
  // With both fields cleared, the DN alone makes the requester the administrator; the mark set
  // next takes that away.
  EXPECT_EQ(0, CheckGATId(ACL_PERM_D, ACL_CLASS_OBJECT, &(granted = 0), &ari));
  op.o_admin_group_mark = 1;
  EXPECT_EQ(1, CheckGATId(ACL_PERM_D, ACL_CLASS_OBJECT, &(granted = 0), &ari));
}

TEST_F(Gat, CacheSettingsFromTheEnvironment) {
  EXPECT_EQ(1, gat_->cache_on);
  FreeGAT(be_.be());
  setenv("ACLCACHE", "no", 1);
  setenv("ACLCACHESIZE", "-5", 1);
  ASSERT_EQ(0, InitializeGat(be_.be()));
  gat_ = rdbm_gat(be_.be());
  EXPECT_EQ(0, gat_->cache_on);
  // A negative size is taken as 0.
  EXPECT_EQ(0, gat_->acl_cache.max_size);
  FreeGAT(be_.be());
  unsetenv("ACLCACHE");
  setenv("ACLCACHESIZE", "40", 1);
  ASSERT_EQ(0, InitializeGat(be_.be()));
  gat_ = rdbm_gat(be_.be());
  EXPECT_EQ(1, gat_->cache_on);
  EXPECT_EQ(40, gat_->owner_cache.max_size);
}

// Needs a back end created for the bulk loader, so it does not use the fixture. The size of 40
// from the environment must have no effect there.
TEST(GatOffline, LoadersRunWithoutCaches) {
  storetest::Backend be(BE_CALLER_BULKLOAD);
  setenv("ACLCACHESIZE", "40", 1);
  ASSERT_EQ(0, InitializeGat(be.be()));
  EXPECT_EQ(0, rdbm_gat(be.be())->cache_on);
  EXPECT_EQ(0, rdbm_gat(be.be())->acl_cache.max_size);
  FreeGAT(be.be());
  unsetenv("ACLCACHESIZE");
}

}  // namespace
