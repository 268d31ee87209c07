// The global administration group's cache driven with the answers its
// requests get (entries and account-status responses as the result threads
// hand them over), and the refresh thread's passes on stand-in servers.
#include <gtest/gtest.h>
#include <unistd.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "client/include/ber.h"
#include "platform/host/include/srvutil.h"
#include "proxy/routing/include/global_admin_group.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/tests/stand_in.h"
#include "security/include/pwd_format.h"
#include "tests/support/test_util.h"

namespace {

using namespace ProxyBackend;
using pxytest::StandIn;


std::string stored(int code, const char* salt, const char* clear) {
  char* out = nullptr;
  int n = format_password(code, salt, nullptr, clear, static_cast<int>(strlen(clear)), &out);
  std::string s = n > 0 && out ? std::string(out, static_cast<size_t>(n)) : "";
  free(out);
  return s;
}

class AdminGroup : public ::testing::Test {
 protected:
  AdminGroup() : server_("A", &log_), group_("CN=ORVPOLICIES", 0), cache_(new GlobalAdminGroup(router_)) {
    group_.add(server_, false);
    cache_->setServerGroup(&group_);
  }

  // The group entry as its search returns it: orv-allmembers alone.
  void groupLists(const std::vector<std::string>& members) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& m : members) values.push_back({"orv-allmembers", m});
    entry* e = pxytest::makeEntry("globalGroupName=GlobalAdminGroup,cn=orvpolicies", values);
    EXPECT_EQ(cache_->handleEntry(*e), 0);
    slapi_entry_free(e);
  }
  void memberArrives(const std::string& dn, const std::vector<std::string>& passwords) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& p : passwords) values.push_back({"userpassword", p});
    entry* e = pxytest::makeEntry(dn, values);
    EXPECT_EQ(cache_->handleEntry(*e), 0);
    slapi_entry_free(e);
  }
  // The account-status answer for dn: result code rc, status status (-1:
  // no value).
  void statusAnswer(const std::string& dn, int rc, int status) {
    Ldap::RefPtr<LDAPAccountStatus> op(new LDAPAccountStatus(*cache_.get(), dn.c_str(), nullptr));
    op->setResult(rc, nullptr, nullptr, nullptr);
    if (status >= 0) {
      BerElement* ber = ber_alloc_t(1);
      ber_printf(ber, "{i}", status);
      berval* v = nullptr;
      ber_flatten(ber, &v);
      ber_free(ber, 1);
      op->setResponseValue(v);
    }
    EXPECT_EQ(cache_->handleExtResponse(*op.get()), 0);
  }

  std::vector<std::string> log_;
  StandIn server_;
  ServerGroup group_;
  ProxyRouter router_;
  Ldap::RefPtr<GlobalAdminGroup> cache_;  // the requests hold it too
};

const char kM1[] = "CN=M1,O=SAMPLE";
const char kM2[] = "CN=M2,O=SAMPLE";
const char kM3[] = "CN=M3,O=SAMPLE";

// A member is admitted with one of its stored passwords once its status
// answer said its account is open, and only then.
TEST_F(AdminGroup, AMemberIsAdmittedAfterItsOpenStatusWithAStoredPassword) {
  groupLists({"cn=m1, o=sample", "cn=m2,o=sample"});
  EXPECT_EQ(log_.size(), 2u);  // one member search each
  memberArrives("cn=m1,o=sample", {stored(PWD_FORMAT_SHA, nullptr, "first"), stored(PWD_FORMAT_CRYPT, "xy", "second")});
  EXPECT_EQ(log_.size(), 3u);  // and its status request
  EXPECT_FALSE(cache_->checkCredentials(kM1, "first"));  // no status answer yet

  statusAnswer(kM1, 0, 0);
  struct Case {
    const char* dn;
    const char* password;
    bool admitted;
  } cases[] = {{kM1, "first", true},          {kM1, "second", true},        {kM1, "wrong", false},
               {kM1, "", false},              {"cn=m1,o=sample", "first", false},
               {kM2, "first", false},         {kM1, nullptr, false},        {nullptr, "first", false}};
  for (const Case& c : cases)
    EXPECT_EQ(cache_->checkCredentials(c.dn, c.password), c.admitted)
        << (c.dn ? c.dn : "null") << " " << (c.password ? c.password : "null");

  // A stored value is an encoding, never the password itself.
  const std::string sha = stored(PWD_FORMAT_SHA, nullptr, "first");
  EXPECT_FALSE(cache_->checkCredentials(kM1, sha.c_str()));

  // Refreshed with the same passwords: still admitted, until an answer
  // says its account is locked.
  memberArrives("cn=m1,o=sample", {stored(PWD_FORMAT_SHA, nullptr, "first"), stored(PWD_FORMAT_CRYPT, "xy", "second")});
  EXPECT_TRUE(cache_->checkCredentials(kM1, "second"));
  // Refreshed with other passwords: the new copy waits for its own answer.
  memberArrives("cn=m1,o=sample", {stored(PWD_FORMAT_SHA, nullptr, "first")});
  EXPECT_EQ(cache_->cachedMembers(), 1u);
  EXPECT_FALSE(cache_->checkCredentials(kM1, "first"));
  // A failed status request keeps it out, and cached.
  statusAnswer(kM1, 1, -1);
  EXPECT_FALSE(cache_->checkCredentials(kM1, "first"));
  EXPECT_EQ(cache_->cachedMembers(), 1u);
  statusAnswer(kM1, 0, 0);
  EXPECT_TRUE(cache_->checkCredentials(kM1, "first"));
}

TEST_F(AdminGroup, TheCacheFollowsTheGroup) {
  // Only a listed member's entry is cached.
  memberArrives("cn=m1,o=sample", {"x"});
  EXPECT_EQ(cache_->cachedMembers(), 0u);
  groupLists({"cn=m1,o=sample", "cn=m2,o=sample", "cn=m3,o=sample"});
  for (const char* m : {"cn=m1,o=sample", "cn=m2,o=sample", "cn=m3,o=sample"}) memberArrives(m, {"x"});
  EXPECT_EQ(cache_->cachedMembers(), 3u);
  // Two consecutive members gone: both in one pass.
  groupLists({"cn=m3,o=sample"});
  EXPECT_EQ(cache_->cachedMembers(), 1u);
  // The answer to an earlier refresh's search of a member gone since,
  // come late: it stays out.
  memberArrives("cn=m1,o=sample", {"x"});
  EXPECT_EQ(cache_->cachedMembers(), 1u);
  // The same member twice: cached once.
  memberArrives("cn=m3,o=sample", {"x"});
  EXPECT_EQ(cache_->cachedMembers(), 1u);
  // No members listed: the cache empties, and stays empty.
  groupLists({});
  EXPECT_EQ(cache_->cachedMembers(), 0u);
  memberArrives("cn=m3,o=sample", {"x"});
  EXPECT_EQ(cache_->cachedMembers(), 0u);
}

// Locked (1) or expired (2) or an undecodable answer (2): out of the cache.
TEST_F(AdminGroup, LockedOrExpiredMembersLeave) {
  groupLists({"cn=m2,o=sample", "cn=m3,o=sample"});
  for (int status : {1, 2, -1}) {
    memberArrives("cn=m2,o=sample", {"pw"});
    statusAnswer(kM2, 0, status);
    EXPECT_EQ(cache_->cachedMembers(), 0u) << status;
    EXPECT_FALSE(cache_->checkCredentials(kM2, "pw"));
  }
  memberArrives("cn=m3,o=sample", {"pw"});
  statusAnswer(kM3, 0, 0);
  EXPECT_TRUE(cache_->checkCredentials(kM3, "pw"));
}

TEST(AdminGroupThread, PeriodAndPasses) {
  ProxyRouter router;
  Ldap::RefPtr<GlobalAdminGroup> cache(new GlobalAdminGroup(router));
  for (auto [value, want] : std::vector<std::pair<const char*, int>>{
           {"7", 7}, {"0", 30}, {"-4", 30}, {"soon", 30}, {"2", 2}}) {
    setenv("PROXY_GLOBAL_GROUP_PERIOD", value, 1);
    GlobalAdminGroupThread t(router, *cache.get());
    EXPECT_EQ(t.getPeriod(), want) << value;
  }
  unsetenv("PROXY_GLOBAL_GROUP_PERIOD");
  EXPECT_EQ(GlobalAdminGroupThread(router, *cache.get()).getPeriod(), 30);

  // No partition holds cn=orvpolicies: nothing to refresh from.
  GlobalAdminGroupThread none(router, *cache.get());
  EXPECT_FALSE(none.setUp());
  EXPECT_EQ(cache->getServerGroup(), nullptr);
  // Started, it ends at once, and nobody is admitted.
  none.start();
  EXPECT_TRUE(wevtest::waitFor([&] { return !none.running(); }));
  EXPECT_EQ(cache->getServerGroup(), nullptr);
  EXPECT_FALSE(cache->checkCredentials("CN=M1,O=SAMPLE", "pw"));

  std::vector<std::string> log;
  StandIn a("A", &log), b("B", &log);
  ASSERT_EQ(router.createHashedPartition("CN=ORVPOLICIES", 1), 0);
  ASSERT_EQ(router.addHashedTarget("CN=ORVPOLICIES", 1, a, false), 0);
  setenv("PROXY_GLOBAL_GROUP_PERIOD", "2", 1);
  GlobalAdminGroupThread t(router, *cache.get());
  unsetenv("PROXY_GLOBAL_GROUP_PERIOD");
  std::vector<IBackendServer*> all = {&a, &b};
  t.setAllServers(all);
  ASSERT_TRUE(t.setUp());
  ASSERT_NE(cache->getServerGroup(), nullptr);
  std::vector<int> searches, checks;
  for (int tick = 0; tick <= 10; ++tick) {
    size_t sent = log.size();
    int checked = a.checks;
    t.pass(tick);
    if (log.size() > sent) searches.push_back(tick);
    if (a.checks > checked) checks.push_back(tick);
  }
  EXPECT_EQ(searches, (std::vector<int>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(checks, (std::vector<int>{0, 5, 10}));
  EXPECT_EQ(b.checks, 3);
}

}  // namespace
