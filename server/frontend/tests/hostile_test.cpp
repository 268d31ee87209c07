// Hostile and careless clients against the front end, written byte by
// byte: a client that unbinds and then closes, one that pipelines and
// half-closes, clients that go away with work queued, paged searches that
// are never finished, requests with very many names or values, clients
// that send much and read nothing, administrator password guessing, and
// TLS clients that never finish their handshake. There are always more of
// them than workers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "server/frontend/tests/fe_server.h"
#include "tests/support/raw_client.h"
#include "tests/support/peer_skip.h"
#include "tests/support/test_pki.h"

namespace {

using fetest::FeServer;
using fetest::ldapTool;
using namespace rawldap;

// A read's or a connection's deadline in milliseconds, stretched as the
// build's tests are (a deadline catches a hang; it measures nothing).
int ms(int n) { return static_cast<int>(wevtest::scaled(std::chrono::milliseconds(n)).count()); }

// The descriptors a process holds.
int open_fds(int pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// True while the server has neither sent anything more on the connection
// nor ended it.
bool still_open(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string admin_bind(int msgid) { return bind_request(msgid, fetest::kAdminDn, fetest::kAdminPw); }

int count_lines(const std::string& file, const std::string& part) {
  std::ifstream in(file);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

std::string base_entry(size_t descriptionBytes = 0) {
  std::string s = "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: E\n";
  if (descriptionBytes) s += "description: " + std::string(descriptionBytes, 'x') + "\n";
  return s + "\n";
}

// ldapadd of LDIF too long for a command line.
int add_ldif(const FeServer& fe, const std::string& ldif, std::string* out) {
  std::string file = fe.dir() + "/add.ldif";
  std::ofstream(file) << ldif;
  return ldapTool("ldapadd", fe.url(), "-f " + wevtest::shellQuote(file), out);
}

// A client that unbinds and then closes (as ldapsearch does) ends its
// connection once: after many of them the connection limit still holds,
// and the connections left are served (the limit alone: no share per
// address, no reaping, no administrator's room).
TEST(Hostile, UnbindThenCloseEndsTheConnectionOnce) {
  FeServer fe({"--max-conns", "4", "--workers", "2", "--max-per-address", "100", "--reap-at", "1000",
               "--admin-reserve", "0"});
  ASSERT_TRUE(fe.ok());
  for (int i = 0; i < 60; ++i) {
    int fd = connect_from(fe.port());
    ASSERT_GE(fd, 0);
    send_all(fd, admin_bind(1) + unbind_request(2));
    close(fd);
  }
  // The server has ended them all once it takes the limit again (a
  // connection it still counts is closed at once, unanswered).
  std::vector<int> held;
  wevtest::waitFor([&] {
    int fd = connect_from(fe.port());
    if (fd < 0) return false;
    send_all(fd, root_dse_search(1));
    auto a = read_answers(fd, 2, ms(10000));
    if (!a.empty() && a.back().op == 0x65) {
      held.push_back(fd);
    } else {
      close(fd);
    }
    return held.size() == 4;
  });
  ASSERT_EQ(held.size(), 4u);
  int extra = connect_from(fe.port());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(ended_within(extra, ms(10000))) << "a fifth connection was taken past the limit of 4";
  close(extra);
  // The four held are served still.
  for (int fd : held) {
    send_all(fd, root_dse_search(2));
    auto a = read_answers(fd, 2, ms(10000));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back().op, 0x65);
    close(fd);
  }
  EXPECT_EQ(fe.stop(), 0);
}

// Idle connections make room: one address gets its share (its idlest
// anonymous connection closes for its new one), past the reaping threshold
// the idlest anonymous connection of any address closes for a new one,
// bound connections stay, and past the limit the administrator's room
// takes an administrator and answers anyone else once.
TEST(Hostile, IdleAnonymousConnectionsMakeRoom) {
  FeServer fe({"--max-conns", "8", "--max-per-address", "3", "--reap-at", "6", "--admin-reserve", "2"});
  ASSERT_TRUE(fe.ok());
  // Answered with success (a notice of disconnection may follow).
  auto served = [&](int fd, const std::string& request, size_t answers) {
    send_all(fd, request);
    for (const Answer& a : read_answers(fd, answers, ms(10000)))
      if ((a.op == 0x65 || a.op == 0x61) && a.rc == 0) return true;
    return false;
  };
  // The server counts a closed connection until its end has run: each
  // step waits until it holds just the connections left open.
  const int base = open_fds(fe.pid());
  auto holds = [&](int n) { return wevtest::waitFor([&] { return open_fds(fe.pid()) == base + n; }); };
  // One address: the fourth connection closes the first (the idlest).
  std::vector<int> share;
  for (int i = 0; i < 3; ++i) {
    share.push_back(connect_from(fe.port(), "127.0.0.2"));
    ASSERT_TRUE(served(share.back(), root_dse_search(1), 2));
  }
  int fourth = connect_from(fe.port(), "127.0.0.2");
  ASSERT_TRUE(served(fourth, root_dse_search(1), 2));
  EXPECT_TRUE(ended_within(share[0], ms(10000)));
  EXPECT_TRUE(still_open(share[1]) && still_open(share[2]));
  ASSERT_TRUE(holds(3));
  // Bound connections from other addresses: 3 anonymous + 3 bound open.
  std::vector<int> bound;
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    bound.push_back(connect_from(fe.port(), source));
    ASSERT_TRUE(served(bound.back(), admin_bind(1), 1));
  }
  ASSERT_TRUE(holds(6));
  // Past the threshold a newcomer closes the idlest anonymous one, never
  // a bound one.
  int newcomer = connect_from(fe.port(), "127.0.0.6");
  ASSERT_TRUE(served(newcomer, root_dse_search(1), 2));
  EXPECT_TRUE(ended_within(share[1], ms(10000)));
  for (int fd : bound) EXPECT_TRUE(still_open(fd));
  ASSERT_TRUE(holds(6));
  // All bound: the limit of 8 reached, nothing left to close.
  std::vector<int> fds = {share[2], fourth, newcomer};
  for (int fd : fds) ASSERT_TRUE(served(fd, admin_bind(2), 1));
  for (const char* source : {"127.0.0.7", "127.0.0.8"}) {
    bound.push_back(connect_from(fe.port(), source));
    ASSERT_TRUE(served(bound.back(), admin_bind(1), 1));
  }
  ASSERT_TRUE(holds(8));
  // The administrator's room: anyone else is answered once, then closed;
  // the administrator stays.
  int other = connect_from(fe.port(), "127.0.0.9");
  ASSERT_TRUE(served(other, root_dse_search(1), 2));
  EXPECT_TRUE(ended_within(other, ms(10000)));
  close(other);
  ASSERT_TRUE(holds(8));
  int admin = connect_from(fe.port(), "127.0.0.9");
  ASSERT_TRUE(served(admin, admin_bind(1), 1));
  EXPECT_TRUE(served(admin, root_dse_search(2), 2));
  EXPECT_TRUE(still_open(admin));
  for (int fd : bound) EXPECT_TRUE(still_open(fd));
  close(share[0]);
  close(share[1]);
  for (int fd : fds) close(fd);
  for (int fd : bound) close(fd);
  close(admin);
  EXPECT_EQ(fe.stop(), 0);
}

// A client that pipelines many requests and then half-closes gets every
// answer (more than its queue holds), then the end.
TEST(Hostile, PipelinedRequestsBeforeAHalfCloseAreAllAnswered) {
  FeServer fe({"--max-queued", "4", "--workers", "2"});
  ASSERT_TRUE(fe.ok());
  for (int round = 0; round < 3; ++round) {
    int fd = connect_from(fe.port());
    ASSERT_GE(fd, 0);
    std::string all = admin_bind(1);
    for (int i = 0; i < 41; ++i) all += root_dse_search(2 + i);
    ASSERT_TRUE(send_all(fd, all));
    shutdown(fd, SHUT_WR);
    bool eof = false;
    auto a = read_answers(fd, 0, ms(30000), &eof);
    close(fd);
    int done = 0;
    for (const auto& x : a)
      if (x.op == 0x65 && x.rc == 0) ++done;
    EXPECT_EQ(done, 41) << "round " << round;
    EXPECT_TRUE(eof);
  }
  EXPECT_EQ(fe.stop(), 0);
}

// The queued work of a client that is gone is not done: a client that
// pipelines large searches, reads nothing and resets its connection; and
// one that half-closes without reading when the server stops. The audit
// output counts the searches that ran.
TEST(Hostile, WorkOfGoneClientsIsDropped) {
  std::string dir = wevtest::makeTempDir("fe_gone");
  std::string log = dir + "/audit.out";
  {
    FeServer fe({"--audit-out", log, "--workers", "2", "--max-queued", "64", "--write-timeout", "20",
                 "--max-pdu", "4000000"});
    ASSERT_TRUE(fe.ok());
    std::string out;
    // Answers larger than the socket buffers: the first search waits.
    ASSERT_EQ(add_ldif(fe, base_entry(3000000), &out), 0) << out;
    std::string work = admin_bind(1);
    for (int i = 0; i < 40; ++i) work += search_request(2 + i, fetest::kSuffix, 0);
    auto searches = [&] { return count_lines(log, "op=3 phase=1"); };
    // Reset with work queued, once its first search runs.
    const int idleFds = open_fds(fe.pid());
    int fd = connect_from(fe.port(), nullptr, 4096);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, work));
    ASSERT_TRUE(wevtest::waitFor([&] { return searches() >= 1; }));
    int before = searches();
    struct linger lg = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
    // The server goes on, and an ordinary client is served.
    EXPECT_EQ(ldapTool("ldapwhoami", fe.url(), "", &out), 0) << out;
    // Counted once the server has ended the connection, queue and all.
    EXPECT_TRUE(wevtest::waitFor([&] { return open_fds(fe.pid()) <= idleFds; }))
        << open_fds(fe.pid()) << " descriptors, " << idleFds << " before";
    int reset = searches() - before;
    EXPECT_LE(reset, 2) << "searches of a reset connection ran";
    // Half-closed, reading nothing, when the stop comes (once its first
    // search runs).
    before = searches();
    fd = connect_from(fe.port(), nullptr, 4096);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, work));
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(wevtest::waitFor([&] { return searches() > before; }));
    before = searches();
    EXPECT_EQ(fe.stop(), 0);
    close(fd);
    int stopped = count_lines(log, "op=3 phase=1") - before;
    EXPECT_LE(stopped, 2) << "searches queued when the server stopped ran";
  }
  wevtest::removeTree(dir);
}

// Paged searches left open are bounded for the whole server (busy past
// the bound, never a wait), end with their connection, and are the
// administrator's unless the configuration allows others.
TEST(Hostile, OpenPagedSearchesAreBounded) {
  FeServer fe({"--paged-total", "3", "--workers", "2"});
  ASSERT_TRUE(fe.ok());
  std::string out;
  std::string ldif = base_entry();
  for (int i = 0; i < 5; ++i)
    ldif += "dn: ou=u" + std::to_string(i) + ",dc=example,dc=com\nobjectClass: organizationalUnit\nou: u" +
            std::to_string(i) + "\n\n";
  ASSERT_EQ(ldapTool("ldapadd", fe.url(), "", &out, ldif), 0) << out;
  // Paging clients that never ask for the next page, one per connection.
  auto open_paged = [&](int* fdOut) {
    int fd = connect_from(fe.port());
    send_all(fd, admin_bind(1) + search_request(2, fetest::kSuffix, 2, {"ou"}, paged_control(1, "")));
    auto a = read_until_done(fd, ms(10000));
    *fdOut = fd;
    return a.empty() ? -1 : a.back().rc;
  };
  std::vector<int> paging(3);
  for (int& fd : paging) EXPECT_EQ(open_paged(&fd), 0);
  int fd = -1;
  EXPECT_EQ(open_paged(&fd), 51) << "a fourth open paged search past the bound of 3";
  close(fd);
  // An ordinary search is served meanwhile.
  EXPECT_EQ(ldapTool("ldapsearch", fe.url(), "-LLL -b dc=example,dc=com -s base dn", &out), 0) << out;
  // A paging client that unbinds gives its place back.
  send_all(paging[0], unbind_request(9));
  close(paging[0]);
  int rc = -1;
  wevtest::waitFor([&] {
    rc = open_paged(&fd);
    if (rc != 0) close(fd);
    return rc == 0;
  });
  EXPECT_EQ(rc, 0);
  close(fd);
  // Anonymous paging is refused by default: critical, 50; otherwise the
  // control is ignored and every entry comes at once.
  auto a = ask(fe.port(), search_request(1, fetest::kSuffix, 2, {"ou"}, paged_control(1, "", true)), 1, ms(10000));
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back().rc, 50);
  a = ask(fe.port(), search_request(1, fetest::kSuffix, 2, {"ou"}, paged_control(1, "")), 7, ms(10000));
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a.back().rc, 0);
  EXPECT_TRUE(a.back().cookie.empty());
  for (int f : paging)
    if (f != paging[0]) close(f);
  EXPECT_EQ(fe.stop(), 0);
}

// Very many attribute names or values in one request are refused (11);
// below the caps they are taken.
TEST(Hostile, NamesAndValuesPerRequestAreCapped) {
  FeServer fe({"--max-names", "2000"});
  ASSERT_TRUE(fe.ok());
  std::string out;
  ASSERT_EQ(ldapTool("ldapadd", fe.url(), "", &out, base_entry()), 0) << out;
  std::vector<std::string> names;
  for (int i = 0; i < 2001; ++i) names.push_back("a" + std::to_string(i));
  auto a = ask(fe.port(), admin_bind(1) + search_request(2, fetest::kSuffix, 0, names), 2, ms(10000));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.back().rc, 11);
  names.pop_back();
  a = ask(fe.port(), admin_bind(1) + search_request(2, fetest::kSuffix, 0, names), 3, ms(10000));
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back().op, 0x65);
  EXPECT_EQ(a.back().rc, 0);
  // An add of 100,001 values (the cap is 100,000), and one of 20,000
  // values with duplicates, every one of which reaches the back end (the
  // store refuses duplicates with 20; the test back end keeps what it gets).
  auto add = [](int msgid, int n, int distinct) {
    std::string vals;
    for (int i = 0; i < n; ++i) vals += tlv(0x04, "v" + std::to_string(i % distinct));
    std::string attrs = tlv(0x30, tlv(0x04, "objectClass") + tlv(0x31, tlv(0x04, "organizationalUnit"))) +
                        tlv(0x30, tlv(0x04, "ou") + tlv(0x31, tlv(0x04, "big"))) +
                        tlv(0x30, tlv(0x04, "description") + tlv(0x31, vals));
    return message(msgid, tlv(0x68, tlv(0x04, "ou=big,dc=example,dc=com") + tlv(0x30, attrs)));
  };
  a = ask(fe.port(), admin_bind(1) + add(2, 100001, 100001), 2, ms(30000));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.back().rc, 11);
  a = ask(fe.port(), admin_bind(1) + add(2, 20000, 10000), 2, ms(30000));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.back().rc, 0);
  ASSERT_EQ(ldapTool("ldapsearch", fe.url(), "-LLL -b ou=big,dc=example,dc=com -s base description", &out), 0);
  size_t kept = 0;
  for (size_t p = out.find("\ndescription: "); p != std::string::npos; p = out.find("\ndescription: ", p + 1)) ++kept;
  EXPECT_EQ(kept, 20000u) << out.substr(0, 500);
  EXPECT_EQ(fe.stop(), 0);
}

long rss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

// Clients that send much and read nothing: what the server holds for them
// is bounded per connection and in total; others are served meanwhile.
TEST(Hostile, QueuedRequestsAreBoundedInBytes) {
  FeServer fe({"--workers", "2", "--write-timeout", "30", "--max-queued", "64", "--max-queued-bytes",
               "4000000", "--max-queued-total", "8000000"});
  ASSERT_TRUE(fe.ok());
  std::string out;
  ASSERT_EQ(add_ldif(fe, base_entry(300000), &out), 0) << out;
  // Warm up the server's own allocations.
  for (int i = 0; i < 3; ++i) ldapTool("ldapsearch", fe.url(), "-LLL -b dc=example,dc=com -s base", &out);
  // Each client sends for this long, or until all is sent; the server's
  // memory is watched as long after that (a slow server holds less).
  const double window = 2.0 * wevtest::timeScale();
  long before = rss_kb(fe.pid());
  // Each: searches whose answers (5 MB) it does not read (its worker
  // waits), then 15 requests of about 900 kB in small values.
  std::string values;
  for (int i = 0; values.size() < 900000; ++i) values += tlv(0x04, "value" + std::to_string(i));
  std::string attrs = tlv(0x30, tlv(0x04, "objectClass") + tlv(0x31, tlv(0x04, "organizationalUnit"))) +
                      tlv(0x30, tlv(0x04, "description") + tlv(0x31, values));
  std::string big = message(3, tlv(0x68, tlv(0x04, "ou=x,dc=example,dc=com") + tlv(0x30, attrs)));
  std::vector<int> silent;
  for (int c = 0; c < 4; ++c) {
    int fd = connect_from(fe.port(), nullptr, 4096);
    ASSERT_GE(fd, 0);
    std::string s = admin_bind(1);
    for (int i = 0; i < 16; ++i) s += search_request(2 + i, fetest::kSuffix, 0);
    for (int i = 0; i < 15; ++i) s += big;
    // The server stops reading once it holds enough; the rest stays with
    // the client.
    struct timeval tv = {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t off = 0;
    double end = seconds_now() + window;
    while (off < s.size() && seconds_now() < end) {
      ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n > 0) off += static_cast<size_t>(n);
    }
    silent.push_back(fd);
  }
  long peak = 0;
  for (double end = seconds_now() + window / 4; seconds_now() < end; wevtest::sleepBriefly())
    peak = std::max(peak, rss_kb(fe.pid()));
  EXPECT_LT(peak - before, 48 * 1024) << "the server grew by " << (peak - before) << " kB";
  for (int fd : silent) {
    struct linger lg = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
  }
  // Their workers are free again.
  EXPECT_EQ(ldapTool("ldapwhoami", fe.url(), "", &out), 0) << out;
  EXPECT_EQ(fe.stop(), 0);
}

// Failed administrator binds are answered later and later, on the
// connection and from the address, without holding a worker; another
// address and the right password are not held up.
TEST(Hostile, FailedAdministratorBindsAreDelayed) {
  FeServer fe({"--workers", "1", "--bind-delay-ms", "100"});
  ASSERT_TRUE(fe.ok());
  int fd = connect_from(fe.port());
  ASSERT_GE(fd, 0);
  std::string guesses;
  for (int i = 0; i < 6; ++i) guesses += bind_request(1 + i, fetest::kAdminDn, "guess" + std::to_string(i));
  double start = seconds_now();
  ASSERT_TRUE(send_all(fd, guesses));
  // Another address is served while the later answers wait (the only
  // worker is free): asked once the first answer came.
  auto other = [&] {
    int o = connect_from(fe.port(), "127.0.0.2");
    send_all(o, root_dse_search(1));
    auto a = read_answers(o, 2, ms(10000));
    close(o);
    return !a.empty() && a.back().op == 0x65;
  };
  std::string bytes;
  auto a = read_answers(fd, 1, ms(20000), nullptr, &bytes);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(other());
  a = read_answers(fd, 6, ms(30000), nullptr, &bytes);
  double spent = seconds_now() - start;
  ASSERT_EQ(a.size(), 6u);
  for (const auto& x : a) EXPECT_EQ(x.rc, 49);
  // 100 + 200 + 400 + 800 + 1600 ms between the six answers.
  EXPECT_GE(spent, 2.5);
  // A bind from the same address on a new connection waits as well; the
  // right password then succeeds.
  start = seconds_now();
  a = ask(fe.port(), admin_bind(1), 1, ms(30000));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].rc, 0);
  EXPECT_GE(seconds_now() - start, 1.0);
  close(fd);
  EXPECT_EQ(fe.stop(), 0);
}

// TLS clients that never finish their handshake (silent ldaps clients,
// StartTLS clients that go silent, clients that stop mid-handshake), more
// of them than workers and TLS threads, hold up no one in the clear (who
// are served before the deadline cuts them off), are cut off at one
// deadline, and then TLS serves again.
TEST(Hostile, UnfinishedHandshakesHoldUpNoOne) {
  wevtest::TestPki pki;
  WEV_REQUIRE_PEER(pki.ok(), access("/usr/bin/openssl", X_OK) == 0, "openssl", pki.error());
  std::string kdb = pki.dir() + "/server.p12";
  ASSERT_TRUE(pki.makeKeyDatabase(kdb, "kdbpw", {{"server", pki.serverCert(), pki.serverKey()},
                                                 {"Test CA", pki.caCert(), ""}}));
  std::ofstream(pki.dir() + "/kdbpw") << "kdbpw\n";
  FeServer fe({"--keydb", kdb, "--keydb-pw-file", pki.dir() + "/kdbpw", "--label", "server", "--ldaps", "1",
               "--sslkit", WEV_SSLKIT_PATH, "--write-timeout", std::to_string(8 * wevtest::timeScale()),
               "--workers", "2"});
  ASSERT_TRUE(fe.ok());
  std::vector<int> hostile;
  for (int i = 0; i < 4; ++i) hostile.push_back(connect_from(fe.ldapsPort()));
  for (int i = 0; i < 4; ++i) {
    int fd = connect_from(fe.port());
    send_all(fd, start_tls_request(1));
    auto a = read_answers(fd, 1, ms(10000));
    EXPECT_EQ(a.size(), 1u);
    hostile.push_back(fd);
  }
  // A TLS record header and nothing more: a handshake begun, never ended.
  for (int i = 0; i < 3; ++i) {
    int fd = connect_from(fe.ldapsPort());
    send_all(fd, std::string("\x16\x03\x01\x02\x00\x01", 6));
    hostile.push_back(fd);
  }
  for (int fd : hostile) ASSERT_GE(fd, 0);
  // The server holds them all.
  ASSERT_TRUE(wevtest::waitAccepted(fe.ldapsPort(), ms(30000)));
  ASSERT_TRUE(wevtest::waitAccepted(fe.port(), ms(30000)));
  // Clients in the clear are served at once: held by the handshakes, they
  // would be served only once the deadline had cut those off.
  for (int i = 0; i < 4; ++i) {
    auto a = ask(fe.port(), admin_bind(1) + root_dse_search(2), 3, ms(10000));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back().op, 0x65);
  }
  for (int fd : hostile) EXPECT_TRUE(still_open(fd)) << "clients in the clear waited for the unfinished handshakes";
  // Each is cut off by the deadline (8 s after it began, scaled).
  for (int fd : hostile) {
    EXPECT_TRUE(ended_within(fd, ms(30000)));
    close(fd);
  }
  std::string out;
  std::string trust = "LDAPTLS_CACERT=" + wevtest::shellQuote(pki.caCert()) + " ";
  EXPECT_EQ(ldapTool(trust + "ldapwhoami", "ldaps://127.0.0.1:" + std::to_string(fe.ldapsPort()), "", &out), 0)
      << out;
  EXPECT_EQ(ldapTool(trust + "ldapwhoami", fe.url(), "-ZZ", &out), 0) << out;
  EXPECT_EQ(fe.stop(), 0);
}

}  // namespace
