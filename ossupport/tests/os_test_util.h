// os_test_util.h - small helpers the OS utility tests share: shell output,
// file contents, running a check as an unprivileged user, owning C strings.
#ifndef WEV_OSSUPPORT_TESTS_OS_TEST_UTIL_H
#define WEV_OSSUPPORT_TESTS_OS_TEST_UTIL_H

#include "tests/support/sandbox.h"
#include "tests/support/slapd_peer.h"
#include "support/include/debuglog.h"
#include "trace/include/trcbuf.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace ostest {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using CStr = std::unique_ptr<char, FreeDeleter>;

inline std::string str(const CStr &p) { return p ? std::string(p.get()) : std::string("<null>"); }

// Standard output of a shell command, without the final line end; fails the
// test when the command fails.
inline std::string sh(const std::string &cmd) {
  std::string out;
  int rc = wevtest::runCommand(cmd + " 2>/dev/null", &out);
  EXPECT_EQ(0, rc) << cmd << ": " << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

inline void writeFile(const std::string &path, const std::string &content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  ASSERT_TRUE(f.good()) << path;
}

inline std::string readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline struct stat statOf(const std::string &path) {
  struct stat st{};
  EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
  return st;
}

// Runs `check` in a child that has given up root for uid/gid; the child's
// answer comes back as its exit status.
inline bool asUser(uid_t uid, gid_t gid, const std::function<bool()> &check) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(3);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "could not drop privileges";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

} // namespace ostest



namespace ostest {

// The sandbox of the file, directory and account tests: private copies of
// /etc (accounts may be added) and an empty private /var/wevldap to work in.
inline const std::string kDir = "/var/wevldap";
inline wevtest::Sandbox box() {
  wevtest::Sandbox b;
  b.copyOnWrite = {"/etc"};
  b.empty = {kDir};
  return b;
}

// Accounts made inside a sandbox whose /etc is copy-on-write.
inline void addGroup(const std::string &name, int gid) {
  sh("groupadd -g " + std::to_string(gid) + " " + name);
}
inline void addUser(const std::string &name, int uid, const std::string &group,
                    const std::string &home = "/nonexistent", const std::string &more = "") {
  sh("useradd -M -N -u " + std::to_string(uid) + " -g " + group + " -d " + home +
     " -s /bin/false " + (more.empty() ? "" : "-G " + more + " ") + name);
}

// The two accounts most file tests give files to.
constexpr int kOwnerUid = 4701, kOwnerGid = 4711, kOtherGid = 4712;
inline void addFileOwners() {
  addGroup("wevgrp1", kOwnerGid);
  addGroup("wevgrp2", kOtherGid);
  addUser("wevown1", kOwnerUid, "wevgrp1");
}

} // namespace ostest
namespace ostest {

// Debug texts of traced operations go out while the trace's debug bit is
// on and the debug mask lets their level through.
class DebugLog : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = wevtest::makeTempDir("wev-osdebug");
    file_ = dir_ + "/debug.log";
    ASSERT_EQ(0, setDebugFileName(file_.c_str()));
    write_ldap_debug(0xFFFF);
    savedEvents_ = trcEvents;
    trcEvents |= 0x4000000;
  }
  void TearDown() override {
    trcEvents = savedEvents_;
    write_ldap_debug(0);
    setDebugFileName("stderr");
    wevtest::removeTree(dir_);
  }
  // What the call wrote to the debug log.
  std::string textOf(const std::function<void()> &call) {
    size_t before = readFile(file_).size();
    call();
    return readFile(file_).substr(before);
  }
  std::string dir_, file_;
  unsigned savedEvents_ = 0;
};

} // namespace ostest
#endif
