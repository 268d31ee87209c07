// child_process.cpp - forked-child runner and small file helpers of the
// debug log tests.
#include "support/debuglog/tests/child_process.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace debuglogtest {

// Runs the body in a forked child, folds its GoogleTest result into the exit status, and makes the
// waiting parent fail the calling test on a crash or a non-zero status. The file helpers let the
// parent prepare files and read back what the child wrote once it has exited.
void runInChild(const std::function<void()> &body, const std::string &stderrFile) {
  // Pending stdio text would otherwise be copied into the child and written twice.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!stderrFile.empty()) {
      int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0)
        _exit(3);
      close(fd);
    }
    body();
    fflush(nullptr);
    // Leaving through _exit keeps the child from returning into the caller, whose TempDir
    // destructor would delete the directory the parent still needs.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child died, status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process reported failures";
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/debuglog_test.XXXXXX";
  if (mkdtemp(tmpl))
    path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty())
    std::filesystem::remove_all(path, ec);
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

} // namespace debuglogtest
