// orvslapd with the relational store: the instance's configuration names
// "database libsqlstore.so rdbm_backend_init" on a database of the test's
// own on the shared PostgreSQL cluster. The server makes or finds the
// store's tables, fills its pool, starts the attribute-cache loader, and on
// SIGTERM gives every database connection back before it exits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;

class SlapdStore : public SlapdStoreFixture {};

// Two starts on one database: the first makes the store's tables and start
// entries, the second finds them. Each runs the three phases with the pool
// full while the server runs, starts the attribute-cache loader, answers
// the schema back end's searches, and on SIGTERM exits 0 with no database
// session left (in a sanitizer build also without a leak).
TEST_F(SlapdStore, StartsTheStoreAndClosesEveryConnectionOnSigterm) {
  writeConfig(storeConfig(db_.user()));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    runProbedServer(nullptr, [&](pid_t) { EXPECT_EQ(sessionsSettledAt(kServerSessions), kServerSessions); });
    EXPECT_EQ(sessionsSettledAt(0), 0);

    std::string probe = log("probe.log");
    EXPECT_TRUE(contains(probe, "start state=0 safe=0")) << probe;
    EXPECT_TRUE(contains(probe, "search cn=schema (objectclass=subschema) rc=0 entries=1")) << probe;
    std::string debug = log("slapd.debug");
    EXPECT_TRUE(contains(debug, "successfully started a new attr cache loader thread")) << debug;
    EXPECT_FALSE(contains(debug, "no back end holds cn=configuration")) << debug;
    EXPECT_FALSE(contains(debug, "message 0/40")) << debug;
    EXPECT_FALSE(hasBareCatalogNumber(log("slapd.err"))) << log("slapd.err");
    std::ofstream(dir + "/probe.log").flush();
  }
  // The store's own start entries, made once (the probe's add may have
  // put o=Example beside them).
  auto rows = db_.rows("SELECT dn FROM " + storeSchema() + ".ldap_entry WHERE dn LIKE '%CN=LOCALHOST' ORDER BY eid");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "CN=LOCALHOST");
  EXPECT_EQ(rows[1][0], "CN=CRYPTO,CN=LOCALHOST");
}

// What gives configuration-only mode with the store configured: a store
// that cannot log on to its database (its phase fails, its pool is
// closed), and a server reading without the replication extended
// operations' library (the store is then not read at all). Either way the schema back end still answers,
// no database session stays open, and SIGTERM ends the server cleanly.
TEST_F(SlapdStore, ConfigurationOnlyModeLeavesNoDatabaseSession) {
  struct Case {
    const char* what;
    bool unknownUser;
    bool replica;
    const char* message;
  };
  const Case cases[] = {
      {"unknown database user", true, true, "message 0/64 (class 8) be_config"},
      {"no replication library", false, false, "message 0/64 (class 8) Replication ExOp Plugin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeConfig(storeConfig(c.unknownUser ? "nosuchu" : db_.user()));
    replicaLibrary = c.replica;
    for (const char* f : {"/probe.log", "/slapd.debug"}) std::ofstream(dir + f).flush();
    runProbedServer();
    EXPECT_EQ(sessionsSettledAt(0), 0);
    std::string probe = log("probe.log");
    EXPECT_TRUE(contains(probe, "start state=0 safe=1")) << probe;
    EXPECT_TRUE(contains(probe, "search cn=schema (objectclass=subschema) rc=0 entries=1")) << probe;
    // The configuration back end serves the file in this mode too.
    EXPECT_TRUE(contains(probe, "search cn=configuration (objectclass=*) rc=0 entries=1")) << probe;
    std::string debug = log("slapd.debug");
    EXPECT_TRUE(contains(debug, c.message)) << debug;
    EXPECT_TRUE(contains(debug, "message 0/40")) << debug;
    EXPECT_FALSE(hasBareCatalogNumber(log("slapd.err"))) << log("slapd.err");
  }
}

// The program with its listener and the store: LDAP clients bind as the
// administrator and read the root DSE, which names the store's suffix; a
// client still connected at SIGTERM sees its connection closed, the server
// exits 0 and no database session stays open.
TEST_F(SlapdStore, SigtermClosesClientConnectionsAndTheStoresSessions) {
  const int port = wevtest::freeLoopbackPort();
  Variation v = storeConfig(db_.user());
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  writeConfig(v);
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string url = " -H ldap://127.0.0.1:" + std::to_string(port);
    std::string out;
    EXPECT_EQ(wevtest::runCommand("ldapwhoami -x" + url + " -D cn=root -w secret 2>&1", &out), 0) << out;
    EXPECT_TRUE(contains(out, "dn:cn=root")) << out;
    out.clear();
    EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL" + url +
                                      " -b '' -s base '(objectclass=*)' namingcontexts supportedExtension 2>&1",
                                  &out),
              0)
        << out;
    // Each suffix as it was configured, not its normal form.
    EXPECT_TRUE(contains(out, "namingContexts: o=Example\n")) << out;
    EXPECT_TRUE(contains(out, "namingContexts: cn=schema\n")) << out;
    // The replication plug-in started and serves its extended operations.
    for (const char* oid : {"1.3.6.1.4.1.32473.1.12.15", "1.3.6.1.4.1.32473.1.12.16", "1.3.6.1.4.1.32473.1.12.17",
                            "1.3.6.1.4.1.32473.1.12.19", "1.3.6.1.4.1.32473.1.12.54", "1.3.6.1.4.1.32473.1.12.56"})
      EXPECT_TRUE(contains(out, std::string("supportedExtension: ") + oid + "\n")) << oid << "\n" << out;
    EXPECT_TRUE(contains(log("plain.debug"), "Replication contexts")) << log("plain.debug");
    // The store answers a search of its empty suffix from the database.
    out.clear();
    EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL" + url + " -D cn=root -w secret -b o=Example -s base", &out),
              32)
        << out;
    EXPECT_EQ(sessionsSettledAt(kServerSessions), kServerSessions);

    // A client that connected and sent nothing.
    const int fd = wevtest::connectLoopback(port, 30);
    ASSERT_GE(fd, 0);
    // Not yet accepted, the kernel would reset it when the listener closes.
    ASSERT_TRUE(wevtest::waitAccepted(port));
    kill(pid, SIGTERM);
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0);  // closed by the server, not timed out
    close(fd);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
  EXPECT_EQ(sessionsSettledAt(0), 0);
}

// The key data's check value and salt in cn=crypto,cn=localhost are the
// administrator's alone: an anonymous client neither reads them nor picks
// the entry out by a filter on them.
TEST_F(SlapdStore, OnlyTheAdministratorReadsTheKeyCheckData) {
  const int port = wevtest::freeLoopbackPort();
  Variation v = storeConfig(db_.user());
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  v.add.push_back({kRdbmDn, {{"orv-slapdSuffix", {"cn=localhost"}}}});
  writeConfig(v);
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string search = "ldapsearch -x -LLL -H ldap://127.0.0.1:" + std::to_string(port) +
                               " -b cn=crypto,cn=localhost -s base ";
    const std::string attrs = " orv-slapdCryptoSync orv-slapdCryptoSalt 2>&1";
    std::string out;
    EXPECT_EQ(wevtest::runCommand(search + "-D cn=root -w secret '(objectclass=*)'" + attrs, &out), 0) << out;
    EXPECT_TRUE(contains(out, "orv-slapdCryptoSync: ")) << out;
    EXPECT_TRUE(contains(out, "orv-slapdCryptoSalt: ")) << out;
    for (const char* filter : {"(objectclass=*)", "(orv-slapdCryptoSalt=*)", "(orv-slapdCryptoSync=*)"}) {
      out.clear();
      wevtest::runCommand(search + "'" + filter + "'" + attrs, &out);
      EXPECT_FALSE(contains(out, "orv-slapdCrypto")) << filter << "\n" << out;
      if (strcmp(filter, "(objectclass=*)") != 0) EXPECT_FALSE(contains(out, "dn: ")) << filter << "\n" << out;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

// A store that cannot log on gives configuration-only mode; the listener
// still starts, so the administrator reads the configuration over LDAP,
// while requests for the store's suffix (or any other name outside the
// schema and the configuration) are refused with 53 naming the mode, and
// the root DSE does not name the suffix. SIGTERM then ends the server
// with 0 and no database session.
TEST_F(SlapdStore, ConfigurationOnlyModeServesTheConfigurationOverLdap) {
  const int port = wevtest::freeLoopbackPort();
  Variation v = storeConfig("nosuchu");
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  writeConfig(v);
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string url = " -x -o ldif-wrap=no -H ldap://127.0.0.1:" + std::to_string(port);
    const std::string root = url + " -D cn=root -w secret";
    const char* refusal = "The server runs in configuration-only mode.";
    struct Step {
      std::string command;
      int status;
      std::vector<std::string> present, absent;
    };
    const std::vector<Step> steps = {
        // The file's entries, as the file spells their names.
        {"ldapsearch -LLL" + root + " -b cn=configuration 1.1",
         0,
         {"dn: cn=Configuration\n", "dn: cn=Front End, cn=Configuration\n",
          "dn: cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\n",
          "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\n"},
         {}},
        {"ldapsearch -LLL" + root + " -b cn=configuration -s base orv-slapdAdminDN", 0,
         {"orv-slapdAdminDN: cn=root"}, {}},
        {"ldapsearch -LLL" + url + " -b '' -s base namingcontexts", 0, {"namingContexts: cn=schema\n"},
         {"o=Example"}},
        {"ldapsearch -LLL" + root + " -b cn=schema -s base '(objectclass=subschema)' 1.1", 0, {"dn: "}, {}},
        // The store's suffix has no back end that serves it.
        {"ldapsearch -LLL" + root + " -b o=Example 1.1", 53, {refusal}, {"dn:"}},
        {"ldapsearch -LLL" + root + " -b ou=People,o=Example -s base 1.1", 53, {refusal}, {"dn:"}},
        // A name no back end ever held: nothing says it would not exist.
        {"ldapsearch -LLL" + root + " -b o=Elsewhere -s base 1.1", 53, {refusal}, {"dn:"}},
        {"printf 'dn: ou=x,o=Example\\nobjectclass: organizationalUnit\\nou: x\\n' | ldapadd" + root, 53,
         {refusal}, {}},
        // Nor does it take up a new suffix.
        {std::string(WEV_XOPREQUEST) + " -h 127.0.0.1 -p " + std::to_string(port) +
             " -D cn=root -w secret -op readconfig -scope single '" + kRdbmDn + "' orv-slapdSuffix",
         53, {refusal}, {}},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.command);
      std::string out;
      EXPECT_EQ(wevtest::runCommand(s.command + " 2>&1", &out), s.status) << out;
      for (const std::string& p : s.present) EXPECT_TRUE(contains(out, p)) << out;
      for (const std::string& a : s.absent) EXPECT_FALSE(contains(out, a)) << out;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
  EXPECT_EQ(sessionsSettledAt(0), 0);
  EXPECT_TRUE(contains(log("plain.debug"), "message 0/40")) << log("plain.debug");
}

// Unmodified LDAP clients against the program with the store: the sample
// directory added, then searches of each scope with a size limit, paged
// and sorted, a modify of each kind, compare, rename and delete, each
// answered from the database.
TEST_F(SlapdStore, StandardClientsUseTheStore) {
  const int port = wevtest::freeLoopbackPort();
  Variation v = storeConfig(db_.user());
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  writeConfig(v);
  const std::string sample = dir + "/sample.ldif";
  ASSERT_EQ(wevtest::runCommand(std::string("/usr/bin/python3 ") + WEV_INSTANCE_SCRIPT +
                                    " --sample-ldif --suffix o=Example > " + sample),
            0);
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string bind = " -x -H ldap://127.0.0.1:" + std::to_string(port) + " -D cn=root -w secret";
    const std::string people = "'ou=People,o=Example'";
    const std::vector<CommandStep> steps = {
        {"ldapadd" + bind + " -f " + sample, 0, {"adding new entry \"cn=Analysts, ou=Groups, o=Example\""}, {}},
        {"ldapsearch -LLL" + bind + " -b o=Example -s base 1.1", 0, {"dn: o=Example"}, {"ou=People"}},
        {"ldapsearch -LLL" + bind + " -b o=Example -s one 1.1", 0, {"dn: ou=People", "dn: ou=Groups"}, {"uid="}},
        {"ldapsearch -LLL" + bind + " -b o=Example '(sn=Smith)' mail", 0, {"mail: bob.smith@example.com"},
         {"ajones"}},
        {"ldapsearch -LLL" + bind + " -b o=Example -z 2 '(objectclass=person)' 1.1", 4, {"Size limit exceeded"},
         {}},
        {"ldapsearch -LLL" + bind + " -E pr=2/noprompt -b " + people + " '(objectclass=person)' 1.1", 0,
         {"pagedresults: cookie=", "uid=ewhite"}, {}},
        {"ldapsearch -LLL" + bind + " -E sss=sn -b " + people + " '(objectclass=person)' sn", 0,
         {"sn: Brown\n\ndn: uid=dgreen, ou=People, o=Example\nsn: Green\n\ndn: uid=ajones"}, {}},
        {"printf 'dn: uid=ajones,ou=People,o=Example\\nchangetype: modify\\nreplace: title\\ntitle: Lead\\n-\\n"
         "add: description\\ndescription: first\\n-\\ndelete: telephonenumber\\n' | ldapmodify" +
             bind,
         0, {"modifying entry"}, {}},
        {"ldapsearch -LLL" + bind + " -b uid=ajones,ou=People,o=Example -s base title description telephonenumber",
         0, {"title: Lead", "description: first"}, {"telephonenumber", "Engineer"}},
        {"ldapcompare" + bind + " uid=ajones,ou=People,o=Example title:Lead", 6, {"TRUE"}, {}},
        {"ldapcompare" + bind + " uid=ajones,ou=People,o=Example title:Engineer", 5, {"FALSE"}, {}},
        {"ldapmodrdn -r" + bind + " uid=ewhite,ou=People,o=Example uid=ewhite2", 0, {}, {}},
        // The renamed entry keeps its parent as the sample spelled it.
        {"ldapsearch -LLL" + bind + " -b " + people + " '(uid=ewhite*)' uid", 0,
         {"dn: uid=ewhite2,ou=People, o=Example", "uid: ewhite2"}, {"uid: ewhite\n"}},
        {"ldapdelete" + bind + " uid=ewhite2,ou=People,o=Example", 0, {}, {}},
        {"ldapsearch -LLL" + bind + " -b uid=ewhite2,ou=People,o=Example -s base", 32, {}, {}},
        {"ldapwhoami" + bind, 0, {"dn:cn=root"}, {}},
    };
    runSteps(steps);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
  EXPECT_EQ(sessionsSettledAt(0), 0);
}

// Paged searches that are never continued, more of them than the store
// has pooled connections: each open one keeps a connection, so past a
// bound a new one is refused as busy (51) and every other request is
// still answered; anonymous clients may not page (the configuration's
// default); unbinding the paging clients frees their places; SIGTERM ends
// the server promptly with no database session left.
TEST_F(SlapdStore, PagedSearchesLeftOpenNeverHangTheServer) {
  using namespace rawldap;
  const int port = wevtest::freeLoopbackPort();
  Variation v = storeConfig(db_.user());
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  writeConfig(v);
  const std::string sample = dir + "/sample.ldif";
  ASSERT_EQ(wevtest::runCommand(std::string("/usr/bin/python3 ") + WEV_INSTANCE_SCRIPT +
                                    " --sample-ldif --suffix o=Example > " + sample),
            0);
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string bind = " -x -H ldap://127.0.0.1:" + std::to_string(port) + " -D cn=root -w secret";
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapadd" + bind + " -f " + sample, &out), 0) << out;
    const std::string root = bind_request(1, "cn=root", "secret");
    auto paged = [&](const std::string& who, bool critical, int* fd) {
      *fd = connect_from(port);
      send_all(*fd, who + search_request(2, "ou=People,o=Example", 2, {"uid"}, paged_control(1, "", critical)));
      auto a = read_until_done(*fd, static_cast<int>(wevtest::scaled(std::chrono::milliseconds(60000)).count()));
      return a.empty() || a.back().op != 0x65 ? -1 : a.back().rc;
    };
    std::vector<int> open;
    int busy = 0;
    for (int i = 0; i < 2 * kConnections; ++i) {
      int fd = -1;
      int rc = paged(root, false, &fd);
      ASSERT_TRUE(rc == 0 || rc == 51) << rc;
      if (rc == 0) {
        open.push_back(fd);
      } else {
        ++busy;
        close(fd);
      }
    }
    EXPECT_GT(busy, 0);
    EXPECT_LT(static_cast<int>(open.size()), kConnections);
    // Other requests are answered meanwhile, several at once.
    std::vector<std::thread> others;
    std::vector<int> status(8, -1);
    for (int i = 0; i < 8; ++i)
      others.emplace_back([&, i] {
        std::string o;
        status[i] = wevtest::runCommand("timeout " + std::to_string(60 * wevtest::timeScale()) + " ldapsearch -LLL" +
                                            bind + " -b o=Example '(uid=ajones)' uid",
                                        &o);
      });
    for (auto& t : others) t.join();
    for (int st : status) EXPECT_EQ(st, 0);
    // Anonymous: critical refused, otherwise the control is ignored.
    int fd = -1;
    EXPECT_EQ(paged("", true, &fd), 50);
    close(fd);
    // The paging clients unbind; their places are free again.
    for (int f : open) {
      send_all(f, unbind_request(9));
      close(f);
    }
    int rc = -1;
    wevtest::waitFor([&] {
      rc = paged(root, false, &fd);
      close(fd);
      return rc == 0;
    });
    EXPECT_EQ(rc, 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
  EXPECT_EQ(sessionsSettledAt(0), 0);
}

}  // namespace
