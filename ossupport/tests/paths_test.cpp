// Installation and variable-data paths, with and without WEV_LDAP_HOME.
#include "ossupport/include/ospaths.h"
#include "ossupport/tests/os_test_util.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using ostest::CStr;
using ostest::str;

// Sets or clears WEV_LDAP_HOME for one test and puts it back afterwards.
class InstallHome {
public:
  // std::nullopt clears the variable and a string sets it, so a test can tell an unset variable
  // from one with a value.
  explicit InstallHome(std::optional<std::string> value) {
    // The old value is copied before the environment changes, because setenv and unsetenv may
    // invalidate the pointer getenv returned.
    if (const char *old = getenv("WEV_LDAP_HOME"))
      old_ = old;
    if (value)
      setenv("WEV_LDAP_HOME", value->c_str(), 1);
    else
      unsetenv("WEV_LDAP_HOME");
  }
  // Runs also when a failed ASSERT leaves the test early. Nested objects are undone innermost
  // first, each putting back what it found.
  ~InstallHome() {
    if (old_)
      setenv("WEV_LDAP_HOME", old_->c_str(), 1);
    else
      unsetenv("WEV_LDAP_HOME");
  }

private:
  // Holds no value when the variable was unset at construction; the destructor then unsets it
  // again.
  std::optional<std::string> old_;
};

// One row: the variable's value, then the expected results. The rows fill the fields by position,
// so a new field needs a value at the same place in each row.
struct PathCase {
  std::optional<std::string> home;
  const char *install, *lib, *sbin, *runner, *qx7, *schema;
};

TEST(InstallPaths, FollowTheInstallationDirectory) {
  // One trailing slash or backslash is dropped, and just one: "/inst//" becomes "/inst/", and
  // appending "/lib" to that gives "/inst//lib". Blanks inside the path are kept.
  const PathCase cases[] = {
      {std::nullopt, "/opt/ORV/ldap/V6.0", "/opt/ORV/ldap/V6.0/lib", "/opt/ORV/ldap/V6.0/sbin",
       "/opt/ORV/ldap/V6.0/sbin/32/scriptrunner", "/opt/ORV/ldap/V6.0/qx7",
       "/opt/ORV/ldap/V6.0/etc/SchemaV6.0"},
      {"/inst/", "/inst", "/inst/lib", "/inst/sbin", "/inst/sbin/32/scriptrunner", "/inst/qx7",
       "/inst/etc/SchemaV6.0"},
      {"/inst//", "/inst/", "/inst//lib", "/inst//sbin", "/inst//sbin/32/scriptrunner",
       "/inst//qx7", "/inst//etc/SchemaV6.0"},
      {"/inst\\", "/inst", "/inst/lib", "/inst/sbin", "/inst/sbin/32/scriptrunner", "/inst/qx7",
       "/inst/etc/SchemaV6.0"},
      {"/a b/c", "/a b/c", "/a b/c/lib", "/a b/c/sbin", "/a b/c/sbin/32/scriptrunner",
       "/a b/c/qx7", "/a b/c/etc/SchemaV6.0"},
      {"", "", "/lib", "/sbin", "/sbin/32/scriptrunner", "/qx7", "/etc/SchemaV6.0"},
  };
  for (const auto &c : cases) {
    InstallHome home(c.home);
    SCOPED_TRACE(c.home ? "WEV_LDAP_HOME=" + *c.home : "WEV_LDAP_HOME unset");
    // CStr takes ownership of the returned string and frees it after the comparison. A null result
    // becomes "<null>", so it fails as a mismatch instead of crashing.
    EXPECT_EQ(c.install, str(CStr(getWEVInstallPath())));
    EXPECT_EQ(c.lib, str(CStr(getWEVInstallLibPath())));
    EXPECT_EQ(c.sbin, str(CStr(getWEVInstallSbinPath())));
    EXPECT_EQ(c.runner, str(CStr(getWEVScriptrunnerFilePath())));
    EXPECT_EQ(c.qx7, str(CStr(getQX7InstallPath())));
    EXPECT_EQ(c.schema, str(CStr(getWEVBaseSchemaDirPath("6.0"))));
    // The variable data and the logs never follow the installation.
    EXPECT_EQ("/var/wevldap/V6.0", str(CStr(getWEVVarBasePath())));
    EXPECT_EQ("/var/wevldap/V6.0/wevadmqx7.log", str(CStr(getAdminLogsPath(0))));
    EXPECT_EQ("/var/wevldap/V6.0/wevadmqx7cmds.log", str(CStr(getAdminLogsPath(1))));
    EXPECT_EQ("/var/wevldap/V6.0/wevadm.log", str(CStr(getAdminLogsPath(2))));
  }
}

TEST(InstallPaths, RefusesUnknownArguments) {
  EXPECT_EQ(nullptr, getAdminLogsPath(3));
  EXPECT_EQ(nullptr, getAdminLogsPath(-1));
  EXPECT_EQ(nullptr, getWEVBaseSchemaDirPath(nullptr));
  // The name begins with a slash because it is relative to the installation directory, as the next
  // test shows.
  EXPECT_STREQ("/lib/libdbadmin.so", rdbm_lib);
}

TEST(InstallPaths, RelationalComponentIsTheDatabaseAdministrationLibrary) {
  wevtest::Sandbox box;
  // Hides whatever is installed at the default directory, so the first answer is false on every
  // machine.
  box.empty = {"/opt/ORV/ldap/V6.0"};
  box.run([] {
    InstallHome home(std::nullopt);
    EXPECT_FALSE(isRDBMComponentInstalled());
    ASSERT_EQ(0, mkdir("/opt/ORV/ldap/V6.0/lib", 0755));
    ostest::writeFile("/opt/ORV/ldap/V6.0/lib/libdbadmin.so", "");
    EXPECT_TRUE(isRDBMComponentInstalled());
    // Another installation directory is looked at instead.
    std::string other = wevtest::makeTempDir("wev-inst");
    {
      // The inner scope restores the unset variable before the directory is removed.
      InstallHome moved(other + "/");
      EXPECT_FALSE(isRDBMComponentInstalled());
    }
    wevtest::removeTree(other);
  });
}

} // namespace
