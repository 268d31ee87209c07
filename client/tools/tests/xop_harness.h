// xop_harness.h - runs xoprequest (or another client tool) for the tests: the program with its
// arguments, standard input given, standard output, standard error and the
// exit status read back.
#ifndef WEV_CLIENT_TOOLS_TESTS_XOP_HARNESS_H
#define WEV_CLIENT_TOOLS_TESTS_XOP_HARNESS_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell_quote.h"
#include "tests/support/test_util.h"

namespace xoptest {

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool in dir (its files "xop.in", "xop.out", "xop.err"), with
// env (assignments "NAME=value") in front.
inline Outcome runTool(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& env = "", const std::string& program = WEV_XOPREQUEST) {
  std::ofstream(dir + "/xop.in") << input;
  // The library loads the SSL kit by name; under the address sanitizer
  // dlopen loses the library's run path, so the build's folder goes first.
  std::string path;
  if (const char* lib = std::getenv("WEV_BUILD_LIB")) path = "LD_LIBRARY_PATH=" + wevtest::shellQuote(lib) + " ";
  std::string cmd = "cd " + wevtest::shellQuote(dir) + " && " + path + env + " " + program;
  for (const std::string& a : args) cmd += " " + wevtest::shellQuote(a);
  cmd += " <xop.in >xop.out 2>xop.err";
  Outcome o;
  const int status = std::system(cmd.c_str());
  o.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = slurp(dir + "/xop.out");
  o.err = slurp(dir + "/xop.err");
  return o;
}

}  // namespace xoptest

#endif
