// The listening sockets of a port list: plain, SSL and local; what may
// stand at the local socket's path; their release.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/host/include/srv_sockets.h"
#include "tests/support/test_util.h"

namespace {

bool isSocket(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(PortList, PlainSslAndLocalListeners) {
  const std::string dir = wevtest::makeTempDir("portlist");
  const std::string path = dir + "/ldapi";
  SocketConfig cfg = {};
  cfg.port = 0;
  cfg.securePort = 0;
  cfg.securityMode = SOCKET_SECURITY_SSLTLS;
  _portList *list = nullptr;
  ASSERT_EQ(srv_make_port_list(&list, &cfg, nullptr, path.c_str()), 0);
  ASSERT_GT(list[0].port, 0);
  EXPECT_EQ(list[0].flags, 0);
  ASSERT_GT(list[1].port, 0);
  EXPECT_EQ(list[1].flags, 2);
  EXPECT_EQ(list[2].flags, 1);
  EXPECT_STREQ(list[2].socketPath, path.c_str());
  EXPECT_EQ(list[3].sd, -2);
  EXPECT_TRUE(isSocket(path));
  // The listener is there: a client connects to the local socket.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
  close(fd);
  // A second list on the same path replaces the stale socket of the first
  // once that is gone; without security there is no SSL listener.
  srv_free_port_list(list);
  EXPECT_FALSE(isSocket(path)) << "freed with its list";
  cfg.securityMode = SOCKET_SECURITY_NONE;
  cfg.port = -1;
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(stale, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
  close(stale);
  ASSERT_EQ(srv_make_port_list(&list, &cfg, nullptr, path.c_str()), 0);
  EXPECT_EQ(list[0].flags, 1);
  EXPECT_EQ(list[1].sd, -2);
  srv_free_port_list(list);
  // Another kind of file at the path is never replaced.
  std::ofstream(path) << "keep";
  EXPECT_EQ(srv_make_port_list(&list, &cfg, nullptr, path.c_str()), EADDRINUSE);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A bad bind address fails before anything listens.
  cfg.port = 0;
  EXPECT_EQ(srv_make_port_list(&list, &cfg, "no.such.address", nullptr), EINVAL);
  wevtest::removeTree(dir);
}

}  // namespace
