/*
 * osrun_test.cpp - file work as an instance owner from a threaded caller:
 * it runs in the calling thread as the owner (files it makes are the
 * owner's, the owner's permissions apply), other threads keep root's
 * access, and a lock another thread holds does not stay taken for it (in a
 * forked child it would: the holder is not there to release it).
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/qx7/admin/src/osrun.h"
#include "tests/support/test_util.h"

namespace {

qx7adm::Owner nobody() {
  qx7adm::Owner o;
  o.name = "nobody";
  o.uid = 65534;
  o.gid = 65534;
  o.home = "/";
  return o;
}

class AsOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests run as root; without it this is a failure, not a skip.
    ASSERT_EQ(geteuid(), 0u) << "acting as another user needs root";
    char tmpl[] = "/tmp/qx7osrunXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) qx7adm::removeTree(dir_);
  }
  std::string dir_;
};

TEST_F(AsOwner, WorksInTheCallingThreadWithTheOwnersFileAccessOnly) {
  const pid_t me = getpid();
  pid_t seen = 0;
  std::atomic<int> otherFsuid{-2};
  std::atomic<bool> look{false};
  // A thread that exists before the work, and looks at its access during it.
  // Waits are bounded: work that ran elsewhere must fail the test, not hang it.
  auto until = [](const std::function<bool()>& done) { wevtest::waitFor(done); };
  std::thread other([&] {
    until([&] { return look.load(); });
    otherFsuid = setfsuid(static_cast<uid_t>(-1));
  });
  ASSERT_EQ(mkdir((dir_ + "/root-only").c_str(), 0700), 0);
  const bool ok = qx7adm::asOwner(nobody(), [&] {
    seen = getpid();
    look = true;
    until([&] { return otherFsuid != -2; });
    const bool wrote = qx7adm::writeFileAtomic(dir_ + "/made", "x", 0644);
    const bool denied = mkdir((dir_ + "/root-only/sub").c_str(), 0755) != 0 && errno == EACCES;
    return wrote && denied;
  });
  other.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, me) << "the work ran in another process";
  EXPECT_EQ(otherFsuid, 0) << "another thread's file access changed";
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0) << "root's access is back";
  EXPECT_EQ(qx7adm::asOwnerInt(nobody(), -1, [] { return 42; }), 42);
}

TEST_F(AsOwner, ALockAnotherThreadHoldsIsReleasedForTheWork) {
  // In a child of the test: should the work wait for ever, the alarm ends it.
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group: whatever it forks goes with it
    alarm(static_cast<unsigned>(wevtest::scaled(std::chrono::seconds(60)).count()));
    std::mutex m;
    std::atomic<bool> held{false}, working{false};
    // Held until the work has begun (work done elsewhere, in a copy of the
    // process, is never seen to begin: the lock goes at the bound).
    std::thread holder([&] {
      std::lock_guard<std::mutex> g(m);
      held = true;
      wevtest::waitFor([&] { return working.load(); });
    });
    wevtest::waitFor([&] { return held.load(); });
    const bool ok = qx7adm::asOwner(nobody(), [&] {
      working = true;
      std::lock_guard<std::mutex> g(m);
      return true;
    });
    holder.join();
    _exit(ok ? 0 : 1);
  }
  setpgid(pid, pid);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  kill(-pid, SIGKILL);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
      << (WIFSIGNALED(st) ? "the work never got the lock" : "the work failed");
}

}  // namespace
