// tool_run.h - runs an instance tool of the build as a user would: given
// words, text on standard input, optionally as another account; its exit
// status and what it wrote on standard output and standard error.
#ifndef WEV_ADMIN_TOOLS_TESTS_TOOL_RUN_H
#define WEV_ADMIN_TOOLS_TESTS_TOOL_RUN_H

#include "admin/cmdtools/tests/cmdtools_test_util.h"

#include <string>
#include <vector>

namespace tooltest {

using Result = cmdtest::ChildRun;

// program: a name in the build's bin/ ("instlist"); asUser: run under that
// account (its primary group) instead of the caller's.
Result run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "",
           const char *asUser = nullptr);

// Whether a server answers an anonymous root DSE search on host:port
// within a minute.
bool waitServing(int port, const std::string &host = "127.0.0.1");

// Starts an instance's server (home /home/<name>, its own configuration
// file) through the runner copy, as the instance library does, and waits
// until it answers on port; a failure is fatal to the caller.
void startServer(const std::string &name, int port);

// Stops an instance's server when it goes out of scope.
struct StopServer {
  std::string name;
  ~StopServer();
};

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string &text);

} // namespace tooltest

#endif
