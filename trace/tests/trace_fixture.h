/*
 * trace_fixture.h - what the trace tests share: a private IPC namespace and
 * working directory per test, running tracectl, and child processes that
 * trace.
 */
#ifndef WEV_TRACE_TESTS_TRACE_FIXTURE_H
#define WEV_TRACE_TESTS_TRACE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "trace/include/trcbuf.h"
#include "trace/tool/tracectl.h"

namespace tracetest {

struct ToolResult {
  int status;
  std::string out, err;
};

/* Runs the built tracectl with the arguments (and extra NAME=value
   environment entries) and collects its output and exit status. */
ToolResult runTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

/* Starts a child that runs fn and exits with its result. */
pid_t forkChild(const std::function<int()>& fn);
/* Exit status of a child, or 128 + signal. */
int waitChild(pid_t pid);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

/* Writes one text record as a traced process does. */
void writeText(unsigned long word, unsigned long id, const std::string& text, const void* object = nullptr);

/* Each test in a fresh IPC namespace (the shared sandbox) and an empty
   working directory. */
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* Runs the test's body in the sandbox, with private System V IPC and
     private accounts (no service account unless the body adds it). */
  void sandboxed(const std::function<void()>& body);
  std::string dir;  // the working directory
  std::string path(const std::string& name) const { return dir + "/" + name; }
  /* Copy of the live trace, walked and indexed. */
  void live(trctool::Image& img);
};

}  // namespace tracetest

#endif
