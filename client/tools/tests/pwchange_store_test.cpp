// pwchange against our server on the relational store, brought up as its
// users bring it up: under each state of the server's password policy
// (cn=pwdpolicy) the texts the tool joins, and its exit code beside
// ldapmodify -e ppolicy doing the same delete and add on a twin user.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/tools/tests/xop_harness.h"
#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

using xoptest::Outcome;

struct Step {
  std::string uid, pw, newPw;
  std::string err;  // standard error, exactly
  int status;
};

struct State {
  const char* what;
  const char* policy;  // cn=pwdpolicy's settings for the state
  std::vector<Step> steps;
  bool adminReset = false;  // the administrator sets the password first
  bool wait = false;        // two seconds between the add and the steps
};

TEST(PwchangeStore, PolicyStatesAgainstOurServer) {
  const std::string tooShort = "Constraint violation --- Error, Password too short\n";
  const std::string inHistory = "Constraint violation --- Error, Password in History\n";
  const std::string tooYoung = "Constraint violation --- Error, Password too young\n";
  const std::string wrong = "ldap_simple_bind:   Invalid credentials \n";
  // Our server refuses a locked account's bind as unwilling to perform, from
  // the failure that locks it on (slapd: invalid credentials, and the lock
  // told from the next bind).
  const std::string locking = "ldap_simple_bind:  DSA is unwilling to perform --- Error, Account is locked\n";
  const std::vector<State> states = {
      // Users change their own passwords (each owns its entry), and an add
      // by the administrator asks for no change.
      {"success", "pwdMustChange: FALSE\npwdAllowUserChange: TRUE\npwdMinLength: 0\n",
       {{"ok", "secret", "changed-1", "", 0}}},
      {"too short", "pwdMinLength: 8\npwdCheckSyntax: 2\n", {{"short", "secret", "abc", tooShort, 19}}},
      // A first change to a new password is taken; the old one is then
      // in the history.
      {"in history", "pwdMinLength: 0\npwdCheckSyntax: 0\npwdInHistory: 3\n",
       {{"hist", "secret", "other-1", "", 0}, {"hist", "other-1", "secret", inHistory, 19}}},
      {"too young", "pwdInHistory: 0\npwdMinAge: 3600\n", {{"young", "secret", "other-1", tooYoung, 19}}},
      {"locked", "pwdMinAge: 0\npwdLockout: TRUE\npwdMaxFailure: 3\npwdLockoutDuration: 0\n",
       {{"locked", "nope", "x", wrong, 49}, {"locked", "nope", "x", wrong, 49}, {"locked", "nope", "x", locking, 53},
        {"locked", "secret", "x", locking, 53}}},
      {"must change after reset",
       "pwdLockout: FALSE\npwdMaxFailure: 0\npwdMustChange: TRUE\npwdAllowUserChange: TRUE\n",
       {{"reset", "secret", "changed-1", "ldap_simple_bind:  Error, Password must be changed after reset\n", 0}},
       true},
      {"grace login", "pwdMustChange: FALSE\npwdMaxAge: 1\npwdGraceLoginLimit: 2\n",
       {{"grace", "secret", "changed-1", "ldap_simple_bind:  Warning, 1 grace logins remain\n", 0}}, false, true},
  };

  e2e::sandboxed("pwchange", [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, "o=pp");
    ASSERT_TRUE(ours.start()) << ours.output();
    std::string out;
    if (!e2e::addEntries(ours, "dn: o=pp\nobjectclass: organization\no: pp\n", &out)) return;
    auto modify = [&](const std::string& ldif) {
      std::ofstream(dir + "/modify.ldif") << ldif;
      std::string shown;
      EXPECT_EQ(wevtest::runCommand("ldapmodify -x -H " + ours.url() + " -D cn=admin -w secret -f " + dir +
                                        "/modify.ldif 2>&1",
                                    &shown),
                0)
          << shown << ldif;
    };
    auto dnOf = [](const std::string& uid) { return "uid=" + uid + ",o=pp"; };
    const std::string portText = std::to_string(port);
    bool first = true;
    for (const State& st : states) {
      SCOPED_TRACE(st.what);
      std::string body = std::string(first ? "orv-pwdPolicy: TRUE\n" : "") + st.policy;
      first = false;
      std::string ldif = "dn: cn=pwdpolicy\nchangetype: modify\n";
      for (size_t at = 0, nl; (nl = body.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = body.substr(at, nl - at);
        ldif += "replace: " + line.substr(0, line.find(':')) + "\n" + line + "\n-\n";
      }
      modify(ldif);
      const std::string uid = st.steps.front().uid;
      for (const std::string& u : {uid, uid + "-lm"}) {
        ASSERT_TRUE(e2e::addEntries(ours,
                                    "dn: " + dnOf(u) + "\nobjectClass: inetOrgPerson\nuid: " + u + "\ncn: " + u +
                                        "\nsn: " + u + "\nuserPassword: secret\nentryOwner: access-id:" + dnOf(u) +
                                        "\n",
                                    &out));
        if (st.adminReset)
          modify("dn: " + dnOf(u) + "\nchangetype: modify\nreplace: userPassword\nuserPassword: secret\n");
      }
      if (st.wait) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      for (const Step& s : st.steps) {
        Outcome r = xoptest::runTool(dir, {"-h", "127.0.0.1", "-p", portText, "-D", dnOf(s.uid), "-w", s.pw, "-n",
                                           s.newPw},
                                     "", "", WEV_PWCHANGE);
        EXPECT_EQ(r.err, s.err);
        EXPECT_EQ(r.status, s.status) << r.err;
        std::ofstream(dir + "/change.ldif") << "dn: " << dnOf(s.uid + "-lm")
                                            << "\nchangetype: modify\ndelete: userPassword\nuserPassword: " << s.pw
                                            << "\n-\nadd: userPassword\nuserPassword: " << s.newPw << "\n-\n";
        std::string lm;
        const int lmRc = wevtest::runCommand("ldapmodify -x -e ppolicy -H " + ours.url() + " -D '" +
                                                 dnOf(s.uid + "-lm") + "' -w '" + s.pw + "' -f " + dir +
                                                 "/change.ldif 2>&1",
                                             &lm);
        EXPECT_EQ(lmRc, r.status) << lm;
      }
    }
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

}  // namespace
