// The sandbox keeps every change private and gives the body what it asked.
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

bool exists(const char *p) { return access(p, F_OK) == 0; }

// A folder of ours that no installation makes (an instance made on the
// machine holds /opt/ORV), below a parent that does not exist either.
TEST(Sandbox, WritesStayPrivate) {
  ASSERT_FALSE(exists("/etc/wev-sandbox-probe"));
  ASSERT_FALSE(exists("/opt/wev-sandbox-probe"));
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/wev-sandbox-probe/ldap/V6.0"};
  box.run([] {
    // The real contents are visible, writes succeed.
    EXPECT_TRUE(exists("/etc/passwd"));
    std::ofstream("/etc/wev-sandbox-probe") << "x\n";
    EXPECT_TRUE(exists("/etc/wev-sandbox-probe"));
    EXPECT_EQ(0, mkdir("/opt/wev-sandbox-probe/ldap/V6.0/etc", 0755));
  });
  EXPECT_FALSE(exists("/etc/wev-sandbox-probe"));
  EXPECT_FALSE(exists("/opt/wev-sandbox-probe"));
}

TEST(Sandbox, PrivateIpcSeesNoOuterSegment) {
  int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  wevtest::Sandbox box;
  box.privateIpc = true;
  box.run([id] {
    shmid_ds ds;
    EXPECT_NE(0, shmctl(id, IPC_STAT, &ds));
  });
  shmctl(id, IPC_RMID, nullptr);
}

TEST(Sandbox, ReportsAFailingBody) {
  wevtest::Sandbox box;
  ASSERT_TRUE(wevtest::Sandbox::available()) << "the sandbox needs root";
  EXPECT_NE(0, box.runStatus([] { ADD_FAILURE() << "expected failure inside the sandbox"; }));
}

} // namespace
