// fe_server.h - runs fe_test_server (the front end on the in-memory test
// back end) as a child process for one test: a private directory with the
// administrator's password file, the port it printed, and a clean stop
// (SIGTERM, exit status 0) checked at the end.
#ifndef WEV_HOST_FRONTEND_TESTS_FE_SERVER_H
#define WEV_HOST_FRONTEND_TESTS_FE_SERVER_H

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/shell_quote.h"
#include "tests/support/test_util.h"

namespace fetest {

constexpr const char* kSuffix = "dc=example,dc=com";
constexpr const char* kAdminDn = "cn=admin,dc=example,dc=com";
constexpr const char* kAdminPw = "secret";

class FeServer {
 public:
  explicit FeServer(std::vector<std::string> extra = {}) {
    dir_ = wevtest::makeTempDir("fe_server");
    std::ofstream(dir_ + "/pw") << kAdminPw << "\n";
    std::vector<std::string> args = {WEV_FE_SERVER, "--testbe", WEV_TESTBE_PATH, "--suffix", kSuffix,
                                     "--admin-dn", kAdminDn, "--admin-pw-file", dir_ + "/pw",
                                     "--local", dir_ + "/ldapi"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
#ifdef __SANITIZE_ADDRESS__
      // The sanitizer keeps freed memory back for a while; the hostile
      // client measures the server's own memory.
      const char* old = getenv("ASAN_OPTIONS");
      std::string opts = std::string(old ? old : "") + (old && *old ? ":" : "") +
                         "quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
      setenv("ASAN_OPTIONS", opts.c_str(), 1);
#endif
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[128];
    if (f && fgets(line, sizeof line, f) && sscanf(line, "PORT %d", &port_) == 1) ok_ = true;
    // With TLS the ldaps port follows on its own line.
    for (const auto& a : args)
      if (a == "--ldaps" && f && fgets(line, sizeof line, f)) sscanf(line, "LDAPS %d", &ldapsPort_);
    if (f) fclose(f);
  }
  ~FeServer() {
    stop();
    wevtest::removeTree(dir_);
  }
  FeServer(const FeServer&) = delete;
  FeServer& operator=(const FeServer&) = delete;

  // SIGTERM and the exit status (0 for a clean stop; -1 not running).
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  int ldapsPort() const { return ldapsPort_; }
  int pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  std::string url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
  std::string ldapiUrl() const {
    std::string p;
    for (char c : dir_ + "/ldapi") p += c == '/' ? std::string("%2F") : std::string(1, c);
    return "ldapi://" + p;
  }

 private:
  std::string dir_;
  int pid_ = -1;
  int port_ = 0;
  int ldapsPort_ = 0;
  bool ok_ = false;
  int status_ = -1;
};

// Runs an ldap-utils tool against url bound as the administrator (bind
// empty: anonymous), with input on standard input; the exit status.
inline int ldapTool(const std::string& tool, const std::string& url, const std::string& args,
                    std::string* out, const std::string& input = "", bool bind = true) {
  std::string cmd = tool + " -x -H " + wevtest::shellQuote(url);
  if (bind)
    cmd += std::string(" -D ") + wevtest::shellQuote(kAdminDn) + " -w " + wevtest::shellQuote(kAdminPw);
  cmd += " " + args;
  if (!input.empty()) cmd = "printf '%s' " + wevtest::shellQuote(input) + " | " + cmd;
  return wevtest::runCommand(cmd + " 2>&1", out);
}

}  // namespace fetest

#endif  // WEV_HOST_FRONTEND_TESTS_FE_SERVER_H
