// The topology request over the wire: our server A supplies o=sample to
// B and C, each brought up by scripts/instance.py on its own PostgreSQL
// cluster, and has a third agreement whose consumer never answers;
// replica_topology.py pushes A's topology entries with python3-ldap after
// B's were changed behind A's back. The servers replicate over plain LDAP:
// the test allows it (ORVSLAPD_REPL_ALLOW_PLAINTEXT).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "replication/tests/replica_instances.h"
#include "tests/support/instance_run.h"
#include "tests/support/peer_skip.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

using repltest::eventually;
using repltest::firstValue;
using repltest::search;

std::string serverId(const e2e::Instance& s) { return firstValue(search(s, "-s base -b '' orv-serverId"), "orv-serverId"); }

std::string agreement(const std::string& name, const std::string& supplier, int port, const std::string& consumer) {
  return "dn: cn=" + name + ",cn=" + supplier + ",orv-replicaGroup=default,o=sample\n"
         "objectclass: orv-replicationAgreement\ncn: " + name + "\norv-replicaUrl: ldap://127.0.0.1:" +
         std::to_string(port) + "\norv-replicaConsumerId: " + consumer +
         "\norv-replicaCredentialsDn: cn=masterCreds,o=sample\n\n";
}

std::string subentry(const std::string& id, bool master) {
  return "dn: cn=" + id + ",orv-replicaGroup=default,o=sample\nobjectclass: orv-replicaSubentry\ncn: " + id +
         "\norv-replicaServerId: " + id + "\norv-replicationServerIsMaster: " + (master ? "TRUE" : "FALSE") + "\n\n";
}

TEST(ReplicaTopologyEndToEnd, APushBringsTheConsumersInStep) {
  e2e::sandboxed("repltopo", [&](const std::string& dir, int port) {
    setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
    wevtest::privateInstanceOwner("wevltb");
    wevtest::privateInstanceOwner("wevltc");
    const std::string pw = dir + "/master.pw";
    std::ofstream(pw) << "masterpw\n";
    auto consumerArgs = [&](const char* owner, const std::string& audit) {
      return std::vector<std::string>{"--name", owner, "--master-dn", "cn=master", "--master-password-file", pw,
                                      "--audit", audit};
    };
    e2e::Instance a(dir + "/a", port, "o=sample");
    a.extraArgs = {"--master-dn", "cn=master", "--master-password-file", pw};
    ASSERT_TRUE(a.start()) << a.output();
    const int bPort = wevtest::freeLoopbackPort();
    e2e::Instance b(dir + "/b", bPort, "o=sample");
    b.extraArgs = consumerArgs("wevltb", dir + "/b.audit");
    ASSERT_TRUE(b.start()) << b.output();
    const int cPort = wevtest::freeLoopbackPort();
    // C does not serve o=sample: the push adds the suffix to its
    // configuration and has it read again before it sends the entries.
    e2e::Instance c(dir + "/c", cPort, "o=other");
    c.extraArgs = consumerArgs("wevltc", dir + "/c.audit");
    ASSERT_TRUE(c.start()) << c.output();
    // S: slapd holding o=sample, which knows neither the quiesce nor the
    // topology request; A's agreement with it comes once the three-server
    // push is done.
    wevtest::SlapdPeer::Options so;
    so.suffix = "o=sample";
    so.rootDn = "cn=admin,o=sample";
    wevtest::SlapdPeer s(so);
    WEV_REQUIRE_SLAPD(s);
    const std::string aId = serverId(a), bId = serverId(b), cId = serverId(c);
    ASSERT_FALSE(aId.empty() || bId.empty() || cId.empty());
    std::string out;
    // B holds an empty context: the push brings it A's topology entries.
    // A's own subentry comes first: the other servers' subentries added
    // after it leave the context writable here.
    ASSERT_TRUE(e2e::addEntries(
        b, "dn: o=sample\nobjectclass: organization\nobjectclass: orv-replicationContext\no: sample\n", &out))
        << out;
    ASSERT_TRUE(e2e::addEntries(
        a,
        "dn: o=sample\nobjectclass: organization\nobjectclass: orv-replicationContext\no: sample\n\n"
        "dn: orv-replicaGroup=default,o=sample\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n"
        "dn: cn=masterCreds,o=sample\nobjectclass: orv-replicationCredentialsSimple\ncn: masterCreds\n"
        "replicaBindDn: cn=master\nreplicaCredentials: masterpw\n\n" +
            subentry(aId, true) + subentry(bId, false) + subentry(cId, false) + agreement("toX", aId, 1, "nobody") +
            agreement("toB", aId, bPort, bId) + agreement("toC", aId, cPort, cId) +
            "dn: cn=p1,o=sample\nobjectclass: person\ncn: p1\nsn: s\n\n",
        &out))
        << out;
    ASSERT_TRUE(eventually([&] { return search(b, "-s base -b cn=p1,o=sample cn").find("cn: p1") != std::string::npos; }))
        << a.output();
    EXPECT_EQ(search(c, "-s base -b '' namingContexts").find("o=sample"), std::string::npos);
    out.clear();
    EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " WEV_REPL_TOPOLOGY_E2E_SCRIPT " " + std::to_string(port) + " " +
                                      std::to_string(bPort) + " " + std::to_string(cPort) + " " + dir + "/b.audit " +
                                      std::to_string(s.port()) + " 2>&1",
                                  &out),
              0)
        << out << "\nA:\n" << a.output();
    const std::string log = a.output();
    EXPECT_NE(log.find("QMZRPL096I 2 servers replicated successfully out of 3 attempts."), std::string::npos) << log;
    EXPECT_NE(log.find("QMZRPL094I"), std::string::npos) << log;
    EXPECT_NE(log.find("QMZRPL088I The Replication Topology extended operation successfully quiesced the context "
                       "o=sample on host 127.0.0.1 port " +
                       std::to_string(bPort) + "."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("QMZRPL069I Propagation of replication topology entries to host 127.0.0.1 port " +
                       std::to_string(cPort) + " finished successfully."),
              std::string::npos)
        << log;
    // C took up the suffix without a restart and got the topology entries
    // from the push (the script's checks); toC held what went out while C
    // served no o=sample (cn=p1 among it) and sends it now, then what A
    // adds after.
    EXPECT_NE(log.find("QMZRPL092I The Replication Topology extended operation successfully added a suffix o=sample "
                       "to the configuration file of target host 127.0.0.1 port " +
                       std::to_string(cPort) + "."),
              std::string::npos)
        << log;
    EXPECT_NE(search(c, "-s base -b '' namingContexts").find("namingContexts: o=sample\n"), std::string::npos);
    EXPECT_TRUE(e2e::addEntries(a, "dn: cn=p2,o=sample\nobjectclass: person\ncn: p2\nsn: s\n", &out)) << out;
    EXPECT_TRUE(eventually([&] { return search(c, "-s base -b cn=p2,o=sample cn").find("cn: p2") != std::string::npos; }))
        << c.output() << "\nA:\n" << a.output();
    EXPECT_NE(search(c, "-s base -b cn=p1,o=sample cn").find("cn: p1"), std::string::npos) << a.output();
    EXPECT_NE(a.output().find("QMZRPL122E"), std::string::npos) << a.output();
    EXPECT_NE(log.find("QMZRPL070E Propagation of replication topology entries to host 127.0.0.1 port " +
                       std::to_string(s.port()) + " failed."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("QMZRPL078W The extended operation cannot replicate to target server 127.0.0.1 port " +
                       std::to_string(s.port()) + " because"),
              std::string::npos)
        << log;
    EXPECT_EQ(b.stop(), 0) << b.output();
    EXPECT_EQ(c.stop(), 0) << c.output();
    EXPECT_EQ(a.stop(), 0) << a.output();
  });
}

}  // namespace
