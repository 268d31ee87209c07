// tool_run.cpp - runs an instance tool of the build for the tests.
#include "admin/tools/tests/tool_run.h"

#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tooltest {

Result run(const std::string &program, const std::vector<std::string> &args, const std::string &input,
           const char *asUser) {
  const std::string dir = wevtest::makeTempDir("tool-run");
  const std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
  std::ofstream(in) << input;
  const std::string path = std::string(getenv("WEV_BUILD_BIN")) + "/" + program;
  std::vector<char *> argv{const_cast<char *>(path.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const passwd *pw = asUser ? getpwnam(asUser) : nullptr;
  const uid_t uid = pw ? pw->pw_uid : 0;
  const gid_t gid = pw ? pw->pw_gid : 0;
  Result r;
  if (asUser != nullptr && pw == nullptr) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(125);
    if (asUser != nullptr && (initgroups(asUser, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(124);
    execv(path.c_str(), argv.data());
    _exit(126);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = wevtest::readFile(out);
  r.err = wevtest::readFile(err);
  wevtest::removeTree(dir);
  return r;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

} // namespace tooltest
