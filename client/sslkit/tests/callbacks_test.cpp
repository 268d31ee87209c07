// callbacks_test.cpp - the socket callbacks the library hands to the SSL
// kit, over real socket pairs: handshake-phase reads and writes that
// collect every byte within their time-outs, plain reads and writes after
// the handshake, the phase recorded in the user data, the time arithmetic
// and the abort handler of the handshake guard.
#include "client/sslkit/sslkit_internal.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls the socket callbacks directly on local stream sockets, with no kit loaded. The user-data
// text picks the behaviour: "900" or no user data makes a read or write keep going until the whole
// length is done or time runs out, while "901" makes it a single attempt. In Pair, fd[0] is the
// callbacks' end and is non-blocking, whereas fd[1] plays the peer and stays blocking, so helper
// threads can simply wait on it. The later tests need no peer traffic: they check the phase
// switch, the time helpers, the abort jump and the callback table.
struct Pair {
  int fd[2] = {-1, -1};
  Pair() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd);
    fcntl(fd[0], F_SETFL, fcntl(fd[0], F_GETFL) | O_NONBLOCK); // as the handshake leaves it
  }
  ~Pair() {
    for (int f : fd)
      if (f >= 0)
        close(f);
  }
  // Marks the slot -1 so that the destructor does not close the same number again, which could by
  // then belong to another descriptor.
  void closePeer() {
    close(fd[1]);
    fd[1] = -1;
  }
};

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(SslKitCallbacks, AfterTheHandshakeOneReadIsOnePlainRead) {
  Pair p;
  ASSERT_EQ(write(p.fd[1], "abc", 3), 3);
  char ud[4] = "901";
  char buf[16];
  // Asks for 16 bytes and returns with the 3 present; in the handshake phase the same call would
  // wait for the other 13.
  EXPECT_EQ(ssl_read(p.fd[0], buf, sizeof buf, ud), 3);
  errno = 0;
  EXPECT_EQ(ssl_read(p.fd[0], buf, sizeof buf, ud), -1); // nothing there: no waiting
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(ssl_write(p.fd[0], "xyz", 3, ud), 3);
  EXPECT_EQ(read(p.fd[1], buf, sizeof buf), 3);
}

TEST(SslKitCallbacks, HandshakeReadCollectsEveryWantedByte) {
  for (char *ud : {static_cast<char *>(nullptr), const_cast<char *>("900")}) {
    // A writable copy of the phase text, three digits and the terminating NUL, because the
    // callback takes a non-const pointer and a string literal must not be written to.
    char data[4];
    if (ud)
      std::memcpy(data, ud, 4);
    Pair p;
    ASSERT_EQ(write(p.fd[1], "1234", 4), 4);
    // Only 4 of the 8 bytes are there at first, so the callback must wait and append the second
    // half behind the first.
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      (void)!write(p.fd[1], "5678", 4);
    });
    char buf[8];
    EXPECT_EQ(ssl_read(p.fd[0], buf, 8, ud ? data : nullptr), 8);
    later.join();
    EXPECT_EQ(std::string(buf, 8), "12345678");
  }
}

TEST(SslKitCallbacks, HandshakeReadGivesUpAfterOneSecond) {
  Pair p;
  ASSERT_EQ(write(p.fd[1], "1234", 4), 4);
  char ud[4] = "900";
  char buf[8];
  auto t = std::chrono::steady_clock::now();
  errno = 0;
  // The 4 bytes that did arrive are not reported: a time-out yields -1, unlike an end of stream,
  // which yields the short count.
  EXPECT_EQ(ssl_read(p.fd[0], buf, 8, ud), -1);
  EXPECT_EQ(errno, EIO);
  double s = secondsSince(t);
  EXPECT_GE(s, 0.9);
  EXPECT_LT(s, 3.0 * wevtest::timeScale()); // a hang, not the speed
}

TEST(SslKitCallbacks, HandshakeReadKeepsWhatCameBeforeTheEnd) {
  Pair p;
  ASSERT_EQ(write(p.fd[1], "123", 3), 3);
  p.closePeer();
  char ud[4] = "900";
  char buf[8];
  EXPECT_EQ(ssl_read(p.fd[0], buf, 8, ud), 3);
  EXPECT_EQ(ssl_read(p.fd[0], buf, 8, ud), 0);
}

TEST(SslKitCallbacks, HandshakeWriteWaitsUntilAllIsWritten) {
  Pair p;
  // 4 << 20 is 4,194,304 bytes, meant to exceed what the socket buffers hold, so the write must
  // wait for the reader, which starts 50 ms late.
  std::vector<char> big(4 << 20, 'x');
  size_t got = 0;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[65536];
    ssize_t n;
    while (got < big.size() && (n = read(p.fd[1], buf, sizeof buf)) > 0)
      got += static_cast<size_t>(n);
  });
  char ud[4] = "900";
  EXPECT_EQ(ssl_write(p.fd[0], big.data(), static_cast<int>(big.size()), ud),
            static_cast<int>(big.size()));
  reader.join();
  // Reading got is free of a data race only after the join.
  EXPECT_EQ(got, big.size());
}

TEST(SslKitCallbacks, WriteToAGonePeerFailsWithoutSignal) {
  for (const char *phase : {"900", "901"}) {
    Pair p;
    p.closePeer();
    char ud[4];
    std::memcpy(ud, phase, 4);
    errno = 0;
    // An unsuppressed SIGPIPE would by default end the whole test process here instead of
    // returning -1.
    EXPECT_EQ(ssl_write(p.fd[0], "abc", 3, ud), -1) << phase;
    EXPECT_EQ(errno, EPIPE) << phase;
  }
}

TEST(SslKitCallbacks, SocketOptionsRecordThePhase) {
  struct Case {
    const char *before; // user data; null: none
    int command;
    int result;
    const char *after;
    bool nonBlocking;
  } cases[] = {
      {"900", 900, 0, "900", false}, // already in that phase: nothing touched
      {"900", 901, 0, "901", true},
      {"", 900, 0, "900", true},
      {nullptr, 901, 0, nullptr, true},
      {"900", 902, -1, "902", false},
      {"900", 1000, -1, "900", false}, // does not fit the user data
  };
  for (const Case &c : cases) {
    int fd[2];
    // Not a Pair, because both ends must start out blocking for the nonBlocking column to mean
    // anything.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    char ud[4] = "";
    if (c.before)
      std::strcpy(ud, c.before);
    EXPECT_EQ(setSocketOpts(fd[0], c.command, c.before ? ud : nullptr), c.result) << c.command;
    if (c.after) {
      EXPECT_STREQ(ud, c.after) << c.command;
    }
    EXPECT_EQ((fcntl(fd[0], F_GETFL) & O_NONBLOCK) != 0, c.nonBlocking) << c.command;
    close(fd[0]);
    close(fd[1]);
  }
}

TEST(SslKitCallbacks, TimeArithmetic) {
  struct Case {
    timeval x, y;
    timeval result;
    int negative;
  } cases[] = {
      {{5, 500000}, {2, 200000}, {3, 300000}, 0},
      {{5, 100000}, {2, 200000}, {2, 900000}, 0},
      {{2, 0}, {2, 0}, {0, 0}, 0},
      {{0, 500000}, {0, 700000}, {-1, 800000}, 1},
      {{1, 0}, {3, 0}, {-2, 0}, 1},
      {{4, 2500000}, {1, 0}, {5, 500000}, 0}, // x's microseconds carry
  };
  for (Case c : cases) {
    timeval r{};
    EXPECT_EQ(timeval_subtract(&r, &c.x, &c.y), c.negative);
    EXPECT_EQ(r.tv_sec, c.result.tv_sec);
    EXPECT_EQ(r.tv_usec, c.result.tv_usec);
  }
  timeval start, remaining = {10, 0};
  gettimeofday(&start, nullptr);
  EXPECT_EQ(timed_out(&start, &remaining), 0);
  EXPECT_LE(remaining.tv_sec * 1000000L + remaining.tv_usec, 10000000L);
  // timed_out rewrites remaining with what is left, so a little under 10 s is expected here.
  EXPECT_GT(remaining.tv_sec, 8);
  // A clock that went back counts as timed out.
  timeval future = start, left = {10, 0};
  future.tv_sec += 100;
  EXPECT_EQ(timed_out(&future, &left), 1);
  // Time used up.
  timeval past = start, none = {0, 1};
  past.tv_sec -= 1;
  EXPECT_EQ(timed_out(&past, &none), 1);
}

TEST(SslKitCallbacks, AbortHandlerReturnsToTheGuard) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = exchandler;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGABRT, &sa, &old), 0);
  volatile int caught = 0;
  // The first pass gets 0 and raises the signal; exchandler then jumps back here with 1, which
  // takes the else branch. raise signals the calling thread, whose own vkt_exc was just armed. The
  // second argument 1 saves the signal mask, so the jump also unblocks SIGABRT, which is blocked
  // while its handler runs.
  if (sigsetjmp(vkt_exc, 1) == 0)
    raise(SIGABRT);
  else
    caught = 1;
  sigaction(SIGABRT, &old, nullptr);
  EXPECT_EQ(caught, 1);
  // The signal is not left blocked for the thread.
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGABRT));
}

TEST(SslKitCallbacks, TableHasTheCallbacksInTheirSlots) {
  EXPECT_EQ(ldap_ssl_io_callbacks.io_read, &ssl_read);
  EXPECT_EQ(ldap_ssl_io_callbacks.io_write, &ssl_write);
  EXPECT_EQ(ldap_ssl_io_callbacks.reserved1, nullptr);
  EXPECT_EQ(ldap_ssl_io_callbacks.io_setsocketoptions, &setSocketOpts);
  EXPECT_EQ(ldap_ssl_io_callbacks.reserved2, nullptr);
  EXPECT_EQ(ldap_ssl_io_callbacks.reserved3, nullptr);
}

} // namespace
