// handshake_test.cpp - the binding end to end: the kit loaded by name, an
// environment over a key database with a stash file, the library's socket
// callbacks installed, and secure connections to real peers on loopback
// (openssl s_server, slapd over ldaps://), including a peer that never
// answers the handshake.
#include "client/sslkit/sslkit_internal.h"

#include "client/ber/ber_internal.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_server.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class SslKitBinding : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok()) << pki_.error();
    // The build's kit by its path (a sanitizer runtime that intercepts
    // dlopen would search a bare name from its own location).
    static const std::string kit =
        std::string(std::getenv("WEV_BUILD_LIB") ? std::getenv("WEV_BUILD_LIB") : ".") +
        "/libvkt7ssl.so";
    g_vktLibrary = kit.c_str();
    ASSERT_EQ(loadSkitShared(), 0);
    kdb_ = pki_.dir() + "/ldapkey.kdb";
    ASSERT_TRUE(pki_.makeKeyDatabase(kdb_, "kdb-pw", {{"Test CA", pki_.caCert(), ""}}));
    ASSERT_TRUE(wevtest::TestPki::writeStash(pki_.dir() + "/ldapkey.sth", "kdb-pw"));
    ASSERT_EQ(pVktEnvOpen(&env_), 0);
    ASSERT_EQ(pVktAttributeSetBuffer(env_, VKT_KEYRING_FILE, kdb_.c_str(), 0), 0);
    std::string stash = pki_.dir() + "/ldapkey.sth";
    ASSERT_EQ(pVktAttributeSetBuffer(env_, VKT_KEYRING_STASH_FILE, stash.c_str(), 0), 0);
    ASSERT_EQ(pVktAttributeSetCallback(env_, VKT_IO_CALLBACK,
                                       const_cast<vkt_iocallback *>(&ldap_ssl_io_callbacks)),
              0);
    ASSERT_EQ(pVktEnvInit(env_), 0);
  }
  void TearDown() override {
    if (soc_)
      pVktSecureSocClose(&soc_);
    if (env_)
      pVktEnvClose(&env_);
    if (fd_ >= 0)
      close(fd_);
  }

  static int dial(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int handshake(int port, const char *host) {
    fd_ = dial(port);
    if (fd_ < 0 || pVktSecureSocOpen(env_, &soc_) != 0 ||
        pVktAttributeSetNumericValue(soc_, VKT_FD, fd_) != 0 ||
        pVktAttributeSetBuffer(soc_, VKT_PEER_HOST_NAME, host, 0) != 0)
      return -1;
    return pVktSecureSocInit(soc_);
  }

  // Reads through the BER layer's secure-read entry point until n bytes
  // are in (the socket is non-blocking after the handshake).
  std::string readSome(size_t n) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(10));
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      char buf[256];
      int count = 0;
      int rc = pVktSecureSocRead(soc_, buf, sizeof buf, &count);
      if (rc == VKT_WOULD_BLOCK) {
        struct pollfd p = {fd_, POLLIN, 0};
        poll(&p, 1, 50);
        continue;
      }
      if (rc != 0 || count == 0)
        break;
      got.append(buf, static_cast<size_t>(count));
    }
    return got;
  }

  wevtest::TestPki pki_;
  std::string kdb_;
  vkt_handle env_ = nullptr, soc_ = nullptr;
  int fd_ = -1;
};

TEST_F(SslKitBinding, HandshakeAndDataThroughTheLibrarysCallbacks) {
  wevtest::TlsServer srv({"-cert", pki_.serverCert(), "-key", pki_.serverKey(), "-rev"});
  ASSERT_TRUE(srv.ok()) << srv.error();
  ASSERT_EQ(handshake(srv.port(), "localhost"), 0) << srv.log();
  // The kit's own user data says the handshake phase is over.
  char *ud = nullptr;
  int n = 0;
  ASSERT_EQ(pVktAttributeGetBuffer(soc_, VKT_USER_DATA, &ud, &n), 0);
  EXPECT_STREQ(ud, "901");
  char line[] = "secure line\n";
  int count = 0;
  ASSERT_EQ(pVktSecureSocWrite(soc_, line, sizeof line - 1, &count), 0);
  EXPECT_EQ(count, static_cast<int>(sizeof line - 1));
  EXPECT_EQ(readSome(12), "enil eruces\n");
}

TEST_F(SslKitBinding, WrongNameFailsTheHandshake) {
  wevtest::TlsServer srv({"-cert", pki_.serverCert(), "-key", pki_.serverKey(), "-rev"});
  ASSERT_TRUE(srv.ok()) << srv.error();
  EXPECT_EQ(handshake(srv.port(), "wrong.example"), VKT_ERROR_BAD_PEER);
  EXPECT_STREQ(getVktError(VKT_ERROR_BAD_PEER), "VKT_ERROR_BAD_PEER: RC=415");
}

TEST_F(SslKitBinding, SilentPeerTimesOutTheHandshake) {
  // A listener that accepts (the kernel does) but never answers.
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(handshake(ntohs(a.sin_port), "localhost"), VKT_ERROR_IO);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  EXPECT_GE(s, 0.9);
  EXPECT_LT(s, 4.0);
  close(lfd);
}

TEST_F(SslKitBinding, SlapdOverLdaps) {
  wevtest::SlapdPeer::Options o;
  o.tlsCACertificateFile = pki_.caCert();
  o.tlsCertificateFile = pki_.serverCert();
  o.tlsCertificateKeyFile = pki_.serverKey();
  wevtest::SlapdPeer peer(o);
  WEV_REQUIRE_SLAPD(peer);
  ASSERT_EQ(handshake(peer.ldapsPort(), "localhost"), 0);
  // An anonymous bind, message 1: slapd answers with a bind response
  // (application 1) and result code 0.
  char bind[] = {0x30, 0x0c, 0x02, 0x01, 0x01, 0x60, 0x07, 0x02, 0x01, 0x03, 0x04, 0x00,
                 static_cast<char>(0x80), 0x00};
  int count = 0;
  ASSERT_EQ(pVktSecureSocWrite(soc_, bind, sizeof bind, &count), 0);
  std::string got = readSome(14);
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(got[5]), 0x61u);
  EXPECT_EQ(got.substr(7, 3), std::string("\x0a\x01\x00", 3));
}

} // namespace
