// The policy hooks around bind and compare on PostgreSQL: lockout and its
// duration, failure counting and pruning, the expiry warning, grace
// logins, the reset mark and the compare variants.
#include <gtest/gtest.h>

#include "store/access/tests/ppolicy_env.h"

namespace {

using pptest::Mods;

class BindHooks : public pptest::PolicyEnv {
 protected:
  BindHooks() { addUser(2, "u1"); }

  struct Outcome {
    int hook, rc, code, value;
  };
  // One bind's pre and post hooks; right: the password matched.
  Outcome bind(bool right, Mods* mods = nullptr, Connection* c = nullptr) {
    _RDBMRequest r = req(nullptr, c);
    Outcome o{};
    o.hook = pwdPrebindProcess(&r, 2, &o.code);
    if (o.hook) {
      o.rc = o.hook;
      return o;
    }
    o.rc = right ? 0 : 49;
    o.hook = pwdPostbindProcess(&r, 2, &o.rc, &o.code, &o.value, mods ? 1 : 0, mods ? mods->addr() : nullptr);
    commit();
    return o;
  }
  void lockout(int max, int interval, int duration, bool on = true) {
    policy([&](pwdpolicy_info& p) {
      p.pwdLockout = on;
      p.pwdMaxFailure = max;
      p.pwdFailureCountInterval = interval;
      p.pwdLockoutDuration = duration;
    });
  }
};

TEST_F(BindHooks, ThirdFailureLocksUntilTheDurationHasPassed) {
  lockout(3, 0, 0);
  for (int i = 0; i < 2; ++i) {
    Outcome o = bind(false);
    EXPECT_EQ(o.hook, 0);
    EXPECT_EQ(o.rc, 49);
    EXPECT_EQ(o.code, 0);
  }
  Outcome o = bind(false);
  EXPECT_EQ(o.hook, 0);
  EXPECT_EQ(o.rc, 53);
  EXPECT_EQ(o.code, PWD_CODE_ACCOUNT_LOCKED);
  EXPECT_EQ(count(PWD_IDX_ACCOUNTLOCKEDTIME, 2), 1);
  EXPECT_EQ(count(PWD_IDX_FAILURETIME, 2), 3);
  // The right password is refused before it is checked.
  o = bind(true);
  EXPECT_EQ(o.rc, 53);
  EXPECT_EQ(o.code, PWD_CODE_ACCOUNT_LOCKED);

  // Duration 0: a lock a day old still holds.
  ASSERT_TRUE(db_.psql("UPDATE ldaps.pwdacctlocktime SET pwdacctlocktime = pwdacctlocktime - interval '1 day'"));
  EXPECT_EQ(bind(true).rc, 53);

  // Duration 60: 61 seconds on, the bind passes, the lock time stays, and
  // the next failure locks again at once (the failures still count).
  lockout(3, 0, 60);
  ASSERT_TRUE(db_.psql("UPDATE ldaps.pwdacctlocktime SET pwdacctlocktime = (now() at time zone 'utc') - "
                       "interval '61 seconds'"));
  _RDBMRequest r = req();
  int code = -1;
  EXPECT_EQ(pwdPrebindProcess(&r, 2, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(count(PWD_IDX_ACCOUNTLOCKEDTIME, 2), 1);
  Mods mods;
  o = bind(false, &mods);
  EXPECT_EQ(o.rc, 53);
  EXPECT_EQ(count(PWD_IDX_ACCOUNTLOCKEDTIME, 2), 1);
  EXPECT_LE(ageOf(PWD_IDX_ACCOUNTLOCKEDTIME, 2), 2);
  std::vector<std::string> d = pptest::describe(mods.get());
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].substr(0, 17), "a PWDFAILURETIME=");
  EXPECT_EQ(d[1].substr(0, 23), "r PWDACCOUNTLOCKEDTIME=");
}

TEST_F(BindHooks, AdministrativeLockAndLockoutOff) {
  putFlag(PWD_IDX_ADMINLOCK, 2);
  lockout(3, 0, 0);
  Outcome o = bind(true);
  EXPECT_EQ(o.rc, 53);
  EXPECT_EQ(o.code, PWD_CODE_ACCOUNT_LOCKED);
  // Lockout off: nothing is refused, failures are still kept and a success
  // clears them.
  lockout(3, 0, 0, false);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bind(false).rc, 49);
  EXPECT_EQ(count(PWD_IDX_FAILURETIME, 2), 4);
  EXPECT_EQ(count(PWD_IDX_ACCOUNTLOCKEDTIME, 2), 0);
  Mods mods;
  o = bind(true, &mods);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(count(PWD_IDX_FAILURETIME, 2), 0);
  EXPECT_EQ(pptest::describe(mods.get()), std::vector<std::string>{"d pwdFailureTime"});
}

TEST_F(BindHooks, FailuresOutsideTheIntervalAreNotCountedAndArePruned) {
  lockout(2, 300, 0);
  putTime(PWD_IDX_FAILURETIME, 2, 600);
  putTime(PWD_IDX_FAILURETIME, 2, 610);
  Mods mods;
  Outcome o = bind(false, &mods);
  EXPECT_EQ(o.hook, 0);
  EXPECT_EQ(o.rc, 49);  // one live failure of two allowed
  EXPECT_EQ(count(PWD_IDX_FAILURETIME, 2), 1);
  std::vector<std::string> d = pptest::describe(mods.get());
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].substr(0, 17), "a PWDFAILURETIME=");
  for (int i : {1, 2}) EXPECT_EQ(d[i].substr(0, 17), "d PWDFAILURETIME=") << d[i];
  EXPECT_EQ(bind(false).rc, 53);
}

TEST_F(BindHooks, ExpiryWarningAndGraceLogins) {
  // No maximum age: no changed time is made.
  EXPECT_EQ(bind(true).code, 0);
  EXPECT_EQ(count(PWD_IDX_CHANGEDTIME, 2), 0);
  // A first bind under a maximum age stamps the changed time.
  policy([](pwdpolicy_info& p) { p.pwdMaxAge = 86400; });
  Mods mods;
  EXPECT_EQ(bind(true, &mods).code, 0);
  EXPECT_EQ(count(PWD_IDX_CHANGEDTIME, 2), 1);
  EXPECT_EQ(pptest::describe(mods.get()).back().substr(0, 17), "a PWDCHANGEDTIME=");

  // Age 80 of 100 with a warning of 30: 20 seconds left, warned once.
  ASSERT_TRUE(db_.psql("DELETE FROM ldaps.pwdchangedtime"));
  putTime(PWD_IDX_CHANGEDTIME, 2, 80);
  policy([](pwdpolicy_info& p) {
    p.pwdMaxAge = 100;
    p.pwdExpireWarning = 30;
    p.pwdGraceLoginLimit = 2;
  });
  for (int i = 0; i < 2; ++i) {
    Outcome o = bind(true);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.code, PWD_CODE_TIME_BEFORE_EXPIRATION);
    EXPECT_GE(o.value, 18);
    EXPECT_LE(o.value, 20);
  }
  EXPECT_EQ(count(PWD_IDX_EXPIRATIONWARNED, 2), 1);

  // Expired with two grace logins: 1 and 0 left, then refused.
  ASSERT_TRUE(db_.psql("UPDATE ldaps.pwdchangedtime SET pwdchangedtime = pwdchangedtime - interval '1 hour'"));
  struct {
    int rc, code, value;
  } steps[] = {{0, PWD_CODE_GRACE_LOGINS, 1}, {0, PWD_CODE_GRACE_LOGINS, 0}, {49, PWD_CODE_EXPIRED, 0}};
  for (auto s : steps) {
    Outcome o = bind(true);
    EXPECT_EQ(o.hook, 0);
    EXPECT_EQ(o.rc, s.rc);
    EXPECT_EQ(o.code, s.code);
    EXPECT_EQ(o.value, s.value);
  }
  EXPECT_EQ(count(PWD_IDX_GRACEUSETIME, 2), 2);
  // No grace logins at all.
  policy([](pwdpolicy_info& p) { p.pwdMaxAge = 100; });
  Outcome o = bind(true);
  EXPECT_EQ(o.rc, 49);
  EXPECT_EQ(o.code, PWD_CODE_EXPIRED);
}

TEST_F(BindHooks, ResetPasswordMarksTheConnection) {
  policy([](pwdpolicy_info& p) {
    p.pwdMustChange = 1;
    p.pwdMaxAge = 100;
  });
  putFlag(PWD_IDX_RESET, 2);
  putTime(PWD_IDX_CHANGEDTIME, 2, 1000);  // expired, but the reset comes first
  Connection c;
  Outcome o = bind(true, nullptr, &c);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.code, PWD_CODE_CHANGE_AFTER_RESET);
  EXPECT_EQ(c.c_pwd_reset, 1);
  EXPECT_EQ(count(PWD_IDX_GRACEUSETIME, 2), 0);
}

TEST_F(BindHooks, CompareVariants) {
  lockout(2, 0, 0);
  _RDBMRequest r = req();
  int code = -1, value = -1;
  int rc = 5;
  EXPECT_EQ(pwdPostcompareProcess(&r, 2, &rc, &code, &value, 0, nullptr), 0);
  rc = 5;
  EXPECT_EQ(pwdPostcompareProcess(&r, 2, &rc, &code, &value, 0, nullptr), 0);
  EXPECT_EQ(rc, 5);
  EXPECT_EQ(code, PWD_CODE_ACCOUNT_LOCKED);
  EXPECT_EQ(pwdPrecompareProcess(&r, 2, &code), 5);
  EXPECT_EQ(code, PWD_CODE_ACCOUNT_LOCKED);

  // The requester, not the compared entry, must have changed a reset password.
  addUser(3, "u2");
  putFlag(PWD_IDX_RESET, 3);
  policy([](pwdpolicy_info& p) { p.pwdMustChange = 1; });
  _RDBMRequest asU2 = req(requester("CN=U2,O=TEST"));
  EXPECT_EQ(pwdPrecompareProcess(&asU2, 2, &code), 53);
  EXPECT_EQ(code, PWD_CODE_CHANGE_AFTER_RESET);
  _RDBMRequest asU1 = req(requester("CN=U1,O=TEST"));
  EXPECT_EQ(pwdPrecompareProcess(&asU1, 3, &code), 0);

  // An expired password: compare false with code 3.
  policy([](pwdpolicy_info& p) { p.pwdMaxAge = 10; });
  putTime(PWD_IDX_CHANGEDTIME, 3, 100);
  rc = 0;
  EXPECT_EQ(pwdPostcompareProcess(&asU1, 3, &rc, &code, &value, 0, nullptr), 0);
  EXPECT_EQ(rc, 5);
  EXPECT_EQ(code, PWD_CODE_EXPIRED);
}

}  // namespace
