// tool_run.cpp - runs an instance tool of the build for the tests.
#include "admin/tools/tests/tool_run.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace tooltest {

Result run(const std::string &program, const std::vector<std::string> &args, const std::string &input,
           const char *asUser) {
  const std::string path = std::string(getenv("WEV_BUILD_BIN")) + "/" + program;
  std::vector<char *> argv{const_cast<char *>(path.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const passwd *pw = asUser ? getpwnam(asUser) : nullptr;
  if (asUser != nullptr && pw == nullptr) return Result{};
  const uid_t uid = pw ? pw->pw_uid : 0;
  const gid_t gid = pw ? pw->pw_gid : 0;
  return cmdtest::runChild(
      [&] {
        if (asUser != nullptr && (initgroups(asUser, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) return 124;
        execv(path.c_str(), argv.data());
        return 126;
      },
      input);
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

} // namespace tooltest
