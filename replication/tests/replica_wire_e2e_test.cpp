// Replication between two of our servers, each brought up as its users
// bring it up (scripts/instance.py, its own PostgreSQL cluster), looked at
// from outside with ldap-utils: what a consumer that is itself a master
// records of the updates its supplier sends, as a gateway and not; the
// lost-and-found log of the entries a replicated add replaced; password
// values by the two servers' key data; and an agreement's status
// attributes as ldapsearch reads them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replication/tests/replica_instances.h"
#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

using repltest::eventually;
using repltest::firstValue;
using repltest::modify;
using repltest::search;

// The clock's UTC second as a time stamp's first 14 characters give it.
std::string utcStamp() {
  const time_t now = time(nullptr);
  struct tm t {};
  gmtime_r(&now, &t);
  char text[16];
  strftime(text, sizeof text, "%Y%m%d%H%M%S", &t);
  return text;
}

const char kGroup[] = "orv-replicaGroup=default,o=sample";
const std::string kExternal =
    "dn: cn=external,o=sample\nobjectclass: orv-replicationCredentialsExternal\ncn: external\n";

// The values of one attribute in an unwrapped LDIF answer, base-64 ones
// decoded (a value ending in a blank comes so).
std::vector<std::string> values(const std::string& ldif, const std::string& type) {
  auto decode = [](const std::string& in) {
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int n = 0;
    for (char c : in) {
      size_t v = abc.find(c);
      if (v == std::string::npos) continue;
      bits = (bits << 6) | static_cast<unsigned>(v);
      if ((n += 6) >= 8) out += static_cast<char>((bits >> (n -= 8)) & 0xff);
    }
    return out;
  };
  std::vector<std::string> out;
  std::istringstream in(ldif);
  std::string line, lower = type;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (name != lower) continue;
    if (line.compare(colon, 3, ":: ") == 0) out.push_back(decode(line.substr(colon + 3)));
    else out.push_back(line.substr(colon + 2));
  }
  return out;
}

std::string agreementEntry(const std::string& dn, const std::string& url, const std::string& creds,
                           const std::string& more = "") {
  return "dn: " + dn + "\nobjectclass: orv-replicationAgreement\ncn: " + dn.substr(3, dn.find(',') - 3) +
         "\norv-replicaUrl: " + url + "\norv-replicaCredentialsDn: " + creds + "\n" + more;
}

// A supplies o=sample to B over ldaps, binding as B's master server. With
// sharedKey B is made with A's directory key, so that the two share
// encrypted values. B's subentry says whether B is a master too.
struct Pair {
  explicit Pair(const std::string& dir, int port)
      : dir(dir), a(dir + "/a", port, "o=sample"), b(dir + "/b", wevtest::freeLoopbackPort(), "o=sample") {}

  void start(bool sharedKey, bool bIsMaster) {
    wevtest::privateInstanceOwner("wevldb");
    std::ofstream(dir + "/master.pw") << "masterpw\n";
    a.extraArgs = {"--secure-port", std::to_string(wevtest::freeLoopbackPort())};
    ASSERT_TRUE(a.start()) << a.output();
    ASSERT_EQ(a.stop(), 0) << a.output();
    bSecure = wevtest::freeLoopbackPort();
    b.extraArgs = {"--name",       "wevldb", "--secure-port", std::to_string(bSecure), "--master-dn", "cn=master",
                   "--master-password-file", dir + "/master.pw"};
    if (sharedKey) {
      b.extraArgs.push_back("--dir-key-stash");
      b.extraArgs.push_back(aHome() + "/etc/orvslapddir.ksf");
    }
    ASSERT_TRUE(b.start()) << b.output();
    std::string out;
    ASSERT_TRUE(e2e::addEntries(b, "dn: o=sample\nobjectclass: organization\no: sample\n", &out));
    bId = firstValue(search(b, "-s base -b '' orv-serverId"), "orv-serverId");
    ASSERT_FALSE(bId.empty());
    ASSERT_TRUE(repltest::trustPeer(dir + "/a", dir + "/b/ca.pem", &out)) << out;
    ASSERT_TRUE(a.start()) << a.output();
    aId = firstValue(search(a, "-s base -b '' orv-serverId"), "orv-serverId");
    ASSERT_FALSE(aId.empty());
    const std::string topology = "dn: " + std::string(kGroup) +
                                 "\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n" +
                                 subentry(aId, true) + "\n" + subentry(bId, bIsMaster);
    // A master holds the topology of its context itself: what A records
    // comes after its first agreement.
    if (bIsMaster) {
      ASSERT_EQ(modify(b, "dn: o=sample\nchangetype: modify\nadd: objectclass\nobjectclass: orv-replicationContext\n",
                       &out),
                0)
          << out;
      ASSERT_TRUE(e2e::addEntries(b, topology + "\n" + kExternal, &out)) << out;
    }
    ASSERT_TRUE(e2e::addEntries(
        a,
        std::string("dn: o=sample\nobjectclass: organization\nobjectclass: orv-replicationContext\no: sample\n\n") +
            topology +
            "\ndn: cn=masterCreds,o=sample\nobjectclass: orv-replicationCredentialsSimple\ncn: masterCreds\n"
            "replicaBindDn: cn=master\nreplicaCredentials: masterpw\n\n" +
            kExternal + "\n" +
            agreementEntry("cn=toB,cn=" + aId + "," + kGroup, "ldaps://127.0.0.1:" + std::to_string(bSecure),
                           "cn=masterCreds,o=sample"),
        &out))
        << out;
  }

  static std::string subentry(const std::string& id, bool master) {
    return "dn: cn=" + id + "," + kGroup + "\nobjectclass: orv-replicaSubentry\ncn: " + id +
           "\norv-replicaServerId: " + id + "\norv-replicationServerIsMaster: " + (master ? "TRUE" : "FALSE") + "\n";
  }
  std::string aHome() const { return dir + "/a/wevslapd-wevldap"; }
  std::string bHome() const { return dir + "/b/wevslapd-wevldb"; }
  // Whether B shows the entry (its replication has arrived).
  bool onB(const std::string& dn) const {
    return search(b, "-s base -b '" + dn + "' 1.1").find("dn: " + dn) != std::string::npos;
  }
  void stop() {
    EXPECT_EQ(a.stop(), 0) << a.output();
    EXPECT_EQ(b.stop(), 0) << b.output();
  }

  std::string dir;
  e2e::Instance a, b;
  int bSecure = 0;
  std::string aId, bId;
};

std::string person(const std::string& dn, const std::string& more = "") {
  return "dn: " + dn + "\nchangetype: add\nobjectclass: person\ncn: " + dn.substr(3, dn.find(',') - 3) +
         "\nsn: s\n" + more + "\n";
}

// B is a master of o=sample and supplies it itself (an agreement of its
// own, to a consumer that never answers): A's updates are applied on B and
// not recorded for B's consumer; once B's subentry makes it a gateway they
// are. A replicated add that meets an entry B made itself replaces it, and
// B's lost-and-found log keeps the entry as it was.
TEST(ReplicaOverTheWire, AMasterRecordsNothingAGatewayRecordsAndTheLostAndFoundLog) {
  e2e::sandboxed("replmaster", [&](const std::string& dir, int port) {
    Pair p(dir, port);
    ASSERT_NO_FATAL_FAILURE(p.start(false, true));
    const std::string toC = "cn=toC,cn=" + p.bId + "," + kGroup;
    std::string out;
    // B's own agreement, made on A: below another server's subentry A
    // changes nothing; B takes it as its own.
    ASSERT_TRUE(e2e::addEntries(p.a, agreementEntry(toC, "ldap://127.0.0.1:1", "cn=external,o=sample"), &out))
        << out;
    auto pendingOnB = [&] {
      return search(p.b, "-s base -b '" + toC + "' orv-replicationPendingChanges orv-replicationPendingChangeCount");
    };
    ASSERT_TRUE(eventually([&] { return !values(pendingOnB(), "orv-replicationPendingChangeCount").empty(); }))
        << pendingOnB() << "\n" << search(p.a, "-s base -b 'cn=toB,cn=" + p.aId + "," + kGroup + "' +") << "\n"
        << search(p.b, "-b o=sample 1.1") << p.a.output();
    // A's own agreement list is unchanged: B's agreement has no status there.
    EXPECT_TRUE(values(search(p.a, "-s base -b '" + toC + "' orv-replicationState"), "orv-replicationState").empty());

    ASSERT_EQ(modify(p.a, person("cn=plain,o=sample"), &out), 0) << out;
    ASSERT_TRUE(eventually([&] { return p.onB("cn=plain,o=sample"); })) << p.a.output();
    EXPECT_EQ(values(pendingOnB(), "orv-replicationPendingChangeCount"), std::vector<std::string>{"0" + std::string(14, ' ')})
        << pendingOnB();

    // B a gateway: what A sends now is recorded on B for its consumer.
    ASSERT_EQ(modify(p.a, "dn: cn=" + p.bId + "," + kGroup + "\nchangetype: modify\nadd: objectclass\n"
                          "objectclass: orv-replicaGateway\n",
                     &out),
              0)
        << out;
    ASSERT_TRUE(eventually([&] {
      return search(p.b, "-s base -b 'cn=" + p.bId + "," + kGroup + "' objectclass").find("orv-replicaGateway") !=
             std::string::npos;
    }));
    // B takes up its gateway role when it starts: the class reaches B in A's
    // copy of the subentry replacing B's own, which B does not follow live.
    ASSERT_EQ(p.b.stop(), 0) << p.b.output();
    ASSERT_TRUE(p.b.start()) << p.b.output();
    ASSERT_EQ(modify(p.a, person("cn=forwarded,o=sample"), &out), 0) << out;
    ASSERT_TRUE(eventually([&] { return p.onB("cn=forwarded,o=sample"); })) << p.a.output();
    const std::vector<std::string> pending = values(pendingOnB(), "orv-replicationPendingChanges");
    ASSERT_EQ(pending.size(), 1u) << pendingOnB();
    EXPECT_NE(pending[0].find(" add cn=forwarded,o=sample"), std::string::npos) << pending[0];

    // Two entries made on B, then added on A: A's copies replace them.
    ASSERT_EQ(modify(p.b,
                     person("cn=clash,o=sample", "description: made on B\nuserPassword: clash-secret\n") +
                         person("cn=clash2,o=sample", "description: also on B\n"),
                     &out),
              0)
        << out;
    const std::string before = search(p.b, "-s base -b cn=clash,o=sample createTimestamp modifyTimestamp");
    // A's add is newer than B's entry by its time stamp (whole seconds of
    // the clock both servers read).
    const std::string made = firstValue(before, "createTimestamp").substr(0, 14);
    ASSERT_EQ(made.size(), 14u) << before;
    ASSERT_TRUE(wevtest::waitFor([&] { return utcStamp() > made; }, std::chrono::seconds(10))) << made;
    ASSERT_EQ(modify(p.a, person("cn=clash,o=sample", "description: made on A\n"), &out), 0) << out;
    auto descriptionOnB = [&](const std::string& dn) {
      return firstValue(search(p.b, "-s base -b " + dn + " description"), "description");
    };
    ASSERT_TRUE(eventually([&] { return descriptionOnB("cn=clash,o=sample") == "made on A"; }))
        << descriptionOnB("cn=clash,o=sample") << "\n" << p.b.output();
    const std::string log = p.bHome() + "/logs/lostandfound.log";
    const std::string first = wevtest::readFile(log);
    EXPECT_EQ(first.rfind("version: 1\n\ndn: cn=crypto,cn=localhost\n", 0), 0u) << first;
    // Created and modified as B's entry was.
    auto stamp = [](const std::string& ts) { return ts.substr(0, 14); };
    for (const std::string& line :
         {std::string("#Entry DN: cn=clash,o=sample\n#Operation type:Add\n#Corrective action:Replace\n"
                      "#Entry createTimestamp: ") + stamp(firstValue(before, "createTimestamp")),
          "#Entry modifyTimestamp: " + stamp(firstValue(before, "modifyTimestamp")),
          std::string("#Supplier address: 127.0.0.1\ndn: cn=clash,o=sample\n"), std::string("description: made on B\n")})
      EXPECT_NE(first.find(line), std::string::npos) << line << "\n---\n" << first;
    // The password only in its stored form.
    EXPECT_EQ(first.find("clash-secret"), std::string::npos) << first;
    EXPECT_NE(first.find("userPassword: {AES256}"), std::string::npos) << first;
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(modify(p.a, person("cn=clash2,o=sample", "description: also on A\n"), &out), 0) << out;
    ASSERT_TRUE(eventually([&] { return descriptionOnB("cn=clash2,o=sample") == "also on A"; }));
    const std::string both = wevtest::readFile(log);
    EXPECT_EQ(both.rfind(first, 0), 0u) << both;
    EXPECT_EQ(both.find("version: 1", 1), std::string::npos) << both;
    EXPECT_NE(both.find("#Entry DN: cn=clash2,o=sample\n", first.size()), std::string::npos) << both;
    // Comments and all, the file is LDIF. (B's own subentry, made on B and
    // then changed on A, may stand before: A's copy came to replace it.)
    EXPECT_EQ(wevtest::runCommand(
                  "/usr/bin/python3 -c \"import sys, ldif; p = ldif.LDIFRecordList(open(sys.argv[1])); p.parse(); "
                  "d = [d.lower() for d, _ in p.all_records]; "
                  "sys.exit(0 if d[0] == 'cn=crypto,cn=localhost' and d[-2:] == ['cn=clash,o=sample', "
                  "'cn=clash2,o=sample'] else 1)\" " + log + " 2>&1",
                  &out),
              0)
        << out << both;
    p.stop();
  });
}

// A password the supplier keeps encrypted with its directory key: a
// consumer with the same key data takes the value as it is stored; one
// with other key data gets the clear value over ldaps and stores it under
// its own key. Either way the password binds on the consumer.
void passwordByKeyData(bool sharedKey) {
  e2e::sandboxed(sharedKey ? "replsamekey" : "replotherkey", [&](const std::string& dir, int port) {
    Pair p(dir, port);
    ASSERT_NO_FATAL_FAILURE(p.start(sharedKey, false));
    std::string out;
    ASSERT_EQ(modify(p.a, person("cn=ann,o=sample", "userPassword: ann-secret\n"), &out), 0) << out;
    ASSERT_TRUE(eventually([&] { return p.onB("cn=ann,o=sample"); })) << p.a.output() << p.b.output();
    // The administrator reads the value decoded: each server decodes what
    // it holds with its own key.
    for (const e2e::Instance* s : {&p.a, &p.b})
      EXPECT_EQ(values(search(*s, "-s base -b cn=ann,o=sample userPassword"), "userPassword"),
                std::vector<std::string>{"ann-secret"});
    // The supplier's bind, with the shared-key control or without, is
    // taken at once.
    EXPECT_EQ(p.a.output().find("QMZRPL036E"), std::string::npos) << p.a.output();
    EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H " + p.b.url() + " -D cn=ann,o=sample -w ann-secret 2>&1", &out), 0)
        << out;
    p.stop();
  });
}

TEST(ReplicaOverTheWire, AConsumerWithOtherKeyDataGetsPasswordsDecodedOverLdaps) { passwordByKeyData(false); }
TEST(ReplicaOverTheWire, AConsumerWithTheSameKeyDataGetsPasswordsAsStored) { passwordByKeyData(true); }

// An agreement's status as ldapsearch reads it: the agreement to a
// consumer that never answers gathers pending changes; a reader who is not
// the administrator sees only what everybody may see.
TEST(ReplicaOverTheWire, StatusAttributesByLdapsearch) {
  e2e::sandboxed("replstatus", [&](const std::string& dir, int port) {
    e2e::Instance a(dir + "/a", port, "o=sample");
    ASSERT_TRUE(a.start()) << a.output();
    const std::string aId = firstValue(search(a, "-s base -b '' orv-serverId"), "orv-serverId");
    ASSERT_FALSE(aId.empty());
    const std::string own = "cn=" + aId + "," + kGroup;
    const std::string dead = "cn=toNobody," + own, multi = "cn=threaded," + own;
    std::string out;
    ASSERT_TRUE(e2e::addEntries(
        a,
        std::string("dn: o=sample\nobjectclass: organization\nobjectclass: orv-replicationContext\no: sample\n\n") +
            "dn: " + kGroup + "\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n" +
            Pair::subentry(aId, true) +
            "\n" + kExternal + "\n"
            "dn: cn=reader,o=sample\nobjectclass: person\ncn: reader\nsn: r\nuserPassword: reader-pw\n\n" +
            agreementEntry(dead, "ldap://127.0.0.1:1", "cn=external,o=sample") + "\n" +
            agreementEntry(multi, "ldap://127.0.0.1:2", "cn=external,o=sample",
                           "orv-replicaMethod: 2\norv-replicaConsumerConnections: 3\n"),
        &out))
        << out;
    const std::string blanks14(14, ' ');
    auto read = [&](const std::string& dn, const std::string& attrs, bool admin = true) {
      std::string text;
      const std::string who = admin ? " -D cn=admin -w secret" : " -D cn=reader,o=sample -w reader-pw";
      wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no -x -H " + a.url() + who + " -s base -b '" + dn + "' " +
                              attrs + " 2>&1",
                          &text);
      return text;
    };
    // The first agreement made the change table; the second is its first
    // change.
    const std::string all = read(dead, "+");
    const struct {
      const char* type;
      std::vector<std::string> want;
    } whole[] = {
        {"orv-replicationLastChangeId", {"0" + blanks14}},
        {"orv-replicationLastResult", {"N/A"}},
        {"orv-replicationPerformance", {"N/A"}},
        {"orv-replicationLastResultAdditional", {"N/A"}},
        {"orv-replicationChangeLdif", {"N/A"}},
        {"orv-replicationState", {"connecting"}},
        {"orv-replicationLastFinishTime", {"N/A"}},
        {"orv-replicationFailedChangeCount", {"0" + blanks14}},
        {"orv-replicationPendingChangeCount", {"1" + blanks14}},
    };
    for (const auto& c : whole) EXPECT_EQ(values(all, c.type), c.want) << c.type << "\n" << all;
    const std::vector<std::string> first = values(all, "orv-replicationPendingChanges");
    ASSERT_EQ(first.size(), 1u) << all;
    EXPECT_EQ(first[0], "1 add " + multi) << all;
    EXPECT_EQ(values(all, "orv-replicationFailedChanges"), std::vector<std::string>{});
    // "*" alone: none; the state alone: only it.
    const std::string plain = read(dead, "'*'");
    for (const auto& c : whole) EXPECT_TRUE(values(plain, c.type).empty()) << c.type << "\n" << plain;
    const std::string state = read(dead, "orv-replicationState");
    EXPECT_EQ(values(state, "orv-replicationState"), std::vector<std::string>{"connecting"}) << state;
    EXPECT_EQ(state.find("orv-replicationLast"), std::string::npos) << state;
    // Not the administrator: the pending changes and their count nothing,
    // the rest as for the administrator.
    const std::string reader = read(dead, "orv-replicationPendingChanges orv-replicationPendingChangeCount "
                                          "orv-replicationState orv-replicationFailedChangeCount", false);
    EXPECT_TRUE(values(reader, "orv-replicationPendingChanges").empty()) << reader;
    EXPECT_TRUE(values(reader, "orv-replicationPendingChangeCount").empty()) << reader;
    EXPECT_EQ(values(reader, "orv-replicationState"), std::vector<std::string>{"connecting"}) << reader;
    EXPECT_EQ(values(reader, "orv-replicationFailedChangeCount"), std::vector<std::string>{"0" + blanks14}) << reader;
    // The multi-threaded agreement: no single-threaded result.
    const std::string threaded = read(multi, "orv-replicationLastResult orv-replicationLastResultAdditional");
    EXPECT_EQ(values(threaded, "orv-replicationLastResult"), std::vector<std::string>{"N/A"}) << threaded;
    EXPECT_EQ(values(threaded, "orv-replicationLastResultAdditional"), std::vector<std::string>{"N/A"}) << threaded;

    // 7 pending changes: 7 values and the count 7; 250: the first 200
    // (the default maximum) and the count 250.
    auto pending = [&](int changes, size_t shown) {
      SCOPED_TRACE(changes);
      const std::string text = read(dead, "orv-replicationPendingChanges orv-replicationPendingChangeCount");
      const std::vector<std::string> listed = values(text, "orv-replicationPendingChanges");
      EXPECT_EQ(listed.size(), shown);
      for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i].rfind(std::to_string(i + 1) + " ", 0), 0u) << listed[i];
      std::string count = std::to_string(changes);
      count.resize(15, ' ');
      EXPECT_EQ(values(text, "orv-replicationPendingChangeCount"), std::vector<std::string>{count});
    };
    std::ostringstream six;
    for (int i = 0; i < 6; ++i) six << "dn: cn=reader,o=sample\nchangetype: modify\nreplace: sn\nsn: r" << i << "\n\n";
    ASSERT_EQ(modify(a, six.str(), &out), 0) << out;
    pending(7, 7);
    std::ostringstream more;
    for (int i = 0; i < 243; ++i) more << person("cn=p" + std::to_string(i) + ",o=sample");
    ASSERT_EQ(modify(a, more.str(), &out), 0) << out;
    pending(250, 200);
    ASSERT_EQ(a.stop(), 0) << a.output();
  });
}

}  // namespace
