// Replication end to end between two of our servers brought up as their
// users bring them up (scripts/instance.py, each on its own PostgreSQL
// cluster): A supplies o=sample to B over ldaps, binding as B's master
// server; updates made on A with ldap-utils leave B equal to A, also
// after B was stopped while A changed, and after A was killed in
// mid-stream and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/instance_run.h"
#include "tests/support/peer_skip.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"
#include "replication/tests/replica_instances.h"

namespace {

using repltest::content;
using repltest::eventually;
using repltest::firstValue;
using repltest::modify;
using repltest::sameContent;
using repltest::search;
using repltest::trustPeer;

// Eight writers add and modify on A at once while one of them is held
// after taking its change ID: a psql session on A's cluster holds an
// uncommitted row of that ID in the change table, so that the writer's
// own row waits on the key while the others commit higher IDs. Nothing
// above the held ID is marked sent while it is held; once the session
// rolls back, the writer commits and B ends equal to A.
void heldLowerId(const std::string& aDir, const e2e::Instance& a, const e2e::Instance& b) {
  constexpr int kWriters = 8, kEntries = 25;
  std::string out, parents;
  for (int w = 0; w < kWriters; ++w)
    parents += "dn: ou=w" + std::to_string(w) + ",o=sample\nchangetype: add\nobjectclass: organizationalUnit\nou: w" +
               std::to_string(w) + "\n\n";
  ASSERT_EQ(modify(a, parents, &out), 0) << out;
  // The change table of o=sample (the one recording the parents) and the
  // status table.
  std::string table;
  std::istringstream tables(repltest::storeSql(
      aDir, "SELECT quote_ident(schemaname)||'.'||quote_ident(tablename) FROM pg_tables WHERE tablename ILIKE "
            "'replchg%'"));
  for (std::string t; std::getline(tables, t);)
    if (repltest::storeSql(aDir, "SELECT count(*) FROM " + t + " WHERE upper(dn) LIKE 'OU=W7,O=SAMPLE'") != "0")
      table = t;
  ASSERT_FALSE(table.empty()) << "no change table records ou=w7";
  const std::string status = repltest::storeSql(
      aDir, "SELECT quote_ident(schemaname)||'.'||quote_ident(tablename) FROM pg_tables WHERE tablename ILIKE "
            "'replstatus'");
  ASSERT_EQ(status.find('\n'), std::string::npos) << status;
  const long held = std::stol(repltest::storeSql(aDir, "SELECT max(id) FROM " + table)) + 1;

  repltest::StoreSession session(aDir);
  ASSERT_TRUE(session.run("BEGIN;"));
  ASSERT_TRUE(session.run("INSERT INTO " + table +
                          " (ID, SUBTREEEID, TYPE, DATA_SIZE, CONTROL_SIZE, FLAGS, SCHEMA_LEVEL) VALUES (" +
                          std::to_string(held) + ", 0, 0, 0, 0, 0, 0);"));
  ASSERT_TRUE(eventually([&] {
    return repltest::storeSql(aDir, "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity s USING (pid) WHERE "
                                    "s.application_name = 'held' AND l.granted AND l.relation = '" + table +
                                    "'::regclass") == "1";
  }, 30)) << session.output();

  std::vector<int> rc(kWriters, -1);
  std::vector<std::string> said(kWriters);
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      const std::string ou = ",ou=w" + std::to_string(w) + ",o=sample";
      std::ostringstream ldif;
      for (int i = 0; i < kEntries; ++i)
        ldif << "dn: cn=h" << i << ou << "\nchangetype: add\nobjectclass: person\ncn: h" << i << "\nsn: s\n\n";
      for (int i = 0; i < kEntries; i += 5)
        ldif << "dn: cn=h" << i << ou << "\nchangetype: modify\nreplace: sn\nsn: m" << i << "\n-\n\n";
      rc[w] = modify(a, ldif.str(), &said[w], ".w" + std::to_string(w));
      ++finished;
    });
  // One writer waits on the held key; the other seven end.
  const bool waiting = eventually([&] {
    return repltest::storeSql(aDir, "SELECT count(*) > 0 FROM pg_stat_activity WHERE wait_event_type = 'Lock'") == "t";
  }, 60);
  const bool othersEnded = eventually([&] { return finished.load() >= kWriters - 1; });
  const std::string committedAbove =
      repltest::storeSql(aDir, "SELECT count(*) FROM " + table + " WHERE id > " + std::to_string(held));
  const std::string mark = repltest::storeSql(aDir, "SELECT max(lastchangeid) FROM " + status);
  const int endedWhileHeld = finished.load();
  const std::string activity = repltest::storeSql(
      aDir, "SELECT pid, state, wait_event_type, wait_event, left(query, 100) FROM pg_stat_activity WHERE "
            "backend_type = 'client backend'; SELECT l.pid, l.locktype, l.mode, l.relation::regclass, l.transactionid "
            "FROM pg_locks l WHERE NOT l.granted");
  ASSERT_TRUE(session.run("ROLLBACK;"));
  EXPECT_EQ(session.close(), 0) << session.output();
  for (std::thread& t : writers) t.join();

  EXPECT_TRUE(waiting) << "no writer waited on change " << held;
  EXPECT_TRUE(othersEnded) << activity;
  EXPECT_EQ(endedWhileHeld, kWriters - 1);
  EXPECT_GE(std::stol(committedAbove.empty() ? "0" : committedAbove), (kWriters - 1) * (kEntries + kEntries / 5))
      << committedAbove;
  EXPECT_LT(std::stol(mark.empty() ? "0" : mark), held) << "the status row passed the held change " << held;
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(rc[w], 0) << said[w];
  std::string why;
  EXPECT_TRUE(eventually([&] { return sameContent(a, b, &why); }, 300)) << why << "\n" << a.output();
  EXPECT_NE(content(b).find("dn: cn=h24,ou=w7,o=sample"), std::string::npos);
}

// connections 1: the single-threaded method; more: the multi-threaded one.
// killSupplier: A also killed in mid-stream and started again.
void supplyOverLdaps(int connections, bool killSupplier = false) {
  e2e::sandboxed("replagent", [&](const std::string& dir, int port) {
    wevtest::privateInstanceOwner("wevldb");
    std::ofstream(dir + "/master.pw") << "masterpw\n";
    const int bSecure = wevtest::freeLoopbackPort();
    e2e::Instance b(dir + "/b", wevtest::freeLoopbackPort(), "o=sample");
    b.extraArgs = {"--name",       "wevldb", "--secure-port", std::to_string(bSecure), "--master-dn", "cn=master",
                   "--master-password-file", dir + "/master.pw"};
    ASSERT_TRUE(b.start()) << b.output();
    std::string out;
    ASSERT_TRUE(e2e::addEntries(b, "dn: o=sample\nobjectclass: organization\no: sample\n", &out));
    const std::string bId = firstValue(search(b, "-s base -b '' orv-serverId"), "orv-serverId");
    ASSERT_FALSE(bId.empty());

    e2e::Instance a(dir + "/a", port, "o=sample");
    a.extraArgs = {"--secure-port", std::to_string(wevtest::freeLoopbackPort())};
    ASSERT_TRUE(a.start()) << a.output();
    const std::string aId = firstValue(search(a, "-s base -b '' orv-serverId"), "orv-serverId");
    ASSERT_FALSE(aId.empty());

    // A supplies o=sample: the context, its group, A's and B's subentries,
    // the credentials of B's master server and the agreement.
    const std::string group = "orv-replicaGroup=default,o=sample";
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
        "dn: cn=toB,cn=" + aId + "," + group + "\nobjectclass: orv-replicationAgreement\ncn: toB\n"
            "orv-replicaUrl: ldaps://127.0.0.1:" + std::to_string(bSecure) +
            "\norv-replicaConsumerId: " + bId + "\norv-replicaCredentialsDn: cn=masterCreds,o=sample\n" +
            (connections > 1 ? "orv-replicaMethod: 2\norv-replicaConsumerConnections: " + std::to_string(connections) + "\n"
                             : std::string()),
        &out));
    // A does not trust B's certificate yet: its log names the certificate
    // problem and where it met it, beside the bind that could not reach B.
    const std::string at = "127.0.0.1:" + std::to_string(bSecure);
    EXPECT_TRUE(eventually([&] {
      const std::string log = a.output();
      const size_t m = log.find("QMZRPL123E");
      return m != std::string::npos && log.find(at, m) != std::string::npos &&
             log.find("certificate verify failed: self-signed certificate", m) != std::string::npos;
    })) << a.output();
    // Trusted (B's certificate added to A's key database while A is
    // stopped): the agreement goes on.
    ASSERT_EQ(a.stop(), 0) << a.output();
    ASSERT_TRUE(trustPeer(dir + "/a", dir + "/b/ca.pem", &out)) << out;
    ASSERT_TRUE(a.start()) << a.output();

    // Adds, modifies of every kind, a rename, a move and deletes.
    ASSERT_EQ(modify(a,
                     "dn: ou=people,o=sample\nchangetype: add\nobjectclass: organizationalUnit\nou: people\n\n"
                     "dn: ou=staff,o=sample\nchangetype: add\nobjectclass: organizationalUnit\nou: staff\n\n"
                     "dn: cn=ann,ou=people,o=sample\nchangetype: add\nobjectclass: person\ncn: ann\nsn: one\n"
                     "description: first\ndescription: second\n\n"
                     "dn: cn=bob,ou=people,o=sample\nchangetype: add\nobjectclass: person\ncn: bob\nsn: b\n\n"
                     "dn: cn=ann,ou=people,o=sample\nchangetype: modify\nreplace: sn\nsn: two\n-\n"
                     "add: telephoneNumber\ntelephoneNumber: 555 1234\n-\ndelete: description\n"
                     "description: first\n-\n\n"
                     "dn: cn=ann,ou=people,o=sample\nchangetype: modrdn\nnewrdn: cn=anne\ndeleteoldrdn: 1\n\n"
                     "dn: cn=anne,ou=people,o=sample\nchangetype: modrdn\nnewrdn: cn=anne\ndeleteoldrdn: 0\n"
                     "newsuperior: ou=staff,o=sample\n\n"
                     "dn: cn=bob,ou=people,o=sample\nchangetype: delete\n",
                     &out),
              0)
        << out;
    std::string why;
    EXPECT_TRUE(eventually([&] { return sameContent(a, b, &why); })) << why << "\n" << a.output();
    EXPECT_NE(content(b).find("dn: cn=anne,ou=staff,o=sample"), std::string::npos) << content(b);

    // B stopped while A changes: B catches up once started.
    ASSERT_EQ(b.stop(), 0) << b.output();
    std::ostringstream many;
    for (int i = 0; i < 200; ++i)
      many << "dn: cn=u" << i << ",ou=people,o=sample\nchangetype: add\nobjectclass: person\ncn: u" << i
           << "\nsn: s\n\n";
    for (int i = 0; i < 200; i += 2) many << "dn: cn=u" << i << ",ou=people,o=sample\nchangetype: delete\n\n";
    ASSERT_EQ(modify(a, many.str(), &out), 0) << out;
    ASSERT_TRUE(b.start()) << b.output();
    EXPECT_TRUE(eventually([&] { return sameContent(a, b, &why); }, 300)) << why;
    if (connections > 1) {
      EXPECT_NE(a.output().find("using " + std::to_string(connections) + " consumer connections"), std::string::npos)
          << a.output();
    }

    heldLowerId(dir + "/a", a, b);

    // A killed (SIGKILL, its cluster with it) while a stream of adds goes
    // on, then started again: what was in flight is sent again, B ends
    // equal to A (nothing lost, nothing doubled).
    if (killSupplier) {
      std::ostringstream stream;
      for (int i = 0; i < 500; ++i)
        stream << "dn: cn=k" << i << ",ou=staff,o=sample\nchangetype: add\nobjectclass: person\ncn: k" << i
               << "\nsn: s\n\n";
      std::string streamOut;
      std::thread writer([&] { modify(a, stream.str(), &streamOut); });
      EXPECT_TRUE(eventually([&] { return search(b, "-b ou=staff,o=sample cn=k20 dn").find("cn=k20") != std::string::npos; }));
      a.stop(SIGKILL);
      writer.join();
      ASSERT_TRUE(a.start()) << a.output();
      EXPECT_TRUE(eventually([&] { return sameContent(a, b, &why); }, 300)) << why << "\n" << a.output();
    }
    ASSERT_EQ(a.stop(), 0) << a.output();
    ASSERT_EQ(b.stop(), 0) << b.output();
  });
}

TEST(ReplicaEndToEnd, OurServerSuppliesOurServerOverLdaps) { supplyOverLdaps(1); }
TEST(ReplicaEndToEnd, OurServerSuppliesOurServerOverLdapsOn32Connections) { supplyOverLdaps(32, true); }

// Our server supplying a Debian slapd over ldaps: the four updates
// arrive; the replication entries (topology) are not sent; a change slapd
// refuses is logged and replication goes on.
TEST(ReplicaEndToEnd, OurServerSuppliesSlapdOverLdaps) {
  wevtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  wevtest::SlapdPeer::Options o;
  o.suffix = "o=sample";
  o.rootDn = "cn=admin,o=sample";
  o.tlsCertificateFile = pki.serverCert();
  o.tlsCertificateKeyFile = pki.serverKey();
  wevtest::SlapdPeer peer(o);
  WEV_REQUIRE_SLAPD(peer);
  e2e::sandboxed("replslapd", [&](const std::string& dir, int port) {
    e2e::Instance a(dir + "/a", port, "o=sample");
    a.extraArgs = {"--secure-port", std::to_string(wevtest::freeLoopbackPort())};
    ASSERT_TRUE(a.start()) << a.output();
    ASSERT_EQ(a.stop(), 0) << a.output();
    std::string out;
    ASSERT_TRUE(trustPeer(dir + "/a", pki.caCert(), &out)) << out;
    ASSERT_TRUE(a.start()) << a.output();
    const std::string aId = firstValue(search(a, "-s base -b '' orv-serverId"), "orv-serverId");
    const std::string group = "orv-replicaGroup=default,o=sample";
    ASSERT_TRUE(e2e::addEntries(
        a,
        "dn: o=sample\nobjectclass: organization\nobjectclass: orv-replicationContext\no: sample\n\n"
        "dn: " + group + "\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n"
        "dn: cn=" + aId + "," + group + "\nobjectclass: orv-replicaSubentry\ncn: " + aId +
            "\norv-replicaServerId: " + aId + "\norv-replicationServerIsMaster: TRUE\n\n"
        "dn: cn=slapdCreds,o=sample\nobjectclass: orv-replicationCredentialsSimple\ncn: slapdCreds\n"
            "replicaBindDn: cn=admin,o=sample\nreplicaCredentials: secret\n\n"
        "dn: cn=toSlapd,cn=" + aId + "," + group + "\nobjectclass: orv-replicationAgreement\ncn: toSlapd\n"
            "orv-replicaUrl: " + peer.ldapsUrl() + "\norv-replicaCredentialsDn: cn=slapdCreds,o=sample\n",
        &out));
    // An entry slapd has already: it refuses the add (68), which goes to
    // the error log, and replication goes on.
    ASSERT_EQ(peer.ldapAdd("dn: cn=dup,o=sample\nobjectclass: person\ncn: dup\nsn: slapd\n", &out), 0) << out;
    ASSERT_EQ(modify(a,
                     "dn: cn=dup,o=sample\nchangetype: add\nobjectclass: person\ncn: dup\nsn: ours\n\n"
                     "dn: cn=ann,o=sample\nchangetype: add\nobjectclass: person\ncn: ann\nsn: one\n\n"
                     "dn: cn=ann,o=sample\nchangetype: modify\nreplace: sn\nsn: two\n-\n\n"
                     "dn: cn=gone,o=sample\nchangetype: add\nobjectclass: person\ncn: gone\nsn: g\n\n"
                     "dn: cn=gone,o=sample\nchangetype: delete\n\n"
                     "dn: cn=ann,o=sample\nchangetype: modrdn\nnewrdn: cn=anne\ndeleteoldrdn: 1\n\n"
                     "dn: cn=last,o=sample\nchangetype: add\nobjectclass: person\ncn: last\nsn: l\n",
                     &out),
              0)
        << out;
    auto onSlapd = [&] {
      std::string text;
      peer.ldapSearch("-b o=sample '(objectclass=*)' sn", &text);
      return text;
    };
    EXPECT_TRUE(eventually([&] { return onSlapd().find("dn: cn=last,o=sample") != std::string::npos; }))
        << onSlapd() << "\n" << a.output();
    const std::string there = onSlapd();
    EXPECT_NE(there.find("dn: cn=anne,o=sample\nsn: two"), std::string::npos) << there;
    for (const char* absent : {"cn=ann,", "cn=gone", "orv-replicaGroup", "cn=slapdCreds"})
      EXPECT_EQ(there.find(absent), std::string::npos) << absent << "\n" << there;
    EXPECT_NE(there.find("dn: cn=dup,o=sample\nsn: slapd"), std::string::npos) << there;
    EXPECT_NE(a.output().find("after logging add for entry 'cn=dup,o=sample' ignoring error: 68"), std::string::npos)
        << a.output();
    ASSERT_EQ(a.stop(), 0) << a.output();
  });
}

}  // namespace
