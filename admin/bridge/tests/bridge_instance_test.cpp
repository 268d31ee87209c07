// The instance natives against an instance in a sandbox: the Java probe's
// answers compared with what the libraries say of the same instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "admin/cmdtools/tests/instance_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osipaddr.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/upgrade/include/upgrade.h"
#include "admin/upgrade/tests/backups.h"
#include "security/include/aes_keydata.h"
#include "tests/support/test_util.h"

using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

namespace {

struct Answer {
  std::string rc, value;
};

// Runs the probe under -Xcheck:jni; its lines by native name (the last
// answer of a name that occurs twice), and the whole output.
std::multimap<std::string, Answer> probe(const std::vector<std::string>& args, std::string& all,
                                         const char* program = "InstanceProbe") {
  std::string cmd = std::string(WEV_JAVA) + " -Xcheck:jni -XX:-UsePerfData -Djava.library.path=" +
                    getenv("WEV_BUILD_LIB") + " -cp " + WEV_BRIDGE_JAR + " com.orv.ldap.cfg." + program;
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  std::multimap<std::string, Answer> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[8192];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    all += line;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    out.emplace(line.substr(0, t1), Answer{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
  }
  int status = pclose(p);
  all += "\nexit status " + std::to_string(status);
  return out;
}

std::string joined(char** list, int count) {
  std::string s;
  for (int i = 0; list && i < count; ++i) s += (i ? "|" : "") + std::string(list[i]);
  return s;
}

const Answer& one(const std::multimap<std::string, Answer>& m, const std::string& name) {
  static const Answer none{"<missing>", ""};
  auto it = m.find(name);
  return it == m.end() ? none : it->second;
}

TEST(BridgeInstance, EveryNativeAgreesWithTheLibraries) {
  insttest::inSandbox([] {
    insttest::InstanceSpec spec = insttest::named("bri1", 1389, 1636, 13538, 13539);
    spec.addresses = {"127.0.0.1", "127.0.0.2"};
    insttest::makeInstance(spec);
    insttest::makeInstance(insttest::named("bri2"));

    // What the libraries say.
    std::map<std::string, Answer> want;
    {
      CfgInst cfg("bri1", nullptr, true);
      auto str = [&](const char* name, int rc, char* v) {
        want[name] = Answer{std::to_string(rc), "<" + std::string(rc == 0 && v ? v : "")};
        free(v);
      };
      char* v = nullptr;
      int rc = cfg.getDbInstance(&v);
      str("getDbInstance", rc, v);
      v = nullptr, rc = cfg.getDbName(&v), str("getDbName", rc, v);
      v = nullptr, rc = cfg.getDbUserId(&v), str("getDbUserId", rc, v);
      v = nullptr, rc = cfg.getAdminDN(&v), str("getAdminDN", rc, v);
      v = nullptr, rc = cfg.getAdminPW(&v), str("getAdminPW", rc, v);
      v = nullptr, rc = cfg.getSchemaCheck(&v), str("getSchemaCheck", rc, v);
      v = nullptr, rc = cfg.getLogFile(&v, 0), str("getLogFile", rc, v);
      char** list = nullptr;
      int n = 0;
      rc = cfg.getSlapdIPAddresses(&list, &n);
      want["getServerInstanceIPList"] = Answer{std::to_string(rc), rc == 0 ? joined(list, n) : ""};
      if (list) cfg.freeIPAdresses(list);
      list = nullptr, n = 0, rc = cfg.querySuffixes(&list, &n);
      want["querySuffixes"] = Answer{std::to_string(rc), rc == 0 ? joined(list, n) : ""};
      if (list) cfg.freeSuffixes(list);
      list = nullptr, n = 0, rc = cfg.querySchemaFiles(0, &list, &n);
      want["querySchemaFiles"] = Answer{std::to_string(rc), rc == 0 ? joined(list, n) : ""};
      if (list) cfg.freeSchemaFiles(list);
      auto num = [&](const char* name, int (CfgInst::*get)(int*)) {
        int x = 0;
        want[name] = Answer{std::to_string((cfg.*get)(&x) == 0 ? x : -1), ""};
      };
      num("getInstanceSlapdPort", &CfgInst::getSlapdPort);
      num("getInstanceSecureSlapdPort", &CfgInst::getSlapdSecurePort);
      num("getInstanceAdminPort", &CfgInst::getDaemonPort);
      num("getInstanceSecureAdminPort", &CfgInst::getDaemonSecurePort);
      num("getPwdMinLength", &CfgInst::getPwdMinLength);
      num("getPwdMinAlphaChars", &CfgInst::getPwdMinAlphaChars);
      num("getPwdMinOtherChars", &CfgInst::getPwdMinOtherChars);
      num("getPwdMaxRepeatedChars", &CfgInst::getPwdMaxRepeatedChars);
      num("getPwdMinDiffChars", &CfgInst::getPwdMinDiffChars);
      auto flag = [&](const char* name, bool b) { want[name] = Answer{b ? "true" : "false", ""}; };
      flag("isProxyServer", cfg.isProxyServer());
      flag("isDatabaseConfigured", cfg.isDatabaseConfigured());
      flag("isChangeLogConfigured", cfg.isChangeLogConfigured());
      flag("isConfigPwdPolicyOn", cfg.isConfigPwdPolicyOn());
      char *ci = nullptr, *cn = nullptr, *cu = nullptr, *cp = nullptr;
      int me = 0, ma = 0;
      rc = cfg.queryChangeLogInfo(&ci, &cn, &cu, &cp, &me, &ma);
      want["queryChangeLogInfo"] =
          Answer{std::to_string(rc), rc == 0 ? std::string(ci ? ci : "") + "|" + (cn ? cn : "") + "|" + (cu ? cu : "") +
                                                   "|" + (cp ? cp : "") + "|" + std::to_string(me) + "|" +
                                                   std::to_string(ma)
                                             : "|||||"};
      free(ci), free(cn), free(cu), free(cp);
      std::string reserved;
      int count = 0;
      for (char** r = CfgInst::getReservedDNs(); r && *r; ++r, ++count) reserved += std::string(*r) + "|";
      want["getReservedDNs"] = Answer{std::to_string(count + 1), reserved};
    }
    want["getDBInstance"] = want["getDbInstance"];
    want["getSlapdPort"] = Answer{"0", "<1389"};
    want["getSlapdSecurePort"] = Answer{"0", "<1636"};
    want["getDaemonPort"] = Answer{"0", "<13538"};
    want["getDaemonSecurePort"] = Answer{"0", "<13539"};
    want["getServerInstanceIPList"] = Answer{"0", "127.0.0.1|127.0.0.2"};
    {
      ServerInstanceRepository repo;
      char* v = nullptr;
      int rc = repo.getInstanceLocation("bri1", &v);
      want["getInstanceLocation"] = Answer{std::to_string(rc), "<" + std::string(v ? v : "")};
      free(v), v = nullptr, rc = repo.getInstanceVersion("bri1", &v);
      want["getInstanceVersion"] = Answer{std::to_string(rc), "<" + std::string(v ? v : "")};
      free(v), v = nullptr, rc = repo.getInstanceDescription("bri1", &v);
      want["getInstanceDescription"] = Answer{std::to_string(rc), "<" + std::string(v ? v : "")};
      free(v);
      char** dns = nullptr;
      int n = 0;
      rc = repo.getServerInstanceDNList(&dns, &n);
      want["getServerInstanceList"] = Answer{std::to_string(rc), joined(dns, n)};
      for (int i = 0; i < n; ++i) free(dns[i]);
      free(dns);
      want["querySlapdStatus"] = Answer{std::to_string(repo.statusInstance("bri1", true)), ""};
    }
    want["doesDirInstExist"] = Answer{"true", ""};
    want["isDirServerInstRunning"] = Answer{"false", ""};
    EXPECT_EQ(want["getInstanceVersion"].value, "<6.0");
    EXPECT_EQ(want["querySlapdStatus"].rc, "0");  // made, never started

    std::string all;
    auto got = probe({"read", "bri1"}, all);
    EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
    for (const auto& [name, w] : want) {
      const Answer& g = one(got, name);
      EXPECT_EQ(g.rc, w.rc) << name << "\n" << all;
      EXPECT_EQ(g.value, w.value) << name;
    }
    // getInstanceName turns each listed DN back into its instance's name.
    std::vector<std::string> names;
    for (auto [it, end] = got.equal_range("getInstanceName"); it != end; ++it) names.push_back(it->second.value);
    EXPECT_EQ(names, (std::vector<std::string>{"<bri1", "<bri2"}));

    // The setters, read back through the bridge and through the library.
    EXPECT_EQ(one(got, "setAdminDN").rc, "0");
    EXPECT_EQ(one(got, "getAdminDN.after").value, "<cn=other admin");
    EXPECT_EQ(one(got, "setAdminDN.long").rc, "-1");  // 1024 bytes: refused, not cut
    EXPECT_EQ(one(got, "getAdminDN.afterLong").value, "<cn=other admin");
    EXPECT_EQ(one(got, "addSuffix").rc, "0");
    EXPECT_EQ(one(got, "querySuffixes.added").value, want["querySuffixes"].value + "|o=bridge");
    EXPECT_EQ(one(got, "querySuffixes.removed").value, want["querySuffixes"].value);
    EXPECT_EQ(one(got, "setSchemaCheck").rc, "0");
    EXPECT_EQ(one(got, "getSchemaCheck.after").value, "<V2");
    EXPECT_EQ(one(got, "getLogFile.after").value, "</tmp/bridge-slapd.log");
    EXPECT_EQ(one(got, "getInstanceDescription.after").value, "<set through the bridge");
    {
      CfgInst cfg("bri1", nullptr, true);
      char* dn = nullptr;
      ASSERT_EQ(cfg.getAdminDN(&dn), 0);
      EXPECT_STREQ(dn, "cn=other admin");
      free(dn);
    }

    all.clear();
    got = probe({"setpw", "bri1", "n3w-Secret"}, all);
    EXPECT_EQ(one(got, "setAdminPW").rc, "0") << all;
    EXPECT_EQ(one(got, "setAdminPW.long").rc, "-1");
    EXPECT_EQ(one(got, "getAdminPW").value, "<n3w-Secret");

    // Running and stopped as the repository tells them: a process of the
    // server's name behind the instance's process-id file, then gone.
    {
      insttest::NamedProcess server("orvslapd");
      std::ofstream(insttest::homeOf("bri1") + "/tmp/slapd.pid") << server.pid() << "\n";
      all.clear();
      got = probe({"status", "bri1"}, all);
      EXPECT_EQ(one(got, "querySlapdStatus").rc, "1") << all;
      EXPECT_EQ(one(got, "isDirServerInstRunning").rc, "true");
    }
    all.clear();
    got = probe({"status", "bri1"}, all);
    EXPECT_EQ(one(got, "querySlapdStatus").rc, "0") << all;
    EXPECT_EQ(one(got, "isDirServerInstRunning").rc, "false");

    all.clear();
    probe({"failures", "bri1", "nosuch"}, all);
    EXPECT_NE(all.find("all passed"), std::string::npos) << all;
    EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
  });
}

// The utility natives: checks of their own, with what only the sandbox
// knows (the instance's port, the machine's addresses, a user) handed in.
TEST(BridgeUtility, ChecksAgreeWithTheSandbox) {
  insttest::inSandbox([] {
    insttest::makeInstance(insttest::named("bru1", 1489, 1636, 13538, 13539));
    char** list = nullptr;
    int n = 0;
    ASSERT_EQ(getAllIPAddresses(&list, &n), 0);
    std::string addresses = joined(list, n);
    for (int i = 0; i < n; ++i) free(list[i]);
    free(list);
    std::string all;
    probe({"bru1", "1489", addresses, "bru1", "/home/bru1", "bru1"}, all, "UtilProbe");
    EXPECT_NE(all.find("all passed"), std::string::npos) << all;
    EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
  }, /*privateNet=*/true);
}

// The migration natives over generated backups of earlier releases,
// against the migration library's own answers for the same files.
TEST(BridgeMigrate, BackupsReadAsTheLibraryReadsThem) {
  insttest::inSandbox([] {
    const std::string root = wevtest::makeTempDir("bridge-mig");
    const std::string b52 = root + "/b52", b41 = root + "/b41", none = root + "/none";
    uptest::makeBackup(b52, "5.2");
    uptest::makeBackup(b41, "4.1");
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + none + "/etc"), 0);
    const std::string conf = b41 + "/etc/slapd32.conf";

    std::map<std::string, Answer> want;
    const std::pair<std::string, std::string> dirs[] = {{b52, "5.2"}, {b41, "4.1"}, {none, "-"}};
    for (const auto& [dir, rel] : dirs) {
      char* missing = nullptr;
      bool ok = verifyBackupDir(dir.c_str(), &missing, false);
      want["verifyBackupDir " + rel] = Answer{ok ? "true" : "false", ok || !missing ? "" : missing};
      free(missing);
      char* v = nullptr;
      int rc = validateMigVersion(dir.c_str(), &v);
      want["migGetQRLSVersion " + rel] = Answer{std::to_string(rc), rc == 0 && v ? v : ""};
      free(v);
      int p[4] = {-1, -1, -1, -1};
      int done = getPreviousPorts(dir.c_str(), rel == "-" ? "5.2" : rel.c_str(), &p[0], &p[1], &p[2], &p[3]);
      want["migGetMigPorts " + rel] =
          Answer{done == 1 ? "0" : "80", "[" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
                                             std::to_string(p[2]) + ", " + std::to_string(p[3]) + "]"};
    }
    EXPECT_EQ(want["migGetMigPorts 4.1"].value, "[1389, 1636, -1, -1]");
    EXPECT_EQ(want["migGetMigPorts 5.2"].value, "[1389, 1636, 13538, 13539]");
    EXPECT_EQ(want["migGetQRLSVersion 4.1"].value, "4.1");
    EXPECT_EQ(want["verifyBackupDir -"].rc, "false");
    EXPECT_NE(want["verifyBackupDir -"].value, "");

    aes_key_data* key = nullptr;
    const int keyRc = loadCfgKeyStashfile("nosuch", &key);
    EXPECT_NE(keyRc, 0);
    using G = int (*)(const char*, aes_key_data*, char**, int);
    const std::pair<const char*, G> getters[] = {
        {"migGetDBInstance", getDBInstance},
        {"migGetDBName", getDBName},
        {"migGetDBUserName", getDBUser},
        {"migGetDBUserPwd", getDBUserPwd},
        {"migGetAdminDN", [](const char* f, aes_key_data* k, char** v, int) { return getAdminDN(f, k, v); }},
        {"migGetAdminPW", [](const char* f, aes_key_data* k, char** v, int) { return getAdminPW(f, k, v); }},
    };
    for (const auto& [name, get] : getters) {
      for (int code : {static_cast<int>(VERSION_41), 3}) {
        char* v = nullptr;
        int rc = get(conf.c_str(), nullptr, &v, code);
        want[std::string(name) + (code == VERSION_41 ? "" : ".oldKey")] =
            Answer{std::to_string(rc), rc == 0 && v ? v : ""};
        free(v);
      }
      want[std::string(name) + ".key"] = Answer{std::to_string(keyRc), ""};
      want[std::string(name) + ".null"] = Answer{"-1/-1", ""};
    }
    EXPECT_EQ(want["migGetDBInstance"].value, "dbinst1");
    want["migGetMigPorts.three"] = Answer{"-1", "[5, 5, 5]"};
    want["verifyBackupDir.null"] = Answer{"false/false", ""};

    std::string all;
    auto got = probe({conf, std::to_string(VERSION_41), b52 + "=5.2", b41 + "=4.1", none + "=-"}, all, "MigProbe");
    EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
    for (const auto& [name, w] : want) {
      const Answer& g = one(got, name);
      EXPECT_EQ(g.rc, w.rc) << name << "\n" << all;
      EXPECT_EQ(g.value, w.value) << name;
    }
    wevtest::removeTree(root);
  });
}

}  // namespace
