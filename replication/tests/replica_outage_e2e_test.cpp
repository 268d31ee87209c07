// Replication between two of our servers (scripts/instance.py, each on
// its own PostgreSQL cluster) through the faults an operator meets: the
// consumer's PostgreSQL stopped under a stream of changes, the consumer
// restarted, the supplier restarted with an error logged. A supplies
// o=sample to B over plain LDAP (the test allows it:
// ORVSLAPD_REPL_ALLOW_PLAINTEXT).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "replication/tests/replica_instances.h"
#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

using repltest::content;
using repltest::eventually;
using repltest::firstValue;
using repltest::modify;
using repltest::sameContent;
using repltest::search;

// The error-log control request (retry, show, remove) sent to url as the
// administrator with python3-ldap: "result|count|message" of the answer,
// or "ldaperror|..." when the request itself failed.
const char* const kErrlogScript = R"(import sys
import ldap
from ldap.extop import ExtendedRequest
from pyasn1.codec.ber import decoder, encoder
from pyasn1.type import namedtype, univ
class T(univ.Sequence):
    componentType = namedtype.NamedTypes(namedtype.NamedType("a", univ.Integer()),
                                         namedtype.NamedType("b", univ.OctetString()),
                                         namedtype.NamedType("c", univ.OctetString()))
url, action, eid, dn = sys.argv[1:5]
c = ldap.initialize(url)
c.simple_bind_s("cn=admin", "secret")
v = T()
v["a"] = int(action)
v["b"] = eid
v["c"] = dn
try:
    name, value = c.extop_s(ExtendedRequest("1.3.6.1.4.1.32473.1.12.56", encoder.encode(v)))
    answer, _ = decoder.decode(value, asn1Spec=T())
    print("%d|%s|%s" % (int(answer["a"]), bytes(answer["b"]).decode(), bytes(answer["c"]).decode()))
except ldap.LDAPError as e:
    print("ldaperror|%s" % (e,))
)";

// A supplying o=sample to B; B holds o=sample without a context and binds
// A's agreement as its master server.
struct Pair {
  std::string dir;
  e2e::Instance a, b;
  int bPort;
  std::string aId, bId, toB;

  Pair(const std::string& d, int port, int bp)
      : dir(d), a(d + "/a", port, "o=sample"), b(d + "/b", bp, "o=sample"), bPort(bp) {}

  // connections: the agreement's consumer connections (more than 1: the
  // multi-threaded method).
  void setUp(int connections) {
    wevtest::privateInstanceOwner("wevldb");
    std::ofstream(dir + "/master.pw") << "masterpw\n";
    b.extraArgs = {"--name", "wevldb", "--master-dn", "cn=master", "--master-password-file", dir + "/master.pw"};
    ASSERT_TRUE(b.start()) << b.output();
    std::string out;
    ASSERT_TRUE(e2e::addEntries(b, "dn: o=sample\nobjectclass: organization\no: sample\n", &out));
    bId = firstValue(search(b, "-s base -b '' orv-serverId"), "orv-serverId");
    ASSERT_TRUE(a.start()) << a.output();
    aId = firstValue(search(a, "-s base -b '' orv-serverId"), "orv-serverId");
    ASSERT_FALSE(aId.empty() || bId.empty());
    const std::string group = "orv-replicaGroup=default,o=sample";
    toB = "cn=toB,cn=" + aId + "," + group;
    ASSERT_TRUE(e2e::addEntries(
        a,
        "dn: o=sample\nobjectclass: organization\nobjectclass: orv-replicationContext\no: sample\n\n"
        "dn: " + group + "\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n"
        "dn: cn=" + aId + "," + group + "\nobjectclass: orv-replicaSubentry\ncn: " + aId +
            "\norv-replicaServerId: " + aId + "\norv-replicationServerIsMaster: TRUE\n\n"
        "dn: cn=" + bId + "," + group + "\nobjectclass: orv-replicaSubentry\ncn: " + bId +
            "\norv-replicaServerId: " + bId + "\norv-replicationServerIsMaster: FALSE\n\n"
        "dn: cn=masterCreds,o=sample\nobjectclass: orv-replicationCredentialsSimple\ncn: masterCreds\n"
            "replicaBindDn: cn=master\nreplicaCredentials: masterpw\n\n"
        "dn: " + toB + "\nobjectclass: orv-replicationAgreement\ncn: toB\n"
            "orv-replicaUrl: ldap://127.0.0.1:" + std::to_string(bPort) +
            "\norv-replicaConsumerId: " + bId + "\norv-replicaCredentialsDn: cn=masterCreds,o=sample\n" +
            (connections > 1 ? "orv-replicaMethod: 2\norv-replicaConsumerConnections: " + std::to_string(connections) + "\n"
                             : std::string()) +
            "\ndn: ou=people,o=sample\nobjectclass: organizationalUnit\nou: people\n",
        &out));
    std::string why;
    ASSERT_TRUE(eventually([&] { return sameContent(a, b, &why); })) << why << "\n" << a.output();
  }

  // The agreement's count of logged failures as A shows it (its value
  // padded with blanks, so that ldapsearch prints it in base64).
  std::string failedCount() {
    const std::string attr = "orv-replicationFailedChangeCount";
    const std::string text = search(a, "-s base -b '" + toB + "' " + attr);
    std::string value = firstValue(text, attr);
    if (value.empty()) {
      const std::string coded = firstValue(text, attr + ":");
      if (!coded.empty()) wevtest::runCommand("echo '" + coded + "' | base64 -d", &value);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\n')) value.pop_back();
    return value;
  }

  std::string errlog(int action, const std::string& id) {
    std::ofstream(dir + "/errlog.py") << kErrlogScript;
    std::string out;
    wevtest::runCommand("/usr/bin/python3 " + dir + "/errlog.py " + a.url() + " " + std::to_string(action) + " " + id +
                            " '" + toB + "' 2>&1",
                        &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

std::string adds(const std::string& prefix, int from, int to) {
  std::ostringstream ldif;
  for (int i = from; i < to; ++i)
    ldif << "dn: cn=" << prefix << i << ",ou=people,o=sample\nchangetype: add\nobjectclass: person\ncn: " << prefix << i
         << "\nsn: s\n\n";
  return ldif.str();
}

// B's PostgreSQL stopped (fast shutdown, as its operator stops it) while
// A streams adds; B's server meanwhile answers that it cannot do the
// work, or is gone. Nothing is skipped: the changes wait at the
// agreement and go once B's store is back, the error log stays empty.
void storeStoppedUnderAStream(int connections) {
  setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
  setenv("ORVSLAPD_REPL_RETRY_SECONDS", "4", 1);
  e2e::sandboxed("reploutage", [&](const std::string& dir, int port) {
    Pair p(dir, port, wevtest::freeLoopbackPort());
    p.setUp(connections);
    if (::testing::Test::HasFatalFailure()) return;
    std::string streamOut;
    int streamRc = -1;
    std::thread writer([&] { streamRc = modify(p.a, adds("s", 0, 400), &streamOut); });
    const bool started = eventually(
        [&] { return search(p.b, "-b ou=people,o=sample cn=s20 dn").find("cn=s20") != std::string::npos; });
    const std::string pgdata = e2e::databaseHome(dir + "/b") + "/data";
    const pid_t postmaster = atoi(e2e::readFile(pgdata + "/postmaster.pid").c_str());
    ASSERT_GT(postmaster, 0);
    ASSERT_EQ(kill(postmaster, SIGINT), 0);
    writer.join();
    EXPECT_TRUE(started) << p.a.output();
    ASSERT_EQ(streamRc, 0) << streamOut;
    // More changes once B's store is down (the stream may have reached B
    // before): A meets B without its store (a failed change held, or no
    // connection or bind to B), and the change at the head waits.
    ASSERT_EQ(modify(p.a, adds("t", 0, 50), &streamOut), 0) << streamOut;
    EXPECT_TRUE(eventually([&] {
      const std::string log = p.a.output();
      for (const char* met : {"QMZRPL118E", "QMZRPL001E", "QMZRPL036E", "ignoring error"})
        if (log.find(met) != std::string::npos) return true;
      return false;
    }, 60)) << p.a.output();
    // B started again as its operator would (the script may have started
    // the cluster again itself once the server ended for want of it).
    p.b.stop();
    ASSERT_TRUE(p.b.start()) << p.b.output();
    std::string why;
    EXPECT_TRUE(eventually([&] { return sameContent(p.a, p.b, &why); }, 180)) << why << "\n" << p.a.output();
    EXPECT_NE(content(p.b).find("dn: cn=s399,ou=people,o=sample"), std::string::npos);
    EXPECT_NE(content(p.b).find("dn: cn=t49,ou=people,o=sample"), std::string::npos);
    EXPECT_EQ(p.failedCount(), "0") << search(p.a, "-s base -b '" + p.toB + "' +");
    EXPECT_EQ(p.a.output().find("ignoring error"), std::string::npos) << p.a.output();
    EXPECT_EQ(p.a.stop(), 0) << p.a.output();
    EXPECT_EQ(p.b.stop(), 0) << p.b.output();
  });
  unsetenv("ORVSLAPD_REPL_RETRY_SECONDS");
}

TEST(ReplicaOutage, ConsumerStoreStoppedUnderAStream) { storeStoppedUnderAStream(1); }
TEST(ReplicaOutage, ConsumerStoreStoppedUnderAStreamOn32Connections) { storeStoppedUnderAStream(32); }

// B restarted while A changes: A tries again a second after the failure,
// doubling its waits up to the setting (8 s here, so that a slow start of
// B on a busy machine meets a try soon after), so that B is caught up
// seconds after it serves again, not after a fixed minute.
TEST(ReplicaOutage, ARestartedConsumerIsCaughtUpInSeconds) {
  setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
  setenv("ORVSLAPD_REPL_RETRY_SECONDS", "8", 1);
  e2e::sandboxed("replrestart", [&](const std::string& dir, int port) {
    Pair p(dir, port, wevtest::freeLoopbackPort());
    p.setUp(1);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(p.b.stop(), 0) << p.b.output();
    std::string out;
    ASSERT_EQ(modify(p.a, adds("r", 0, 50), &out), 0) << out;
    ASSERT_TRUE(p.b.start()) << p.b.output();
    std::string why;
    // Well below the minute a fixed wait took.
    EXPECT_TRUE(eventually([&] { return sameContent(p.a, p.b, &why); }, 30)) << why << "\n" << p.a.output();
    EXPECT_EQ(p.a.stop(), 0) << p.a.output();
    EXPECT_EQ(p.b.stop(), 0) << p.b.output();
  });
  unsetenv("ORVSLAPD_REPL_RETRY_SECONDS");
}

// A refusal goes to the error log; after A restarts, its retry binds with
// the credentials read back in their stored, encrypted form. A retry that
// cannot reach the consumer fails with the reason.
TEST(ReplicaOutage, ErrorLogRetryAfterTheSupplierRestarts) {
  setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
  e2e::sandboxed("replretry", [&](const std::string& dir, int port) {
    Pair p(dir, port, wevtest::freeLoopbackPort());
    p.setUp(1);
    if (::testing::Test::HasFatalFailure()) return;
    std::string out;
    ASSERT_TRUE(e2e::addEntries(p.a, "dn: cn=e1,o=sample\nobjectclass: person\ncn: e1\nsn: s\n", &out));
    ASSERT_TRUE(eventually([&] { return search(p.b, "-s base -b cn=e1,o=sample cn").find("cn: e1") != std::string::npos; }));
    // cn=e1 removed on B behind A's back: A's modify of it is refused (32)
    // and logged.
    ASSERT_EQ(modify(p.b, "dn: cn=e1,o=sample\nchangetype: delete\n", &out), 0) << out;
    ASSERT_EQ(modify(p.a, "dn: cn=e1,o=sample\nchangetype: modify\nreplace: sn\nsn: t\n", &out), 0) << out;
    ASSERT_TRUE(eventually([&] { return p.failedCount() == "1"; })) << p.a.output();

    ASSERT_EQ(p.a.stop(), 0) << p.a.output();
    ASSERT_TRUE(p.a.start()) << p.a.output();
    ASSERT_TRUE(eventually([&] { return p.failedCount() == "1"; })) << p.a.output();
    // B down: the retry cannot run and says why; the error stays.
    ASSERT_EQ(p.b.stop(), 0) << p.b.output();
    const std::string down = p.errlog(1, "0");
    EXPECT_NE(down.rfind("0|", 0), 0u) << down;
    EXPECT_NE(down.find("127.0.0.1:" + std::to_string(p.bPort)), std::string::npos) << down;
    EXPECT_EQ(p.failedCount(), "1");
    ASSERT_TRUE(p.b.start()) << p.b.output();
    // B given the entry back (later than the logged modify, which B's
    // conflict rule then passes over): the retry binds, B takes the
    // modify and the error goes.
    ASSERT_EQ(modify(p.b, "dn: cn=e1,o=sample\nchangetype: add\nobjectclass: person\ncn: e1\nsn: s\n", &out), 0) << out;
    const std::string retried = p.errlog(1, "0");
    EXPECT_EQ(retried, "0|1|Successfully retried 1 error ID.") << retried << "\n" << p.a.output();
    EXPECT_EQ(p.failedCount(), "0");
    EXPECT_EQ(p.a.stop(), 0) << p.a.output();
    EXPECT_EQ(p.b.stop(), 0) << p.b.output();
  });
}

}  // namespace
