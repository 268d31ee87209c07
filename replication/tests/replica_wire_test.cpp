// The consumer connection against our own server, brought up as its users
// bring it up (scripts/instance.py, its own PostgreSQL cluster): its root
// DSE announces every consumer capability and its server ID, and the four
// updates a supplier sends are applied and answered.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/include/ldap_session.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_session.h"
#include "replication/include/replica.h"
#include "tests/differential/instance_run.h"
#include "tests/support/test_util.h"

namespace {

const unsigned kAllCapabilities = REPL_CAP_TOPOLOGY | REPL_CAP_ENTRY_UUID | REPL_CAP_POLICY_ENTRIES | REPL_CAP_AES |
                                  REPL_CAP_ACCOUNT_LOCK | REPL_CAP_CONTROL_27 | REPL_CAP_MULTI_THREADED |
                                  REPL_CAP_POLICY_TOPOLOGY;

replAgmt* agreementTo(int port) {
  replAgmt* ra = newReplAgmt();
  ra->ra_dn = strdup("cn=agmt,cn=consumer,orv-replicagroup=default,o=rw");
  ra->ra_host = strdup("127.0.0.1");
  ra->port = port;
  ra->bindMethod = 1;
  ra->bindDn = strdup("cn=admin");
  ra->bindCredentials = strdup("secret");
  ra->searchTimeLimit = {10, 0};
  ra->updateTimeLimit = {60, 0};
  return ra;
}

void release(replAgmt* ra) {
  unbindFromReplica(ra, 0);
  free(ra->lastResultAdditional);
  freeReplAgmt(ra);
  free(ra);
}

// Text modifications of one attribute each.
struct Mod {
  Mod(int op, const char* type, const char* value) : values{const_cast<char*>(value), nullptr} {
    mod.mod_op = op;
    mod.mod_type = const_cast<char*>(type);
    mod.mod_values = values;
  }
  LDAPMod mod{};
  char* values[2];
};

TEST(ReplicaWire, OurServerAsConsumer) {
  e2e::sandboxed("replwire", [&](const std::string& dir, int port) {
    e2e::Instance inst(dir + "/inst", port, "o=rw");
    ASSERT_TRUE(inst.start()) << inst.output();
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL -x -H " + inst.url() + " -s base -b '' orv-serverId 2>&1", &out), 0)
        << out;
    const size_t at = out.find("orv-serverId: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string serverId = out.substr(at + 14, out.find('\n', at) - at - 14);

    // Our server serves ldap:// only here: the password goes in the clear
    // because the test says so.
    setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
    replAgmt* ra = agreementTo(port);
    ra->consumerId = strdup(serverId.c_str());
    ASSERT_EQ(connectToReplica(ra, 0), 0);
    ASSERT_EQ(bindToReplica(ra, nullptr, 0), 0);
    EXPECT_EQ(getRootDSE(ra, 0), 0);
    EXPECT_EQ(ra->supportedCapabilities, kAllCapabilities);
    free(ra->consumerId);
    ra->consumerId = strdup("another-server");
    EXPECT_EQ(getRootDSE(ra, 0), REPL_RC_WRONG_CONSUMER);

    Mod ocOrg(LDAP_MOD_ADD, "objectclass", "organization"), o(LDAP_MOD_ADD, "o", "rw");
    Mod ocPerson(LDAP_MOD_ADD, "objectclass", "person"), cn(LDAP_MOD_ADD, "cn", "Ann"), sn(LDAP_MOD_ADD, "sn", "Smith");
    Mod newSn(LDAP_MOD_REPLACE, "sn", "Jones");
    LDAPMod* top[] = {&ocOrg.mod, &o.mod, nullptr};
    LDAPMod* person[] = {&ocPerson.mod, &cn.mod, &sn.mod, nullptr};
    LDAPMod* change[] = {&newSn.mod, nullptr};
    struct Step {
      int type;
      const char* dn;
      LDAPMod** mods;
      const char* newrdn;
      int rc;
    } steps[] = {
        {104, "o=rw", top, nullptr, 0},          {104, "cn=Ann,o=rw", person, nullptr, 0},
        {104, "cn=Ann,o=rw", person, nullptr, 68}, {102, "cn=Ann,o=rw", change, nullptr, 0},
        {108, "cn=Ann,o=rw", nullptr, "cn=Anne", 0}, {74, "cn=Anne,o=rw", nullptr, nullptr, 0},
        {74, "cn=Anne,o=rw", nullptr, nullptr, 32},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(std::to_string(s.type) + " " + s.dn);
      replOperation ro{};
      ro.ro_type = static_cast<uint32_t>(s.type);
      ro.ro_dn = const_cast<char*>(s.dn);
      ro.ro_filtered_mods = s.mods;
      ro.ro_newrdn = const_cast<char*>(s.newrdn);
      ro.ro_deleteoldrdn = 1;
      ASSERT_EQ(sendUpdate(ra, &ro, 0), 0);
      EXPECT_EQ(getLdapResult(ra, &ro, 0), s.rc);
      free(ro.ro_result_msg);
    }
    out.clear();
    ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL -x -H " + inst.url() + " -D cn=admin -w secret -b o=rw dn 2>&1", &out),
              0)
        << out;
    EXPECT_EQ(out, "dn: o=rw\n\n") << out;
    release(ra);
    unsetenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT");
  });
}

}  // namespace
