// Starting the script runner, finding and stopping a server by its process
// number, and telling "not running" from "cannot tell".
#include "ossupport/include/osprocess.h"
#include "ossupport/tests/os_test_util.h"
#include "tests/support/test_util.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using ostest::readFile;
using ostest::writeFile;

class Processes : public ::testing::Test {
protected:
  void SetUp() override { dir_ = wevtest::makeTempDir("wev-osproc"); }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    wevtest::removeTree(dir_);
  }
  // A script runner that records its arguments, one per line, and starts
  // the stand-in server when asked.
  void writeRunner() {
    writeFile(dir_ + "/scriptrunner",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
              "echo noise; echo more noise >&2\n"
              "case \"$1\" in\n"
              "  start) " OSTEST_SERVER " \"$2\" $3 & ;;\n"
              "  fail) exit 1 ;;\n"
              "esac\n"
              "exit 0\n");
    ASSERT_EQ(0, chmod((dir_ + "/scriptrunner").c_str(), 0755));
  }
  // Starts the server as a child of the test and waits for its pid file.
  std::string startServer(bool ignoreTerm = false) {
    std::string pidFile = dir_ + "/server.pid";
    unlink(pidFile.c_str());
    server_ = fork();
    if (server_ == 0) {
      execl(OSTEST_SERVER, OSTEST_SERVER, pidFile.c_str(), ignoreTerm ? "ignore-term" : nullptr,
            static_cast<char *>(nullptr));
      _exit(127);
    }
    return waitForPidFile(pidFile);
  }
  std::string waitForPidFile(const std::string &pidFile) {
    wevtest::waitFor([&] { return ostest::exists(pidFile); });
    return readFile(pidFile);
  }
  std::string dir_;
  pid_t server_ = -1;
};

TEST_F(Processes, StartsTheRunnerWithWordsAsArgumentsAndNoShell) {
  writeRunner();
  // "#" would start a comment for a shell; here it is part of a word.
  EXPECT_EQ(0, startProcess(dir_.c_str(), "one  two\tthree #four"));
  EXPECT_EQ("one\ntwo\nthree\n#four\n", readFile(dir_ + "/args"));
  EXPECT_EQ(256, startProcess(dir_.c_str(), "fail"));
  EXPECT_EQ(127 << 8, startProcess((dir_ + "/none").c_str(), "x"));

  unlink((dir_ + "/args").c_str());
  const struct {
    const char *directory, *arguments;
  } refused[] = {
      {dir_.c_str(), "a;touch x"}, {dir_.c_str(), "$HOME"}, {dir_.c_str(), "`id`"},
      {"/tmp/a b", "x"},           {"/tmp/a\tb", "x"},      {nullptr, "x"},
      {dir_.c_str(), nullptr},
  };
  for (const auto &r : refused)
    EXPECT_EQ(89, startProcess(r.directory, r.arguments)) << (r.arguments ? r.arguments : "");
  EXPECT_FALSE(ostest::exists(dir_ + "/args"));  // nothing ran
}

TEST_F(Processes, AServerStartedThroughTheRunnerIsFoundAndStopped) {
  writeRunner();
  std::string pidFile = dir_ + "/srv.pid";
  ASSERT_EQ(0, startProcess(dir_.c_str(), ("start " + pidFile).c_str()));
  std::string pid = waitForPidFile(pidFile);
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(OS_PROCESS_RUNNING, isProcessStarted(pid.c_str(), "ostest_server"));
  // Only the first 8 characters of the name take part.
  EXPECT_EQ(OS_PROCESS_RUNNING, isProcessStarted(pid.c_str(), "ostest_sXYZ"));
  EXPECT_EQ(OS_PROCESS_NOT_RUNNING, isProcessStarted(pid.c_str(), "orvslapd"));
  EXPECT_EQ(OS_PROCESS_NOT_RUNNING, isProcessStarted(pid.c_str(), "ostest"));
  EXPECT_EQ(0, stopProcess(pid.c_str()));
  // The orphaned server is collected by init; it is gone or a zombie.
  EXPECT_EQ(OS_PROCESS_NOT_RUNNING, isProcessStarted(pid.c_str(), "ostest_server"));
}

TEST_F(Processes, StopAsksFirstAndKillsAfterTheGraceTime) {
  // A server that ends on the request: the stop returns when it has ended,
  // long before the grace time.
  std::string pid = startServer();
  auto begin = std::chrono::steady_clock::now();
  const auto grace = wevtest::scaled(std::chrono::milliseconds(60000));
  EXPECT_EQ(0, stopProgramProcess(pid.c_str(), "ostest_server", static_cast<int>(grace.count())));
  int status = 0;
  ASSERT_EQ(server_, waitpid(server_, &status, 0));
  server_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, grace / 2);

  pid = startServer(true);
  begin = std::chrono::steady_clock::now();
  EXPECT_EQ(0, stopProgramProcess(pid.c_str(), "ostest_server", 300));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
  // Ended but not yet collected: no longer running.
  EXPECT_EQ(OS_PROCESS_NOT_RUNNING, isProcessStarted(pid.c_str(), "ostest_server"));
  ASSERT_EQ(server_, waitpid(server_, &status, 0));
  server_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(-1, stopProcess(pid.c_str()));  // no such process any more
}

TEST_F(Processes, APidOfAnotherProgramIsNotStopped) {
  std::string pid = startServer();
  EXPECT_EQ(32, stopProgramProcess(pid.c_str(), "orvslapd", 100));
  EXPECT_EQ(OS_PROCESS_RUNNING, isProcessStarted(pid.c_str(), "ostest_server"));
  std::string self = std::to_string(getpid());
  EXPECT_EQ(OS_PROCESS_NOT_RUNNING, isProcessStarted(self.c_str(), "ostest_server"));
}

TEST(ProcessArguments, BadNumbersAndNamesReachNoSignal) {
  const char *numbers[] = {"", "-1", "0", "abc", "1`", "1;2", "99999999999", nullptr};
  for (const char *n : numbers)
    EXPECT_EQ(89, stopProcess(n)) << (n ? n : "null");
  EXPECT_EQ(89, stopProgramProcess("1", nullptr, 0));
  const struct {
    const char *number, *program;
  } noCheck[] = {{nullptr, "x"}, {"1", nullptr}, {"1 2", "init"}, {"1", "a b"},
                 {"1", "a|b"},   {"1x", "init"}, {"", "init"},    {"0", "init"}};
  for (const auto &c : noCheck)
    EXPECT_EQ(OS_PROCESS_NOT_RUNNING, isProcessStarted(c.number, c.program));
  // A number no process has (above the kernel's largest).
  EXPECT_EQ(OS_PROCESS_NOT_RUNNING, isProcessStarted("2147483646", "init"));
  EXPECT_EQ(-1, stopProcess("2147483646"));
}

TEST(ProcessCheck, UnknownWhenTheProcessTableCannotBeRead) {
  wevtest::Sandbox box;
  box.run([] {
    std::string self = std::to_string(getpid());
    ASSERT_EQ(0, mount("none", "/proc", "tmpfs", 0, "size=64k"));
    // The process exists, but what it runs cannot be told.
    EXPECT_EQ(OS_PROCESS_UNKNOWN, isProcessStarted(self.c_str(), "ossuppor"));
    EXPECT_EQ(80, stopProgramProcess(self.c_str(), "ossuppor", 100));
    EXPECT_EQ(OS_PROCESS_NOT_RUNNING, isProcessStarted("2147483646", "init"));
  });
}

} // namespace
