// python_agreement.h - checks a parser of ours against a python3-ldap
// reference script, case by case: the script prints one line per input,
// `ours` renders the same input in the same form.
#ifndef WEV_TESTS_SUPPORT_PYTHON_AGREEMENT_H
#define WEV_TESTS_SUPPORT_PYTHON_AGREEMENT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/python_peer.h"
#include "tests/support/peer_skip.h"

namespace wevtest {

template <typename Ours>
void expectAgreementWithPython(const std::string &module, const std::string &script,
                               const std::vector<std::string> &cases, Ours ours) {
  std::string python = pythonWith(module);
  if (python.empty())
    WEV_SKIP_PEER_ABSENT("python3 with " + module);
  auto theirs = runPython(python, script, cases);
  ASSERT_TRUE(theirs.has_value());
  ASSERT_EQ(theirs->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ours(cases[i]), (*theirs)[i]) << cases[i];
}

} // namespace wevtest

#endif
