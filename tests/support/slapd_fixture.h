// slapd_fixture.h - orvslapd as a program for the tests, in a sandbox that
// holds the machine's instance repository (/opt/ORV) and the instance
// owner's account (/etc): an instance registered there, its configuration
// file with the schema back end, the configuration back end and a sample
// back end (by default the in-memory test back end with the calls of a
// relational store logged), started and stopped with SIGTERM.
#ifndef WEV_HOST_SLAPD_TESTS_SLAPD_FIXTURE_H
#define WEV_HOST_SLAPD_TESTS_SLAPD_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/tests/config_writer.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"


namespace slapdtest {

using hostrttest::Attrs;
using hostrttest::ConfigWriter;

inline const char kInstance[] = "slapdt";
inline const char kRepositoryDir[] = "/opt/ORV/ldap/wevinstinfo";

inline std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A catalog message printed without its text ("slapd message 134.").
inline bool hasBareCatalogNumber(const std::string& text) {
  return std::regex_search(text, std::regex("[a-z]+ message [0-9]+\\."));
}

// What a test changes in the sample configuration: attributes added to
// entries (by DN), entries left out, attributes whose values are replaced
// (by DN), further entries (after the sample's).
struct Variation {
  std::vector<std::pair<std::string, Attrs>> add = {};
  std::vector<std::string> omit = {};
  std::vector<std::pair<std::string, Attrs>> replace = {};
  std::vector<std::pair<std::string, Attrs>> extra = {};
};

inline const char kRdbmDn[] = "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";

class SlapdFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = wevtest::makeTempDir("orvslapd");
    home = dir + "/wevslapd-" + kInstance;
    for (const char* sub : {"", "/etc", "/logs", "/tmp"})
      ASSERT_EQ(mkdir((home + sub).c_str(), 0770), 0) << home + sub;
    config = home + "/etc/orvslapd.conf";
  }
  void TearDown() override { wevtest::removeTree(dir); }

  // The sample: a new instance's schema files (all of them, in its order),
  // the schema and configuration back ends, the sample back end with its
  // audit function, and the audit entry.
  void writeConfig(const Variation& v = {}) {
    const std::string s = WEV_SCHEMA_DIR;
    const std::string lib = WEV_SLAPDTESTBE_PATH;
    std::vector<std::pair<std::string, Attrs>> entries = {
        {"cn=Configuration",
         {{"objectclass", {"top", "orv-slapdTop"}},
          {"cn", {"Configuration"}},
          {"orv-slapdAdminDN", {"cn=root"}},
          {"orv-slapdAdminPW", {"secret"}},
          {"orv-slapdIpAddress", {"127.0.0.1"}},
          {"orv-slapdServerBackend", {"rdbm"}}}},
        {"cn=Front End, cn=Configuration",
         {{"objectclass", {"top", "orv-slapdFrontEnd"}}, {"cn", {"Front End"}}}},
        {"cn=Schemas, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"Schemas"}}}},
        {"cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "container"}},
          {"cn", {"ORV Directory"}},
          {"orv-slapdSchemaCheck", {"V3_lenient"}},
          {"orv-slapdIncludeSchema",
           {s + "/V3.config.at", s + "/V3.config.oc", s + "/V3.orv.at", s + "/V3.orv.oc",
            s + "/V3.system.at", s + "/V3.system.oc", s + "/V3.user.at", s + "/V3.user.oc",
            s + "/V3.ldapsyntaxes", s + "/V3.matchingrules"}},
          {"orv-slapdSchemaAdditions", {s + "/V3.modifiedschema"}}}},
        {"cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "container"}}, {"cn", {"LDCF Backends"}}}},
        {"cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "container"}}, {"cn", {"SchemaDB"}}, {"orv-slapdSuffix", {"cn=schema"}}}},
        {"cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "container"}}, {"cn", {"Config Backends"}}}},
        {"cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "orv-slapdConfigBackend"}},
          {"cn", {"ConfigDB"}},
          {"orv-slapdPlugin", {"database libconfstore.so config_backend_init"}},
          {"orv-slapdSuffix", {"cn=configuration"}}}},
        {"cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "container"}}, {"cn", {"RDBM Backends"}}}},
        {kRdbmDn,
         {{"objectclass", {"top", "orv-slapdRdbmBackend"}},
          {"cn", {"Directory"}},
          {"orv-slapdPlugin",
           {"database " + lib + " slapdtestbe_init", "audit " + lib + " slapdtestbe_audit_init"}},
          {"orv-slapdSuffix", {"o=Example"}},
          {"orv-slapdDbName", {"ldapdb"}}}},
        {"cn=Log Management, cn=Configuration",
         {{"objectclass", {"top", "container"}}, {"cn", {"Log Management"}}}},
        {"cn=Audit, cn=Log Management, cn=Configuration",
         {{"objectclass", {"top", "orv-auditConfig"}},
          {"cn", {"Audit"}},
          {"orv-audit", {"true"}},
          {"orv-auditBind", {"TRUE"}},
          {"orv-auditSearch", {"false"}},
          {"orv-auditVersion", {"2"}},
          {"orv-slapdLog", {dir + "/audit.log"}}}},
    };
    for (const auto& [dn, attrs] : v.add)
      for (auto& e : entries)
        if (e.first == dn) e.second.insert(e.second.end(), attrs.begin(), attrs.end());
    for (const auto& [dn, attrs] : v.replace)
      for (auto& e : entries)
        if (e.first == dn)
          for (const auto& [name, values] : attrs)
            for (auto& a : e.second)
              if (a.first == name) a.second = values;
    entries.insert(entries.end(), v.extra.begin(), v.extra.end());
    ConfigWriter w(config);
    for (const auto& [dn, attrs] : entries) {
      bool skip = false;
      for (const std::string& o : v.omit) skip = skip || dn == o;
      if (!skip) w.add(dn, attrs);
    }
  }

  // Inside the sandbox: the repository entry of the instance and its owner.
  void registerInstance() {
    ASSERT_EQ(wevtest::runCommand(std::string("mkdir -p ") + kRepositoryDir), 0);
    ConfigWriter w(std::string(kRepositoryDir) + "/wevinstances.ldif");
    w.add("CN=WEV INSTANCES", {{"cn", {"WEV INSTANCES"}}, {"objectclass", {"TOP", "CONTAINER"}}});
    w.add(std::string("cn=") + kInstance + ",CN=WEV INSTANCES",
          {{"cn", {kInstance}},
           {"objectclass", {"TOP", "wev-instance"}},
           {"wev-instanceLocation", {dir + "/"}},
           {"wev-instanceVersion", {"6.0"}},
           {"wev-instanceDesc", {"test instance"}}});
    std::string out;
    ASSERT_EQ(wevtest::runCommand(std::string("useradd -M -U ") + kInstance + " 2>&1", &out), 0)
        << out;
    // The logs of the test's plug-ins, written also after the server took
    // the owner's identity.
    for (const char* f : {"/testbe.log", "/probe.log"}) std::ofstream(dir + f).flush();
    ASSERT_EQ(wevtest::runCommand("chown -R " + std::string(kInstance) + ": " + dir), 0);
    // The server reads as the owner from the start, as the instance
    // script's installation lets it.
    for (const std::string& d : ownerDirs)
      ASSERT_EQ(wevtest::runCommand("chown -R " + std::string(kInstance) + ": " + d), 0) << d;
  }

  // Starts the program with args; its standard error goes to dir/<tag>.err.
  pid_t launch(const std::vector<std::string>& args, const std::string& tag = "slapd",
               const char* program = WEV_SLAPD_PROGRAM, bool asOwner = false) {
    // Emptied before the fork: an earlier run's log of the same tag must
    // not be read as this one's before the child has reopened it.
    std::ofstream(dir + "/" + tag + ".err", std::ios::trunc).flush();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Plug-in lines may name a library of the build without its folder
    // ("libsqlstore.so"); the program's run path finds it, except under the
    // address sanitizer, whose dlopen loses the caller's run path: the
    // same folders go first on the search path.
    std::string lib = WEV_SLAPD_RUN_PATH;
    if (const char* old = getenv("LD_LIBRARY_PATH")) lib += std::string(":") + old;
    setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
    setenv("LDAP_DEBUG", "-1", 1);
    setenv("LDAP_DEBUG_FILE", (dir + "/" + tag + ".debug").c_str(), 1);
    setenv("SLAPD_TESTBE_LOG", (dir + "/testbe.log").c_str(), 1);
    setenv("SLAPD_PROBE_LOG", (dir + "/probe.log").c_str(), 1);
    if (logonPluginsOff) {
      setenv("SLAPD_NO_CRAM", "1", 1);
      setenv("SLAPD_NO_DIGEST", "1", 1);
    }
    for (const auto& [name, value] : extraEnv) setenv(name.c_str(), value.c_str(), 1);
    if (!freopen((dir + "/" + tag + ".err").c_str(), "w", stderr)) _exit(120);
    if (asOwner) {
      std::string id = "id -u " + std::string(kInstance);
      FILE* p = popen(id.c_str(), "r");
      int uid = -1;
      if (!p || fscanf(p, "%d", &uid) != 1) _exit(121);
      pclose(p);
      if (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0) _exit(122);
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }

  // The exit status of a process, or -1 when it did not end in time
  // (seconds, scaled; it is then killed).
  static int waitExit(pid_t pid, int seconds = 60) {
    int status = 0;
    bool ended = wevtest::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                  std::chrono::seconds(seconds));
    if (ended) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  // Whether file comes to hold text within seconds (scaled) while the
  // process runs.
  bool waitFor(const std::string& file, const std::string& text, pid_t pid, int seconds = 60) {
    bool ended = false, seen = false;
    wevtest::waitFor(
        [&] {
          ended = ended || waitpid(pid, nullptr, WNOHANG) == pid;
          seen = contains(readAll(dir + "/" + file), text);
          return ended || seen;
        },
        std::chrono::seconds(seconds));
    // What it wrote before it ended counts.
    return seen || contains(readAll(dir + "/" + file), text);
  }

  // Ends a server a failed assertion left running.
  struct Running {
    pid_t pid;
    ~Running() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  };

  // Runs body in a sandbox with a private repository and accounts.
  void sandboxed(const std::function<void()>& body, bool privateNet = false) {
    wevtest::Sandbox box;
    box.copyOnWrite = {"/etc"};
    box.empty = {"/opt/ORV"};
    box.privateNet = privateNet;  // a port below 1024 of its own
    box.privateIpc = privateIpc;
    box.run([&] {
      registerInstance();
      if (::testing::Test::HasFatalFailure()) return;
      std::vector<std::string> hidden = hiddenFiles;
      // Without the replication library the program finds none: the
      // build's own is hidden.
      if (!replicaLibrary) hidden.push_back(WEV_REPLICA_PATH);
      for (const std::string& f : hidden)
        ASSERT_EQ(wevtest::runCommand("mount --bind /dev/null " + f), 0) << f;
      body();
    });
  }

  // Starts the probed server in the sandbox, lets it answer the probe
  // (and, when given, write `alsoWait` to the test back end's log), then
  // stops it with SIGTERM: it must exit with 0 (in a sanitizer build also
  // without a leak).
  void runProbedServer(const char* alsoWait = nullptr,
                       const std::function<void(pid_t)>& whileRunning = {}) {
    sandboxed([&] {
      pid_t pid = launch({"-I", kInstance});
      Running guard{pid};
      ASSERT_TRUE(waitFor("probe.log", "search cn=nothing", pid)) << log("slapd.err");
      if (alsoWait) {
        ASSERT_TRUE(waitFor("testbe.log", alsoWait, pid)) << log("testbe.log");
      }
      if (whileRunning) whileRunning(pid);
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0) << log("slapd.err");
    });
  }

  std::string log(const std::string& name) const { return readAll(dir + "/" + name); }

  std::string dir, home, config;
  // Further folders the server reads (a database client's instance), given
  // to the owner with the instance.
  std::vector<std::string> ownerDirs;
  // Whether the program finds the build's replication library.
  bool replicaLibrary = true;
  // Whether the SASL logon plug-ins are switched off (SLAPD_NO_CRAM,
  // SLAPD_NO_DIGEST).
  bool logonPluginsOff = false;
  // Files the program does not find inside the sandbox (an empty file is
  // bound over each), such as a plug-in library of the build.
  std::vector<std::string> hiddenFiles;
  // Further environment of the program.
  std::vector<std::pair<std::string, std::string>> extraEnv;
  // Whether the sandbox has System V IPC of its own (the machine's trace
  // buffer).
  bool privateIpc = false;
};

}  // namespace slapdtest

#endif
