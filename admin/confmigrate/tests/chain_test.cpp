// chain_test.cpp - whole migrations: a copy of each earlier release's
// shipped configuration file, changed as an administrator would (ports,
// sizes, a suffix, a plug-in, an environment setting, an audit entry, the
// database and change log, a 4.1 replica or peer, an added schema file),
// carried step by step through the shipped defaults of every later release
// into a new instance's own file, the way the instance migration does it.
// The result is compared with a golden file reviewed by hand (made afresh
// with WEV_UPDATE_GOLDEN set), and every step must report success.
#include "admin/confmigrate/tests/cm_test.h"

#include "ossupport/include/osfiles.h"
#include "security/include/aes_keygen.h"

#include <pwd.h>
#include <sys/stat.h>

namespace {

using cmtest::Strings;
using cmtest::values;
using WEVConfigUtils::CfgUtils;

const std::vector<std::string> kReleases = {"3.2.2", "4.1", "5.1", "5.2", "6.0"};

std::string fileName(const std::string &release) {
  return release == "3.2.2" || release == "4.1" ? "slapd32.conf" : "orvslapd.conf";
}
std::string shipped(const std::string &release) {
  return std::string(WEV_ETC_DIR) + "/SchemaV" + release + "/" + fileName(release);
}
bool oldLayout(const std::string &release) { return release == "3.2.2" || release == "4.1"; }

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Variant {
  const char *name;     // golden file: chain-<name>.ldif
  const char *release;  // release of the backed-up instance
  const char *role;     // "replica", "peer" or "" (4.1 only)
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

class ChainTest : public ::testing::TestWithParam<Variant> {
protected:
  void SetUp() override {
    dir = wevtest::makeTempDir("confmigrate-chain");
    for (const std::string &d : {"/backup", "/backup/etc", "/inst", "/inst/etc", "/tmp"})
      ASSERT_EQ(mkdir((dir + d).c_str(), 0755), 0) << d;
    char *sync = nullptr;
    ASSERT_EQ(createKeyStashFiles((dir + "/inst/etc/orvslapdcfg.ksf").c_str(),
                                  (dir + "/inst/etc/orvslapddir.ksf").c_str(), "confmigrate-chain-seed", &sync),
              0);
    free(sync);
    ASSERT_EQ(setAESKeyData((dir + "/inst/etc/orvslapdcfg.ksf").c_str(), &key), 0);
  }
  void TearDown() override {
    freeAesKeyData(key);
    wevtest::removeTree(dir);
  }

  // The new instance's own file and schema files, as instance creation
  // makes them.
  void writeNewInstance() {
    const std::string etc = dir + "/inst/etc";
    for (const char *f : {"V3.system.at", "V3.system.oc", "V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc",
                          "V3.user.at", "V3.user.oc", "V3.ldapsyntaxes", "V3.matchingrules", "V3.modifiedschema"})
      ASSERT_TRUE(copyFile((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str(), (etc + "/" + f).c_str(), nullptr,
                           nullptr, 0600));
    std::string text = "dn: cn=Configuration\ncn: Configuration\nobjectclass: top\nobjectclass: orv-slapdTop\n"
                       "orv-slapdAdminDN: cn=root\norv-slapdAdminPW: newAdmin1\norv-slapdIpAddress: 127.0.0.1\n"
                       "orv-slapdPort: 4389\norv-slapdPwEncryption: aes256\norv-slapdServerBackend: rdbm\n"
                       "orv-slapdSizeLimit: 500\norv-slapdTimeLimit: 900\norv-slapdVersion: 6.0\n\n"
                       "dn: cn=Front End, cn=Configuration\ncn: Front End\nobjectclass: top\n"
                       "objectclass: orv-slapdFrontEnd\n\n"
                       "dn: cn=SSL, cn=Configuration\ncn: SSL\nobjectclass: top\nobjectclass: orv-slapdConfigEntry\n"
                       "orv-slapdSecurePort: 4636\norv-slapdSecurity: none\n\n"
                       "dn: cn=Admin, cn=Configuration\ncn: Admin\nobjectclass: top\n"
                       "objectclass: orv-slapdConfigEntry\norv-slapdPort: 4538\norv-slapdSecurePort: 4539\n\n"
                       "dn: cn=Schemas, cn=Configuration\ncn: Schemas\nobjectclass: top\nobjectclass: container\n\n"
                       "dn: cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: ORV Directory\nobjectclass: top\n"
                       "objectclass: container\n";
    for (const char *f : {"V3.system.at", "V3.system.oc", "V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc",
                          "V3.user.at", "V3.user.oc", "V3.ldapsyntaxes", "V3.matchingrules"})
      text += "orv-slapdIncludeSchema: " + etc + "/" + f + "\n";
    text += "orv-slapdSchemaAdditions: " + etc + "/V3.modifiedschema\norv-slapdSchemaCheck: V3_lenient\n\n"
            "dn: cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: LDCF Backends\n"
            "objectclass: top\nobjectclass: container\n\n"
            "dn: cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: SchemaDB\n"
            "objectclass: top\nobjectclass: container\norv-slapdSuffix: cn=schema\n\n"
            "dn: cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: RDBM Backends\n"
            "objectclass: top\nobjectclass: container\n\n"
            "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\ncn: Directory\n"
            "objectclass: top\nobjectclass: orv-slapdRdbmBackend\norv-slapdDbAlias: ldapqx7b\n"
            "orv-slapdDbConnections: 10\norv-slapdDbInstance: newinst\norv-slapdDbLocation: /home/newinst\n"
            "orv-slapdDbName: ldapdb\norv-slapdDbUserID: newinst\norv-slapdDbUserPW: newDbPw1\n"
            "orv-slapdPlugin: database libsqlstore.so rdbm_backend_init\norv-slapdSuffix: cn=localhost\n\n"
            "dn: cn=Replication, cn=Configuration\ncn: Replication\nobjectclass: top\n"
            "objectclass: orv-slapdConfigEntry\n\n"
            "dn: cn=Log Management, cn=Configuration\ncn: Log Management\nobjectclass: top\n"
            "objectclass: container\n\n"
            "dn: cn=ORVSLAPD, cn=Log Management, cn=Configuration\ncn: ORVSLAPD\nobjectclass: top\n"
            "objectclass: orv-slapdLogConfig\norv-slapdLog: " + dir + "/inst/logs/orvslapd.log\n\n"
            "dn: cn=Audit, cn=Log Management, cn=Configuration\ncn: Audit\nobjectclass: top\n"
            "objectclass: orv-auditConfig\norv-audit: FALSE\norv-auditVersion: 3\norv-slapdLog: " + dir +
            "/inst/logs/audit.log\n\n"
            "dn: cn=Admin Audit, cn=Log Management, cn=Configuration\ncn: Admin Audit\nobjectclass: top\n"
            "objectclass: orv-auditConfig\norv-audit: FALSE\n\n";
    cmtest::writeText(etc + "/orvslapd.conf", text);
  }

  // The backed-up instance's file: the release's defaults as the
  // administrator changed them.
  std::string writeBackup(const Variant &v) {
    const std::string release = v.release;
    const std::string path = dir + "/backup/etc/" + fileName(release);
    std::string text = wevtest::readFile(shipped(release));
    cmtest::writeText(path, text);
    const std::string node = oldLayout(release) ? "cn=ORV Kestrumar, cn=Schemas, cn=Configuration"
                                                : "cn=ORV Directory, cn=Schemas, cn=Configuration";
    const std::string rdbm = "cn=Directory, cn=RDBM Backends, " + node;
    const std::string schemaDb = "cn=SchemaDB, cn=LDCF Backends, " + node;
    const std::string clog = "cn=Change Log, cn=RDBM Backends, " + node;
    CfgUtils cu(path.c_str(), nullptr);
    auto ok = [](int rc) { EXPECT_EQ(rc, 0); };
    const char *top = "cn=Configuration";
    ok(cu.setValue(top, "orv-slapdPort", "1389"));
    ok(cu.setValue(top, "orv-slapdSizeLimit", "1000"));
    ok(cu.setValue(top, "orv-slapdSysLogLevel", "h"));
    ok(cu.setValue("cn=SSL, cn=Configuration", "orv-slapdSecurity", "SSL"));
    ok(cu.addValue("cn=Front End, cn=Configuration", "orv-slapdSetenv", "MYVAR=1"));
    ok(cu.addValue(rdbm.c_str(), "orv-slapdSuffix", "o=sample"));
    ok(cu.addValue(rdbm.c_str(), "orv-slapdPlugin", "preoperation libpwdcheck.so pwdCheckInit"));
    ok(cu.setValue(rdbm.c_str(), "orv-slapdDbConnections", "20"));
    ok(cu.addValue(node.c_str(), "orv-slapdIncludeSchema", "/home/old/etc/my.at"));
    if (release != "3.2.2") {
      for (auto [attr, value] : std::vector<std::pair<const char *, const char *>>{
               {"orv-slapdDbName", "olddb"}, {"orv-slapdDbAlias", "oldalias"}, {"orv-slapdDbInstance", "oldinst"},
               {"orv-slapdDbUserID", "olduser"}, {"orv-slapdDbUserPW", "OldDbPw1"},
               {"orv-slapdDbLocation", "/home/oldinst"}})
        ok(cu.setValue(rdbm.c_str(), attr, value));
    }
    // The change log: its back end and a change-log line in each back end.
    const std::string clogLine = "preoperation /usr/ldap/lib/libchangelog.so CLInit cn=changelog";
    ok(cu.addEntry(clog.c_str(), "Change Log", "top", "orv-slapdRdbmBackend"));
    ok(cu.addValue(clog.c_str(), "orv-slapdPlugin", clogLine.c_str()));
    ok(cu.addValue(clog.c_str(), "orv-slapdPlugin", "database librdbm.so rdbm_backend_init"));
    ok(cu.addValue(clog.c_str(), "orv-slapdSuffix", "cn=changelog"));
    ok(cu.addValue(clog.c_str(), "orv-slapdChangeLogMaxEntries", "5000"));
    ok(cu.addValue(rdbm.c_str(), "orv-slapdPlugin", clogLine.c_str()));
    ok(cu.addValue(schemaDb.c_str(), "orv-slapdPlugin", clogLine.c_str()));
    // Audit: 5.2 ships the entry, the earlier releases have it added.
    const char *audit = "cn=Audit, cn=Configuration";
    if (release != "5.2") {
      ok(cu.addEntry(audit, "Audit", "top", "orv-auditConfig"));
      ok(cu.addValue(audit, "orv-auditVersion", "1"));
      ok(cu.addValue(audit, "orv-slapdLog", "/old/logs/audit.log"));
    }
    ok(cu.setValue(audit, "orv-audit", "TRUE"));
    ok(cu.addValue(audit, "orv-auditBind", "TRUE"));
    if (release == "5.2") {
      ok(cu.setValue("cn=Admin Audit, cn=Configuration", "orv-audit", "TRUE"));
      ok(cu.setValue("cn=Admin, cn=Configuration", "orv-slapdPort", "3600"));
    }
    const char *master = "cn=Master Server, cn=Configuration";
    if (std::string(v.role) == "replica" || std::string(v.role) == "peer") {
      ok(cu.addEntry(master, "Master Server", "top", "orv-slapdReplication"));
      const bool replica = std::string(v.role) == "replica";
      ok(cu.addValue(master, replica ? "orv-slapdMasterDN" : "orv-slapdPeerDN", "cn=supplier"));
      ok(cu.addValue(master, replica ? "orv-slapdMasterPW" : "orv-slapdPeerPW", "supplierPw1"));
      if (replica)
        ok(cu.addValue(master, "orv-slapdMasterReferral", "ldap://master.example:389"));
    }
    cmtest::writeText(dir + "/backup/etc/my.at", "attributetypes=( 1.3.6.1.4.1.32473.99.1 NAME 'myAttr' EQUALITY caseIgnoreMatch "
                     "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n");
    return path;
  }

  // One step, as the instance migration runs it; the merged file of every
  // step but the last is the next step's working copy.
  void step(const std::string &from, const std::string &to) {
    SCOPED_TRACE(from + " -> " + to);
    const std::string work = dir + "/tmp/config.copy";
    const std::string old = dir + "/tmp/old.conf";
    const std::string target = dir + "/tmp/" + fileName(to);
    const std::string newTemplate = to == "6.0" ? dir + "/inst/etc/orvslapd.conf" : shipped(to);
    ASSERT_TRUE(copyFile(shipped(from).c_str(), old.c_str(), nullptr, nullptr, 0600));
    ASSERT_TRUE(copyFile(newTemplate.c_str(), target.c_str(), nullptr, nullptr, 0600));
    {
      ConfigFile working(work, nullptr), defaults(old, nullptr), merged(target, to == "6.0" ? key : nullptr);
      ASSERT_EQ(working.getDns(), 0);
      ASSERT_EQ(defaults.getDns(), 0);
      ASSERT_TRUE(working.compareConfigFiles(&defaults));
      ASSERT_EQ(merged.getDns(), 0);
      if (to == "6.0") {
        // The database and the change log are kept: only the change-log
        // plug-in lines are re-pointed at the current ones.
        EXPECT_EQ(working.editCLInfo(), 0);
      }
      EXPECT_TRUE(merged.mergeConfigFiles(&working, to.c_str()));
    }
    if (to != "6.0") {
      unlink(work.c_str());
      ASSERT_TRUE(copyFile(target.c_str(), work.c_str(), nullptr, nullptr, 0600));
    }
  }

  std::string dir;
  aes_key_data *key = nullptr;
};

TEST_P(ChainTest, CarriesTheAdministratorsChangesIntoTheNewInstance) {
  const Variant v = GetParam();
  writeNewInstance();
  const std::string backup = writeBackup(v);
  ASSERT_TRUE(copyFile(backup.c_str(), (dir + "/tmp/config.copy").c_str(), nullptr, nullptr, 0600));
  size_t first = 0;
  while (kReleases[first] != v.release)
    ++first;
  for (size_t i = first; i + 1 < kReleases.size(); ++i) {
    step(kReleases[i], kReleases[i + 1]);
    if (HasFatalFailure())
      return;
  }

  ConfigFile result(dir + "/tmp/orvslapd.conf", key);
  ASSERT_EQ(result.getDns(), 0);
  char **missing = nullptr, **copied = nullptr;
  std::string src = dir + "/backup";
  const struct passwd *me = getpwuid(getuid());
  EXPECT_EQ(result.checkSchemaFiles(src.data(), (dir + "/inst/etc").c_str(), me ? me->pw_name : nullptr, &missing,
                                    &copied),
            0);
  EXPECT_EQ(missing, nullptr);
  ASSERT_NE(copied, nullptr);
  EXPECT_STREQ(copied[0], "my.at");
  EXPECT_EQ(copied[1], nullptr);
  result.freeParamVals(copied);
  EXPECT_EQ(wevtest::readFile(dir + "/inst/etc/my.at"), wevtest::readFile(dir + "/backup/etc/my.at"));

  // No password is in the clear in the file; the dump reads them with the
  // instance's key data.
  const std::string stored = wevtest::readFile(dir + "/tmp/orvslapd.conf");
  for (const char *pw : {"OldDbPw1", "supplierPw1", "newAdmin1"})
    EXPECT_EQ(stored.find(pw), std::string::npos) << pw;

  // The server's tools read the result (general settings, logs, schema
  // files, back ends and their suffixes, the master-server entry). The
  // server loads schema files of its own names only, so the copy it reads
  // goes without the administrator's file.
  const std::string readable = dir + "/tmp/readable.conf";
  ASSERT_TRUE(copyFile((dir + "/tmp/orvslapd.conf").c_str(), readable.c_str(), nullptr, nullptr, 0600));
  {
    CfgUtils cu(readable.c_str(), key);
    EXPECT_EQ(cu.delOneValue("CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION", "orv-slapdIncludeSchema",
                             (dir + "/inst/etc/my.at").c_str()),
              0);
  }
  std::string out;
  const char *bin = getenv("WEV_BUILD_BIN");
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(wevtest::runCommand(std::string(bin) + "/confmigrate_read " + readable + " " + dir +
                                    "/inst/etc/orvslapdcfg.ksf " + dir + "/read.log 2>&1",
                                &out),
            0);
  EXPECT_NE(out.find("rc=0\n"), std::string::npos) << out << wevtest::readFile(dir + "/read.log");

  const std::string text = replaceAll(cmtest::dump(result), dir, "<dir>");
  const std::string golden = std::string(WEV_CONFMIGRATE_GOLDEN) + "/chain-" + v.name + ".ldif";
  if (getenv("WEV_UPDATE_GOLDEN"))
    cmtest::writeText(golden, text);
  EXPECT_EQ(text, wevtest::readFile(golden)) << golden;
}

INSTANTIATE_TEST_SUITE_P(EveryRelease, ChainTest,
                         ::testing::Values(Variant{"3.2.2", "3.2.2", ""}, Variant{"4.1-replica", "4.1", "replica"},
                                           Variant{"4.1-peer", "4.1", "peer"}, Variant{"5.1", "5.1", ""},
                                           Variant{"5.2", "5.2", ""}),
                         [](const ::testing::TestParamInfo<Variant> &info) {
                           std::string n = info.param.name;
                           for (char &c : n)
                             if (c == '.' || c == '-')
                               c = '_';
                           return n;
                         });

} // namespace
