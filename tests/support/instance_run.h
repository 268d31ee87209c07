// instance_run.h - our server as its users bring it up: scripts/instance.py
// with an instance directory of the test's own (its PostgreSQL cluster, the
// store's database, the configuration), run in the background with its
// output in a file. The tests using it run in a sandbox (the instance
// repository under /opt/ORV and the owner account are private).
#ifndef WEV_TESTS_DIFFERENTIAL_INSTANCE_RUN_H
#define WEV_TESTS_DIFFERENTIAL_INSTANCE_RUN_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

namespace e2e {

using wevtest::readFile;

// Starts /usr/bin/python3 with args in its own process group; its standard
// output and error go to log. Returns the child's pid.
inline pid_t spawnPython(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    // The build's libraries, the real replication library among them (not
    // the server tests' stand-in).
    setenv("LD_LIBRARY_PATH", WEV_SLAPD_RUN_PATH, 1);
#if defined(__SANITIZE_ADDRESS__)
    // The script loads the build's libraries into the interpreter; the
    // sanitizer's runtime must come first there.
    setenv("LD_PRELOAD", WEV_ASAN_RUNTIME, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status of pid once it ended (-1 when it did not end within
// seconds, scaled); 128 + signal for a signalled child.
inline int waitExit(pid_t pid, int seconds = 60) {
  int status = 0;
  bool ended = wevtest::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(seconds));
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One instance made in dir, served on port under suffix, administrator
// cn=admin with the password "secret".
class Instance {
 public:
  Instance(std::string dir, int port, std::string suffix)
      : dir_(std::move(dir)), port_(port), suffix_(std::move(suffix)) {}
  // A script still running is stopped the way its users stop it (so its
  // cluster stops too), killed only when that does not end it.
  ~Instance() {
    if (pid_ > 0 && stop(SIGTERM) == -1) stop(SIGKILL);
  }

  std::string url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
  const std::string& log() const { return log_; }
  std::string output() const { return readFile(log_); }

  // Starts the script (making the instance on the first start) and waits
  // until it prints the URL: the server then serves the suffix.
  bool start() {
    log_ = dir_ + ".log." + std::to_string(starts_++);
    std::vector<std::string> args = {WEV_INSTANCE_SCRIPT, "--dir", dir_, "--build", WEV_BUILD_DIR, "--no-sample"};
    if (readFile(dir_ + "/admin.pw").empty()) {
      std::ofstream(dir_ + ".pw") << "secret\n";
      args.insert(args.end(), {"--port", std::to_string(port_), "--suffix", suffix_, "--admin-dn", "cn=admin",
                               "--password-file", dir_ + ".pw"});
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = spawnPython(args, log_);
    bool exited = false;
    bool up = wevtest::waitFor(
        [&] {
          if (output().find(url() + "\n") != std::string::npos) return true;
          int status;
          return exited = waitpid(pid_, &status, WNOHANG) == pid_;
        },
        std::chrono::seconds(120));
    if (exited) pid_ = -1;
    return up && !exited;
  }

  // The pid of the running orvslapd (the script's child), or -1.
  pid_t serverPid() const {
    DIR* d = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = d ? readdir(d) : nullptr) {
      pid_t p = atoi(e->d_name);
      if (p <= 0) continue;
      std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(orvslapd)") == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == pid_) found = p;
    }
    if (d) closedir(d);
    return found;
  }

  // Signals the script (which stops the server, then the cluster) and
  // gives its exit status; SIGKILL ends its whole process group.
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return -1;
    if (signal == SIGKILL) kill(-pid_, SIGKILL);
    else kill(pid_, signal);
    int rc = waitExit(pid_);
    if (rc != -1 || signal == SIGKILL) pid_ = -1;
    return rc;
  }
  // Further options of the script, given at every start.
  std::vector<std::string> extraArgs;

  // The exit status of a script whose server ended by itself.
  int waitEnd() {
    int rc = waitExit(pid_);
    pid_ = -1;
    return rc;
  }

 private:
  std::string dir_;
  int port_;
  std::string suffix_;
  std::string log_;
  int starts_ = 0;
  pid_t pid_ = -1;
};

// Adds the LDIF as the administrator; false (with a test failure) when
// that fails.
inline bool addEntries(const Instance& server, const std::string& ldif, std::string* out) {
  const std::string file = server.log() + ".ldif";
  std::ofstream(file) << ldif;
  int rc = wevtest::runCommand("ldapadd -x -H " + server.url() + " -D cn=admin -w secret -f " + file + " 2>&1", out);
  EXPECT_EQ(rc, 0) << "the server refused the entries: " << *out;
  return rc == 0;
}

// The database instance of an instance made in inst (its owner's home
// is inst/home): its directory, and the port of its cluster's last start.
inline std::string databaseHome(const std::string& inst) { return inst + "/home/qxhome"; }
inline std::string databasePort(const std::string& inst) {
  std::istringstream in(readFile(databaseHome(inst) + "/data/qx7.conf"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("port = ", 0) == 0) return line.substr(7);
  return "";
}

// Runs body in the sandbox (the instance repository, the database
// instances and the accounts private) with a fresh instance directory, removed when the test passed,
// and a free port.
inline void sandboxed(const std::string& prefix, const std::function<void(const std::string& dir, int port)>& body) {
  const std::string dir = wevtest::makeTempDir(prefix);
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);  // the instance's owner passes through
  const int port = wevtest::freeLoopbackPort();
  wevtest::instanceScriptSandbox(WEV_BUILD_DIR).run([&] {
    wevtest::privateInstanceOwner("wevldap");
    body(dir, port);
  });
  if (!::testing::Test::HasFailure()) wevtest::removeTree(dir);
}

}  // namespace e2e

#endif
