// What the SASL wire tests share: the host's name, a lower-case copy, and
// a table of client commands with the status and identity each must give.
#ifndef WEV_PLUGINS_DIGEST_TESTS_SASL_STEPS_H
#define WEV_PLUGINS_DIGEST_TESTS_SASL_STEPS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace sasltest {

inline std::string hostName() {
  char n[256] = {};
  gethostname(n, sizeof n - 1);
  return n;
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Step {
  std::string what, command;
  int status;
  std::string dn;  // whoami's answer (lower case), when bound
};

// Runs each command: its exit status, and when bound the identity whoami
// printed.
inline void run(const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::string out;
    EXPECT_EQ(wevtest::runCommand(s.command + " 2>&1", &out), s.status) << s.command << "\n" << out;
    if (!s.dn.empty()) EXPECT_NE(lower(out).find("dn:" + s.dn), std::string::npos) << out;
  }
}

}  // namespace sasltest

#endif
