/*
 * session_test.cpp - the command-line processor's session socket: a
 * client sends its request (connect carries the password) only to a back
 * end of its own program run by its own user, never to whatever holds the
 * predictable name first; and a back end it starts passes that check.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/qx7/admin/src/clpsession.h"

using qx7adm::ClpReply;
using qx7adm::ClpRequest;
using qx7adm::SessionCall;

namespace {

// Runs fn in a child of this process (a `qx7` run of a script whose shell
// is this process) and returns its exit status.
template <class F>
int inChild(F fn) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

// Holds the session name of this process's children, as another program
// (and, as root, another user) would, and reports the bytes it receives
// until the caller hangs up.
const char kSquatter[] = R"(
import os, socket, sys
SCALE = max(1, int(os.environ.get('WEV_TEST_TIME_SCALE', '1') or 1))
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind('\0' + sys.argv[1])
s.listen(4)
print('ready', flush=True)
s.settimeout(20 * SCALE)
c, _ = s.accept()
c.settimeout(20 * SCALE)
got = b''
try:
    while True:
        d = c.recv(65536)
        if not d:
            break
        got += d
except socket.timeout:
    pass
print(len(got), flush=True)
)";

TEST(ClpSession, SendsNothingToAListenerThatIsNotItsBackEnd) {
  std::string cmd;
  if (geteuid() == 0) cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  cmd += "/usr/bin/python3 -c \"$QX7_SQUATTER\" '" + qx7adm::sessionNameFor(getpid()) + "'";
  setenv("QX7_SQUATTER", kSquatter, 1);
  FILE* squatter = popen(cmd.c_str(), "r");
  ASSERT_NE(squatter, nullptr);
  char line[64] = "";
  ASSERT_NE(fgets(line, sizeof line, squatter), nullptr);
  ASSERT_STREQ(line, "ready\n");
  EXPECT_EQ(inChild([] {
              ClpReply rep;
              ClpRequest req{{"connect", "/", "DIRDB", "qxinst1", "secret-password"}};
              return qx7adm::sessionCall(req, rep) == SessionCall::Refused ? 0 : 1;
            }),
            0);
  ASSERT_NE(fgets(line, sizeof line, squatter), nullptr);
  EXPECT_STREQ(line, "0\n") << "bytes the squatter received";
  pclose(squatter);
}

TEST(ClpSession, ABackEndItStartsAnswers) {
  EXPECT_EQ(inChild([] {
              bool started = qx7adm::startSession([](const ClpRequest& req, bool& end) {
                end = req.parts[0] == "terminate";
                return ClpReply{0, "echo " + req.parts.back()};
              });
              if (!started) return 1;
              ClpReply rep;
              if (qx7adm::sessionCall(ClpRequest{{"exec", "/", "hello"}}, rep) != SessionCall::Done ||
                  rep.output != "echo hello")
                return 2;
              if (qx7adm::sessionCall(ClpRequest{{"terminate"}}, rep) != SessionCall::Done) return 3;
              return qx7adm::sessionCall(ClpRequest{{"exec", "/", "x"}}, rep) == SessionCall::NoSession ? 0 : 4;
            }),
            0);
}

}  // namespace
