// scripts/instance.py in the sandbox (the machine's instance repository
// under /opt/ORV, the database instances and the accounts are private):
// the first run makes the instance with the instance tools (the owner
// account, its database instance and the store's database, the key stash
// files, the configuration), prints the
// administrator's password once and the URL on a line of its own, and runs
// the server with the relational store until SIGTERM, the sample directory
// bulk-loaded before the first start serves; the second run reuses it all. LDAP clients bind as the administrator with the kept
// password and find the suffix in the root DSE.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_skip.h"
#include "tests/support/sandbox.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The script running in a child, its standard output read line by line.
class Script {
 public:
  explicit Script(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // the script and what it starts, ended together
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      // No test library on the path: the server finds what the script
      // gives it.
      setenv("LD_LIBRARY_PATH", WEV_SLAPD_RUN_PATH, 1);
      setenv("LDAP_DEBUG", "-1", 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
      // The script loads the build's libraries into the interpreter; the
      // sanitizer's runtime must come first there.
      setenv("LD_PRELOAD", WEV_ASAN_RUNTIME, 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
      std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(WEV_INSTANCE_SCRIPT)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~Script() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads output until a line starts with prefix (true) or the output ends
  // or 120 seconds (scaled) pass (false); everything read is kept in output().
  bool waitForLine(const std::string& prefix) {
    return readUntil([&] {
      size_t start = 0;
      for (size_t nl; (nl = output_.find('\n', start)) != std::string::npos; start = nl + 1)
        if (output_.compare(start, prefix.size(), prefix) == 0) return true;
      return false;
    });
  }
  // Takes the output written so far, without waiting.
  void drain() {
    for (pollfd p{fd_, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      output_.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads all output, up to the script's end.
  void readToEnd() {
    readUntil([] { return false; });
  }
  // SIGTERM (unless it ended already), then the exit status (-1 when it
  // did not end in a minute, scaled).
  int stop(bool signal = true) {
    if (signal) kill(pid_, SIGTERM);
    int status = 0;
    if (!wevtest::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60)))
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return output_; }

 private:
  template <typename Done>
  bool readUntil(Done done) {
    auto until = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(120));
    for (;;) {
      if (done()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

TEST(InstanceScript, MakesTheInstanceOnceAndServesTheStoreUntilSigterm) {
  const std::string dir = wevtest::makeTempDir("instance-script");
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);  // the instance's owner passes through
  const std::string inst = dir + "/inst";
  const int port = wevtest::freeLoopbackPort(), securePort = wevtest::freeLoopbackPort();
  const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> args = {"--dir", inst, "--port", std::to_string(port), "--secure-port",
                                         std::to_string(securePort), "--suffix", "o=Sample Co",
                                         "--suffix", "cn=orvpolicies",
                                         "--admin-dn", "cn=manager", "--cache-entries", "40000",
                                         "--master-dn", "cn=supplier", "--master-password-file",
                                         dir + "/master.pw", "--build", WEV_BUILD_DIR};
  // A consumer's master server: the DN and password its supplier binds with.
  const std::string masterPassword = "supplier-secret-7";
  std::ofstream(dir + "/master.pw") << masterPassword << "\n";
  wevtest::Sandbox box = wevtest::instanceScriptSandbox(WEV_BUILD_DIR);
  box.copyOnWrite.push_back("/usr/lib/postgresql");
  box.run([&] {
    wevtest::privateInstanceOwner("wevldap");
    // Every psql the script starts writes its command line down first.
    ASSERT_EQ(wevtest::runCommand("for b in /usr/lib/postgresql/*/bin; do mv $b/psql $b/psql.real && "
                                  "printf '#!/bin/sh\\necho \"$*\" >> " + dir + "/psql.args\\nexec " +
                                  "%s.real \"$@\"\\n' $b/psql > $b/psql && chmod 755 $b/psql; done"),
              0);
    std::string password;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // The second start is the first command run again with the password
      // it made as --password-file: the same password passes.
      std::vector<std::string> again = args;
      if (round == 1) {
        std::ofstream(dir + "/same.pw") << password << "\n";
        again.insert(again.end(), {"--password-file", dir + "/same.pw"});
      }
      Script script(again);
      ASSERT_TRUE(script.waitForLine(url)) << script.output();
      const std::string printed = "password (shown once; kept in " + inst + "/admin.pw): ";
      size_t at = script.output().find(printed);
      if (round == 0) {
        ASSERT_NE(at, std::string::npos) << script.output();
        password = script.output().substr(at + printed.size());
        password = password.substr(0, password.find('\n'));
        EXPECT_EQ(readAll(inst + "/admin.pw"), password);
        struct stat st;
        ASSERT_EQ(stat((inst + "/admin.pw").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      } else {
        EXPECT_EQ(at, std::string::npos) << script.output();  // printed once only
      }
      std::string out;
      EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H " + url + " -D cn=manager -y " + inst + "/admin.pw", &out), 0)
          << out;
      EXPECT_TRUE(contains(out, "dn:cn=manager")) << out;
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H " + url + " -D cn=manager -w wrong", &out), 49) << out;
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b '' -s base namingcontexts", &out), 0)
          << out;
      // The suffix as it was given, not its normal form.
      EXPECT_TRUE(contains(out, "namingContexts: o=Sample Co\n")) << out;
      // The sample directory, written by the bulk loader before the first
      // start serves it, on that start only.
      EXPECT_EQ(contains(script.output(), "the sample directory is added under o=Sample Co (by the bulk loader, "),
                round == 0)
          << script.output();
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -D cn=manager -y " + inst +
                                        "/admin.pw -b 'o=Sample Co' '(uid=ajones)' cn",
                                    &out),
                0)
          << out;
      EXPECT_TRUE(contains(out, "cn: Alice Jones")) << out;
      // StartTLS and ldaps with the instance's certificate, verified.
      const std::string tls = "LDAPTLS_CACERT=" + inst + "/ca.pem LDAPTLS_REQCERT=demand ";
      for (const std::string& how : {"-ZZ -H " + url, "-H ldaps://127.0.0.1:" + std::to_string(securePort)}) {
        out.clear();
        EXPECT_EQ(wevtest::runCommand(tls + "ldapwhoami -x " + how + " -D cn=manager -y " + inst + "/admin.pw",
                                      &out),
                  0)
            << how << "\n" << out;
        EXPECT_TRUE(contains(out, "dn:cn=manager")) << out;
      }
      // The replication plug-in serves: nothing is off, the server is not
      // in configuration-only mode, and its six extended operations are
      // advertised.
      EXPECT_FALSE(contains(script.output(), "orvslapd: off: replication")) << script.output();
      EXPECT_FALSE(contains(script.output(), "QMZSRV064E")) << script.output();
      EXPECT_FALSE(contains(script.output(), "QMZSRV040E")) << script.output();
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b '' -s base supportedExtension", &out), 0);
      for (const char* oid : {"1.3.6.1.4.1.32473.1.12.15", "1.3.6.1.4.1.32473.1.12.56"})
        EXPECT_TRUE(contains(out, oid)) << out;
      // What a proxy checks of its back ends: the store's extended
      // operations, and the second suffix served.
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b '' -s base + 2>&1", &out), 0) << out;
      for (const char* part : {"supportedExtension: 1.3.6.1.4.1.32473.1.12.50\n",
                               "supportedExtension: 1.3.6.1.4.1.32473.1.12.58\n",
                               "supportedExtension: 1.3.6.1.4.1.32473.1.12.37\n",
                               "orv-slapdIsConfigurationMode: FALSE\n", "orv-serverId: ",
                               "namingContexts: cn=orvpolicies\n"})
        EXPECT_TRUE(contains(out, part)) << part << "\n" << out;
      EXPECT_EQ(script.stop(), 0) << script.output();
    }
    // The instance tools made the database instance: its administrative
    // role's password went to no psql command line others can read.
    std::string pgpass = readAll(inst + "/home/qxhome/cfg/adm.pgpass");
    const std::string admPassword = pgpass.substr(pgpass.rfind(':') + 1, pgpass.size() - pgpass.rfind(':') - 2);
    EXPECT_GT(admPassword.size(), 10u) << pgpass;
    EXPECT_FALSE(contains(readAll(dir + "/psql.args"), admPassword));
    // The owner and its group were made, its home under the directory; the
    // runner copy is root's, in the owner's group, without set-id bits.
    std::string account;
    EXPECT_EQ(wevtest::runCommand("getent passwd wevldap | cut -d: -f6; id -gn wevldap", &account), 0);
    EXPECT_EQ(account, inst + "/home\nwevldap\n");
    struct stat runner;
    ASSERT_EQ(stat((inst + "/wevslapd-wevldap/etc/scriptrunner").c_str(), &runner), 0);
    EXPECT_EQ(runner.st_uid, 0u);
    EXPECT_EQ(runner.st_mode & 07777, 0750u);
    struct stat keyStat;
    ASSERT_EQ(stat((inst + "/wevslapd-wevldap/etc/orvslapd.sth").c_str(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
    // The configuration holds no password in the clear.
    std::string config = readAll(inst + "/wevslapd-wevldap/etc/orvslapd.conf");
    EXPECT_FALSE(contains(config, password)) << config;
    // The master server's entry, its password encoded.
    EXPECT_TRUE(contains(config, "orv-slapdMasterDN: cn=supplier")) << config;
    EXPECT_TRUE(contains(config, "orv-slapdMasterPW: ")) << config;
    EXPECT_FALSE(contains(config, masterPassword)) << config;
    // The cache size is the front end's setting, as an administrator sets it.
    EXPECT_TRUE(contains(config, "orv-slapdEntryCacheSize: 40000")) << config;

    // What an instance was made with stays; a directory its owner cannot
    // reach is refused before anything is made.
    ASSERT_EQ(mkdir((dir + "/closed").c_str(), 0700), 0);
    std::ofstream(dir + "/pw") << "other";
    struct Refusal {
      std::vector<std::string> args;
      std::string text;
    };
    const Refusal refusals[] = {
        {{"--dir", inst, "--suffix", "o=Other"},
         "was made with --suffix o=Sample Co --suffix cn=orvpolicies; --suffix cannot change it"},
        {{"--dir", dir + "/other", "--suffix", "o=a", "--suffix", "O=A"},
         "--suffix O=A: the store serves each suffix once, and not the server's own ones"},
        {{"--dir", inst, "--password-file", dir + "/pw"}, "has another administrator password; --password-file cannot change it"},
        {{"--dir", inst, "--cache-entries", "500"}, "was made with --cache-entries 40000; --cache-entries cannot change it"},
        {{"--dir", dir + "/other", "--cache-entries", "-1"}, "--cache-entries wants a count of entries, not -1"},
        {{"--dir", dir + "/other", "--cache-memory", "0"}, "--cache-memory wants megabytes, not 0"},
        {{"--dir", dir + "/other", "--cache-memory", "64", "--cache-entries", "10"},
         "--cache-memory and --cache-entries both size the caches"},
        {{"--dir", inst, "--cache-memory", "64"}, "was made without --cache-memory; --cache-memory cannot change it"},
        {{"--dir", inst, "--master-dn", "cn=supplier"}, "--master-dn and --master-password-file go together"},
        {{"--dir", inst, "--master-dn", "cn=supplier", "--master-password-file", dir + "/nothing"},
         "the password file " + dir + "/nothing cannot be read"},
        {{"--dir", dir + "/closed/inst", "--name", "closed"},
         "the owner account closed cannot reach " + std::string(dir) + "/closed"},
        // The name is the repository's, its owner account's and its database
        // user's: one location, and a length the database takes.
        {{"--dir", dir + "/second"},
         "the instance wevldap is registered in /opt/ORV/ldap/wevinstinfo/wevinstances.ldif at " + inst +
             ", not at " + dir + "/second"},
        {{"--dir", dir + "/long", "--name", "wevldap12"},
         "the instance name wevldap12 is too long: an instance name (also the database user's name) has at most "
         "8 characters"},
        {{"--dir", dir + "/upper", "--name", "Upper1"}, "the instance name Upper1 has upper-case letters"},
    };
    for (const Refusal& r : refusals) {
      std::vector<std::string> a = r.args;
      a.insert(a.end(), {"--build", WEV_BUILD_DIR});
      Script script(a);
      script.readToEnd();
      EXPECT_EQ(script.stop(false), 1) << r.text;
      EXPECT_TRUE(contains(script.output(), r.text)) << script.output();
    }
    EXPECT_EQ(readAll(inst + "/wevslapd-wevldap/etc/orvslapd.conf"), config);
    for (const char* made : {"/closed/inst", "/second", "/long", "/upper"})
      EXPECT_FALSE(wevtest::runCommand("test -e " + dir + made) == 0) << made;
    const std::string repository = readAll("/opt/ORV/ldap/wevinstinfo/wevinstances.ldif");
    EXPECT_TRUE(contains(repository, inst + "\n")) << repository;
    EXPECT_FALSE(contains(repository, dir + "/second")) << repository;

    // A first run that fails after its database was made (here the server
    // certificate cannot be made) takes back what the tools made, stops the
    // cluster, takes the accounts it made away and leaves nothing, so that
    // the next run makes the instance.
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
    std::ofstream(dir + "/bin/openssl") << "#!/bin/sh\necho no certificates here >&2\nexit 1\n";
    ASSERT_EQ(chmod((dir + "/bin/openssl").c_str(), 0755), 0);
    {
      Script failing({"--dir", dir + "/failed", "--name", "failed", "--no-sample", "--build", WEV_BUILD_DIR},
                     {{"PATH", dir + "/bin:" + getenv("PATH")}});
      failing.readToEnd();
      EXPECT_EQ(failing.stop(false), 1) << failing.output();
      EXPECT_TRUE(contains(failing.output(), "the server certificate cannot be made: no certificates here"))
          << failing.output();
    }
    EXPECT_FALSE(wevtest::runCommand("test -e " + dir + "/failed") == 0);
    // (The bracket keeps pgrep's own shell from matching.)
    EXPECT_NE(wevtest::runCommand("pgrep -f '" + dir + "/faile[d]/home/qxhome'"), 0);
    EXPECT_FALSE(contains(readAll("/opt/ORV/ldap/wevinstinfo/wevinstances.ldif"), dir + "/failed"));
    EXPECT_NE(wevtest::runCommand("getent passwd failed || getent group failed"), 0);
    EXPECT_FALSE(contains(readAll(std::string(WEV_BUILD_DIR) + "/qx7/cfg/instances"), "failed"));

    // The tests that add accounts or work under /opt pass on a machine
    // where an instance was made (its owner account, its repository).
    for (const std::string& t : {std::string(WEV_BUILD_DIR) + "/bin/testsupport_test --gtest_filter=Sandbox.*",
                                 std::string(WEV_BUILD_DIR) +
                                     "/bin/trace_buffer_test --gtest_filter=TracectlAccount.*:TraceOutput.*"}) {
      std::string out;
      EXPECT_EQ(wevtest::runCommand(t + " 2>&1", &out), 0) << t << "\n" << out;
    }
  });
  if (!::testing::Test::HasFailure()) wevtest::removeTree(dir);
}

// The sample directory as the script makes it for a suffix: standard LDIF
// that a reference server with the standard schema takes whole, its
// groups naming people that exist.
TEST(InstanceScript, TheSampleDirectoryLoadsIntoAReferenceServer) {
  wevtest::SlapdPeer::Options o;
  o.addSuffixEntry = false;
  wevtest::SlapdPeer peer(o);
  WEV_REQUIRE_SLAPD(peer);
  std::string ldif;
  ASSERT_EQ(wevtest::runCommand(std::string("/usr/bin/python3 ") + WEV_INSTANCE_SCRIPT +
                                    " --sample-ldif --suffix dc=example,dc=com",
                                &ldif),
            0)
      << ldif;
  std::string out;
  ASSERT_EQ(peer.ldapAdd(ldif, &out), 0) << out << ldif;
  ASSERT_EQ(peer.ldapSearch("-b dc=example,dc=com '(objectclass=*)' 1.1", &out), 0) << out;
  size_t entries = 0;
  for (size_t at = out.find("dn: "); at != std::string::npos; at = out.find("dn: ", at + 1)) ++entries;
  EXPECT_EQ(entries, 10u) << out;
  out.clear();
  ASSERT_EQ(peer.ldapSearch("-b ou=Groups,dc=example,dc=com '(objectclass=groupOfNames)' member", &out), 0);
  size_t start = 0;
  for (size_t at; (at = out.find("member: ", start)) != std::string::npos; start = at + 1) {
    std::string member = out.substr(at + 8, out.find('\n', at) - at - 8);
    std::string found;
    EXPECT_EQ(peer.ldapSearch("-b '" + member + "' -s base 1.1", &found), 0) << member;
  }
}

}  // namespace

namespace {

// A server that ended because it lost every database connection (exit
// status 75) is started again by the script once PostgreSQL accepts
// connections again, and serves what was stored before.
TEST(InstanceScript, StartsTheServerAgainOncePostgresqlIsBack) {
  const std::string dir = wevtest::makeTempDir("instance-restart");
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  const std::string inst = dir + "/inst";
  const int port = wevtest::freeLoopbackPort();
  const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
  wevtest::instanceScriptSandbox(WEV_BUILD_DIR).run([&] {
    wevtest::privateInstanceOwner("wevldap");
    Script script({"--dir", inst, "--port", std::to_string(port), "--no-sample",
                   "--build", WEV_BUILD_DIR});
    ASSERT_TRUE(script.waitForLine(url)) << script.output();
    // Made without a cache size: the caches take a share of the machine's
    // memory, never less than the store's own 25,000 entries, and the start
    // says how many.
    const std::string said = "the store's entry and DN caches hold up to ";
    ASSERT_TRUE(script.waitForLine(said)) << script.output();
    const std::string out0 = script.output();
    const long cached = std::stol(out0.substr(out0.find(said) + said.size()));
    EXPECT_GE(cached, 25000) << out0;
    EXPECT_TRUE(contains(readAll(inst + "/wevslapd-wevldap/etc/orvslapd.conf"),
                         "orv-slapdEntryCacheSize: " + std::to_string(cached)));
    const std::string admin = " -x -H " + url + " -D cn=admin -y " + inst + "/admin.pw";
    std::ofstream(dir + "/top.ldif") << "dn: o=sample\nobjectclass: top\nobjectclass: organization\no: sample\n";
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapadd" + admin + " -f " + dir + "/top.ldif 2>&1", &out), 0) << out;

    // The postmaster killed: requests find the pool's connections dead
    // until the server ends (searches whose filter no cache holds: a base
    // search of a cached entry needs no database).
    const long postmaster = std::stol(readAll(inst + "/home/qxhome/data/postmaster.pid"));
    ASSERT_EQ(kill(static_cast<pid_t>(postmaster), SIGKILL), 0);
    const std::string ended = "instance: the server ended: it lost its database connections";
    int probe = 0;
    wevtest::waitFor([&] {
      wevtest::runCommand("ldapsearch" + admin + " -b o=sample '(cn=probe" + std::to_string(probe++) +
                          ")' 1.1 >/dev/null 2>&1");
      script.drain();
      return contains(script.output(), ended);
    }, std::chrono::seconds(60));
    ASSERT_TRUE(script.waitForLine("instance: the server serves again")) << script.output();
    out.clear();
    EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + admin + " -b o=sample -s base o 2>&1", &out), 0) << out;
    EXPECT_TRUE(contains(out, "o: sample")) << out;
    EXPECT_EQ(script.stop(), 0) << script.output();
    EXPECT_NE(wevtest::runCommand("pgrep -f '" + inst + "/hom[e]/qxhome'"), 0);
    // Making the instance started its administration daemon; it ended with
    // the script.
    const std::string daemon = readAll(inst + "/wevslapd-wevldap/tmp/adminsvcd.pid");
    ASSERT_FALSE(daemon.empty());
    const pid_t adm = static_cast<pid_t>(std::stol(daemon));
    EXPECT_TRUE(wevtest::waitFor([&] { return kill(adm, 0) != 0; })) << "the administration daemon runs on";

    // --no-sample held for the instance: a start without it loads no
    // sample into the suffix, which holds the data added above.
    Script again({"--dir", inst, "--build", WEV_BUILD_DIR});
    ASSERT_TRUE(again.waitForLine(url)) << again.output();
    EXPECT_FALSE(contains(again.output(), "sample directory")) << again.output();
    out.clear();
    EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + admin + " -b o=sample dn 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "dn: o=sample\n\n");
    EXPECT_EQ(again.stop(), 0) << again.output();
  });
  if (!::testing::Test::HasFailure()) wevtest::removeTree(dir);
}

// --changelog: the change log's database and back end beside the store's;
// the administrator reads numbered changes under cn=changelog within the
// maximum given, the anonymous nothing; the limits stay what the instance
// was made with, and come only with a change log.
TEST(InstanceScript, KeepsAChangeLogWithinItsMaximum) {
  const std::string dir = wevtest::makeTempDir("instance-changelog");
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  const std::string inst = dir + "/inst";
  const int port = wevtest::freeLoopbackPort();
  const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
  wevtest::instanceScriptSandbox(WEV_BUILD_DIR).run([&] {
    wevtest::privateInstanceOwner("wevldap");
    {
      Script script({"--dir", inst, "--port", std::to_string(port), "--no-sample",
                     "--changelog", "--changelog-max-entries", "3", "--build", WEV_BUILD_DIR});
      ASSERT_TRUE(script.waitForLine(url)) << script.output();
      const std::string admin = " -x -H " + url + " -D cn=admin -y " + inst + "/admin.pw";
      std::string ldif = "dn: o=sample\nobjectclass: top\nobjectclass: organization\no: sample\n";
      for (int i = 1; i <= 4; ++i)
        ldif += "\ndn: ou=u" + std::to_string(i) + ",o=sample\nobjectclass: organizationalUnit\nou: u" +
                std::to_string(i) + "\n";
      std::ofstream(dir + "/top.ldif") << ldif;
      std::string out;
      ASSERT_EQ(wevtest::runCommand("ldapadd" + admin + " -f " + dir + "/top.ldif 2>&1", &out), 0) << out;
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + admin + " -b cn=changelog -s one changenumber 2>&1", &out), 0)
          << out;
      for (const char* n : {"3", "4", "5"}) EXPECT_TRUE(contains(out, std::string("changeNumber: ") + n)) << out;
      EXPECT_FALSE(contains(out, "changeNumber: 2")) << out;
      out.clear();
      wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b cn=changelog -s one 1.1 2>&1", &out);
      EXPECT_FALSE(contains(out, "dn: ")) << out;
      EXPECT_EQ(script.stop(), 0) << script.output();
    }
    const struct {
      std::vector<std::string> args;
      std::string text;
    } refusals[] = {
        {{"--dir", inst, "--changelog-max-entries", "5"},
         "was made with --changelog-max-entries 3; --changelog-max-entries cannot change it"},
        {{"--dir", dir + "/other", "--changelog-max-age", "24"},
         "--changelog-max-age is for a change log: give --changelog too"},
        {{"--dir", dir + "/other", "--changelog", "--changelog-max-age", "-1"},
         "--changelog-max-age wants 0 or more, not -1"},
    };
    for (const auto& r : refusals) {
      std::vector<std::string> a = r.args;
      a.insert(a.end(), {"--build", WEV_BUILD_DIR});
      Script script(a);
      script.readToEnd();
      EXPECT_EQ(script.stop(false), 1) << r.text;
      EXPECT_TRUE(contains(script.output(), r.text)) << script.output();
    }
    EXPECT_FALSE(wevtest::runCommand("test -e " + dir + "/other") == 0);
  });
  if (!::testing::Test::HasFailure()) wevtest::removeTree(dir);
}

}  // namespace

namespace {

// An owner account that exists is used as it is: without its password the
// script refuses before anything is made; with it (the database password)
// the instance is made and served, the account's line unchanged.
TEST(InstanceScript, UsesAnExistingOwnerAccountAsItIs) {
  const std::string dir = wevtest::makeTempDir("instance-owner");
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  const std::string inst = dir + "/inst";
  const int port = wevtest::freeLoopbackPort();
  const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
  wevtest::instanceScriptSandbox(WEV_BUILD_DIR).run([&] {
    wevtest::privateInstanceOwner("ownr1");
    ASSERT_EQ(wevtest::runCommand("useradd -m -d " + dir + "/ownr1 -s /bin/sh ownr1 && echo ownr1:Own-pw-4711 | chpasswd"),
              0);
    std::string account;
    ASSERT_EQ(wevtest::runCommand("getent passwd ownr1; id -Gn ownr1", &account), 0);
    const std::vector<std::string> args = {"--dir", inst, "--name", "ownr1", "--port", std::to_string(port),
                                           "--no-sample", "--build", WEV_BUILD_DIR};
    {
      Script script(args);
      script.readToEnd();
      EXPECT_EQ(script.stop(false), 1);
      EXPECT_TRUE(contains(script.output(), "the account ownr1 exists: give its password")) << script.output();
      EXPECT_NE(wevtest::runCommand("test -e " + inst), 0);
    }
    std::ofstream(dir + "/owner.pw") << "Own-pw-4711\n";
    std::vector<std::string> withPassword = args;
    withPassword.insert(withPassword.end(), {"--owner-password-file", dir + "/owner.pw"});
    Script script(withPassword);
    ASSERT_TRUE(script.waitForLine(url)) << script.output();
    std::string out;
    EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H " + url + " -D cn=admin -y " + inst + "/admin.pw", &out), 0) << out;
    EXPECT_EQ(script.stop(), 0) << script.output();
    std::string after;
    EXPECT_EQ(wevtest::runCommand("getent passwd ownr1; id -Gn ownr1", &after), 0);
    EXPECT_EQ(after, account);
  });
  if (!::testing::Test::HasFailure()) wevtest::removeTree(dir);
}

// What an account can do to the files under root: every path found by
// root's walk, tried by a child with the account's identity (its groups
// too). The paths it can write, and the files it can read.
struct Reach {
  std::vector<std::string> writable, readable;
};
std::vector<std::pair<std::string, bool>> g_walked;  // path, regular file
Reach reachOf(const std::string& account, const std::string& root) {
  g_walked.clear();
  nftw(root.c_str(),
       [](const char* path, const struct stat* st, int, FTW*) {
         g_walked.emplace_back(path, S_ISREG(st->st_mode));
         return 0;
       },
       32, FTW_PHYS);
  Reach out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    passwd* pw = getpwnam(account.c_str());
    if (!pw || initgroups(account.c_str(), pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
      _exit(2);
    std::string lines;
    for (const auto& [path, file] : g_walked) {
      if (access(path.c_str(), W_OK) == 0) lines += "W " + path + "\n";
      if (file && access(path.c_str(), R_OK) == 0) lines += "R " + path + "\n";
    }
    _exit(write(fds[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) ? 0 : 3);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tries as " << account << " failed";
  EXPECT_GT(g_walked.size(), 1u) << "the walk of " << root;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);)
    (l[0] == 'W' ? out.writable : out.readable).push_back(l.substr(2));
  return out;
}

// The owner of another instance (an account of the owners' group) can
// neither change a file or folder of this instance (configuration, key
// stashes, key database, schema, logs, trace, the database cluster,
// admin.pw) nor read its secrets; the instance's own owner still serves it.
TEST(InstanceScript, AnotherOwnerCannotChangeTheInstance) {
  const std::string dir = wevtest::makeTempDir("instance-others");
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  const std::string inst = dir + "/inst";
  const int port = wevtest::freeLoopbackPort();
  const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
  wevtest::instanceScriptSandbox(WEV_BUILD_DIR).run([&] {
    wevtest::privateInstanceOwner("ownr3");
    Script script({"--dir", inst, "--name", "ownr3", "--port", std::to_string(port), "--no-sample", "--build",
                   WEV_BUILD_DIR});
    ASSERT_TRUE(script.waitForLine(url)) << script.output();
    // Another instance's owner, made as the script makes owners.
    wevtest::privateInstanceOwner("other3");
    ASSERT_EQ(wevtest::runCommand("useradd -r -M -g wevldap -s /usr/sbin/nologin other3"), 0);
    // Readable by others, and no secret: the certificate authority's
    // certificate, the home's skeleton files, and the database instance's
    // catalogue (names, ports, paths).
    auto isPublic = [&](const std::string& path) {
      const std::string rel = path.substr(inst.size() + 1);
      if (rel == "ca.pem") return true;
      if (rel.rfind("home/.", 0) == 0 && rel.find('/', 5) == std::string::npos) return true;
      for (const char* p : {"home/qxhome/cfg/", "home/qxhome/run/instance.state", "home/qxhome/qx7profile",
                            "home/qxhome/log/initdb.log"})
        if (rel.rfind(p, 0) == 0 && rel != "home/qxhome/cfg/adm.pgpass") return true;
      return false;
    };
    std::string writable, readable;
    for (const std::string& root : {inst, std::string("/opt/ORV")}) {
      Reach other = reachOf("other3", root);
      for (const std::string& p : other.writable) {
        // A socket only lets one connect; the database asks for a password.
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) writable += p + "\n";
      }
      if (root == inst)
        for (const std::string& p : other.readable)
          if (!isPublic(p)) readable += p + "\n";
    }
    EXPECT_EQ(writable, "") << "writable by another owner";
    EXPECT_EQ(readable, "") << "readable by another owner";
    // The owner itself changes its configuration and logs, and its server
    // (which read them) serves.
    Reach own = reachOf("ownr3", inst);
    for (const char* mine : {"/wevslapd-ownr3/etc/orvslapd.conf", "/wevslapd-ownr3/etc/orvslapd.sth",
                             "/wevslapd-ownr3/logs/orvslapd.log", "/wevslapd-ownr3/logs"})
      EXPECT_NE(std::find(own.writable.begin(), own.writable.end(), inst + mine), own.writable.end()) << mine;
    std::string out;
    EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H " + url + " -D cn=admin -y " + inst + "/admin.pw", &out), 0)
        << out;
    EXPECT_EQ(script.stop(), 0) << script.output();
  });
  if (!::testing::Test::HasFailure()) wevtest::removeTree(dir);
}

}  // namespace
