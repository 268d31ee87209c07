// startup_test.cpp - the start-up of a tool's environment (NLSPATH, TISDIR,
// LANG), the debug level of its option, every usage text and the version
// text, the redirection of standard error, and the yes/no question read
// from a file.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using cmdtest::ChildRun;
using cmdtest::runChild;
using cmdtest::StderrCapture;

// Gives an unset variable the text "<unset>", since a std::string cannot be built from a null
// pointer. An unset variable thus stays distinct from one set to the empty string, and TearDown
// relies on the same marker.
std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "<unset>";
}

// The environment variables a test changes, put back afterwards.
class StartUp : public ::testing::Test {
protected:
  // The old values are saved before WEV_LDAP_HOME is overwritten; the other way round, TearDown
  // would put "/opt/x" back as if it had been there before. The fixed home makes the paths
  // expected below the same on every machine.
  void SetUp() override {
    for (const char *n : {"WEV_LDAP_HOME", "NLSPATH", "TISDIR", "LANG"}) saved_.emplace_back(n, env(n));
    setenv("WEV_LDAP_HOME", "/opt/x", 1);
  }
  void TearDown() override {
    // A variable that was absent is removed again rather than set to the literal marker text,
    // which later tests in this process would otherwise read as a real value.
    for (const auto &[n, v] : saved_) {
      if (v == "<unset>")
        unsetenv(n.c_str());
      else
        setenv(n.c_str(), v.c_str(), 1);
    }
  }

private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Follows one value through repeated calls. Unset gives the tool's entry alone; "/a/%N" becomes
// that entry, a colon and the old value; a repeated call changes nothing, so the value does not
// grow with each start-up.
TEST_F(StartUp, MessageSearchPathGoesInFrontOnce) {
  unsetenv("NLSPATH");
  EXPECT_EQ(setNLSPath(), 0);
  EXPECT_EQ(env("NLSPATH"), "/opt/x/nls/msg/%L/%N");
  EXPECT_EQ(setNLSPath(), 0);
  EXPECT_EQ(env("NLSPATH"), "/opt/x/nls/msg/%L/%N") << "already there";
  setenv("NLSPATH", "/a/%N", 1);
  EXPECT_EQ(setNLSPath(), 0);
  EXPECT_EQ(env("NLSPATH"), "/opt/x/nls/msg/%L/%N:/a/%N");
  EXPECT_EQ(setNLSPath(), 0);
  EXPECT_EQ(env("NLSPATH"), "/opt/x/nls/msg/%L/%N:/a/%N");
  setenv("NLSPATH", "/b/%N:/opt/x/nls/msg/%L/%N", 1);
  EXPECT_EQ(setNLSPath(), 0);
  EXPECT_EQ(env("NLSPATH"), "/b/%N:/opt/x/nls/msg/%L/%N") << "anywhere in the value counts";
}

// TISDIR is only filled in when it is unset: it takes the value of WEV_LDAP_HOME, while a
// directory chosen by the user stays, with 0 returned in both cases.
TEST_F(StartUp, TextServicesDirectoryAndLanguage) {
  unsetenv("TISDIR");
  EXPECT_EQ(setTISDir(), 0);
  EXPECT_EQ(env("TISDIR"), "/opt/x");
  setenv("TISDIR", "/elsewhere", 1);
  EXPECT_EQ(setTISDir(), 0);
  EXPECT_EQ(env("TISDIR"), "/elsewhere");
  // The whole start-up, in a child (it sets the locale).
  auto run = [](const char *lang) {
    // The child changes its own copy of the environment, so the three variables of the test
    // process stay as they are. A null `lang` stands for an unset LANG, and the bars join the
    // three results into one string to compare.
    return runChild([lang] {
      unsetenv("TISDIR");
      unsetenv("NLSPATH");
      if (lang)
        setenv("LANG", lang, 1);
      else
        unsetenv("LANG");
      initCommandLineUtility();
      const std::string got = env("LANG") + "|" + env("TISDIR") + "|" + env("NLSPATH");
      fputs(got.c_str(), stdout);
      return 0;
    });
  };
  EXPECT_EQ(run(nullptr).out, "en_US|/opt/x|/opt/x/nls/msg/%L/%N");
  EXPECT_EQ(run("C.UTF-8").out, "C.UTF-8|/opt/x|/opt/x/nls/msg/%L/%N");
}

// The decimal reading wins where the text allows it: "12" gives 12, not 18. "abc" is read as
// hexadecimal, 10*256 + 11*16 + 12 = 2748, and "xyz", which is neither, gives 0. The upper bits
// 0xC8110000 are expected with each level, even with 0.
TEST(DebugLevel, DecimalThenHexadecimal) {
  const unsigned saved = read_ldap_debug();
  const struct {
    const char *text;
    unsigned low;
  } cases[] = {{"12", 12}, {"ff", 255}, {"abc", 2748}, {"0x10", 16}, {"0", 0}, {"xyz", 0}};
  for (const auto &c : cases) {
    setDebugFromString(c.text);
    EXPECT_EQ(read_ldap_debug(), 0xC8110000u | c.low) << c.text;
  }
  // The level belongs to the whole process, so it is put back for the tests that run after this
  // one.
  write_ldap_debug(static_cast<int>(saved));
}

// The text of a message as printed, with the program name for its insert.
std::string usageText(int catalog, int number, const std::string &name) {
  std::string t = getmessage(number, catalog, 1);
  // "%1$s" is the positional insert of a message format and four characters long, hence the 4 in
  // the replacement. Only the first insert is filled; a text that names the program twice would
  // need a loop here.
  const size_t at = t.find("%1$s");
  if (at != std::string::npos) t.replace(at, 4, name);
  return t;
}

TEST(Usage, EachNumberPrintsItsCatalogsMessages) {
  InitPrintMessage();
  // The index of a row is the usage number given to printUsage, so the order of the rows matters.
  // A `second` of 0 means that the usage consists of one message; row 4, {9, 1, 0}, is used again
  // below for quiet mode.
  const struct {
    int catalog, first, second;
  } rows[] = {{17, 1, 2}, {20, 1, 2}, {0, 2, 0},  {11, 1, 0}, {9, 1, 0},  {10, 1, 0},  {27, 1, 0}, {8, 1, 2},
              {6, 1, 160}, {18, 1, 0}, {31, 1, 0}, {12, 1, 2}, {23, 1, 0}, {13, 1, 2}, {24, 1, 0}, {15, 1, 0},
              {26, 1, 0}, {14, 1, 0}, {25, 1, 0}, {19, 1, 0}, {21, 1, 0}, {22, 1, 0}, {16, 1, 19}, {33, 1, 0}};
  for (int u = 0; u < 24; ++u) {
    SCOPED_TRACE("usage " + std::to_string(u));
    // A new capture in each round keeps the output of one usage apart from that of the one before.
    StderrCapture err;
    printUsage(u, 1, "/opt/x/bin/tool");
    const std::string first = usageText(rows[u].catalog, rows[u].first, "tool");
    const std::string second = rows[u].second ? usageText(rows[u].catalog, rows[u].second, "tool") : "";
    EXPECT_EQ(err.text(), first + second);
    EXPECT_NE(first.find("tool"), std::string::npos) << "the program's name is inserted";
    EXPECT_EQ(first.find("/opt/x"), std::string::npos);
    EXPECT_EQ(first.find("message " + std::to_string(rows[u].first) + "."), std::string::npos)
        << "a text of its own: " << first;
    EXPECT_EQ((first + second).find("Windows"), std::string::npos);
  }
  StderrCapture err;
  // 24 is one past the last row and -1 lies before the first. A null program path with a valid
  // number prints nothing either, so the capture stays empty after all three calls.
  printUsage(24, 1, "/opt/x/bin/tool");
  printUsage(-1, 1, "/opt/x/bin/tool");
  printUsage(0, 1, nullptr);
  EXPECT_EQ(err.text(), "");
  // Quiet mode holds back a usage text that is not forced.
  setQuietMode(1);
  // The second argument forces the text: with 0 quiet mode suppresses it, with 1 it is printed all
  // the same. Quiet mode is switched off again before the last check because it outlives this
  // test.
  printUsage(4, 0, "dbsave");
  EXPECT_EQ(err.text(), "");
  printUsage(4, 1, "dbsave");
  setQuietMode(0);
  EXPECT_EQ(err.text(), usageText(9, 1, "dbsave"));
}

TEST(Usage, ProgramNameAndVersion) {
  EXPECT_STREQ(getProgramName("/opt/x/bin/tool"), "tool");
  EXPECT_STREQ(getProgramName("tool"), "tool");
  EXPECT_EQ(getProgramName(nullptr), nullptr);
  StderrCapture err;
  // The build date and time are passed in as arguments, which lets the whole text be compared
  // literally.
  printVersionInfo("/opt/x/bin/instcreate", 0, "Dec 28 2026", "09:30:00");
  EXPECT_EQ(err.text(), "QMZCTL057I Program: instcreate\n           Version: wevldap Directory, 6.0\n"
                        "           Build Date: Dec 28 2026\n           Build Time: 09:30:00\n");
}

TEST(ProcessInfo, TheThreeLimitsSoftAndHardOnTheTerminalAndInTheLog) {
  const std::string dir = wevtest::makeTempDir("cmdtools-limits");
  const std::string log = dir + "/tools.log";
  // The limits are set in a child because an unprivileged process cannot raise a hard limit again
  // once it is lowered. If one cannot be set, the child ends with 2 and the status check stops the
  // test before any text is compared.
  ChildRun r = runChild([&] {
    const struct rlimit core {0, 4096}, size{1000000, 2000000}, data{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &core) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0 ||
        setrlimit(RLIMIT_DATA, &data) != 0)
      return 2;
    InitPrintMessage();  // a tool's start-up, before its log is named
    write_g_errorFile(log.c_str());
    printProcessInfo();
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  // RLIM_INFINITY has all its bits set and so appears as '-1' when printed as a signed number,
  // which is what the data segment line expects.
  const std::string core = "QMZCTL113I Largest core file size creation limit for the process (in bytes): '0'(Soft "
                           "limit) and '4096'(Hard limit).\n",
                    size = "QMZCTL114I Largest file size creation limit for the process (in bytes): '1000000'(Soft "
                           "limit) and '2000000'(Hard limit).\n",
                    data = "QMZCTL115I Maximum data segment limit for the process (in bytes): '-1'(Soft limit) and "
                           "'-1'(Hard limit).\n";
  EXPECT_EQ(r.err, core + size + data);
  const std::string logged = wevtest::readFile(log);
  // The messages are searched for in the log rather than compared with all of it, so the log may
  // hold other text around them.
  for (const std::string &m : {core, size, data}) EXPECT_NE(logged.find(m), std::string::npos) << logged;
  wevtest::removeTree(dir);
}

TEST(RedirectStderr, DirectoryNewFileExistingFileAndLink) {
  const std::string dir = wevtest::makeTempDir("cmdtools-redirect");
  // A directory.
  ChildRun r = runChild([&] { return redirectStderr(dir.c_str()) == nullptr ? 0 : 1; });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "QMZCTL058E The file specified to redirect the output to, '" + dir +
                       "', is a directory instead of a file.\n");
  // A new file: made 0600, standard error appended to it.
  const std::string file = dir + "/out.log";
  // Success is shown by the return of stderr itself. The text then lands in the file, and `r.err`
  // stays empty because the child's standard error no longer leads to the capture.
  r = runChild([&] {
    if (redirectStderr(file.c_str()) != stderr) return 1;
    fputs("to the file\n", stderr);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  r = runChild([&] {
    if (redirectStderr(file.c_str()) != stderr) return 1;
    fputs("and again\n", stderr);
    return 0;
  });
  // Both lines are there, so the second redirection appended to the existing file and did not
  // truncate it.
  EXPECT_EQ(wevtest::readFile(file), "to the file\nand again\n");
  // A file in a directory that does not exist cannot be created.
  r = runChild([&] { return redirectStderr((dir + "/none/out.log").c_str()) == nullptr ? 0 : 1; });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("QMZCTL060E"), std::string::npos) << r.err;
  if (geteuid() == 0) {
    // Root takes no link, to an existing file or to none.
    const std::string target = dir + "/target", link = dir + "/link", dangling = dir + "/dangling";
    FILE *f = fopen(target.c_str(), "w");
    fputs("kept\n", f);
    fclose(f);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink((dir + "/made-by-root").c_str(), dangling.c_str()), 0);
    // The dangling link matters as much as the other: an open that creates files would follow it
    // and make "made-by-root". The checks after the loop show that this file was not made and that
    // the existing target kept its content.
    for (const std::string &l : {link, dangling}) {
      r = runChild([&] {
        if (redirectStderr(l.c_str()) != nullptr) {
          fputs("written\n", stderr);
          return 1;
        }
        return 0;
      });
      EXPECT_EQ(r.status, 0) << l;
      EXPECT_EQ(r.err, "QMZCTL061E The file specified to redirect output to, '" + l + "', could not be opened.\n");
    }
    EXPECT_EQ(wevtest::readFile(target), "kept\n");
    EXPECT_NE(access((dir + "/made-by-root").c_str(), F_OK), 0);
  }
  wevtest::removeTree(dir);
}

// askQuestion with its answers from a file: the result and how often the
// question was asked.
struct Asked {
  int result;
  size_t asked;
};
// The answer travels back as the child's exit status, 1 for yes and 0 for no. The question is
// counted in the child's output by stepping over each hit, which needs a message text that is not
// empty. askQuestion takes the catalog first, getmessage the message number.
Asked ask(const std::string &input, const char *yes, const char *no) {
  cmdtest::ChildRun r = runChild([&] { return askQuestion(29, 69, yes, no) ? 1 : 0; }, input);
  const std::string q = getmessage(69, 29, 1);
  size_t n = 0;
  for (size_t at = r.out.find(q); at != std::string::npos; at = r.out.find(q, at + q.size())) ++n;
  return {r.status, n};
}

TEST(AskQuestion, RepeatsUntilAnAnswerMatches) {
  InitPrintMessage();
  ASSERT_NE(std::string(getmessage(69, 29, 1)).find("(2) Exit without making any changes:"), std::string::npos);
  Asked a = ask("3\n11\n\n 1\n1\n", "1", "2");
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.asked, 5u) << "3, 11, an empty line and \" 1\" are asked again";
  a = ask("2\n1\n", "1", "2");
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.asked, 1u);
  // Case is ignored, so "yEs" matches "Yes", but the whole line has to match: further down, "Yess"
  // and "Ye" are both refused and only "no" ends the third round.
  a = ask("maybe\nyEs\n", "Yes", "No");
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.asked, 2u);
  a = ask("NO\n", "Yes", "No");
  EXPECT_EQ(a.result, 0);
  a = ask("Yess\nYe\nno\n", "Yes", "No");
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.asked, 3u);
  // The end of the input is no answer to go on with.
  a = ask("3\n", "1", "2");
  // "3" is refused, the second question meets the end of the input, and the result is no. A tool
  // whose input runs dry therefore neither loops nor goes ahead.
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.asked, 2u);
  a = ask("1", "1", "2");
  EXPECT_EQ(a.result, 1) << "a last line without its line feed";
}

} // namespace
