/*
 * print_test.cpp - printing and logging messages: classes and the mask,
 * quiet mode, the error log with its stamp and count, clearing logs, the
 * call-level interface log, free-text log lines, bounded copies, inserts
 * converted to an ISO 8859-1 locale, and many threads printing at once.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/catmsg/tests/catmsg_test_env.h"

namespace {

using namespace catmsgtest;

// The full text of message 2 with the insert "x.cat", final newline included. It can be compared
// with terminal output as it stands, while lines from readLines need the newline put back first.
constexpr const char kCannotOpen[] = "QMZCAT002E Cannot open message catalog file x.cat.\n";

// Each test does its printing in a child and then, in most cases, the parent reads back what was
// left in the error log or in the captured standard error. Tests that compare terminal output
// print "--" after start(), so that whatever start-up reported lies above the marker and is cut
// off before comparing.
class Printing : public CatmsgTest {
protected:
  std::string log() const { return dir_.file("error.log"); }
  // Starts the library and reports nothing about catalogs: the test
  // catalogs are absent on purpose, and that is said once, here.
  void start() const {
    InitPrintMessage();
    getmessage(1, 1, 1);
    getmessage(1, 7, 1);
  }
};

TEST_F(Printing, ClassesMaskLogAndCount) {
  runInChild(
      [this] {
        start();
        fprintf(stderr, "--\n");
        write_g_errorFile(log().c_str());
        // The second argument is the message class. A class missing from the mask is dropped
        // before the log, so the count stays 0.
        PrintMessage(1, 2, 2, "x.cat"); // class 2 is off by default
        EXPECT_EQ(getNumErrorLogMessages(), 0);
        PrintMessage(1, 1, 2, "x.cat");
        PrintMessage(1, 8, 2, "x.cat");
        EXPECT_EQ(getNumErrorLogMessages(), 2);
        // 9 | 16 is 25, the bits of classes 1, 8 and 16. It keeps the two classes already in use
        // and adds 16.
        write_ldap_syslog(9 | 16);
        PrintMessage(1, 16, 2, "x.cat"); // the log only
        EXPECT_EQ(getNumErrorLogMessages(), 3);
        write_g_errorFile(nullptr);
        PrintMessage(1, 1, 2, "x.cat"); // the terminal only, not counted
        EXPECT_EQ(getNumErrorLogMessages(), 3);
      },
      err_file());
  const std::string all = err();
  // Three copies, from class 1, class 8 and the class 1 message printed after the log path was
  // unset. Class 16 is absent here. The log also has three lines, but from a different set:
  // classes 1, 8 and 16.
  EXPECT_EQ(all.substr(all.find("--\n") + 3), std::string(kCannotOpen) + kCannotOpen + kCannotOpen);
  auto lines = readLines(log());
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string &l : lines) {
    std::string rest;
    ASSERT_TRUE(starts_with_stamp(l, &rest)) << l;
    EXPECT_EQ(rest + "\n", kCannotOpen);
  }
}

TEST_F(Printing, CommandLineQuietForceAndToFile) {
  runInChild(
      [this] {
        start();
        fprintf(stderr, "--\n");
        write_g_errorFile(log().c_str());
        setQuietMode(1);
        EXPECT_EQ(isQuietMode(), 1);
        // The last two numbers before the insert are the force and to-file switches. Each call has
        // its own insert, so the output shows which calls got through.
        PrintMessageCmdLine(1, 1, 2, 0, 0, "quiet.cat"); // nowhere
        PrintMessageCmdLine(1, 1, 2, 1, 0, "forced.cat"); // terminal
        PrintMessageCmdLine(1, 1, 2, 0, 1, "file.cat");   // log only
        setQuietMode(0);
        PrintMessageCmdLine(1, 1, 2, 0, 0, "loud.cat");   // terminal
        // Of the four calls only file.cat went to the log, so only that one is counted.
        EXPECT_EQ(getNumErrorLogMessages(), 1);
      },
      err_file());
  const std::string all = err();
  EXPECT_EQ(all.substr(all.find("--\n") + 3),
            "QMZCAT002E Cannot open message catalog file forced.cat.\n"
            "QMZCAT002E Cannot open message catalog file loud.cat.\n");
  auto lines = readLines(log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("file.cat"), std::string::npos);
}

TEST_F(Printing, ClearingLogs) {
  runInChild([this] {
    start();
    write_g_errorFile(log().c_str());
    PrintMessage(1, 1, 2, "a.cat");
    PrintMessage(1, 1, 2, "b.cat");
    EXPECT_EQ(getNumErrorLogMessages(), 2);
    write_ldap_syslog(1); // class 8 off: nothing is cleared, the count stays
    // The result is 0 even though nothing is cleared, so the file and the count have to be checked
    // separately.
    EXPECT_EQ(ClearMessage(1), 0);
    EXPECT_EQ(readLines(log()).size(), 2u);
    EXPECT_EQ(getNumErrorLogMessages(), 2);
    // 9 is 1 | 8, which turns class 8 back on; now the clear takes effect.
    write_ldap_syslog(9);
    EXPECT_EQ(ClearMessage(1), 0);
    auto lines = readLines(log());
    ASSERT_EQ(lines.size(), 1u);
    std::string rest;
    ASSERT_TRUE(starts_with_stamp(lines[0], &rest));
    EXPECT_EQ(rest, "QMZCOM017W Log file cleared.");
    // The "Log file cleared." line is in the file but is not counted.
    EXPECT_EQ(getNumErrorLogMessages(), 0);
    // 1 and 2 select the error log and the call-level log; a number that selects neither gives 80.
    EXPECT_EQ(ClearMessage(3), 80);
    // A link in the log's place is not followed to the file it names.
    const std::string target = dir_.file("precious"), link = dir_.file("link.log");
    writeText(target, "kept\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(ClearLogFile(link.c_str()), 80);
    EXPECT_EQ(readFile(target), "kept\n");
    // A null path has its own result, 1, while a path that cannot be opened gives 80.
    EXPECT_EQ(ClearLogFile(nullptr), 1);
    EXPECT_EQ(ClearLogFile((dir_.path + "/no/such/dir/log").c_str()), 80);
  });
}

TEST_F(Printing, CallLevelInterfaceLog) {
  const std::string cli = dir_.file("cli.log");
  runInChild([&] {
    start();
    logCLIError("pre: ", -911, "40001XYZ", "deadlock");
    EXPECT_EQ(getNumCliLogMessages(), 0); // no path: nothing written
    write_g_cliErrorFile(cli.c_str());
    logCLIError("pre: ", -911, "40001XYZ", "deadlock");
    // The message text holds conversions on purpose: read as a format, %s and %n would use
    // arguments that were never passed.
    logCLIError("", 0, "", "%s%n");
    EXPECT_EQ(getNumCliLogMessages(), 2);
    EXPECT_EQ(ClearMessage(2), 0);
    EXPECT_EQ(getNumCliLogMessages(), 0);
  });
  auto lines = readLines(cli);
  ASSERT_EQ(lines.size(), 1u); // cleared: only the stamp line is left
  std::string rest;
  EXPECT_TRUE(starts_with_stamp(lines[0], &rest));
  // Before the clear, the lines had no stamp.
  runInChild([&] {
    start();
    write_g_cliErrorFile(cli.c_str());
    ClearMessage(2);
    // Removing the file after the clear gets rid of the stamped line, so the file made by the next
    // call holds that call's text alone and can be compared whole.
    std::remove(cli.c_str());
    logCLIError("pre: ", -911, "40001XYZ", "deadlock");
  });
  // The state is cut to five characters: "40001XYZ" is written as "40001".
  EXPECT_EQ(readFile(cli), "pre: native retcode = -911; state = \"40001\"; message = \"deadlock\"\n");
}

TEST_F(Printing, LogErrorPrintsThePrefixAsData) {
  runInChild([this] {
    start();
    write_g_errorFile(log().c_str());
    // Class 2 is off, so nothing is written and the result is -1, the same as for the call below
    // that has no log path.
    EXPECT_EQ(LogError(2, "p", "not %1$s\n", "enabled"), -1);
    EXPECT_EQ(LogError(1, "%s%n%p", "value %1$d of %2$s\n", 7, "seven"), 0);
    EXPECT_EQ(getNumErrorLogMessages(), 0); // free text is not counted
    write_g_errorFile(nullptr);
    EXPECT_EQ(LogError(1, "p", "x\n"), -1);
  });
  auto lines = readLines(log());
  ASSERT_EQ(lines.size(), 1u);
  std::string rest;
  ASSERT_TRUE(starts_with_stamp(lines[0], &rest));
  // The prefix comes out unchanged, followed by ": ", while the numbered conversions in the format
  // are filled in.
  EXPECT_EQ(rest, "%s%n%p: value 7 of seven");
}

TEST_F(Printing, GetPrintedMessageKeepsWhatFits) {
  runInChild([this] {
    start();
    char buf[10];
    // Filling the buffer first makes a missing terminator show up, since no zero byte is there by
    // chance.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(getPrintedMessage(buf, sizeof buf, 1, 0, 2, "file.cat"), 0);
    // Ten bytes hold nine characters and the terminator, so the text stops after "QMZCAT002". The
    // call still returns 0 when it cuts.
    EXPECT_STREQ(buf, "QMZCAT002");
    char big[128];
    getPrintedMessage(big, sizeof big, 1, 0, 1, 42);
    EXPECT_STREQ(big, "QMZCAT001E Requested message number 42 beyond bounds of internal table.\n");
  });
}

// Messages whose text leaves the first argument out print with the rest.
TEST_F(Printing, AnArgumentTheTextLeavesOutIsSteppedOver) {
  runInChild(
      [this] {
        start();
        // start() does not ask for anything from 5, which this test prints from, so it is asked
        // for here, above the marker.
        getmessage(1, 5, 1);
        fprintf(stderr, "--\n");
        char big[160];
        // "o=sample" has no place in the text. The host and port must still be taken from the
        // second and third arguments, not moved up by one.
        getPrintedMessage(big, sizeof big, 5, 0, 69, "o=sample", "hostB", 1389);
        EXPECT_STREQ(big, "QMZRPL069I Propagation of replication topology entries to host hostB port 1389 finished "
                          "successfully.\n");
        PrintMessage(5, 1, 70, "o=sample", "hostC", 2389);
      },
      err_file());
  const std::string all = err();
  EXPECT_EQ(all.substr(all.find("--\n") + 3),
            "QMZRPL070E Propagation of replication topology entries to host hostC port 2389 failed.\n");
}

TEST_F(Printing, InsertsAreConvertedToAnIso88591Locale) {
  // Set before the child starts, so that the child already has this locale when it initialises the
  // library.
  setenv("LANG", "en_US.ISO-8859-1", 1);
  runInChild(
      [this] {
        start();
        fprintf(stderr, "--\n");
        // The literal is split because "e" is a hex digit and would otherwise be read as part of
        // the \x9f escape. The two-byte sequences c3 bc and c3 9f become the single bytes fc and
        // df.
        PrintMessage(1, 1, 2, "Gr\xc3\xbc\xc3\x9f" "e.cat");
        // All three bytes of the character become one "?", not one for each byte.
        PrintMessage(1, 1, 2, "\xe2\x82\xac.cat"); // no euro sign in Latin-1
        char *alone = xlate_utf8_to_localcp("\xc3\xa9t\xc3\xa9");
        ASSERT_NE(alone, nullptr);
        EXPECT_STREQ(alone, "\xe9t\xe9");
        // The converted text is allocated for the caller, who frees it.
        std::free(alone);
      },
      err_file());
  const std::string all = err();
  EXPECT_EQ(all.substr(all.find("--\n") + 3),
            "QMZCAT002E Cannot open message catalog file Gr\xfc\xdf" "e.cat.\n"
            "QMZCAT002E Cannot open message catalog file ?.cat.\n");
}

TEST_F(Printing, ManyThreadsPrintWholeLines) {
  constexpr int kThreads = 8, kEach = 100;
  runInChild(
      [this] {
        start();
        write_g_errorFile(log().c_str());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
          threads.emplace_back([t] {
            const std::string insert = "thread" + std::to_string(t) + ".cat";
            for (int k = 0; k < kEach; ++k) PrintMessage(1, 8, 2, insert.c_str());
          });
        for (auto &th : threads) th.join();
        // Read after all joins, the count must be exactly 8 * 100 = 800; a lost update would leave
        // it lower.
        EXPECT_EQ(getNumErrorLogMessages(), kThreads * kEach);
      },
      err_file());
  auto lines = readLines(log());
  // Lines run together would lower this number, and one broken in two would fail the stamp check
  // below.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  for (const std::string &l : lines) {
    std::string rest;
    ASSERT_TRUE(starts_with_stamp(l, &rest)) << l;
    // rfind with position 0 can match only at the start, so this is a prefix test. It stops before
    // the thread number, as the order of the threads is not fixed.
    EXPECT_EQ(rest.rfind("QMZCAT002E Cannot open message catalog file thread", 0), 0u) << l;
  }
}

} // namespace
