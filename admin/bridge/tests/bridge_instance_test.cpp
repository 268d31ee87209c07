// The natives against instances and backups in a sandbox: the Java probes'
// answers compared with what the libraries say of the same instance, the
// setters read back, and the failure table over every native. The server
// and an instance made by instcreate: bridge_server_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "admin/bridge/tests/bridge_probe.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/tests/instance_env.h"
#include "admin/upgrade/include/upgrade.h"
#include "admin/upgrade/tests/backups.h"
#include "ossupport/include/osipaddr.h"
#include "ossupport/include/ospaths.h"
#include "security/include/aes_keydata.h"
#include "tests/support/test_util.h"

namespace {

using bridgetest::Answer;
using bridgetest::joined;
using bridgetest::one;
using bridgetest::probe;

TEST(BridgeInstance, EveryNativeAgreesWithTheLibraries) {
  insttest::inSandbox([] {
    insttest::InstanceSpec spec = insttest::named("bri1", 1389, 1636, 13538, 13539);
    spec.addresses = {"127.0.0.1", "127.0.0.2"};
    insttest::makeInstance(spec);
    insttest::makeInstance(insttest::named("bri2"));

    // What the libraries say, and what the instances were made with.
    std::map<std::string, Answer> want = bridgetest::libraryAnswers("bri1");
    EXPECT_EQ(want["getSlapdPort"].value, "<1389");
    EXPECT_EQ(want["getSlapdSecurePort"].value, "<1636");
    EXPECT_EQ(want["getDaemonPort"].value, "<13538");
    EXPECT_EQ(want["getDaemonSecurePort"].value, "<13539");
    EXPECT_EQ(want["getServerInstanceIPList"].value, "127.0.0.1|127.0.0.2");
    EXPECT_EQ(want["getInstanceVersion"].value, "<6.0");
    EXPECT_EQ(want["querySlapdStatus"].rc, "0");  // made, never started
    EXPECT_EQ(want["doesDirInstExist"].rc, "true");

    std::string all;
    auto got = probe({"read", "bri1"}, all);
    EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
    bridgetest::expectAgree(want, got, all);
    // getInstanceName turns each listed DN back into its instance's name.
    std::vector<std::string> names;
    for (auto [it, end] = got.equal_range("getInstanceName"); it != end; ++it) names.push_back(it->second.value);
    EXPECT_EQ(names, (std::vector<std::string>{"<bri1", "<bri2"}));

    ASSERT_NO_FATAL_FAILURE(bridgetest::checkSetters("bri1", want));

    // A new password read back; an over-long one refused, the one before kept.
    all.clear();
    got = probe({"setpw", "bri1", "n3w-Secret"}, all);
    EXPECT_EQ(one(got, "setAdminPW").rc, "0") << all;
    EXPECT_EQ(one(got, "getAdminPW").value, "<n3w-Secret");
    all.clear();
    got = probe({"setpw", "bri1", std::string(256, 'x')}, all);
    EXPECT_EQ(one(got, "setAdminPW").rc, "-1") << all;
    EXPECT_EQ(one(got, "getAdminPW").value, "<n3w-Secret");

    // The failure table: every object argument of every native null in
    // turn, every instance native for an unknown instance.
    all.clear();
    got = probe({"bri1", "nosuch"}, all, "FailureTable");
    EXPECT_NE(all.find("all passed"), std::string::npos) << all;
    EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
    EXPECT_EQ(one(got, "natives").rc, "85") << all;
    EXPECT_EQ(one(got, "unknown-instance natives").rc, "45") << all;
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
    const std::string writable = canWriteInstRepository() ? "true" : "false";
    const std::string rdbm = isRDBMComponentInstalled() ? "true" : "false";
    probe({"bru1", "1489", addresses, "bru1", "/home/bru1", "bru1", writable, rdbm}, all, "UtilProbe");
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
