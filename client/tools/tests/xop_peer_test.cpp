// xoprequest against a scripted LDAP peer in Python (xop_peer.py): for
// each case the peer's replies, the tool's arguments, the request values
// the peer decoded with pyasn1 (and the controls that came with them), what
// the tool printed and its exit status. These are the operations no server
// of the suite answers yet, the reply checks and codes of all of them, and
// the rules of the command line that end before anything is sent.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/tools/tests/xop_harness.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"
#include "tests/support/test_util.h"

namespace {

using xoptest::Outcome;
using xoptest::runTool;
using xoptest::slurp;

// The trailing dot lets a short number be appended directly, so "24" becomes
// 1.3.6.1.4.1.32473.1.12.24. Both the replies handed to the peer and the log lines expected from
// it are built from this prefix, which keeps the two sides in step.
const std::string kArc = "1.3.6.1.4.1.32473.1.12.";

// One scripted answer: to requests named reqOid (a number under the
// directory's arc), result rc with the reply name and value (a Python
// expression of xop_peer.py; empty for none) and the message.
struct Reply {
  // Becomes a key of the JSON object, so a request name should appear once in a list of replies.
  // One entry answers each request of that name: the clearlog case that clears two logs scripts a
  // single "20" and gets it twice.
  std::string req;
  // The LDAP result code of the answer. It is separate from any code carried inside the value: the
  // replication cases keep 0 here and put the operation's own result in the value. The admstop
  // case uses -1 for a daemon that goes away without answering.
  int rc = 0;
  // A reply name without a dot is a number under the arc, while one with a dot is taken as a full
  // name, so "36" is expanded and "1.2.3" is sent unchanged. An empty name or value turns into
  // null, which is how the cases script a reply that lacks that part.
  std::string oid, value, msg;
};

// Escapes quotes and backslashes only, so a text must not hold a raw control character such as a
// real newline. That is why the cases write \\n in C++: the string then holds a backslash and an
// n, the backslash is doubled here, the JSON reader restores the pair, and the newline appears
// when the peer evaluates the expression.
std::string jsonText(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Turns the scripted answers into one object keyed by full request name. Reply{"24", 0, "",
// "I(15)", ""} gives the key ending in .12.24 with rc 0, oid null, value "I(15)" and msg "". An
// empty list gives {}, which suits the cases that must end before anything is sent.
std::string repliesJson(const std::vector<Reply>& replies) {
  std::string j = "{";
  for (const Reply& r : replies) {
    // The text holds just the opening brace before the first entry, so a length above 1 means an
    // entry precedes this one and needs a comma.
    if (j.size() > 1) j += ",";
    // An empty msg stays an empty string, whereas an empty name or value becomes null, so the peer
    // can tell an absent part from one that is present.
    j += jsonText(kArc + r.req) + ":{\"rc\":" + std::to_string(r.rc) +
         ",\"oid\":" + (r.oid.empty() ? "null" : jsonText(r.oid.find('.') == std::string::npos ? kArc + r.oid : r.oid)) +
         ",\"value\":" + (r.value.empty() ? "null" : jsonText(r.value)) + ",\"msg\":" + jsonText(r.msg) + "}";
  }
  return j + "}";
}

// One peer process serves the whole suite, and the tests talk to it through files in a shared
// directory: the replies go in by replies.json and the requests it saw come back in peer.log. Each
// run rewrites both, so runs must follow one another and never overlap within the directory.
class XopPeer : public ::testing::Test {
 protected:
  // Runs once, before the first test. Without a suitable Python it leaves the directory and port
  // empty and pid_ at -1, which SetUp and TearDownTestSuite both recognise, so nothing has to be
  // undone.
  static void SetUpTestSuite() {
    python_ = wevtest::pythonWith("pyasn1");
    if (python_.empty()) return;
    dir_ = wevtest::makeTempDir("xoppeer");
    // Written before the fork so that the peer finds a well-formed file however early it looks.
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(dir_ + "/replies.json") << "{}";
    // A failed fork leaves -1 here. The wait below then ends at its first look, port_ stays empty,
    // and SetUp reports that the peer did not start.
    pid_ = fork();
    if (pid_ == 0) {
      const std::string script = std::string(WEV_SOURCE_DIR_TOOLS) + "/xop_peer.py";
      // The interpreter's path is given twice, once as the program to run and once as its argv[0].
      // The script then receives the port file, the log file and the replies file, in that order.
      // The closing null needs its cast because the argument list is variadic.
      execl(python_.c_str(), python_.c_str(), script.c_str(), (dir_ + "/port").c_str(), (dir_ + "/peer.log").c_str(),
            (dir_ + "/replies.json").c_str(), static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit ends the child without running the exit handlers or
      // flushing the stdio buffers it inherited from the test program. 127 is the shell's usual
      // status for a command that could not be run.
      _exit(127);
    }
    // The peer writes its port file once it listens; a peer that ended
    // will not.
    wevtest::waitFor([] {
      // A port file that does not exist yet reads as an empty string, so the check can simply be
      // repeated until something is there.
      port_ = slurp(dir_ + "/port");
      if (!port_.empty()) return true;
      // WNOHANG asks whether the child has ended without blocking the poll. If it has, this call
      // has also reaped it, so pid_ goes back to -1; otherwise the teardown would send a signal to
      // a process number that may by then belong to something else.
      if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      // True here means there is no process left to wait for, which ends the wait early instead of
      // using up its time limit. port_ is still empty in that case, and that is what SetUp tests.
      return pid_ <= 0;
    });
  }
  // The peer is stopped and reaped before its directory is removed, since it writes its log there.
  // A pid_ of -1 skips the signal; passed to kill, that value would address every process the user
  // may signal.
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // The directory name is empty when no suitable Python was found, because the setup returned
    // before creating one.
    if (!dir_.empty()) wevtest::removeTree(dir_);
  }
  // Separates two situations: a machine without pyasn1 goes to the skip macro, while a peer that
  // should have run but gave no port is a failure. A fatal failure in SetUp also keeps the test
  // body from running with an empty port.
  void SetUp() override {
    if (python_.empty()) WEV_SKIP_PEER_ABSENT("python3-pyasn1");
    ASSERT_FALSE(port_.empty()) << "the scripted peer did not start";
  }

  // The tool against the peer; what the peer logged comes back in log.
  Outcome run(const std::vector<Reply>& replies, std::vector<std::string> args, std::string* log,
              const std::string& input = "") {
    // The peer was started with an empty set of replies, so this file is the way each run's script
    // reaches it. The temporary stream closes at the end of the statement, which puts the content
    // in place before the tool connects.
    std::ofstream(dir_ + "/replies.json") << repliesJson(replies);
    // Opening the file for output truncates it, so that the log read back afterwards holds the
    // lines of this run alone.
    std::ofstream(dir_ + "/peer.log").flush();
    // The connection options go in front, so the cases list just what follows them. A case that
    // adds -D, -w or -y places those after the port and before -op.
    args.insert(args.begin(), {"-h", "127.0.0.1", "-p", port_});
    // runTool puts the assignment into the shell command without quoting it, unlike the arguments,
    // so the directory has to be a single plain shell word. The call returns after the tool has
    // ended, which is why the log can be read straight after it.
    Outcome o = runTool(dir_, args, input, "TISDIR=" + std::string(WEV_TEST_TISDIR));
    *log = slurp(dir_ + "/peer.log");
    return o;
  }

  // Another tool against the peer: its arguments name the peer's port.
  Outcome runOther(const std::string& program, const std::vector<Reply>& replies, const std::vector<std::string>& args,
                   std::string* log) {
    // Prepares the peer just as run does, but adds no connection options and no TISDIR. tracecmd
    // needs the port in two places and some servctl cases test the connection options themselves,
    // so those argument lists must be complete.
    std::ofstream(dir_ + "/replies.json") << repliesJson(replies);
    std::ofstream(dir_ + "/peer.log").flush();
    Outcome o = runTool(dir_, args, "", "", program);
    *log = slurp(dir_ + "/peer.log");
    return o;
  }

  // Static because googletest creates a new fixture object for each test, while the peer, its
  // directory and its port outlive them all. port_ is filled during suite setup, so a list that
  // contains it has to be built inside a test body, not at namespace scope.
  static std::string python_, dir_, port_;
  // Positive while there is a peer to stop, and -1 when none was started, the fork failed, or the
  // peer was already reaped during the wait.
  static pid_t pid_;
};
std::string XopPeer::python_, XopPeer::dir_, XopPeer::port_;
pid_t XopPeer::pid_ = -1;

// Lines of the peer's log: one per bind and per extended request.
const std::string kAnon = "bind '' ''\n";
// xop("24", "{4}") gives "xop 1.3.6.1.4.1.32473.1.12.24 {4}" and a newline. Because each line
// brings its own newline, an expected log is the plain concatenation of binds and requests, and it
// checks their order as well as their content.
std::string xop(const std::string& oid, const std::string& value) { return "xop " + kArc + oid + " " + value + "\n"; }

// Filled by position, so a new field belongs at the end with a default, as errPrefix is; anywhere
// else it would shift the values of the existing cases.
struct Case {
  const char* what;
  std::vector<Reply> replies;
  std::vector<std::string> args;
  // An empty log is a real expectation: the tool must not even have sent a bind. The cases for
  // usage errors and exceeded limits rely on it to show that the arguments are checked first.
  std::string log, out, err;
  // The tool's exit status as the harness reports it: a tool killed by a signal shows up as 128
  // plus the signal number, so a crash cannot pass for one of the small LDAP codes expected here.
  int status;
  bool errPrefix = false;  // err is where standard error begins (a usage follows)
};

// Completes the "parameter exceeds limit." messages. The figure is the largest 32-bit signed
// integer, so 2147483648 is the smallest number that is refused.
const std::string kLimit = "\nMaximum value of 2147483647 expected.\n";
// Begins with a blank line of its own. When the server sends details they replace the final
// newline, so those cases spell out the whole text instead of using this constant.
const std::string kDone = "\nOperation completed successfully.\n";
// Printed when the code 50 sits inside the reply value. A result code of 50 on the extended
// operation itself gives "Insufficient access" under the tool's name instead.
const std::string kNoAuthority = "You do not have authority to perform this operation.\n";

// Uses EXPECT throughout, so a mismatch in one part still shows the others and the remaining cases
// still run. The trace adds the case's description to each failure, since all cases of a table
// fail at these same lines.
void check(const Case& c, const Outcome& o, const std::string& log) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(log, c.log);
  EXPECT_EQ(o.out, c.out);
  // Compares as many characters as the case supplies, which spares the tables the full usage text.
  // If the tool printed less, substr returns the shorter text and the comparison fails. An empty
  // expected text matches anything, as in servctl's unknown option case, where the status carries
  // the test.
  if (c.errPrefix)
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
  else
    EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, c.status);
}

// readlog first asks for the line count with request 24 and then for the lines with request 22,
// whose value is log number, first line, last line. Since the scripted lines are the same whatever
// range is asked for, it is the logged request that proves the range, not the printed text.
TEST_F(XopPeer, LogOperations) {
  // Fifteen lines are numbered 0 to 14. That leaves ranges such as 7 to 9 and 12 to 14 untouched,
  // and cuts 10 to 20 down to 10 to 14.
  const Reply count15{"24", 0, "", "I(15)", ""};
  const Reply lines{"22", 0, "", "S('l7\\nl8\\nl9\\n')", ""};
  // The limit applies to significant digits, so 00000000000012 is read as 12, while 12345678901 is
  // refused before any bind. With a count of 8, a range starting at 10 ends after request 24; with
  // a count of 3, "all" sends 0 and 3. A count of -1 means the log is absent and still exits with
  // 0. clearlog binds anew for each log and sends nothing further once one fails.
  const std::vector<Case> cases = {
      {"readlog +07 reads from line 7", {count15, lines}, {"-op", "readlog", "-log", "audit", "-lines", "+07", "9"},
       kAnon + xop("24", "{4}") + xop("22", "{4,7,9}"), "l7\nl8\nl9\n", "", 0},
      {"twelve leading zeros before 12 are two significant digits", {count15, lines},
       {"-op", "readlog", "-log", "slapd", "-lines", "00000000000012", "14"},
       kAnon + xop("24", "{1}") + xop("22", "{1,12,14}"), "l7\nl8\nl9\n", "", 0},
      {"eleven significant digits", {count15, lines}, {"-op", "readlog", "-log", "audit", "-lines", "12345678901", "20"},
       "", "", "\n\"linesFrom\" parameter exceeds limit." + kLimit, 89},
      {"ten digits beyond an int", {count15, lines}, {"-op", "readlog", "-log", "audit", "-lines", "1", "2147483648"},
       "", "", "\n\"linesTo\" parameter exceeds limit." + kLimit, 89},
      {"-lines 5 3", {count15, lines}, {"-op", "readlog", "-log", "audit", "-lines", "5", "3"}, "", "",
       "\n\"linesTo\" should be greater then or equal to \"linesFrom\".\n", 89},
      {"a lone +", {count15}, {"-op", "readlog", "-log", "audit", "-lines", "+", "3"}, "", "",
       "\nThe usage for readlog operation is :", 89, true},
      {"an unknown log", {count15}, {"-op", "readlog", "-log", "Audit", "-lines", "all"}, "", "",
       "\nThe usage for readlog operation is :", 89, true},
      {"range clamped to the line count", {count15, lines}, {"-op", "readlog", "-log", "cli", "-lines", "10", "20"},
       kAnon + xop("24", "{2}") + xop("22", "{2,10,14}"), "l7\nl8\nl9\n", "", 0},
      {"no lines in range", {{"24", 0, "", "I(8)", ""}, lines}, {"-op", "readlog", "-log", "cli", "-lines", "10", "20"},
       kAnon + xop("24", "{2}"), "\nNo lines to display in this range.\n", "", 0},
      {"all lines", {{"24", 0, "", "I(3)", ""}, lines}, {"-op", "readlog", "-log", "config", "-lines", "all"},
       kAnon + xop("24", "{256}") + xop("22", "{256,0,3}"), "l7\nl8\nl9\n", "", 0},
      {"log not present", {{"24", 0, "", "I(-1)", ""}}, {"-op", "readlog", "-log", "audit", "-lines", "all"},
       kAnon + xop("24", "{4}"), "", "\naudit log not present.\n", 0},
      {"count undecodable", {{"24", 0, "", "RAW('04')", ""}}, {"-op", "readlog", "-log", "audit", "-lines", "all"},
       kAnon + xop("24", "{4}"), "", "Ber_scanf failed\naudit log not present.\n", 84},
      {"count refused", {{"24", 53, "", "", "busy"}}, {"-op", "readlog", "-log", "audit", "-lines", "all"},
       kAnon + xop("24", "{4}"), "msg: busy\n", "\nxoprequest: 53 - DSA is unwilling to perform \n", 53},
      {"lines without a value", {count15, {"22", 0, "", "", ""}}, {"-op", "readlog", "-log", "audit", "-lines", "1", "2"},
       kAnon + xop("24", "{4}") + xop("22", "{4,1,2}"), "", "Server not responding.\n", 0},
      {"lines refused", {count15, {"22", 50, "", "", "no"}}, {"-op", "readlog", "-log", "audit", "-lines", "1", "2"},
       kAnon + xop("24", "{4}") + xop("22", "{4,1,2}"), "msg: no\n", "\nxoprequest: 50 - Insufficient access \n", 50},
      {"getlogsize of one line", {{"24", 0, "", "I(1)", ""}}, {"-op", "getlogsize", "-log", "debug"},
       kAnon + xop("24", "{64}"), "\n1 line\n", "", 0},
      {"getlogsize of an empty log, the last -log counts", {{"24", 0, "", "I(0)", ""}},
       {"-op", "getlogsize", "-log", "audit", "-l", "LostAndFound"}, kAnon + xop("24", "{128}"), "\n0 lines\n", "", 0},
      {"getlogsize of a missing log", {{"24", 0, "", "I(-1)", ""}}, {"-op", "getlogsize", "-log", "adminAudit"},
       kAnon + xop("24", "{32}"), "", "\nadminAudit log not present.\n", 0},
      {"clearlog twice over two connections", {{"20", 0, "", "", ""}},
       {"-op", "clearlog", "-log", "audit", "-log", "massimport"}, kAnon + xop("20", "{4}") + kAnon + xop("20", "{8}"),
       "\naudit log file cleared.\n\nmassimport log file cleared.\n", "", 0},
      {"clearlog stops at the first failure", {{"20", 50, "", "", ""}},
       {"-op", "clearlog", "-log", "audit", "-log", "slapd"}, kAnon + xop("20", "{4}"), "",
       "\nxoprequest: 50 - Insufficient access \n", 50},
  };
  // Each case starts the tool as a new process against the same running peer, so no connection or
  // option carries over from one case to the next.
  for (const Case& c : cases) {
    std::string log;
    Outcome o = run(c.replies, c.args, &log);
    check(c, o, log);
  }
}

TEST_F(XopPeer, ConfigurationServerAndConnectionOperations) {
  // Request 35 must be answered under the name 36; the failing cases below vary this reply by
  // dropping or changing its name or value. The message is expected back as "msg: done" without a
  // newline after it, unlike the messages of the other operations in this table.
  const Reply unbound{"35", 0, "36", "SEQ(I(3),I(1))", "done"};
  const std::string counts = "\nNumber of connections killed  : 3\nNumber of connections pending : 1\n";
  // The value holds the user type's name, a number and the list of roles. The output shows the
  // name and the roles, each role followed by a blank, and the number does not appear in it.
  const Reply primary{"37", 0, "", "SEQ(S('PrimaryAdmin'),I(2),SEQ(S('AuditAdmin'),S('SchemaAdmin')))", ""};
  // The readconfig scopes entire, single, entry and subtree travel as 0 to 3. For unbind the later
  // of -all and a -dn or -ip wins, and an empty request value stands for all connections. Exit
  // status 84 is the LDAP API's decoding error, used here for replies with a missing or wrong
  // name, no value or an unreadable value. Short forms such as getu and s are accepted as
  // operation names.
  const std::vector<Case> cases = {
      {"readconfig entire", {{"28", 0, "", "", ""}}, {"-op", "readconfig", "-scope", "entire"},
       kAnon + xop("28", "{0,'',''}"), "\nConfiguration file successfully updated.\n", "", 0},
      {"readconfig single", {{"28", 0, "", "", ""}}, {"-op", "readconfig", "-s", "single", "cn=a,o=b", "seeAlso"},
       kAnon + xop("28", "{1,'cn=a,o=b','seeAlso'}"), "\nConfiguration file successfully updated.\n", "", 0},
      {"readconfig entry", {{"28", 0, "", "", ""}}, {"-op", "readconfig", "-scope", "entry", "cn=a"},
       kAnon + xop("28", "{2,'cn=a',''}"), "\nConfiguration file successfully updated.\n", "", 0},
      {"readconfig subtree", {{"28", 80, "", "", "bad file"}}, {"-op", "readconfig", "-scope", "subtree", "o=b"},
       kAnon + xop("28", "{3,'o=b',''}"), "msg: bad file\n", "\nxoprequest: 80 - Unknown error \n", 80},
      {"readconfig subtree with an extra argument", {}, {"-op", "readconfig", "-scope", "subtree", "o=b", "x"}, "", "",
       "\nThe usage for readconfig operation is : ", 89, true},
      {"readconfig with another scope", {}, {"-op", "readconfig", "-scope", "all"}, "", "",
       "\nThe usage for readconfig operation is : ", 89, true},
      {"unbind -dn then -all selects all", {unbound}, {"-op", "unbind", "-dn", "cn=a", "-all"},
       kAnon + xop("35", "{}"), counts + "msg: done", "", 0},
      {"unbind -all then -ip selects the address", {unbound}, {"-op", "unbind", "-all", "-ip", "10.0.0.1"},
       kAnon + xop("35", "{{e2,'10.0.0.1'}}"), counts + "msg: done", "", 0},
      {"unbind -dn and -ip", {unbound}, {"-op", "unbind", "-ip", "10.0.0.1", "-dn", "cn=a"},
       kAnon + xop("35", "{{e1,'cn=a'},{e2,'10.0.0.1'}}"), counts + "msg: done", "", 0},
      {"unbind with another reply name", {{"35", 0, "1.2.3", "SEQ(I(3),I(1))", ""}}, {"-op", "unbind", "-all"},
       kAnon + xop("35", "{}"), "", "Unexpected extended response: 1.2.3\n", 84},
      {"unbind without a reply value", {{"35", 0, "36", "", ""}}, {"-op", "unbind", "-all"}, kAnon + xop("35", "{}"),
       "", "No extended response data received\n", 84},
      {"unbind without a reply name", {{"35", 0, "", "SEQ(I(3),I(1))", ""}}, {"-op", "unbind", "-all"},
       kAnon + xop("35", "{}"), "", "No extended response received\n", 84},
      {"unbind undecodable", {{"35", 0, "36", "SEQ(S('x'))", ""}}, {"-op", "unbind", "-all"}, kAnon + xop("35", "{}"),
       "", "Ber_scanf failed", 84},
      {"unbind refused", {{"35", 50, "", "", "not you"}}, {"-op", "unbind", "-all"}, kAnon + xop("35", "{}"),
       "msg: not you", "Operation Did Not Complete Successfully.  RC=50\n\nxoprequest: 50 - Insufficient access \n", 50},
      {"unbind without an option", {}, {"-op", "unbind"}, "", "", "\nThe usage for the unbind operation is : ", 89,
       true},
      {"getattributes", {{"46", 0, "47", "SEQ(S('cn'),S('uid'))", ""}},
       {"-op", "getattributes", "-attrType", "unique", "-matches", "true"}, kAnon + xop("46", "{3,T}"),
       "Attribute values are :\ncn \nuid \n", "", 0},
      {"getattributes without values", {{"46", 0, "47", "SEQ()", ""}},
       {"-op", "getattributes", "-a", "operational", "-m", "false"}, kAnon + xop("46", "{0,F}"),
       "\nNo values returned from the Server.\n", "", 0},
      {"getattributes refused", {{"46", 53, "", "", "later"}},
       {"-op", "getattributes", "-a", "configuration", "-m", "false"}, kAnon + xop("46", "{4,F}"), "msg: later\n",
       "\nxoprequest: 53 - DSA is unwilling to perform \n", 53},
      {"getattributes -matches yes", {}, {"-op", "getattributes", "-a", "unique", "-m", "yes"}, "", "",
       "\nThe usage for getattributes operation is : ", 89, true},
      {"uniqueattr without values", {{"44", 0, "45", "SEQ()", ""}}, {"-op", "uniqueattr", "-a", "mail"},
       kAnon + xop("44", "{'mail'}"), "\nNo conflicting attribute values returned.\n", "", 0},
      {"uniqueattr undecodable", {{"44", 0, "45", "RAW('0403616263')", ""}}, {"-op", "uniqueattr", "-a", "mail"},
       kAnon + xop("44", "{'mail'}"), "", "Ber_scanf failed", 84},
      {"acctstatus of another status", {{"58", 0, "59", "SEQ(E(7))", ""}}, {"-op", "acctstatus", "-d", "cn=u"},
       kAnon + xop("58", "{'cn=u'}"), "", "Invalid result returned.\n", 0},
      {"acctstatus with another reply name", {{"58", 0, "45", "SEQ(E(0))", ""}}, {"-op", "acctstatus", "-d", "cn=u"},
       kAnon + xop("58", "{'cn=u'}"), "", "Unexpected extended response: 1.3.6.1.4.1.32473.1.12.45\n", 84},
      {"evaluategroups with pairs", {{"50", 0, "52", "SEQ(E(1),SEQ(S('cn=g1'),S('cn=g2')))", ""}},
       {"-op", "evaluategroups", "-d", "cn=u", "-a", "a=b", "c=d"}, kAnon + xop("50", "{'cn=u',{'a=b','c=d'}}"),
       "Group values are :\ncn=g1 \ncn=g2 \n", "", 0},
      {"evaluategroups: a lone - names -a", {{"50", 0, "52", "SEQ(E(1),SEQ())", ""}},
       {"-op", "evaluategroups", "-d", "cn=u", "-", "x=y"}, kAnon + xop("50", "{'cn=u',{'x=y'}}"),
       "\nNo values returned from the Server.\n", "", 0},
      {"evaluategroups without -a sends an empty list", {{"50", 0, "52", "SEQ(E(1),SEQ())", ""}},
       {"-op", "evaluategroups", "-d", "cn=u"}, kAnon + xop("50", "{'cn=u',{}}"),
       "\nNo values returned from the Server.\n", "", 0},
      {"evaluategroups -a before -d", {}, {"-op", "evaluategroups", "-a", "x=y", "-d", "cn=u"}, "", "",
       "\nThe usage for evaluategroups operation is : ", 89, true},
      {"getusertype as primary administrator", {primary}, {"-op", "getusertype"}, kAnon + xop("37", "empty"),
       "\nUser    : PrimaryAdmin\nRole(s) : AuditAdmin SchemaAdmin \n", "", 0},
      {"getusertype as group member without roles", {{"37", 0, "", "SEQ(S('AdminGroupMember'),I(0),SEQ())", ""}},
       {"-op", "getu"}, kAnon + xop("37", "empty"), "\nUser    : AdminGroupMember\n",
       "\n No roles were returned from the Server.\n", 0},
      {"getusertype undecodable", {{"37", 0, "", "SEQ(I(1))", ""}}, {"-op", "getusertype"},
       kAnon + xop("37", "empty"), "\nUser    : \n", "\nBer_scanf failed\n Error in getting the user roles.\n", 84},
      {"getusertype refused", {{"37", 50, "", "", "who"}}, {"-op", "getusertype"}, kAnon + xop("37", "empty"),
       "msg: who\n", "\nxoprequest: 50 - Insufficient access \n", 50},
      {"getusertype with an argument", {}, {"-op", "getusertype", "x"}, "", "",
       "\nThe usage for getusertype operation is : ", 89, true},
      {"stopserver", {{"26", 0, "", "", ""}}, {"-op", "stopserver"}, kAnon + xop("26", "{1,''}"),
       "Stop operation succeeded\n", "", 0},
      {"stopserver refused", {{"26", 50, "", "", ""}}, {"-op", "s"}, kAnon + xop("26", "{1,''}"), "",
       "\nxoprequest: 50 - Insufficient access \n", 50},
      {"stopserver with an argument", {}, {"-op", "stopserver", "now"}, "", "",
       "\nThe usage for stopserver operation is : ", 89, true},
  };
  for (const Case& c : cases) {
    std::string log;
    Outcome o = run(c.replies, c.args, &log);
    check(c, o, log);
  }
}

// A reply that says the operation failed ends the tool with its result, so
// that a script sees the failure; "already in the requested state" does not.
TEST_F(XopPeer, ReplicationOperations) {
  // The extended operation itself succeeds with 0, and the replication result travels inside the
  // value with a message, the server s1 and a consumer. The texts are placed between single quotes
  // of a Python expression without escaping, so they must not contain an apostrophe.
  auto casc = [](int rc, const std::string& msg, const std::string& consumer) {
    return Reply{"15", 0, "15", "SEQ(I(" + std::to_string(rc) + "),S('" + msg + "'),S('s1'),S('" + consumer + "'))", ""};
  };
  // Lays out the value as casc does, but repltopology answers request 54 under the separate name
  // 55, whereas cascrepl uses 15 for both directions.
  auto topo = [](int rc, const std::string& msg, const std::string& consumer) {
    return Reply{"54", 0, "55", "SEQ(I(" + std::to_string(rc) + "),S('" + msg + "'),S('s1'),S('" + consumer + "'))", ""};
  };
  const std::vector<std::string> cascArgs = {"-op", "cascrepl", "-action", "replnow", "-rc", "o=x", "-timeout", "30"};
  // The expected request for cascArgs: replnow is sent as 2, followed by the context and the
  // timeout of 30. Changing the arguments means changing this line too, as several cases share the
  // pair.
  const std::string cascLog = kAnon + xop("15", "{2,'o=x',30}");
  // The doubled backslashes keep the line ends as two-character escapes while the text passes
  // through the Python expression and the JSON. The peer then sends real newlines, and the tool
  // prints the update as separate lines.
  const std::string ldif = "\\ndn: cn=x\\nchangetype: add\\n";
  // The exit status follows the code inside the value: 50, 85 and 7 come out unchanged, while 257
  // is reported on standard error but exits with 0. Where a consumer is named, the line about it
  // goes to standard output and the reason to standard error. Requests 54 and 56 are logged
  // without a ctl part although -y was given, which shows that the option adds no control to them.
  const std::vector<Case> cases = {
      {"cascrepl done", {casc(0, "", "")}, cascArgs, cascLog, kDone, "", 0},
      {"cascrepl 50 from a consumer", {casc(50, "", "c1")}, cascArgs, cascLog,
       "Server s1 reported an error from server c1.\n", kNoAuthority, 50},
      {"cascrepl 85", {casc(85, "", "")}, cascArgs, cascLog, "",
       "Operation failed on server s1.\nOperation did not complete within specified time.\n", 85},
      {"cascrepl another code", {casc(7, "m", "")}, cascArgs, cascLog, "",
       "Operation failed on server s1.\nOperation failed with result code 7. Details: m\n", 7},
      {"cascrepl another reply name", {{"15", 0, "16", "SEQ(I(0),S(''),S(''),S(''))", ""}}, cascArgs, cascLog, "",
       "Unexpected extended response: 1.3.6.1.4.1.32473.1.12.16\n", 84},
      {"cascrepl timeout over the limit", {}, {"-op", "cascrepl", "-action", "wait", "-rc", "o=x", "-t", "99999999999"},
       "", "", "\n\"timeout\" parameter exceeds limit." + kLimit, 89},
      {"cascrepl timeout 1x", {}, {"-op", "cascrepl", "-action", "wait", "-rc", "o=x", "-t", "1x"}, "", "",
       "\nThe usage for cascaded replication operation is : ", 89, true},
      {"cascrepl unknown option", {}, {"-op", "cascrepl", "-action", "wait", "-x"}, "", "",
       "\nUnsupported Extended Operation option: -x.\n\nThe usage for cascaded replication operation is : ", 89, true},
      {"cascrepl without -rc", {}, {"-op", "cascrepl", "-action", "quiesce"}, "", "",
       "\nThe usage for cascaded replication operation is : ", 89, true},
      {"controlrepl one agreement", {{"16", 0, "16", "SEQ(I(0),S(''),S(''))", ""}},
       {"-op", "controlrepl", "-action", "suspend", "-ra", "cn=agr"}, kAnon + xop("16", "{0,0,'cn=agr'}"), kDone, "", 0},
      {"controlrepl a context, 50 from a consumer", {{"16", 0, "16", "SEQ(I(50),S(''),S('c2'))", ""}},
       {"-op", "controlrepl", "-action", "resume", "-rc", "o=x"}, kAnon + xop("16", "{1,1,'o=x'}"),
       "Error occurred with agreement to server c2.\n", kNoAuthority, 50},
      {"controlrepl with -ra and -rc", {}, {"-op", "controlrepl", "-action", "replnow", "-ra", "a", "-rc", "b"}, "", "",
       "\nThe usage for control replication operation is : ", 89, true},
      {"controlrepl pause", {}, {"-op", "controlrepl", "-action", "pause", "-ra", "a"}, "", "",
       "\nThe usage for control replication operation is : ", 89, true},
      {"controlqueue one change", {{"17", 0, "", "SEQ(I(0),S(''),I(1))", ""}},
       {"-op", "controlqueue", "-skip", "17", "-ra", "cn=agr"}, kAnon + xop("17", "{1,'cn=agr','17'}"),
       "1 changes skipped.\n", "", 0},
      {"controlqueue all, nothing pending", {{"17", 0, "", "SEQ(I(0),S(''),I(0))", ""}},
       {"-op", "controlqueue", "-skip", "all", "-ra", "cn=agr"}, kAnon + xop("17", "{0,'cn=agr',''}"),
       "Operation completed, but there were no pending changes.\n", "", 0},
      {"controlqueue 53", {{"17", 0, "", "SEQ(I(53),S(''),I(0))", ""}}, {"-op", "controlqueue", "-s", "9", "-r", "a"},
       kAnon + xop("17", "{1,'a','9'}"), "",
       "Specified change is not the next change to replicate. The server may already have replicated this change.\n", 53},
      {"controlqueue without a value", {{"17", 0, "", "", ""}}, {"-op", "controlqueue", "-s", "9", "-r", "a"},
       kAnon + xop("17", "{1,'a','9'}"), "", "Server not responding.\n", 0},
      {"quiesce", {{"19", 0, "19", "SEQ(I(0),S(''))", ""}}, {"-op", "quiesce", "-rc", "o=x"},
       kAnon + xop("19", "{1,'o=x'}"), kDone, "", 0},
      {"unquiesce, 257", {{"19", 0, "19", "SEQ(I(257),S(''))", ""}}, {"-op", "q", "-rc", "o=x", "-end"},
       kAnon + xop("19", "{0,'o=x'}"), "", "Replication context is already in the requested state.\n", 0},
      {"quiesce 50", {{"19", 0, "19", "SEQ(I(50),S(''))", ""}}, {"-op", "quiesce", "-rc", "o=x"},
       kAnon + xop("19", "{1,'o=x'}"), "", kNoAuthority, 50},
      {"quiesce another code", {{"19", 0, "19", "SEQ(I(80),S('broken'))", ""}}, {"-op", "quiesce", "-rc", "o=x"},
       kAnon + xop("19", "{1,'o=x'}"), "", "Operation failed with result code 80. Details: broken\n", 80},
      {"quiesce undecodable", {{"19", 0, "19", "SEQ(S('x'))", ""}}, {"-op", "quiesce", "-rc", "o=x"},
       kAnon + xop("19", "{1,'o=x'}"), "", "Ber_scanf failed", 84},
      {"repltopology done with details, no proxy control", {topo(0, "pushed", "")},
       {"-y", "dn:cn=p", "-op", "repltopology", "-rc", "o=x", "-timeout", "5", "-ra", "cn=agr"},
       kAnon + xop("54", "{'o=x',5,'cn=agr'}"), "\nOperation completed successfully. Details: pushed\n", "", 0},
      {"repltopology 85 with details", {topo(85, "slow", "")}, {"-op", "repltopology", "-rc", "o=x"},
       kAnon + xop("54", "{'o=x',0,''}"), "",
       "Operation failed on server s1.\nOperation did not complete within specified time. Details: slow\n", 85},
      {"repltopology unknown option", {}, {"-op", "repltopology", "-rc", "o=x", "-end"}, "", "",
       "\nUnsupported Extended Operation option: -end.\n\nThe usage for repltopology operation is : ", 89, true},
      {"controlreplerr show, the update as LDIF, no proxy control",
       {{"56", 0, "57", "SEQ(I(0),S('1'),S('" + ldif + "'))", "m"}},
       {"-y", "dn:cn=p", "-op", "controlreplerr", "-show", "5", "-ra", "cn=agr"}, kAnon + xop("56", "{2,'5','cn=agr'}"),
       "dn: cn=x\nchangetype: add\n" + kDone, "msg: m\n", 0},
      {"controlreplerr delete all", {{"56", 0, "57", "SEQ(I(0),S('4'),S(''))", ""}},
       {"-op", "controlreplerr", "-delete", "0", "-ra", "cn=agr"}, kAnon + xop("56", "{3,'0','cn=agr'}"), kDone, "",
       0},
      {"controlreplerr retry, 85", {{"56", 0, "57", "SEQ(I(85),S('0'),S(''))", ""}},
       {"-op", "controlreplerr", "-retry", "12", "-ra", "cn=agr"}, kAnon + xop("56", "{1,'12','cn=agr'}"), "",
       "Operation did not complete within specified time.\n", 85},
      {"controlreplerr another reply name", {{"56", 0, "55", "SEQ(I(0),S('0'),S(''))", ""}},
       {"-op", "controlreplerr", "-retry", "12", "-ra", "cn=agr"}, kAnon + xop("56", "{1,'12','cn=agr'}"), "",
       "Unexpected extended response: 1.3.6.1.4.1.32473.1.12.55.\n", 0},
      {"controlreplerr without a reply value", {{"56", 0, "57", "", ""}},
       {"-op", "controlreplerr", "-retry", "12", "-ra", "cn=agr"}, kAnon + xop("56", "{1,'12','cn=agr'}"), "",
       "No extended response data received.\n", 84},
      {"controlreplerr -show 0", {}, {"-op", "controlreplerr", "-show", "0", "-ra", "cn=agr"}, "", "",
       "\nMust provide a specific failure ID with the -show option.\n\nThe usage for controlreplerr operation is : ", 89,
       true},
      {"controlreplerr -retry with -delete", {}, {"-op", "controlreplerr", "-retry", "1", "-delete", "2"}, "", "",
       "\nThe usage for controlreplerr operation is : ", 89, true},
      // A mistyped ID would read as 0, which addresses every failure.
      {"controlreplerr a non-numeric ID", {}, {"-op", "controlreplerr", "-delete", "abc", "-ra", "cn=agr"}, "", "",
       "\nThe usage for controlreplerr operation is : ", 89, true},
      {"controlreplerr without an option", {}, {"-op", "controlreplerr"}, "", "",
       "\nMust provide an option.\n\nThe usage for controlreplerr operation is : ", 89, true},
      {"controlreplerr without -ra", {}, {"-op", "controlreplerr", "-show", "3"}, "", "",
       "\nMust provide a replication agreement DN.\n\nThe usage for controlreplerr operation is : ", 89, true},
      {"fullRepl is no operation", {}, {"-op", "fullRepl"}, "", "",
       "\nUnsupported Extended Operation option: fullRepl.\n\nxoprequest tool is used", 89, true},
  };
  for (const Case& c : cases) {
    std::string log;
    Outcome o = run(c.replies, c.args, &log);
    check(c, o, log);
  }
}

// The connection and bind options against the peer: the bind it saw, the
// proxied-authorisation control, a refused password, the prompt.
TEST_F(XopPeer, BindAndRequestControls) {
  // Serves most of the runs in this test, because what matters here is the bind and the request.
  // The operation is merely a carrier for them.
  const Reply values{"44", 0, "45", "SEQ(S('x'),S('y'))", ""};
  const std::string listed = "Attribute values are :\nx \ny \n";
  std::string log;
  Outcome o = run({values}, {"-D", "cn=admin", "-w", "secret", "-y", "dn:cn=proxied,o=x", "-op", "uniqueattr", "-a", "cn"},
                  &log);
  // The control is logged on the request's own line, before the newline that xop adds, so it is
  // passed as part of the value. Its OID is that of the LDAP proxied authorization control,
  // followed by T and the identity taken from -y.
  EXPECT_EQ(log, "bind 'cn=admin' 'secret'\n" + xop("44", "{'cn'} ctl=2.16.840.1.113730.3.4.18:T:'dn:cn=proxied,o=x'"));
  EXPECT_EQ(o.out, listed);
  EXPECT_EQ(o.status, 0);

  // The password "wrong" is the one the peer refuses in these tests. The log must then end with
  // the bind, with no request after it, and 49 is LDAP's code for invalid credentials. run
  // overwrites the log string, so it can be reused without clearing.
  o = run({values}, {"-D", "cn=admin", "-w", "wrong", "-op", "uniqueattr", "-a", "cn"}, &log);
  EXPECT_EQ(log, "bind 'cn=admin' 'wrong'\n");
  EXPECT_EQ(o.err, "ldap_simple_bind: Invalid credentials\n");
  EXPECT_EQ(o.status, 49);

  // -w ? reads the line from standard input (no terminal here).
  o = run({values}, {"-D", "cn=admin", "-w", "?", "-op", "uniqueattr", "-a", "cn"}, &log, "typed pw\n");
  // The newline that ends the typed line is not part of the password, but the blank inside it is
  // kept. The prompt itself appears on standard output, ahead of the operation's result.
  EXPECT_EQ(log, "bind 'cn=admin' 'typed pw'\n" + xop("44", "{'cn'}"));
  EXPECT_EQ(o.out, "Enter password ==> \n" + listed);
  // A line of 254 characters keeps them all.
  const std::string longPw(254, 'p');
  o = run({values}, {"-D", "cn=admin", "-w", "?", "-op", "uniqueattr", "-a", "cn"}, &log, longPw + "\n");
  EXPECT_EQ(log, "bind 'cn=admin' '" + longPw + "'\n" + xop("44", "{'cn'}"));

  // Verbose mode traces the calls and shows no password.
  o = run({values}, {"-v", "-D", "cn=admin", "-w", "secret", "-op", "uniqueattr", "-a", "cn"}, &log);
  EXPECT_NE(o.out.find("ldap_simple_bind_s( ld, cn=admin, ***** )\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("ber_printf(ber, \"{s}\",cn)\n"), std::string::npos) << o.out;
  // Searches the whole of standard output, so the password chosen for this run must be a word that
  // the trace would not contain for another reason.
  EXPECT_EQ(o.out.find("secret"), std::string::npos) << o.out;
  EXPECT_EQ(o.status, 0);

  // Texts of the command line go out in UTF-8 and come back in the local
  // character set; the request and reply values themselves stay as they are.
  o = run({{"44", 0, "45", "SEQ(S('caf\\u00e9'))", ""}},
          {"-C", "ISO-8859-1", "-D", "cn=Fran\xe7ois", "-w", "x", "-op", "uniqueattr", "-a", "r\xe9sum\xe9"}, &log);
  // In ISO-8859-1 the byte e7 is one character, which becomes the two UTF-8 bytes c3 a7; e9
  // likewise becomes c3 a9. The log spells such bytes as text, hence the doubled backslashes. When
  // editing the arguments, remember that a C++ hex escape swallows every hex digit after it: here
  // o and s end the escapes.
  EXPECT_EQ(log, "bind 'cn=Fran\\xc3\\xa7ois' 'x'\n" + xop("44", "{'r\\xc3\\xa9sum\\xc3\\xa9'}"));
  // The way back: the accented letter in the reply is printed as the single byte e9 of the local
  // character set, not as its UTF-8 form.
  EXPECT_EQ(o.out, "Attribute values are :\ncaf\xe9 \n");
  EXPECT_EQ(o.status, 0);

  // A character set the library does not know ends before the bind.
  o = run({values}, {"-C", "NO-SUCH-SET", "-op", "uniqueattr", "-a", "cn"}, &log);
  EXPECT_EQ(log, "");
  EXPECT_EQ(o.err, "Unsupported charset NO-SUCH-SET\n");
  EXPECT_EQ(o.status, 89);
}

// tracecmd: the server trace request's "{iis}" (trace, debug level, output
// file) to the directory server's port and the trace-facility request's
// "{es}" to the daemon's, the facility's first; the texts and exit codes.
TEST_F(XopPeer, TracecmdRequests) {
  // The request expected for "start" with level 0x10: 1 for start, 16 for the level and an empty
  // output file name. It occurs alone and after a facility request, so it is kept apart from the
  // bind.
  const std::string trace = xop("40", "{1,16,''}");
  const Reply traced{"40", 0, "42", "SEQ(S('trace on'))", ""};
  const Reply facility{"41", 0, "43", "SEQ(I(0),S('facility output'))", ""};
  // The two success texts go to standard output, as does the facility's own answer, while the
  // server's trace text in "returned" goes to standard error. The cases depend on this split.
  const std::string ok = "Extended operation for dynamic trace request succeeded.\n";
  const std::string facilityOk = "Extended operation for trace facility request succeeded.\n";
  const std::string returned = "Dynamic trace operation returned:\ntrace on\n";
  // -p names the directory server's port and -a the daemon's. Both point at the one peer, so both
  // requests land in a single log and their order can be checked; each comes with its own bind.
  const std::vector<std::string> at = {"-h", "127.0.0.1", "-p", port_, "-a", port_, "-D", "cn=root", "-w", "pw"};
  const std::string bind = "bind 'cn=root' 'pw'\n";
  // Copies the common options and appends the case's own, leaving the shared list unchanged for
  // the next case.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = at;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // A part that was not given travels as -1: without -t the first number is -1, and "ff" without a
  // 0x prefix leaves the level at -1. Words after -- are joined with a blank before each, so "-m 1
  // -p x" is sent with a leading blank. A refused facility request ends the run before request 40.
  // Usage errors of this tool exit with 1, not with 89 as for xoprequest.
  const std::vector<Case> cases = {
      {"-t START -m 0x10", {traced}, with({"-t", "START", "-m", "0x10"}), bind + trace, ok, returned, 0},
      {"-m 65535 -o file", {traced}, with({"-m", "65535", "-o", "/tmp/out"}), bind + xop("40", "{-1,65535,'/tmp/out'}"),
       ok, returned, 0},
      {"-m ff leaves -1, -t stop", {traced}, with({"-m", "ff", "-t", "stop"}), bind + xop("40", "{0,-1,''}"), ok,
       returned, 0},
      {"an empty reply text is not shown", {{"40", 0, "42", "SEQ(S(''))", ""}}, with({"-t", "stop"}),
       bind + xop("40", "{0,-1,''}"), ok, "", 0},
      {"server trace refused", {{"40", 53, "", "", ""}}, with({"-t", "start"}), bind + xop("40", "{1,-1,''}"), "",
       "Extended operation for dynamic trace request failed.\nDSA is unwilling to perform.\n", 53},
      {"facility first, then server trace", {facility, traced}, with({"-t", "start", "-m", "0x10", "-l", "dump"}),
       bind + xop("41", "{e6,''}") + bind + trace,
       facilityOk + "Trace facility operation returned 0\nfacility output\n" + ok, returned, 0},
      {"facility options after --", {facility}, with({"-l", "on", "--", "-m", "1", "-p", "x"}),
       bind + xop("41", "{e1,' -m 1 -p x'}"),
       "traceFacilityArgs=[ -m]\ntraceFacilityArgs=[ -m 1]\ntraceFacilityArgs=[ -m 1 -p]\n"
       "traceFacilityArgs=[ -m 1 -p x]\n" + facilityOk + "Trace facility operation returned 0\nfacility output\n",
       "", 0},
      {"a failed facility request ends the run", {{"41", 53, "43", "", ""}, traced}, with({"-l", "INFO", "-t", "start"}),
       bind + xop("41", "{e5,''}"), "",
       "Extended operation for trace facility request failed.\nDSA is unwilling to perform.\n", 53},
      {"a wrong password", {traced}, {"-h", "127.0.0.1", "-p", port_, "-D", "cn=root", "-w", "wrong", "-t", "start"},
       "bind 'cn=root' 'wrong'\n", "", "Invalid credentials.\n", 49},
      {"no request", {}, with({}), "", "", "You must specify an option for server trace or the LDAP trace facility.\n",
       1, true},
      {"-t on", {}, with({"-t", "on"}), "", "", "Invalid trace option\n", 1, true},
      {"-l bogus", {}, with({"-l", "bogus"}), "", "", "Invalid trace facility option\n", 1, true},
      {"a word without --", {}, with({"-t", "start", "extra"}), "", "", "\nUsage: tracecmd", 1, true},
  };
  for (const Case& c : cases) {
    std::string log;
    Outcome o = runOther(WEV_TRACECMD, c.replies, c.args, &log);
    check(c, o, log);
  }
}

// servctl: the server-control request "{is}" (command code, the server
// options after the command) and what each answer prints and returns.
TEST_F(XopPeer, ServctlRequests) {
  const std::vector<std::string> at = {"-h", "127.0.0.1", "-p", port_, "-D", "cn=root", "-w", "pw"};
  const std::string bind = "bind 'cn=root' 'pw'\n";
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = at;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Answers any command with the given state and no text. The meaning of the number depends on the
  // command: 0 is success for start and stop, and a running server for status.
  auto status = [](int n) { return Reply{"26", 0, "27", "SEQ(I(" + std::to_string(n) + "),S(''))", ""}; };
  // start, stop, restart, status and admstop are sent as 0 to 4, whatever the case of the word.
  // Messages go to standard error. statusreturn passes the state on as exit status, so 7 exits
  // with 7, while a failed start or restart exits with 0. For admstop, losing the daemon is the
  // success and an answer is the failure. In the last case " -- " and 510 letters make 514
  // characters, over the limit of 511.
  const std::vector<Case> cases = {
      {"start with server options", {status(0)}, with({"start", "--", "-a", "-n"}), bind + xop("26", "{0,' -- -a -n'}"),
       "", "Start operation succeeded\n", 0},
      {"start refused by the daemon's status", {{"26", 0, "27", "SEQ(I(4),S('see log'))", ""}}, with({"start"}),
       bind + xop("26", "{0,''}"), "", "Start request failed; return code was 4\n", 0},
      {"stop", {status(0)}, with({"stop"}), bind + xop("26", "{1,''}"), "", "orvslapd server is stopped\n", 0},
      {"restart failed", {status(3)}, with({"ReStart"}), bind + xop("26", "{2,''}"), "",
       "Restart request failed; return code was 3\n", 0},
      {"STATUS running", {status(0)}, with({"STATUS"}), bind + xop("26", "{3,''}"), "",
       "orvslapd process is running.\n", 0},
      {"statusreturn starting", {status(1)}, with({"statusreturn"}), bind + xop("26", "{3,''}"), "",
       "orvslapd process is starting.\n", 1},
      {"statusreturn stopped", {status(2)}, with({"statusreturn"}), bind + xop("26", "{3,''}"), "",
       "orvslapd process is not running.\n", 2},
      {"statusreturn of an unknown state", {status(7)}, with({"statusreturn"}), bind + xop("26", "{3,''}"), "",
       "Return code 7 unknown\n", 7},
      // The library hands out no reply value of a failed result.
      {"statusreturn of a failed operation", {{"26", 53, "27", "SEQ(I(0),S('busy'))", ""}}, with({"statusreturn"}),
       bind + xop("26", "{3,''}"), "", "Operation failed: rc=53 DSA is unwilling to perform\n", 2},
      {"admstop: the daemon goes without an answer", {{"26", -1, "", "", ""}}, with({"admstop"}),
       bind + xop("26", "{4,''}"), "", "Admin stop operation succeeded\n", 0},
      {"admstop answered: the daemon stayed", {status(0)}, with({"admstop"}), bind + xop("26", "{4,''}"), "",
       "Operation failed. See orvslapd.log\n", 1},
      {"a wrong password", {status(0)}, {"-h", "127.0.0.1", "-p", port_, "-w", "wrong", "status"},
       "bind '' 'wrong'\n", "", "Invalid credentials.\n", 49},
      {"an unknown command", {}, with({"begin"}), "", "", "Invalid command to slapd\n\nUsage: servctl", 89, true},
      {"no command", {}, with({}), "", "", "You must specify a command\n\nUsage: servctl", 89, true},
      {"-h and -H", {}, {"-h", "a", "-H", "b", "status"}, "", "",
       "The adminsvcd hostname is specified more than once.\n\nUsage:", 89, true},
      {"-d and -D", {}, {"-d", "a", "-D", "b", "status"}, "", "", "The bind DN is specified more than once.\n", 89, true},
      {"port abc", {}, {"-p", "abc", "status"}, "", "", "Invalid port value.\n\nUsage:", 89, true},
      {"port 0", {}, {"-p", "0", "status"}, "", "", "Invalid port value.\n", 89, true},
      {"-Y after -Z", {}, {"-Z", "-Y", "status"}, "", "", "Cannot use both SSL and TLS at the same time.\n", 89, true},
      {"-? among others", {}, {"-?", "status"}, "", "", "\nUsage: servctl", 89, true},
      {"-? alone", {}, {"-?"}, "", "", "\nUsage: servctl", 0, true},
      {"an unknown option", {}, {"-q", "status"}, "", "", "", 89, true},
      {"options text over 511 characters", {}, with({"start", "--", std::string(510, 'a')}), "", "",
       "The orvslapd options are longer than 511 characters.\n", 89, true},
  };
  for (const Case& c : cases) {
    std::string log;
    Outcome o = runOther(WEV_SERVCTL, c.replies, c.args, &log);
    check(c, o, log);
  }
  // 510 characters and the blanks before them make 511: sent whole.
  std::string log;
  // One blank and 509 letters give an options text of 510 characters, which is within the limit.
  // The log comparison below shows that it reaches the peer uncut, with the blank still in front.
  Outcome o = runOther(WEV_SERVCTL, {status(0)}, with({"start", std::string(509, 'a')}), &log);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(log, bind + xop("26", "{0,' " + std::string(509, 'a') + "'}"));
}

}  // namespace
