// The configuration reader on configuration files written through the
// cfg_ interface: the records of the two loaders' readings, the phase-0
// and phase-1 configuration calls that reach the relational store, the
// environment of the front-end settings, and the failures of the
// settings readers. Each reading runs in a child process of its own (the
// reader fills process-wide state).
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "offline/hostrt/cfg_readers.h"
#include "offline/include/hostrt.h"
#include "config/tests/config_writer.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_registries.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

// The relational store's configuration entry point, as the binding by
// name finds it in the program: it records every call it gets.
namespace {
struct ConfigCall {
  _Backend* be;
  int phase;
  std::vector<std::string> argv;
};
std::vector<ConfigCall> g_calls;
int g_failPhase0On = -1;  // index of the phase-0 call that fails
}  // namespace

extern "C" __attribute__((visibility("default"))) int rdbm_back_config32(slapi_pblock* pb) {
  ConfigCall c{};
  slapi_pblock_get(pb, SLAPI_BACKEND, &c.be);
  slapi_pblock_get_int(pb, SLAPI_CONFIG_PHASE, &c.phase);
  if (c.phase == 0) {
    int argc = 0;
    char** argv = nullptr;
    slapi_pblock_get_int(pb, SLAPI_CONFIG_ARGC, &argc);
    slapi_pblock_get(pb, SLAPI_CONFIG_ARGV, &argv);
    for (int i = 0; argv && i < argc; ++i) c.argv.push_back(argv[i]);
    if (argv && argv[argc] != nullptr) c.argv.push_back("<not terminated>");
    if (slapi_get_thread_backend() != c.be) c.argv.push_back("<not current>");
  }
  g_calls.push_back(c);
  int n = 0;
  for (const ConfigCall& k : g_calls) n += k.phase == 0;
  return c.phase == 0 && n - 1 == g_failPhase0On ? 1 : 0;
}

namespace {
int g_attrCacheUpdates = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) int rdbm_update_attr_cache_config(_Backend*) {
  ++g_attrCacheUpdates;
  return 0;
}

namespace {

using hostrttest::Attrs;
using hostrttest::ConfigWriter;

const char kSchemaAt[] =
    "attributetypes=( 2.5.4.0 NAME 'objectClass' EQUALITY objectIdentifierMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.38 )\n"
    "attributetypes=( 2.5.4.3 NAME ( 'cn' 'commonName' ) EQUALITY caseIgnoreMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n";
const char kSchemaOc[] = "objectclasses=( 2.5.6.0 NAME 'top' ABSTRACT MUST objectClass )\n";

const char kRdbmDn[] = "CN=DIRECTORY,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kChangeLogDn[] =
    "CN=CHANGE LOG,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";

// What a test changes in the sample: attributes replaced (or, with an
// empty value list, removed) per entry, entries left out.
struct Variation {
  std::vector<std::pair<std::string, Attrs>> replace;
  std::vector<std::string> omit;
};

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = wevtest::makeTempDir("hostrt-reader");
    path = dir + "/orvslapd.conf";
    std::ofstream(dir + "/V3.system.at") << kSchemaAt;
    std::ofstream(dir + "/V3.system.oc") << kSchemaOc;
  }
  void TearDown() override { wevtest::removeTree(dir); }

  // The sample configuration: general settings, front end, schema section
  // and schema back end, the configuration back end, a relational back end
  // with its change log.
  void write(const Variation& v = {}) {
    std::vector<std::pair<std::string, Attrs>> entries = {
        {"cn=Configuration",
         {{"objectclass", {"top", "orv-slapdTop"}},
          {"cn", {"Configuration"}},
          {"orv-slapdAdminDN", {"cn=Admin, o=Example"}},
          {"orv-slapdAdminPW", {"secret"}},
          {"orv-slapdPort", {"3389"}},
          {"orv-slapdPwEncryption", {"AES128"}},
          {"orv-slapdSizeLimit", {"700"}},
          {"orv-slapdTimeLimit", {"900"}},
          {"orv-slapdServerBackend", {"RDBM"}}}},
        {"cn=Front End, cn=Configuration",
         {{"objectclass", {"top", "orv-slapdFrontEnd"}},
          {"cn", {"Front End"}},
          {"orv-slapdACLCache", {"true"}},
          {"orv-slapdEntryCacheSize", {"25000"}},
          {"orv-slapdFilterCacheSize", {"5000"}},
          {"orv-slapdFilterCacheBypassLimit", {"250"}},
          {"orv-slapdQX7CP", {"1208"}},
          {"orv-slapdSetenv", {"wev_test_mode=lower value"}},
          {"orv-slapdIdleTimeOut", {"5"}}}},
        {"cn=Schemas, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"Schemas"}}}},
        {"cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "orv-slapdSchemaConfig"}},
          {"cn", {"ORV Directory"}},
          {"orv-slapdSchemaCheck", {"V3_lenient"}},
          {"orv-slapdIncludeSchema", {dir + "/V3.system.at", dir + "/V3.system.oc"}}}},
        {"cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "container"}}, {"cn", {"LDCF Backends"}}}},
        {"cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "orv-slapdLdcfBackend"}},
          {"cn", {"SchemaDB"}},
          {"orv-slapdSuffix", {"cn=schema"}}}},
        {"cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "container"}}, {"cn", {"Config Backends"}}}},
        {"cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "orv-slapdConfigBackend"}},
          {"cn", {"ConfigDB"}},
          {"orv-slapdSuffix", {"cn=configuration", "o=notallowed"}},
          {"orv-slapdReadOnly", {"FALSE"}}}},
        {"cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "container"}}, {"cn", {"RDBM Backends"}}}},
        {"cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "orv-slapdRdbmBackend"}},
          {"cn", {"Directory"}},
          {"orv-slapdSuffix", {"o=Example", "ou=People, o=Example", "o=Other"}},
          {"orv-slapdDbName", {"ldapdb"}},
          {"orv-slapdDbUserID", {"ldapuser"}},
          {"orv-slapdDbUserPW", {"dbsecret"}},
          {"orv-slapdDbInstance", {"wevinst", "second"}},
          {"orv-slapdDbAlias", {"\"my alias\" extra"}},
          {"orv-slapdDbConnections", {"15"}},
          {"orv-slapdSortKeyLimit", {"5"}},
          {"orv-slapdPagedResLmt", {"7"}},
          {"orv-slapdReadOnly", {"false"}}}},
        {"cn=Change Log, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
         {{"objectclass", {"top", "orv-slapdRdbmBackend"}},
          {"cn", {"Change Log"}},
          {"orv-slapdSuffix", {"cn=changelog"}},
          {"orv-slapdChangeLogMaxEntries", {"100"}},
          {"orv-slapdDbName", {"ldapclog"}}}},
    };
    for (const auto& [dn, attrs] : v.replace)
      for (auto& e : entries)
        if (e.first == dn)
          for (const auto& [name, vals] : attrs) {
            bool found = false;
            for (auto it = e.second.begin(); it != e.second.end(); ++it)
              if (it->first == name) {
                if (vals.empty())
                  e.second.erase(it);
                else
                  it->second = vals;
                found = true;
                break;
              }
            if (!found && !vals.empty()) e.second.push_back({name, vals});
          }
    ConfigWriter w(path);
    for (const auto& [dn, attrs] : entries) {
      bool skip = false;
      for (const std::string& o : v.omit)  // an omitted entry takes its subtree along
        skip = skip || (dn.size() >= o.size() && dn.compare(dn.size() - o.size(), o.size(), o) == 0);
      if (!skip) w.add(dn, attrs);
    }
  }

  // Runs body in a child with the debug output in dir/debug.log.
  void isolated(const std::function<void()>& body) {
    wevtest::Sandbox box;
    box.run([&] {
      setDebugFileName((dir + "/debug.log").c_str());
      write_ldap_debug(0xFFFF);
      g_configFile = const_cast<char*>(path.c_str());
      init();
      body();
#if defined(__SANITIZE_ADDRESS__)
      // The child ends with _exit: look for lost memory here. What the
      // reading keeps for the process stays reachable from its globals.
      EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    });
  }
  std::string debugLog() const {
    std::ifstream in(dir + "/debug.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir, path;
};

std::vector<_Backend*> backendsOf(const char* type) {
  std::vector<_Backend*> out;
  for (_Backend* be = g_backends; be; be = be->be_next)
    if (strcmp(be->be_type, type) == 0) out.push_back(be);
  return out;
}

std::vector<std::string> suffixes(const _Backend* be) {
  std::vector<std::string> out;
  for (char** s = be->be_suffix; s && *s; ++s) out.push_back(*s);
  return out;
}

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "<unset>";
}

TEST_F(Reader, BulkLoaderReadingBuildsTheSchemaAndRelationalRecords) {
  write();
  isolated([] {
    ASSERT_EQ(read_config32(0, 1, BE_CALLER_BULKLOAD), 0);
    EXPECT_EQ(g_srvType, 1);
    EXPECT_STREQ(adminDn, "CN=ADMIN,O=EXAMPLE");
    EXPECT_STREQ(adminPw, "secret");
    EXPECT_EQ(g_port, 3389);
    EXPECT_EQ(g_pw_encoding_format, 7);
    EXPECT_EQ(defsize, 700);
    EXPECT_EQ(deftime, 900);

    ASSERT_EQ(backendsOf("ldcf").size(), 1u);
    EXPECT_TRUE(backendsOf("config").empty());  // the bulk loader has none
    std::vector<_Backend*> rdbm = backendsOf("rdbm");
    ASSERT_EQ(rdbm.size(), 2u);
    _Backend* primary = rdbm[0];
    _Backend* changeLog = rdbm[1];
    EXPECT_EQ(primary->be_first_rdbm, 1);
    EXPECT_EQ(changeLog->be_first_rdbm, 0);
    EXPECT_EQ(primary->be_caller, BE_CALLER_BULKLOAD);
    EXPECT_EQ(primary->be_size_limit, 700);
    EXPECT_EQ(primary->be_pw_encoding, 7);
    EXPECT_EQ(primary->be_skip_finish, 1);
    EXPECT_STREQ(primary->be_root_dn, "CN=ADMIN,O=EXAMPLE");
    EXPECT_STREQ(primary->be_config_entry_dn, kRdbmDn);
    EXPECT_EQ(suffixes(primary), (std::vector<std::string>{"O=EXAMPLE", "O=OTHER"}));
    EXPECT_EQ(suffixes(changeLog), std::vector<std::string>{"CN=CHANGELOG"});
    EXPECT_EQ(defPagedResultsLimit, 7);
    EXPECT_EQ(defSortKeyLimit, 5);

    // Phase 0: one call per store attribute, first value only, its words
    // after the name; then phase 1 for every relational record in order.
    std::vector<std::vector<std::string>> phase0;
    std::vector<_Backend*> phase1;
    for (const ConfigCall& c : g_calls) {
      if (c.phase == 0) {
        EXPECT_EQ(c.be, c.argv[0] == "orv-slapdDbName" && c.argv[1] == "ldapclog" ? changeLog
                  : c.argv[0] == "orv-slapdChangeLogMaxEntries"                   ? changeLog
                                                                                  : primary);
        phase0.push_back(c.argv);
      }
      if (c.phase == 1) phase1.push_back(c.be);
    }
    EXPECT_EQ(phase0, (std::vector<std::vector<std::string>>{
                          // in the order the cfg_ interface gives them
                          {"orv-slapdDbAlias", "my alias", "extra"},
                          {"orv-slapdDbConnections", "15"},
                          {"orv-slapdDbInstance", "wevinst"},
                          {"orv-slapdDbName", "ldapdb"},
                          {"orv-slapdDbUserID", "ldapuser"},
                          {"orv-slapdDbUserPW", "dbsecret"},
                          {"orv-slapdChangeLogMaxEntries", "100"},
                          {"orv-slapdDbName", "ldapclog"},
                      }));
    EXPECT_EQ(phase1, (std::vector<_Backend*>{primary, changeLog}));
    EXPECT_EQ(slapi_global.backends, g_backends);
    EXPECT_STREQ(slapi_global.adminDn, "CN=ADMIN,O=EXAMPLE");

    // Phase 2 through finish_be_init, the primary record handed back.
    _Backend* first = nullptr;
    g_calls.clear();
    EXPECT_EQ(finish_be_init(g_backends, &first), 0);
    EXPECT_EQ(first, primary);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].phase, 2);
  });
}

TEST_F(Reader, ImportToolReadingAddsTheConfigurationBackEnd) {
  write();
  isolated([] {
    ASSERT_EQ(read_config32(0, 0, BE_CALLER_LDIF_IMPORT), 0);
    std::vector<_Backend*> config = backendsOf("config");
    ASSERT_EQ(config.size(), 1u);
    // Only cn=configuration is a suffix of the configuration back end.
    EXPECT_EQ(suffixes(config[0]), std::vector<std::string>{"CN=CONFIGURATION"});
    auto* priv = static_cast<char**>(config[0]->be_private);
    EXPECT_STREQ(priv[0], g_configFile);
    EXPECT_EQ(config[0]->be_caller, BE_CALLER_LDIF_IMPORT);
    EXPECT_EQ(backendsOf("rdbm")[0]->be_skip_finish, 0);
    // Record order: schema, configuration, then the relational ones.
    EXPECT_STREQ(g_backends->be_type, "ldcf");
    EXPECT_STREQ(g_backends->be_next->be_type, "config");
  });
}

TEST_F(Reader, FrontEndSettingsReachTheEnvironment) {
  write();
  isolated([] {
    ASSERT_EQ(read_config32(0, 0, BE_CALLER_BULKLOAD), 0);
    EXPECT_EQ(env("ACLCACHE"), "YES");
    EXPECT_EQ(env("RDBM_CACHE_SIZE"), "25000");
    EXPECT_EQ(env("RDBM_FCACHE_SIZE"), "5000");
    EXPECT_EQ(env("RDBM_CACHE_BYPASS_LIMIT"), "250");
    EXPECT_EQ(env("QX7CP"), "1208");
    EXPECT_EQ(env("WEV_TEST_MODE"), "LOWER VALUE");
    EXPECT_EQ(defIdleTimeOut, 10);
  });
}

// A refused reading: the result, and the message the debug output names.
struct Refusal {
  const char* what;
  Variation change;
  be_callers caller;
  int rc;
  const char* message;  // "set/number", or null
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class Refusals : public Reader, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, EndTheReadingWithTheirCode) {
  const Refusal& r = GetParam();
  write(r.change);
  isolated([&] { EXPECT_EQ(read_config32(0, 0, r.caller), r.rc) << r.what; });
  if (r.message) {
    EXPECT_NE(debugLog().find(std::string("message ") + r.message), std::string::npos)
        << r.what << "\n" << debugLog();
  }
}

const char kCfg[] = "cn=Configuration";
const char kFe[] = "cn=Front End, cn=Configuration";

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"no main entry", {{}, {kCfg}}, BE_CALLER_BULKLOAD, 32, "0/102"},
        Refusal{"no administrator password", {{{kCfg, {{"orv-slapdAdminPW", {}}}}}, {}},
                BE_CALLER_BULKLOAD, 12, "0/12"},
        Refusal{"unknown server type", {{{kCfg, {{"orv-slapdServerBackend", {"ldbm"}}}}}, {}},
                BE_CALLER_BULKLOAD, 1, "0/94"},
        Refusal{"two server identifiers", {{{kCfg, {{"orv-slapdServerID", {"a", "b"}}}}}, {}},
                BE_CALLER_BULKLOAD, 1, "0/101"},
        Refusal{"code page above 9999", {{{kFe, {{"orv-slapdQX7CP", {"10000"}}}}}, {}},
                BE_CALLER_BULKLOAD, 1, "0/101"},
        Refusal{"no configuration back-end entry for the import tool",
                {{}, {"cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"}},
                BE_CALLER_LDIF_IMPORT, 1, nullptr},
        Refusal{"base schema file missing",
                {{{"cn=ORV Directory, cn=Schemas, cn=Configuration",
                   {{"orv-slapdIncludeSchema", {"/nonexistent/V3.system.at"}}}}},
                 {}},
                BE_CALLER_BULKLOAD, 1, "0/6"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      std::string name;
      bool up = true;
      for (const char* p = info.param.what; *p; ++p) {
        if (!isalnum(static_cast<unsigned char>(*p))) {
          up = true;
          continue;
        }
        name += up ? static_cast<char>(toupper(static_cast<unsigned char>(*p))) : *p;
        up = false;
      }
      return name;
    });

TEST_F(Reader, UnknownAttributesAreNamedAndPassedOver) {
  write({{{kCfg, {{"orv-slapdMisspelt", {"x"}}}}, {kFe, {{"orv-slapdOther", {"y"}}}}}, {}});
  isolated([] { EXPECT_EQ(read_config32(0, 0, BE_CALLER_BULKLOAD), 0); });
  std::string log = debugLog();
  EXPECT_NE(log.find("message 0/103 (class 4) orv-slapdMisspelt CN=CONFIGURATION"), std::string::npos);
  EXPECT_NE(log.find("message 0/103 (class 4) orv-slapdOther CN=FRONT END,CN=CONFIGURATION"),
            std::string::npos);
}

TEST_F(Reader, AFailingStoreAttributeEndsTheBackEndsReading) {
  write();
  isolated([] {
    g_failPhase0On = 1;  // orv-slapdDbUserID
    EXPECT_EQ(read_config32(0, 0, BE_CALLER_BULKLOAD), 1);
    int phase0 = 0;
    for (const ConfigCall& c : g_calls) phase0 += c.phase == 0;
    EXPECT_EQ(phase0, 2);
    EXPECT_EQ(backendsOf("rdbm")[0]->be_config_status, 1);
  });
}

TEST_F(Reader, EqualListenerPortsEndAToolsReadingWith10) {
  write();
  isolated([] {
    gSocketConfig.securityMode = SOCKET_SECURITY_SSL;
    gSocketConfig.port = gSocketConfig.securePort = 636;
    EXPECT_EQ(read_config32(0, 0, BE_CALLER_BULKLOAD), 10);
    EXPECT_STREQ(g_auditDN, "CN=AUDIT,CN=LOCALHOST");
  });
}

TEST_F(Reader, AMissingFileEndsTheProcessWithTheErrorNumber) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string missing = dir + "/absent.conf";
    g_configFile = const_cast<char*>(missing.c_str());
    _exit(read_config32(0, 0, BE_CALLER_BULKLOAD) == 0 ? 0 : 100);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ENOENT);
}

TEST_F(Reader, ALinkIsReadThroughItsTarget) {
  write();
  std::string link = dir + "/link.conf";
  ASSERT_EQ(symlink("orvslapd.conf", link.c_str()), 0);  // relative to the link's folder
  path = link;
  isolated([] { EXPECT_EQ(read_config32(0, 0, BE_CALLER_BULKLOAD), 0); });
}

// Both client-library builds, read from the real libraries: the program's
// run path finds the relational build; LD_LIBRARY_PATH puts the proxy
// build (the build's lib/) in front.
TEST_F(Reader, EachClientLibraryBuildIsReportedAndTheProxyBuildStopsARelationalReading) {
  write();
  const char* bin = getenv("WEV_BUILD_BIN");
  const char* lib = getenv("WEV_BUILD_LIB");
  ASSERT_TRUE(bin && lib);
  const std::string prog = std::string(bin) + "/hostrt_client_kind " + path + " ";
  std::string out;
  ASSERT_EQ(wevtest::runCommand(prog + dir + "/rdbm.log", &out), 0);
  EXPECT_NE(out.find("build=0 rc=0"), std::string::npos) << out;
  ASSERT_EQ(wevtest::runCommand("LD_LIBRARY_PATH=" + std::string(lib) + " " + prog + dir +
                                    "/proxy.log",
                                &out),
            0);
  EXPECT_NE(out.find("build=1 rc=1"), std::string::npos) << out;
  auto read = [&](const char* name) {
    std::ifstream in(dir + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_NE(read("rdbm.log").find("message 0/134 (class 1) RDBM backend client library loaded"),
            std::string::npos);
  std::string proxy = read("proxy.log");
  EXPECT_NE(proxy.find("message 0/134 (class 1) Proxy client library loaded"), std::string::npos);
  EXPECT_NE(proxy.find("Error: Proxy client library loaded for rdbm server. Quitting."),
            std::string::npos);
  EXPECT_NE(proxy.find("message 0/101 (class 4) CN=CONFIGURATION"), std::string::npos);
}

// The server's reading (caller 1) also reads the administration group,
// event notification, Kerberos, master servers, referrals, transactions
// and Digest; mode 0 registers no plug-ins.
TEST_F(Reader, ServerReadingTakesTheServerOnlySections) {
  const std::string log = dir + "/orvslapd.log";
  write();
  {
    ConfigWriter w(path, false);
    w.add("cn=AdminGroup, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"AdminGroup"}}});
    w.add("cn=Member1, cn=AdminGroup, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdAdminGroupMember"}},
           {"cn", {"Member1"}},
           {"orv-slapdAdminDN", {"cn=Member1, o=Example"}},
           {"orv-slapdAdminPW", {"memberpw"}},
           {"orv-slapdKrbAdminDN", {"ORV-KN=member1@EXAMPLE.COM"}}});
    w.add("cn=Member2, cn=AdminGroup, cn=Configuration",  // no password: not registered
          {{"objectclass", {"top", "orv-slapdAdminGroupMember"}},
           {"cn", {"Member2"}},
           {"orv-slapdAdminDN", {"cn=Member2, o=Example"}}});
    w.add("cn=Kerberos, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdKerberos"}},
           {"cn", {"Kerberos"}},
           {"orv-slapdKrbEnable", {"FALSE"}},
           {"orv-slapdKrbRealm", {"example.com"}},
           {"orv-slapdKrbKeyTab", {"/etc/Keys/ldap.keytab"}}});
    w.add("cn=Event Notification, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdEventNotification"}},
           {"cn", {"Event Notification"}},
           {"orv-slapdEnableEventNotification", {"TRUE"}},
           {"orv-slapdMaxEventsTotal", {"50"}},
           {"orv-slapdMaxEventsPerConnection", {"5"}}});
    w.add("cn=Referral, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdReferral"}},
           {"cn", {"Referral"}},
           {"orv-slapdReferral", {"ldap://one.example/", "ldap://two.example:1389/"}}});
    w.add("cn=Digest, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdDigest"}},
           {"cn", {"Digest"}},
           {"orv-slapdDigestRealm", {"realm.example"}},
           {"orv-slapdDigestAdminUser", {"digestadmin"}}});
    w.add("cn=Log Management, cn=Configuration",
          {{"objectclass", {"top", "container"}}, {"cn", {"Log Management"}}});
    w.add("cn=orvslapd, cn=Log Management, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdLogConfig"}},
           {"cn", {"orvslapd"}},
           {"orv-slapdLog", {log}},
           {"orv-slapdLogOptions", {"Medium"}}});
  }
  write_ldap_syslog(0);
  isolated([&] {
    write_ldap_syslog(0);
    char id[] = "server-1";
    g_serverId = id;  // an identifier exists: no internal modification
    ASSERT_EQ(read_config32(0, 0, BE_CALLER_SERVER), 0);
    EXPECT_EQ(g_safe_mode, 0);
    _Admin_group_member* m = find_admin_group_member("cn=Member1,o=Example");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->pw, "memberpw");
    EXPECT_EQ(find_admin_group_member("cn=Member2,o=Example"), nullptr);
    EXPECT_STREQ(*g_pKrbRealm, "EXAMPLE.COM");
    EXPECT_EQ(env("KRB5_KTNAME"), "/etc/Keys/ldap.keytab");  // a path keeps its case
    int on = 0, total = 0, perConn = 0;
    slapi_pblock_get_int(getGlobalPBlock(), SLAPI_GLOBAL_EVENTS_ON, &on);
    slapi_pblock_get_int(getGlobalPBlock(), SLAPI_GLOBAL_MAX_REGISTRATIONS, &total);
    slapi_pblock_get_int(getGlobalPBlock(), SLAPI_GLOBAL_MAX_PER_CONNECTION, &perConn);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(total, 50);
    EXPECT_EQ(perConn, 5);
    EXPECT_EQ(g_default_referrals.countEntries(), 2u);
    EXPECT_STREQ(*g_DigestAdminUserName, "digestadmin");
    EXPECT_STREQ(read_g_errorFile(), log.c_str());
    EXPECT_EQ(read_ldap_syslog() & 11u, 11u);
    EXPECT_EQ(read_ldap_syslog() & 4u, 0u);
    // The server's records carry its caller kind; the configuration back
    // end is made for the server as for the import tool.
    EXPECT_EQ(backendsOf("config").size(), 1u);
    EXPECT_EQ(backendsOf("rdbm")[0]->be_caller, BE_CALLER_SERVER);
  });
}

// A failing server-only section switches the server to configuration-only
// mode; the reading goes on, but the relational back ends are not read.
TEST_F(Reader, AServerSectionFailureGivesConfigurationOnlyMode) {
  write();
  {
    ConfigWriter w(path, false);
    w.add("cn=Kerberos, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdKerberos"}},
           {"cn", {"Kerberos"}},
           {"orv-slapdKrbAdminDN", {"cn=no prefix"}}});
  }
  isolated([] {
    char id[] = "server-1";
    g_serverId = id;
    EXPECT_EQ(read_config32(0, 0, BE_CALLER_SERVER), 0);
    EXPECT_EQ(g_safe_mode, 1);
    EXPECT_TRUE(backendsOf("rdbm").empty());
    EXPECT_EQ(backendsOf("ldcf").size(), 1u);
  });
  std::string log = debugLog();
  EXPECT_NE(log.find("message 0/74"), std::string::npos);
  EXPECT_NE(log.find("message 0/40"), std::string::npos);
}

// A "database" plug-in line binds the record's slots from what the
// library registered (slots it left out stay empty) and runs its init
// function; an unknown plug-in type word fails the back end's reading.
TEST_F(Reader, ADatabasePluginLineBindsTheConfigurationBackEnd) {
  const char* kConfigDb =
      "cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
  write({{{kConfigDb,
           {{"orv-slapdPlugin", {std::string("database ") + WEV_TESTBE_PATH + " testbe_init"}}}}},
         {}});
  isolated([] {
    ASSERT_EQ(read_config32(0, 0, BE_CALLER_LDIF_IMPORT), 0);
    _Backend* config = backendsOf("config").at(0);
    EXPECT_NE(config->be_search, nullptr);
    EXPECT_NE(config->be_add, nullptr);
    EXPECT_NE(config->be_init, nullptr);
    EXPECT_EQ(config->be_config, nullptr);  // not registered by the library
    EXPECT_NE(config->be_plugins, nullptr);
  });
  write({{{kConfigDb, {{"orv-slapdPlugin", {std::string("storage ") + WEV_TESTBE_PATH + " testbe_init"}}}}},
         {}});
  isolated([] { EXPECT_EQ(read_config32(0, 0, BE_CALLER_LDIF_IMPORT), 1); });
  EXPECT_NE(debugLog().find("Plugin type is in error"), std::string::npos);
}

TEST(Backends, RecordsOfEachKind) {
  wevtest::Sandbox box;
  box.run([] {
    _Backend* proxy = new_backend("proxy", 0, BE_CALLER_BULKLOAD);
    _Backend* first = new_backend("rdbm", 0, BE_CALLER_BULKLOAD);
    _Backend* second = new_backend("rdbm", 0, BE_CALLER_LDIF_IMPORT);
    ASSERT_TRUE(proxy && first && second);
    EXPECT_EQ(proxy->be_search, nullptr);  // no slots until a plug-in line binds them
    EXPECT_EQ(proxy->be_caller, 0);        // stored only for relational records
    EXPECT_EQ(first->be_first_rdbm, 1);
    EXPECT_EQ(second->be_first_rdbm, 0);
    EXPECT_EQ(second->be_caller, BE_CALLER_LDIF_IMPORT);
    EXPECT_EQ(first->be_config, reinterpret_cast<SlapiPbFunc>(rdbm_back_config32));
    EXPECT_NE(first->be_replInfoCB, nullptr);
    EXPECT_EQ(first->be_size_limit, SLAPD_DEFAULT_SIZELIMIT);
    EXPECT_EQ(g_backends, proxy);

    // A read-only first record stops the final phase before any call.
    first->be_readonly = 1;
    _Backend* got = proxy;
    EXPECT_EQ(finish_be_init(first, &got), 7);
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(g_calls.empty());
    first->be_readonly = 0;
    // An earlier failure is not hidden by a later success.
    second->be_config = nullptr;
    _Backend* third = new_backend("rdbm", 0, BE_CALLER_BULKLOAD);
    EXPECT_EQ(finish_be_init(g_backends, &got), 1);
    EXPECT_EQ(got, first);
    EXPECT_EQ(third->be_first_rdbm, 0);

    _Backend* upper = new_backend("RDBM", 0, BE_CALLER_BULKLOAD);  // bound whatever the case
    EXPECT_EQ(upper->be_config, reinterpret_cast<SlapiPbFunc>(rdbm_back_config32));
    clean_backend("RDBM");
    clean_backend("rdbm");
    EXPECT_EQ(g_backends, proxy);
    EXPECT_EQ(proxy->be_next, nullptr);
    clean_backend("proxy");
    EXPECT_EQ(g_backends, nullptr);
    // The first-record mark is process-wide and survives the clean-up.
    _Backend* again = new_backend("rdbm", 0, BE_CALLER_BULKLOAD);
    EXPECT_EQ(again->be_first_rdbm, 0);
    clean_backend("rdbm");
  });
}

// In mode 1 every back-end entry's plug-in lines are registered, with the
// words after the init function as the plug-in's arguments.
TEST_F(Reader, ModeOneRegistersPluginLinesWithTheirArguments) {
  const std::string line = std::string("postoperation ") + WEV_TESTBE_PATH +
                           " testbe_postop_init first \"second word\"";
  write({{{"cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
           {{"orv-slapdPlugin", {line}}, {"orv-slapdChangeLogMaxEntries", {"20"}}}},
          {"cn=Change Log, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
           {{"orv-slapdPlugin", {line}}}}},
         {}});
  isolated([] {
    ASSERT_EQ(read_config32(1, 0, BE_CALLER_BULKLOAD), 0);
    _Backend* primary = backendsOf("rdbm").at(0);
    EXPECT_EQ(primary->be_server_mode, 1);
    auto* p = static_cast<Slapi_Plugin*>(primary->be_plugins);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->plg_type, SLAPI_PLUGIN_POSTOPERATION);
    ASSERT_EQ(p->plg_argc, 2);
    EXPECT_STREQ(p->plg_argv[0], "first");
    EXPECT_STREQ(p->plg_argv[1], "second word");
    // In mode 1 the change-log limit goes to the back end's own block.
    int max = 0;
    ASSERT_NE(primary->be_pb, nullptr);
    EXPECT_EQ(slapi_pblock_get_int(primary->be_pb, SLAPI_CL_MAX_ENTRIES, &max), 0);
    EXPECT_EQ(max, 20);
    for (const ConfigCall& c : g_calls) {
      if (c.phase == 0) {
        EXPECT_NE(c.argv[0], "orv-slapdChangeLogMaxEntries");
      }
    }
    _Backend* changeLog = backendsOf("rdbm").at(1);
    EXPECT_EQ(g_be_changelog, changeLog);
    EXPECT_STREQ(changeLog->be_config_entry_dn,
                 "CN=Change Log,CN=RDBM Backends,CN=ORV Directory,CN=Schemas,CN=Configuration");
  });
}

// A relational entry without plug-in lines in mode 1 is refused and
// switches to configuration-only mode.
TEST_F(Reader, ModeOneRefusesARelationalEntryWithoutPluginLines) {
  write();
  isolated([] {
    // The primary's failure counts as success once in that mode; the change
    // log's does not.
    EXPECT_EQ(read_config32(1, 0, BE_CALLER_BULKLOAD), 1);
    EXPECT_EQ(g_safe_mode, 1);
  });
}

TEST_F(Reader, AProxyServerReadingMakesTheProxyRecordWithTheHandle) {
  write({{{kCfg, {{"orv-slapdServerBackend", {"proxy"}}}}}, {}});
  {
    ConfigWriter w(path, false);
    w.add("cn=Proxy Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
          {{"objectclass", {"top", "container"}}, {"cn", {"Proxy Backends"}}});
    w.add("cn=ProxyDB, cn=Proxy Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdProxyBackend"}},
           {"cn", {"ProxyDB"}},
           {"orv-slapdSuffix", {"o=Proxied"}},
           {"orv-slapdReadOnly", {"true"}},
           {"orv-slapdProxyOption", {"anything"}},
           // read with its plug-in lines whatever the mode
           {"orv-slapdPlugin", {std::string("postoperation ") + WEV_TESTBE_PATH + " testbe_postop_init"}}});
  }
  isolated([] {
    ASSERT_EQ(read_config32(0, 0, BE_CALLER_BULKLOAD), 0);
    EXPECT_EQ(g_srvType, 0);
    EXPECT_TRUE(backendsOf("rdbm").empty());
    _Backend* proxy = backendsOf("proxy").at(0);
    EXPECT_EQ(suffixes(proxy), std::vector<std::string>{"O=PROXIED"});
    EXPECT_EQ(proxy->be_readonly, 1);
    EXPECT_NE(proxy->be_plugins, nullptr);
    // The handle stays bound for the proxy's own reading.
    auto* h = static_cast<CFG*>(proxy->be_private);
    CFGMessage* res = nullptr;
    EXPECT_EQ(cfg_search_s(h, "cn=ProxyDB, cn=Proxy Backends, cn=ORV Directory, cn=Schemas, "
                              "cn=Configuration",
                           CFG_SCOPE_BASE, "objectclass=*", nullptr, 0, &res),
              0);
    cfg_msgfree(res);
  });
  EXPECT_EQ(debugLog().find("message 0/103"), std::string::npos);  // the proxy's own attribute

}

TEST_F(Reader, SuppliersBecomeMasterRecordsAndAConflictingPasswordIsRefused) {
  write();
  {
    ConfigWriter w(path, false);
    w.add("cn=Replication, cn=Configuration",
          {{"objectclass", {"top", "container"}}, {"cn", {"Replication"}}});
    w.add("cn=Supplier A, cn=Replication, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdSupplier"}},
           {"cn", {"Supplier A"}},
           {"orv-slapdMasterDN", {"cn=master, o=Example"}},
           {"orv-slapdMasterPW", {"pw1"}},
           {"orv-slapdReplicaSubtree", {"o=Example", "ou=Sub, o=Other"}}});
    w.add("cn=Supplier B, cn=Replication, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdSupplier"}},
           {"cn", {"Supplier B"}},
           {"orv-slapdMasterDN", {"cn=other, o=Example"}},
           {"orv-slapdMasterPW", {"pw2"}}});
  }
  isolated([] {
    char id[] = "server-1";
    g_serverId = id;
    ASSERT_EQ(read_config32(0, 0, BE_CALLER_SERVER), 0);
    EXPECT_EQ(g_safe_mode, 0);
    ASSERT_NE(g_masterSrvInfoList, nullptr);
    _MasterSrvInfo* last = g_masterSrvInfoList;  // the last read stands first
    EXPECT_STREQ(last->dn, "CN=OTHER,O=EXAMPLE");
    _MasterSrvInfo* first = last->next;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->pw, "pw1");
    ASSERT_NE(first->subtrees, nullptr);
    EXPECT_STREQ(first->subtrees[0], "O=EXAMPLE");
    EXPECT_STREQ(first->subtrees[1], "OU=SUB,O=OTHER");
  });
  {
    ConfigWriter w(path, false);
    w.add("cn=Supplier C, cn=Replication, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdSupplier"}},
           {"cn", {"Supplier C"}},
           {"orv-slapdMasterDN", {"CN=Master,O=Example"}},
           {"orv-slapdMasterPW", {"different"}}});
  }
  isolated([] {
    char id[] = "server-1";
    g_serverId = id;
    EXPECT_EQ(read_config32(0, 0, BE_CALLER_SERVER), 0);
    EXPECT_EQ(g_safe_mode, 1);
  });
  EXPECT_NE(debugLog().find("cannot be defined with a different password"), std::string::npos);
}

// The server's full reading (mode 1) registers the stand-alone extended
// operations and the logon plug-ins; a plug-in library that cannot be
// loaded switches to configuration-only mode, announced once.
TEST_F(Reader, ServerModeOneWithoutPluginLibrariesGoesConfigurationOnly) {
  write();
  isolated([] {
    // The replication library the build made, hidden: the reading cannot load it.
    ASSERT_EQ(wevtest::runCommand(std::string("mount --bind /dev/null ") + WEV_REPLICA_PATH), 0);
    setenv("SLAPD_NO_CRAM", "1", 1);
    setenv("SLAPD_NO_DIGEST", "1", 1);
    EXPECT_EQ(read_config32(1, 0, BE_CALLER_SERVER), 0);
    EXPECT_EQ(g_safe_mode, 1);
    EXPECT_EQ(pReplExOpPlugin, nullptr);
    EXPECT_TRUE(backendsOf("rdbm").empty());  // not read in configuration-only mode
    EXPECT_EQ(backendsOf("config").size(), 1u);
  });
  std::string log = debugLog();
  EXPECT_NE(log.find("message 0/64 (class 8) Replication ExOp Plugin"), std::string::npos);
  EXPECT_EQ(log.find("Logon Plugins"), std::string::npos);  // both logon plug-ins switched off
  EXPECT_EQ(log.find("message 0/40"), log.rfind("message 0/40"));  // once only
  // A logon plug-in's library that the reading cannot load.
  isolated([] {
    ASSERT_EQ(wevtest::runCommand(std::string("mount --bind /dev/null ") + WEV_SASLDIGEST_PATH), 0);
    EXPECT_EQ(read_config32(1, 0, BE_CALLER_SERVER), 0);
  });
  EXPECT_NE(debugLog().find("message 0/64 (class 8) Logon Plugins"), std::string::npos);
}

// The two administration-log readers offered to other callers.
TEST_F(Reader, AdministrationLogPaths) {
  write();
  const std::string open = dir + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  {
    ConfigWriter w(path, false);
    w.add("cn=Log Management, cn=Configuration",
          {{"objectclass", {"top", "container"}}, {"cn", {"Log Management"}}});
    w.add("cn=Admin Audit, cn=Log Management, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdLogConfig"}},
           {"cn", {"Admin Audit"}},
           {"orv-slapdLog", {open + "/audit.log"}}});
  }
  isolated([&] {
    CFG* h = cfg_init();
    cfg_set_option(h, CFG_OPT_CONFIG_FILE, path.c_str());
    ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
    EXPECT_EQ(getAdminConfigurationInfo(h), 32);       // no administration log entry
    EXPECT_EQ(getAdminAuditConfigurationInfo(h), 50);  // a path that may not be made
    cfg_unbind(h);
  });
  EXPECT_NE(debugLog().find("message 0/102 (class 4) CN=CONFIGURATION"), std::string::npos);
}

// Base schema files, then the additional ones, reach the schema facility;
// without the schema back end's entry the schema is still completed, in
// configuration-only mode.
TEST_F(Reader, SchemaFilesAndTheSchemaBackEnd) {
  std::ofstream(dir + "/V3.user.at")
      << "attributetypes=( 0.9.2342.19200300.100.1.3 NAME 'mail' EQUALITY caseIgnoreIA5Match "
         "SYNTAX 1.3.6.1.4.1.1466.115.121.1.26{256} )\n";
  const char* kSection = "cn=ORV Directory, cn=Schemas, cn=Configuration";
  write({{{kSection, {{"orv-slapdSchemaAdditions", {dir + "/V3.user.at"}}}}},
         {"cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"}});
  isolated([] {
    EXPECT_EQ(read_config32(0, 0, BE_CALLER_BULKLOAD), 0);
    EXPECT_NE(ldcf_api_attr_get_info("cn", 0), nullptr);
    EXPECT_NE(ldcf_api_attr_get_info("mail", 0), nullptr);
    EXPECT_EQ(g_safe_mode, 1);
    EXPECT_TRUE(backendsOf("rdbm").empty());
    EXPECT_EQ(backendsOf("ldcf").at(0)->be_suffix, nullptr);
  });
  EXPECT_NE(debugLog().find("message 0/102 (class 8) CN=SCHEMADB"), std::string::npos);
}

// The server: equal listener ports leave it in configuration-only mode with
// the plain listener; a server identifier it cannot store ends the reading
// with 10 after the back ends were closed.
TEST_F(Reader, ServerChecksOfListenersAndTheServerIdentifier) {
  const char* kConfigDb =
      "cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
  write({{{kConfigDb,
           {{"orv-slapdPlugin", {std::string("database ") + WEV_TESTBE_PATH + " testbe_init"}}}}},
         {}});
  isolated([] {
    char id[] = "server-1";
    g_serverId = id;
    gSocketConfig.securityMode = SOCKET_SECURITY_SSL;
    gSocketConfig.port = gSocketConfig.securePort = 636;
    EXPECT_EQ(read_config32(0, 0, BE_CALLER_SERVER), 0);
    EXPECT_EQ(gSocketConfig.securityMode, SOCKET_SECURITY_NONE);
    EXPECT_EQ(g_safe_mode, 1);
    EXPECT_EQ(g_safe_mode_msg, 0);  // switched without the configuration-only message
  });
  std::string log = debugLog();
  EXPECT_NE(log.find("message 0/11 (class 8) 636"), std::string::npos);
  EXPECT_NE(log.find("message 28/24 (class 1)"), std::string::npos);

  isolated([] {
    EXPECT_EQ(read_config32(0, 0, BE_CALLER_SERVER), 10);  // the test back end holds no cn=configuration
    ASSERT_NE(g_serverId, nullptr);
    EXPECT_EQ(strlen(g_serverId), 36u);
    EXPECT_EQ(backendsOf("config").at(0)->be_private, nullptr);  // closed
  });
}

// The schema files the server ships, named as an instance's configuration
// names them: base files, then the additional files.
TEST_F(Reader, TheShippedSchemaFilesAreRead) {
  const std::string d = WEV_SCHEMA_DIR;
  write({{{"cn=ORV Directory, cn=Schemas, cn=Configuration",
           {{"orv-slapdSchemaCheck", {"V3"}},
            {"orv-slapdIncludeSchema",
             {d + "/V3.system.at", d + "/V3.system.oc", d + "/V3.orv.at", d + "/V3.orv.oc",
              d + "/V3.config.at", d + "/V3.config.oc"}},
            {"orv-slapdSchemaAdditions",
             {d + "/V3.user.at", d + "/V3.user.oc", d + "/V3.modifiedschema"}}}}},
         {}});
  isolated([] {
    ASSERT_EQ(read_config32(0, 0, BE_CALLER_LDIF_IMPORT), 0);
    EXPECT_NE(ldcf_api_attr_get_info("cn", 0), nullptr);
    EXPECT_NE(ldcf_api_attr_get_info("aclEntry", 0), nullptr);
    EXPECT_NE(ldcf_api_attr_get_info("orv-slapdAdminDN", 0), nullptr);
    EXPECT_NE(ldcf_api_objectclass_get_info("inetOrgPerson"), nullptr);
    EXPECT_EQ(g_safe_mode, 0);
  });
}

// A back end found again by the DN of its configuration entry; changes of
// the attribute-cache settings reach the store's update function.
TEST(Backends, FoundByTheirConfigurationEntry) {
  wevtest::Sandbox box;
  box.run([] {
    _Backend* rdbm = new_backend("rdbm", 0, BE_CALLER_SERVER);
    _Backend* proxy = new_backend("proxy", 0, BE_CALLER_SERVER);
    ASSERT_EQ(set_be_config_entry_dn(rdbm, "CN=X"), 0);
    ASSERT_EQ(set_be_config_entry_dn(proxy, "CN=P"), 0);
    EXPECT_EQ(get_be_for_config_entry_dn("CN=X"), rdbm);
    EXPECT_EQ(get_be_for_config_entry_dn("cn=x"), nullptr);  // exact text
    EXPECT_EQ(updateRdbmAttribute("CN=X", 46, nullptr), 0);
    EXPECT_EQ(updateRdbmAttribute("CN=X", 51, nullptr), 0);
    EXPECT_EQ(g_attrCacheUpdates, 2);
    EXPECT_EQ(updateRdbmAttribute("CN=X", 7, nullptr), 53);
    EXPECT_EQ(updateRdbmAttribute("CN=NONE", 46, nullptr), 53);
    EXPECT_EQ(updateRdbmAttribute("CN=P", 46, nullptr), 1);  // not a relational back end
    EXPECT_EQ(callProxyConfig(proxy), 1);                     // no configuration function
    EXPECT_EQ(callProxyConfig(rdbm), 0);
    EXPECT_EQ(g_calls.size(), 1u);
  });
}

}  // namespace
