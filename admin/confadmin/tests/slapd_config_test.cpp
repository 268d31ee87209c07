// slapd_config_test.cpp - orvslapd started on a configuration whose port,
// suffixes, administrator, database values and schema lists were written
// through CfgAdmin serves what was written: it listens on that port, names
// the added suffix among its naming contexts, takes entries under it and
// finds them again, and accepts the administrator's new password only.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "admin/confadmin/include/cfgadmin.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;
using WEVConfigAdmin::CfgAdmin;

// Proves that a real server accepts what CfgAdmin writes. The fixture's configuration is first
// edited through CfgAdmin, then orvslapd is started on it and questioned with the LDAP
// command-line tools over the port that was written. The order matters: the edits must be complete
// before the launch, and the server must report that it is listening before a client connects.
class SlapdOnCfgAdmin : public SlapdFixture {};

TEST_F(SlapdOnCfgAdmin, ServesTheConfigurationWrittenThroughTheClass) {
  writeConfig();
  const int port = wevtest::freeLoopbackPort();
  const std::string s = WEV_SCHEMA_DIR;
  {
    // Lives in a block of its own, so it is destroyed before the server reads the file.
    CfgAdmin a(config.data(), nullptr);
    ASSERT_EQ(a.getBindStatus(), 0);
    ASSERT_EQ(a.cfg_SetSlapdPort(port), 0);
    // Named strings, because these calls take a writable char pointer.
    std::string added = "o=Added", sample = "o=Example";
    ASSERT_EQ(a.cfg_AddSuffix(added.data()), 0);
    ASSERT_EQ(a.cfg_RemoveSuffix(sample.data()), 0);
    ASSERT_EQ(a.cfg_SetAdminDNPW("cn=manager", "n3wSecret"), 0);
    ASSERT_EQ(a.cfg_ConfigureDatabase("qx7inst", "ldapdb", "dbuser", "dbPass1", "/home/qx7inst", 1), 0);
    // Schema lists taken apart and written again.
    for (int kind : {0, 1}) {
      char** list = nullptr;
      int count = 0;
      ASSERT_EQ(a.cfg_QuerySchemaFiles(kind, &list, &count), 0);
      // Copied before the list is released: cfg_FreeSchemaFiles is called for the strings, and the
      // array is freed separately.
      std::vector<std::string> files(list, list + count);
      a.cfg_FreeSchemaFiles(list);
      free(list);
      ASSERT_FALSE(files.empty());
      for (std::string& f : files) ASSERT_EQ(a.cfg_RemoveSchemaFile(kind, f.data()), 0);
      char** none = nullptr;
      // Once its last file is removed, the query reports 16, LDAP's noSuchAttribute, instead of an
      // empty list.
      EXPECT_EQ(a.cfg_QuerySchemaFiles(kind, &none, &count), 16);
      // Put back in the order they were read.
      for (std::string& f : files) ASSERT_EQ(a.cfg_AddSchemaFile(kind, f.data()), 0);
    }
    ASSERT_EQ(a.cfg_SetSchemaCheck("V3_lenient"), 0);
  }
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string url = " -H ldap://127.0.0.1:" + std::to_string(port);
    std::string out;
    // An empty base with base scope reads the root DSE, where a server names its naming contexts.
    EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL" + url + " -b '' -s base '(objectclass=*)' namingContexts 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_TRUE(contains(out, "namingContexts: o=Added")) << out;
    EXPECT_FALSE(contains(out, "namingContexts: o=Example")) << out;
    const std::string ldif = dir + "/add.ldif";
    // The temporary stream closes at the end of this statement, so ldapadd reads a complete file.
    // The suffix entry comes before its child.
    std::ofstream(ldif) << "dn: o=Added\nobjectclass: top\nobjectclass: organization\no: Added\n\n"
                           "dn: cn=Ann, o=Added\nobjectclass: person\ncn: Ann\nsn: Smith\n";
    EXPECT_EQ(wevtest::runCommand("ldapadd -x" + url + " -D cn=manager -w n3wSecret -f " + ldif + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(wevtest::runCommand(
                  "ldapsearch -x -LLL" + url + " -D cn=manager -w n3wSecret -b o=Added '(sn=Smith)' cn 2>&1", &out),
              0)
        << out;
    EXPECT_TRUE(contains(out, "cn: Ann")) << out;
    // The tool exits with the LDAP result; 49 is invalidCredentials, so cn=root must be refused
    // now that cn=manager is the administrator.
    EXPECT_EQ(wevtest::runCommand("ldapwhoami -x" + url + " -D cn=root -w secret 2>&1", &out), 49) << out;
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

}  // namespace
