// The policy entry (loading, creation with the defaults, validation of a
// modification) and the quality rules of a new password.
#include <gtest/gtest.h>

#include "platform/host/tests/testbe.h"
#include "security/include/pwd_format.h"
#include "store/access/tests/ppolicy_env.h"

namespace {

using pptest::Mods;
using pptest::PolicyEnv;

// Short operation names keep the tables below readable; Mods::add combines each one with
// LDAP_MOD_BVALUES when it builds the chain.
const int A = LDAP_MOD_ADD, D = LDAP_MOD_DELETE, R = LDAP_MOD_REPLACE;

TEST(PolicyEntry, ConversionIntoTheHostsSettings) {
  // The text mixes well-formed and odd values so that the conversion rules show. Numbers are read
  // as leading digits: 3x gives 3, x3 gives 0. Of the switches, TRUE and true both count as on,
  // while yes does not.
  entry* e = str2entry(
      "dn: cn=pwdpolicy\nobjectclass: container\ncn: pwdpolicy\npwdattribute: userPassword\npwdMaxAge: -5\n"
      "pwdMinAge: 60\npwdInHistory: 3x\npwdMaxFailure: x3\npwdLockout: TRUE\norv-pwdPolicy: true\n"
      "pwdMustChange: false\npwdSafeModify: yes\n",
      0, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(pwdSetPolicyInfoFromEntry(e), 0);
  // The entry is released before the getters run, so what they return must come from the host's
  // settings and not from the entry.
  entry_free(e);
  EXPECT_EQ(pwdGetMaxAge(), 0);  // a minus sign is not a digit
  EXPECT_EQ(pwdGetMinAge(), 60);
  EXPECT_EQ(pwdGetInHistory(), 3);
  EXPECT_EQ(pwdGetMaxFailures(), 0);
  EXPECT_EQ(pwdIsPasswordLockoutOn(), 1);
  EXPECT_EQ(pwdIsPolicyOn(), 1);
  EXPECT_EQ(pwdMustReset(), 0);
  EXPECT_EQ(pwdIsSafeModifyOn(), 0);
  EXPECT_EQ(pwdIsAllowUserChangeOn(), 1);  // absent: allowed
  pwdFreePolicyInfo();
}

class Validation : public ::testing::Test {
 protected:
  // The settings belong to no fixture object, so they are dropped here to keep the last case from
  // reaching the next test.
  ~Validation() override { pwdFreePolicyInfo(); }
};

// Rules that span several attributes are judged on the combined result. With a length of 8, 5
// letters and 4 others need 9 characters and are refused with 53, LDAP's unwillingToPerform; the
// same pair passes with length 0, which means no limit.
TEST_F(Validation, RefusalsAndAcceptedChanges) {
  struct Case {
    const char* what;
    std::vector<std::tuple<int, std::string, std::vector<std::string>>> mods;
    int rc;
    // Expected second output: 1 only for the row that switches the policy on, 0 in the other rows,
    // refused ones included.
    int on;
  } cases[] = {
      {"history 30", {{R, "pwdInHistory", {"30"}}}, 0, 0},
      {"history 31", {{R, "pwdInHistory", {"31"}}}, 53, 0},
      {"history deleted", {{D, "pwdInHistory", {}}}, 0, 0},
      {"syntax 3", {{R, "pwdCheckSyntax", {"3"}}}, 53, 0},
      {"negative", {{R, "pwdGraceLoginLimit", {"-1"}}}, 53, 0},
      {"alpha and other above the length",
       {{R, "pwdMinLength", {"8"}}, {R, "passwordMinAlphaChars", {"5"}}, {R, "passwordMinOtherChars", {"4"}}},
       53,
       0},
      {"no length limit",
       {{R, "pwdMinLength", {"0"}}, {R, "passwordMinAlphaChars", {"5"}}, {R, "passwordMinOtherChars", {"4"}}},
       0,
       0},
      {"diff above the length", {{R, "pwdMinLength", {"4"}}, {R, "passwordMinDiffChars", {"5"}}}, 53, 0},
      {"max age below min age", {{R, "pwdMaxAge", {"10"}}, {R, "pwdMinAge", {"20"}}}, 53, 0},
      {"warning without max age", {{R, "pwdExpireWarning", {"100"}}}, 53, 0},
      {"warning within max age", {{R, "pwdMaxAge", {"200"}}, {R, "pwdExpireWarning", {"100"}}}, 0, 0},
      {"must change without own change", {{R, "pwdMustChange", {"true"}}, {R, "pwdAllowUserChange", {"false"}}}, 53, 0},
      {"own change deleted", {{R, "pwdMustChange", {"true"}}, {D, "pwdAllowUserChange", {}}}, 0, 0},
      {"policy switched on", {{R, "orv-pwdPolicy", {"true"}}}, 0, 1},
      {"policy deleted", {{D, "orv-pwdPolicy", {}}}, 53, 0},
      {"policy without value", {{R, "orv-pwdPolicy", {}}}, 53, 0},
      {"attribute deleted", {{D, "pwdAttribute", {}}}, 53, 0},
      {"attribute other", {{R, "pwdAttribute", {"secretKey"}}}, 53, 0},
      {"classes kept", {{R, "objectclass", {"container", "top", "pwdPolicy"}}}, 0, 0},
      {"class added", {{A, "objectclass", {"person"}}}, 53, 0},
  };
  // The settings are put back to one baseline before every row: all zero, own change allowed. A
  // row that names a single attribute is therefore checked against zeros, so a warning of 100
  // meets a maximum age of 0 and is refused.
  for (const Case& c : cases) {
    pwdpolicy_info p{};
    p.pwdAllowUserChange = 1;
    pwdSetPolicyInfo(&p);
    Mods m;
    for (auto& [op, type, values] : c.mods) m.add(op, type, values);
    // Starting at -1 shows whether the function wrote the output; the refused rows expect 0, so it
    // has to be written on that path too.
    int on = -1;
    EXPECT_EQ(pwd_validate_attributes(m.get(), &on), c.rc) << c.what;
    EXPECT_EQ(on, c.on) << c.what;
  }
  // The current settings are the starting values.
  pwdpolicy_info p{};
  // With a stored maximum age of 100, a warning of 50 passes on its own, though the table refuses
  // a warning when that age is 0. A minimum age of 101 exceeds the same 100 and is refused.
  p.pwdMaxAge = 100;
  p.pwdAllowUserChange = 1;
  pwdSetPolicyInfo(&p);
  Mods warn{{R, "pwdExpireWarning", {"50"}}};
  int on = 0;
  EXPECT_EQ(pwd_validate_attributes(warn.get(), &on), 0);
  Mods minAge{{R, "pwdMinAge", {"101"}}};
  EXPECT_EQ(pwd_validate_attributes(minAge.get(), &on), 53);
}

class PolicyStart : public PolicyEnv {};

TEST_F(PolicyStart, AnExistingEntryIsLoaded) {
  addEntry(5, -1, "CN=PWDPOLICY",
           "objectclass: pwdPolicy\ncn: pwdpolicy\npwdattribute: userPassword\norv-pwdPolicy: true\n"
           "pwdMaxFailure: 3\npwdLockout: true\n");
  // The fixture's constructor has already switched a policy on. Dropping it first means the values
  // checked below can only come from the entry.
  pwdFreePolicyInfo();
  EXPECT_EQ(build_pwdpolicy_info(be_.be()), 0);
  EXPECT_EQ(pwdIsPolicyOn(), 1);
  EXPECT_EQ(pwdGetMaxFailures(), 3);
  EXPECT_EQ(pwdIsPasswordLockoutOn(), 1);
}

TEST_F(PolicyStart, AMissingEntryIsAddedWithTheDefaults) {
  // The internal add goes to the back end of the suffix cn=pwdpolicy.
  TestBackend t = testbe_attach(WEV_TESTBE_PATH, {"cn=pwdpolicy"});
  ASSERT_NE(t.be, nullptr);
  // The thread works for the fixture's back end, the one also passed to the call, while the new
  // entry has to land in the back end attached for cn=pwdpolicy.
  slapi_set_thread_backend(be_.be());
  EXPECT_EQ(build_pwdpolicy_info(be_.be()), 0);
  TestResult r(slapi_search_internal("cn=pwdpolicy", 0, "(objectclass=*)", nullptr, nullptr, 0));
  ASSERT_EQ(r.rc(), 0);
  ASSERT_EQ(r.count(), 1);
  entry* e = r.first();
  ASSERT_NE(e, nullptr);
  std::vector<std::string> got;
  // One line per name, in the order of attr_pwd_name, so the comparison does not depend on the
  // order inside the entry. An absent attribute leaves its bare name and fails the comparison.
  for (const char* name : attr_pwd_name) {
    attr* a = attr_find(e, name, 0, nullptr);
    std::string line = name;
    for (berval** v = a ? a->a_vals : nullptr; v && *v; ++v) line += " " + std::string((*v)->bv_val, (*v)->bv_len);
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "objectclass container pwdPolicy orv-pwdPolicyExt", "cn pwdPolicy", "pwdAttribute userPassword",
                     "pwdMinAge 0", "pwdMaxAge 0", "pwdInHistory 0", "pwdCheckSyntax 0", "pwdMinLength 0",
                     "pwdExpireWarning 0", "pwdGraceLoginLimit 0", "pwdLockoutDuration 0", "pwdMaxFailure 0",
                     "pwdFailureCountInterval 0", "passwordMinAlphaChars 0", "passwordMinOtherChars 0",
                     "passwordMaxRepeatedChars 0", "passwordMinDiffChars 0", "orv-pwdPolicy false", "pwdLockout false",
                     "pwdAllowUserChange true", "pwdMustChange true", "pwdSafeModify false"}));
  // What the store's add loads from it: the policy off.
  ASSERT_EQ(pwdSetPolicyInfoFromEntry(e), 0);
  EXPECT_EQ(pwdIsPolicyOn(), 0);
  // This is 1 although the policy is off, because the defaults carry pwdMustChange true.
  EXPECT_EQ(pwdMustReset(), 1);
  testbe_detach(t);
}

class Quality : public ::testing::Test {
 protected:
  ~Quality() override { pwdFreePolicyInfo(); }
  // Settings not named here stay zero. The syntax mode is not among them, since the table hands it
  // straight to pwdValidatePassword.
  void rules(int minLength, int alpha, int other, int diff, int repeat) {
    pwdpolicy_info p{};
    p.pwdMinLength = minLength;
    p.pwdMinAlphaChars = alpha;
    p.pwdMinOtherChars = other;
    p.pwdMinDiffChars = diff;
    p.pwdMaxRepeatedChars = repeat;
    pwdSetPolicyInfo(&p);
  }
};

TEST_F(Quality, RulesTable) {
  char* sha = nullptr;
  // The hash comes back in an allocated buffer with its length as the result; it is copied by
  // length before the buffer is freed.
  const int shaLen = format_password(PWD_FORMAT_SHA, nullptr, nullptr, "anything", 8, &sha);
  ASSERT_GT(shaLen, 0);
  const std::string shaValue(sha, shaLen);
  free(sha);
  struct Case {
    const char* what;
    int minLength, alpha, other, diff, repeat;
    // An empty old value switches the comparison off for that row.
    std::string pw, old;
    // Mode 1 lets a SHA value through because its clear text cannot be measured, while mode 2
    // refuses it. The reason alone does not tell a refusal: the MD5 rows expect 19 with reason 0.
    int mode, rc, reason;
  } cases[] = {
      {"too short", 8, 0, 0, 0, 0, "abcde", "", 1, 19, 9},
      {"long enough", 8, 0, 0, 0, 0, "abcdefgh", "", 1, 0, 0},
      {"two letters", 0, 3, 0, 0, 0, "ab123", "", 1, 19, 8},
      {"three letters", 0, 3, 0, 0, 0, "abc1", "", 1, 0, 0},
      {"one other", 0, 0, 2, 0, 0, "abcdef1", "", 1, 19, 8},
      {"two others", 0, 0, 2, 0, 0, "abcdef12", "", 1, 0, 0},
      {"bytes above 127 are others", 0, 0, 2, 0, 0, "abc\xc3\xa9", "", 1, 0, 0},
      {"a letter four times", 0, 0, 0, 0, 2, "abacada", "", 1, 19, 8},
      {"each at most twice", 0, 0, 0, 0, 2, "abcabcd", "", 1, 0, 0},
      {"last character differs", 0, 0, 0, 3, 0, "secret2", "secret1", 1, 19, 8},
      {"one shared character", 0, 0, 0, 3, 0, "xyzwq", "secret", 1, 0, 0},
      {"hashed old value, mode 1", 0, 0, 0, 3, 0, "xyz", shaValue, 1, 0, 0},
      {"hashed old value, mode 2", 0, 0, 0, 3, 0, "xyz", shaValue, 2, 19, 8},
      {"hashed new value, mode 1", 8, 0, 0, 0, 0, shaValue, "", 1, 0, 0},
      {"hashed new value, mode 2", 8, 0, 0, 0, 0, shaValue, "", 2, 19, 9},
      {"hashed new value, mode 2, no length", 0, 0, 0, 0, 0, shaValue, "", 2, 19, 8},
      {"md5 value, mode 1", 0, 0, 0, 0, 0, "{MD5}abcdefabcdefabcdefabcd", "", 1, 19, 0},
      {"md5 value, mode 2", 0, 0, 0, 0, 0, "{MD5}abcdefabcdefabcdefabcd", "", 2, 19, 0},
  };
  // Characters are counted as bytes, so the two bytes after abc make two others. In abacada the
  // letter a occurs 4 times against a limit of 2, and secret2 has only 1 character that secret1
  // lacks, short of the 3 required.
  for (const Case& c : cases) {
    rules(c.minLength, c.alpha, c.other, c.diff, c.repeat);
    int reason = -1;
    const int compare = c.old.empty() ? 0 : 1;
    EXPECT_EQ(pwdValidatePassword(nullptr, c.pw.data(), static_cast<int>(c.pw.size()), &reason, c.mode, compare,
                                  c.old.data(), static_cast<int>(c.old.size())),
              c.rc)
        << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
  }
  // The old value of the difference rule is the entry's own first.
  rules(0, 0, 0, 3, 0);
  entry* e = str2entry("dn: cn=u\nobjectclass: person\ncn: u\nuserpassword: abcdef\n", 0, 0);
  int reason = 0;
  // Measured against zzzzzz the new password would pass with six new characters. The refusal shows
  // that the entry's abcdef was used, from which only x differs, 1 instead of 3.
  EXPECT_EQ(pwdValidatePassword(e, "abcdex", 6, &reason, 1, 1, "zzzzzz", 6), 19);
  entry_free(e);
}

}  // namespace
