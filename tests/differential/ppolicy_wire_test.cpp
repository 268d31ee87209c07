// The password-policy response control on the wire: binds with the request
// control (python-ldap, and ldapwhoami -e ppolicy) against our server and
// against a slapd running the ppolicy overlay under the same policy. Our
// policy is the server's one entry cn=pwdpolicy, set by the administrator
// over LDAP before each state; slapd's are one policy entry per user.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ppolicy_binder.h"
#include "tests/support/instance_run.h"
#include "tests/support/peer_skip.h"
#include "tests/support/test_util.h"

namespace {

using pptest::Answer;

struct Case {
  const char* uid;
  const char* policy;  // our cn=pwdpolicy for the state
  std::vector<const char*> passwords;
  bool wait;          // binds two seconds after the add (expired, warned)
  bool adminReset;    // the administrator sets the password first
  const char* shown;  // what ldapwhoami -e ppolicy shows afterwards
};

const Case kCases[] = {
    {"locked", "pwdMustChange: FALSE\npwdLockout: TRUE\npwdMaxFailure: 3\npwdLockoutDuration: 0\n",
     {"wrong", "wrong", "wrong", "secret"}, false, false, "Account locked"},
    {"grace", "pwdLockout: FALSE\npwdMaxFailure: 0\npwdMaxAge: 1\npwdGraceLoginLimit: 2\n",
     {"secret", "secret", "secret"}, true, false, "Password expired"},
    {"warned", "pwdMaxAge: 1000\npwdExpireWarning: 999\npwdGraceLoginLimit: 0\n", {"secret"}, true, false,
     "Password expires in"},
    {"reset", "pwdMaxAge: 0\npwdExpireWarning: 0\npwdMustChange: TRUE\npwdAllowUserChange: TRUE\n", {"secret"}, false,
     true, "Password must be changed"},
};

// Where our server answers otherwise on purpose: a locked account's bind
// is refused as unwilling to perform (53) from the failure that locks it
// on, where slapd says invalid credentials (49) and tells of the lock only
// from the next bind; and a failed bind with nothing to report carries no
// control, where slapd sends an empty one (SEQUENCE {}).
struct Intended {
  const char* uid;
  size_t bind;
  int slapdRc, oursRc;
  const char *slapdControl, *oursControl;
};
const Intended kIntended[] = {{"locked", 0, 49, 49, "3000", "none"},
                              {"locked", 1, 49, 49, "3000", "none"},
                              {"locked", 2, 49, 53, "3000", "3003810101"},
                              {"locked", 3, 49, 53, "3003810101", "3003810101"}};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string withoutDigits(std::string text) {
  std::erase_if(text, [](char ch) { return ch >= '0' && ch <= '9'; });
  return text;
}

std::string userLdif(const std::string& uid, const std::string& suffix) {
  return "dn: uid=" + uid + "," + suffix + "\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + uid + "\nsn: " +
         uid + "\nuserPassword: secret\n";
}

std::string resetLdif(const std::string& dn) {
  return "dn: " + dn + "\nchangetype: modify\nreplace: userPassword\nuserPassword: secret\n";
}

// Our cn=pwdpolicy set to body's settings, one replace per setting.
std::string policyLdif(const std::string& body) {
  std::string ldif = "dn: cn=pwdpolicy\nchangetype: modify\n";
  for (size_t at = 0, nl; (nl = body.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = body.substr(at, nl - at);
    ldif += "replace: " + line.substr(0, line.find(':')) + "\n" + line + "\n-\n";
  }
  return ldif;
}

std::string whoami(const std::string& url, const std::string& dn, const std::string& pw) {
  std::string out;
  wevtest::runCommand("ldapwhoami -x -e ppolicy -H " + url + " -D '" + dn + "' -w " + pw + " 2>&1", &out);
  return out;
}

TEST(PolicyWire, OurServerAnswersTheControlAsSlapdDoes) {
  wevtest::SlapdPeer peer(pptest::policySlapdOptions());
  WEV_REQUIRE_SLAPD(peer);
  ASSERT_TRUE(pptest::loadPolicyStates(peer));
  std::string out;
  std::vector<std::vector<Answer>> slapd;
  std::vector<std::string> slapdShown;
  for (const Case& c : kCases) {
    const std::string dn = std::string("uid=") + c.uid + ",dc=example,dc=com";
    std::vector<std::pair<std::string, std::string>> binds;
    for (const char* pw : c.passwords) binds.push_back({dn, pw});
    slapd.push_back(pptest::bindWithControl(peer.url(), binds));
    slapdShown.push_back(whoami(peer.url(), dn, "secret"));
  }

  e2e::sandboxed("ppolwire", [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, "o=pp");
    ASSERT_TRUE(ours.start()) << ours.output();
    if (!e2e::addEntries(ours, "dn: o=pp\nobjectclass: organization\no: pp\n", &out)) return;
    auto modify = [&](const std::string& ldif) {
      const std::string file = dir + "/modify.ldif";
      std::ofstream(file) << ldif;
      std::string shown;
      EXPECT_EQ(wevtest::runCommand("ldapmodify -x -H " + ours.url() + " -D cn=admin -w secret -f " + file + " 2>&1",
                                    &shown),
                0)
          << shown << ldif;
    };
    bool first = true;
    for (size_t k = 0; k < std::size(kCases); ++k) {
      const Case& c = kCases[k];
      SCOPED_TRACE(c.uid);
      modify(policyLdif(std::string(first ? "orv-pwdPolicy: TRUE\n" : "") + c.policy));
      first = false;
      const std::string dn = std::string("uid=") + c.uid + ",o=pp";
      ASSERT_TRUE(e2e::addEntries(ours, userLdif(c.uid, "o=pp"), &out));
      if (c.adminReset) modify(resetLdif(dn));
      if (c.wait) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      std::vector<std::pair<std::string, std::string>> binds;
      for (const char* pw : c.passwords) binds.push_back({dn, pw});
      const std::vector<Answer> mine = pptest::bindWithControl(ours.url(), binds);
      const std::string shown = whoami(ours.url(), dn, "secret");
      ASSERT_EQ(mine.size(), slapd[k].size());
      for (size_t i = 0; i < mine.size(); ++i) {
        SCOPED_TRACE("bind " + std::to_string(i));
        Answer want = slapd[k][i];
        for (const Intended& d : kIntended) {
          if (c.uid != std::string(d.uid) || i != d.bind) continue;
          EXPECT_EQ(want.rc, d.slapdRc);
          EXPECT_EQ(want.control, d.slapdControl);
          want.rc = d.oursRc;
          want.control = d.oursControl;
        }
        EXPECT_EQ(mine[i].rc, want.rc);
        if (!want.number.empty() && want.number != mine[i].number) {
          // Seconds left: the two servers bound at other moments; the
          // rest of the control is the same.
          ASSERT_FALSE(mine[i].number.empty()) << mine[i].control;
          EXPECT_NEAR(std::stoi(mine[i].number), std::stoi(want.number), 5);
          ASSERT_EQ(mine[i].control.size(), want.control.size());
          EXPECT_EQ(mine[i].control.substr(0, want.control.size() - 4),
                    want.control.substr(0, want.control.size() - 4));
          continue;
        }
        EXPECT_EQ(mine[i].control, want.control);
        EXPECT_EQ(mine[i].number, want.number);
      }
      // The client's line for the state: the same text, bar the numbers
      // and the locked account's result.
      std::string wantLine = withoutDigits(firstLine(slapdShown[k]));
      if (c.uid == std::string("locked")) {
        EXPECT_EQ(firstLine(slapdShown[k]), "ldap_bind: Invalid credentials (49); Account locked");
        wantLine = withoutDigits("ldap_bind: Server is unwilling to perform (53); Account locked");
      }
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
      EXPECT_EQ(withoutDigits(firstLine(shown)), wantLine) << shown;
      if (c.adminReset) {
        // Until the password is changed other operations are refused:
        // ours with 53 and the must-change control, slapd with 50.
        auto search = [&](const std::string& url, const std::string& who, std::string* text) {
          return wevtest::runCommand("ldapsearch -x -e ppolicy -H " + url + " -D " + who + " -w secret -b " + who +
                                         " -s base 1.1 2>&1",
                                     text);
        };
        std::string theirs, mineText;
        EXPECT_EQ(search(peer.url(), "uid=reset,dc=example,dc=com", &theirs), 50) << theirs;
        EXPECT_EQ(search(ours.url(), dn, &mineText), 53) << mineText;
        EXPECT_NE(mineText.find("ppolicy: error=2 (Password must be changed)"), std::string::npos) << mineText;
      }
    }
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

// Password history: each change is the user's own delete of the current
// password and add of the new one (ldapmodify -e ppolicy) under a history
// of two, on a slapd with the overlay and on our server. A value counts
// while it is the current one or one of the two before it.
struct HistoryStep {
  const char* from;
  const char* to;
  int rc;
};
const HistoryStep kHistorySteps[] = {
    {"secret", "first-1", 0},     // the first change, to a value never used
    {"first-1", "first-1", 19},   // the current password
    {"first-1", "secret", 19},    // the one before it
    {"first-1", "second-2", 0},   //
    {"second-2", "secret", 19},   // still one of the last two
    {"second-2", "third-3", 0},   // "secret" leaves the history
    {"third-3", "first-1", 19},   //
    {"third-3", "secret", 0},     // older than the last two
};

// The result of changing dn's password from one value to another, and
// ldapmodify's text.
int changePassword(const std::string& url, const std::string& dn, const HistoryStep& s, const std::string& dir,
                   std::string* out) {
  const std::string file = dir + "/change.ldif";
  std::ofstream(file) << "dn: " << dn << "\nchangetype: modify\ndelete: userPassword\nuserPassword: " << s.from
                      << "\n-\nadd: userPassword\nuserPassword: " << s.to << "\n-\n";
  return wevtest::runCommand(
      "ldapmodify -x -e ppolicy -H " + url + " -D '" + dn + "' -w '" + s.from + "' -f " + file + " 2>&1", out);
}

// The policy's error as ldapmodify shows it ("" without one).
std::string policyError(const std::string& text) {
  const size_t at = text.find("ppolicy: error=");
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// Runs the steps on one server: each result as the table has it, and the
// policy errors shown. A history value is stamped to the second, and the
// oldest of one second is not told apart by its stamp: an accepted change
// waits for the next second.
std::vector<std::string> runHistorySteps(const std::string& url, const std::string& dn, const std::string& dir) {
  std::vector<std::string> shown;
  for (const HistoryStep& s : kHistorySteps) {
    SCOPED_TRACE(std::string(s.from) + " -> " + s.to);
    std::string out;
    EXPECT_EQ(changePassword(url, dn, s, dir, &out), s.rc) << out;
    shown.push_back(policyError(out));
    if (s.rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  return shown;
}

TEST(PolicyWire, PasswordHistoryAsSlapdKeepsIt) {
  wevtest::SlapdPeer::Options o = pptest::policySlapdOptions();
  o.extraDatabaseConfig += pptest::kSlapdSelfChangeAcl;
  wevtest::SlapdPeer peer(o);
  WEV_REQUIRE_SLAPD(peer);
  std::string out;
  ASSERT_EQ(peer.ldapAdd(pptest::policyEntry("lock", "") + pptest::policyEntry("history", "pwdInHistory: 2\n") +
                             pptest::policyUser("hist", "history"),
                         &out),
            0)
      << out;
  const std::string dir = wevtest::makeTempDir("pphist");
  std::vector<std::string> theirs;
  {
    SCOPED_TRACE("slapd");
    theirs = runHistorySteps(peer.url(), "uid=hist,dc=example,dc=com", dir);
  }
  wevtest::removeTree(dir);

  e2e::sandboxed("pphist", [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, "o=pp");
    ASSERT_TRUE(ours.start()) << ours.output();
    if (!e2e::addEntries(ours, "dn: o=pp\nobjectclass: organization\no: pp\n", &out)) return;
    std::ofstream(dir + "/policy.ldif") << policyLdif(
        "orv-pwdPolicy: TRUE\npwdInHistory: 2\npwdMinAge: 0\npwdCheckSyntax: 0\npwdMinLength: 0\n"
        "pwdAllowUserChange: TRUE\npwdMustChange: FALSE\npwdSafeModify: FALSE\n");
    ASSERT_EQ(wevtest::runCommand("ldapmodify -x -H " + ours.url() + " -D cn=admin -w secret -f " + dir +
                                      "/policy.ldif 2>&1",
                                  &out),
              0)
        << out;
    const std::string dn = "uid=hist,o=pp";
    ASSERT_TRUE(e2e::addEntries(ours, userLdif("hist", "o=pp") + "entryOwner: access-id:" + dn + "\n", &out)) << out;
    std::vector<std::string> mine;
    {
      SCOPED_TRACE("ours");
      mine = runHistorySteps(ours.url(), dn, dir);
    }
    EXPECT_EQ(mine, theirs);
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

}  // namespace
