// ppolicy_binder.h - binds with the password-policy request control through
// python-ldap, an independent client: each bind's result, the response
// control's value in hex and, for a warning, its number. Used against a
// slapd with the ppolicy overlay and against our own server.
#ifndef WEV_STORE_ACCESS_TESTS_PPOLICY_BINDER_H
#define WEV_STORE_ACCESS_TESTS_PPOLICY_BINDER_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/python_peer.h"
#include "tests/support/slapd_peer.h"

namespace pptest {

// Each input line is "url\tdn\tpassword"; prints the bind result, the
// control value in hex ("none" without one) and, for a warning, its
// number. A failed bind followed by another of the same DN waits until
// the failure is recorded, where the server shows it.
inline const char kBinder[] = R"(
import os, sys, time, ldap
from ldap.controls import RequestControlTuples
from ldap.controls.ppolicy import PasswordPolicyControl
OID = '1.3.6.1.4.1.42.2.27.8.5.1'
SCALE = max(1, int(os.environ.get('WEV_TEST_TIME_SCALE', '1') or 1))

def failures(url, dn):
    # The failures recorded for dn, or None where anonymous readers are not
    # shown the entry's policy (our server shows its state to the
    # administrator only, and records a failure before it answers).
    try:
        r = ldap.initialize(url).search_s(dn, ldap.SCOPE_BASE, '(objectClass=*)',
                                          ['pwdPolicySubentry', 'pwdFailureTime'])
    except ldap.LDAPError:
        return None
    attrs = {k.lower(): v for k, v in (r[0][1] if r else {}).items()}
    if 'pwdpolicysubentry' not in attrs:
        return None
    return len(attrs.get('pwdfailuretime', []))

binds = [bytes.fromhex(line.strip()).decode().split('\t') for line in open(sys.argv[1]) if line.strip()]
for i, (url, dn, pw) in enumerate(binds):
    again = i + 1 < len(binds) and binds[i + 1][:2] == [url, dn]
    before = failures(url, dn) if again else None
    l = ldap.initialize(url)
    l.protocol_version = 3
    try:
        msgid = l._l.simple_bind(dn, pw, RequestControlTuples([PasswordPolicyControl()]), None)
        res = l._l.result4(msgid, 1, 10 * SCALE, 0, 0, 0)
        rc, ctrls = 0, res[3]
    except ldap.LDAPError as e:
        rc, ctrls = e.args[0].get('result'), e.args[0].get('ctrls', [])
    values = [v for (oid, crit, v) in ctrls if oid == OID]
    number = ''
    if values:
        c = PasswordPolicyControl()
        c.decodeControlValue(values[0])
        t = c.timeBeforeExpiration if c.timeBeforeExpiration is not None else c.graceAuthNsRemaining
        number = '' if t is None else str(t)
    print(rc, values[0].hex() if values else 'none', number, flush=True)
    # slapd may answer a failed bind before it has recorded the failure;
    # the next bind of the DN must find it recorded.
    if rc == 49 and before is not None:
        end = time.monotonic() + 30 * SCALE
        while (failures(url, dn) or 0) <= before and time.monotonic() < end:
            time.sleep(0.01)
)";

struct Answer {
  int rc = -1;
  std::string control;  // hex, or "none"
  std::string number;
};

// The answers to binds (dn, password) on url, in order; a test failure
// and fewer answers when the client could not run.
inline std::vector<Answer> bindWithControl(const std::string& url,
                                           const std::vector<std::pair<std::string, std::string>>& binds) {
  std::vector<Answer> out;
  const std::string python = wevtest::pythonWith("ldap");
  EXPECT_FALSE(python.empty()) << "no python-ldap";
  if (python.empty()) return out;
  std::vector<std::string> inputs;
  for (const auto& [dn, pw] : binds) inputs.push_back(url + "\t" + dn + "\t" + pw);
  auto answers = wevtest::runPython(python, kBinder, inputs);
  EXPECT_TRUE(answers.has_value());
  if (!answers) return out;
  EXPECT_EQ(answers->size(), binds.size());
  for (const std::string& a : *answers) {
    Answer s;
    char hex[256] = {}, number[32] = {};
    EXPECT_GE(sscanf(a.c_str(), "%d %255s %31s", &s.rc, hex, number), 2) << a;
    s.control = hex;
    s.number = number;
    out.push_back(s);
  }
  return out;
}

// The ppolicy overlay of the slapd peer.
inline const char kSlapdPolicyConfig[] =
    "overlay ppolicy\nppolicy_default \"cn=lock,dc=example,dc=com\"\nppolicy_use_lockout\n";

// Users may change their own passwords on the slapd peer.
inline const char kSlapdSelfChangeAcl[] =
    "access to attrs=userPassword by self write by anonymous auth by * none\n"
    "access to * by self write by * read\n";

inline std::string policyEntry(const std::string& cn, const std::string& body) {
  return "dn: cn=" + cn + ",dc=example,dc=com\nobjectClass: device\nobjectClass: pwdPolicy\ncn: " + cn +
         "\npwdAttribute: userPassword\n" + body + "\n";
}

inline std::string policyUser(const std::string& uid, const std::string& policy) {
  return "dn: uid=" + uid + ",dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + uid +
         "\nsn: " + uid + "\nuserPassword: secret\npwdPolicySubentry: cn=" + policy + ",dc=example,dc=com\n\n";
}

// The slapd side's policies and one user under each: "locked" (3
// failures lock for good), "grace" (expires after a second, 2 grace
// logins), "expired" (expires after a second), "warned" (warned 999 of
// 1000 seconds) and "reset" (must change after a reset).
inline std::string slapdPolicyLdif() {
  return policyEntry("lock", "pwdMaxFailure: 3\npwdLockout: TRUE\npwdLockoutDuration: 0\n") +
         policyEntry("grace", "pwdMaxAge: 1\npwdGraceAuthNLimit: 2\n") + policyEntry("expired", "pwdMaxAge: 1\n") +
         policyEntry("warning", "pwdMaxAge: 1000\npwdExpireWarning: 999\n") +
         policyEntry("reset", "pwdMustChange: TRUE\npwdAllowUserChange: TRUE\n") + policyUser("locked", "lock") +
         policyUser("grace", "grace") + policyUser("expired", "expired") + policyUser("warned", "warning") +
         policyUser("reset", "reset");
}

// The slapd peer with the overlay.
inline wevtest::SlapdPeer::Options policySlapdOptions() {
  wevtest::SlapdPeer::Options o;
  o.modules = {"ppolicy"};
  o.extraDatabaseConfig = kSlapdPolicyConfig;
  return o;
}

// Loads the states into the peer: the policies and users, the password of
// "reset" set by the administrator, and the two policies with a maximum
// age of one second expired. False (with a test failure) when refused.
inline bool loadPolicyStates(const wevtest::SlapdPeer& peer) {
  std::string out;
  if (peer.ldapAdd(slapdPolicyLdif(), &out) != 0 ||
      peer.ldapModify("dn: uid=reset,dc=example,dc=com\nchangetype: modify\nreplace: userPassword\n"
                      "userPassword: secret\n",
                      &out) != 0) {
    ADD_FAILURE() << out;
    return false;
  }
  // The passwords grow older than the one second allowed: time itself is
  // what is waited for (the changed times are kept to the second).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  return true;
}

}  // namespace pptest

#endif
