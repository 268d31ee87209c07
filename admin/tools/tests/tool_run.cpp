// tool_run.cpp - runs an instance tool of the build for the tests.
#include "admin/tools/tests/tool_run.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/instance/include/instutils.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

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

bool waitServing(int port, const std::string &host) {
  const std::string probe = "ldapsearch -LLL -x -H ldap://" + host + ":" + std::to_string(port) +
                            " -b '' -s base namingcontexts >/dev/null 2>&1";
  return wevtest::waitFor([&] { return wevtest::runCommand(probe) == 0; }, std::chrono::seconds(60));
}

void startServer(const std::string &name, int port) {
  const std::string home = "/home/" + name + "/wevslapd-" + name;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime opens the plug-ins on behalf of the server, so
  // only LD_LIBRARY_PATH (the store's client library first) leads it to
  // them, and a program with a file capability ignores that variable (an
  // earlier start may have taken it away already).
  const std::string server = setuptest::kInstall + "/sbin/orvslapd";
  ASSERT_EQ(wevtest::runCommand("/usr/sbin/getcap " + server + " | grep -q . || exit 0; /usr/sbin/setcap -r " + server),
            0);
  const std::string lib = getenv("WEV_BUILD_LIB");
  setenv("LD_LIBRARY_PATH", (lib + "/rdbm:" + lib).c_str(), 1);
#endif
  const std::string config = home + "/etc/orvslapd.conf";
  const char *extra[] = {"-d", "0", "-f", config.c_str(), nullptr};
  ASSERT_EQ(WEVInstanceUtils::ServerInstanceRepository().startInstance(name.c_str(), 4, extra, true), 0)
      << wevtest::readFile(home + "/logs/orvslapd.log");
  ASSERT_TRUE(waitServing(port)) << wevtest::readFile(home + "/logs/orvslapd.log");
}

StopServer::~StopServer() { WEVInstanceUtils::ServerInstanceRepository().stopInstance(name.c_str(), true); }

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

} // namespace tooltest
