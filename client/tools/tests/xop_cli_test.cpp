// xoprequest's command line where it ends before any connection: the
// abbreviation rule of the option and operation tables, and the exit codes
// of usage asked for (0) and of invocation errors (89).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/tools/tests/xop_harness.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

using xoptest::Outcome;
using xoptest::runTool;

// Rows that expect this text compare it as a prefix of standard error, so wording after "usage:"
// can change without breaking them.
const char kGeneral[] = "\nxoprequest tool is used to perform extended operations.\n\nusage:";

// Each test gets its own temporary directory, which runTool works in. TearDown also runs after a
// failed ASSERT in the test body, so the directory is removed then too.
class XopCommandLine : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = wevtest::makeTempDir("xopcli"); }
  void TearDown() override { wevtest::removeTree(dir_); }
  // Input, command prefix and tool stay at runTool's defaults; a test that has to control the
  // environment calls runTool itself.
  Outcome run(const std::vector<std::string>& args) { return runTool(dir_, args); }
  std::string dir_;
};

// Which usage an operation word and -help lead to.
TEST_F(XopCommandLine, OperationWordsAndTheirAbbreviations) {
  struct Case {
    std::string word, usage;
  };
  // The rows pin where each abbreviation starts to be accepted. "un" gives unbind although the
  // unique attribute operation begins with it too, and one more letter, "uni", switches to the
  // latter. "replt" is refused while "repltopo" is taken. Matching is case-sensitive ("Unbind"
  // fails), and a word running past a full name ("controlreplerrx") is no match. A new operation
  // sharing a beginning with these must leave the results unchanged.
  const std::vector<Case> cases = {
      {"u", "\nThe usage for the unbind operation is : "},
      {"un", "\nThe usage for the unbind operation is : "},
      {"uni", "\nThe usage for unique attribute operation is : "},
      {"controlrepl", "\nThe usage for control replication operation is : "},
      {"controlreplerr", "\nThe usage for controlreplerr operation is : "},
      {"controlq", "\nThe usage for control replication queue operation is : "},
      {"ca", "\nThe usage for cascaded replication operation is : "},
      {"readc", "\nThe usage for readconfig operation is : "},
      {"readl", "\nThe usage for readlog operation is :"},
      {"getl", "\nThe usage for getlogsize operation is : "},
      {"geta", "\nThe usage for getattributes operation is : "},
      {"getu", "\nThe usage for getusertype operation is : "},
      {"cl", "\nThe usage for clearlog operation is : "},
      {"e", "\nThe usage for evaluategroups operation is : "},
      {"a", "\nThe usage for acctstatus operation is : "},
      {"q", "\nThe usage for quiesce operation is : "},
      {"s", "\nThe usage for stopserver operation is : "},
      {"repltopo", "\nThe usage for repltopology operation is : "},
      // Too short for every operation that begins so.
      {"c", "\nUnsupported Extended Operation option: c.\n"},
      {"r", "\nUnsupported Extended Operation option: r.\n"},
      {"g", "\nUnsupported Extended Operation option: g.\n"},
      {"replt", "\nUnsupported Extended Operation option: replt.\n"},
      {"control", "\nUnsupported Extended Operation option: control.\n"},
      {"controlreplerrx", "\nUnsupported Extended Operation option: controlreplerrx.\n"},
      {"Unbind", "\nUnsupported Extended Operation option: Unbind.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // With -help after the word, even a valid operation ends at its usage, so no server is needed.
    Outcome o = run({"-op", c.word, "-help"});
    // substr clamps to the text's length, so output shorter than expected shows up as a mismatch
    // and does not throw.
    EXPECT_EQ(o.err.substr(0, c.usage.size()), c.usage) << o.err;
    // Usage goes to standard error even when it was asked for.
    EXPECT_EQ(o.out, "");
    // An operation's own usage was asked for; an unknown word is an error.
    EXPECT_EQ(o.status, c.usage.find("Unsupported") == std::string::npos ? 0 : 89);
  }
}

TEST_F(XopCommandLine, ExitCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;  // where standard error begins
    int status;
  };
  const std::string unique = "\nThe usage for unique attribute operation is : ";
  // The position of an option decides how it is read. After the operation word only that
  // operation's options count: "-h x" is refused after uniqueattr, with that operation's usage,
  // while the same -h is help for controlreplerr. Errors in the general options show the general
  // usage even if an operation follows, as with port "12ab". The last row gives 1, not 89, because
  // the command line is valid and the SSL set-up is what fails.
  const std::vector<Case> cases = {
      {"no argument", {}, kGeneral, 0},
      {"-?", {"-?"}, kGeneral, 0},
      {"-help", {"-help"}, kGeneral, 0},
      {"-he is help, not the host", {"-he"}, kGeneral, 0},
      {"an operation's -help", {"-op", "readlog", "-help"}, "\nThe usage for readlog operation is :", 0},
      {"an operation's -?", {"-op", "uniqueattr", "-?"}, unique, 0},
      {"controlreplerr's -h is its help", {"-op", "controlreplerr", "-h"}, "\nThe usage for controlreplerr", 0},
      {"getusertype -help", {"-op", "getusertype", "-help"}, "\nThe usage for getusertype operation is : ", 0},
      {"unsupported option", {"-q"}, "\nUnsupported option: -q.\n" + std::string(kGeneral), 89},
      {"option without its dash", {"h", "x"}, "\nUnsupported option: h.\n", 89},
      {"unsupported operation", {"-op", "nosuch"}, "\nUnsupported Extended Operation option: nosuch.\n", 89},
      {"-op without a word", {"-op"}, kGeneral, 89},
      {"missing value", {"-op", "uniqueattr", "-a"}, unique, 89},
      {"missing general value", {"-D"}, kGeneral, 89},
      {"missing required option", {"-op", "acctstatus"}, "\nThe usage for acctstatus operation is : ", 89},
      {"no operation", {"-h", "localhost"}, kGeneral, 89},
      {"extra argument", {"-op", "uniqueattr", "-a", "cn", "extra"}, "\nUnsupported option: extra.\n" + unique, 89},
      {"general option after the operation word", {"-op", "uniqueattr", "-a", "cn", "-h", "x"},
       "\nUnsupported option: -h.\n" + unique, 89},
      {"bad port", {"-p", "12ab", "-op", "getusertype"}, "\nIncorrect ldap port.\n" + std::string(kGeneral), 89},
      {"port out of range", {"-p", "70000", "-op", "getusertype"}, "\nIncorrect ldap port.\n", 89},
      {"-Y after -Z", {"-Z", "-Y", "-op", "getusertype"},
       "Cannot use both SSL and TLS at the same time.\n" + std::string(kGeneral), 89},
      {"-Z after -Y", {"-Y", "-Z"}, "Cannot use both SSL and TLS at the same time.\n", 89},
      {"a non-numeric debug level", {"-d", "lots", "-op", "getusertype"}, kGeneral, 89},
      // A key file that cannot be opened fails the SSL set-up.
      {"key file missing", {"-K", "/nonexistent/key.kdb", "-op", "getusertype"},
       "ldap_ssl_client_init failed! rc == ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = run(c.args);
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
    // The text alone cannot tell help from an error: no argument and "-op" without a word both
    // print the general usage, but exit with 0 and 89.
    EXPECT_EQ(o.status, c.status);
  }
  // -e prints the library's version and ends.
  Outcome o = run({"-e"});
  // rfind with position 0 matches only at the very start, so nothing may be printed before the
  // version.
  EXPECT_EQ(o.out.rfind("\nSDK Version:     \t", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("Protocol Version:\t"), std::string::npos) << o.out;
  EXPECT_EQ(o.status, 0);
}

// Which port and kind of connection the options choose, as the verbose
// trace names them (nothing listens there).
TEST_F(XopCommandLine, DefaultPortsAndKeyFileChooseTheConnection) {
  wevtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  const std::string kdb = dir_ + "/client.p12";
  // The key file has to exist and open with the password the rows pass as -P; otherwise the run
  // would end at ldap_ssl_client_init, before the line that names host and port.
  ASSERT_TRUE(pki.makeKeyDatabase(kdb, "pw", {{"Test CA", pki.caCert(), ""}})) << pki.error();
  struct Case {
    std::vector<std::string> args;
    // env is a NAME=value assignment for the tool's environment, or empty; trace is how standard
    // output must begin.
    std::string env, trace;
  };
  // The trace shows the key file's path but masks its password. The path is the same whether it
  // came from -K or from SSL_KEYRING.
  const std::string init = "ldap_ssl_client_init( " + kdb + ", *****, 0, &failureReasonCode )\n";
  // Without -p the port follows the kind of connection: 389 for plain and for -Y, 636 once -Z or a
  // key file selects SSL. An explicit port wins, as 1636 does, and -N replaces the NULL in the
  // last place.
  const std::vector<Case> cases = {
      {{}, "", "ldap_init(127.0.0.9, 389) \n"},
      {{"-Z", "-K", kdb, "-P", "pw"}, "", init + "ldap_ssl_init( 127.0.0.9, 636, NULL )\n"},
      // A key file alone asks for SSL.
      {{"-K", kdb, "-P", "pw", "-N", "me"}, "", init + "ldap_ssl_init( 127.0.0.9, 636, me )\n"},
      {{"-Y", "-K", kdb, "-P", "pw"}, "", init + "ldap_ssl_init( 127.0.0.9, 389, NULL )\n"},
      {{"-Z", "-p", "1636", "-P", "pw"}, "SSL_KEYRING=" + kdb, init + "ldap_ssl_init( 127.0.0.9, 1636, NULL )\n"},
      // The empty text and a sign alone are port 0: the default.
      {{"-Z", "-p", "+", "-P", "pw"}, "SSL_KEYRING=" + kdb, init + "ldap_ssl_init( 127.0.0.9, 636, NULL )\n"},
      {{"-p", ""}, "", "ldap_init(127.0.0.9, 389) \n"},
  };
  for (const Case& c : cases) {
    // -v produces the trace being compared. The row's options go in before -op because general
    // options are refused after the operation word.
    std::vector<std::string> a = {"-v", "-h", "127.0.0.9"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    a.insert(a.end(), {"-op", "getusertype"});
    // An SSL_KEYRING inherited from the developer's shell would turn the plain rows into SSL ones,
    // so it is unset first; env then applies the row's own assignment, if it has one.
    Outcome o = runTool(dir_, a, "", "env -u SSL_KEYRING " + c.env);
    EXPECT_EQ(o.out.rfind(c.trace, 0), 0u) << o.out << o.err;
    // Only failure is required, since the exit code of a failed connection is not what this test
    // pins.
    EXPECT_NE(o.status, 0);
  }
}

}  // namespace
