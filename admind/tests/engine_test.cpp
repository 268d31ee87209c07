// The engine with the test handler set, in this process: many clients
// with pipelined requests, the requests the daemon refuses, an unbind as
// the first request, descriptors above 1024, a slow request beside other
// connections, and requests past the size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admind/tests/engine_fixture.h"
#include "tests/support/raw_client.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

using namespace rawldap;

// A read deadline of a test client, in milliseconds, scaled for the build.
int limitMs(int ms) { return static_cast<int>(wevtest::scaled(std::chrono::milliseconds(ms)).count()); }

// The bytes the server sends within ms, until it closes or want messages came.
std::string readBytes(int fd, size_t want, int ms, bool *eof) {
  std::string bytes;
  const double end = seconds_now() + ms / 1000.0;
  *eof = false;
  char buf[65536];
  while (seconds_now() < end && (want == 0 || parse_answers(bytes).size() < want)) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      *eof = true;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

std::vector<std::string> splitMessages(const std::string &bytes) {
  std::vector<std::string> out;
  size_t off = 0, start = 0;
  Element e;
  while (read_element(bytes, &off, &e)) {
    out.push_back(bytes.substr(start, off - start));
    start = off;
  }
  return out;
}

// Reads what the server sends on fd until want search results (done
// messages) came, or ms passed; how many came.
int readSearchResults(int fd, int want, int ms) {
  std::string bytes;
  int done = 0;
  const double end = seconds_now() + ms / 1000.0;
  char buf[65536];
  while (done < want && seconds_now() < end) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    size_t off = 0;
    Element msg;
    while (read_element(bytes, &off, &msg)) {
      size_t q = 0;
      Element id, op;
      if (read_element(msg.body, &q, &id) && read_element(msg.body, &q, &op) && op.tag == 0x65) ++done;
    }
    bytes.erase(0, off);
  }
  return done;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = admtest::enginePort();
    ASSERT_NE(port_, 0);
  }
  int port_ = 0;
};

TEST_F(Engine, PipelinedRequestsOfManyClientsAreAnsweredInOrder) {
  constexpr int kClients = 200, kRequests = 10, kThreads = 20;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<int> fds;
      for (int c = t; c < kClients; c += kThreads) {
        int fd = connect_from(port_);
        if (fd < 0) return;
        std::string all = bind_request(1, "", "");
        for (int r = 0; r < kRequests; ++r)
          all += search_request(2 + r, "cn=c" + std::to_string(c) + "-" + std::to_string(r), 0);
        send_all(fd, all);
        fds.push_back(fd);
      }
      for (int fd : fds) {
        // A bind response, then an entry and a done for each search.
        auto a = read_answers(fd, 1 + 2 * kRequests, limitMs(60000));
        bool inOrder = a.size() == 1 + 2 * kRequests && a[0].op == 0x61 && a[0].rc == 0;
        for (int r = 0; inOrder && r < kRequests; ++r)
          inOrder = a[1 + 2 * r].msgid == 2 + r && a[1 + 2 * r].op == 0x64 && a[2 + 2 * r].msgid == 2 + r &&
                    a[2 + 2 * r].op == 0x65 && a[2 + 2 * r].rc == 0;
        if (inOrder) ++good;
        send_all(fd, unbind_request(99));
        close(fd);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(good, kClients);
}

TEST_F(Engine, RequestsTheDaemonDoesNotServeAreRefused) {
  const std::string python = wevtest::pythonWith("pyasn1_modules.rfc2251");
  if (python.empty()) WEV_SKIP_PEER_ABSENT("python3 with pyasn1-modules");
  struct Case {
    const char *what;
    std::string request;
    const char *expect;
  } cases[] = {
      {"modify", message(5, tlv(0x66, tlv(0x04, "o=x") + tlv(0x30, ""))),
       "id=5 modifyResponse code=53 matched=[] text=[]"},
      {"add", message(5, tlv(0x68, tlv(0x04, "o=x") + tlv(0x30, ""))), "id=5 addResponse code=53 matched=[] text=[]"},
      {"delete", message(5, tlv(0x4a, "o=x")), "id=5 delResponse code=53 matched=[] text=[]"},
      {"delete, constructed", message(5, tlv(0x6a, tlv(0x04, "o=x"))), "id=5 delResponse code=53 matched=[] text=[]"},
      {"modify DN", message(5, tlv(0x6c, tlv(0x04, "o=x") + tlv(0x04, "o=y") + tlv(0x01, std::string(1, '\0')))),
       "id=5 modDNResponse code=53 matched=[] text=[]"},
      {"compare", message(5, tlv(0x6e, tlv(0x04, "o=x") + tlv(0x30, tlv(0x04, "o") + tlv(0x04, "x")))),
       "id=5 compareResponse code=53 matched=[] text=[]"},
      {"extended on a version 2 session",
       message(1, tlv(0x60, integer(2) + tlv(0x04, "") + tlv(0x80, ""))) +
           message(5, tlv(0x77, tlv(0x80, "1.3.6.1.4.1.4203.1.11.3"))),
       "id=5 extendedResp code=53 matched=[] text=[] noname novalue"},
      {"a search after a bind that set version 4",
       message(1, tlv(0x60, integer(4) + tlv(0x04, "") + tlv(0x80, ""))) + search_request(5, "o=x", 0),
       "id=5 searchResDone code=2 matched=[] text=[version not supported]"},
  };
  std::vector<std::string> hex;  // the messages, for the decoder
  for (const Case &c : cases) {
    int fd = connect_from(port_);
    ASSERT_GE(fd, 0);
    send_all(fd, c.request);
    bool eof = false;
    const size_t want = splitMessages(c.request).size();
    auto msgs = splitMessages(readBytes(fd, want, limitMs(10000), &eof));
    ASSERT_EQ(msgs.size(), want) << c.what;
    hex.push_back(msgs.back());
    // The connection goes on.
    send_all(fd, search_request(6, "cn=after", 0));
    auto after = read_until_done(fd, limitMs(10000));
    ASSERT_FALSE(after.empty()) << c.what;
    EXPECT_EQ(after.back().msgid, 6) << c.what;
    close(fd);
  }
  auto out = wevtest::runPython(python, wevtest::readFile(WEV_ADMIND_DECODE), hex);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), std::size(cases));
  for (size_t i = 0; i < out->size(); ++i) EXPECT_EQ((*out)[i], cases[i].expect) << cases[i].what;
}

TEST_F(Engine, AnUnbindAsFirstRequestClosesWithoutAnAnswer) {
  const int before = admtest::unbinds;
  int fd = connect_from(port_);
  ASSERT_GE(fd, 0);
  send_all(fd, unbind_request(1) + search_request(2, "cn=never", 0));
  bool eof = false;
  EXPECT_EQ(readBytes(fd, 0, limitMs(10000), &eof), "");
  EXPECT_TRUE(eof);
  close(fd);
  EXPECT_EQ(admtest::unbinds - before, 1);
}

TEST_F(Engine, WhatIsNoLdapRequestEndsTheConnectionAfterANotice) {
  struct Case {
    const char *what;
    std::string bytes;
    bool notice;
  } cases[] = {
      {"a response sent as a request", message(1, tlv(0x65, tlv(0x0a, std::string(1, '\0')) + tlv(0x04, "") +
                                                                 tlv(0x04, ""))),
       true},
      {"unknown primitive tag", std::string("\x30\x05\x02\x01\x01\x45\x00", 7), true},
      {"an element longer than its message", std::string("\x30\x06\x02\x01\x01\x4a\x05\x61", 8), true},
      {"no message ID", tlv(0x30, tlv(0x04, "x") + tlv(0x42, "")), true},
      {"not a SEQUENCE", "GET / HTTP/1.0\r\n\r\n", true},
      {"past the size limit, before a bind", std::string("\x30\x84\x00\x10\x00\x01", 6), true},
      {"past the size limit, after a bind",
       bind_request(1, "", "") + std::string("\x30\x83\x10\x00\x01", 5) + std::string(100, 'a'), true},
  };
  for (const Case &c : cases) {
    int fd = connect_from(port_);
    ASSERT_GE(fd, 0);
    send_all(fd, c.bytes);
    bool eof = false;
    auto a = parse_answers(readBytes(fd, 0, limitMs(10000), &eof));
    EXPECT_TRUE(eof) << c.what;
    ASSERT_FALSE(a.empty()) << c.what;
    EXPECT_EQ(a.back().msgid, 0) << c.what;
    EXPECT_EQ(a.back().op, 0x78) << c.what;
    EXPECT_EQ(a.back().rc, 2) << c.what;
    close(fd);
  }
  // The engine goes on serving.
  EXPECT_EQ(ask(port_, search_request(1, "cn=still", 0), 2, limitMs(10000)).size(), 2u);
}

TEST_F(Engine, DescriptorsAbove1024Work) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 2048 && rl.rlim_max >= 2048) {
    rl.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  }
  ASSERT_GE(rl.rlim_cur, 2048u) << "the test needs 2048 descriptors";
  std::vector<int> filler;
  for (int fd = dup(0); fd >= 0 && fd <= 1100; fd = dup(0)) filler.push_back(fd);
  // The client's and the server's descriptors of these connections are
  // all above 1024.
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    int fd = connect_from(port_);
    ASSERT_GT(fd, 1024);
    fds.push_back(fd);
  }
  for (size_t i = 0; i < fds.size(); ++i) send_all(fds[i], search_request(3, "cn=high" + std::to_string(i), 0));
  for (int fd : fds) {
    auto a = read_answers(fd, 2, limitMs(10000));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].rc, 0);
    close(fd);
  }
  for (int fd : filler) close(fd);
}

TEST_F(Engine, ASlowRequestHoldsOnlyItsOwnConnection) {
  int slow = connect_from(port_);
  ASSERT_GE(slow, 0);
  // The held search, and one behind it on the same connection.
  send_all(slow, search_request(1, admtest::kHeldBase, 0) + search_request(2, "cn=behind", 0));
  wevtest::waitFor([] { return admtest::heldNow() != 0; });
  ASSERT_EQ(admtest::heldNow(), 1);
  // Other connections are served while it is held, more of them than there
  // are workers.
  const double start = seconds_now();
  for (int i = 0; i < 20; ++i) {
    auto a = ask(port_, search_request(1, "cn=other" + std::to_string(i), 0), 2, limitMs(10000));
    ASSERT_EQ(a.size(), 2u);
  }
  const double took = seconds_now() - start;
  std::printf("20 other connections served in %.3f s while one request was held\n", took);
  EXPECT_EQ(admtest::heldNow(), 1) << "the held request was still running";
  // Nothing of the held connection came yet; once it is let go both
  // answers come, in order.
  bool eof = false;
  EXPECT_EQ(readBytes(slow, 1, 200, &eof), "");
  admtest::releaseHeld();
  auto a = read_answers(slow, 4, limitMs(10000));
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1].msgid, 1);
  EXPECT_EQ(a[3].msgid, 2);
  close(slow);
}

// The statistics count the listed connections, and among them the ones
// whose worker waits to write: none while every client has its answers, one
// for a client that asks for megabytes and reads nothing, none again once
// that client has read them all.
TEST_F(Engine, StatisticsCountListedConnectionsAndBlockedWriters) {
  using namespace std::chrono_literals;
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    int fd = connect_from(port_);
    send_all(fd, search_request(1, "cn=stat", 0));
    ASSERT_EQ(read_answers(fd, 2, 10000).size(), 2u);
    fds.push_back(fd);
  }
  // Connections of earlier tests of this process leave the list once their
  // handler has seen them end; a worker marks its write done just after the
  // client could read it.
  EXPECT_TRUE(wevtest::waitFor(
      [] { return getNumActiveConns() == 5 && getNumWritewaiters() == 0 && getNumReadwaiters() == 0; }, 10s))
      << getNumActiveConns() << " " << getNumWritewaiters() << " " << getNumReadwaiters();
  // Twenty subtree searches of some 300 kB each fill the server's socket
  // and the client's small receive buffer many times over.
  int stuck = connect_from(port_, nullptr, 4096);
  ASSERT_GE(stuck, 0);
  std::string burst;
  for (int i = 0; i < 20; ++i) burst += search_request(1 + i, admtest::kBase, 2);
  ASSERT_TRUE(send_all(stuck, burst));
  EXPECT_TRUE(wevtest::waitFor([] { return getNumWritewaiters() == 1; }, 10s)) << getNumWritewaiters();
  EXPECT_EQ(getNumActiveConns(), 6);
  EXPECT_EQ(readSearchResults(stuck, 20, static_cast<int>(wevtest::scaled(60000ms).count())), 20);
  EXPECT_TRUE(wevtest::waitFor([] { return getNumWritewaiters() == 0; }, 10s)) << getNumWritewaiters();
  send_all(stuck, unbind_request(30));
  close(stuck);
  EXPECT_TRUE(wevtest::waitFor([] { return getNumActiveConns() == 5; }, 10s)) << getNumActiveConns();
  for (int fd : fds) close(fd);
}

}  // namespace
