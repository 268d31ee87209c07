// The cascading, queue and error-log control operations over the wire on
// a chain of our servers A -> B -> C, each brought up by
// scripts/instance.py on its own PostgreSQL cluster (replica_control.py
// drives them with python3-ldap). The servers replicate over plain LDAP:
// the test allows it (ORVSLAPD_REPL_ALLOW_PLAINTEXT) to keep to one port
// each.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

std::string search(const e2e::Instance& s, const std::string& args) {
  std::string out;
  wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no -x -H " + s.url() + " -D cn=admin -w secret " + args + " 2>&1",
                      &out);
  return out;
}

std::string serverId(const e2e::Instance& s) {
  const std::string ldif = search(s, "-s base -b '' orv-serverId");
  const size_t at = ldif.find("orv-serverId: ");
  return at == std::string::npos ? "" : ldif.substr(at + 14, ldif.find('\n', at) - at - 14);
}

// Polls f every 100 ms (each poll runs the tools) until it holds, for at
// most seconds stretched by the build's time scale.
bool eventually(const std::function<bool()>& f, int seconds = 120) {
  const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(seconds));
  for (;;) {
    if (f()) return true;
    if (std::chrono::steady_clock::now() >= end) return f();
    usleep(100000);
  }
}

// The context's group, the subentries (id, master) and the credentials of
// the consumers' master server, as LDIF below o=sample.
std::string topology(const std::vector<std::pair<std::string, bool>>& servers) {
  const std::string group = "orv-replicaGroup=default,o=sample";
  std::string ldif = "dn: " + group + "\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n";
  for (const auto& [id, master] : servers)
    ldif += "dn: cn=" + id + "," + group + "\nobjectclass: orv-replicaSubentry\ncn: " + id + "\norv-replicaServerId: " +
            id + "\norv-replicationServerIsMaster: " + (master ? "TRUE" : "FALSE") + "\n\n";
  return ldif +
         "dn: cn=masterCreds,o=sample\nobjectclass: orv-replicationCredentialsSimple\ncn: masterCreds\n"
         "replicaBindDn: cn=master\nreplicaCredentials: masterpw\n\n";
}

std::string agreement(const std::string& name, const std::string& supplier, int port, const std::string& consumer) {
  return "dn: cn=" + name + ",cn=" + supplier + ",orv-replicaGroup=default,o=sample\n"
         "objectclass: orv-replicationAgreement\ncn: " + name + "\norv-replicaUrl: ldap://127.0.0.1:" +
         std::to_string(port) + "\norv-replicaConsumerId: " + consumer +
         "\norv-replicaCredentialsDn: cn=masterCreds,o=sample\n\n";
}

std::string person(const std::string& cn) {
  return "dn: cn=" + cn + ",o=sample\nobjectclass: person\ncn: " + cn + "\nsn: s\n\n";
}

TEST(ReplicaControlEndToEnd, TheControlOperationsDownAChainOfServers) {
  e2e::sandboxed("replctl", [&](const std::string& dir, int port) {
    setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
    wevtest::privateInstanceOwner("wevldb");
    wevtest::privateInstanceOwner("wevldc");
    const std::string pw = dir + "/master.pw";
    std::ofstream(pw) << "masterpw\n";
    auto consumerArgs = [&](const char* owner) {
      return std::vector<std::string>{"--name", owner, "--master-dn", "cn=master", "--master-password-file", pw};
    };
    // Each port picked once the servers before it hold theirs.
    e2e::Instance a(dir + "/a", port, "o=sample");
    // A's and B's audit trails show each request's text as received.
    a.extraArgs = {"--master-dn", "cn=master", "--master-password-file", pw, "--audit", dir + "/a.audit"};
    ASSERT_TRUE(a.start()) << a.output();
    const int cPort = wevtest::freeLoopbackPort();
    e2e::Instance c(dir + "/c", cPort, "o=sample");
    c.extraArgs = consumerArgs("wevldc");
    ASSERT_TRUE(c.start()) << c.output();
    const int bPort = wevtest::freeLoopbackPort();
    e2e::Instance b(dir + "/b", bPort, "o=sample");
    b.extraArgs = consumerArgs("wevldb");
    b.extraArgs.insert(b.extraArgs.end(), {"--audit", dir + "/b.audit"});
    ASSERT_TRUE(b.start()) << b.output();
    const std::string aId = serverId(a), bId = serverId(b), cId = serverId(c);
    ASSERT_FALSE(aId.empty() || bId.empty() || cId.empty());
    std::string out;
    // C holds o=sample without a context: it answers a passed request
    // with 53, which does not fail it.
    ASSERT_TRUE(e2e::addEntries(c, "dn: o=sample\nobjectclass: organization\no: sample\n", &out));
    // B: the context it reads and supplies to C.
    ASSERT_TRUE(e2e::addEntries(b, "dn: o=sample\nobjectclass: organization\no: sample\n", &out));
    std::ofstream(dir + "/context.ldif")
        << "dn: o=sample\nchangetype: modify\nadd: objectclass\nobjectclass: orv-replicationContext\n";
    ASSERT_EQ(
        wevtest::runCommand("ldapmodify -x -H " + b.url() + " -D cn=admin -w secret -f " + dir + "/context.ldif 2>&1", &out),
        0)
        << out;
    ASSERT_TRUE(e2e::addEntries(b, topology({{bId, false}, {cId, false}}) + agreement("toC", bId, cPort, cId), &out));
    // F: a consumer that answers the cascading request as the script
    // tells it (fake_consumer.py).
    const int fPort = wevtest::freeLoopbackPort();
    const std::string mode = dir + "/fake.mode";
    const pid_t fake = e2e::spawnPython({WEV_FAKE_CONSUMER_SCRIPT, std::to_string(fPort), mode}, dir + "/fake.log");
    struct Stop {
      pid_t pid;
      ~Stop() {
        kill(-pid, SIGTERM);
        e2e::waitExit(pid, 10 * wevtest::timeScale());
      }
    } stopFake{fake};
    ASSERT_TRUE(eventually([&] { return e2e::readFile(dir + "/fake.log").find("listening") != std::string::npos; }, 30))
        << e2e::readFile(dir + "/fake.log");
    // A: the context with toX (a consumer that never answers) and toF
    // before toB, so that no agreement is a change sent to B. A's own subentry
    // comes last: another server's subentry added after it makes the
    // context read-only here.
    ASSERT_TRUE(e2e::addEntries(
        a,
        "dn: o=sample\nobjectclass: organization\nobjectclass: orv-replicationContext\no: sample\n\n" +
            topology({{bId, false}, {aId, true}}) + agreement("toX", aId, 1, "nobody") + agreement("toF", aId, fPort, "fake") +
            agreement("toB", aId, bPort, bId),
        &out));
    ASSERT_TRUE(e2e::addEntries(a,
                                "dn: cn=reader,o=sample\nobjectclass: person\ncn: reader\nsn: r\nuserPassword: readerpw\n\n" +
                                    person("e1") + person("e2") + person("e3"),
                                &out));
    // cn=e1..e3 removed on B behind A's back: A's modifies of them fail
    // there with 32 and are logged.
    EXPECT_TRUE(eventually([&] { return search(b, "-s base -b cn=e3,o=sample cn").find("cn: e3") != std::string::npos; }))
        << a.output();
    std::string gone, changed;
    for (const char* e : {"e1", "e2", "e3"}) {
      gone += std::string("dn: cn=") + e + ",o=sample\nchangetype: delete\n\n";
      changed += std::string("dn: cn=") + e + ",o=sample\nchangetype: modify\nreplace: sn\nsn: t\n\n";
    }
    auto apply = [&](const e2e::Instance& s, const std::string& ldif) {
      std::ofstream(dir + "/apply.ldif") << ldif;
      return wevtest::runCommand("ldapmodify -x -H " + s.url() + " -D cn=admin -w secret -f " + dir + "/apply.ldif 2>&1",
                                 &out);
    };
    ASSERT_EQ(apply(b, gone), 0) << out;
    ASSERT_EQ(apply(a, changed), 0) << out;
    const std::string toB = "cn=toB,cn=" + aId + ",orv-replicaGroup=default,o=sample";
    EXPECT_TRUE(eventually([&] {
      const std::string failed = search(a, "-s base -b '" + toB + "' orv-replicationFailedChanges");
      return failed.find("CN=E3,O=SAMPLE") != std::string::npos;
    })) << search(a, "-s base -b '" + toB + "' +") << a.output();
    const pid_t bServer = b.serverPid();
    ASSERT_GT(bServer, 0);
    out.clear();
    EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " WEV_REPL_CONTROL_E2E_SCRIPT " " + std::to_string(port) + " " +
                                      std::to_string(bPort) + " " + std::to_string(bServer) + " " + dir +
                                      "/a.audit " + dir + "/b.audit " + mode + " 2>&1",
                                  &out),
              0)
        << out << "\nA:\n" << a.output();
    b.stop();
    EXPECT_EQ(a.stop(), 0) << a.output();
    EXPECT_EQ(c.stop(), 0) << c.output();
  });
}

}  // namespace
