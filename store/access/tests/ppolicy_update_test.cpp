// The policy hooks before and after add, modify, modify-DN and delete on
// PostgreSQL.
#include <gtest/gtest.h>

#include "platform/host/include/srv_misc.h"
#include "store/access/include/acl.h"
#include "store/access/tests/ppolicy_env.h"

namespace {

using pptest::Mods;

// A password change that proves the old value is written as D with the old password followed by A
// with the new one; R carries the new value alone.
const int A = LDAP_MOD_ADD, D = LDAP_MOD_DELETE, R = LDAP_MOD_REPLACE;

class UpdateHooks : public pptest::PolicyEnv {
 protected:
  UpdateHooks() {
    addUser(2, "u1", "oldpass");
    addUser(3, "u2", "other");
  }
  struct Outcome {
    int rc, code;
  };
  // Runs the steps before a modification in the order they depend on: pwdCheckForPassword first
  // finds out whether the password is touched, and pwdPremodifyProcess takes that answer. Without
  // a history chain the removed history values are not recorded.
  Outcome premodify(Operation* op, entry* e, const Mods& mods, Mods* history = nullptr) {
    int touched = 0;
    pwdCheckForPassword(mods.get(), &touched);
    _RDBMRequest r = req(op);
    Outcome o{};
    int value = 0;
    o.rc = pwdPremodifyProcess(&r, mods.get(), history ? history->addr() : nullptr, e, touched, &o.code, &value,
                               history ? 1 : 0);
    // Trimming the history deletes rows during this step, so the commit is needed before count()
    // can see the result.
    commit();
    return o;
  }
  // This DN belongs to u1, EID 2. An operation on a userEntry with EID 2 is therefore an own
  // change, and one on EID 3 a change to someone else.
  Operation* user() { return requester("CN=U1,O=TEST"); }
  Operation* admin() { return requester("CN=ADMIN", 0xC); }
};

TEST_F(UpdateHooks, ModifyRefusals) {
  struct Case {
    const char* what;
    // Applied on top of the policy() defaults, policy on and own change allowed, so a row states
    // only what differs.
    std::function<void(pwdpolicy_info&)> settings;
    std::vector<std::tuple<int, std::string, std::vector<std::string>>> mods;
    // Chooses the target: the requester's own entry or that of u2.
    bool self;
    // The LDAP result (53 unwillingToPerform, 19 constraintViolation) and the policy's more
    // detailed code, which stays 0 when the change is accepted.
    int rc, code;
  } cases[] = {
      {"safe modify without the old value", [](pwdpolicy_info& p) { p.pwdSafeModify = 1; },
       {{R, "userPassword", {"newpass"}}}, true, 53, PWD_CODE_MUST_SUPPLY_OLD},
      {"safe modify with a wrong old value", [](pwdpolicy_info& p) { p.pwdSafeModify = 1; },
       {{D, "userPassword", {"wrong"}}, {A, "userPassword", {"newpass"}}}, true, 53, PWD_CODE_MUST_SUPPLY_OLD},
      {"safe modify with the old value", [](pwdpolicy_info& p) { p.pwdSafeModify = 1; },
       {{D, "userPassword", {"oldpass"}}, {A, "userPassword", {"newpass"}}}, true, 0, 0},
      {"own change not allowed", [](pwdpolicy_info& p) { p.pwdAllowUserChange = 0; },
       {{R, "userPassword", {"newpass"}}}, true, 53, PWD_CODE_MOD_NOT_ALLOWED},
      {"another's change with own change off", [](pwdpolicy_info& p) { p.pwdAllowUserChange = 0; },
       {{R, "userPassword", {"newpass"}}}, false, 0, 0},
      {"the current password again", [](pwdpolicy_info& p) { p.pwdInHistory = 1; },
       {{R, "userPassword", {"oldpass"}}}, true, 19, PWD_CODE_IN_HISTORY},
      {"too short", [](pwdpolicy_info& p) {
         p.pwdCheckSyntax = 1;
         p.pwdMinLength = 8;
       },
       {{R, "userPassword", {"short"}}}, true, 19, PWD_CODE_TOO_SHORT},
      {"a delete only passes history and quality", [](pwdpolicy_info& p) {
         p.pwdInHistory = 3;
         p.pwdCheckSyntax = 2;
         p.pwdMinLength = 20;
       },
       {{D, "userPassword", {}}}, true, 0, 0},
      {"not the password", [](pwdpolicy_info& p) { p.pwdAllowUserChange = 0; }, {{R, "cn", {"x"}}}, true, 0, 0},
  };
  // Settings and target are built anew for each row, so no row sees those of another. No history
  // row is stored in this test, so the refusal of oldpass with a history of 1 shows that the
  // entry's current password counts as used.
  for (const Case& c : cases) {
    policy(c.settings);
    Mods m;
    for (auto& [op, type, values] : c.mods) m.add(op, type, values);
    entry* target = c.self ? userEntry(2, "u1", "oldpass") : userEntry(3, "u2", "other");
    Outcome o = premodify(user(), target, m);
    EXPECT_EQ(o.rc, c.rc) << c.what;
    EXPECT_EQ(o.code, c.code) << c.what;
  }
  // Safe modify: an entry without a password cannot be given its first.
  policy([](pwdpolicy_info& p) { p.pwdSafeModify = 1; });
  Mods first{{A, "userPassword", {"newpass"}}};
  Outcome o = premodify(user(), userEntry(2, "u1", ""), first);
  EXPECT_EQ(o.rc, 53);
  EXPECT_EQ(o.code, PWD_CODE_MUST_SUPPLY_OLD);
  // An administrator passes every check, a bad password included.
  policy([](pwdpolicy_info& p) {
    p.pwdSafeModify = 1;
    p.pwdCheckSyntax = 2;
    p.pwdMinLength = 8;
  });
  // One character against a minimum of 8, and no old value given: it breaks two rules at once. The
  // same chain serves the outsider below.
  Mods bad{{R, "userPassword", {"a"}}};
  EXPECT_EQ(premodify(admin(), userEntry(2, "u1", "oldpass"), bad).rc, 0);
  _RDBMRequest r = req(admin());
  entry* e = userEntry(4, "new", "a");
  int code = 0, value = 0;
  EXPECT_EQ(pwdPreaddProcess(&r, e, &code, &value), 0);
  // A requester from outside the store is still held to the quality rules.
  policy([](pwdpolicy_info& p) {
    p.pwdCheckSyntax = 2;
    p.pwdMinLength = 8;
  });
  // No entry of the store has this DN, so nothing can be looked up for the requester, and the
  // rules still apply.
  Operation* outsider = requester("CN=SOMEONE,O=ELSEWHERE");
  // Safe modify is off in the settings just made, so the 19 comes from the length of the new
  // password.
  EXPECT_EQ(premodify(outsider, userEntry(3, "u2", "other"), bad).rc, 19);
  _RDBMRequest ro = req(outsider);
  EXPECT_EQ(pwdPreaddProcess(&ro, e, &code, &value), 19);
  EXPECT_EQ(code, PWD_CODE_TOO_SHORT);
}

TEST_F(UpdateHooks, MinimumAgeAndHistory) {
  policy([](pwdpolicy_info& p) { p.pwdMinAge = 3600; });
  // Changed 600 seconds ago with a minimum age of 3600, the password is 3000 seconds too young to
  // be changed again.
  putTime(PWD_IDX_CHANGEDTIME, 2, 600);
  Mods change{{R, "userPassword", {"newpass"}}};
  Outcome o = premodify(user(), userEntry(2, "u1", "oldpass"), change);
  EXPECT_EQ(o.rc, 19);
  EXPECT_EQ(o.code, PWD_CODE_TOO_YOUNG);
  // After a reset the same change passes.
  putFlag(PWD_IDX_RESET, 2);
  // The chain is used a second time unchanged; only the reset row makes the difference. A user
  // holding a reset password must be able to replace it at once, whatever its age.
  EXPECT_EQ(premodify(user(), userEntry(2, "u1", "oldpass"), change).rc, 0);

  // Five stored values, a history of three: the two oldest go first.
  policy([](pwdpolicy_info& p) { p.pwdInHistory = 3; });
  _RDBMRequest r = req();
  for (int i = 0; i < 5; ++i) {
    const std::string pw = "hist" + std::to_string(i);
    char* v = nullptr;
    ASSERT_EQ(pwdCreateHistoryString(("2024010100000" + std::to_string(i) + "Z").c_str(), pw.c_str(), 5, &v), 0);
    // Written directly as stored values, past the checks, which lets the history hold more than
    // the limit of three.
    ASSERT_EQ(pwdInsertPasswordHistory(&r, 2, "PWDHISTORY", v, nullptr, 1), 0);
    free(v);
  }
  commit();
  Mods history;
  Mods toOld{{R, "userPassword", {"hist0"}}};  // among the two trimmed
  // Trimming comes before the comparison. hist0 and hist1 are removed first, so hist0 is no longer
  // known and may be used again. Comparing first would refuse it.
  o = premodify(user(), userEntry(2, "u1", "oldpass"), toOld, &history);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(count(PWD_IDX_HISTORY, 2), 3);
  std::vector<std::string> d = pptest::describe(history.get());
  // Only the removals are recorded at this stage, oldest first; the old password is not added to
  // the history before the change is made.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].substr(0, 28), "d PWDHISTORY=20240101000000Z");
  EXPECT_EQ(d[1].substr(0, 28), "d PWDHISTORY=20240101000001Z");
  Mods toKept{{R, "userPassword", {"hist3"}}};
  // hist2 to hist4 survived the trimming, so hist3 is still found and refused.
  o = premodify(user(), userEntry(2, "u1", "oldpass"), toKept);
  EXPECT_EQ(o.rc, 19);
  EXPECT_EQ(o.code, PWD_CODE_IN_HISTORY);
}

TEST_F(UpdateHooks, AResetPasswordAllowsOnlyItsChange) {
  policy([](pwdpolicy_info& p) { p.pwdMustChange = 1; });
  // The row marks u1 as a user whose password was set by someone else. While it exists, the
  // requester may do nothing here but change that password.
  putFlag(PWD_IDX_RESET, 2);
  Mods own{{R, "userPassword", {"newpass"}}};
  EXPECT_EQ(premodify(user(), userEntry(2, "u1", "oldpass"), own).rc, 0);
  // The password is among the changes, but the description makes this more than a password change,
  // and the whole operation is refused.
  Mods cn{{R, "userPassword", {"newpass"}}, {R, "description", {"x"}}};
  Outcome o = premodify(user(), userEntry(2, "u1", "oldpass"), cn);
  EXPECT_EQ(o.rc, 53);
  EXPECT_EQ(o.code, PWD_CODE_CHANGE_AFTER_RESET);
  // The chain that was accepted for the own entry fails here because the target is u2: the
  // password to be changed has to be the requester's own.
  o = premodify(user(), userEntry(3, "u2", "other"), own);
  EXPECT_EQ(o.rc, 53);
  EXPECT_EQ(o.code, PWD_CODE_CHANGE_AFTER_RESET);
  _RDBMRequest r = req(user());
  int code = 0, value = 0;
  // Adding, renaming and deleting are held back too, each by its own hook, and all of them give
  // 53.
  EXPECT_EQ(pwdPreaddProcess(&r, userEntry(4, "new", "x"), &code, &value), 53);
  EXPECT_EQ(code, PWD_CODE_CHANGE_AFTER_RESET);
  EXPECT_EQ(pwdPreModRDNProcess(&r), 53);
  EXPECT_EQ(r.op->o_resp_ctrls, nullptr);  // no control unless asked for
  // With the request control the refusal carries the response control.
  LDAPControl asked{const_cast<char*>(PWD_POLICY_CONTROL_OID), {0, nullptr}, 0};
  LDAPControl* ctrls[] = {&asked, nullptr};
  r.op->o_ctrls = ctrls;
  EXPECT_EQ(pwdPreDeleteProcess(&r), 53);
  // The operation is owned by the fixture and outlives this function, so it must not keep a
  // pointer to the local array of controls.
  r.op->o_ctrls = nullptr;
  ASSERT_NE(r.op->o_resp_ctrls, nullptr);
  ASSERT_NE(r.op->o_resp_ctrls[0], nullptr);
  const berval& v = r.op->o_resp_ctrls[0]->ldctl_value;
  EXPECT_EQ(std::string(v.bv_val, v.bv_len), std::string("\x30\x03\x81\x01\x02", 5));
  // Administrators and requesters without the flag are not held.
  _RDBMRequest ra = req(admin());
  EXPECT_EQ(pwdPreDeleteProcess(&ra), 0);
  // The row is looked up for the requester, and u2 has none, so u2 is free to delete.
  _RDBMRequest r2 = req(requester("CN=U2,O=TEST"));
  EXPECT_EQ(pwdPreDeleteProcess(&r2), 0);
}

TEST_F(UpdateHooks, AfterAnAddWithAPassword) {
  policy([](pwdpolicy_info& p) { p.pwdMustChange = 1; });
  _RDBMRequest r = req(admin());
  Mods repl;
  // EID 4 has no entry in the store; the hook works from the EID alone. The administrator set this
  // password and pwdMustChange is on, so besides the changed time the reset flag is written.
  ASSERT_EQ(pwdPostaddProcess(&r, 4, 1, repl.addr()), 0);
  commit();
  EXPECT_LE(ageOf(PWD_IDX_CHANGEDTIME, 4), 2);
  EXPECT_EQ(count(PWD_IDX_RESET, 4), 1);
  std::vector<std::string> d = pptest::describe(repl.get());
  // Each row written is also noted in the chain, in the order of writing and as an add, since a
  // new entry has no earlier state.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].substr(0, 17), "a PWDCHANGEDTIME=");
  EXPECT_EQ(d[1], "a PWDRESET=true");
}

TEST_F(UpdateHooks, AnOwnChangeClearsTheStateButTheAdministrativeLock) {
  policy([](pwdpolicy_info& p) {
    // Both settings matter: pwdMustChange concerns the reset flag, and the maximum age gives the
    // changed time a use, so it is renewed.
    p.pwdMustChange = 1;
    p.pwdMaxAge = 1000;
  });
  for (int i : {PWD_IDX_FAILURETIME, PWD_IDX_ACCOUNTLOCKEDTIME, PWD_IDX_GRACEUSETIME, PWD_IDX_EXPIRATIONWARNED,
                PWD_IDX_CHANGEDTIME})
    putTime(i, 2, 500);
  putFlag(PWD_IDX_RESET, 2);
  putFlag(PWD_IDX_ADMINLOCK, 2);
  Connection c;
  // The connection remembers on its own that the password was reset. Unless the hook clears this
  // mark along with the row, the session would still count as reset after the change.
  c.c_pwd_reset = 1;
  _RDBMRequest r = req(user(), &c);
  Mods change{{R, "userPassword", {"newpass"}}};
  Mods repl;
  ASSERT_EQ(pwdPostmodifyProcess(&r, change.get(), userEntry(2, "u1", "oldpass"), 1, repl.addr()), 0);
  commit();
  // Failures, the lock they caused, grace logins, the expiration warning and the reset flag all
  // belong to the old password and go with it.
  for (int i : {PWD_IDX_FAILURETIME, PWD_IDX_ACCOUNTLOCKEDTIME, PWD_IDX_GRACEUSETIME, PWD_IDX_EXPIRATIONWARNED,
                PWD_IDX_RESET})
    EXPECT_EQ(count(i, 2), 0) << PWD_ATTR_NAMES[i];
  // This lock was set on the account and not because of the password, so changing the password
  // must not lift it.
  EXPECT_EQ(count(PWD_IDX_ADMINLOCK, 2), 1);
  // The row was 500 seconds old before the call, so an age of at most 2 shows that it was
  // rewritten.
  EXPECT_LE(ageOf(PWD_IDX_CHANGEDTIME, 2), 2);
  EXPECT_EQ(c.c_pwd_reset, 0);
  std::vector<std::string> d = pptest::describe(repl.get());
  ASSERT_EQ(d.size(), 6u);
  // A replace here, where the hook after an add notes the first time as an add.
  EXPECT_EQ(d[0].substr(0, 17), "r PWDCHANGEDTIME=");
  // The deletes carry no values, which means the whole attribute. They use the attribute names,
  // which differ from some table names: PWDACCOUNTLOCKEDTIME is kept in ldaps.pwdacctlocktime.
  EXPECT_EQ(std::vector<std::string>(d.begin() + 1, d.end()),
            (std::vector<std::string>{"d PWDFAILURETIME", "d PWDRESET", "d PWDACCOUNTLOCKEDTIME", "d PWDGRACEUSETIME",
                                      "d PWDEXPIRATIONWARNED"}));
}

TEST_F(UpdateHooks, ChangedTimeAndResetFlagAfterOtherChanges) {
  // An administrator sets the password: the reset flag (noted even when set).
  policy([](pwdpolicy_info& p) { p.pwdMustChange = 1; });
  // With the flag already present the count must stay 1: setting it again may not add a second
  // row, though the chain below still notes the add.
  putFlag(PWD_IDX_RESET, 2);
  putTime(PWD_IDX_CHANGEDTIME, 2, 500);
  _RDBMRequest r = req(admin());
  Mods change{{R, "userPassword", {"newpass"}}};
  Mods repl;
  ASSERT_EQ(pwdPostmodifyProcess(&r, change.get(), userEntry(2, "u1", "oldpass"), 1, repl.addr()), 0);
  commit();
  EXPECT_EQ(count(PWD_IDX_RESET, 2), 1);
  std::vector<std::string> d = pptest::describe(repl.get());
  // Searched for rather than taken by position, as only its presence matters here.
  EXPECT_NE(std::find(d.begin(), d.end(), "a PWDRESET=true"), d.end());
  // No age limits: the changed time stays.
  EXPECT_GE(ageOf(PWD_IDX_CHANGEDTIME, 2), 499);
  // A deleted password: the changed time goes and comes back as now.
  Mods del{{D, "userPassword", {}}};
  ASSERT_EQ(pwdPostmodifyProcess(&r, del.get(), userEntry(2, "u1", "oldpass"), 0, nullptr), 0);
  commit();
  // One row and a fresh time together show that the old row was replaced; a second insert would
  // give 2.
  EXPECT_EQ(count(PWD_IDX_CHANGEDTIME, 2), 1);
  EXPECT_LE(ageOf(PWD_IDX_CHANGEDTIME, 2), 2);
}

TEST_F(UpdateHooks, ExplicitStateAndTheAdministrativeLock) {
  // Two older rows, so that the replace below has something to remove: afterwards the count is 2
  // and not 4.
  putTime(PWD_IDX_FAILURETIME, 2, 100);
  putTime(PWD_IDX_FAILURETIME, 2, 200);
  _RDBMRequest r = req(admin());
  // A replace and two adds in one chain, with attribute names in mixed and in upper case. Each
  // added value makes a row, so two grace times give two rows.
  Mods state{{R, "PWDFAILURETIME", {"20240101000000Z", "20240102000000Z"}},
             {A, "pwdReset", {"true"}},
             {A, "PWDGRACEUSETIME", {"20240101000000Z", "20240101000100Z"}}};
  ASSERT_EQ(pwdPostmodifyProcessPWDMods(&r, 2, state.get(), 0), 0);
  commit();
  EXPECT_EQ(db_.rows("SELECT DISTINCT pwdfailuretime::text FROM ldaps.pwdfailuretime WHERE eid = 2"),
            (std::vector<std::vector<std::string>>{{"2024-01-01 00:00:00"}}));
  EXPECT_EQ(count(PWD_IDX_FAILURETIME, 2), 2);
  EXPECT_EQ(count(PWD_IDX_RESET, 2), 1);
  EXPECT_EQ(count(PWD_IDX_GRACEUSETIME, 2), 2);
  // The value of a delete is parsed as well, and a text that is no time fails the call instead of
  // being passed over.
  Mods badTime{{D, "PWDGRACEUSETIME", {"yesterday"}}};
  EXPECT_NE(pwdPostmodifyProcessPWDMods(&r, 2, badTime.get(), 0), 0);

  // Unlocking without the administrative control keeps the failure lock.
  putFlag(PWD_IDX_ADMINLOCK, 2);
  putTime(PWD_IDX_ACCOUNTLOCKEDTIME, 2, 10);
  // Replacing the value by false unlocks just as deleting the attribute does further down.
  Mods unlock{{R, "orv-pwdAccountLocked", {"false"}}};
  ASSERT_EQ(pwdPostmodifyProcessPWDLockMod(&r, 2, unlock.get()), 0);
  commit();
  EXPECT_EQ(count(PWD_IDX_ADMINLOCK, 2), 0);
  // The requester is an administrator by its flags, yet the lock caused by failed logins stays:
  // those flags alone do not lift it.
  EXPECT_EQ(count(PWD_IDX_ACCOUNTLOCKEDTIME, 2), 1);
  Mods lock{{A, "orv-pwdAccountLocked", {"true"}}};
  ASSERT_EQ(pwdPostmodifyProcessPWDLockMod(&r, 2, lock.get()), 0);
  commit();
  EXPECT_EQ(count(PWD_IDX_ADMINLOCK, 2), 1);
  // With it, both go.
  r.op->o_admin_group_mark = 1;
  Mods del{{D, "orv-pwdAccountLocked", {}}};
  // The mark on the operation is what differs from the first unlock. With it the failure lock is
  // removed together with the administrative one.
  ASSERT_EQ(pwdPostmodifyProcessPWDLockMod(&r, 2, del.get()), 0);
  commit();
  EXPECT_EQ(count(PWD_IDX_ADMINLOCK, 2), 0);
  EXPECT_EQ(count(PWD_IDX_ACCOUNTLOCKEDTIME, 2), 0);
}

TEST_F(UpdateHooks, DeletionRemovesEveryStateRow) {
  for (int i : {PWD_IDX_FAILURETIME, PWD_IDX_CHANGEDTIME, PWD_IDX_ACCOUNTLOCKEDTIME, PWD_IDX_GRACEUSETIME,
                PWD_IDX_EXPIRATIONWARNED})
    putTime(i, 2, 5);
  putFlag(PWD_IDX_RESET, 2);
  putFlag(PWD_IDX_ADMINLOCK, 2);
  // The history row is written by hand because deletion goes by the EID only and does not look at
  // the value.
  ASSERT_TRUE(db_.psql("INSERT INTO ldaps.pwdhistory VALUES (2, 'x', '0', '0')"));
  // A row of another user, which must survive and so shows that the deletion is limited to one
  // EID.
  putTime(PWD_IDX_FAILURETIME, 3, 5);
  // Rows may remain from a time when the policy was on, so the clean-up must not depend on the
  // switch.
  policy([](pwdpolicy_info& p) { p.pwdPolicy = 0; });
  _RDBMRequest r = req(admin());
  ASSERT_EQ(pwdDeleteEntryProcess(&r, 2), 0);
  commit();
  for (int i = 0; i < PWD_ATTR_COUNT; ++i) EXPECT_EQ(count(i, 2), 0) << PWD_ATTR_NAMES[i];
  EXPECT_EQ(count(PWD_IDX_FAILURETIME, 3), 1);
  // Nothing is left to delete, and the call still returns 0: unlike pwdRemoveTimes it does not
  // pass a missing row on to its caller, so entries without any state can be deleted too.
  EXPECT_EQ(pwdDeleteEntryProcess(&r, 2), 0);
}

TEST_F(UpdateHooks, SwitchingThePolicyOnStampsEveryPassword) {
  // u1 has two password rows, u2 a changed time already.
  ASSERT_TRUE(db_.psql("INSERT INTO ldaps.userpassword VALUES (2)"));
  putTime(PWD_IDX_CHANGEDTIME, 3, 500);
  _RDBMRequest r = req(admin());
  // Stamps every EID that has a password but no changed time. u1 gets one row in spite of its two
  // password rows, and u2 keeps the time it had, 500 seconds ago.
  ASSERT_EQ(pwdInitChangedTimes(be_.be(), &r), 0);
  commit();
  EXPECT_EQ(count(PWD_IDX_CHANGEDTIME, 2), 1);
  EXPECT_GE(ageOf(PWD_IDX_CHANGEDTIME, 3), 499);
  // After the first run each password has its time, so nothing is left to stamp. That is reported
  // as 16, LDAP's noSuchAttribute, which a caller repeating the step has to expect.
  EXPECT_EQ(pwdInitChangedTimes(be_.be(), &r), 16);
}

TEST(StateSplit, EntriesAndModificationsLoseTheirStateAttributes) {
  entry* e = str2entry("dn: cn=u,o=test\nobjectclass: person\ncn: u\npwdHistory: h1\norv-pwdAccountLocked: true\n"
                       "pwdChangedTime: 20240101000000Z\nsn: s\n",
                       0, 0);
  ASSERT_NE(e, nullptr);
  LDAPMod* out = nullptr;
  // Both calls move attributes out of the entry into the same chain, each new one in front. The
  // entry lists history, lock and changed time; the first call takes history and changed time, the
  // second puts the lock at the head.
  ASSERT_EQ(pwdCheckEntryForPWDAttributes(&out, e), 0);
  ASSERT_EQ(pwdCheckEntryForPWDLockAttribute(&out, e), 0);
  EXPECT_EQ(pptest::describe(out), (std::vector<std::string>{"a orv-pwdAccountLocked=true",
                                                             "a pwdChangedTime=20240101000000Z", "a pwdHistory=h1"}));
  for (const char* gone : {"pwdHistory", "orv-pwdAccountLocked", "pwdChangedTime"})
    EXPECT_EQ(attr_find(e, gone, 0, nullptr), nullptr) << gone;
  // Attributes that are not policy state stay where they were.
  EXPECT_NE(attr_find(e, "sn", 0, nullptr), nullptr);
  // Back into the cached copy.
  ASSERT_EQ(pwdAddPWDAttributestoEntry(out, e), 0);
  // Putting the attributes back leaves the chain with the caller, who frees it separately from the
  // entry.
  EXPECT_NE(attr_find(e, "pwdHistory", 0, nullptr), nullptr);
  free_ldmll(out);
  entry_free(e);

  // State and ordinary changes alternate, so modifications have to be unlinked from the middle and
  // from the end of the chain.
  Mods mods{{R, "cn", {"a"}}, {R, "pwdReset", {"true"}}, {R, "sn", {"b"}}, {D, "ORV-PWDACCOUNTLOCKED", {}}};
  LDAPMod* state = nullptr;
  LDAPMod* lock = nullptr;
  // The address of the head is passed because the first modification may be one of those taken
  // out.
  ASSERT_EQ(pwdCheckModsForPWDAttributes(&state, mods.addr()), 0);
  ASSERT_EQ(pwdCheckModsForPWDLockAttribute(&lock, mods.addr()), 0);
  // The ordinary changes keep their order, and names match regardless of case, as the upper-case
  // lock attribute shows.
  EXPECT_EQ(pptest::describe(mods.get()), (std::vector<std::string>{"r cn=a", "r sn=b"}));
  EXPECT_EQ(pptest::describe(state), std::vector<std::string>{"r pwdReset=true"});
  EXPECT_EQ(pptest::describe(lock), std::vector<std::string>{"d ORV-PWDACCOUNTLOCKED"});
  // A null value with the delete bit deletes all values.
  ASSERT_EQ(pwdAddValuetoMods("pwdFailureTime", nullptr, LDAP_MOD_DELETE | LDAP_MOD_BVALUES, &state), 0);
  EXPECT_EQ(state->mod_next->mod_bvalues, nullptr);
  ASSERT_EQ(pwdAddPWDAttributestoMods(lock, &state), 0);
  // The reset, the failure time just added and the lock joined to them make three.
  EXPECT_EQ(pptest::describe(state).size(), 3u);
  free_ldmll(state);

  entry* withPw = str2entry("dn: cn=u\nobjectclass: person\ncn: u\nuserpassword: x\n", 0, 0);
  ASSERT_EQ(pwdCheckAndAddChangedTime(nullptr, withPw, "20240101000000Z"), 0);
  // A second call with a later time changes nothing: a changed time already on the entry is kept,
  // and no second value is added.
  ASSERT_EQ(pwdCheckAndAddChangedTime(nullptr, withPw, "20250101000000Z"), 0);
  attr* ct = attr_find(withPw, "pwdChangedTime", 0, nullptr);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(std::string(ct->a_vals[0]->bv_val), "20240101000000Z");
  EXPECT_EQ(ct->a_vals[1], nullptr);
  entry_free(withPw);
}

class SearchSide : public pptest::PolicyEnv {};

TEST_F(SearchSide, TheChecksumAsksOnlyForThreeAttributes) {
  addUser(2, "u1");
  putTime(PWD_IDX_CHANGEDTIME, 2, 5);
  putTime(PWD_IDX_FAILURETIME, 2, 5);
  putFlag(PWD_IDX_RESET, 2);
  _RDBMRequest r = req();
  int flags[26] = {};
  flags[5] = 1;
  // The caller provides the result structure on the connection and sets its EID. Zeroed memory
  // makes the texts empty and the counts 0 until a value is found.
  conn(0)->allOpInfo->pwd_attrs = static_cast<pwdSearchAttrs*>(calloc(1, sizeof(pwdSearchAttrs)));
  conn(0)->allOpInfo->pwd_attrs->eid = 2;
  // The failure row exists, but with 0 as the last argument its count stays 0.
  ASSERT_EQ(pwdGetPasswordAttributes(&r, flags, 0), 0);
  pwdSearchAttrs* a = conn(0)->allOpInfo->pwd_attrs;
  // This form has 26 characters, as 2024-01-02-03.04.06.000000 has; the full read below gives 22,
  // as in 20240101000000.000000Z.
  EXPECT_EQ(strlen(a->changed_time), 26u);  // the database's text
  EXPECT_STREQ(a->reset, "true");
  EXPECT_STREQ(a->admin_lock, "");
  EXPECT_EQ(a->failure_count, 0);
  pwdSetAllPwdAttrsOn(flags);
  // The full read fills the same structure again, so the pointer taken above remains valid and now
  // shows the failure time as well.
  ASSERT_EQ(pwdGetPasswordAttributes(&r, flags, 1), 0);
  EXPECT_EQ(a->failure_count, 1);
  EXPECT_EQ(strlen(a->failure_times[0]), 22u);
  EXPECT_EQ(a->changed_time_len, 22);
  // As attribute nodes, after the ones already in the list.
  attrstruct* list = nullptr;
  ASSERT_EQ(AddAttribute(&list, "cn", "x", 0, 0, nullptr, 0), 0);
  ASSERT_EQ(pwdAddPwdAttributesToAttr(&list, a), 0);
  std::vector<std::string> names;
  for (attrstruct* n = list; n; n = n->next) names.push_back(n->name);
  // Only attributes that have a value become nodes. The administrative lock was asked for too, but
  // it has no row and is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"cn", "PWDCHANGEDTIME", "PWDRESET", "PWDFAILURETIME"}));
  FreeAttrStruct(list);
}

}  // namespace
