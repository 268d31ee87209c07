// child_process.h - runs part of a test in a forked child, for behaviour
// that happens once per process (the debug start-up reads the environment
// once) and so cannot be repeated in the test process itself.
#ifndef WEV_SUPPORT_DEBUGLOG_TESTS_CHILD_PROCESS_H
#define WEV_SUPPORT_DEBUGLOG_TESTS_CHILD_PROCESS_H

#include <functional>
#include <string>
#include <vector>

namespace debuglogtest {

// Runs `body` in a child whose standard error goes to `stderrFile` (when
// not empty); GoogleTest failures in the child fail the calling test.
void runInChild(const std::function<void()> &body, const std::string &stderrFile = "");

// A fresh temporary directory, removed by the destructor.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string file(const char *name) const { return path + "/" + name; }
};

std::string readFile(const std::string &path);
void writeText(const std::string &path, const std::string &text);

// The lines of a file, without their newlines.
std::vector<std::string> readLines(const std::string &path);

} // namespace debuglogtest

#endif
