// A test killed midway (as a time-out kills it: SIGKILL, no destructor
// runs) leaves none of the servers it started running: a slapd peer, a
// PostgreSQL cluster of its own, and, in a sandbox with its own PID
// namespace, a cluster started the way the instance tools start one
// (detached from the test).
#include "tests/support/pg_cluster.h"
#include "tests/support/peer_skip.h"
#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

// The processes of the machine whose command line names one of tokens,
// with all their descendants ("pid command line" per line in *shown).
std::set<pid_t> processesNaming(const std::vector<std::string>& tokens, std::string* shown = nullptr) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> command;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string cmd = wevtest::readFile("/proc/" + std::string(e->d_name) + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    const std::string stat = wevtest::readFile("/proc/" + std::string(e->d_name) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 4 || stat[close + 2] == 'Z') continue;
    parent[pid] = atoi(stat.c_str() + close + 4);
    command[pid] = cmd;
  }
  if (d) closedir(d);
  std::set<pid_t> found;
  for (const auto& [pid, cmd] : command)
    for (const std::string& t : tokens)
      if (cmd.find(t) != std::string::npos) found.insert(pid);
  for (bool more = true; more;) {
    more = false;
    for (const auto& [pid, ppid] : parent)
      if (found.count(ppid) && found.insert(pid).second) more = true;
  }
  if (shown)
    for (pid_t p : found) *shown += std::to_string(p) + " " + command[p] + "\n";
  return found;
}

// A forked stand-in of a test process: start() starts its servers and
// writes the tokens naming them (one a line, then "ready") to the file
// given; the stand-in is then killed with SIGKILL. True when no process
// naming a token is left running afterwards.
void expectNothingLeft(const std::function<void(const std::string& marks)>& start) {
  const std::string dir = wevtest::makeTempDir("wev-killed");
  const std::string marks = dir + "/marks";
  fflush(nullptr);
  pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    start(marks);
    for (;;) pause();
  }
  std::vector<std::string> tokens;
  const bool ready = wevtest::waitFor(
      [&] {
        std::istringstream in(wevtest::readFile(marks));
        tokens.clear();
        for (std::string line; std::getline(in, line);) {
          if (line == "ready") return true;
          tokens.push_back(line);
        }
        int status;
        return waitpid(test, &status, WNOHANG) == test;
      },
      std::chrono::minutes(2));
  std::string before;
  const std::set<pid_t> started = processesNaming(tokens, &before);
  kill(test, SIGKILL);
  while (waitpid(test, nullptr, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(ready && !tokens.empty()) << "the servers did not start: " << wevtest::readFile(marks);
  EXPECT_FALSE(started.empty()) << "no server names " << tokens.front();
  std::string left;
  EXPECT_TRUE(wevtest::waitFor([&] {
    left.clear();
    return processesNaming(tokens, &left).empty();
  })) << "left running:\n" << left << "started:\n" << before;
  // What a killed test leaves on disk (the servers' directories) is gone
  // with its temporary folder.
  for (const std::string& t : tokens)
    if (t.rfind("/tmp/", 0) == 0) wevtest::removeTree(t);
  wevtest::removeTree(dir);
}

void mark(const std::string& marks, const std::string& line) { std::ofstream(marks, std::ios::app) << line << "\n"; }

TEST(KilledTest, LeavesNoSlapdPeer) {
  if (!wevtest::SlapdPeer::available()) WEV_SKIP_PEER_ABSENT("slapd");
  expectNothingLeft([](const std::string& marks) {
    static wevtest::SlapdPeer* peer = new wevtest::SlapdPeer;
    if (!peer->ok()) _exit(1);
    mark(marks, peer->dir());
    mark(marks, "ready");
  });
}

TEST(KilledTest, LeavesNoClusterOfItsOwn) {
  expectNothingLeft([](const std::string& marks) {
    // No facts file: the cluster is the process's own.
    setenv("WEV_PG_CLUSTER_FACTS", (marks + ".nofacts").c_str(), 1);
    const wevtest::PgClusterFacts& f = wevtest::PgCluster::shared();
    mark(marks, f.dataDir);
    mark(marks, "ready");
  });
}

// The servers of a sandbox with its own PID namespace: a slapd, and a
// cluster that pg_ctl detaches from the test (as the instance tools do).
TEST(KilledTest, LeavesNoServerOfItsSandbox) {
  if (!wevtest::SlapdPeer::available()) WEV_SKIP_PEER_ABSENT("slapd");
  expectNothingLeft([](const std::string& marks) {
    wevtest::Sandbox box;
    box.privatePids = true;
    box.run([&] {
      static wevtest::SlapdPeer* peer = new wevtest::SlapdPeer;
      ASSERT_TRUE(peer->ok()) << peer->error();
      wevtest::PgClusterFacts f;
      std::string error;
      ASSERT_TRUE(wevtest::PgCluster::start(f, error)) << error;
      mark(marks, peer->dir());
      mark(marks, f.dataDir);
      mark(marks, "ready");
      for (;;) pause();
    });
    _exit(1);
  });
}

// A body that returns leaving a detached process: the process ends with
// the sandbox, and the body's pids are those of its namespace.
TEST(KilledTest, ASandboxEndsWhatItsBodyLeft) {
  const std::string token = "wev-left-behind-" + std::to_string(getpid());
  wevtest::Sandbox box;
  box.privatePids = true;
  box.run([&] {
    EXPECT_EQ(getppid(), 1) << "the body runs under the namespace's first process";
    EXPECT_EQ(wevtest::readFile("/proc/self/stat").substr(0, std::to_string(getpid()).size() + 1),
              std::to_string(getpid()) + " ");
    ASSERT_EQ(wevtest::runCommand("setsid sh -c 'sleep 1000; : " + token + "' >/dev/null 2>&1 &"), 0);
    EXPECT_TRUE(wevtest::waitFor([&] { return !processesNaming({token}).empty(); }));
  });
  std::string left;
  EXPECT_TRUE(processesNaming({token}, &left).empty()) << left;
}

}  // namespace
