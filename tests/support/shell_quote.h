// shell_quote.h - one word for a shell command line: the text in single
// quotes, each single quote in it written as '\''. For the command lines
// the fixtures run (slapd's tools, openssl).
#ifndef WEV_TESTS_SUPPORT_SHELL_QUOTE_H
#define WEV_TESTS_SUPPORT_SHELL_QUOTE_H

#include <string>

namespace wevtest {

inline std::string shellQuote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

} // namespace wevtest

#endif
