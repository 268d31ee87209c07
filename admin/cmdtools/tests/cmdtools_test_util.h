// cmdtools_test_util.h - what the tool-library tests share: standard error
// caught in a file while an object lives, and a function run in a child
// process with its standard streams on files of the test's choosing.
#ifndef WEV_ADMIN_CMDTOOLS_TESTS_CMDTOOLS_TEST_UTIL_H
#define WEV_ADMIN_CMDTOOLS_TESTS_CMDTOOLS_TEST_UTIL_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace cmdtest {

// Standard error goes to a file of its own while the object lives.
class StderrCapture {
public:
  StderrCapture() : dir_(wevtest::makeTempDir("cmdtools-err")), file_(dir_ + "/stderr") {
    fflush(stderr);
    saved_ = dup(2);
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() {
    restore();
    wevtest::removeTree(dir_);
  }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  // What was written so far.
  std::string text() {
    fflush(stderr);
    return wevtest::readFile(file_);
  }
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

private:
  std::string dir_, file_;
  int saved_ = -1;
};

// What a child run gave: its exit status (or 128 + the signal that ended
// it) and its standard output and error.
struct ChildRun {
  int status = -1;
  std::string out, err;
};

// Runs body in a child with standard input from the file `input` (none:
// /dev/null) and its outputs in files; body's result is the exit status.
inline ChildRun runChild(const std::function<int()> &body, const std::string &input = "") {
  const std::string dir = wevtest::makeTempDir("cmdtools-child");
  const std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
  {
    FILE *f = fopen(in.c_str(), "w");
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
  }
  fflush(stdout);
  fflush(stderr);
  ChildRun r;
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(in.c_str(), "r", stdin);
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    const int rc = body();
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = wevtest::readFile(out);
  r.err = wevtest::readFile(err);
  wevtest::removeTree(dir);
  return r;
}

} // namespace cmdtest

#endif
