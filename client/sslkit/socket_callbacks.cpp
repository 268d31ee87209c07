// socket_callbacks.cpp - the callbacks through which the SSL kit reads and
// writes a connection's TCP socket. During the handshake (user data "900",
// or none) a read or write collects all the bytes the kit asked for and
// waits on the non-blocking socket for at most 1 second (reads) or 5
// seconds (writes) in all; afterwards (user data "901") each call is one
// plain read or write. Also the socket-option callback that records the
// phase, and the abort handler of the handshake guard.
#include "client/sslkit/sslkit_internal.h"

#include "client/ber/ber_internal.h"
#include "client/common/debug.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

using dirclient::kLevelConn;
using dirclient::kLevelError;
using dirclient::kLevelTrace;

// The library's clock (seconds and microseconds of the time of day);
// bound weakly like the loader calls, gettimeofday where it is absent.
extern "C" int ldap_gettime(struct timeval *tv) __attribute__((weak));

thread_local sigjmp_buf vkt_exc;

namespace {

constexpr int kHandshake = VKT_SOCKET_HANDSHAKE;

void now(struct timeval *tv) {
  if (ldap_gettime)
    ldap_gettime(tv);
  else
    gettimeofday(tv, nullptr);
}

bool handshakePhase(const char *user_data) {
  return !user_data || std::atoi(user_data) == kHandshake;
}

// Milliseconds for poll, rounded up so that a wait never ends early.
int pollMillis(const struct timeval &t) {
  if (t.tv_sec < 0)
    return 0;
  long ms = t.tv_sec * 1000 + (t.tv_usec + 999) / 1000;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// The texts of one direction of the handshake I/O.
struct Texts {
  const char *name;        // "ssl_read"
  const char *leaving;     // "... Leaving ... rc=%d\n"
  const char *ioError;     // errno, EWOULDBLOCK, EAGAIN
  const char *timedOut;    // sec, usec
  const char *waitFailed;  // errno
  const char *waitTimeout; // sec, usec
  unsigned waitTimeoutLevel;
  const char *waitReady;   // rc
  const char *failed;      // rc
};

const Texts kReadTexts = {
    "ssl_read",
    "ssl_read: <----- Leaving ssl_read rc=%d\n",
    "Error - ssl_read: in SSL handshake errno=%d EWOULDBLOCK=%d EAGAIN=%d\n",
    "ssl_read: SSL handshake timed out after: %ld.%06ld sec\n",
    "ssl_read: Error select failed with INVALID_SOCKET: errno = %d \n",
    "Error - ssl_read: select timed out after: %ld.%06ld sec\n",
    kLevelError,
    "ssl_read: select returned rc=%d\n",
    "ssl_read: rc=%d\n",
};

const Texts kWriteTexts = {
    "ssl_write",
    "ssl_write: <----- Leaving ssl_write rc=%d\n",
    "Error - ssl_write: in SSL handshake errno=%d EWOULDBLOCK=%d EAGAIN=%d\n",
    "ssl_write: SSL handshake timed out after: %ld.%06ld sec\n",
    "Error - ssl_write: select failed: %d \n",
    "ssl_write: select timed out after: %ld.%06ld sec\n",
    kLevelError,
    "ssl_write: select rc=%d\n",
    "ssl_write: rc=%d\n",
};

int fail(const Texts &t) {
  int e = errno;
  CL_DEBUG(kLevelError, t.failed, -1);
  errno = e;
  return -1;
}

// Moves all length bytes in the handshake phase, waiting for the socket
// for at most timeout in all. step does one read or write.
template <typename Step>
int handshakeIo(int fd, int length, bool reading, long timeoutSec, const Texts &t, Step step) {
  struct timeval timeout = {timeoutSec, 0};
  struct timeval start, remaining = timeout;
  now(&start);
  int done = 0;
  for (;;) {
    ssize_t n = step(done, static_cast<size_t>(length - done));
    if (n == 0) {
      // End of stream: what arrived before it is still the caller's.
      CL_DEBUG(kLevelConn, t.leaving, done);
      return done;
    }
    if (n > 0) {
      done += static_cast<int>(n);
      if (done >= length) {
        CL_DEBUG(kLevelConn, t.leaving, length);
        return length;
      }
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      int e = errno;
      CL_DEBUG(kLevelError, t.ioError, e, EWOULDBLOCK, EAGAIN);
      errno = e;
      return fail(t);
    }
    if (timed_out(&start, &remaining)) {
      CL_DEBUG(kLevelError, t.timedOut, static_cast<long>(timeout.tv_sec),
               static_cast<long>(timeout.tv_usec));
      errno = EIO;
      return fail(t);
    }
    struct pollfd p = {fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    int rc;
    do
      rc = poll(&p, 1, pollMillis(remaining));
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      int e = errno;
      CL_DEBUG(kLevelError, t.waitFailed, e);
      errno = e;
      return fail(t);
    }
    if (rc == 0) {
      CL_DEBUG(t.waitTimeoutLevel, t.waitTimeout, static_cast<long>(timeout.tv_sec),
               static_cast<long>(timeout.tv_usec));
      errno = EIO;
      return fail(t);
    }
    CL_DEBUG(kLevelConn, t.waitReady, rc);
  }
}

} // namespace

extern "C" {

int timeval_subtract(struct timeval *result, struct timeval *x, struct timeval *y) {
  if (x->tv_usec < y->tv_usec) {
    long nsec = (y->tv_usec - x->tv_usec) / 1000000 + 1;
    y->tv_usec -= 1000000 * nsec;
    y->tv_sec += nsec;
  }
  if (x->tv_usec - y->tv_usec > 1000000) {
    long nsec = (x->tv_usec - y->tv_usec) / 1000000;
    y->tv_usec += 1000000 * nsec;
    y->tv_sec -= nsec;
  }
  long sec = x->tv_sec - y->tv_sec;
  long usec = x->tv_usec - y->tv_usec;
  bool negative = x->tv_sec < y->tv_sec;
  result->tv_sec = sec;
  result->tv_usec = usec;
  return negative ? 1 : 0;
}

int timed_out(struct timeval *start, struct timeval *remaining) {
  struct timeval current, elapsed;
  now(&current);
  struct timeval from = *start;
  if (timeval_subtract(&elapsed, &current, &from))
    return 1; // the clock went back
  *start = current;
  struct timeval left = *remaining;
  int negative = timeval_subtract(remaining, &left, &elapsed);
  return negative ? 1 : 0;
}

int ssl_read(int fd, void *buffer, int length, char *user_data) {
  CL_DEBUG(kLevelConn, "ssl_read: -----> Entering ssl_read\n");
  if (!handshakePhase(user_data)) {
    CL_DEBUG(kLevelConn, "ssl_read: <----- Leaving ssl_read\n");
    return static_cast<int>(::read(fd, buffer, length > 0 ? static_cast<size_t>(length) : 0));
  }
  CL_DEBUG(kLevelConn, "ssl_read: SSL handshake num_bytes=%d\n", length);
  char *p = static_cast<char *>(buffer);
  return handshakeIo(fd, length, true, 1, kReadTexts,
                     [&](int done, size_t want) { return ::read(fd, p + done, want); });
}

int ssl_write(int fd, const void *buffer, int length, char *user_data) {
  if (!handshakePhase(user_data))
    return static_cast<int>(dirclient::ber::sockWrite(fd, static_cast<const char *>(buffer),
                                                      length > 0 ? static_cast<size_t>(length) : 0));
  CL_DEBUG(kLevelConn, "ssl_write: SSL handshake num_bytes=%d\n", length);
  const char *p = static_cast<const char *>(buffer);
  return handshakeIo(fd, length, false, 5, kWriteTexts,
                     [&](int done, size_t want) { return dirclient::ber::sockWrite(fd, p + done, want); });
}

int setSocketOpts(int fd, int command, char *user_data) {
  if (user_data) {
    if (std::atoi(user_data) == command)
      return 0;
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", command);
    if (n < 0 || n > 3)
      return -1;
    for (int i = 0; i <= n; ++i)
      user_data[i] = text[i];
  }
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0)
    flags = 0;
  if (command != VKT_SOCKET_HANDSHAKE && command != VKT_SOCKET_DATA)
    return -1;
  // Both phases leave the socket non-blocking: the library's readers poll.
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

const vkt_iocallback ldap_ssl_io_callbacks = {ssl_read, ssl_write, nullptr, setSocketOpts,
                                              nullptr, nullptr};

void exchandler(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  CL_DEBUG(kLevelTrace, "Caught an exception in %s, signal was %d\n", __FILE__, signal);
  siglongjmp(vkt_exc, 1);
}

} // extern "C"
