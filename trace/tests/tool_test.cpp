// tracectl's command line: messages, usage texts and exit codes of every
// subcommand, against a live trace in a private IPC namespace.
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "trace/tests/trace_fixture.h"

namespace tracetest {
namespace {

// Builds what the tool prints for a usage error: the message, a blank line, then the usage text.
// Without a message only the usage remains. The texts come from the message table itself, so the
// tests pin which message appears, not its wording.
std::string usageText(int id, int msg = -1) {
  std::string s;
  if (msg >= 0) s = std::string(trcMsgGet(msg)) + "\n\n";
  return s + trcMsgGet(id) + "\n";
}

std::string line(int msg) { return std::string(trcMsgGet(msg)) + "\n"; }

class Tracectl : public TraceTest {};

TEST_F(Tracectl, CommandLineErrorsWithoutATrace) {
  sandboxed([&] {
    struct Case { std::vector<std::string> args; int status; std::string out; };
    // No case here starts a trace, so they do not depend on each other. Arguments are judged
    // before the trace is looked for: "chg -q" gets the usage text with message 102, while the
    // well-formed "chg -m 3" gets as far as message 204.
    const Case cases[] = {
        {{}, 1, usageText(0)},
        {{"help"}, 1, usageText(0)},
        {{"bogus"}, 1, usageText(0, 102)},
        {{"off"}, 1, line(200)},
        {{"off", "help"}, 1, usageText(7)},
        {{"clr"}, 1, line(201)},
        {{"CLEAR", "x"}, 1, usageText(2)},
        {{"chg"}, 1, usageText(1)},
        {{"chg", "-m", "3"}, 1, line(204)},
        {{"chg", "-q"}, 1, usageText(1, 102)},
        {{"dmp"}, 1, usageText(3)},
        {{"dmp", "dump.trc"}, 1, line(203)},
        {{"inf"}, 1, line(202)},
        {{"inf", "a", "b", "c"}, 1, usageText(6, 100)},
        {{"fmt"}, 1, line(202)},
        {{"flw", "-"}, 1, line(202)},
        {{"web_buffer_info"}, 1, "N|"},
        {{"on", "-l", "1000"}, 1, usageText(8, 106)},
        {{"on", "-p", "12.3"}, 1, usageText(8, 108)},
        {{"on", "-c", "x"}, 1, usageText(8, 109)},
        {{"on", "-rc", "0"}, 1, usageText(8, 110)},
        {{"on", "-e", "0"}, 1, usageText(8, 104)},
        {{"on", "-e", "-2"}, 1, usageText(8, 104)},
        {{"on", "-r", "32769"}, 1, usageText(8, 105)},
        {{"on", "-this", "p"}, 1, usageText(8, 118)},
        {{"on", "-f", std::string(256, 'f')}, 1, usageText(8, 114)},
        {{"on", "-n", "-i"}, 1, usageText(8, 115)},
        {{"on", "-n", "-l", "65536"}, 1, usageText(8, 116)},
        {{"on", "-mmio", "-f", "x"}, 1, usageText(8, 419)},
        {{"on", "-mmio", "-l", "0"}, 1, usageText(8, 116)},
        {{"on", "-m", "1..2"}, 1, usageText(8, 103)},
        {{"on", "-crash", "9"}, 1, usageText(8, 117)},
        {{"on", "-pause_attrib", "-2"}, 1, usageText(8, 424)},
        {{"on", "-m"}, 1, usageText(8, 101)},
        {{"on", "-x"}, 1, usageText(8, 102)},
        {{"fmt", "-x", "a"}, 1, usageText(5, 111)},
        {{"fmt", "-x", "a-2"}, 1, usageText(5, 112)},
        {{"fmt", "-x", "2-b"}, 1, usageText(5, 113)},
        {{"fmt", "-this", "1"}, 1, usageText(5, 102)},
        {{"fmt", "a", "b", "c"}, 1, usageText(5, 100)},
        {{"flw", "-p", "1.2"}, 1, usageText(4, 108)},
        {{"flw", "-j"}, 1, usageText(4, 102)},
    };
    for (const Case& c : cases) {
      ToolResult r = runTool(c.args);
      // Names the failing case by its subcommand and first argument.
      std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out, c.out) << what;
    }
    // A dump without a trace must fail before it creates its file. The relative name works because
    // sandboxed() changes into the test's directory, which the tool inherits.
    EXPECT_NE(access("dump.trc", F_OK), 0);
  });
}

TEST_F(Tracectl, OnOffAndSizes) {
  sandboxed([&] {
    // 100000 bytes lie between one and two units of 65536, and inf below shows 65536: the size is
    // rounded down.
    ToolResult r = runTool({"on", "-l", "100000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Trace is turned on\n");
    r = runTool({"inf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Trace buffer size       : 65536 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Records to keep         : last\n"), std::string::npos);
    EXPECT_NE(r.out.find("Trace destination       : shared memory\n"), std::string::npos);
    // Subcommands are accepted in capitals too. A second "on" has an exit code of its own, 123,
    // apart from the 1 of other errors.
    r = runTool({"ON"});
    EXPECT_EQ(r.status, 123);
    EXPECT_EQ(r.out, line(205));
    r = runTool({"off"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Trace is turned off\n");

    // Here -l is followed by another option, so it has no size and the buffer gets 1048576 bytes,
    // as with a plain "on". For -e, -1 means no limit; -c takes hex, so 0x10 shows as 16; and the
    // neighbours 32 and 33 in the mask are shown as the range 32-33, with stars for the parts not
    // given.
    r = runTool({"on", "-l", "-t", "-e", "-1", "-p", "77", "-c", "0x10", "-rc", "-5", "-debug", "-m", "3.32,33"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Must come after "on", since it is the running trace whose header takes the level that inf
    // lists as product 2. The name there is a question mark because no format files are loaded.
    trcInit();  // registers the buffer library's level in slot 2
    r = runTool({"inf"});
    const char* expected[] = {
        "Trace buffer size       : 1048576 bytes\n", "Max severe errors       : infinite\n",
        "pid.tid to trace        : 77\n",           "cpid    to trace        : 16\n",
        "Treat this rc as sys err: -5 (0xfffffffb)\n", "Trace data pointer check: yes\n",
        "Mask                    : 3.32-33.*.*.*.*\n", "Version prod   2        :    6.0.0  (? )\n"};
    for (const char* e : expected) EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
    EXPECT_EQ(runTool({"off"}).status, 0);

    // A native trace keeps no records here: nothing to format, clear or dump.
  ASSERT_EQ(runTool({"on", "-n"}).status, 0);
  r = runTool({"inf"});
  EXPECT_NE(r.out.find("Trace destination       : native trace\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Records to keep"), std::string::npos);
  // Each of the three commands refuses with its own message, different from the ones for a trace
  // that is off.
  EXPECT_EQ(runTool({"fmt"}).out, line(207));
  EXPECT_EQ(runTool({"clr"}).out, line(206));
  EXPECT_EQ(runTool({"dmp", "n.trc"}).out, line(208));
  EXPECT_EQ(runTool({"off"}).status, 0);

  r = runTool({"on", "-i", "131072"});
    EXPECT_EQ(r.status, 0);
    r = runTool({"web_buffer_info"});
    // With -i the second field is T, where a plain "on" gives W. The last two fields are the bytes
    // used and the number of records.
    EXPECT_EQ(r.out, "Y|T|N|0|0|");
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

TEST_F(Tracectl, WebBufferInfoAndClear) {
  sandboxed([&] {
    ASSERT_EQ(runTool({"on"}).status, 0);
    ToolResult r = runTool({"web_buffer_info"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Y|W|N|0|0|");
    // Attaches the test process itself, so that writeText puts its records into the trace the tool
    // just started. Attaching adds no record, as the count of 3 below shows.
    trcInit();
    for (int i = 0; i < 3; ++i) writeText(0x03400000, 0x3E040100, "0123456789");
    r = runTool({"web_buffer_info"});
    // A record takes 44 bytes plus 10 of text, 54, rounded up to 56; three of them make 168.
    EXPECT_EQ(r.out, "Y|W|N|168|3|");
    r = runTool({"clr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Clearing empties the buffer but leaves the trace on: the first field is still Y.
    EXPECT_EQ(runTool({"web_buffer_info"}).out, "Y|W|N|0|0|");
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

TEST_F(Tracectl, ChgKeepsWhatItDoesNotName) {
  sandboxed([&] {
    ASSERT_EQ(runTool({"on", "-p", "5", "-e", "3"}).status, 0);
    // Only the mask is named, so the pid filter and the error limit given to "on" must come
    // through unchanged.
    ToolResult r = runTool({"chg", "-m", "1.2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = runTool({"inf"});
    EXPECT_NE(r.out.find("Mask                    : 1.2.*.*.*.*\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pid.tid to trace        : 5\n"), std::string::npos);
    EXPECT_NE(r.out.find("Max severe errors       : 3\n"), std::string::npos);
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

TEST_F(Tracectl, ChgCrashMaskReachesNewProcesses) {
  sandboxed([&] {
    ASSERT_EQ(runTool({"on"}).status, 0);
    ASSERT_EQ(runTool({"chg", "-crash", "0.3.64.0.0"}).status, 0);
    // The child inherits the parent's trace state across fork, so it detaches and initialises
    // again to pick up the crash mask. Its record is 3.64, which the mask names.
    pid_t kid = forkChild([] {
      trcShmDetach();
      trcInit();
      writeText(0x03400000, 0x3E040100, "bye");
      return 0;
    });
    // The function would return 0, so a status of 100 shows that the process was ended before it
    // got there.
    EXPECT_EQ(waitChild(kid), 100);
    // "bye" takes 44 + 3 = 47 bytes, rounded up to 48. The second record, of 84 bytes, was not
    // written by the test.
    EXPECT_EQ(runTool({"web_buffer_info"}).out, "Y|W|N|" + std::to_string(48 + 84) + "|2|");
    EXPECT_EQ(runTool({"off"}).status, 0);
  });
}

TEST_F(Tracectl, DumpCreatesANewPrivateFile) {
  sandboxed([&] {
    ASSERT_EQ(runTool({"on"}).status, 0);
    trcInit();
    writeText(0x03400000, 0x3E040100, "in the dump");
    // A file that already exists must be refused with its contents untouched.
    writeFile(path("exists.trc"), "keep me");
    ToolResult r = runTool({"dmp", "exists.trc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, usageText(3, 119));
    EXPECT_EQ(readFile(path("exists.trc")), "keep me");
    // A symbolic link counts as existing as well; following it would overwrite the file it points
    // to.
    ASSERT_EQ(symlink(path("exists.trc").c_str(), path("link.trc").c_str()), 0);
    EXPECT_EQ(runTool({"dmp", "link.trc"}).status, 1);
    EXPECT_EQ(readFile(path("exists.trc")), "keep me");

    r = runTool({"dmp", "dump.trc"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    struct stat st;
    ASSERT_EQ(stat(path("dump.trc").c_str(), &st), 0);
    // 3000 bytes precede the buffer, whose size is the 1048576 of a plain "on".
    EXPECT_EQ(st.st_size, 3000 + 1048576);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // With the trace off, what inf and fmt print from here on can only come from the file.
    EXPECT_EQ(runTool({"off"}).status, 0);

    // The dump reads like the live trace.
    r = runTool({"inf", "dump.trc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Trace buffer size       : 1048576 bytes\n"), std::string::npos) << r.out;
    r = runTool({"fmt", "dump.trc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\tin the dump\n"), std::string::npos) << r.out;

    std::string bytes = readFile(path("dump.trc"));
    int32_t bad = 3005;
    // Puts 3005 into the four bytes at offset 8 and leaves the rest of the dump intact. The tool
    // then asks for another trc version, whereas a file that is no trace at all, below, is called
    // invalid.
    memcpy(&bytes[8], &bad, 4);
    writeFile(path("badsize.trc"), bytes);
    r = runTool({"inf", "badsize.trc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Use trc version \"1.00\" to format this file.\n");
    writeFile(path("text.trc"), "not a trace at all");
    r = runTool({"fmt", "text.trc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "text.trc is an invalid binary trace file.\n");
    r = runTool({"inf", "missing.trc"});
    EXPECT_EQ(r.out, "Could not open missing.trc in read mode.\n");
  });
}

}  // namespace
}  // namespace tracetest

namespace tracetest {
namespace {

class TracectlAccount : public TraceTest {};

// Run by root, "on" hands the trace to the service account; root writers
// still trust it, other users cannot reach it at all.
TEST_F(TracectlAccount, OnBelongsToTheServiceAccount) {
  sandboxed(
      [&] {
        // Changes only the sandbox's private copy of /etc. sandboxed() has removed any account of
        // this name, so useradd does not fail on a duplicate.
        ASSERT_EQ(system("useradd -r -M -U wevldap >/dev/null 2>&1"), 0);
        // mkdtemp made the directory accessible to root alone, and the trace file has to be
        // created there for the service account.
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        ToolResult r = runTool({"on", "-f", "f.trc"});
        ASSERT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(stat(path("f.trc").c_str(), &st), 0);
        uid_t svc = static_cast<uid_t>(get_uid("wevldap"));
        EXPECT_EQ(st.st_uid, svc);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        struct shmid_ds ds;
        // Size 0 and no flags look up the existing segment without ever creating one.
        ASSERT_EQ(shmctl(shmget(TRC_KEY, 0, 0), IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.uid, svc);
        // cuid is the segment's creator and cannot be changed later, so the segment must have been
        // created under the account's id, not handed over afterwards.
        EXPECT_EQ(ds.shm_perm.cuid, svc);

        trcInit();
        ASSERT_NE(trcPtr, nullptr);
        writeText(0x03400000, 0x3E040100, "root writes into the account's file");
        r = runTool({"fmt"});
        EXPECT_NE(r.out.find("\troot writes into the account's file\n"), std::string::npos) << r.out;

        // The attachment inherited through fork has to go first, or the child would still hold the
        // trace root attached. Then it gives up root and tries to attach anew. Status 2 means
        // setuid failed, 1 that the attach wrongly succeeded.
        pid_t stranger = forkChild([] {
          trcShmDetach();
          if (setuid(65534) != 0) return 2;
          return trcAttach(nullptr, -1, nullptr) == nullptr ? 0 : 1;
        });
        EXPECT_EQ(waitChild(stranger), 0);
        EXPECT_EQ(runTool({"off"}).status, 0);
      });
}

}  // namespace
}  // namespace tracetest
