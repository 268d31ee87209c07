// program_test.cpp - the splitsetup program as an administrator runs it:
// the command line, the messages, the log file and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "splitsetup/tests/split_test_util.h"

namespace {

struct Outcome {
  int status;
  std::string out;
};

class Program : public splittest::InTempDir {
 protected:
  // Runs the program in the test's directory; asUser: as "nobody", for the
  // cases where a file must be unreadable (root reads everything).
  Outcome run(const std::string& args, bool asUser = false) {
    std::string cmd = std::string(WEV_SPLITSETUP_PROGRAM) + " " + args + " 2>&1";
    if (asUser) {
      chmod(dir_.c_str(), 0777);
      cmd = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + cmd;
    }
    Outcome r;
    r.status = wevtest::runCommand("cd " + dir_ + " && " + cmd, &r.out);
    return r;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  static std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
  }
  // A configuration of one base DN with two servers over in.ldif.
  void config(const std::string& extra = "") {
    write("ddConfig", "actiontype: splitonly\ninputfile: in.ldif\nsplitby: rdnhash\n" + extra +
                          "basedn: o=x\nurl: ldap://a\nfile: a.ldif\nurl: ldap://b\nfile: b.ldif\n");
  }
};

TEST_F(Program, UsageOptionsAndTheirStatus) {
  Outcome r = run("-?");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Usage: splitsetup [-r] [-f configfile] [-d debug level] [-I instance name] | -?")) << r.out;
  r = run("-x");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "Usage: splitsetup")) << r.out;
  r = run("-f -r");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "QMZDDS046E Option 'f' requires an argument.")) << r.out;
  // -f as the last argument lacks its value as well: no default file is
  // read in its place.
  r = run("-d 1 -f");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "QMZDDS046E Option 'f' requires an argument.")) << r.out;
  EXPECT_FALSE(has(r.out, "QMZDDS001I")) << r.out;
  // A debug level that is no number, and words no option takes.
  for (const char* args : {"-d abc", "-d 2x", "-f ddConfig extra", "extra"}) {
    SCOPED_TRACE(args);
    r = run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Usage: splitsetup")) << r.out;
    EXPECT_FALSE(has(r.out, "QMZDDS001I")) << r.out;
  }
}

// A configuration that fails after its first output lines leaves no files
// behind: the next run with the configuration corrected goes through.
TEST_F(Program, AFailedConfigurationLeavesNoOutputFiles) {
  write("in.ldif", "dn: cn=a,o=x\ncn: a\n");
  write("ddConfig", "actiontype: splitonly\ninputfile: in.ldif\nsplitby: rdnhash\ndefaultoutputfile: top.ldif\n"
                    "basedn: o=x\nurl: ldap://a\nfile: a.ldif\nurl: nonsense\nfile: b.ldif\n");
  Outcome r = run("");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "QMZDDS027E")) << r.out;
  for (const char* f : {"a.ldif", "b.ldif", "top.ldif"}) EXPECT_FALSE(exists(f)) << f;
  config();
  r = run("");
  EXPECT_EQ(r.status, 0) << r.out;
}

// A split that fails keeps the whole entries before the failing one; after
// the input is mended in place, -r splits the whole input again into the
// files the failed run left: they then equal those of a run without failure.
TEST_F(Program, RecoveryRunGivesTheFilesOfACleanRun) {
  std::string good = "dn: o=y\no: y\n\n";
  for (int i = 0; i < 8; ++i) good += "dn: cn=u" + std::to_string(i) + ",o=x\ncn: u" + std::to_string(i) + "\n\n";
  good.insert(good.find("cn: u5\n") + 7, "description: fine\n");
  good += "dn: cn=late,o=y\ncn: late\n";
  write("in.ldif", good);
  config();
  Outcome r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string want = read("parent.ldif") + "|" + read("a.ldif") + "|" + read("b.ldif");
  for (const char* f : {"a.ldif", "b.ldif", "parent.ldif", "splitsetup.log"}) unlink(f);

  std::string broken = good;
  const size_t at = broken.find("description: fine\n");
  broken.replace(at, 18, "broken\n");
  const long line = std::count(broken.begin(), broken.begin() + static_cast<long>(at), '\n') + 1;
  write("in.ldif", broken);
  config();
  r = run("");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(lastLine(read("splitsetup.log")), std::to_string(line));
  const std::string partial = read("parent.ldif") + read("a.ldif") + read("b.ldif");
  EXPECT_TRUE(has(partial, "dn: cn=u4,o=x\n")) << partial;
  EXPECT_FALSE(has(partial, "cn=u5")) << "a half-written entry: " << partial;

  write("in.ldif", good);
  r = run("-r");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read("parent.ldif") + "|" + read("a.ldif") + "|" + read("b.ldif"), want);
}

TEST_F(Program, ASplitPrintsItsMessagesAndLogsThem) {
  write("in.ldif", "dn: o=x\no: x\n\ndn: cn=a,o=x\ncn: a\n\ndn: o=y\no: y\n");
  config();
  Outcome r = run("-f ddConfig");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* m : {"QMZDDS001I", "QMZDDS028I", "QMZDDS036I Parent", "QMZDDS037I Splitting the data by 'RDN hash'",
                        "QMZDDS039I"})
    EXPECT_TRUE(has(r.out, m) || has(r.out, std::string(m).substr(0, 10))) << m << r.out;
  EXPECT_TRUE(has(r.out, "The default value of 'parent.ldif' will be used")) << r.out;
  const std::string log = read("splitsetup.log");
  EXPECT_FALSE(has(log, "QMZDDS001I")) << log;
  EXPECT_TRUE(has(log, "QMZDDS028I")) << log;
  EXPECT_TRUE(has(log, "QMZDDS039I")) << log;
  // The last entry ends with an empty line too: files put one after the
  // other keep their entries apart.
  EXPECT_EQ(read("parent.ldif"), "version: 1\n\n\ndn: o=y\no: y\n\n");
  EXPECT_TRUE(has(read("a.ldif") + read("b.ldif"), "dn: cn=a,o=x\n"));

  // A configuration error goes to standard error only: the log file is not
  // yet the message library's file.
  write("ddConfig", "actiontype: splitonly\nbogus: 1\n");
  r = run("");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "QMZDDS004E Configuration file in invalid format on '2'.")) << r.out;
  EXPECT_TRUE(has(r.out, "QMZDDS027E")) << r.out;
  EXPECT_FALSE(has(read("splitsetup.log"), "QMZDDS004E"));
}

// A split failure ends with 2 on lines 0-9 and 1 from line 10 on; the
// log's last line is the failing line's number.
TEST_F(Program, SplitFailuresGiveTheStatusOfTheirLine) {
  struct Case {
    std::string input;
    int line, status;
  };
  std::string nine = "dn: o=z\no: z\n\ndn: o=y\n";
  for (int i = 5; i < 9; ++i) nine += "cn: v\n";
  const Case cases[] = {{nine + "broken\n", 9, 2}, {nine + "cn: v\nbroken\n", 10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (const char* f : {"a.ldif", "b.ldif", "parent.ldif", "splitsetup.log"}) unlink(f);
    write("in.ldif", c.input);
    config();
    Outcome r = run("");
    EXPECT_EQ(r.status, c.status) << r.out;
    const std::string n = std::to_string(c.line);
    EXPECT_TRUE(has(r.out, "QMZDDS033E Invalid line: '" + n + "'")) << r.out;
    EXPECT_TRUE(has(r.out, "QMZDDS034E Error encountered while splitting the data, input line number '" + n + "'"))
        << r.out;
    EXPECT_EQ(lastLine(read("splitsetup.log")), n);
    // The entries before the failing one stay written, that one not.
    EXPECT_TRUE(has(read("parent.ldif"), "dn: o=z\n"));
    EXPECT_FALSE(has(read("parent.ldif"), "dn: o=y\n"));
  }

  // An input the program cannot open: line 0, status 2.
  for (const char* f : {"a.ldif", "b.ldif", "parent.ldif", "splitsetup.log"}) unlink(f);
  write("in.ldif", "dn: o=y\n");
  chmod("in.ldif", 0200);
  config();
  Outcome r = run("", true);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(has(r.out, "input line number '0'")) << r.out;
  EXPECT_EQ(lastLine(read("splitsetup.log")), "0");
}

// Recovery mode: the outputs must be there; a log that cannot be read back
// only gives a warning in the debug output, and the run goes on.
TEST_F(Program, RecoveryWithAnUnreadableLogGoesOn) {
  write("in.ldif", "dn: cn=a,o=x\ncn: a\n");
  for (const char* f : {"a.ldif", "b.ldif", "parent.ldif"}) write(f, "stale\n");
  write("run.log", "");
  chmod("run.log", 0222);
  for (const char* f : {"a.ldif", "b.ldif", "parent.ldif"}) chmod(f, 0666);
  config("logfile: run.log\n");
  Outcome r = run("-r", true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "QMZDDS030I Referral recovery option requested.")) << r.out;
  EXPECT_TRUE(has(r.out, "QMZDDS039I")) << r.out;
  EXPECT_TRUE(has(read("a.ldif") + read("b.ldif"), "dn: cn=a,o=x\n"));
  // Without the outputs a recovery run stops in the configuration.
  unlink("a.ldif");
  r = run("-r", true);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "QMZDDS007E")) << r.out;
}

}  // namespace
