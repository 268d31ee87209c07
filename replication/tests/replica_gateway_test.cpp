// Gateway or not: the consumer's subentry below the agreement's context,
// found by the host's internal search on its in-memory test back end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "platform/host/tests/testbe.h"
#include "replication/include/repl_session.h"
#include "replication/include/replica.h"

namespace {

// Builds a small tree for each test: the suffix, a replication context, its replica group, and one
// subentry each for a gateway and a plain server. The tests only read it.
class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = testbe_attach(WEV_TESTBE_PATH, {"O=TEST"});
    ASSERT_NE(t_.be, nullptr);
    // Parents are added before their children, since an add below a missing parent fails.
    ASSERT_EQ(add("O=TEST", {{"objectclass", {"top", "organization"}}, {"o", {"test"}}}), 0);
    ASSERT_EQ(add("OU=CTX,O=TEST", {{"objectclass", {"top", "organizationalUnit", "orv-replicationContext"}},
                                   {"ou", {"ctx"}}}),
              0);
    ASSERT_EQ(add("ORV-REPLICAGROUP=DEFAULT,OU=CTX,O=TEST",
                  {{"objectclass", {"top", "orv-replicaGroup"}}, {"orv-replicagroup", {"default"}}}),
              0);
    subentry("gw-1", true);
    subentry("plain-1", false);
  }
  void TearDown() override { testbe_detach(t_); }

  // Returns the LDAP result code, so 0 means added. The modification list is a local that lives
  // until the internal add has returned.
  int add(const std::string& dn, const std::vector<std::pair<std::string, std::vector<std::string>>>& attrs) {
    TestMods m;
    for (const auto& [type, values] : attrs) m.add(LDAP_MOD_ADD, type, values);
    TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
    return r.rc();
  }
  // The ID serves as both the name and the server ID; the two kinds of server differ only in the
  // extra object class.
  void subentry(const std::string& id, bool gateway) {
    std::vector<std::string> oc = {"top", "orv-replicaSubentry"};
    if (gateway) oc.push_back("orv-replicaGateway");
    ASSERT_EQ(add("CN=" + id + ",ORV-REPLICAGROUP=DEFAULT,OU=CTX,O=TEST",
                  {{"objectclass", oc}, {"cn", {id}}, {"orv-replicaServerId", {id}}}),
              0);
  }

  TestBackend t_;
};

// A missing context, a missing consumer and an unknown server all count as no gateway, not as an
// error. The "*" case would match both subentries if the ID reached the search filter unescaped.
TEST_F(Gateway, TheConsumersSubentryDecides) {
  struct Case {
    const char* ctxt;
    const char* consumer;
    bool gateway;
  } cases[] = {
      {"OU=CTX,O=TEST", "gw-1", true},
      {"OU=CTX,O=TEST", "GW-1", true},  // server IDs compare in any case
      {"OU=CTX,O=TEST", "plain-1", false},
      {"OU=CTX,O=TEST", "nobody", false},
      {"OU=CTX,O=TEST", "*", false},  // a server ID is a value, never a pattern
      {"OU=CTX,O=TEST", "gw-1)(cn=*", false},
      {"OU=CTX,O=TEST", nullptr, false},
      {nullptr, "gw-1", false},
      {"OU=OTHER,O=TEST", "gw-1", false},
  };
  for (auto& c : cases) {
    // The agreement borrows the strings of the case table and owns nothing, so it is not freed.
    replAgmt ra{};
    ra.ra_ctxt_dn = const_cast<char*>(c.ctxt);
    ra.consumerId = const_cast<char*>(c.consumer);
    // Both bits are set beforehand so that the last check can show check_consumer clearing the two
    // of them.
    ra.changed = RA_CHANGED_URL | RA_CHANGED_GATEWAY;
    EXPECT_EQ(is_gateway(&ra), c.gateway) << (c.consumer ? c.consumer : "(none)");
    EXPECT_EQ(check_consumer(&ra), c.gateway ? REPL_SERVER_GATEWAY : REPL_SERVER_NON_GATEWAY);
    EXPECT_EQ(ra.changed, 0u);
  }
}

}  // namespace
