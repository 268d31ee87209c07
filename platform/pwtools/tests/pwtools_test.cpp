// The administrator password policy over a configuration file the test
// writes: the switch, the quality rules, a change of the file taking
// effect, and the failed-logon state of an identity.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/host/include/srv_globals.h"
#include "platform/pwtools/include/pwtools.h"
#include "tests/support/test_util.h"

namespace {

// Tests the password policy from both of its sources: a configuration file rewritten during the
// test, and a policy installed by the program. PwTools points g_configFile at a scratch file, and
// each write() is picked up by the next policy call. InstalledPolicy puts its settings in place of
// the file's and moves time by hand through g_now, so windows and locks expire without waiting.
// Identity records live in the process and outlast a single test, which is why the tests use
// different DNs. The last test calls the single quality rules, which need neither source.
class PwTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = wevtest::makeTempDir("pwtools");
    path_ = dir_ + "/orvslapd.conf";
    saved_ = g_configFile;
    // g_configFile borrows the buffer of path_, so path_ must not change while it is set, and
    // TearDown restores the old pointer before the fixture goes away.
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
    // The stream closes when the function returns, so the whole text is on disk before the next
    // policy call examines the file.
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
  // Most refused rows break a single rule. "aaa12345" has enough letters and others but a run of 3
  // where 2 are allowed; "ab12cd34" against "ab12cd3x" brings only the 4 as new where 3 are asked.
  // The literal with the two-byte character is split because the b after it is a hex digit and
  // would otherwise be read as part of the escape.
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
  // Settings are built anew at each read, so the minimums of the previous file do not linger when
  // their lines are gone.
  write("orv-slapdConfigPwdPolicyOn: true\n");
  char shortOne[] = "a";
  EXPECT_EQ(verify_admin_password(shortOne, nullptr, nullptr), 0) << "the changed file holds no rule";
}

TEST_F(PwTools, FailedLogonsLockAndAResetUnlocks) {
  write("orv-slapdConfigPwdPolicyOn: true\npwdLockout: true\npwdMaxFailure: 2\npwdLockoutDuration: 0\n");
  EXPECT_EQ(pwdIsAdminPasswordLockoutOn(), 1);
  // Looking up an identity does not create a record; the first recorded failure does.
  EXPECT_EQ(findAdminPWDPAttrib("cn=Member1, o=Example"), nullptr);
  ASSERT_EQ(pwdAdminRecordFailure("cn=Member1, o=Example"), 0);
  pwdAdminState* s = findAdminPWDPAttrib("CN=member1,o=example");
  ASSERT_NE(s, nullptr) << "found by the DN in another form";
  int locked = -1;
  EXPECT_EQ(pwdIsAdminAccountLocked(&locked, s), 0);
  EXPECT_EQ(locked, 0);
  // The second failure reaches pwdMaxFailure. The pointer s, obtained before it, sees the lock
  // because the record stays where it is.
  ASSERT_EQ(pwdAdminRecordFailure("cn=member1,o=example"), 0);
  EXPECT_EQ(pwdIsAdminAccountLocked(&locked, s), 0);
  EXPECT_EQ(locked, 1);
  // Forgetting the failures does not lift the lock, so both have to be removed. A second removal
  // of either finds nothing and returns 94.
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
  // With a maximum of 1 this single failure would lock the identity if lockout were on.
  ASSERT_EQ(pwdAdminRecordFailure("cn=other,o=example"), 0);
  EXPECT_EQ(pwdIsAdminAccountLocked(&locked, findAdminPWDPAttrib("cn=other,o=example")), 0);
  EXPECT_EQ(locked, 0);
}

// The policy a program installs, on a clock the test moves.
time_t g_now = 1000000;
// A plain function, since pwdAdminSetClock takes a function pointer that cannot carry state. The
// time must not be 0, because a lockedAt of 0 means that there is no lock.
time_t testClock() { return g_now; }

class InstalledPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    pwdAdminSetClock(testClock);
    ASSERT_EQ(allocateAdminPwdPolicyGlobals(), 0);
    ASSERT_EQ(addServerIPToPwdPolicyGlobal(), 0);
    _Admin_pwdPolicy p = {};
    p.pwdPolicyOn = 1;
    p.pwdLockout = 1;
    p.pwdMaxFailure = 3;
    p.pwdFailureCountInterval = 60;
    p.pwdLockoutDuration = 300;
    // Passing 0 for keepState clears failures and locks that earlier tests left in the shared
    // records.
    ASSERT_EQ(updateGlobalAdminPolicy(&p, 0), 0);
  }
  void TearDown() override {
    // Both the policy and the clock are global to the process, so they are put back for the tests
    // that follow.
    updateGlobalAdminPolicy(nullptr, 0);
    pwdAdminSetClock(nullptr);
  }
  // One bind of dn: the policy's answer and the result it leaves.
  std::pair<int, int> bind(const char* dn, bool passwordMatched) {
    // 49 is the LDAP code for invalid credentials. The value is returned along with the answer, so
    // a test can see whether the policy changed it.
    int result = passwordMatched ? 0 : 49;
    int rc = pwdAdminBindProcessing(dn, &result, nullptr, nullptr);
    return {rc, result};
  }
};

TEST_F(InstalledPolicy, LockoutWindowExpiryAndTheClearedLock) {
  const char* dn = "cn=Admin2, o=Example";
  // Relies on no other test registering this DN, since records are not removed.
  EXPECT_EQ(bind(dn, true), std::make_pair(32, 0)) << "no state yet";
  ASSERT_EQ(pwdpolicy_add_admin_group_member(dn, 0, 1), 0);
  // In seconds from the start, the first failures fall at 0 and 10, and the third at 71 finds both
  // outside the window of 60. After the good bind at 72, the failures at 73, 74 and 75 reach the
  // maximum of 3 and lock until 375. The binds at 76 and 176 are refused, and the wrong password
  // at 176 does not extend the lock, so the bind at 376 succeeds with result 4.
  struct Step {
    const char* what;
    long advance;  // seconds before the bind
    bool matched;
    int rc, result;
  } steps[] = {
      {"first failure", 0, false, 0, 49},
      {"second failure", 10, false, 0, 49},
      // The first two fall out of the 60 s window: counting starts again.
      {"third failure, the first two expired", 61, false, 0, 49},
      {"a good bind resets the count", 1, true, 0, 0},
      {"failure 1", 1, false, 0, 49},
      {"failure 2", 1, false, 0, 49},
      {"failure 3 locks", 1, false, 0, 49},
      {"the right password while locked", 1, true, 53, 0},
      {"a wrong one while locked", 100, false, 53, 49},
      {"after the lock's duration: success, lock cleared", 200, true, 0, 4},
      {"and the next bind is plain again", 1, true, 0, 0},
  };
  for (const Step& s : steps) {
    g_now += s.advance;
    // The DN is spelled differently from the one registered, so each step also depends on both
    // normalising to the same key.
    EXPECT_EQ(bind("CN=admin2,o=example", s.matched), std::make_pair(s.rc, s.result)) << s.what;
  }
  // Lockout off: failures lock nothing.
  _Admin_pwdPolicy p = getGlobalAdminPWDPolicyLocal();
  EXPECT_EQ(p.pwdMaxFailure, 3);
  EXPECT_EQ(p.pwdLockoutDuration, 300);
  p.pwdLockout = 0;
  // keepState is 1, so the records carry over into the changed policy and only the settings
  // differ.
  ASSERT_EQ(updateGlobalAdminPolicy(&p, 1), 0);
  // Five failures exceed the maximum of 3, yet each bind is answered with 0 because lockout is
  // off.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bind(dn, false).first, 0);
  EXPECT_EQ(bind(dn, true), std::make_pair(0, 0));
  // Policy off: nothing is applied.
  p.pwdPolicyOn = 0;
  ASSERT_EQ(updateGlobalAdminPolicy(&p, 1), 0);
  EXPECT_EQ(pwdIsAdminPolicyOn(), 0);
  // With the policy off the bind is neither counted nor refused, and its result stays 49.
  EXPECT_EQ(bind(dn, false), std::make_pair(0, 49));
}

TEST_F(InstalledPolicy, SettingsThatCannotBeInstalled) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*change)(_Admin_pwdPolicy*);
    int rc;
  } cases[] = {
      {"as set up", [](_Admin_pwdPolicy*) {}, 0},
      {"negative duration", [](_Admin_pwdPolicy* p) { p->pwdLockoutDuration = -1; }, 53},
      {"negative minimum", [](_Admin_pwdPolicy* p) { p->minAlpha = -2; }, 53},
      {"lockout without a failure count", [](_Admin_pwdPolicy* p) { p->pwdMaxFailure = 0; }, 53},
      {"more characters required than a password holds",
       [](_Admin_pwdPolicy* p) {
         // Each minimum alone is below 256; only their sum of 300 is refused.
         p->minAlpha = 200;
         p->minOther = 100;
       },
       53},
  };
  // Each case alters a fresh copy of the policy in force. The first installs that copy unchanged
  // and the others are refused, so every case starts from the same settings.
  for (const Case& c : cases) {
    _Admin_pwdPolicy p = getGlobalAdminPWDPolicyLocal();
    c.change(&p);
    EXPECT_EQ(validate_new_settings(&p), c.rc) << c.what;
    EXPECT_EQ(updateGlobalAdminPolicy(&p, 1), c.rc) << c.what;
  }
  EXPECT_EQ(getGlobalAdminPWDPolicyLocal().pwdMaxFailure, 3) << "a refused policy changes nothing";
  EXPECT_EQ(validate_new_settings(nullptr), 89);
  EXPECT_EQ(pwdpolicy_add_admin_group_member(nullptr, 0, 0), 89);
}

// These rules take their limits as arguments and keep no state, so no fixture is needed. The
// length is in bytes while the count is in characters: the run of three two-byte characters is
// passed as 6 bytes and counts as 3, over the 2 allowed.
TEST(QualityRules, OneByOne) {
  struct Case {
    const char* what;
    int (*check)();
    int rc;
  } cases[] = {
      {"two letters, two asked", [] { return verify_minalpha("ab12", 4, 2); }, 0},
      {"two letters, three asked", [] { return verify_minalpha("ab12", 4, 3); }, 19},
      {"only the first len bytes count", [] { return verify_minalpha("1abc", 1, 1); }, 19},
      {"a non-ASCII character is a letter", [] { return verify_minalpha("\xc3\xa41", 3, 1); }, 0},
      {"two others", [] { return verify_minother("ab12", 4, 2); }, 0},
      {"two others, three asked", [] { return verify_minother("ab12", 4, 3); }, 19},
      {"a run of two, two allowed", [] { return verify_maxrepeated("aab", 3, 2); }, 0},
      {"a run of three, two allowed", [] { return verify_maxrepeated("aaab", 4, 2); }, 19},
      {"a run of multi-byte characters", [] { return verify_maxrepeated("\xc3\xa4\xc3\xa4\xc3\xa4", 6, 2); }, 19},
      {"no limit", [] { return verify_maxrepeated("aaaa", 4, 0); }, 0},
      {"three new characters", [] { return verify_mindiff("abcxyz", 6, "abc", 3, 3); }, 0},
      {"two new characters, three asked", [] { return verify_mindiff("abcxy", 5, "abc", 3, 3); }, 19},
      {"no old password", [] { return verify_mindiff("abc", 3, nullptr, 0, 3); }, 0},
      {"no password", [] { return verify_minalpha(nullptr, 0, 1); }, 89},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(), c.rc) << c.what;
}

}  // namespace
