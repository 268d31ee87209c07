// settings_server_test.cpp - the instance settings tools on a real
// instance made by instcreate in a sandbox with an installation of the
// build: after portset, adminpwset, suffixadd and schemaattach its server
// and its administration daemon listen on the new ports and take the new
// administrator password and not the old one, the server serves the new
// suffix and shows the attached definitions; after
// stashgen with the instance's seed and salt it decrypts the passwords
// stored before, and not with another seed; after hostset it answers on the
// new address only.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/tests/served_instance.h"
#include "admin/tools/tests/tool_run.h"
#include "security/include/aes_keydata.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tooltest::run;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

const std::string kHome = tooltest::kServedHome;

std::string ldap(const std::string &command) {
  std::string out;
  const int rc = wevtest::runCommand(command + " 2>&1", &out);
  return std::to_string(rc) + ":" + out;
}

TEST(SettingsOnAServer, TheServerFollowsTheChangedSettings) {
  tooltest::withServedInstance([] {
    // Entries' passwords stored encrypted with the directory key.
    ASSERT_EQ(CfgInst("inst1", nullptr, true).setSlapdPwEncryption("aes256"), 0);

    // A schema file of its own directory (the server takes schema files
    // by the names of its own).
    ASSERT_EQ(wevtest::runCommand("mkdir -p /home/inst1/extra && chown inst1: /home/inst1/extra"), 0);
    setuptest::writeFile("/home/inst1/extra/V3.user.oc",
                         "objectclasses=( 1.3.6.1.4.1.32473.7.1 NAME 'wevToolsTestClass' DESC 'tools test' "
                         "SUP top AUXILIARY MAY description )\n");
    ASSERT_EQ(wevtest::runCommand("chown inst1: /home/inst1/extra/V3.user.oc"), 0);

    // The settings, each through its tool.
    tooltest::Result r = run("portset", {"-I", "inst1", "-n", "-p", "1489", "-a", "13638"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("adminpwset", {"-I", "inst1", "-n"}, "");
    EXPECT_EQ(r.status, 89) << r.err;
    r = run("adminpwset", {"-I", "inst1"}, "New-adm-pw9\n1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("suffixadd", {"-I", "inst1", "-n", "-s", "o=sample"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("schemaattach", {"-I", "inst1", "-n", "-s", "/home/inst1/extra/V3.user.oc"});
    ASSERT_EQ(r.status, 0) << r.err;

#if defined(__SANITIZE_ADDRESS__)
    ASSERT_EQ(wevtest::runCommand("/usr/sbin/setcap -r " + setuptest::kInstall + "/sbin/orvslapd"), 0);
    const std::string lib = getenv("WEV_BUILD_LIB");
    setenv("LD_LIBRARY_PATH", (lib + "/rdbm:" + lib).c_str(), 1);
#endif
    tooltest::StopServer stopServer{"inst1"};
    const std::string config = kHome + "/etc/orvslapd.conf";
    const char *extra[] = {"-d", "0", "-f", config.c_str()};
    ASSERT_EQ(ServerInstanceRepository().startInstance("inst1", 4, extra, true), 0);
    ASSERT_TRUE(tooltest::waitServing(1489)) << wevtest::readFile(kHome + "/logs/orvslapd.log");
    EXPECT_NE(wevtest::runCommand("ldapsearch -x -H ldap://127.0.0.1:1389 -b '' -s base >/dev/null 2>&1"), 0)
        << "the old port still answers";

    const std::string url = "-H ldap://127.0.0.1:1489";
    EXPECT_EQ(ldap("ldapwhoami -x " + url + " -D cn=root -w New-adm-pw9").substr(0, 2), "0:");
    EXPECT_NE(ldap("ldapwhoami -x " + url + " -D cn=root -w Adm-pw-1234").substr(0, 2), "0:");

    // The administration daemon on the new port, taking the new
    // password and not the old one; servctl and xoprequest through it.
    {
      const std::string pidFile = kHome + "/tmp/adminsvcd.pid";
      const tooltest::Result started = run("adminsvcd", {"-I", "inst1"});
      ASSERT_EQ(started.status, 0) << started.err;
      struct StopDaemon {
        std::string pidFile;
        ~StopDaemon() {
          const int p = std::atoi(wevtest::readFile(pidFile).c_str());
          if (p > 0 && kill(p, 0) == 0) kill(p, SIGTERM);
        }
      } stopDaemon{pidFile};
      // The daemon serves administrators only (and no "who am I"): its
      // root DSE bound as the administrator.
      const std::string admin = "-H ldap://127.0.0.1:13638";
      const auto rootDse = [&](const std::string &pw) {
        return ldap("ldapsearch -LLL -x " + admin + " -D cn=root -w " + pw +
                    " -b '' -s base '(objectclass=*)' admindaemon-port");
      };
      // Until the daemon answers there.
      std::string root;
      wevtest::waitFor([&] { return (root = rootDse("New-adm-pw9")).substr(0, 2) == "0:"; }, std::chrono::seconds(60));
      EXPECT_NE(root.find("admindaemon-port: 13638"), std::string::npos) << root << started.err;
      EXPECT_EQ(rootDse("Adm-pw-1234").substr(0, 3), "49:");
      EXPECT_NE(wevtest::runCommand("ldapsearch -x -H ldap://127.0.0.1:13538 -D cn=root -w New-adm-pw9 -b '' -s "
                                    "base >/dev/null 2>&1"),
                0)
          << "the daemon still answers on the old port";
      // The user type of the administrator.
      tooltest::Result t = run(
          "xoprequest", {"-h", "127.0.0.1", "-p", "13638", "-D", "cn=root", "-w", "New-adm-pw9", "-op", "getusertype"});
      EXPECT_EQ(t.status, 0) << t.err;
      EXPECT_NE(t.out.find("User    : root_administrator"), std::string::npos) << t.out;
      // The daemon's own stop: it goes without an answer.
      const int daemon = std::atoi(wevtest::readFile(pidFile).c_str());
      ASSERT_GT(daemon, 0);
      t = run("servctl", {"-h", "127.0.0.1", "-p", "13638", "-D", "cn=root", "-w", "New-adm-pw9",
                                             "admstop"});
      EXPECT_EQ(t.status, 0) << t.err;
      EXPECT_EQ(t.err, "Admin stop operation succeeded\n");
      EXPECT_TRUE(wevtest::waitFor([&] { return kill(daemon, 0) != 0; })) << "adminsvcd still runs";
    }

    const std::string schema =
        ldap("ldapsearch -LLL -x " + url + " -b cn=schema -s base '(objectclass=*)' objectclasses");
    EXPECT_NE(schema.find("NAME 'wevToolsTestClass'"), std::string::npos) << schema.substr(0, 2000);

    const std::string added =
        ldap("printf 'dn: o=sample\\nobjectclass: top\\nobjectclass: organization\\no: sample\\n' | ldapadd -x " +
             url + " -D cn=root -w New-adm-pw9");
    EXPECT_EQ(added.substr(0, 2), "0:") << added;
    const std::string found = ldap("ldapsearch -LLL -x " + url + " -b o=sample -s base '(objectclass=*)' o");
    EXPECT_NE(found.find("o: sample"), std::string::npos) << found;

    // An entry whose password is stored encrypted with the directory key.
    const std::string person =
        ldap("printf 'dn: cn=p1,o=sample\\nobjectclass: person\\ncn: p1\\nsn: p\\nuserpassword: P1-secret\\n' | "
             "ldapadd -x " + url + " -D cn=root -w New-adm-pw9");
    ASSERT_EQ(person.substr(0, 2), "0:") << person;
    const std::string bindP1 = "ldapwhoami -x " + url + " -D cn=p1,o=sample -w P1-secret";
    ASSERT_EQ(ldap(bindP1).substr(0, 2), "0:");
    const std::string stored = ldap("ldapsearch -LLL -x " + url +
                                    " -D cn=root -w New-adm-pw9 -b cn=p1,o=sample -s base userpassword");
    EXPECT_EQ(stored.find("P1-secret"), std::string::npos) << stored;

    // The directory key regenerated: from another seed the stored
    // password no longer decrypts; from the instance's seed and salt it
    // does again.
    const std::string etc = kHome + "/etc";
    std::string salt;
    {
      aes_key_data *kd = nullptr;
      ASSERT_EQ(setAESKeyData((etc + "/orvslapddir.ksf").c_str(), &kd), 0);
      salt = kd->cryptoSalt;
      freeAesKeyData(kd);
    }
    const auto stop = [&] {
      ASSERT_EQ(ServerInstanceRepository().stopInstance("inst1", true), 0);
    };
    const auto start = [&] {
      ASSERT_EQ(ServerInstanceRepository().startInstance("inst1", 4, extra, true), 0);
      ASSERT_TRUE(tooltest::waitServing(1489)) << wevtest::readFile(kHome + "/logs/orvslapd.log");
    };
    ASSERT_NO_FATAL_FAILURE(stop());
    r = run("stashgen", {"-n", "-s", salt, "-e", "another-seed-0123456", "-l", etc});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ldap(bindP1).substr(0, 3), "49:") << "bound with a key from another seed";
    ASSERT_NO_FATAL_FAILURE(stop());
    r = run("stashgen", {"-n", "-s", salt, "-e", "seed-of-inst1-0123456789", "-l", etc});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ldap(bindP1).substr(0, 2), "0:") << wevtest::readFile(kHome + "/logs/orvslapd.log");

    // Another listen address: the server answers there and nowhere else.
    ASSERT_NO_FATAL_FAILURE(stop());
    ASSERT_EQ(wevtest::runCommand("ip addr add 127.0.0.2/32 dev lo"), 0);
    r = run("hostset", {"-I", "inst1", "-n", "-i", "127.0.0.2"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ServerInstanceRepository().startInstance("inst1", 4, extra, true), 0);
    ASSERT_TRUE(tooltest::waitServing(1489, "127.0.0.2")) << wevtest::readFile(kHome + "/logs/orvslapd.log");
    EXPECT_NE(wevtest::runCommand("ldapsearch -x -H ldap://127.0.0.1:1489 -b '' -s base >/dev/null 2>&1"), 0)
        << "the server still listens on the old address";
  });
}

} // namespace
