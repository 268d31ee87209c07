// orvslapd with the relational store and the replication plug-in, driven by
// LDAP clients on loopback: the server's configuration reading binds the
// plug-in's hooks into the store's replication record and its start marks
// the record running, so that updates below a context this
// server supplies become numbered rows of the context's change table, the
// pre-checks refuse updates that break the topology, and topology updates
// take effect without a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/frontend/tests/txn_client.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;
using Rows = std::vector<std::vector<std::string>>;

const char kGroup[] = "orv-replicaGroup=default,ou=Outer,o=Example";
const char kOwnSubentry[] = "cn=SERVER-A,orv-replicaGroup=default,ou=Outer,o=Example";

// The store serves o=Example beside its own cn=localhost, the policy
// container cn=orvpolicies and the password policy cn=pwdpolicy; this
// server is SERVER-A, with client transactions on.
class SlapdReplication : public SlapdStoreFixture {
 protected:
  void SetUp() override {
    SlapdStoreFixture::SetUp();
    port_ = wevtest::freeLoopbackPort();
    url_ = " -x -o ldif-wrap=no -H ldap://127.0.0.1:" + std::to_string(port_);
    root_ = url_ + " -D cn=root -w secret";
    Variation v = storeConfig(db_.user());
    v.replace.push_back(
        {kRdbmDn, {{"orv-slapdSuffix", {"o=Example", "cn=orvpolicies", "cn=pwdpolicy", "cn=localhost"}}}});
    v.add.push_back(
        {"cn=Configuration", {{"orv-slapdPort", {std::to_string(port_)}}, {"orv-slapdServerId", {"SERVER-A"}}}});
    v.extra.push_back({"cn=Transaction, cn=Configuration",
                       {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                        {"cn", {"Transaction"}},
                        {"orv-slapdTransactionEnable", {"TRUE"}}}});
    writeConfig(v);
  }

  // Starts the plain server and waits for its listener.
  pid_t start() {
    // A line of the last run must not pass for this one's.
    std::ofstream(dir + "/plain.err").flush();
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    EXPECT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    return pid;
  }
  void stop(pid_t pid) {
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  }

  // ldapmodify with the LDIF (as the administrator unless a bind is
  // given): its exit status, which is the LDAP result.
  int modify(const std::string& ldif, std::string* out = nullptr, const std::string& bind = "") {
    const std::string file = dir + "/request.ldif";
    std::ofstream(file) << ldif;
    std::string text;
    int rc = wevtest::runCommand("ldapmodify" + (bind.empty() ? root_ : url_ + bind) + " -f " + file + " 2>&1", &text);
    if (out) *out = text;
    return rc;
  }
  int add(const std::string& dn, const std::string& attrs, std::string* out = nullptr, const std::string& bind = "") {
    return modify("dn: " + dn + "\nchangetype: add\n" + attrs, out, bind);
  }

  // This server's master context ou=Outer,o=Example with its replica group
  // and own subentry (the context owned by the administrator and, when
  // given, a second owner).
  void topology(const std::string& owner = "") {
    ASSERT_EQ(add("o=Example", "objectclass: organization\no: Example\n"), 0);
    std::string out;
    ASSERT_EQ(add("ou=Outer,o=Example",
                  "objectclass: organizationalUnit\nobjectclass: orv-replicationContext\nou: Outer\n"
                  "aclentry: group:CN=ANYBODY:normal:rsc\nentryowner: access-id:cn=root\n" +
                      (owner.empty() ? "" : "entryowner: " + owner + "\n"),
                  &out),
              0)
        << out;
    groupAndOwnSubentry();
  }
  // The context's replica group and this server's subentry.
  void groupAndOwnSubentry() {
    std::string out;
    ASSERT_EQ(add(kGroup, "objectclass: orv-replicaGroup\norv-replicaGroup: default\n", &out), 0) << out;
    ASSERT_EQ(add(kOwnSubentry,
                  "objectclass: orv-replicaSubentry\ncn: SERVER-A\norv-replicaServerId: SERVER-A\n"
                  "orv-replicationServerIsMaster: TRUE\n",
                  &out),
              0)
        << out;
  }
  // The topology with this server's first agreement of the context, so
  // that it supplies the context.
  void supplied() {
    topology();
    std::string out;
    ASSERT_EQ(agreement("Ag1", kOwnSubentry, "ldap://consumer.example:389", &out), 0) << out;
  }
  // The store's policy entry cn=orvpolicies made a context that this server
  // supplies (a suffix needs no access-control settings of its own).
  // The policy container is a replication context with this server's
  // group and subentry from the first start on (the global topology):
  // what is there already is kept.
  void policyContext() {
    std::string out;
    const int ctx = modify(
        "dn: cn=orvpolicies\nchangetype: modify\nadd: objectclass\nobjectclass: orv-replicationContext\n", &out);
    ASSERT_TRUE(ctx == 0 || ctx == 20) << out;
    const int grp =
        add("orv-replicaGroup=default,cn=orvpolicies", "objectclass: orv-replicaGroup\norv-replicaGroup: default\n", &out);
    ASSERT_TRUE(grp == 0 || grp == 68) << out;
    const std::string sub = "orv-replicaServerId=SERVER-A,orv-replicaGroup=default,cn=orvpolicies";
    const int own = add(sub,
                        "objectclass: orv-replicaSubentry\ncn: SERVER-A\norv-replicaServerId: SERVER-A\n"
                        "orv-replicationServerIsMaster: TRUE\n",
                        &out);
    ASSERT_TRUE(own == 0 || own == 68) << out;
    ASSERT_EQ(agreement("AgP", sub, "ldap://consumer.example:389", &out), 0) << out;
  }
  int agreement(const std::string& name, const std::string& under, const std::string& url,
                std::string* out = nullptr) {
    return add("cn=" + name + "," + under,
               "objectclass: orv-replicationAgreement\ncn: " + name + "\norv-replicaUrl: " + url + "\n", out);
  }

  uint32_t eidOf(std::string ndn) {
    for (char& c : ndn) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    Rows r = db_.rows("SELECT eid FROM " + storeSchema() + ".ldap_entry WHERE dn = '" + ndn + "'");
    return r.size() == 1 ? static_cast<uint32_t>(std::stoul(r[0][0])) : 0;
  }
  // The change table of the context whose normalised DN is given.
  std::string changeTable(const std::string& context) { return "REPLCHG" + std::to_string(eidOf(context)); }
  bool tableExists(const std::string& table) {
    return db_.rows("SELECT 1 FROM information_schema.tables WHERE upper(table_name) = '" + table + "'").size() == 1;
  }
  // A context's change rows in ID order: ID, DN, type, flags, source,
  // schema level.
  Rows changeRows(const std::string& context) {
    const std::string table = changeTable(context);
    if (!tableExists(table)) return {};
    return db_.rows("SELECT id, dn, type, flags, COALESCE(source, ''), schema_level FROM " + storeSchema() + "." +
                    table + " ORDER BY id");
  }

  // The error lines of the server's debug output.
  std::string errorLines() {
    std::istringstream in(log("plain.debug"));
    std::string line, out;
    while (std::getline(in, line))
      if (line.find("Error") != std::string::npos) out += line + "\n";
    return out;
  }

  int port_ = 0;
  std::string url_, root_;
};

// The change rows of updates through the server, in turn: none before the
// context has an agreement of this server; the first agreement makes the
// change table and the consumer's status row at the counter, with no change
// row of its own; then the four update types, the context entry itself
// (its kind bit), a subtree delete (its target only), nothing outside the
// context or for a refused update, the policy context's rows with their
// bit, every row with the policy context's counter; after a restart the
// counters go on from the highest ID of each table; the password policy
// entry's rows in the policy context, with their bit.
TEST_F(SlapdReplication, UpdatesBelowASuppliedContextBecomeNumberedChanges) {
  sandboxed([&] {
    pid_t pid = start();
    Running guard{pid};
    topology();
    std::string out;
    ASSERT_EQ(add("cn=Early,ou=Outer,o=Example", "objectclass: container\ncn: Early\n", &out), 0) << out;
    EXPECT_FALSE(tableExists(changeTable("OU=OUTER,O=EXAMPLE")));
    ASSERT_EQ(agreement("Ag1", kOwnSubentry, "ldap://consumer.example:389", &out), 0) << out;
    ASSERT_TRUE(tableExists(changeTable("OU=OUTER,O=EXAMPLE")));
    EXPECT_EQ(changeRows("OU=OUTER,O=EXAMPLE"), Rows{});
    const std::string ag1 = std::to_string(eidOf(std::string("cn=Ag1,") + kOwnSubentry));
    EXPECT_EQ(db_.rows("SELECT eid, lastchangeid FROM " + storeSchema() + ".replstatus"), (Rows{{ag1, "0"}}));
    // The running server's plug-in starts the agreement's agent.
    EXPECT_TRUE(waitFor("plain.err", "QMZRPL017I", pid)) << log("plain.err");

    struct Case {
      const char* what;
      std::string ldif;
      int rc;
      std::vector<std::string> row;  // id, dn, type, flags, source, schema level; empty: none
    };
    const std::vector<Case> cases = {
        {"add", "dn: cn=A,ou=Outer,o=Example\nchangetype: add\nobjectclass: person\ncn: A\nsn: a\n", 0,
         {"1", "cn=A,ou=Outer,o=Example", "104", "2", "", "0"}},
        {"modify", "dn: cn=A,ou=Outer,o=Example\nchangetype: modify\nreplace: description\ndescription: x\n", 0,
         {"2", "CN=A,OU=OUTER,O=EXAMPLE", "102", "0", "", "0"}},
        {"rename", "dn: cn=A,ou=Outer,o=Example\nchangetype: modrdn\nnewrdn: cn=B\ndeleteoldrdn: 1\n", 0,
         {"3", "CN=A,OU=OUTER,O=EXAMPLE", "108", "0", "", "0"}},
        {"delete", "dn: cn=B,ou=Outer,o=Example\nchangetype: delete\n", 0,
         {"4", "CN=B,OU=OUTER,O=EXAMPLE", "74", "0", "", "0"}},
        {"outside the context", "dn: cn=Out,o=Example\nchangetype: add\nobjectclass: container\ncn: Out\n", 0, {}},
        {"an existing entry", "dn: cn=Early,ou=Outer,o=Example\nchangetype: add\nobjectclass: container\ncn: Early\n",
         68, {}},
        {"a schema violation", "dn: cn=Bad,ou=Outer,o=Example\nchangetype: add\nobjectclass: person\ncn: Bad\n", 65,
         {}},
        {"the context entry", "dn: ou=Outer,o=Example\nchangetype: modify\nreplace: description\ndescription: x\n", 0,
         {"5", "OU=OUTER,O=EXAMPLE", "102", "32", "", "0"}},
        {"the context's class, a replica group below",
         "dn: ou=Outer,o=Example\nchangetype: modify\ndelete: objectclass\nobjectclass: orv-replicationContext\n", 53,
         {}},
        {"a subtree's parent", "dn: cn=Tree,ou=Outer,o=Example\nchangetype: add\nobjectclass: container\ncn: Tree\n", 0,
         {"6", "cn=Tree,ou=Outer,o=Example", "104", "2", "", "0"}},
        {"a subtree's leaf",
         "dn: cn=Leaf,cn=Tree,ou=Outer,o=Example\nchangetype: add\nobjectclass: container\ncn: Leaf\n", 0,
         {"7", "cn=Leaf,cn=Tree,ou=Outer,o=Example", "104", "2", "", "0"}},
        {"a subtree delete",
         "dn: cn=Tree,ou=Outer,o=Example\ncontrol: 1.2.840.113556.1.4.805 true\nchangetype: delete\n", 0,
         {"8", "CN=TREE,OU=OUTER,O=EXAMPLE", "74", "0", "", "0"}},
    };
    size_t rows = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(modify(c.ldif, &out), c.rc) << out << errorLines();
      Rows got = changeRows("OU=OUTER,O=EXAMPLE");
      if (!c.row.empty()) ++rows;
      ASSERT_EQ(got.size(), rows);
      if (!c.row.empty()) {
        EXPECT_EQ(got.back(), c.row);
      }
    }
    EXPECT_EQ(eidOf("CN=LEAF,CN=TREE,OU=OUTER,O=EXAMPLE"), 0u);

    // The policy context, supplied too: its rows carry their bit, and
    // every row its counter.
    policyContext();
    ASSERT_EQ(add("cn=P,cn=orvpolicies", "objectclass: container\ncn: P\n", &out), 0) << out;
    EXPECT_EQ(changeRows("CN=ORVPOLICIES"), (Rows{{"1", "cn=P,cn=orvpolicies", "104", "128", "", "1"}}));
    ASSERT_EQ(add("cn=C,ou=Outer,o=Example", "objectclass: container\ncn: C\n", &out), 0) << out;
    EXPECT_EQ(changeRows("OU=OUTER,O=EXAMPLE").back(),
              (std::vector<std::string>{"9", "cn=C,ou=Outer,o=Example", "104", "2", "", "1"}));
    stop(pid);

    pid = guard.pid = start();
    ASSERT_EQ(add("cn=D,ou=Outer,o=Example", "objectclass: container\ncn: D\n", &out), 0) << out;
    ASSERT_EQ(add("cn=Q,cn=orvpolicies", "objectclass: container\ncn: Q\n", &out), 0) << out;
    EXPECT_EQ(changeRows("OU=OUTER,O=EXAMPLE").back(),
              (std::vector<std::string>{"10", "cn=D,ou=Outer,o=Example", "104", "2", "", "1"}));
    EXPECT_EQ(changeRows("CN=ORVPOLICIES").back(),
              (std::vector<std::string>{"2", "cn=Q,cn=orvpolicies", "104", "128", "", "2"}));
    // The password policy (the store's own entry) belongs to the policy
    // context, with its own bit.
    ASSERT_EQ(modify("dn: cn=pwdpolicy\nchangetype: modify\nreplace: pwdMinLength\npwdMinLength: 4\n", &out), 0)
        << out << errorLines();
    EXPECT_EQ(changeRows("CN=ORVPOLICIES").back(),
              (std::vector<std::string>{"3", "CN=PWDPOLICY", "102", "64", "", "3"}));
    stop(pid);
  });
}

// Eight clients adding at once: each change its own ID, rising with the
// order of the commits, none lost.
TEST_F(SlapdReplication, ConcurrentWritersGetUniqueRisingChangeIds) {
  sandboxed([&] {
    pid_t pid = start();
    Running guard{pid};
    supplied();
    constexpr int kWriters = 8, kEach = 4;
    std::vector<std::thread> writers;
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
      std::string ldif;
      for (int i = 0; i < kEach; ++i) {
        const std::string cn = "W" + std::to_string(w) + "-" + std::to_string(i);
        ldif += "dn: cn=" + cn + ",ou=Outer,o=Example\nchangetype: add\nobjectclass: container\ncn: " + cn + "\n\n";
      }
      const std::string file = dir + "/writer" + std::to_string(w) + ".ldif";
      std::ofstream(file) << ldif;
      writers.emplace_back([this, file, w, &failures] {
        std::string text;
        if (wevtest::runCommand("ldapmodify" + root_ + " -f " + file + " 2>&1", &text) != 0) ++failures[w];
      });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    Rows rows = changeRows("OU=OUTER,O=EXAMPLE");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kWriters * kEach));
    std::vector<std::string> ids, rising;
    std::set<std::string> dns;
    for (const auto& r : rows) {
      ids.push_back(r[0]);
      rising.push_back(std::to_string(rising.size() + 1));
      dns.insert(r[1]);
    }
    EXPECT_EQ(ids, rising);
    EXPECT_EQ(dns.size(), rows.size());
    stop(pid);
  });
}

// A client transaction's updates are recorded when it commits, in the
// order they were made; a rolled-back one records nothing and takes no ID.
TEST_F(SlapdReplication, AClientTransactionIsRecordedWhenItCommits) {
  sandboxed([&] {
    pid_t pid = start();
    Running guard{pid};
    supplied();
    std::string out;
    LDAP* ld = ldap_init("127.0.0.1", port_);
    ASSERT_NE(ld, nullptr);
    int version = 3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ASSERT_EQ(ldap_simple_bind_s(ld, "cn=root", "secret"), LDAP_SUCCESS);
    auto addIn = [&](const std::string& id, const std::string& cn) {
      char* oc[] = {const_cast<char*>("container"), nullptr};
      char* cnv[] = {const_cast<char*>(cn.c_str()), nullptr};
      LDAPMod m1 = {LDAP_MOD_ADD, const_cast<char*>("objectClass"), {oc}, nullptr};
      LDAPMod m2 = {LDAP_MOD_ADD, const_cast<char*>("cn"), {cnv}, nullptr};
      LDAPMod* mods[] = {&m1, &m2, nullptr};
      LDAPControl* ctrl = ldap_create_transaction_control(id.c_str());
      LDAPControl* ctrls[] = {ctrl, nullptr};
      int rc = ldap_add_ext_s(ld, ("cn=" + cn + ",ou=Outer,o=Example").c_str(), mods, ctrls, nullptr);
      ldap_control_free(ctrl);
      return rc;
    };

    std::string id = txnclient::start(ld);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(addIn(id, "T1"), LDAP_SUCCESS);
    EXPECT_EQ(addIn(id, "T2"), LDAP_SUCCESS);
    EXPECT_EQ(changeRows("OU=OUTER,O=EXAMPLE"), Rows{});
    EXPECT_EQ(ldap_end_transaction_s(ld, id.c_str(), 1, nullptr, nullptr), LDAP_SUCCESS);
    EXPECT_EQ(changeRows("OU=OUTER,O=EXAMPLE"), (Rows{{"1", "cn=T1,ou=Outer,o=Example", "104", "2", "", "0"},
                                                     {"2", "cn=T2,ou=Outer,o=Example", "104", "2", "", "0"}}));

    id = txnclient::start(ld);
    EXPECT_EQ(addIn(id, "T3"), LDAP_SUCCESS);
    EXPECT_EQ(ldap_end_transaction_s(ld, id.c_str(), 0, nullptr, nullptr), LDAP_SUCCESS);
    EXPECT_EQ(eidOf("CN=T3,OU=OUTER,O=EXAMPLE"), 0u);
    ASSERT_EQ(add("cn=T4,ou=Outer,o=Example", "objectclass: container\ncn: T4\n", &out), 0) << out;
    Rows rows = changeRows("OU=OUTER,O=EXAMPLE");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][0], "3");
    EXPECT_EQ(rows[2][1], "cn=T4,ou=Outer,o=Example");
    ldap_unbind(ld);
    stop(pid);
  });
}

// A new context that is not a suffix must carry the access-control
// settings that replicate with it; a suffix need not; and a context with
// no replica group below it may lose its class.
TEST_F(SlapdReplication, ANewContextCarriesItsAccessControlUnlessASuffix) {
  sandboxed([&] {
    pid_t pid = start();
    Running guard{pid};
    std::string out;
    ASSERT_EQ(add("o=Example", "objectclass: organization\nobjectclass: orv-replicationContext\no: Example\n", &out), 0)
        << out;
    const std::string context = "objectclass: organizationalUnit\nobjectclass: orv-replicationContext\n";
    const std::string acl = "aclentry: group:CN=ANYBODY:normal:rsc\n";
    const std::string owner = "entryowner: access-id:cn=root\n";
    const struct {
      const char* what;
      std::string attrs;
      int rc;
    } cases[] = {
        {"no access control", context, 53},
        {"no owner", context + acl, 53},
        {"no ACL", context + owner, 53},
        {"ACLs not propagated", context + acl + owner + "aclpropagate: FALSE\n", 53},
        {"owners not propagated", context + acl + owner + "ownerpropagate: FALSE\n", 53},
        {"both", context + acl + owner, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string ou = "C" + std::to_string(n++);
      EXPECT_EQ(add("ou=" + ou + ",o=Example", c.attrs + "ou: " + ou + "\n", &out), c.rc) << out << errorLines();
      EXPECT_EQ(eidOf("OU=" + ou + ",O=EXAMPLE") != 0, c.rc == 0);
    }
    EXPECT_EQ(modify("dn: ou=C5,o=Example\nchangetype: modify\ndelete: objectclass\n"
                     "objectclass: orv-replicationContext\n",
                     &out),
              0)
        << out;
    stop(pid);
  });
}

// Who may change replication entries, under each setting: the
// administrator always, an ordinary writer (whom the store's access
// control lets write there) only under open access, which the restricted
// setting overrides.
TEST_F(SlapdReplication, OnlyAdministratorsChangeReplicationEntriesUnlessAccessIsOpen) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    int writer;
  } cases[] = {
      {"no setting", {}, 50},
      {"restricted", {{"ORVSLAPD_REPL_RESTRICTED_ACCESS", "1"}}, 50},
      {"open", {{"ORVSLAPD_REPL_OPEN_ACCESS", "1"}}, 0},
      {"both", {{"ORVSLAPD_REPL_RESTRICTED_ACCESS", "1"}, {"ORVSLAPD_REPL_OPEN_ACCESS", "1"}}, 50},
  };
  sandboxed([&] {
    int round = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      extraEnv = c.env;
      pid_t pid = start();
      Running guard{pid};
      std::string out;
      if (round == 0) {
        topology("access-id:cn=Writer,o=Example");
        ASSERT_EQ(add("cn=Writer,o=Example", "objectclass: person\ncn: Writer\nsn: w\nuserPassword: writerpw\n", &out),
                  0)
            << out;
      }
      const std::string n = std::to_string(round++);
      const std::string writer = " -D cn=Writer,o=Example -w writerpw";
      // An ordinary entry the writer may add in any case.
      EXPECT_EQ(add("cn=Plain" + n + ",ou=Outer,o=Example", "objectclass: container\ncn: Plain" + n + "\n", &out,
                    writer),
                0)
          << out;
      EXPECT_EQ(add("orv-replicaGroup=w" + n + ",ou=Outer,o=Example",
                    "objectclass: orv-replicaGroup\norv-replicaGroup: w" + n + "\n", &out, writer),
                c.writer)
          << out;
      EXPECT_EQ(add("orv-replicaGroup=a" + n + ",ou=Outer,o=Example",
                    "objectclass: orv-replicaGroup\norv-replicaGroup: a" + n + "\n", &out),
                0)
          << out;
      stop(pid);
    }
  });
}

// Updates that would break the topology are refused, with nothing
// changed: a credentials entry in use, a second agreement of this server
// to the same consumer, the context class on the store's own entry, a
// rename out of its context, a context without owner.
TEST_F(SlapdReplication, UpdatesThatWouldBreakTheTopologyAreRefused) {
  sandboxed([&] {
    pid_t pid = start();
    Running guard{pid};
    topology();
    std::string out;
    ASSERT_EQ(add("cn=Creds,o=Example", "objectclass: orv-replicationCredentialsExternal\ncn: Creds\n", &out), 0)
        << out;
    ASSERT_EQ(add(std::string("cn=Ag1,") + kOwnSubentry,
                  "objectclass: orv-replicationAgreement\ncn: Ag1\norv-replicaUrl: ldap://consumer.example:389\n"
                  "orv-replicaCredentialsDn: cn=Creds,o=Example\n",
                  &out),
              0)
        << out;
    ASSERT_EQ(add(std::string("cn=SERVER-B,") + kGroup,
                  "objectclass: orv-replicaSubentry\ncn: SERVER-B\norv-replicaServerId: SERVER-B\n"
                  "orv-replicationServerIsMaster: TRUE\n",
                  &out),
              0)
        << out;
    ASSERT_EQ(add("cn=Mover,ou=Outer,o=Example", "objectclass: container\ncn: Mover\n", &out), 0) << out;
    const struct {
      const char* what;
      std::string ldif;
      int rc;
      const char* message;  // the replication catalog's message, or null
    } cases[] = {
        {"a credentials entry in use", "dn: cn=Creds,o=Example\nchangetype: delete\n", 53, "msgnum=5, catid=5,"},
        {"the same consumer below the own subentry",
         std::string("dn: cn=Dup,") + kOwnSubentry +
             "\nchangetype: add\nobjectclass: orv-replicationAgreement\ncn: Dup\n"
             "orv-replicaUrl: ldap://consumer.example:389\n",
         53, nullptr},
        {"the same consumer below another server's subentry",
         std::string("dn: cn=Dup,cn=SERVER-B,") + kGroup +
             "\nchangetype: add\nobjectclass: orv-replicationAgreement\ncn: Dup\n"
             "orv-replicaUrl: ldap://consumer.example:389\n",
         0, nullptr},
        // The store lets nothing but ACL changes reach its own entry.
        {"the context class on cn=localhost",
         "dn: cn=localhost\nchangetype: modify\nadd: objectclass\nobjectclass: orv-replicationContext\n", 64, nullptr},
        {"a rename inside the context",
         "dn: cn=Mover,ou=Outer,o=Example\nchangetype: modrdn\nnewrdn: cn=Moved\ndeleteoldrdn: 1\n", 0, nullptr},
        {"a rename out of the context",
         "dn: cn=Moved,ou=Outer,o=Example\nchangetype: modrdn\nnewrdn: cn=Away\ndeleteoldrdn: 1\n"
         "newsuperior: o=Example\n",
         53, "msgnum=63, catid=5,"},
        {"no owner of the context", "dn: ou=Outer,o=Example\nchangetype: modify\nreplace: entryowner\n", 53, nullptr},
        {"no ACL of the context", "dn: ou=Outer,o=Example\nchangetype: modify\ndelete: aclentry\n", 53, nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(modify(c.ldif, &out), c.rc) << out;
      if (c.message) {
        EXPECT_TRUE(contains(log("plain.debug"), c.message)) << errorLines();
      }
    }
    EXPECT_NE(eidOf("CN=CREDS,O=EXAMPLE"), 0u);
    EXPECT_NE(eidOf("CN=MOVED,OU=OUTER,O=EXAMPLE"), 0u);
    EXPECT_EQ(eidOf("CN=AWAY,O=EXAMPLE"), 0u);
    EXPECT_EQ(eidOf(std::string("CN=DUP,") + kOwnSubentry), 0u);
    out.clear();
    EXPECT_EQ(
        wevtest::runCommand("ldapsearch -LLL" + root_ + " -b ou=Outer,o=Example -s base entryowner 2>&1", &out), 0);
    EXPECT_TRUE(contains(out, "entryowner: ") || contains(out, "entryOwner: ")) << out;
    // The context's owner and ACL rows as they were.
    for (const char* table : {"entryowner", "aclperm"})
      EXPECT_EQ(db_.rows("SELECT count(*) FROM " + storeSchema() + "." + table + " WHERE eid = " +
                         std::to_string(eidOf("OU=OUTER,O=EXAMPLE"))),
                (Rows{{"1"}}))
          << table;
    stop(pid);
  });
}

// The model follows agreement updates without a restart: an agreement
// below another server's subentry supplies nothing; the own ones make the
// context a supplier (a later one's consumer starts at the changes recorded
// so far), and deleting the last of them (not one of two) drops
// its change table, after which nothing more is recorded; without its
// topology the context loses its class and takes it again, and a new
// agreement supplies it once more.
TEST_F(SlapdReplication, AgreementUpdatesTakeEffectWithoutRestart) {
  sandboxed([&] {
    pid_t pid = start();
    Running guard{pid};
    topology();
    std::string out;
    ASSERT_EQ(add(std::string("cn=SERVER-B,") + kGroup,
                  "objectclass: orv-replicaSubentry\ncn: SERVER-B\norv-replicaServerId: SERVER-B\n"
                  "orv-replicationServerIsMaster: TRUE\n",
                  &out),
              0)
        << out;
    ASSERT_EQ(agreement("AgB", std::string("cn=SERVER-B,") + kGroup, "ldap://b.example:389", &out), 0) << out;
    ASSERT_EQ(add("cn=X1,ou=Outer,o=Example", "objectclass: container\ncn: X1\n", &out), 0) << out;
    EXPECT_FALSE(tableExists(changeTable("OU=OUTER,O=EXAMPLE")));

    ASSERT_EQ(agreement("Ag1", kOwnSubentry, "ldap://ag1.example:389", &out), 0) << out;
    ASSERT_EQ(add("cn=X2,ou=Outer,o=Example", "objectclass: container\ncn: X2\n", &out), 0) << out;
    // A later consumer starts after the changes recorded so far; its
    // agreement is a change of its own.
    ASSERT_EQ(agreement("Ag2", kOwnSubentry, "ldap://ag2.example:389", &out), 0) << out;
    Rows rows = changeRows("OU=OUTER,O=EXAMPLE");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "cn=X2,ou=Outer,o=Example");
    EXPECT_EQ(rows[1][1], std::string("cn=Ag2,") + kOwnSubentry);
    EXPECT_EQ(db_.rows("SELECT lastchangeid FROM " + storeSchema() + ".replstatus WHERE eid = " +
                       std::to_string(eidOf(std::string("cn=Ag2,") + kOwnSubentry))),
              (Rows{{"1"}}));
    ASSERT_EQ(modify(std::string("dn: cn=Ag2,") + kOwnSubentry + "\nchangetype: delete\n", &out), 0) << out;
    EXPECT_TRUE(tableExists(changeTable("OU=OUTER,O=EXAMPLE")));
    ASSERT_EQ(modify(std::string("dn: cn=Ag1,") + kOwnSubentry + "\nchangetype: delete\n", &out), 0) << out;
    EXPECT_FALSE(tableExists(changeTable("OU=OUTER,O=EXAMPLE")));
    EXPECT_EQ(add("cn=X3,ou=Outer,o=Example", "objectclass: container\ncn: X3\n", &out), 0) << out;
    EXPECT_FALSE(tableExists(changeTable("OU=OUTER,O=EXAMPLE")));

    // Without its topology the context may lose its class (its record is
    // retired), and become one again, supplied by a new agreement.
    for (const std::string& dn : {std::string("cn=AgB,cn=SERVER-B,") + kGroup, std::string("cn=SERVER-B,") + kGroup,
                                  std::string(kOwnSubentry), std::string(kGroup)})
      ASSERT_EQ(modify("dn: " + dn + "\nchangetype: delete\n", &out), 0) << dn << out;
    for (const std::string op : {"delete", "add"})
      ASSERT_EQ(modify("dn: ou=Outer,o=Example\nchangetype: modify\n" + op +
                           ": objectclass\nobjectclass: orv-replicationContext\n",
                       &out),
                0)
          << op << out << errorLines();
    groupAndOwnSubentry();
    ASSERT_EQ(agreement("Ag3", kOwnSubentry, "ldap://ag3.example:389", &out), 0) << out;
    ASSERT_EQ(add("cn=X4,ou=Outer,o=Example", "objectclass: container\ncn: X4\n", &out), 0) << out;
    rows = changeRows("OU=OUTER,O=EXAMPLE");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()[1], "cn=X4,ou=Outer,o=Example");
    stop(pid);
  });
}

}  // namespace

// The control operations through python3-ldap (replication_control.py):
// each answer inside its response, the authority check's code for an
// ordinary user, and the quiesce state on the context entry.
TEST_F(SlapdReplication, TheControlOperationsAnswerInsideTheirResponses) {
  sandboxed([&] {
    pid_t pid = start();
    Running guard{pid};
    topology();
    std::string out;
    ASSERT_EQ(add("cn=Reader,o=Example", "objectclass: person\ncn: Reader\nsn: r\nuserPassword: readerpw\n", &out),
              0)
        << out;
    for (const char* ag : {"Ag1", "Ag2", "Ag3"})
      ASSERT_EQ(agreement(ag, kOwnSubentry, std::string("ldap://") + ag + ".example:389", &out), 0) << out;
    out.clear();
    EXPECT_EQ(
        wevtest::runCommand("/usr/bin/python3 " WEV_REPL_CONTROL_SCRIPT " " + std::to_string(port_) + " 2>&1", &out), 0)
        << out << errorLines();
    stop(pid);
  });
}
