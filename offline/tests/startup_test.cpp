// The offline start-up: the globals init() leaves, the descriptor limit,
// and the identity drop of step_down (in a sandbox with its own users).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "offline/include/hostrt.h"
#include "ossupport/include/osusers.h"
#include "platform/host/include/srv_globals.h"
#include "tests/support/sandbox.h"

namespace {

int connectionsWithLimit(rlim_t soft, rlim_t hard) {
  int got = -1;
  wevtest::Sandbox box;
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  box.run([&] {
    struct rlimit lim = {soft, hard};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    init();
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    EXPECT_EQ(lim.rlim_cur, hard);  // the soft limit is raised to the hard one
    int n = g_maxConnections;
    ASSERT_EQ(write(fds[1], &n, sizeof n), static_cast<ssize_t>(sizeof n));
  });
  close(fds[1]);
  EXPECT_EQ(read(fds[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
  close(fds[0]);
  return got;
}

TEST(Init, ConnectionLimitFollowsTheDescriptorLimit) {
  EXPECT_EQ(connectionsWithLimit(256, 256), 236);
  EXPECT_EQ(connectionsWithLimit(20, 20), 20);
  EXPECT_EQ(connectionsWithLimit(64, 300), 280);
}

TEST(Init, GlobalsAreInTheServersStartState) {
  wevtest::Sandbox box;
  box.run([] {
    g_server_state = 2;
    g_InternalSearchLimit = 5;
    init();
    EXPECT_EQ(g_server_state, 0);
    EXPECT_EQ(memcmp(g_threadControl.eyecatcher, "LDAPTHC ", 8), 0);
    EXPECT_EQ(g_threadControl.maxThreads, 75000);
    EXPECT_EQ(g_threadControl.maxThreadsLimit, 75000);
    EXPECT_EQ(g_InternalSearchLimit, -1);
    EXPECT_EQ(g_MaxSearchFilterLevel, 400);
    ASSERT_NE(g_pb, nullptr);
    EXPECT_EQ(getGlobalPBlock(), g_pb);
    ASSERT_NE(g_fe, nullptr);
    EXPECT_NE(g_fe->mutexes, nullptr);
    EXPECT_EQ(pthread_mutex_trylock(&g_fe->mutexes[27]), 0);
    EXPECT_EQ(g_connections, nullptr);
    EXPECT_EQ(g_ipAddressList, nullptr);
    pthread_t none;
    memset(&none, 0xff, sizeof none);
    EXPECT_EQ(memcmp(&g_null_tid, &none, sizeof none), 0);
    EXPECT_EQ(g_default_referrals.countEntries(), 0u);
  });
}

TEST(Identity, UnknownNamesGiveMinus99) {
  EXPECT_EQ(set_uid("no-such-user-hostrt"), -99);
  EXPECT_EQ(set_gid(""), -99);
  EXPECT_EQ(get_uid(nullptr), -99);
  EXPECT_EQ(get_gid("no-such-group-hostrt"), -99);
  EXPECT_EQ(getuid(), 0u);
}

TEST(Identity, StepDownChangesGroupThenUserAndOwnsTheSocketFiles) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/var/wevhostrt"};
  box.run([] {
    ASSERT_EQ(system("groupadd -f wevgrp && useradd -M -g wevgrp wevinst1 2>/dev/null"), 0);
    int uid = wev_getpwnam_uid("wevinst1");
    int gid = wev_getgrnam_gid("wevgrp");
    ASSERT_GT(uid, 0);
    std::string sock = "/var/wevhostrt/ldapi";
    std::ofstream(sock).flush();
    char path[64];
    strcpy(path, sock.c_str());
    _portList ports[] = {{389, nullptr, 3, 0, 0}, {0, path, 4, 1, 0}, {0, nullptr, -2, 0, 0}};
    g_rootUID = 0;
    g_serverInstanceUID = uid;
    g_serverInstanceGID = gid;
    char group[] = "wevgrp", user[] = "wevinst1";
    g_primaryGroup = group;
    g_srvInstanceName = user;
    step_down(ports);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(uid));
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(gid));
    EXPECT_EQ(getuid(), static_cast<uid_t>(uid));
    EXPECT_EQ(geteuid(), static_cast<uid_t>(uid));
    EXPECT_EQ(getgid(), static_cast<gid_t>(gid));
    gid_t groups[8];
    int n = getgroups(8, groups);
    EXPECT_EQ(n, 1);  // root's supplementary groups are gone
  });
}

TEST(Identity, StepDownAsAnotherUserChangesNothing) {
  wevtest::Sandbox box;
  box.run([] {
    g_rootUID = 4242;  // this process is not the super-user the server was started as
    char group[] = "root", user[] = "root";
    g_primaryGroup = group;
    g_srvInstanceName = user;
    _portList end[] = {{0, nullptr, -2, 0, 0}};
    step_down(end);
    EXPECT_EQ(getuid(), 0u);
    EXPECT_EQ(getgid(), 0u);
  });
}

}  // namespace
