// composite_test.cpp - the operations that write several values in one
// call: configuring the directory database (its refusals before any write
// and its undo after a failure at each write step), unconfiguring it, and
// configuring and unconfiguring the change log; with the predicates and
// the query operations beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "admin/confadmin/tests/confadmin_env.h"

namespace {

using namespace catest;
using WEVConfigAdmin::CfgAdmin;

using Strings = std::vector<std::string>;

const char* const kDbAttrs[] = {"orv-slapdDbInstance", "orv-slapdDbName", "orv-slapdDbUserID", "orv-slapdDbUserPW",
                                "orv-slapdDbLocation"};

class Composite : public ::testing::Test {
 protected:
  KeyData kd;

  // Which of the five database values the RDBM back-end entry holds.
  static std::vector<bool> present(const ConfigFile& f) {
    std::vector<bool> out;
    for (const char* a : kDbAttrs) out.push_back(!f.values(kRdbm, a).empty());
    return out;
  }
};

off_t sizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// While it lives, no file of the process may grow beyond limit bytes: the
// next save of a larger configuration fails as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(off_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = static_cast<rlim_t>(limit);
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_;
};

// ---- configuring the directory database ----

TEST_F(Composite, ConfigureDatabaseRefusesMissingArgumentsBeforeAnyWrite) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  const std::string before = f.text();
  struct Case {
    const char *instance, *name, *user, *password, *location;
    int rc;
  };
  const Case cases[] = {
      {nullptr, "ldapdb", "dbuser", kDbSecret, "/home/q", 76},  // no instance given or configured
      {"qx7inst", nullptr, "dbuser", kDbSecret, "/home/q", 73},
      {"qx7inst", "ldapdb", nullptr, kDbSecret, "/home/q", 71},
      {"qx7inst", "ldapdb", "dbuser", nullptr, "/home/q", 72},
      {"qx7inst", "ldapdb", "dbuser", kDbSecret, nullptr, 83},
      {"qx7inst", nullptr, nullptr, nullptr, nullptr, 73},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    EXPECT_EQ(a->cfg_ConfigureDatabase(c.instance, c.name, c.user, c.password, c.location, 1), c.rc);
    EXPECT_EQ(f.text(), before);
  }
  // With a configured instance a null instance is fine, and the other
  // checks still come before any write.
  ASSERT_EQ(f.replace(kRdbm, "orv-slapdDbInstance", {"qx7old"}), 0);
  const std::string withInstance = f.text();
  EXPECT_EQ(a->cfg_ConfigureDatabase(nullptr, "ldapdb", "dbuser", nullptr, "/home/q", 0), 72);
  EXPECT_EQ(f.text(), withInstance);
}

TEST_F(Composite, ConfigureDatabaseWritesEveryValue) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  EXPECT_FALSE(a->cfg_IsDBInstanceConfigured());
  EXPECT_FALSE(a->cfg_IsDatabaseConfigured());
  ASSERT_EQ(a->cfg_ConfigureDatabase("qx7inst", "ldapdb", "dbuser", kDbSecret, "/home/qx7inst", 1), 0);
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbInstance"), Strings{"qx7inst"});
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbName"), Strings{"ldapdb"});
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbUserID"), Strings{"dbuser"});
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbUserPW"), Strings{kDbSecret});
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbLocation"), Strings{"/home/qx7inst"});
  EXPECT_EQ(f.values(kFrontEnd, "orv-slapdSetenv"), (Strings{"ACLCACHE=YES", "QX7CODEPAGE=1208"}));
  EXPECT_TRUE(a->cfg_IsDBInstanceConfigured());
  EXPECT_TRUE(a->cfg_IsDatabaseConfigured());

  Out instance, name, user, password;
  EXPECT_EQ(a->cfg_QueryDatabaseInfo(&instance, &name, &user, &password), 0);
  EXPECT_EQ(instance.str() + " " + name.str() + " " + user.str() + " " + password.str(),
            std::string("qx7inst ldapdb dbuser ") + kDbSecret);
  EXPECT_NE(debugText().find("User Password = '*****'."), std::string::npos);

  // Again with a null instance (the configured one is used) on a file that
  // holds the code page already: it stays there once.
  ASSERT_EQ(a->cfg_ConfigureDatabase(nullptr, "ldapdb2", "dbuser2", kDbSecret, "/home/other", 1), 0);
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbInstance"), Strings{"qx7inst"});
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbName"), Strings{"ldapdb2"});
  EXPECT_EQ(f.values(kFrontEnd, "orv-slapdSetenv"), (Strings{"ACLCACHE=YES", "QX7CODEPAGE=1208"}));
}

// A failure at each write step in turn leaves what the undo takes back
// removed: name, user ID, password and location refused by the
// configuration model (too long), location and code page failing to be
// saved (the file may not grow). An instance this call wrote is taken back;
// one that was in the file stays.
TEST_F(Composite, ConfigureDatabaseUndoesAFailedStep) {
  const std::string longPassword(1100, 'p');
  const std::string longLocation(3000, 'l');
  struct Case {
    const char* step;
    const char *name, *user, *password, *location;
    bool sizeLimit;  // fail by a save that cannot grow the file
  };
  const Case cases[] = {
      {"name", "muchtoolongname", "dbuser", kDbSecret, "/home/q", false},
      {"user ID", "ldapdb", "muchtoolonguser", kDbSecret, "/home/q", false},
      {"password", "ldapdb", "dbuser", longPassword.c_str(), "/home/q", false},
      {"location", "ldapdb", "dbuser", kDbSecret, longLocation.c_str(), true},
      {"code page", "ldapdb", "dbuser", kDbSecret, "/home/q", true},
  };
  for (const bool instanceInFile : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.step) + (instanceInFile ? ", instance in the file" : ", instance given"));
      ConfigFile f(sampleEntries(), kd.get());
      if (instanceInFile) {
        ASSERT_EQ(f.replace(kRdbm, "orv-slapdDbInstance", {"qx7old"}), 0);
      }
      const auto rdbmBefore = f.entry(kRdbm);
      const auto frontBefore = f.entry(kFrontEnd);
      auto a = adminOn(f, kd.get());
      const char* instance = instanceInFile ? nullptr : "qx7inst";
      int rc = 0;
      if (c.sizeLimit) {
        // The size the file has just before the failing step: measured on a
        // copy written step by step up to there.
        ConfigFile probe(sampleEntries(), kd.get());
        if (instanceInFile) {
          ASSERT_EQ(probe.replace(kRdbm, "orv-slapdDbInstance", {"qx7old"}), 0);
        }
        auto p = adminOn(probe, kd.get());
        if (instance) {
          ASSERT_EQ(p->cfg_SetDbInstance(instance), 0);
        }
        ASSERT_EQ(p->cfg_SetDbName(c.name), 0);
        ASSERT_EQ(p->cfg_SetDbUserId(c.user), 0);
        ASSERT_EQ(p->cfg_SetDbUserPW(c.password), 0);
        if (std::string(c.step) == "code page") {
          ASSERT_EQ(p->cfg_SetDbLocation(c.location), 0);
        }
        const off_t limit = sizeOf(probe.path()) + 8;
        FileSizeLimit guard(limit);
        rc = a->cfg_ConfigureDatabase(instance, c.name, c.user, c.password, c.location, 1);
      } else {
        rc = a->cfg_ConfigureDatabase(instance, c.name, c.user, c.password, c.location, 1);
      }
      EXPECT_NE(rc, 0);
      // Everything written by the call is gone; the instance of the file stays.
      EXPECT_EQ(f.entry(kRdbm), rdbmBefore);
      EXPECT_EQ(f.entry(kFrontEnd), frontBefore);
      EXPECT_EQ(present(f), (std::vector<bool>{instanceInFile, false, false, false, false}));
    }
  }
}

TEST_F(Composite, UnconfigureDatabase) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  // Nothing there: every removal finds its value absent, which is no failure.
  EXPECT_EQ(a->cfg_UnconfigureDatabase(), 0);
  EXPECT_NE(debugText().find("0 out of 5 Database"), std::string::npos);

  ASSERT_EQ(a->cfg_ConfigureDatabase("qx7inst", "ldapdb", "dbuser", kDbSecret, "/home/q", 1), 0);
  ASSERT_EQ(a->cfg_SetDbAlias("ldapal"), 0);
  EXPECT_EQ(a->cfg_UnconfigureDatabase(), 0);
  EXPECT_NE(debugText().find("6 out of 6 Database"), std::string::npos);
  // The instance stays (unconfigured on its own), the other settings go.
  EXPECT_EQ(present(f), (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbAlias"), Strings{});
  EXPECT_EQ(f.values(kFrontEnd, "orv-slapdSetenv"), Strings{"ACLCACHE=YES"});
  EXPECT_EQ(a->cfg_UnconfigureDBInstance(), 0);
  EXPECT_EQ(present(f), (std::vector<bool>(5, false)));
  EXPECT_EQ(a->cfg_ConfigureDBInstance("qx7new"), 0);
  EXPECT_EQ(f.values(kRdbm, "orv-slapdDbInstance"), Strings{"qx7new"});
  EXPECT_EQ(a->cfg_ConfigureDBInstance(nullptr), 89);

  // Removals that fail for another reason than an absent value are
  // reported: here the back-end entry itself is missing.
  Entries noRdbm;
  for (const auto& e : sampleEntries())
    if (e.first != kRdbm) noRdbm.push_back(e);
  ConfigFile g(noRdbm, kd.get());
  EXPECT_EQ(adminOn(g, kd.get())->cfg_UnconfigureDatabase(), 32);
}

TEST_F(Composite, DatabasePredicatesAndQuery) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  ASSERT_EQ(f.replace(kRdbm, "orv-slapdDbLocation", {"/only"}), 0);
  EXPECT_TRUE(a->cfg_IsDatabaseConfigured());
  EXPECT_FALSE(a->cfg_IsDBInstanceConfigured());
  // Only the password asked: only the password read.
  ASSERT_EQ(a->cfg_SetDbUserPW(kDbSecret), 0);
  Out pw;
  EXPECT_EQ(a->cfg_QueryDatabaseInfo(nullptr, nullptr, nullptr, &pw), 0);
  EXPECT_EQ(pw.str(), kDbSecret);
  // The first failing read ends the query; outputs filled before stay.
  ASSERT_EQ(a->cfg_SetDbInstance("qx7inst"), 0);
  Out instance, name;
  EXPECT_EQ(a->cfg_QueryDatabaseInfo(&instance, &name, nullptr, nullptr), 16);
  EXPECT_EQ(instance.str(), "qx7inst");
  EXPECT_EQ(name.p, nullptr);

  char plugin[] = "orv-slapdPlugin", line[] = "audit libaudit.so audit_init";
  EXPECT_EQ(a->cfg_RemoveDBAttribute(plugin, line), 0);
  EXPECT_EQ(f.values(kRdbm, "orv-slapdPlugin"), Strings{"database libsqlstore.so rdbm_backend_init"});
  EXPECT_EQ(a->cfg_RemoveDBAttribute(nullptr, line), 56);
  EXPECT_EQ(a->cfg_RemoveDBAttribute(plugin, nullptr), 56);
}

// ---- the change log ----

TEST_F(Composite, ChangeLogConfigureThenUnconfigureLeavesTheBackEndsAsBefore) {
  ConfigFile f(sampleEntries(), kd.get());
  const auto rdbmBefore = f.entry(kRdbm);
  const auto schemaBefore = f.entry(kSchemaDb);
  auto a = adminOn(f, kd.get());
  EXPECT_FALSE(a->cfg_IsChangeLogConfigured());
  ASSERT_EQ(a->cfg_ConfigureChangeLog("qx7inst", "ldapclog", "cluser", kClogSecret, 5000, 30, "clogal"), 0);
  EXPECT_TRUE(a->cfg_IsChangeLogConfigured());

  using Entry = std::vector<std::pair<std::string, Strings>>;
  auto attr = [&](const char* dn, const char* name) { return f.values(dn, name); };
  EXPECT_EQ(attr(kClog, "cn"), (Strings{"CHANGE LOG", "changelog"}));
  EXPECT_EQ(attr(kClog, "objectclass"), (Strings{"TOP", "orv-slapdRdbmBackend", "orv-slapdConfigEntry"}));
  EXPECT_EQ(attr(kClog, "orv-slapdPlugin"), (Strings{clogPlugInPath, rdbmPlugInPath}));
  EXPECT_EQ(attr(kClog, "orv-slapdDbName"), Strings{"ldapclog"});
  EXPECT_EQ(attr(kClog, "orv-slapdDbAlias"), Strings{"clogal"});
  EXPECT_EQ(attr(kClog, "orv-slapdDbInstance"), Strings{"qx7inst"});
  EXPECT_EQ(attr(kClog, "orv-slapdDbUserID"), Strings{"cluser"});
  EXPECT_EQ(attr(kClog, "orv-slapdDbUserPW"), Strings{kClogSecret});
  EXPECT_EQ(f.values(kClog, "orv-slapdDbUserPW", true)[0].rfind("{AES256}", 0), 0u);
  EXPECT_EQ(attr(kClog, "orv-slapdUseProcessIdPw"), Strings{"false"});
  EXPECT_EQ(attr(kClog, "orv-slapdReadOnly"), Strings{"false"});
  EXPECT_EQ(attr(kClog, "orv-slapdDbConnections"), Strings{"15"});
  EXPECT_EQ(attr(kClog, "orv-slapdChangeLogMaxEntries"), Strings{"5000"});
  EXPECT_EQ(attr(kClog, "orv-slapdChangeLogMaxAge"), Strings{"30"});
  EXPECT_EQ(attr(kClog, "orv-slapdSuffix"), Strings{"cn=changelog"});
  Strings rdbmPlugins = {"database libsqlstore.so rdbm_backend_init", "audit libaudit.so audit_init", clogPlugInPath};
  EXPECT_EQ(attr(kRdbm, "orv-slapdPlugin"), rdbmPlugins);
  EXPECT_EQ(attr(kSchemaDb, "orv-slapdPlugin"), Strings{clogPlugInPath});

  Out instance, name, user, password;
  int maxEntries = 0, maxAge = 0;
  EXPECT_EQ(a->cfg_QueryChangeLogInfo(&instance, &name, &user, &password, &maxEntries, &maxAge), 0);
  EXPECT_EQ(instance.str() + " " + name.str() + " " + user.str() + " " + password.str(),
            std::string("qx7inst ldapclog cluser ") + kClogSecret);
  EXPECT_EQ(maxEntries, 5000);
  EXPECT_EQ(maxAge, 30);
  EXPECT_NE(debugText().find("User PW = '***'"), std::string::npos);

  // A second configure fails at its first step and keeps the first one.
  const Entry first = f.entry(kClog);
  EXPECT_EQ(a->cfg_ConfigureChangeLog("other", "otherdb", "ouser", kClogSecret, 1, 1, "oal"), 68);
  EXPECT_EQ(f.entry(kClog), first);
  EXPECT_EQ(attr(kRdbm, "orv-slapdPlugin"), rdbmPlugins);

  EXPECT_EQ(a->cfg_UnconfigureChangeLog(), 0);
  EXPECT_NE(debugText().find("17 out of 17 ChangeLog"), std::string::npos);
  EXPECT_FALSE(f.exists(kClog));
  EXPECT_EQ(f.entry(kRdbm), rdbmBefore);
  EXPECT_EQ(f.entry(kSchemaDb), schemaBefore);
  EXPECT_FALSE(a->cfg_IsChangeLogConfigured());
  // Nothing left to unconfigure: the code of the failed entry removal.
  EXPECT_EQ(a->cfg_UnconfigureChangeLog(), 32);
}

TEST_F(Composite, ChangeLogTakesTheDirectoryDatabasesValues) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  // None configured: the failing read ends the call, nothing is written.
  const std::string before = f.text();
  EXPECT_EQ(a->cfg_ConfigureChangeLog(nullptr, "ldapclog", nullptr, nullptr, 10, 10, "clogal"), 16);
  EXPECT_EQ(f.text(), before);

  ASSERT_EQ(a->cfg_ConfigureDatabase("qx7inst", "ldapdb", "dbuser", kDbSecret, "/home/q", 0), 0);
  ASSERT_EQ(a->cfg_ConfigureChangeLog(nullptr, "ldapclog", nullptr, nullptr, 10, 10, "clogal"), 0);
  EXPECT_EQ(f.values(kClog, "orv-slapdDbInstance"), Strings{"qx7inst"});
  EXPECT_EQ(f.values(kClog, "orv-slapdDbUserID"), Strings{"dbuser"});
  EXPECT_EQ(f.values(kClog, "orv-slapdDbUserPW"), Strings{kDbSecret});
}

TEST_F(Composite, ChangeLogArgumentsAndLimits) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  const std::string before = f.text();
  EXPECT_EQ(a->cfg_ConfigureChangeLog("qx7inst", nullptr, "cluser", kClogSecret, 1, 1, "clogal"), -1);
  EXPECT_EQ(a->cfg_ConfigureChangeLog("qx7inst", "ldapclog", "cluser", kClogSecret, 1, 1, nullptr), 89);
  EXPECT_EQ(f.text(), before);

  // Limits of 0 are written as the text 0.
  ASSERT_EQ(a->cfg_ConfigureChangeLog("qx7inst", "ldapclog", "cluser", kClogSecret, 0, 0, "clogal"), 0);
  EXPECT_EQ(f.values(kClog, "orv-slapdChangeLogMaxEntries"), Strings{"0"});
  EXPECT_EQ(f.values(kClog, "orv-slapdChangeLogMaxAge"), Strings{"0"});
  EXPECT_EQ(a->cfg_SetChngLogMaxEntries(250), 0);
  EXPECT_EQ(a->cfg_SetChngLogAge(7), 0);
  EXPECT_EQ(f.values(kClog, "orv-slapdChangeLogMaxEntries"), Strings{"250"});
  EXPECT_EQ(f.values(kClog, "orv-slapdChangeLogMaxAge"), Strings{"7"});
  // Negative limits go out with their sign; the configuration model keeps
  // these values at 0 or above and refuses them.
  EXPECT_EQ(a->cfg_SetChngLogMaxEntries(-5), 21);
  EXPECT_NE(debugText().find("orv-slapdChangeLogMaxEntries='-5'"), std::string::npos);
  EXPECT_EQ(f.values(kClog, "orv-slapdChangeLogMaxEntries"), Strings{"250"});

  // A query stops at the first value it cannot read.
  ASSERT_EQ(f.replace(kClog, "orv-slapdChangeLogMaxAge", {}), 0);
  Out instance, name, user, password;
  int maxEntries = 0, maxAge = -3;
  EXPECT_EQ(a->cfg_QueryChangeLogInfo(&instance, &name, &user, &password, &maxEntries, &maxAge), 16);
  EXPECT_EQ(name.str(), "ldapclog");
  EXPECT_EQ(password.str(), kClogSecret);
  EXPECT_EQ(maxEntries, 250);
  EXPECT_EQ(maxAge, -3);

  // Negative limits at configure time: written as given, refused by the
  // model at that step; the steps before it stay in the file.
  ConfigFile g(sampleEntries(), kd.get());
  auto b = adminOn(g, kd.get());
  EXPECT_EQ(b->cfg_ConfigureChangeLog("qx7inst", "ldapclog", "cluser", kClogSecret, -1, 5, "clogal"), 21);
  EXPECT_EQ(g.values(kClog, "orv-slapdDbConnections"), Strings{"15"});
  EXPECT_EQ(g.values(kClog, "orv-slapdChangeLogMaxEntries"), Strings{});
  EXPECT_EQ(g.values(kRdbm, "orv-slapdPlugin").size(), 2u);
  // The instance tools take such a partial change log back.
  EXPECT_EQ(b->cfg_UnconfigureChangeLog(), 0);
  EXPECT_FALSE(g.exists(kClog));
}

TEST_F(Composite, ChangeLogConfiguredWhenAnyOfItsValuesIsThere) {
  ConfigFile f(sampleEntries(), kd.get());
  ASSERT_EQ(f.add(kClog, {{"objectclass", {"top"}}, {"cn", {"Change Log"}}, {"orv-slapdChangeLogMaxEntries", {"10"}}}), 0);
  auto a = adminOn(f, kd.get());
  EXPECT_TRUE(a->cfg_IsChangeLogConfigured());
  ASSERT_EQ(f.replace(kClog, "orv-slapdChangeLogMaxEntries", {}), 0);
  EXPECT_FALSE(a->cfg_IsChangeLogConfigured());
}

}  // namespace
