/*
 * trace_fixture.cpp - see trace_fixture.h.
 */
#include "trace/tests/trace_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

namespace tracetest {

// Runs tracectl in a child process and collects stdout and stderr separately until both are
// closed. The status is that of waitChild, or -1 with "pipe" as the error text if no pipe could be
// made.
ToolResult runTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Programs and test programs share the build's bin/ folder.
  std::string tool;
  if (const char* bin = getenv("WEV_BUILD_BIN")) {
    tool = std::string(bin) + "/tracectl";
  } else {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminator, hence the byte kept free above. On failure the string is empty
    // and the tool's name is left without a folder.
    self[n > 0 ? n : 0] = 0;
    tool = self;
    tool = tool.substr(0, tool.rfind('/') + 1) + "tracectl";
  }
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the tool; the copies dup2 makes on 1 and 2
  // do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {-1, "", "pipe"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // putenv keeps the pointer it is given, so each string needs a copy of its own.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held the write ends open, the reads below would never see the end of the
  // output.
  close(out[1]);
  close(err[1]);
  ToolResult r{-1, "", ""};
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  // Both pipes are served together, because a tool blocked on a full stderr would never finish its
  // stdout. The time limit applies to each wait, not to the whole run.
  while (open > 0) {
    if (poll(fds, 2, static_cast<int>(wevtest::scaled(std::chrono::milliseconds(20000)).count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  r.status = waitChild(pid);
  return r;
}

// Flushing first keeps buffered output from being written by both processes. _exit ends the child
// with the function's result, without running the test program's own exit handlers.
pid_t forkChild(const std::function<int()>& fn) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}

// A process killed by a signal gives 128 plus its number, as in a shell: 9 becomes 137.
int waitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

void writeText(unsigned long word, unsigned long id, const std::string& text, const void* object) {
  trcWriteRec(word, id, object, text.size(), text.data(), 0, nullptr, 0, nullptr);
}

void TraceTest::SetUp() {
  ASSERT_TRUE(wevtest::Sandbox::available()) << "needs root for a private IPC namespace";
  char tmpl[] = "/tmp/wevtrace.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
}

void TraceTest::TearDown() {
  // SetUp stops before naming a directory if the sandbox is unavailable, so there is nothing to
  // remove.
  if (dir.empty()) return;
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!system(cmd.c_str());
}

void TraceTest::sandboxed(const std::function<void()>& body) {
  wevtest::Sandbox box;
  box.privateIpc = true;
  // The accounts are always private: a machine where an instance was made
  // has the service account, which the tests add themselves when they
  // want it.
  box.copyOnWrite = {"/etc"};
  box.run([&] {
    // A failed ASSERT returns from this lambda only, so the body is then skipped altogether.
    if (getpwnam("wevldap")) ASSERT_EQ(system("userdel -f wevldap >/dev/null 2>&1"), 0);
    system("groupdel wevldap >/dev/null 2>&1");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    unsetenv("TRCTFIDIR");
    unsetenv("WEV_LDAP_HOME");
    // An ASSERT failing inside the body returns only from the body, so the trcOff below still
    // runs.
    body();
    // A trace a failed test left on would keep a file trace's holder alive.
    trcOff(nullptr);
  });
}

void TraceTest::live(trctool::Image& img) {
  trctool::readTrace(img, nullptr, false);
  img.walk();
  img.buildIndex();
}

}  // namespace tracetest
