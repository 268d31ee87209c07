// orvslapd as a program, in a sandbox that holds the machine's instance
// repository (/opt/ORV) and the instance owner's account (/etc): an
// instance registered there, its configuration file with the schema back
// end, the configuration back end and a sample back end (the in-memory test
// back end with the calls of a relational store logged), started and
// stopped with SIGTERM. The program built with a probe listener reports
// what internal requests get while it runs.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/slapd_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;

class Slapd : public SlapdFixture {};

// The whole start-up and a clean SIGTERM shutdown: the three configuration
// phases in order, the start function, the store's hooks, the poll, the
// audit configuration and events, internal operations reaching the sample
// back end and the schema back end, every back end closed at the end and
// (in a sanitizer build) no leak.
TEST_F(Slapd, StartsTheBackEndsAndStopsCleanlyOnSigterm) {
  writeConfig({{{kRdbmDn, {{"orv-slapdDbConnections", {"15"}}}}}, {}});
  runProbedServer("poll", [&](pid_t pid) {
    EXPECT_EQ(std::stol(readAll(home + "/tmp/slapd.pid")), static_cast<long>(pid));
  });
  // The sandbox's owner account owns the test's files.
  struct stat logStat;
  ASSERT_EQ(stat((dir + "/testbe.log").c_str(), &logStat), 0);
  long owner = static_cast<long>(logStat.st_uid);
  std::string be = log("testbe.log");
  // Phase 0 per attribute, then 1, then 2 (the loader's wait for state 1
  // starts from 0), each once.
  size_t p0 = be.find("config 0 orv-slapdDbConnections 15");
  size_t p0b = be.find("config 0 orv-slapdDbName ldapdb");
  size_t p1 = be.find("config 1");
  size_t p2 = be.find("config 2 state=0");
  size_t st = be.find("start O=EXAMPLE");
  ASSERT_NE(p0, std::string::npos) << be;
  ASSERT_NE(p0b, std::string::npos) << be;
  ASSERT_NE(p1, std::string::npos) << be;
  ASSERT_NE(p2, std::string::npos) << be;
  ASSERT_NE(st, std::string::npos) << be;
  EXPECT_LT(std::max(p0, p0b), p1);
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, st);
  EXPECT_TRUE(contains(be, "monitor\nlocalconfig record\n")) << be;
  EXPECT_TRUE(contains(
      be, "exports new_backend=1 finish_be_init=1 clean_backend=1 CheckDnSuffix=1"))
      << be;
  EXPECT_TRUE(contains(be, "audit config file=" + dir + "/audit.log audit=1 bind=1 search=0 version=2"))
      << be;
  EXPECT_TRUE(contains(be, "audit event 0 Server started.")) << be;
  EXPECT_LT(be.find("poll"), be.find("close"));
  EXPECT_LT(be.find("close"), be.find("audit event 1 Server stopped."));
  EXPECT_EQ(be.find("close"), be.rfind("close"));  // closed once

  std::string probe = log("probe.log");
  EXPECT_TRUE(contains(probe, "start state=0 safe=0 entrycache=4321")) << probe;
  EXPECT_TRUE(contains(probe, "add o=Example rc=0")) << probe;
  EXPECT_TRUE(contains(probe, "search o=Example (objectclass=*) rc=0 entries=1")) << probe;
  EXPECT_TRUE(contains(probe, "search cn=schema (objectclass=person) rc=0 entries=0")) << probe;
  EXPECT_TRUE(contains(probe, "search cn=nothing,cn=schema (objectclass=*) rc=32 entries=0")) << probe;
  // The configuration back end answers the host's own searches.
  EXPECT_TRUE(contains(probe, "search cn=configuration (objectclass=*) rc=0 entries=1")) << probe;
  // Started as root, it runs as the instance owner.
  EXPECT_TRUE(contains(probe, "stop state=2 euid=" + std::to_string(owner))) << probe;
  EXPECT_NE(owner, 0);
  // The subschema entry holds the shipped schema.
  size_t at = probe.find("attributetypes=");
  ASSERT_NE(at, std::string::npos) << probe;
  EXPECT_GT(std::stoi(probe.substr(at + 15)), 300);
  size_t oc = probe.find("objectclasses=");
  ASSERT_NE(oc, std::string::npos) << probe;
  EXPECT_GT(std::stoi(probe.substr(oc + 14)), 50);

  // The first start stores the new server identifier in cn=Configuration
  // through the configuration back end (the previous file kept as the save
  // file); a second start finds it and leaves it.
  std::string debug = log("slapd.debug");
  EXPECT_FALSE(contains(debug, "no back end holds cn=configuration")) << debug;
  EXPECT_FALSE(contains(debug, "message 0/40")) << debug;
  const std::string stored = readAll(config);
  const size_t id = stored.find("orv-slapdServerId: ");
  ASSERT_NE(id, std::string::npos) << stored;
  const std::string line = stored.substr(id, stored.find('\n', id) - id);
  EXPECT_EQ(line.size(), std::string("orv-slapdServerId: ").size() + 36) << line;
  EXPECT_EQ(readAll(config + ".save").find("orv-slapdServerId"), std::string::npos);
  // The start's messages print their texts, none a bare catalog number.
  std::string err = log("slapd.err");
  EXPECT_TRUE(contains(err, "RDBM backend client library loaded\n")) << err;
  EXPECT_FALSE(hasBareCatalogNumber(err)) << err;
  std::ofstream(dir + "/probe.log").flush();
  runProbedServer();
  EXPECT_EQ(readAll(config), stored) << "a restart keeps the identifier";
}

// A back end's thread that reads the configuration back end until that
// back end's close ends it (as the store's attribute-cache loader does)
// finds the configuration open to the end: the stop closes the
// configuration back end after the others, never under a running search.
TEST_F(Slapd, TheConfigurationBackEndClosesAfterTheBackEndsThatReadIt) {
  writeConfig();
  extraEnv = {{"SLAPD_TESTBE_CONFIG_READER", "1"}};
  runProbedServer("reader running");
  std::string be = log("testbe.log");
  EXPECT_TRUE(contains(be, " failed=0\nclose\n")) << be;
}

// A configuration phase that fails gives configuration-only mode with its
// messages: the sample back end is closed and no longer reached; the
// schema back end still answers.
TEST_F(Slapd, AFailingConfigurationGivesConfigurationOnlyMode) {
  writeConfig({{{kRdbmDn, {{"orv-slapdTestFail", {"phase1"}}}}}, {}});
  runProbedServer();
  std::string probe = log("probe.log");
  EXPECT_TRUE(contains(probe, "start state=0 safe=1")) << probe;
  EXPECT_FALSE(contains(probe, "add o=Example rc=0")) << probe;
  EXPECT_FALSE(contains(probe, "search o=Example (objectclass=*) rc=0")) << probe;
  EXPECT_TRUE(contains(probe, "search cn=schema (objectclass=subschema) rc=0 entries=1")) << probe;
  std::string be = log("testbe.log");
  EXPECT_TRUE(contains(be, "config 1")) << be;
  EXPECT_FALSE(contains(be, "config 2")) << be;
  EXPECT_FALSE(contains(be, "start ")) << be;
  EXPECT_EQ(be.find("close"), be.rfind("close")) << be;  // closed once, when it left
  EXPECT_TRUE(contains(be, "audit event 0 Server started in configuration only mode.")) << be;
  std::string debug = log("slapd.debug");
  EXPECT_TRUE(contains(debug, "message 0/64 (class 8) be_config")) << debug;
  EXPECT_TRUE(contains(debug, "message 0/40")) << debug;
}

// A configuration the reader refuses (no administrator password) leaves
// the server in configuration-only mode too.
TEST_F(Slapd, AConfigurationTheReaderRefusesGivesConfigurationOnlyMode) {
  writeConfig();
  {
    // The main entry without its password.
    std::string text = readAll(config);
    size_t at = text.find("orv-slapdAdminPW");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) - at + 1);
    std::ofstream(config) << text;
  }
  runProbedServer();
  EXPECT_TRUE(contains(log("probe.log"), "safe=1")) << log("probe.log");
  std::string debug = log("slapd.debug");
  EXPECT_TRUE(contains(debug, "message 0/12")) << debug;
  EXPECT_TRUE(contains(debug, "message 0/64 (class 8) read_config32")) << debug;
  EXPECT_TRUE(contains(debug, "message 0/40")) << debug;
}

// A server reading that needs a plug-in library the installation lacks
// gives configuration-only mode, with the message naming what failed: the
// sample back end is not started, the schema back end still answers.
TEST_F(Slapd, AMissingPluginLibraryGivesConfigurationOnlyMode) {
  const std::string lib = WEV_SLAPDTESTBE_PATH;
  struct Case {
    const char* what;
    Variation v;
    bool logonOff;
    const char* message;
    const char* text;
    std::vector<std::string> hidden = {};
  };
  const std::vector<Case> cases = {
      {"the SASL logon plug-ins", {}, false, "message 0/64 (class 8) Logon Plugins",
       "QMZSRV064E The initialization of Logon Plugins failed.\n", {WEV_SASLDIGEST_PATH}},
      {"a plug-in line naming a library the build does not have",
       {{}, {}, {{kRdbmDn, {{"orv-slapdPlugin", {"database " + lib + " slapdtestbe_init",
                                                "preoperation libnosuchplugin.so CLInit cn=changelog"}}}}}, {}},
       true, "newPlugin: cannot load libnosuchplugin.so", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeConfig(c.v);
    logonPluginsOff = c.logonOff;
    hiddenFiles = c.hidden;
    for (const char* f : {"/probe.log", "/testbe.log", "/slapd.debug"}) std::ofstream(dir + f).flush();
    runProbedServer();
    std::string probe = log("probe.log");
    EXPECT_TRUE(contains(probe, "start state=0 safe=1")) << probe;
    EXPECT_TRUE(contains(probe, "search cn=schema (objectclass=subschema) rc=0 entries=1")) << probe;
    EXPECT_FALSE(contains(log("testbe.log"), "start ")) << log("testbe.log");
    std::string debug = log("slapd.debug");
    EXPECT_TRUE(contains(debug, c.message)) << debug;
    EXPECT_TRUE(contains(debug, "message 0/40")) << debug;
    // The user is told what failed, in words.
    std::string err = log("slapd.err");
    if (c.text) EXPECT_TRUE(contains(err, c.text)) << err;
    EXPECT_TRUE(contains(err, "QMZSRV040E The server is running in configuration only mode.\n")) << err;
    EXPECT_FALSE(hasBareCatalogNumber(err)) << err;
  }
}

// A listener that cannot start stops the server: the back ends are closed
// and the exit is non-zero; the listener is not stopped.
TEST_F(Slapd, AListenerThatCannotStartStopsTheServer) {
  writeConfig();
  sandboxed([&] {
    setenv("SLAPD_PROBE_REFUSE", "1", 1);
    pid_t pid = launch({"-I", kInstance});
    Running guard{pid};
    EXPECT_EQ(waitExit(pid), 1) << log("slapd.err");
    unsetenv("SLAPD_PROBE_REFUSE");
  });
  EXPECT_TRUE(contains(log("slapd.err"), "the listener did not start (98)")) << log("slapd.err");
  EXPECT_EQ(log("probe.log"), "refused\n");
  std::string be = log("testbe.log");
  EXPECT_TRUE(contains(be, "start O=EXAMPLE\n")) << be;
  EXPECT_TRUE(contains(be, "close\n")) << be;
  EXPECT_FALSE(contains(be, "poll")) << be;
}

// Refused starts: a clear message, a non-zero exit, and nothing changed
// (no process-id file, no log of the sample back end).
TEST_F(Slapd, RefusedStartsChangeNothing) {
  writeConfig();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool asOwner;
    int status;
    const char* text;
  };
  const std::string missing = dir + "/absent.conf";
  const std::string locked = dir + "/locked.conf";
  const std::vector<Case> cases = {
      {"no instance", {}, false, 2, "the instance (-I) is required"},
      {"not an instance name", {"-I", "1bad"}, false, 1, "is not an instance name"},
      {"unknown instance", {"-I", "other"}, false, 1, "the instance other is not registered"},
      {"missing configuration file", {"-I", kInstance, "-f", missing}, false, 1,
       "cannot be read: No such file or directory"},
      {"unreadable configuration file", {"-I", kInstance, "-f", locked}, true, 1,
       "cannot be read: Permission denied"},
      {"stray argument", {"-I", kInstance, "extra"}, false, 2, "unexpected argument"},
  };
  sandboxed([&] {
    std::ofstream(locked) << readAll(config);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    for (const Case& c : cases) {
      pid_t pid = launch(c.args, "refused", WEV_SLAPD_PROGRAM, c.asOwner);
      EXPECT_EQ(waitExit(pid), c.status) << c.what;
      EXPECT_TRUE(contains(log("refused.err"), c.text)) << c.what << ": " << log("refused.err");
    }
    // A key stash file that cannot be read.
    std::ofstream(home + "/etc/orvslapdcfg.ksf") << "xy";
    pid_t pid = launch({"-I", kInstance}, "refused");
    EXPECT_EQ(waitExit(pid), 1);
    EXPECT_TRUE(contains(log("refused.err"), "the key stash file " + home +
                                                 "/etc/orvslapdcfg.ksf cannot be read"))
        << log("refused.err");
    EXPECT_NE(access((home + "/tmp/slapd.pid").c_str(), F_OK), 0);
    EXPECT_EQ(log("testbe.log"), "");
  });
}

// A second server on a running instance is refused; the first one's
// process-id file stays as it was and it still stops cleanly.
TEST_F(Slapd, ASecondServerOnTheInstanceIsRefused) {
  writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {std::to_string(wevtest::freeLoopbackPort())}}}}}, {}});
  sandboxed([&] {
    pid_t first = launch({"-I", kInstance}, "first", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{first};
    ASSERT_TRUE(waitFor("testbe.log", "poll", first)) << log("first.err");
    std::string before = readAll(config);
    pid_t second = launch({"-I", kInstance}, "second", WEV_SLAPD_PLAIN_PROGRAM);
    EXPECT_EQ(waitExit(second), 1);
    EXPECT_TRUE(contains(log("second.err"),
                         std::string("the instance ") + kInstance + " is already served by process " +
                             std::to_string(first)))
        << log("second.err");
    EXPECT_EQ(std::stol(readAll(home + "/tmp/slapd.pid")), static_cast<long>(first));
    EXPECT_EQ(readAll(config), before);
    EXPECT_EQ(log("testbe.log").find("config 0"), log("testbe.log").rfind("config 0"));
    kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first), 0) << log("first.err");
  });
}

// The server program with its listener answers unmodified LDAP clients:
// the root DSE, an add and a search of the sample back end under the
// administrator's bind, and a wrong password refused; then SIGTERM ends it
// cleanly.
TEST_F(Slapd, ThePlainProgramAnswersLdapClients) {
  const int port = wevtest::freeLoopbackPort();
  writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}}}, {}});
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string url = " -H ldap://127.0.0.1:" + std::to_string(port);
    std::string out;
    EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL" + url + " -b '' -s base '(objectclass=*)' + 2>&1",
                                  &out),
              0)
        << out;
    const std::string ldif = dir + "/add.ldif";
    std::ofstream(ldif) << "dn: o=Example\nobjectclass: top\nobjectclass: organization\no: Example\n\n"
                           "dn: cn=Ann, o=Example\nobjectclass: person\ncn: Ann\nsn: Smith\n";
    EXPECT_EQ(wevtest::runCommand("ldapadd -x" + url + " -D cn=root -w secret -f " + ldif + " 2>&1", &out),
              0)
        << out;
    EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL" + url +
                                      " -D cn=root -w secret -b o=Example '(sn=Smith)' cn 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_TRUE(contains(out, "cn: Ann")) << out;
    EXPECT_EQ(wevtest::runCommand("ldapwhoami -x" + url + " -D cn=root -w wrong 2>&1", &out), 49)
        << out;
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

// The front-end entry's idle time-out closes a connection that sent nothing
// for that long, with a notice of disconnection; a value below the
// minimum of 10 seconds counts as 10.
TEST_F(Slapd, TheFrontEndsIdleTimeOutClosesSilentConnections) {
  const int port = wevtest::freeLoopbackPort();
  writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}},
                {"cn=Front End, cn=Configuration", {{"orv-slapdIdleTimeOut", {"5"}}}}},
               {}});
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    // Reads give up long after the server should have closed it.
    const int fd = wevtest::connectLoopback(port, 60 * wevtest::timeScale());
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    const auto waited = std::chrono::steady_clock::now() - start;
    close(fd);
    EXPECT_EQ(n, 0) << "the connection was not closed";  // closed, not timed out
    EXPECT_GE(waited, std::chrono::seconds(9));  // not at 5 s
    EXPECT_NE(got.find("1.3.6.1.4.1.1466.20036"), std::string::npos) << got.size();
    // An active client is not cut off.
    std::string out;
    EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H ldap://127.0.0.1:" + std::to_string(port) + " 2>&1", &out), 0)
        << out;
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

// orv-slapdWorkers sets the front end's worker threads: six more workers
// configured, six more threads in the running server.
TEST_F(Slapd, TheConfiguredWorkersRun) {
  auto threadsWith = [&](const char* workers) {
    const int port = wevtest::freeLoopbackPort();
    writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}, {"orv-slapdWorkers", {workers}}}}},
                 {}});
    // The body runs in a child: the count comes back in a file.
    const std::string counted = dir + "/threads";
    sandboxed([&] {
      pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
      Running guard{pid};
      ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
      // Answering: the listener and its threads have started.
      std::string out;
      ASSERT_TRUE(wevtest::waitFor([&] {
        return wevtest::runCommand("ldapwhoami -x -H ldap://127.0.0.1:" + std::to_string(port) + " 2>&1", &out) == 0;
      })) << out << log("plain.err");
      auto count = [pid] {
        int n = 0;
        if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
          while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
          closedir(d);
        }
        return n;
      };
      // Settled: the same count for a while (scaled), within a deadline.
      int threads = count();
      auto since = std::chrono::steady_clock::now();
      wevtest::waitFor([&] {
        const int now = count();
        if (now != threads) {
          threads = now;
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since >= wevtest::scaled(std::chrono::seconds(1));
      });
      std::ofstream(counted) << threads;
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
    });
    int threads = -1;
    std::ifstream(counted) >> threads;
    return threads;
  };
  const int two = threadsWith("2"), eight = threadsWith("8");
  EXPECT_GT(two, 2);
  EXPECT_EQ(eight - two, 6);
}

}  // namespace

namespace {

using namespace slapdtest;

class SlapdIdentity : public SlapdFixture {};

// Started as root, the server is the instance owner before it reads its
// configuration (a file only root may read is not read) and keeps of root
// only the right to bind a port below 1024.
TEST_F(SlapdIdentity, TakesTheOwnersIdentityBeforeReadingAnything) {
  writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {"389"}}}}}, {}});
  sandboxed(
      [&] {
        struct stat st;
        ASSERT_EQ(stat(home.c_str(), &st), 0);
        ASSERT_NE(st.st_uid, 0u);
        ASSERT_EQ(chown(config.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(config.c_str(), 0600), 0);
        pid_t refused = launch({"-I", kInstance}, "refused", WEV_SLAPD_PLAIN_PROGRAM);
        EXPECT_EQ(waitExit(refused, 20), 1) << log("refused.err");
        EXPECT_TRUE(contains(log("refused.err"), "the configuration file " + config + " cannot be read"))
            << log("refused.err");

        ASSERT_EQ(chown(config.c_str(), st.st_uid, st.st_gid), 0);
        pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
        Running guard{pid};
        ASSERT_TRUE(waitFor("plain.err", "listening on ldap://127.0.0.1:389", pid)) << log("plain.err");
        const std::string status = readAll("/proc/" + std::to_string(pid) + "/status");
        const std::string uid = std::to_string(st.st_uid), gid = std::to_string(st.st_gid);
        EXPECT_TRUE(contains(status, "\nUid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n")) << status;
        EXPECT_TRUE(contains(status, "\nGid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\n")) << status;
        EXPECT_TRUE(contains(status, "\nGroups:\t" + gid + " \n")) << status;
        EXPECT_TRUE(contains(status, "\nCapPrm:\t0000000000000400\n")) << status;
        EXPECT_TRUE(contains(status, "\nCapEff:\t0000000000000400\n")) << status;
        EXPECT_TRUE(contains(status, "\nCapInh:\t0000000000000000\n")) << status;
        std::string out;
        EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H ldap://127.0.0.1:389 -D cn=root -w secret 2>&1", &out), 0)
            << out;
        kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
      },
      true);
}

class SlapdListener : public SlapdFixture {
 protected:
  // A key database (label "server", a self-signed certificate for
  // 127.0.0.2) with its stash, and the certificate for the clients.
  void makeKeyDatabase() {
    const std::string etc = home + "/etc";
    std::string out;
    ASSERT_EQ(wevtest::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + dir +
                                      "/key.pem -out " + dir + "/cert.pem -subj /CN=127.0.0.2 -addext "
                                      "subjectAltName=IP:127.0.0.2 -addext basicConstraints=critical,CA:TRUE 2>&1",
                                  &out),
              0)
        << out;
    ASSERT_EQ(wevtest::runCommand("openssl pkcs12 -export -name server -inkey " + dir + "/key.pem -in " + dir +
                                      "/cert.pem -out " + etc + "/server.p12 -passout pass:kdb-secret 2>&1",
                                  &out),
              0)
        << out;
    std::ofstream(etc + "/server.sth") << "kdb-secret\n";
    ASSERT_EQ(chmod((etc + "/server.sth").c_str(), 0600), 0);
  }
};

// The listener serves what the configuration says: the configured listen
// address only, the instance's local socket, ldaps on the secure port and
// StartTLS on the plain one with the key database of the SSL entry (its
// password from the stash); a stash others may read stops the start.
TEST_F(SlapdListener, ServesTheConfiguredAddressLocalSocketAndTls) {
  makeKeyDatabase();
  if (HasFatalFailure()) return;
  const int port = wevtest::freeLoopbackPort(), securePort = wevtest::freeLoopbackPort();
  Variation v;
  v.add = {{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}}};
  v.replace = {{"cn=Configuration", {{"orv-slapdIpAddress", {"127.0.0.2"}}}}};
  v.extra = {{"cn=SSL, cn=Configuration",
              {{"objectclass", {"top", "orv-slapdConfigEntry"}},
               {"cn", {"SSL"}},
               {"orv-slapdSecurity", {"SSLTLS"}},
               {"orv-slapdSecurePort", {std::to_string(securePort)}},
               {"orv-slapdSslAuth", {"ServerAuth"}},
               {"orv-slapdSslCertificate", {"server"}},
               {"orv-slapdSslKeyDatabase", {home + "/etc/server.p12"}}}}};
  writeConfig(v);
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on ldaps://127.0.0.2:" + std::to_string(securePort), pid))
        << log("plain.err");
    // A listen address no interface carries does not stop the first start
    // from storing its server identifier.
    EXPECT_FALSE(contains(log("plain.err"), "configuration only mode")) << log("plain.err");
    EXPECT_TRUE(contains(readAll(config), "orv-slapdServerId: ")) << readAll(config);
    const std::string tls = "LDAPTLS_CACERT=" + dir + "/cert.pem LDAPTLS_REQCERT=demand ";
    const std::string bind = " -D cn=root -w secret 2>&1";
    std::string socket;
    for (char c : home + "/tmp/ldapi") socket += c == '/' ? std::string("%2F") : std::string(1, c);
    struct Case {
      std::string command;
      int status;
    };
    const Case cases[] = {
        {"ldapwhoami -x -H ldap://127.0.0.2:" + std::to_string(port) + bind, 0},
        {"ldapwhoami -x -H ldap://127.0.0.1:" + std::to_string(port) + bind, 255},  // not the configured address
        {tls + "ldapwhoami -x -ZZ -H ldap://127.0.0.2:" + std::to_string(port) + bind, 0},
        {tls + "ldapwhoami -x -H ldaps://127.0.0.2:" + std::to_string(securePort) + bind, 0},
        // A client that trusts another certificate does not get through.
        {"LDAPTLS_CACERT=/dev/null LDAPTLS_REQCERT=demand ldapwhoami -x -H ldaps://127.0.0.2:" +
             std::to_string(securePort) + bind,
         255},
        {"ldapwhoami -x -H ldapi://" + socket + bind, 0},
    };
    for (const Case& c : cases) {
      std::string out;
      EXPECT_EQ(wevtest::runCommand(c.command, &out), c.status) << c.command << "\n" << out;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");

    ASSERT_EQ(chmod((home + "/etc/server.sth").c_str(), 0644), 0);
    pid = launch({"-I", kInstance}, "refused", WEV_SLAPD_PLAIN_PROGRAM);
    EXPECT_EQ(waitExit(pid, 30), 1) << log("refused.err");
    EXPECT_TRUE(contains(log("refused.err"), "server.sth may be read or written by others")) << log("refused.err");
  });
}

// The switches of the environment turn the logon plug-ins and, until its
// plug-in is built, replication off; the server says so at its start and
// serves, the replication placeholder advertising nothing.
TEST_F(SlapdListener, SaysWhichPartsAreOffAndServes) {
  replicaLibrary = false;
  logonPluginsOff = true;
  extraEnv = {{"SLAPD_NO_REPLICATION", "1"}};
  const int port = wevtest::freeLoopbackPort();
  writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}}}, {}});
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string err = log("plain.err");
    for (const char* off : {"orvslapd: off: SASL CRAM-MD5 logons", "orvslapd: off: SASL DIGEST-MD5 logons",
                            "orvslapd: off: replication"})
      EXPECT_TRUE(contains(err, off)) << off << "\n" << err;
    std::string out;
    EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H ldap://127.0.0.1:" + std::to_string(port) +
                                      " -b '' -s base '(objectclass=*)' supportedExtension namingContexts 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_TRUE(contains(out, "namingContexts: o=Example")) << out;  // not configuration-only mode
    EXPECT_FALSE(contains(out, "1.3.6.1.4.1.32473.1.12.99")) << out;
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

// A proxy server whose back end's configuration fails serves in
// configuration-only mode: the proxy's suffix is not named in the root
// DSE and a request for it gets 53; the failure is said in the error
// output (the proxy's message) and the start's messages.
TEST_F(SlapdListener, AProxyWhoseConfigurationFailsServesConfigurationOnly) {
  const std::string proxyDns = "cn=Proxy Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
  const std::string db = "cn=ProxyDB, " + proxyDns;
  const std::pair<std::string, Attrs> container = {
      proxyDns, {{"objectclass", {"top", "container"}}, {"cn", {"Proxy Backends"}}}};
  const std::pair<std::string, Attrs> backend = {
      db, {{"objectclass", {"top", "orv-slapdProxyBackend"}}, {"cn", {"ProxyDB"}},
           {"orv-slapdPlugin", {"database librelaystore.so proxy_backend_init"}}, {"orv-slapdSuffix", {"o=Example"}}}};
  auto server = [&](const std::string& url, const std::string& pool) {
    return std::pair<std::string, Attrs>{
        "cn=A, " + db, {{"objectclass", {"top", "orv-slapdProxyBackendServer"}}, {"cn", {"A"}},
                        {"orv-slapdProxyTargetUrl", {url}}, {"orv-slapdProxyDn", {"cn=root"}},
                        {"orv-slapdProxyPw", {"secret"}}, {"orv-slapdProxyConnectionPoolSize", {pool}}}};
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Attrs>> entries;
    const char* message;
  } cases[] = {
      {"no server entry", {container, backend}, "QMZPXY010E"},
      {"a bad URL: the server skipped", {container, backend, server("127.0.0.1:389", "2")}, "QMZPXY002E"},
      {"pool size 0: the server skipped", {container, backend, server("ldap://127.0.0.1:1", "0")}, "QMZPXY006E"},
  };
  // The messages' texts from the build's catalogs.
  extraEnv = {{"NLSPATH", WEV_TEST_NLSPATH}};
  int run = 0;
  for (const Case& c : cases) {
    const int port = wevtest::freeLoopbackPort();
    const std::string tag = "proxy" + std::to_string(++run);
    Variation v;
    v.replace = {{"cn=Configuration", {{"orv-slapdServerBackend", {"proxy"}}}}};
    v.add = {{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}}};
    v.omit = {kRdbmDn};
    v.extra = c.entries;
    writeConfig(v);
    sandboxed([&] {
      pid_t pid = launch({"-I", kInstance}, tag, WEV_SLAPD_PLAIN_PROGRAM);
      Running guard{pid};
      ASSERT_TRUE(waitFor(tag + ".err", "listening on", pid)) << c.name << "\n" << log(tag + ".err");
      const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
      std::string out;
      wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b '' -s base namingContexts 2>&1", &out);
      EXPECT_FALSE(contains(out, "o=Example")) << c.name << "\n" << out;
      EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b o=Example 2>&1", &out), 53)
          << c.name << "\n" << out;
      EXPECT_TRUE(contains(log(tag + ".err"), c.message)) << c.name << "\n" << log(tag + ".err");
      EXPECT_TRUE(contains(log(tag + ".debug"), "message 0/64 (class 8) proxy_back_config"))
          << c.name << "\n" << log(tag + ".debug");
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0) << c.name << "\n" << log(tag + ".err");
    });
  }
}

}  // namespace
