// test_util.h - small helpers shared by the test fixtures and tests:
// running a command, a free loopback port, private temporary directories.
#ifndef WEV_TESTS_SUPPORT_TEST_UTIL_H
#define WEV_TESTS_SUPPORT_TEST_UTIL_H

#include <chrono>
#include <string>

namespace wevtest {

// One poll interval of waitFor (a few milliseconds).
void sleepBriefly();

// The factor by which this build's tests stretch what they wait for
// (WEV_TEST_TIME_SCALE, set per build in cmake/WevProject.cmake: 1 in the
// plain build, more under the sanitizers); at least 1.
int timeScale();

// A deadline or time-out of a test, stretched by timeScale(). A wait that
// ends on its condition costs nothing extra when the machine is quick.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d) {
  return d * timeScale();
}

// Waits until pred() holds, polling every few milliseconds, for at most
// limit (scaled); returns pred()'s last answer.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  for (;;) {
    if (pred())
      return true;
    if (std::chrono::steady_clock::now() >= end)
      return pred();
    sleepBriefly();
  }
}

// Runs a shell command line and returns its exit status; its standard output
// and error go to *out when given.
int runCommand(const std::string &command, std::string *out = nullptr);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// A TCP connection to 127.0.0.1:port whose reads give up after
// readTimeoutSeconds (scaled); -1 when it cannot be made.
int connectLoopback(int port, int readTimeoutSeconds);

// Waits up to timeoutMs (scaled) until the server listening on
// 127.0.0.1:port has accepted every connection made to it (its accept
// queue is empty), so that a test's connection is the server's before the
// test acts on it.
bool waitAccepted(int port, int timeoutMs = 30000);

// In a forked child before it runs a test's server or peer (parent: the
// forking process's pid, taken before the fork): the child is killed when
// the thread that forked it ends, so that a test killed at its time-out
// (no destructor runs) leaves no server behind. For a child that stays in
// the foreground; servers that detach need a sandbox with its own PID
// namespace (sandbox.h).
void endWithParent(int parent);

// True when process pid holds the socket listening on TCP port (IPv4) of
// this host: a server that failed to bind a port another one took is not
// mistaken for the one answering there.
bool processListensOn(int pid, int port);

// A new private directory under $TMPDIR or /tmp (mode 0700).
std::string makeTempDir(const std::string &prefix);

// Removes a directory tree (the test's own temporary directory).
void removeTree(const std::string &path);

} // namespace wevtest

#endif
