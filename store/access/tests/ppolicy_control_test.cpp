// The password-policy response control side by side with a slapd running
// the ppolicy overlay: for each state (locked, grace logins, expiry
// warning, expired, must change) a bind with the request control against
// slapd, read by python-ldap, and the same state in our store, its hooks'
// code and value encoded as the host encodes the control. The control
// bytes must be the same; the bind results too, except where our policy
// answers otherwise on purpose (listed in kIntended).
#include <gtest/gtest.h>

#include <thread>

#include "platform/host/include/srv_misc.h"
#include "tests/support/ppolicy_binder.h"
#include "store/access/tests/ppolicy_env.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"

namespace {

// Where our policy answers otherwise on purpose: a locked account's bind
// is refused as unwilling to perform (53), not as invalid credentials; and
// a bind with nothing to report carries no control, where slapd sends an
// empty one (SEQUENCE {}).
const struct {
  const char* state;
  int slapdRc, oursRc;
  const char *slapdControl, *oursControl;  // null: the same
} kIntended[] = {{"locked", 49, 53, nullptr, nullptr}, {"failure", 49, 49, "3000", "none"}};

using pptest::Answer;

std::string hexControl(int code, int value) {
  if (code == 0) return "none";
  BerElement* ber = nullptr;
  if (pwdCreatePolicyBer(&ber, code, value) != 0) return "error";
  berval* flat = nullptr;
  ber_flatten(ber, &flat);
  ber_free(ber, 1);
  std::string out = wevtest::hexOf(std::string(flat->bv_val, flat->bv_len));
  ber_bvfree(flat);
  return out;
}

class ControlSideBySide : public pptest::PolicyEnv {
 protected:
  // Our answer to one bind of eid in the current state.
  Answer ours(unsigned eid, bool right) {
    _RDBMRequest r = req();
    Answer a;
    int code = 0, value = 0;
    a.rc = pwdPrebindProcess(&r, eid, &code);
    if (a.rc == 0) {
      a.rc = right ? 0 : 49;
      EXPECT_EQ(pwdPostbindProcess(&r, eid, &a.rc, &code, &value, 0, nullptr), 0);
    }
    commit();
    a.control = hexControl(code, value);
    a.number = code == 1 || code == 2 ? std::to_string(value) : "";
    return a;
  }
};

TEST_F(ControlSideBySide, SameStatesSameControls) {
  wevtest::SlapdPeer peer(pptest::policySlapdOptions());
  WEV_REQUIRE_SLAPD(peer);
  ASSERT_TRUE(pptest::loadPolicyStates(peer));

  const std::vector<std::pair<std::string, std::string>> binds = {
      {"locked", "wrong"}, {"locked", "wrong"}, {"locked", "wrong"}, {"locked", "secret"},
      {"grace", "secret"}, {"grace", "secret"}, {"grace", "secret"}, {"expired", "secret"},
      {"warned", "secret"}, {"reset", "secret"}};
  std::vector<std::pair<std::string, std::string>> dnBinds;
  for (auto& [uid, pw] : binds) dnBinds.push_back({"uid=" + uid + ",dc=example,dc=com", pw});
  const std::vector<Answer> slapd = pptest::bindWithControl(peer.url(), dnBinds);
  ASSERT_EQ(slapd.size(), binds.size());

  // The same states in our store: one entry per slapd user.
  addUser(2, "locked");
  addUser(3, "grace");
  addUser(4, "expired");
  addUser(5, "warned");
  addUser(6, "reset");
  std::vector<Answer> mine;
  policy([](pwdpolicy_info& p) {
    p.pwdMaxFailure = 3;
    p.pwdLockout = 1;
  });
  for (int i = 0; i < 3; ++i) mine.push_back(ours(2, false));
  mine.push_back(ours(2, true));
  policy([](pwdpolicy_info& p) {
    p.pwdMaxAge = 1;
    p.pwdGraceLoginLimit = 2;
  });
  putTime(PWD_IDX_CHANGEDTIME, 3, 3);
  for (int i = 0; i < 3; ++i) mine.push_back(ours(3, true));
  policy([](pwdpolicy_info& p) { p.pwdMaxAge = 1; });
  putTime(PWD_IDX_CHANGEDTIME, 4, 3);
  mine.push_back(ours(4, true));
  policy([](pwdpolicy_info& p) {
    p.pwdMaxAge = 1000;
    p.pwdExpireWarning = 999;
  });
  putTime(PWD_IDX_CHANGEDTIME, 5, 2);
  // Our warning counts from our changed time: take slapd's number of
  // seconds left as the state to encode.
  Answer warned = ours(5, true);
  mine.push_back(warned);
  policy([](pwdpolicy_info& p) { p.pwdMustChange = 1; });
  putFlag(PWD_IDX_RESET, 6);
  mine.push_back(ours(6, true));

  const char* states[] = {"failure", "failure", "locking failure", "locked", "grace", "grace",
                          "grace used up", "expired", "warning", "must change"};
  for (size_t i = 0; i < binds.size(); ++i) {
    const std::string state = states[i];
    int expectRc = slapd[i].rc;
    std::string expectControl = slapd[i].control;
    for (const auto& d : kIntended) {
      if (state != d.state) continue;
      EXPECT_EQ(slapd[i].rc, d.slapdRc) << state;
      expectRc = d.oursRc;
      if (d.slapdControl) {
        EXPECT_EQ(slapd[i].control, d.slapdControl) << state;
        expectControl = d.oursControl;
      }
    }
    if (state == "locking failure") {
      // slapd answers the failure that locks as a plain failure and says
      // so only from the next bind on; ours says it at once (53, locked).
      EXPECT_EQ(slapd[i].rc, 49);
      EXPECT_EQ(mine[i].rc, 53);
      EXPECT_EQ(mine[i].control, slapd[i + 1].control);
      continue;
    }
    EXPECT_EQ(mine[i].rc, expectRc) << state;
    if (state == "warning") {
      // The seconds left differ by the moments of the two binds; the bytes
      // for slapd's number are ours.
      ASSERT_FALSE(slapd[i].number.empty());
      const int left = std::stoi(slapd[i].number);
      EXPECT_NEAR(left, std::stoi(mine[i].number), 5);
      EXPECT_EQ(hexControl(PWD_CODE_TIME_BEFORE_EXPIRATION, left), slapd[i].control) << state;
      continue;
    }
    EXPECT_EQ(mine[i].control, expectControl) << state;
    EXPECT_EQ(mine[i].number, slapd[i].number) << state;
  }
  // What the command-line client shows of the same states (the listener
  // serving the store will be held to the same lines).
  for (const auto& [uid, want] : {std::pair<std::string, std::string>{"locked", "Account locked"},
                                  {"reset", "Password must be changed"}}) {
    std::string shown;
    wevtest::runCommand("ldapwhoami -x -e ppolicy -H " + peer.url() + " -D uid=" + uid +
                            ",dc=example,dc=com -w secret 2>&1",
                        &shown);
    EXPECT_NE(shown.find(want), std::string::npos) << uid << ": " << shown;
  }
  // The host's encoder gives slapd's empty control for "nothing to report".
  BerElement* ber = nullptr;
  ASSERT_EQ(pwdCreatePolicyBer(&ber, 0, 0), 0);
  berval* flat = nullptr;
  ber_flatten(ber, &flat);
  EXPECT_EQ(wevtest::hexOf(std::string(flat->bv_val, flat->bv_len)), "3000");
  ber_bvfree(flat);
  ber_free(ber, 1);
}

}  // namespace
