// scriptrunner_test.cpp - the script runner against an installation whose
// sbin holds stand-in programs that record their words: the refusal table,
// the words passed on in command-line order, a word that is no option, and
// a program that cannot be run.
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class Scriptrunner : public ::testing::Test {
protected:
  void SetUp() override {
    install_ = wevtest::makeTempDir("runner-install");
    ASSERT_EQ(mkdir((install_ + "/sbin").c_str(), 0755), 0);
    for (const char *program : {"orvslapd", "adminsvcd"}) {
      const std::string path = install_ + "/sbin/" + program;
      std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << words() << ".tmp'\nmv '" << words()
                          << ".tmp' '" << words() << "'\n";
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    conf_ = install_ + "/my orv.conf";
    std::ofstream(conf_) << "";
  }
  void TearDown() override { wevtest::removeTree(install_); }

  std::string words() const { return install_ + "/words"; }

  // The runner's exit status; its standard error in *err when given.
  int run(const std::vector<std::string> &args, std::string *err = nullptr) {
    const std::string errFile = install_ + "/stderr";
    const std::string runner = std::string(getenv("WEV_BUILD_BIN")) + "/../sbin/32/scriptrunner";
    std::vector<char *> argv{const_cast<char *>(runner.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("WEV_LDAP_HOME", install_.c_str(), 1);
      if (!freopen(err ? errFile.c_str() : "/dev/null", "w", stderr)) _exit(125);
      execv(runner.c_str(), argv.data());
      _exit(126);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (err) *err = wevtest::readFile(errFile);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  // What the started program got, once it has written it.
  std::vector<std::string> started() {
    wevtest::waitFor([&] { return access(words().c_str(), F_OK) == 0; });
    std::vector<std::string> out;
    std::ifstream in(words());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    unlink(words().c_str());
    return out;
  }

  std::string install_, conf_;
};

TEST_F(Scriptrunner, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"-e", "ORVSLAPD", "-I", "inst1"}, 22},
      {{"-e", "orvslapd", "-a", "-n"}, 22},
      {{"-e", "orvslapd", "-n", "-a"}, 22},
      {{"-e", "orvslapd", "-I", "inst1", "-I", "inst2"}, 22},
      {{"-e", "orvslapd", "-f", conf_, "-f", conf_}, 22},
      {{"-e", "orvslapd", "-e", "adminsvcd"}, 22},
      {{"-e", "orvslapd", "-a", "-a"}, 22},
      {{"-e", "orvslapd", "-n", "-n"}, 22},
      {{"-I", "inst1", "-f", conf_, "-a"}, 22},
      {{}, 22},
      {{"-e", "orvslapd", "-I", "in;st1"}, 22},
      {{"-e", "orvslapd", "-f", install_ + "/$HOME"}, 22},
      {{"-e", "orvslapd;", "-I", "inst1"}, 22},
      {{"-e", "orvslapd", "-I", "bad name!"}, 22},
      {{"-e", "orvslapd", "-f", "/no/such/dir/file"}, 22},
      {{"-e", "orvslapd", "-x"}, 22},
      {{"-e"}, 22},
      // A word that is no option: the usage and 89, never a silent start.
      {{"inst1"}, 89},
      {{"-e", "orvslapd", "-I", "inst1", "extra"}, 89},
  };
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += " [" + a + "]";
    EXPECT_EQ(run(c.args), c.status) << line;
    EXPECT_NE(access(words().c_str(), F_OK), 0) << line << ": the program was started";
  }
}

// -? alone asks for the usage, as with every tool (its '?' is no
// metacharacter to refuse silently), and is answered: exit 0.
TEST_F(Scriptrunner, QuestionMarkPrintsTheUsage) {
  std::string err;
  EXPECT_EQ(run({"-?"}, &err), 0);
  EXPECT_EQ(err, "Usage: scriptrunner -e orvslapd|adminsvcd [-I instancename] [-f configfile] [-a | -n] "
                 "[-d debuglevel]\n");
  EXPECT_NE(access(words().c_str(), F_OK), 0);
}

TEST_F(Scriptrunner, WordsPassOnInCommandLineOrder) {
  const std::string server = install_ + "/sbin/orvslapd";
  // The longest legal line fills the option list; a blank is no
  // metacharacter, and the file path arrives as one word.
  ASSERT_EQ(run({"-f", conf_, "-a", "-e", "orvslapd", "-I", "inst1", "-d", "0"}), 0);
  EXPECT_EQ(started(), (std::vector<std::string>{server, "-f", conf_, "-a", "-I", "inst1"}));
  ASSERT_EQ(run({"-I", "inst1", "-n", "-e", "adminsvcd"}), 0);
  EXPECT_EQ(started(), (std::vector<std::string>{install_ + "/sbin/adminsvcd", "-I", "inst1", "-n"}));
  ASSERT_EQ(run({"-e", "orvslapd"}), 0);
  EXPECT_EQ(started(), (std::vector<std::string>{server}));
}

TEST_F(Scriptrunner, AProgramThatCannotRunGives127) {
  unlink((install_ + "/sbin/adminsvcd").c_str());
  EXPECT_EQ(run({"-e", "adminsvcd", "-I", "inst1"}), 127);
  ASSERT_EQ(chmod((install_ + "/sbin/orvslapd").c_str(), 0644), 0);
  EXPECT_EQ(run({"-e", "orvslapd"}), 127);
}

} // namespace
