// kit_handshake_test.cpp - the kit's secure sockets against real TLS peers
// on loopback: openssl s_server, slapd's ldaps:// listener, and the kit's
// own server side. Certificates and key databases come from a test PKI.
#include "platform/vkt7ssl/tests/kit_fixture.h"

#include "tests/support/slapd_peer.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_server.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using kittest::Env;
using kittest::kit;
using kittest::Soc;

// Drives the kit through real TLS handshakes on loopback and checks the status codes, attributes
// and bytes that come back. The suite builds one PKI and four key databases that the tests share;
// open() turns one of them into an initialised environment, and connect() runs a client handshake
// on a descriptor that is already connected. Order matters: key database and options go into the
// environment before its init, and descriptor, host name and label go into the socket before its
// handshake. Afterwards readLine() and elements() fetch the peer's data and the certificate
// fields.
class KitHandshake : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Assigned before the first assertion. A failing ASSERT leaves only this function, and
    // TearDownTestSuite then still has the object to delete.
    pki_ = new wevtest::TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    const std::string d = pki_->dir();
    // Carries a DNS name but no address, so a check against the peer's address has nothing to
    // match.
    ASSERT_TRUE(pki_->issue("dnsonly", "localhost", "DNS:localhost"));
    // Holds a key of its own, so it can answer a server that asks for a certificate. The entry
    // name "client" is the label that tests pass to connect().
    ASSERT_TRUE(pki_->makeKeyDatabase(
        d + "/client.kdb", "pw",
        {{"client", pki_->clientCert(), pki_->clientKey()}, {"Test CA", pki_->caCert(), ""}}));
    // Holds the CA alone: enough to verify a server, but with no certificate to present.
    ASSERT_TRUE(pki_->makeKeyDatabase(d + "/trust.kdb", "pw", {{"Test CA", pki_->caCert(), ""}}));
    // Trusts only a CA that did not issue the server's certificate, for the cases where
    // verification has to fail.
    ASSERT_TRUE(
        pki_->makeKeyDatabase(d + "/other.kdb", "pw", {{"Other CA", pki_->otherCaCert(), ""}}));
    // The CA sits beside the server's own key because the server side also has to verify client
    // certificates.
    ASSERT_TRUE(pki_->makeKeyDatabase(
        d + "/server.kdb", "pw",
        {{"server", pki_->serverCert(), pki_->serverKey()}, {"Test CA", pki_->caCert(), ""}}));
  }
  static void TearDownTestSuite() { delete pki_; }

  static std::string kdb(const std::string &name) { return pki_->dir() + "/" + name + ".kdb"; }

  // An initialised environment over a key database, with extra settings.
  static void open(Env &env, const std::string &name,
                   const std::vector<std::pair<int, int>> &enums = {}) {
    // A failed ASSERT returns from open() alone; the calling test carries on with an environment
    // that is not initialised.
    ASSERT_EQ(env.set(VKT_KEYRING_FILE, kdb(name)), 0);
    ASSERT_EQ(env.set(VKT_KEYRING_PW, "pw"), 0);
    // The extra settings must be in place before init, which is why they are passed in here and
    // not set by the test afterwards.
    for (auto [id, v] : enums)
      ASSERT_EQ(env.setEnum(id, v), 0);
    ASSERT_EQ(env.init(), 0);
  }

  // Handshake as a client on fd, checking the server against host (none:
  // against the peer's address). The socket owns fd afterwards.
  static int connect(const Env &env, int fd, const char *host, Soc &s, const char *label = nullptr) {
    // Stored before anything can fail, so the Soc destructor closes the descriptor on every return
    // path below.
    s.fd = fd;
    if (kit().vkt_secure_soc_open(env.h, &s.h) != 0 ||
        kit().vkt_attribute_set_numeric_value(s.h, VKT_FD, fd) != 0)
      return -1;
    if (host && s.set(VKT_PEER_HOST_NAME, host) != 0)
      return -1;
    // A refused label gets its own value, -2, so a test can tell it from the -1 of the other setup
    // steps and from a handshake status.
    if (label && s.set(VKT_KEYRING_LABEL, label) != 0)
      return -2;
    return kit().vkt_secure_soc_init(s.h);
  }

  static wevtest::TlsServer *server(const std::string &cert, const std::string &key,
                                    std::vector<std::string> extra = {}) {
    // With -rev, s_server sends each line back reversed and keeps the newline at the end: "abc\n"
    // returns as "cba\n". A correct answer therefore proves that data went both ways and was not
    // just echoed.
    std::vector<std::string> args = {"-cert", cert, "-key", key, "-rev"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The caller owns the server; the tests wrap it in a unique_ptr at once.
    return new wevtest::TlsServer(args);
  }

  static wevtest::TestPki *pki_;
};
wevtest::TestPki *KitHandshake::pki_;

// Reads until a newline arrives (the kit answers VKT_WOULD_BLOCK while the
// non-blocking socket has nothing).
std::string readLine(const Soc &s) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(10));
  // Gives back whatever has arrived when the deadline passes, so a silent peer shows up as a short
  // or empty string. On a blocking descriptor the read itself waits, and the deadline is looked at
  // only between reads.
  while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    char buf[256];
    int n = 0;
    int rc = kit().vkt_secure_soc_read(s.h, buf, sizeof buf, &n);
    if (rc == VKT_WOULD_BLOCK) {
      struct pollfd p = {s.fd, POLLIN, 0};
      // Sleeps for at most 50 ms instead of spinning. The result is not needed, since the next
      // read finds out whether data has come.
      poll(&p, 1, 50);
      continue;
    }
    // An error or a read of zero bytes ends the loop, and the text gathered so far is returned.
    if (rc != 0 || n == 0)
      break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Adds the flag to those already set; writing O_NONBLOCK alone would clear the others.
void nonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<std::pair<int, std::string>> elements(const Soc &s, int which) {
  vkt_cert_data_elem *e = nullptr;
  int n = 0;
  std::vector<std::pair<int, std::string>> out;
  // A failed query gives an empty list. Values are copied by their stated length, so they need no
  // terminating NUL and outlive the kit's own data.
  if (kit().vkt_attribute_get_cert_info(s.h, which, &e, &n) == 0)
    for (int i = 0; i < n; ++i)
      out.emplace_back(e[i].cert_data_id, std::string(e[i].cert_data_p, e[i].cert_data_l));
  return out;
}

TEST_F(KitHandshake, RightCaVerifiesAndCarriesDataBothWays) {
  std::unique_ptr<wevtest::TlsServer> srv(server(pki_->serverCert(), pki_->serverKey()));
  ASSERT_TRUE(srv->ok()) << srv->error();
  Env env;
  open(env, "trust");
  Soc s;
  ASSERT_EQ(connect(env, srv->connect(), "localhost", s), 0) << srv->log();
  EXPECT_EQ(s.get(VKT_CONNECT_PROTOCOL), "TLSV13");
  std::string cipher = s.get(VKT_CONNECT_CIPHER_SPEC);
  // Which of the three suites is agreed on is left to the two TLS stacks, so any of them passes.
  EXPECT_TRUE(cipher == "35" || cipher == "2F" || cipher == "CC") << cipher;
  auto peer = elements(s, VKT_PARTNER_CERT_INFO);
  // A certificate can list several alternative names, one element each. They are collected in
  // order, while the other fields are held as single values.
  std::vector<std::string> alt;
  std::string cn, issuer;
  for (auto &[id, text] : peer) {
    if (id == VKT_CERT_ALT_NAME)
      alt.push_back(text);
    if (id == VKT_CERT_COMMON_NAME)
      cn = text;
    if (id == VKT_CERT_ISSUER_DN_PRINTABLE)
      issuer = text;
  }
  EXPECT_EQ(cn, "localhost");
  EXPECT_EQ(issuer, "CN=Test CA");
  EXPECT_EQ(alt, (std::vector<std::string>{"localhost", "127.0.0.1"}));
  // Nothing to read yet: the non-blocking socket says so at once.
  nonBlocking(s.fd);
  char buf[8];
  // Starts at -1 so that the 0 checked below must have been written by the kit.
  int n = -1;
  EXPECT_EQ(kit().vkt_secure_soc_read(s.h, buf, sizeof buf, &n), VKT_WOULD_BLOCK);
  EXPECT_EQ(n, 0);
  char line[] = "hello kit\n";
  // sizeof counts the terminating NUL, so one is taken off: the array has 11 bytes and 10 are
  // sent.
  ASSERT_EQ(kit().vkt_secure_soc_write(s.h, line, sizeof line - 1, &n), 0);
  EXPECT_EQ(n, static_cast<int>(sizeof line - 1));
  EXPECT_EQ(readLine(s), "tik olleh\n");
  // The handshake is done once.
  EXPECT_EQ(kit().vkt_secure_soc_init(s.h), VKT_INVALID_STATE);
}

TEST_F(KitHandshake, ServerMustBeVouchedForAndNamed) {
  std::unique_ptr<wevtest::TlsServer> srv(server(pki_->serverCert(), pki_->serverKey()));
  std::unique_ptr<wevtest::TlsServer> dnsOnly(
      server(pki_->dir() + "/dnsonly.pem", pki_->dir() + "/dnsonly.key"));
  ASSERT_TRUE(srv->ok() && dnsOnly->ok()) << srv->error() << dnsOnly->error();
  struct Case {
    const char *kdb;
    const wevtest::TlsServer *server;
    const char *host; // null: the peer's address
    int status;
  } cases[] = {
      {"trust", srv.get(), "localhost", 0},
      {"trust", srv.get(), "LOCALHOST", 0},
      {"trust", srv.get(), "localhost.", 0},
      {"trust", srv.get(), "127.0.0.1", 0},
      {"trust", srv.get(), nullptr, 0},
      {"other", srv.get(), "localhost", VKT_ERROR_CERT_VALIDATION},
      {"trust", srv.get(), "wrong.example", VKT_ERROR_BAD_PEER},
      {"trust", srv.get(), "127.0.0.2", VKT_ERROR_BAD_PEER},
      {"trust", srv.get(), "host.localhost", VKT_ERROR_BAD_PEER},
      {"trust", dnsOnly.get(), nullptr, VKT_ERROR_BAD_PEER},
      {"trust", dnsOnly.get(), "localhost", 0},
  };
  // Each row gets a new environment, because the key database is chosen before init, and a new
  // connection, because a socket shakes hands once.
  for (const Case &c : cases) {
    Env env;
    open(env, c.kdb);
    Soc s;
    EXPECT_EQ(connect(env, c.server->connect(), c.host, s), c.status)
        << c.kdb << " " << (c.host ? c.host : "(address)");
  }
}

TEST_F(KitHandshake, NoDowngradeBelowTls12OrToWeakSuites) {
  Env legacy;
  // The legacy switches on, as old settings ask: still TLS 1.2 at least.
  open(legacy, "trust",
       {{VKT_PROTOCOL_SSLV3, VKT_PROTOCOL_SSLV3_ON}, {VKT_PROTOCOL_TLSV1, VKT_PROTOCOL_TLSV1_ON},
        {VKT_PROTOCOL_TLSV11, VKT_PROTOCOL_TLSV11_ON}});
  // The TLS 1.0 and 1.1 rows lower the peer's security level to 0, so that OpenSSL there is
  // willing to speak these versions and the refusal comes from the kit. The last row speaks an
  // accepted version but offers only CBC suites with SHA-1. Where works is false, protocol is null
  // and never read.
  struct Case {
    std::vector<std::string> args;
    bool works;
    const char *protocol;
  } cases[] = {
      {{"-tls1_2"}, true, "TLSV12"},
      {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false, nullptr},
      {{"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, false, nullptr},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA"}, false, nullptr},
  };
  for (const Case &c : cases) {
    // The version and cipher limits are command-line arguments of s_server, so each row needs its
    // own server process.
    std::unique_ptr<wevtest::TlsServer> srv(server(pki_->serverCert(), pki_->serverKey(), c.args));
    ASSERT_TRUE(srv->ok()) << srv->error();
    Soc s;
    int rc = connect(legacy, srv->connect(), "localhost", s);
    if (c.works) {
      EXPECT_EQ(rc, 0) << c.args[0];
      EXPECT_EQ(s.get(VKT_CONNECT_PROTOCOL), c.protocol);
    } else {
      // Only failure is required, as the exact status may depend on which side breaks off.
      EXPECT_NE(rc, 0) << c.args[0] << " " << c.args.back();
    }
  }
}

TEST_F(KitHandshake, ClientCertificateByLabel) {
  // The capital -Verify makes a client certificate mandatory, where -verify would merely ask for
  // one; -CAfile names the CA it is checked against.
  std::unique_ptr<wevtest::TlsServer> srv(server(
      pki_->serverCert(), pki_->serverKey(), {"-Verify", "1", "-CAfile", pki_->caCert()}));
  ASSERT_TRUE(srv->ok()) << srv->error();
  Env env;
  open(env, "client");
  {
    Soc s;
    ASSERT_EQ(connect(env, srv->connect(), "localhost", s, "client"), 0) << srv->log();
    char line[] = "abc\n";
    int n = 0;
    // TLS 1.3 servers judge the client's certificate after the handshake:
    // the exchange shows it was accepted.
    ASSERT_EQ(kit().vkt_secure_soc_write(s.h, line, 4, &n), 0);
    // Switched only after the handshake and the write, so those two calls can block and need no
    // retry loop.
    nonBlocking(s.fd);
    EXPECT_EQ(readLine(s), "cba\n");
    // The local certificate information shows which certificate the label picked from the key
    // database.
    bool sawClient = false;
    for (auto &[id, text] : elements(s, VKT_LOCAL_CERT_INFO))
      sawClient = sawClient || (id == VKT_CERT_COMMON_NAME && text == "client");
    EXPECT_TRUE(sawClient);
  }
  // A label the key database lacks is refused before any handshake.
  {
    Soc bad;
    EXPECT_EQ(connect(env, srv->connect(), "localhost", bad, "nobody"), -2);
  }
  // Without a certificate to present the server turns the client away.
  Env trustOnly;
  open(trustOnly, "trust");
  Soc none;
  // Under TLS 1.3 the client can finish its handshake before the server rejects it, so both
  // outcomes are allowed here. If rc is 0, the refusal must show in the exchange: no reversed line
  // may come back.
  int rc = connect(trustOnly, srv->connect(), "localhost", none);
  if (rc == 0) {
    char line[] = "abc\n";
    int n = 0;
    // The result is ignored because the server's refusal can arrive before or after this write.
    kit().vkt_secure_soc_write(none.h, line, 4, &n);
    nonBlocking(none.fd);
    EXPECT_EQ(readLine(none), "");
  }
}

// Records what the kit hands to the socket callbacks.
struct Seen {
  std::vector<int> commands;
  std::vector<std::string> readData, writeData;
  int reads = 0, writes = 0;
};
// The callbacks receive no pointer to the record, so they find it here. Being thread_local, it has
// to be set on the same thread that runs the handshake and the transfers.
thread_local Seen *seen = nullptr;

int recRead(int fd, void *b, int n, char *ud) {
  ++seen->reads;
  // A std::string must not be built from a null pointer, so null is recorded as "(null)".
  seen->readData.push_back(ud ? ud : "(null)");
  // The system call comes last, so the kit sees its result and errno just as it left them.
  return static_cast<int>(read(fd, b, static_cast<size_t>(n)));
}
int recWrite(int fd, const void *b, int n, char *ud) {
  ++seen->writes;
  seen->writeData.push_back(ud ? ud : "(null)");
  return static_cast<int>(write(fd, b, static_cast<size_t>(n)));
}
int recOpts(int, int command, char *ud) {
  seen->commands.push_back(command);
  // Writes the command into the user data in decimal, which lets the later read and write
  // callbacks record the phase they ran in. The limit of 4 bytes leaves room for three digits and
  // the NUL.
  if (ud)
    snprintf(ud, 4, "%d", command);
  return 0;
}

// A non-blocking handshake never waits: each call returns VKT_WOULD_BLOCK
// with what it waits for until the peer's bytes are there, and the socket
// then carries data as one shaken hands in a single call.
TEST_F(KitHandshake, NonBlockingHandshakeReturnsWhereItWouldWait) {
  Env env;
  open(env, "trust");
  {
    // A peer that says nothing: the call returns at once, waiting to read.
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname below reads it back into the
    // same structure for the client to dial.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Nobody calls accept. The kernel completes the TCP connection from the backlog, so the client
    // is connected to a peer that never sends a TLS byte.
    ASSERT_EQ(listen(lfd, 1), 0);
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    Soc silent;
    silent.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(silent.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    nonBlocking(silent.fd);
    ASSERT_EQ(kit().vkt_secure_soc_open(env.h, &silent.h), 0);
    ASSERT_EQ(kit().vkt_attribute_set_numeric_value(silent.h, VKT_FD, silent.fd), 0);
    ASSERT_EQ(kit().vkt_attribute_set_numeric_value(silent.h, VKT_HANDSHAKE_NONBLOCKING, 1), 0);
    // The second call checks that an unfinished handshake can be tried again and gives the same
    // answer, not VKT_INVALID_STATE.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(kit().vkt_secure_soc_init(silent.h), VKT_WOULD_BLOCK);
      int wait = 0;
      EXPECT_EQ(kit().vkt_attribute_get_numeric_value(silent.h, VKT_HANDSHAKE_WAIT, &wait), 0);
      EXPECT_EQ(wait, 1);
    }
    close(lfd);
  }
  std::unique_ptr<wevtest::TlsServer> srv(server(pki_->serverCert(), pki_->serverKey()));
  ASSERT_TRUE(srv->ok()) << srv->error();
  Soc s;
  s.fd = srv->connect();
  nonBlocking(s.fd);
  ASSERT_EQ(kit().vkt_secure_soc_open(env.h, &s.h), 0);
  ASSERT_EQ(kit().vkt_attribute_set_numeric_value(s.h, VKT_FD, s.fd), 0);
  // Values other than 0 and 1 are tried with 2, which is refused; the valid setting follows and
  // takes effect on the same socket.
  EXPECT_EQ(kit().vkt_attribute_set_numeric_value(s.h, VKT_HANDSHAKE_NONBLOCKING, 2),
            VKT_ATTRIBUTE_INVALID_NUMERIC_VALUE);
  ASSERT_EQ(kit().vkt_attribute_set_numeric_value(s.h, VKT_HANDSHAKE_NONBLOCKING, 1), 0);
  ASSERT_EQ(s.set(VKT_PEER_HOST_NAME, "localhost"), 0);
  int rc = kit().vkt_secure_soc_init(s.h);
  const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(10));
  // Each further call to init goes on with the same handshake. The deadline keeps a stuck one from
  // looping forever; rc is then still VKT_WOULD_BLOCK and the assertion below fails.
  while (rc == VKT_WOULD_BLOCK && std::chrono::steady_clock::now() < end) {
    int wait = 0;
    ASSERT_EQ(kit().vkt_attribute_get_numeric_value(s.h, VKT_HANDSHAKE_WAIT, &wait), 0);
    ASSERT_TRUE(wait == 1 || wait == 2) << wait;
    // The wait value 1 means the handshake needs input and 2 that it needs room to send. Polling
    // for the wrong one would sleep the full 50 ms or return at once for nothing.
    struct pollfd p = {s.fd, static_cast<short>(wait == 1 ? POLLIN : POLLOUT), 0};
    poll(&p, 1, 50);
    rc = kit().vkt_secure_soc_init(s.h);
  }
  ASSERT_EQ(rc, 0) << srv->log();
  // Starts at -1 so that the 0 expected after a finished handshake must come from the kit.
  int wait = -1;
  EXPECT_EQ(kit().vkt_attribute_get_numeric_value(s.h, VKT_HANDSHAKE_WAIT, &wait), 0);
  EXPECT_EQ(wait, 0);
  char line[] = "nb\n";
  int n = 0;
  ASSERT_EQ(kit().vkt_secure_soc_write(s.h, line, 3, &n), 0);
  EXPECT_EQ(readLine(s), "bn\n");
  EXPECT_EQ(kit().vkt_secure_soc_init(s.h), VKT_INVALID_STATE);
}

TEST_F(KitHandshake, SocketCallbacksCarryEveryByteWithThePhase) {
  std::unique_ptr<wevtest::TlsServer> srv(server(pki_->serverCert(), pki_->serverKey()));
  ASSERT_TRUE(srv->ok()) << srv->error();
  Seen record;
  // Must point to the record before the handshake, since the callbacks use it without a null
  // check.
  seen = &record;
  vkt_iocallback cb = {recRead, recWrite, nullptr, recOpts, nullptr, nullptr};
  Env env;
  ASSERT_EQ(kit().vkt_attribute_set_callback(env.h, VKT_IO_CALLBACK, &cb), 0);
  // A table without a read function is refused and leaves the first one in force, as the reads
  // counted below show.
  vkt_iocallback noRead = {nullptr, recWrite, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(kit().vkt_attribute_set_callback(env.h, VKT_IO_CALLBACK, &noRead),
            VKT_ERROR_NO_READ_FUNCTION);
  open(env, "trust");
  Soc s;
  s.fd = srv->connect();
  ASSERT_EQ(kit().vkt_secure_soc_open(env.h, &s.h), 0);
  ASSERT_EQ(kit().vkt_attribute_set_numeric_value(s.h, VKT_FD, s.fd), 0);
  // Four characters are too long for the user data and one is accepted. The "7" does not last:
  // recOpts overwrites it when the handshake phase begins.
  ASSERT_EQ(s.set(VKT_USER_DATA, "1234"), VKT_ATTRIBUTE_INVALID_LENGTH);
  ASSERT_EQ(s.set(VKT_USER_DATA, "7"), 0);
  ASSERT_EQ(kit().vkt_secure_soc_init(s.h), 0);
  // The options callback runs once per phase, and the handshake command comes before any handshake
  // read.
  EXPECT_EQ(record.commands, (std::vector<int>{VKT_SOCKET_HANDSHAKE, VKT_SOCKET_DATA}));
  EXPECT_GT(record.reads, 0);
  EXPECT_GT(record.writes, 0);
  // Every read so far belongs to the handshake, so each saw the text recOpts wrote for
  // VKT_SOCKET_HANDSHAKE. After it the user data has moved on to "901", the command for
  // VKT_SOCKET_DATA.
  for (const std::string &u : record.readData)
    EXPECT_EQ(u, "900");
  EXPECT_EQ(s.get(VKT_USER_DATA), "901");
  char line[] = "xy\n";
  int n = 0;
  // The handshake has already counted writes, so only growth from this point shows that
  // application data passes through the callback too.
  int writesBefore = record.writes;
  ASSERT_EQ(kit().vkt_secure_soc_write(s.h, line, 3, &n), 0);
  EXPECT_GT(record.writes, writesBefore);
  EXPECT_EQ(record.writeData.back(), "901");
  nonBlocking(s.fd);
  EXPECT_EQ(readLine(s), "yx\n");
  seen = nullptr;
}

TEST_F(KitHandshake, KitServerAndKitClientWithClientAuthentication) {
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);

  Env serverEnv;
  open(serverEnv, "server", {{VKT_SESSION_TYPE, VKT_SERVER_SESSION_WITH_CL_AUTH}});
  // Stays -1 if the server thread gives up before its handshake, which the check for 0 then
  // reports.
  int serverRc = -1;
  std::string clientCn;
  // Both sides block in their handshakes, so the server needs a thread of its own. What it writes
  // to serverRc and clientCn is read only after the join.
  std::thread serverSide([&] {
    Soc s;
    s.fd = accept(lfd, nullptr, nullptr);
    if (kit().vkt_secure_soc_open(serverEnv.h, &s.h) != 0 ||
        kit().vkt_attribute_set_numeric_value(s.h, VKT_FD, s.fd) != 0)
      return;
    serverRc = kit().vkt_secure_soc_init(s.h);
    // Seen from the server, the partner is the client, so this finds the name on the client's
    // certificate.
    for (auto &[id, text] : elements(s, VKT_PARTNER_CERT_INFO))
      if (id == VKT_CERT_COMMON_NAME)
        clientCn = text;
    char buf[16];
    int n = 0;
    if (serverRc == 0 && kit().vkt_secure_soc_read(s.h, buf, sizeof buf, &n) == 0)
      kit().vkt_secure_soc_write(s.h, buf, n, &n);
  });
  Env clientEnv;
  open(clientEnv, "client");
  Soc c;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  int rc = connect(clientEnv, fd, nullptr, c, "client");
  char ping[] = "ping\n";
  int n = 0;
  std::string echo;
  if (rc == 0 && kit().vkt_secure_soc_write(c.h, ping, 5, &n) == 0)
    echo = readLine(c);
  serverSide.join();
  close(lfd);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(serverRc, 0);
  EXPECT_EQ(clientCn, "client");
  EXPECT_EQ(echo, "ping\n");
}

// One environment on each side serves many connections at once; closing
// the environments while sockets are still open is safe.
TEST_F(KitHandshake, ManyConnectionsShareOneEnvironment) {
  constexpr int kPairs = 6;
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, kPairs), 0);
  ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);
  // Held by pointer so that the environments can be closed in the middle of the test, ahead of the
  // sockets.
  auto serverEnv = std::make_unique<Env>();
  auto clientEnv = std::make_unique<Env>();
  open(*serverEnv, "server", {{VKT_SESSION_TYPE, VKT_SERVER_SESSION}});
  open(*clientEnv, "trust");
  // Sized up front and never grown, because the threads keep references to elements. Each thread
  // touches only its own index, so no lock is needed.
  std::vector<Soc> servers(kPairs), clients(kPairs);
  std::vector<int> serverRc(kPairs, -1), clientRc(kPairs, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPairs; ++i) {
    // The index is captured by value, as the loop goes on changing i while the thread runs.
    threads.emplace_back([&, i] {
      Soc &s = servers[static_cast<size_t>(i)];
      s.fd = accept(lfd, nullptr, nullptr);
      if (kit().vkt_secure_soc_open(serverEnv->h, &s.h) == 0 &&
          kit().vkt_attribute_set_numeric_value(s.h, VKT_FD, s.fd) == 0)
        serverRc[static_cast<size_t>(i)] = kit().vkt_secure_soc_init(s.h);
    });
    threads.emplace_back([&, i] {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // If the dial fails, connect() is not reached and no Soc owns the descriptor, so it is
      // closed by hand.
      if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        clientRc[static_cast<size_t>(i)] =
            connect(*clientEnv, fd, "localhost", clients[static_cast<size_t>(i)]);
      else
        close(fd);
    });
  }
  for (auto &t : threads)
    t.join();
  close(lfd);
  // All twelve sockets are still open here. The writes and reads that follow show that they work
  // without their environments.
  serverEnv.reset();
  clientEnv.reset();
  for (int i = 0; i < kPairs; ++i) {
    EXPECT_EQ(serverRc[static_cast<size_t>(i)], 0) << i;
    EXPECT_EQ(clientRc[static_cast<size_t>(i)], 0) << i;
  }
  // Every client talks to some server socket of the batch.
  for (int i = 0; i < kPairs; ++i) {
    char msg[] = "x\n";
    // Each client sends a letter of its own, from 'a' for 0 to 'f' for 5.
    msg[0] = static_cast<char>('a' + i);
    int n = 0;
    EXPECT_EQ(kit().vkt_secure_soc_write(clients[static_cast<size_t>(i)].h, msg, 2, &n), 0);
  }
  std::string seenAll;
  for (int i = 0; i < kPairs; ++i)
    seenAll += readLine(servers[static_cast<size_t>(i)]).substr(0, 1);
  // Connections are accepted in no fixed order, so server i need not be talking to client i.
  // Sorting the letters checks that each message arrived exactly once, whatever the pairing.
  std::sort(seenAll.begin(), seenAll.end());
  EXPECT_EQ(seenAll, "abcdef");
}

TEST_F(KitHandshake, SlapdOverLdaps) {
  wevtest::SlapdPeer::Options o;
  o.tlsCACertificateFile = pki_->caCert();
  o.tlsCertificateFile = pki_->serverCert();
  o.tlsCertificateKeyFile = pki_->serverKey();
  wevtest::SlapdPeer peer(o);
  WEV_REQUIRE_SLAPD(peer);
  // Opens a fresh TCP connection for each handshake below, with the port converted to network byte
  // order.
  auto dial = [&] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(peer.ldapsPort()));
    return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? fd : -1;
  };
  Env env;
  open(env, "trust");
  Soc s;
  ASSERT_EQ(connect(env, dial(), "localhost", s), 0);
  // An anonymous simple bind, message 1; the answer is a bind response
  // (application tag 1) with result code 0.
  char bind[] = {0x30, 0x0c, 0x02, 0x01, 0x01, 0x60, 0x07, 0x02, 0x01, 0x03, 0x04, 0x00,
                 static_cast<char>(0x80), 0x00};
  int n = 0;
  // The array is built from single bytes and has no terminating NUL, so its whole size of 14 is
  // sent.
  ASSERT_EQ(kit().vkt_secure_soc_write(s.h, bind, sizeof bind, &n), 0);
  nonBlocking(s.fd);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(10));
  // The answer may come in pieces, so reads are added up until 14 bytes are there or time runs
  // out. The checks below need only the first 10.
  while (got.size() < 14 && std::chrono::steady_clock::now() < end) {
    char buf[64];
    int rc = kit().vkt_secure_soc_read(s.h, buf, sizeof buf, &n);
    if (rc == VKT_WOULD_BLOCK) {
      struct pollfd p = {s.fd, POLLIN, 0};
      poll(&p, 1, 50);
      continue;
    }
    ASSERT_EQ(rc, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(got[5]), 0x61u);
  // The length 3 is spelled out because the last expected byte is a NUL; without it the string
  // would end after two bytes.
  EXPECT_EQ(got.substr(7, 3), std::string("\x0a\x01\x00", 3));
  // The same server under a name its certificate does not carry.
  Soc wrong;
  EXPECT_EQ(connect(env, dial(), "ldap.example.org", wrong), VKT_ERROR_BAD_PEER);
  // The failed socket says why in words, with OpenSSL's verification error.
  EXPECT_NE(wrong.get(VKT_HANDSHAKE_FAILURE_TEXT).find("certificate verify failed: hostname mismatch"),
            std::string::npos)
      << wrong.get(VKT_HANDSHAKE_FAILURE_TEXT);
  Env other;
  open(other, "other");
  Soc untrusted;
  // slapd sends its CA along, which the kit reports as a self-signed
  // certificate in the chain.
  int rc = connect(other, dial(), "localhost", untrusted);
  EXPECT_TRUE(rc == VKT_ERROR_SELF_SIGNED || rc == VKT_ERROR_CERT_VALIDATION) << rc;
  // The text is still readable after a failed handshake, as the Soc keeps the kit's socket open
  // until it goes out of scope.
  const std::string why = untrusted.get(VKT_HANDSHAKE_FAILURE_TEXT);
  // Only the fixed opening words are matched, because the reason after them can differ just as the
  // status does.
  EXPECT_NE(why.find("certificate verify failed: "), std::string::npos) << why;
  EXPECT_NE(why.find("issued by "), std::string::npos) << why;
}

} // namespace
