// process_test.cpp - start, stop and status of an instance's server: the
// sample instance of the server's tests, a real orvslapd started through a
// root-owned runner in the instance's etc directory (a script of the
// test's own that records its words and starts the server in the
// background), the process-id file cases, and runners that root must not
// run.
#include "admin/instance/include/instutils.h"

#include "ossupport/include/osprocess.h"
#include "tests/support/read_file.h"
#include "tests/support/slapd_fixture.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using slapdtest::kInstance;
using WEVInstanceUtils::ServerInstanceRepository;

class InstanceProcess : public slapdtest::SlapdFixture {
protected:
  std::string runner() const { return home + "/etc/scriptrunner"; }
  std::string argsFile() const { return dir + "/runner.args"; }
  std::string pidFile() const { return home + "/tmp/slapd.pid"; }

  // The runner: its words one a line into runner.args; for the server it
  // starts the program in the background with -I and the further words.
  void writeRunner(mode_t mode = 0755) {
    std::ofstream(runner()) << "#!/bin/sh\n"
                            << "printf '%s\\n' \"$@\" > '" << argsFile() << "'\n"
                            << "[ \"$1\" = -e ] && [ \"$2\" = orvslapd ] && [ \"$3\" = -I ] || exit 2\n"
                            << "inst=$4\n"
                            << "shift 4\n"
                            << "'" << WEV_SLAPD_PROGRAM << "' -I \"$inst\" \"$@\" </dev/null >'" << dir
                            << "/slapd.err' 2>&1 &\n";
    ASSERT_EQ(chown(runner().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(runner().c_str(), mode), 0);
  }

  // In the sandbox with the instance registered: the server's environment
  // as the fixture's launcher gives it, and this process as the reaper of
  // the servers its runners leave behind.
  void inInstance(const std::function<void()> &body) {
    writeConfig();
    sandboxed([&] {
      ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
      ASSERT_EQ(wevtest::runCommand("getent group wevldap >/dev/null || groupadd wevldap"), 0);
      ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
      std::string lib = std::string(WEV_SLAPD_TEST_LIBDIR) + ":" + WEV_SLAPD_RUN_PATH;
      if (const char *old = getenv("LD_LIBRARY_PATH"))
        lib += std::string(":") + old;
      setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
      setenv("LDAP_DEBUG", "-1", 1);
      setenv("LDAP_DEBUG_FILE", (dir + "/slapd.debug").c_str(), 1);
      setenv("SLAPD_TESTBE_LOG", (dir + "/testbe.log").c_str(), 1);
      setenv("SLAPD_PROBE_LOG", (dir + "/probe.log").c_str(), 1);
      setenv("SLAPD_NO_CRAM", "1", 1);
      setenv("SLAPD_NO_DIGEST", "1", 1);
      body();
    });
  }

  std::vector<std::string> runnerWords() const {
    std::vector<std::string> words;
    std::ifstream in(argsFile());
    for (std::string line; std::getline(in, line);)
      words.push_back(line);
    return words;
  }

  // Until the server answers the probe, or a minute (scaled) has passed.
  bool waitServing() {
    return wevtest::waitFor([&] { return slapdtest::contains(log("probe.log"), "search cn=nothing"); },
                            std::chrono::seconds(60));
  }

  void writePidFile(const std::string &text) {
    unlink(pidFile().c_str());
    rmdir(pidFile().c_str());
    std::ofstream(pidFile()) << text;
  }
};

TEST_F(InstanceProcess, ARealServerStartsThroughItsRunnerAndStops) {
  inInstance([&] {
    writeRunner();
    // A configuration path with a blank reaches the server as one word.
    const std::string conf = home + "/etc/orv slapd.conf";
    ASSERT_EQ(wevtest::runCommand("cp '" + config + "' '" + conf + "' && chown " + kInstance + ": '" + conf + "'"),
              0);
    ServerInstanceRepository r;
    EXPECT_EQ(r.statusInstance(kInstance, true), 0);
    const char *argv[] = {"-f", conf.c_str()};
    ASSERT_EQ(r.startInstance(kInstance, 2, argv, true), 0);
    EXPECT_EQ(runnerWords(), (std::vector<std::string>{"-e", "orvslapd", "-I", kInstance, "-f", conf}));
    ASSERT_TRUE(waitServing()) << log("slapd.err");
    EXPECT_EQ(r.statusInstance(kInstance, true), 1);
    EXPECT_EQ(r.statusInstance(kInstance, false), 0);  // no daemon's process-id file

    // The number without its line end is still the whole number.
    const std::string number = slapdtest::readAll(pidFile());
    ASSERT_FALSE(number.empty());
    ASSERT_EQ(number.back(), '\n');
    const pid_t pid = static_cast<pid_t>(std::stol(number));
    std::ofstream(pidFile(), std::ios::trunc) << number.substr(0, number.size() - 1);
    EXPECT_EQ(r.statusInstance(kInstance, true), 1);

    // The server is asked to end (it exits cleanly), and it has ended when
    // the stop returns.
    EXPECT_EQ(r.stopInstance(kInstance, true), 0);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log("slapd.err");
    EXPECT_EQ(isProcessStarted(std::to_string(pid).c_str(), "orvslapd"), OS_PROCESS_NOT_RUNNING);
    EXPECT_EQ(r.statusInstance(kInstance, true), 0);
    EXPECT_EQ(r.stopInstance(kInstance, true), 0);
  });
}

TEST_F(InstanceProcess, ProcessIdFilesThatNameNoServer) {
  inInstance([&] {
    ServerInstanceRepository r;
    // Another program's process is neither reported nor signalled.
    pid_t other = fork();
    if (other == 0) {
      execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr)); // outlives the cases
      _exit(127);
    }
    ASSERT_GT(other, 0);
    struct Case {
      std::string text;
      int stop, status;
    } cases[] = {
        {"", 0, 0},
        {"abc\n", 0, 0},
        {" 12\n", 0, 0},
        {std::to_string(other) + "\n", 0, 0},
        {std::to_string(other), 0, 0},
    };
    for (const Case &c : cases) {
      writePidFile(c.text);
      EXPECT_EQ(r.stopInstance(kInstance, true), c.stop) << c.text;
      EXPECT_EQ(r.statusInstance(kInstance, true), c.status) << c.text;
    }
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other program was signalled";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);

    // No file: nothing to stop, not running.
    unlink(pidFile().c_str());
    EXPECT_EQ(r.stopInstance(kInstance, true), 0);
    EXPECT_EQ(r.statusInstance(kInstance, true), 0);
    // A directory in its place: an error, and "cannot tell".
    ASSERT_EQ(mkdir(pidFile().c_str(), 0755), 0);
    EXPECT_EQ(r.stopInstance(kInstance, true), 50);
    EXPECT_EQ(r.statusInstance(kInstance, true), 2);

    // An instance the repository does not know, and a missing name.
    EXPECT_EQ(r.startInstance("nosuch", 0, nullptr, true), 32);
    EXPECT_EQ(r.stopInstance("nosuch", true), 32);
    EXPECT_EQ(r.statusInstance("nosuch", true), 2);
    EXPECT_EQ(r.startInstance("", 0, nullptr, true), 89);
    EXPECT_EQ(r.stopInstance(nullptr, true), 89);
    EXPECT_EQ(r.statusInstance(nullptr, true), 2);
  });
}

// What the server writes on its standard error before it opens its own
// log (or when it cannot) is appended to the instance's orvslapd.log, which
// a failed start points to; the daemon's start sends it nowhere.
TEST_F(InstanceProcess, TheServersStandardErrorGoesToItsLog) {
  inInstance([&] {
    std::ofstream(runner()) << "#!/bin/sh\necho \"said on stderr by $2\" >&2\nexit 0\n";
    ASSERT_EQ(chown(runner().c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(runner().c_str(), 0755), 0);
    const std::string log = home + "/logs/orvslapd.log";
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + home + "/logs && printf 'earlier\\n' > " + log), 0);
    ServerInstanceRepository r;
    ASSERT_EQ(r.startInstance(kInstance, 0, nullptr, true), 0);
    EXPECT_EQ(wevtest::readFile(log), "earlier\nsaid on stderr by orvslapd\n");
    ASSERT_EQ(r.startInstance(kInstance, 0, nullptr, false), 0);
    EXPECT_EQ(wevtest::readFile(log), "earlier\nsaid on stderr by orvslapd\n");
  });
}

TEST_F(InstanceProcess, ArgumentsReachTheRunnerAsGivenOrNotAtAll) {
  inInstance([&] {
    writeRunner();
    ServerInstanceRepository r;
    // The daemon's words; the test's runner refuses to start it, and its
    // status comes back.
    const char *daemonArgs[] = {"-a", "-n"};
    EXPECT_EQ(r.startInstance(kInstance, 2, daemonArgs, false), 2 << 8);
    EXPECT_EQ(runnerWords(), (std::vector<std::string>{"-e", "adminsvcd", "-I", kInstance, "-a", "-n"}));
    EXPECT_EQ(r.startInstance(kInstance, 0, nullptr, false), 2 << 8);
    EXPECT_EQ(runnerWords(), (std::vector<std::string>{"-e", "adminsvcd", "-I", kInstance}));

    unlink(argsFile().c_str());
    const std::string fits(1000, 'x'), tooLong(1100, 'x'), more(30, 'y');
    const char *fitting[] = {fits.c_str()};
    EXPECT_EQ(r.startInstance(kInstance, 1, fitting, false), 2 << 8);
    EXPECT_EQ(runnerWords().back(), fits);
    unlink(argsFile().c_str());
    struct Refused {
      int argc;
      std::vector<const char *> argv;
      const char *what;
    } refused[] = {
        {1, {}, "argc without argv"},
        {1, {tooLong.c_str()}, "over 1024 bytes"},
        {2, {fits.c_str(), more.c_str()}, "together over 1024 bytes"},
        {1, {"a;b"}, "a metacharacter"},
        {2, {"-a", nullptr}, "a null argument"},
    };
    for (Refused &c : refused) {
      EXPECT_EQ(r.startInstance(kInstance, c.argc, c.argv.empty() ? nullptr : c.argv.data(), false), 89)
          << c.what;
    }
    EXPECT_NE(access(argsFile().c_str(), F_OK), 0) << "a refused start ran the runner";
  });
}

// The owner can write the instance's etc directory; root runs only a
// runner that the owner could not have planted or changed.
TEST_F(InstanceProcess, RootRunsOnlyARunnerOfRootsOwn) {
  inInstance([&] {
    ServerInstanceRepository r;
    EXPECT_EQ(r.startInstance(kInstance, 0, nullptr, true), 127 << 8);  // none there

    writeRunner();
    ASSERT_EQ(wevtest::runCommand(std::string("chown ") + kInstance + " '" + runner() + "'"), 0);
    EXPECT_EQ(r.startInstance(kInstance, 0, nullptr, true), 50);

    writeRunner(0775);
    EXPECT_EQ(r.startInstance(kInstance, 0, nullptr, true), 50);

    writeRunner();
    const std::string real = dir + "/runner.real";
    ASSERT_EQ(rename(runner().c_str(), real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), runner().c_str()), 0);
    EXPECT_EQ(r.startInstance(kInstance, 0, nullptr, true), 50);

    EXPECT_NE(access(argsFile().c_str(), F_OK), 0) << "a refused runner ran";
    EXPECT_EQ(r.statusInstance(kInstance, true), 0);
  });
}

} // namespace
