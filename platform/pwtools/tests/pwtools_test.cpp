// The administrator password policy over a configuration file the test
// writes: the switch, the quality rules, a change of the file taking
// effect, and the failed-logon state of an identity.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/host/include/srv_globals.h"
#include "platform/pwtools/include/pwtools.h"
#include "tests/support/test_util.h"

namespace {

class PwTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = wevtest::makeTempDir("pwtools");
    path_ = dir_ + "/orvslapd.conf";
    saved_ = g_configFile;
    g_configFile = const_cast<char*>(path_.c_str());
  }
  void TearDown() override {
    g_configFile = saved_;
    wevtest::removeTree(dir_);
  }
  // The file with the policy entry's attribute lines (none: no entry).
  void write(const std::string& policy) {
    // A new file each time (a new inode): the change is seen even within
    // one tick of the clock.
    std::remove(path_.c_str());
    std::ofstream out(path_);
    out << "dn: cn=Configuration\nobjectclass: top\ncn: Configuration\n\n";
    if (!policy.empty())
      out << "dn: cn=PwdPolicy Admin, cn=Configuration\nobjectclass: top\nobjectclass: orv-slapdPwdPolicyAdmin\n"
             "cn: PwdPolicy Admin\n"
          << policy << "\n";
  }
  std::string dir_, path_;
  char* saved_ = nullptr;
};

TEST_F(PwTools, TheSwitchAndTheQualityRules) {
  write("");
  EXPECT_EQ(pwdIsAdminPolicyOn(), 0) << "no entry: off";
  write("orv-slapdConfigPwdPolicyOn: false\npwdMinLength: 8\n");
  EXPECT_EQ(pwdIsAdminPolicyOn(), 0);
  write("orv-slapdConfigPwdPolicyOn: TRUE\npwdMinLength: 8\npasswordMinAlphaChars: 2\n"
        "passwordMinOtherChars: 2\npasswordMaxRepeatedChars: 2\npasswordMinDiffChars: 3\n");
  EXPECT_EQ(pwdIsAdminPolicyOn(), 1);
  EXPECT_EQ(pwdIsAdminPasswordLockoutOn(), 0);
  struct Case {
    const char *pw, *old;
    int rc;
  } cases[] = {
      {"ab12cd34", nullptr, 0},
      {"ab12cd3", nullptr, 19},          // seven characters
      {"\xc3\xa4" "b12cd3", nullptr, 19},  // seven characters in eight bytes
      {"abcdefg1", nullptr, 19},         // one other character
      {"12345678", nullptr, 19},         // no letters
      {"aaa12345", nullptr, 19},         // three in a row
      {"ab12cd34", "ab12cd3x", 19},      // one character not in the old one
      {"ab12cd34", "wxyz9876", 0},
      {"ab12cd34", "{AES256}c29tZXRoaW5n", 0},  // an encoded old one is not compared
  };
  for (const Case& c : cases)
    EXPECT_EQ(verify_admin_password(const_cast<char*>(c.pw), const_cast<char*>(c.old), nullptr), c.rc) << c.pw;
  EXPECT_EQ(verify_admin_password(nullptr, nullptr, nullptr), 89);
  write("orv-slapdConfigPwdPolicyOn: true\n");
  char shortOne[] = "a";
  EXPECT_EQ(verify_admin_password(shortOne, nullptr, nullptr), 0) << "the changed file holds no rule";
}

TEST_F(PwTools, FailedLogonsLockAndAResetUnlocks) {
  write("orv-slapdConfigPwdPolicyOn: true\npwdLockout: true\npwdMaxFailure: 2\npwdLockoutDuration: 0\n");
  EXPECT_EQ(pwdIsAdminPasswordLockoutOn(), 1);
  EXPECT_EQ(findAdminPWDPAttrib("cn=Member1, o=Example"), nullptr);
  ASSERT_EQ(pwdAdminRecordFailure("cn=Member1, o=Example"), 0);
  pwdAdminState* s = findAdminPWDPAttrib("CN=member1,o=example");
  ASSERT_NE(s, nullptr) << "found by the DN in another form";
  int locked = -1;
  EXPECT_EQ(pwdIsAdminAccountLocked(&locked, s), 0);
  EXPECT_EQ(locked, 0);
  ASSERT_EQ(pwdAdminRecordFailure("cn=member1,o=example"), 0);
  EXPECT_EQ(pwdIsAdminAccountLocked(&locked, s), 0);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(pwdAdminRemoveTimes(1, s), 0);
  EXPECT_EQ(pwdAdminRemoveTimes(1, s), PWD_ADMIN_NOTHING);
  EXPECT_EQ(pwdAdminRemoveTimes(2, s), 0);
  EXPECT_EQ(pwdAdminRemoveTimes(2, s), PWD_ADMIN_NOTHING);
  EXPECT_EQ(pwdIsAdminAccountLocked(&locked, s), 0);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(pwdAdminRemoveTimes(3, s), 89);
  EXPECT_EQ(pwdIsAdminAccountLocked(nullptr, s), 89);
  // With lockout off failures are counted but lock nothing.
  write("orv-slapdConfigPwdPolicyOn: true\npwdMaxFailure: 1\n");
  ASSERT_EQ(pwdAdminRecordFailure("cn=other,o=example"), 0);
  EXPECT_EQ(pwdIsAdminAccountLocked(&locked, findAdminPWDPAttrib("cn=other,o=example")), 0);
  EXPECT_EQ(locked, 0);
}

}  // namespace
