// cfginst_test.cpp - the per-instance configuration facade in a sandbox
// with an empty /opt/ORV: each outcome of its construction, the instance's
// own file and key stash against a file named by the caller, and every
// forwarding member beside CfgAdmin on a copy of the same file (the same
// answers in the same order), and an unusable object that touches no file.
#include "admin/instance/include/cfginst.h"

#include "admin/confadmin/include/cfgadmin.h"
#include "admin/confadmin/tests/confadmin_env.h"
#include "admin/instance/include/instutils.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using WEVConfigAdmin::CfgAdmin;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

const char kName[] = "inst1";
const char kLocation[] = "/opt/ORV/loc";
const char kEtc[] = "/opt/ORV/loc/wevslapd-inst1/etc";
const char kConf[] = "/opt/ORV/loc/wevslapd-inst1/etc/orvslapd.conf";
const char kStash[] = "/opt/ORV/loc/wevslapd-inst1/etc/orvslapdcfg.ksf";
const char kDirStash[] = "/opt/ORV/loc/wevslapd-inst1/etc/orvslapddir.ksf";

std::string take(char *text) {
  std::string out = text ? text : "<null>";
  free(text);
  return out;
}

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

struct Stamp {
  std::string text;
  struct timespec mtime;
};
Stamp stampOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {wevtest::readFile(path), st.st_mtim};
}
bool same(const Stamp &a, const Stamp &b) {
  return a.text == b.text && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// In the sandbox: the repository with inst1 at /opt/ORV/loc, its etc
// directory with both key stash files, and its configuration written with
// the stash's key data (the administrator's password encoded). `body` gets
// that key data.
void withInstance(const std::function<void(aes_key_data *)> &body, bool withBase = true) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV"};
  box.run([&] {
    ASSERT_EQ(wevtest::runCommand("getent group wevldap >/dev/null || groupadd wevldap"), 0);
    if (!withBase) {
      body(nullptr);
      return;
    }
    ASSERT_EQ(mkdir("/opt/ORV/ldap", 0755), 0);
    {
      ServerInstanceRepository r;
      ASSERT_EQ(r.addServerInstance(kName, kLocation, "6.0", "the test's instance"), 0);
    }
    ASSERT_EQ(wevtest::runCommand(std::string("mkdir -p ") + kEtc), 0);
    char *sync = nullptr;
    ASSERT_EQ(createKeyStashFiles(kStash, kDirStash, "cfginst-test-seed", &sync), 0);
    free(sync);
    aes_key_data *kd = nullptr;
    ASSERT_EQ(setAESKeyData(kStash, &kd), 0);
    {
      catest::ConfigFile file(catest::sampleEntries(), kd);
      ASSERT_NO_FATAL_FAILURE(writeFile(kConf, file.text()));
    }
    body(kd);
    freeAesKeyData(kd);
  });
}

// What the members of an unusable object answer and write.
void expectUnusable(CfgInst &o) {
  EXPECT_EQ(o.getConfigFile(), nullptr);
  EXPECT_EQ(o.setSlapdPort(389), 80);
  int port = -5;
  EXPECT_EQ(o.getSlapdPort(&port), 80);
  EXPECT_EQ(port, -5);
  EXPECT_FALSE(o.isProxyServer());
  EXPECT_TRUE(o.isReservedSuffix("o=anything"));
}

TEST(CfgInstConstruction, OutcomeTable) {
  // A null name; an instance on a machine whose repository cannot be made.
  withInstance(
      [](aes_key_data *) {
        {
          CfgInst o(nullptr, nullptr, true);
          EXPECT_EQ(o.getBindStatus(), 80);
          expectUnusable(o);
          EXPECT_NE(catest::debugText().find(
                        "CfgInst::setSlapdPort: Cannot get successfully instantiate CfgInstance class\n"),
                    std::string::npos);
        }
        CfgInst o(kName, nullptr, true);
        EXPECT_EQ(o.getBindStatus(), 80);
        expectUnusable(o);
        EXPECT_NE(access("/opt/ORV/ldap", F_OK), 0) << "nothing made";
      },
      false);
  withInstance([](aes_key_data *) {
    // Not registered: without a file, and with a file (which is not opened).
    const Stamp before = stampOf(kConf);
    {
      CfgInst o("other", nullptr, true);
      EXPECT_EQ(o.getBindStatus(), 80);
      expectUnusable(o);
    }
    {
      CfgInst o("other", kConf, false);
      EXPECT_EQ(o.getBindStatus(), 80) << "a failure, not 0, for the callers that read only the status";
      expectUnusable(o);
      EXPECT_EQ(o.setAdminDN("cn=changed"), 80);
    }
    EXPECT_TRUE(same(before, stampOf(kConf)));

    // The instance's file and stash: usable, bound, the password decoded.
    {
      CfgInst o(kName, nullptr, true);
      ASSERT_EQ(o.getBindStatus(), 0);
      char *a = o.getConfigFile();
      char *b = o.getConfigFile();
      ASSERT_NE(a, nullptr);
      EXPECT_NE(a, b) << "a new copy each time";
      EXPECT_STREQ(a, kConf);
      a[0] = 'X';
      EXPECT_EQ(take(o.getConfigFile()), kConf);
      free(a);
      free(b);
      char *pw = nullptr;
      EXPECT_EQ(o.getAdminPW(&pw), 0);
      EXPECT_EQ(take(pw), "FirstAdminPw");
    }

    // A file named by the caller is opened, with the instance's stash.
    const std::string other = std::string(kLocation) + "/copy.conf";
    ASSERT_NO_FATAL_FAILURE(writeFile(other, wevtest::readFile(kConf)));
    {
      CfgAdmin direct(const_cast<char *>(other.c_str()), nullptr);
      ASSERT_EQ(direct.cfg_SetSlapdPort(1389), 0);
    }
    {
      CfgInst o(kName, other.c_str(), true);
      ASSERT_EQ(o.getBindStatus(), 0);
      EXPECT_EQ(take(o.getConfigFile()), other);
      int port = 0;
      EXPECT_EQ(o.getSlapdPort(&port), 0);
      EXPECT_EQ(port, 1389);
      char *pw = nullptr;
      EXPECT_EQ(o.getAdminPW(&pw), 0);
      EXPECT_EQ(take(pw), "FirstAdminPw");
    }

    // Without the stash: the key stash's own code and an unusable object;
    // not asked for, no stash is read and the object works without key data.
    ASSERT_EQ(rename(kStash, (std::string(kStash) + ".away").c_str()), 0);
    {
      aes_key_data *none = nullptr;
      const int stashRc = setAESKeyData(kStash, &none);
      ASSERT_NE(stashRc, 0);
      CfgInst o(kName, nullptr, true);
      EXPECT_EQ(o.getBindStatus(), stashRc);
      expectUnusable(o);
    }
    {
      CfgInst o(kName, nullptr, false);
      EXPECT_EQ(o.getBindStatus(), 0);
      CfgAdmin keyless(const_cast<char *>(kConf), nullptr);
      char *mine = nullptr, *theirs = nullptr;
      const int rcMine = o.getAdminPW(&mine), rcTheirs = keyless.cfg_GetAdminPW(&theirs);
      EXPECT_EQ(rcMine, rcTheirs);
      const std::string m = take(mine), t = take(theirs);
      EXPECT_EQ(m, t);
      EXPECT_NE(m, "FirstAdminPw") << "no key data, no clear password";
    }
    ASSERT_EQ(rename((std::string(kStash) + ".away").c_str(), kStash), 0);

    // A missing configuration file: usable, with the administrator's code.
    const std::string missing = std::string(kLocation) + "/none.conf";
    {
      CfgInst o(kName, missing.c_str(), true);
      CfgAdmin direct(const_cast<char *>(missing.c_str()), nullptr);
      EXPECT_NE(o.getBindStatus(), 0);
      EXPECT_EQ(o.getBindStatus(), direct.getBindStatus());
      EXPECT_EQ(take(o.getConfigFile()), missing);
      int a = 0, b = 0;
      EXPECT_EQ(o.getSlapdPort(&a), direct.cfg_GetSlapdPort(&b));
    }

    // A registered instance whose paths cannot be derived (its location
    // gone from the repository): the repository's code, unusable; with a
    // file named, the stash path fails the same way.
    int pathRc = 0;
    {
      ServerInstanceRepository r;
      char *dn = r.constructInstanceDN(kName);
      ASSERT_EQ(r.removeInstAttribute(dn, "wev-instanceLocation"), 0);
      free(dn);
      char *path = nullptr;
      pathRc = r.getInstanceFilePath(kName, 0, &path);
      ASSERT_NE(pathRc, 0);
    }
    {
      CfgInst o(kName, nullptr, false);
      EXPECT_EQ(o.getBindStatus(), pathRc);
      expectUnusable(o);
    }
    {
      CfgInst o(kName, other.c_str(), true);
      EXPECT_EQ(o.getBindStatus(), pathRc);
      expectUnusable(o);
      EXPECT_NE(catest::debugText().find(
                    "CfgInst::CfgInst:  Unable to get the instance specific dir keystash file path.\n"),
                std::string::npos);
    }
    EXPECT_NE(catest::debugText().find("CfgInst::CfgInst: Cannot get the config file path for inst1.\n"),
              std::string::npos);
  });
}

TEST(CfgInstConstruction, ReservedDNsNeedNoObject) {
  char **a = CfgInst::getReservedDNs();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, CfgInst::getReservedDNs());
  EXPECT_EQ(a, CfgAdmin::cfg_GetReservedDNs());
}

// ---- every forwarding member beside CfgAdmin ----

char gUnset[] = "unset";
char *const kUnsetText = gUnset;
char **const kUnsetList = reinterpret_cast<char **>(&gUnset);

// The output arguments of one call, shown with its result and released.
struct Ctx {
  char *s[4] = {kUnsetText, kUnsetText, kUnsetText, kUnsetText};
  int n[2] = {-7, -7};
  char **list = kUnsetList;
  int count = -7;

  std::string outputs() {
    std::string out;
    for (char *&p : s) {
      if (p == kUnsetText) continue;
      out += p ? std::string(" '") + p + "'" : std::string(" null");
      free(p);
      p = kUnsetText;
    }
    for (int &v : n) {
      if (v != -7) out += " " + std::to_string(v);
      v = -7;
    }
    if (list != kUnsetList) {
      out += " [";
      for (int i = 0; list && i < count; ++i) {
        out += std::string(list[i]) + ";";
        free(list[i]);
      }
      out += "]";
      free(list);
      list = kUnsetList;
    }
    if (count != -7) out += " #" + std::to_string(count);
    count = -7;
    return out;
  }
  std::string show(int rc) { return std::to_string(rc) + outputs(); }
  std::string show(bool b) { return (b ? "true" : "false") + outputs(); }
};

struct Row {
  const char *name;
  const char *unusable;
  std::function<std::string(CfgInst &, Ctx &)> facade;
  std::function<std::string(CfgAdmin &, Ctx &)> admin;
};

#define FWD(unusable, member, op, ...)                                                           \
  Row {                                                                                          \
    #member, unusable, [](CfgInst &o, Ctx &c) { return c.show(o.member(__VA_ARGS__)); },        \
        [](CfgAdmin &a, Ctx &c) { return c.show(a.op(__VA_ARGS__)); }                           \
  }
// The free members, each after the query whose list it releases.
#define FREE(member, op, query, aquery, ...)                                                     \
  Row {                                                                                          \
    #member, "80",                                                                               \
        [](CfgInst &o, Ctx &c) {                                                                 \
          char **l = nullptr;                                                                    \
          int n = 0;                                                                             \
          o.query(__VA_ARGS__ &l, &n);                                                           \
          const int rc = o.member(l);                                                            \
          free(l);                                                                               \
          return c.show(rc);                                                                     \
        },                                                                                       \
        [](CfgAdmin &a, Ctx &c) {                                                                \
          char **l = nullptr;                                                                    \
          int n = 0;                                                                             \
          a.aquery(__VA_ARGS__ &l, &n);                                                          \
          const int rc = a.op(l);                                                                \
          free(l);                                                                               \
          return c.show(rc);                                                                     \
        }                                                                                        \
  }

char *w(const char *s) { return const_cast<char *>(s); }

std::vector<Row> rows() {
  using catest::kAdminSecret;
  using catest::kClogSecret;
  using catest::kDbSecret;
  return {
      FWD("false", isDatabaseConfigured, cfg_IsDatabaseConfigured),
      FWD("false", isChangeLogConfigured, cfg_IsChangeLogConfigured),
      FWD("false", isDBInstanceConfigured, cfg_IsDBInstanceConfigured),
      FWD("80", setLogFile, cfg_SetLogFile, "/logs/newtools.log", 7),
      FWD("80", getLogFile, cfg_GetLogFile, &c.s[0], 7),
      FWD("80", querySchemaFiles, cfg_QuerySchemaFiles, 0, &c.list, &c.count),
      FWD("80", removeSchemaFile, cfg_RemoveSchemaFile, 0, w("/schema/V3.system.oc")),
      FWD("80", addSchemaFile, cfg_AddSchemaFile, 1, w("/schema/V3.user.at")),
      FREE(freeSchemaFiles, cfg_FreeSchemaFiles, querySchemaFiles, cfg_QuerySchemaFiles, 1,),
      FWD("80", addSuffix, cfg_AddSuffix, w("o=Added")),
      FWD("80", removeSuffix, cfg_RemoveSuffix, w("o=Example")),
      FWD("80", setSlapdCryptoSync, cfg_SetSlapdCryptoSync, "c3luYzE="),
      FWD("80", getSlapdCryptoSync, cfg_GetSlapdCryptoSync, &c.s[0]),
      FWD("80", configureDBInstance, cfg_ConfigureDBInstance, "qxinst"),
      FWD("80", unconfigureDBInstance, cfg_UnconfigureDBInstance),
      FWD("80", configureDatabase, cfg_ConfigureDatabase, "qxinst", "DIRDB", "qxuser", kDbSecret, "/var/db", 1),
      FWD("80", unconfigureDatabase, cfg_UnconfigureDatabase),
      FWD("80", configureChangeLog, cfg_ConfigureChangeLog, "qxinst", "CLOGDB", "qxuser", kClogSecret, 100, 3600,
          "CLOGA"),
      FWD("80", unconfigureChangeLog, cfg_UnconfigureChangeLog),
      FWD("80", removeDbAlias, cfg_RemoveDbAlias),
      FWD("80", setDbAlias, cfg_SetDbAlias, "ALIAS1"),
      FWD("80", getDbAlias, cfg_GetDbAlias, &c.s[0]),
      FWD("80", setDbName, cfg_SetDbName, "DBNAME2"),
      FWD("80", getDbName, cfg_GetDbName, &c.s[0]),
      FWD("80", getDbUserId, cfg_GetDbUserId, &c.s[0]),
      FWD("80", getDbUserPW, cfg_GetDbUserPW, &c.s[0]),
      FWD("80", setDbUserPW, cfg_SetDbUserPW, kDbSecret),
      FWD("80", getDbLocation, cfg_GetDbLocation, &c.s[0]),
      FWD("false", isUTF8, cfg_IsUTF8),
      FWD("false", isProxyServer, cfg_IsProxyServer),
      FWD("80", setChngLogMaxEntries, cfg_SetChngLogMaxEntries, 500),
      FWD("80", setChngLogAge, cfg_SetChngLogAge, 7200),
      FWD("80", setSlapdPort, cfg_SetSlapdPort, 3891),
      FWD("80", getSlapdPort, cfg_GetSlapdPort, &c.n[0]),
      FWD("80", setSlapdSecurePort, cfg_SetSlapdSecurePort, 6361),
      FWD("80", getSlapdSecurePort, cfg_GetSlapdSecurePort, &c.n[0]),
      FWD("80", setDaemonPort, cfg_SetDaemonPort, 3548),
      FWD("80", getDaemonPort, cfg_GetDaemonPort, &c.n[0]),
      FWD("80", setDaemonSecurePort, cfg_SetDaemonSecurePort, 3549),
      FWD("80", getDaemonSecurePort, cfg_GetDaemonSecurePort, &c.n[0]),
      FWD("80", getSlapdIPAddresses, cfg_GetSlapdIPAddresses, &c.list, &c.count),
      FWD("80", addSlapdIPAddress, cfg_AddSlapdIPAddress, w("127.0.0.1")),
      FWD("80", removeSlapdIPAddress, cfg_RemoveSlapdIPAddress, w("127.0.0.2")),
      FREE(freeIPAdresses, cfg_FreeIPAdresses, getSlapdIPAddresses, cfg_GetSlapdIPAddresses),
      FWD("true", doesSchemaFileExists, cfg_DoesSchemaFileExists, "/schema/V3.system.at"),
      FWD("true", isReservedSchemaFile, cfg_IsReservedSchemaFile, "/schema/V3.user.at"),
      FWD("true", doesSuffixExists, cfg_DoesSuffixExists, "O=added"),
      FWD("true", isReservedSuffix, cfg_IsReservedSuffix, "o=Added"),
      FWD("80", getAdminDN, cfg_GetAdminDN, &c.s[0]),
      FWD("80", setAdminDN, cfg_SetAdminDN, "cn=admin"),
      FWD("80", setAdminPW, cfg_SetAdminPW, kAdminSecret),
      FWD("80", querySuffixes, cfg_QuerySuffixes, &c.list, &c.count),
      FREE(freeSuffixes, cfg_FreeSuffixes, querySuffixes, cfg_QuerySuffixes),
      FWD("80", setDbUserId, cfg_SetDbUserId, "qxuser2"),
      FWD("80", setDbInstance, cfg_SetDbInstance, "qxinst2"),
      FWD("80", getDbInstance, cfg_GetDbInstance, &c.s[0]),
      FWD("80", setDbLocation, cfg_SetDbLocation, "/var/db2"),
      FWD("80", removeDBAttribute, cfg_RemoveDBAttribute, w("orv-slapdDbLocation"), w("/var/db2")),
      FWD("80", setChangeLogDbName, cfg_SetChangeLogDbName, "CLOG2"),
      FWD("80", getChangeLogDbName, cfg_GetChangeLogDbName, &c.s[0]),
      FWD("80", setChangeLogDbAlias, cfg_SetChangeLogDbAlias, "CLA2"),
      FWD("80", getChangeLogDbAlias, cfg_GetChangeLogDbAlias, &c.s[0]),
      FWD("80", getChangeLogDbUserId, cfg_GetChangeLogDbUserId, &c.s[0]),
      FWD("80", setChangeLogDbUserId, cfg_SetChangeLogDbUserId, "cluser"),
      FWD("80", getChangeLogDbUserPW, cfg_GetChangeLogDbUserPW, &c.s[0]),
      FWD("80", setChangeLogDbUserPW, cfg_SetChangeLogDbUserPW, kClogSecret),
      FWD("80", getChangeLogDbInstance, cfg_GetChangeLogDbInstance, &c.s[0]),
      FWD("80", setChangeLogDbInstance, cfg_SetChangeLogDbInstance, "clinst"),
      FWD("80", getAdminPW, cfg_GetAdminPW, &c.s[0]),
      FWD("80", getAdminDNPW, cfg_GetAdminDNPW, &c.s[0], &c.s[1]),
      FWD("80", setAdminDNPW, cfg_SetAdminDNPW, "cn=root", kAdminSecret),
      FWD("80", getSchemaCheck, cfg_GetSchemaCheck, &c.s[0]),
      FWD("80", setSchemaCheck, cfg_SetSchemaCheck, "V3_strict"),
      FWD("80", queryChangeLogInfo, cfg_QueryChangeLogInfo, &c.s[0], &c.s[1], &c.s[2], &c.s[3], &c.n[0], &c.n[1]),
      FWD("80", queryDatabaseInfo, cfg_QueryDatabaseInfo, &c.s[0], &c.s[1], &c.s[2], &c.s[3]),
      FWD("80", addUTF8, cfg_AddUTF8),
      FWD("80", removeUTF8, cfg_RemoveUTF8),
      FWD("false", isConfigPwdPolicyOn, cfg_IsConfigPwdPolicyOn),
      FWD("80", getPwdMinLength, cfg_GetPwdMinLength, &c.n[0]),
      FWD("80", getPwdMinAlphaChars, cfg_GetPwdMinAlphaChars, &c.n[0]),
      FWD("80", getPwdMinOtherChars, cfg_GetPwdMinOtherChars, &c.n[0]),
      FWD("80", getPwdMaxRepeatedChars, cfg_GetPwdMaxRepeatedChars, &c.n[0]),
      FWD("80", getPwdMinDiffChars, cfg_GetPwdMinDiffChars, &c.n[0]),
      FWD("80", getSlapdPwEncryption, cfg_GetSlapdPwEncryption, &c.s[0]),
      FWD("80", setSlapdPwEncryption, cfg_SetSlapdPwEncryption, "sha"),
  };
}

TEST(CfgInstForwarders, EachAnswersWhatCfgAdminAnswersOnTheSameFile) {
  const std::vector<Row> table = rows();
  std::set<std::string> names;
  for (const Row &r : table) names.insert(r.name);
  ASSERT_EQ(table.size(), 85u);
  ASSERT_EQ(names.size(), 85u);
  withInstance([&](aes_key_data *kd) {
    const std::string twin = std::string(kLocation) + "/twin.conf";
    ASSERT_NO_FATAL_FAILURE(writeFile(twin, wevtest::readFile(kConf)));
    CfgInst facade(kName, nullptr, true);
    ASSERT_EQ(facade.getBindStatus(), 0);
    CfgAdmin admin(const_cast<char *>(twin.c_str()), kd);
    ASSERT_EQ(admin.getBindStatus(), 0);
    std::set<std::string> answers;
    for (const Row &r : table) {
      Ctx a, b;
      const std::string mine = r.facade(facade, a), theirs = r.admin(admin, b);
      EXPECT_EQ(mine, theirs) << r.name;
      answers.insert(mine);
    }
    // The run went through successes, failures and values alike.
    EXPECT_GT(answers.size(), 20u);
  });
}

TEST(CfgInstForwarders, AnUnusableObjectAnswersItsFixedResultAndTouchesNoFile) {
  withInstance([](aes_key_data *) {
    const Stamp before = stampOf(kConf);
    CfgInst o("notregistered", kConf, true);
    ASSERT_EQ(o.getBindStatus(), 80);
    for (const Row &r : rows()) {
      Ctx c;
      EXPECT_EQ(r.facade(o, c), r.unusable) << r.name << ": no output argument touched";
      EXPECT_NE(catest::debugText().find(std::string("CfgInst::") + r.name +
                                         ": Cannot get successfully instantiate CfgInstance class\n"),
                std::string::npos)
          << r.name;
    }
    EXPECT_TRUE(same(before, stampOf(kConf)));
  });
}

} // namespace
