// debug_output_test.cpp - the debug mask and its level table, debug lines
// and their prefix, the debug file, and the start-up from LDAP_DEBUG,
// LDAP_DEBUG_FILE and LDAP_DEBUG_TIME (each start-up case runs in its own
// child process, since the environment is read once per process).
//
// The test process itself never calls InitDebug, so that every child
// starts from a fresh start-up.

// GCC reports false uninitialised uses inside <regex> in sanitizer builds.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/debuglog/tests/child_process.h"
#include "support/include/debuglog.h"

using debuglogtest::readFile;
using debuglogtest::readLines;
using debuglogtest::writeText;
using debuglogtest::runInChild;
using debuglogtest::TempDir;

namespace {

// Drives the debug log through its calls and judges it by the text that reaches a file or standard
// error. Tests on the DebugToFile fixture set the mask directly and read the log back, while the
// start-up tests set environment variables in a forked child and call InitDebug there. Mask, time
// stamp flag and debug file are process-wide, so each test that changes them in the test process
// puts them back. The two patterns tell a line with a time stamp from one with the thread number
// only.
const std::regex kStampedLine(R"(^\d{3}:\d{2}:\d{2}:\d{2} T\d+ (.*)$)");
const std::regex kThreadOnlyLine(R"(^T\d+ (.*)$)");

// Sends the debug output of one test to a file and restores mask, time
// stamps and standard error afterwards.
class DebugToFile : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.file("debug.log");
    ASSERT_EQ(setDebugFileName(path.c_str()), 0);
  }
  void TearDown() override {
    setDebugFileName("stderr");
    write_ldap_debug(0);
    timeFlag = 1;
  }
  std::string log() const { return readFile(path); }
  TempDir dir;
  std::string path;
};

TEST(LevelMap, HoldsTheCategoryMasks) {
  // Entry i belongs to category i + 1. Most entries are a single bit; category 5 is 0x0001 |
  // 0x0008 = 0x0009, and category 18 is 0x8000 | 0x1000 = 0x9000.
  const unsigned expected[LDAP_DEBUG_LEVELS] = {
      0x0001, 0x0002, 0x0004, 0x0008, 0x0009, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100,
      0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000, 0x9000, 0xFFFF};
  for (int i = 0; i < LDAP_DEBUG_LEVELS; ++i)
    EXPECT_EQ(levelmap[i], expected[i]) << "category " << i + 1;
}

TEST_F(DebugToFile, LineIsWrittenOnlyWhenTheMaskSelectsItsCategory) {
  // The category is taken from the upper half of the level: 0xC80F0000 holds 0x0F = 15, so
  // levelmap[14] = 0x2000 decides, which the RDBM mask meets and the PERF mask does not. For
  // 0xC8110000 the category is 17 with mask 0x8000, the one low bit that 0x7FFF lacks.
  struct Case {
    unsigned level;
    unsigned mask;
    bool shown;
  } cases[] = {
      {0xC8010000, LDAP_DEBUG_TRACE, true},   {0xC8010000, LDAP_DEBUG_PACKETS, false},
      {0xC8020000, LDAP_DEBUG_PACKETS, true}, {0xC8060000, LDAP_DEBUG_BER, true},
      {0xC80F0000, LDAP_DEBUG_RDBM, true},    {0xC80F0000, LDAP_DEBUG_PERF, false},
      {0xC8110000, LDAP_DEBUG_ERROR, true},   {0xC8110000, 0x7FFF, false},
      {0xC811ABCD, LDAP_DEBUG_ERROR, true}, // the low 16 bits are ignored
      // Category 5 is TRACE or CONNS, 18 ERROR or PERF, 19 any low bit.
      {0xC8050000, LDAP_DEBUG_TRACE, true},   {0xC8050000, LDAP_DEBUG_CONNS, true},
      {0xC8050000, LDAP_DEBUG_ARGS, false},   {0xC8120000, LDAP_DEBUG_ERROR, true},
      {0xC8120000, LDAP_DEBUG_PERF, true},    {0xC8120000, LDAP_DEBUG_RDBM, false},
      {0xC8130000, LDAP_DEBUG_REFERRAL, true}, {0xC8130000, 0x10000, false},
      // Outside the 19 categories: shown under any low bit, never beyond
      // the table (the sanitizer build checks the index).
      {0xC8000000, LDAP_DEBUG_TRACE, true},   {0xC8140000, LDAP_DEBUG_ACL, true},
      {0xC8190000, LDAP_DEBUG_TRACE, true},   {0xC81F0000, LDAP_DEBUG_ERROR, true},
      {0x00000000, LDAP_DEBUG_TRACE, true},   {0xFFFFFFFF, LDAP_DEBUG_TRACE, true},
      {0xC8190000, 0x10000, false},           {0xC8010000, 0, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    write_ldap_debug(static_cast<int>(c.mask));
    // The running number keeps cases with the same level but different masks apart, since all of
    // them write to one file that is read once at the end.
    PrintDebug(c.level, "case-%d level=%08X\n", n++, c.level);
  }
  std::string text = log();
  // Counting restarts so that each tag matches the line its case printed in the first loop. The
  // space after the number keeps case-1 from matching case-11.
  n = 0;
  for (const Case &c : cases) {
    char tag[64];
    snprintf(tag, sizeof tag, "case-%d level=%08X\n", n++, c.level);
    EXPECT_EQ(text.find(tag) != std::string::npos, c.shown)
        << std::hex << "level 0x" << c.level << " mask 0x" << c.mask;
  }
}

// The length of the format decides about the prefix, not the length of the finished text: "%s\n"
// counts as 3 characters although it prints 10. This lets a caller build one line from several
// calls, as "begin:" and "continued" do here, so six calls give five lines.
TEST_F(DebugToFile, FormatsOfFiveCharactersOrFewerGetNoPrefix) {
  write_ldap_debug(LDAP_DEBUG_TRACE);
  PrintDebug(0xC8010000, "abcdef\n");            // 7 characters: prefix
  PrintDebug(0xC8010000, "begin:");              // 6 characters: prefix
  PrintDebug(0xC8010000, "%s\n", "continued");   // 3 characters: none
  PrintDebug(0xC8010000, "abcd\n");              // 5 characters: none
  timeFlag = 0;
  PrintDebug(0xC8010000, "no stamp\n");
  PrintDebug(0xC8010000, "\n");
  std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 5u) << log();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kStampedLine)) << lines[0];
  EXPECT_EQ(m[1], "abcdef");
  ASSERT_TRUE(std::regex_match(lines[1], m, kStampedLine)) << lines[1];
  EXPECT_EQ(m[1], "begin:continued");
  EXPECT_EQ(lines[2], "abcd");
  ASSERT_TRUE(std::regex_match(lines[3], m, kThreadOnlyLine)) << lines[3];
  EXPECT_EQ(m[1], "no stamp");
  // Cuts out the digits between the leading T and the first space.
  EXPECT_EQ(lines[3].substr(1, lines[3].find(' ') - 1), std::to_string(ldap_get_thread_id()));
  EXPECT_EQ(lines[4], ""); // a lone "\n" ends the line it is given
}

// Builds a genuine va_list for PrintDebugVa, which cannot be done inside a test body because that
// takes no variable arguments.
void printThroughList(const char *format, ...) {
  va_list args;
  va_start(args, format);
  PrintDebugVa(0xC8010000, format, args);
  va_end(args);
}

TEST_F(DebugToFile, PrintDebugVaFormatsAndANullListWritesTheFormatAsIs) {
  write_ldap_debug(LDAP_DEBUG_TRACE);
  timeFlag = 0;
  printThroughList("through a list: %d %s\n", 7, "x");
  // With a null list there is nothing to format from, so %d and %s must appear in the log
  // literally instead of being expanded.
  PrintDebugVa(0xC8010000, "no arguments: %d %s\n", nullptr);
  std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" through a list: 7 x"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" no arguments: %d %s"), std::string::npos) << lines[1];
}

// Four threads write 200 lines each, so exactly 800 lines must arrive. A line torn by another
// thread would change that count or fail the pattern, which is anchored at both ends and covers
// prefix, numbers and the closing alphabet.
TEST_F(DebugToFile, LinesOfConcurrentThreadsNeverInterleave) {
  write_ldap_debug(LDAP_DEBUG_TRACE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        PrintDebug(0xC8010000, "thread %d line %d %s\n", t, i, "abcdefghijklmnopqrstuvwxyz");
    });
  // Joining first guarantees that every line has been written before the file is read, and keeps
  // the assertions on the main thread.
  for (auto &th : threads)
    th.join();
  std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 800u);
  const std::regex whole(R"(^\d{3}:\d{2}:\d{2}:\d{2} T\d+ thread \d line \d+ abcdefghijklmnopqrstuvwxyz$)");
  for (const std::string &l : lines)
    ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST(DebugFile, SwitchingFollowsTheNameGiven) {
  TempDir dir;
  std::string path = dir.file("new.log");
  mode_t old = umask(0); // the file's own mode must keep others out
  EXPECT_EQ(setDebugFileName(path.c_str()), 0);
  umask(old);
  ASSERT_NE(getDebugFileName(), nullptr);
  EXPECT_EQ(std::string(getDebugFileName()), path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link in the file's place is refused; the output stays on stderr.
  const std::string target = dir.file("precious"), link = dir.file("link.log");
  writeText(target, "kept");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_NE(setDebugFileName(link.c_str()), 0);
  // A failed switch does not fall back to the file used before: new.log was current until this
  // call, and now no file name is reported.
  EXPECT_EQ(getDebugFileName(), nullptr);
  // The unchanged content shows that the refused call did not truncate the file behind the link.
  EXPECT_EQ(readFile(target), "kept");

  EXPECT_EQ(setDebugFileName("stderr"), 0);
  EXPECT_EQ(getDebugFileName(), nullptr);
  EXPECT_EQ(setDebugFileName(""), EINVAL);
  EXPECT_EQ(setDebugFileName(nullptr), EINVAL);
  EXPECT_EQ(getDebugFileName(), nullptr);
  // The error of the failed open is handed back as the result, so a missing directory can be told
  // from the EINVAL of an empty or null name.
  EXPECT_EQ(setDebugFileName((dir.path + "/missing/dir/x.log").c_str()), ENOENT);
  EXPECT_EQ(getDebugFileName(), nullptr); // output is back on standard error
}

TEST(DebugFile, AppendsToAnExistingFileAndKeepsItsMode) {
  TempDir dir;
  std::string path = dir.file("old.log");
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("earlier\n", f);
  fclose(f);
  // 0640 differs from the 0600 a newly created debug file gets, so the final check would notice if
  // opening an existing file reset its mode.
  chmod(path.c_str(), 0640);
  ASSERT_EQ(setDebugFileName(path.c_str()), 0);
  write_ldap_debug(LDAP_DEBUG_ERROR);
  PrintDebug(0xC8110000, "Error - appended\n");
  setDebugFileName("stderr");
  write_ldap_debug(0);
  std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_NE(lines[1].find("Error - appended"), std::string::npos);
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Accepted text replaces the mask and returns 0; refused text returns -1 and leaves 0x1234 in
// place. "-1" sets all 32 bits. Hexadecimal is not converted: "0x12" is accepted but gives 0, not
// 18, and "0xFF" is refused. Leading spaces and trailing letters are refused too.
TEST(DebugMask, SetDebugFromStringAcceptsOnlyDecimalText) {
  struct Case {
    const char *text;
    int rc;
    unsigned mask; // after the call, starting from 0x1234
  } cases[] = {
      {"65535", 0, 0xFFFF}, {"-1", 0, 0xFFFFFFFF}, {"8", 0, 8},       {"0", 0, 0},
      {"-", 0, 0},          {"0x", 0, 0},          {"0x12", 0, 0},    {"abc", -1, 0x1234},
      {"0xFF", -1, 0x1234}, {"", -1, 0x1234},      {nullptr, -1, 0x1234}, {"12abc", -1, 0x1234},
      {" 1", -1, 0x1234},   {"--1", -1, 0x1234},
  };
  for (const Case &c : cases) {
    write_ldap_debug(0x1234);
    EXPECT_EQ(SetDebugFromString(c.text), c.rc) << (c.text ? c.text : "NULL");
    EXPECT_EQ(read_ldap_debug(), c.mask) << (c.text ? c.text : "NULL");
  }
  int v = 0x40;
  // The result is the value read through the pointer, which also becomes the new mask.
  EXPECT_EQ(write_ldap_debug_ptr(&v), 0x40);
  EXPECT_EQ(read_ldap_debug(), 0x40u);
  write_ldap_debug(0);
}

TEST(DebugTimeStamp, IsDayOfYearAndUtcTime) {
  // The stamp "ddd:hh:mm:ss" takes 12 characters and a terminator, so a caller must provide at
  // least 13 bytes.
  char buf[16];
  getTimeStamp(buf);
  EXPECT_TRUE(std::regex_match(std::string(buf), std::regex(R"(\d{3}:\d{2}:\d{2}:\d{2})"))) << buf;
  getTimeStamp(nullptr); // ignored
}

// fromEnv tells a mask of 0 that was asked for from one that is merely the default: "0x12" gives
// mask 0 with the flag set, while "abc" and an empty value give mask 0 with the flag clear.
TEST(DebugStartup, MaskComesFromLdapDebug) {
  struct Case {
    const char *value; // null: unset
    unsigned mask;
    int fromEnv;
  } cases[] = {
      {nullptr, 0, 0}, {"65535", 0xFFFF, 1}, {"-1", 0xFFFFFFFF, 1}, {"abc", 0, 0},
      {"0xFF", 0, 0},  {"", 0, 0},           {"0x12", 0, 1},        {"8", 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    runInChild([&] {
      if (c.value)
        setenv("LDAP_DEBUG", c.value, 1);
      else
        unsetenv("LDAP_DEBUG");
      // A debug file named in the environment the tests were started from would otherwise be
      // opened by the child.
      unsetenv("LDAP_DEBUG_FILE");
      InitDebug();
      EXPECT_EQ(read_ldap_debug(), c.mask);
      EXPECT_EQ(ldap_debug_envarused(), c.fromEnv);
    });
  }
}

TEST(DebugStartup, EnvironmentIsReadOncePerProcess) {
  runInChild([] {
    setenv("LDAP_DEBUG", "4", 1);
    unsetenv("LDAP_DEBUG_FILE");
    InitDebug();
    // Had the second InitDebug read the variable again, the mask would be 8 instead of 4.
    setenv("LDAP_DEBUG", "8", 1);
    InitDebug();
    EXPECT_EQ(read_ldap_debug(), 4u);
  });
}

TEST(DebugStartup, LdapDebugFileGetsTheLinesWithMode0600) {
  TempDir dir;
  std::string path = dir.file("ldap.debug");
  runInChild([&] {
    // Clears the umask so that the 0600 checked below comes from the open call itself. The change
    // stays in the child and needs no undoing.
    umask(0);
    // 32768 is 0x8000, the error bit. It selects category 17 of the first line below but not
    // category 1 of the second, so one line is expected.
    setenv("LDAP_DEBUG", "32768", 1);
    setenv("LDAP_DEBUG_FILE", path.c_str(), 1);
    unsetenv("LDAP_DEBUG_TIME");
    InitDebug();
    // A failed ASSERT leaves only this lambda; runInChild still sees the failure and passes it on
    // through the exit status.
    ASSERT_NE(getDebugFileName(), nullptr);
    EXPECT_EQ(std::string(getDebugFileName()), path);
    PrintDebug(0xC8110000, "Error - something failed rc=%d\n", 53);
    PrintDebug(0xC8010000, "not selected by the mask\n");
  });
  std::vector<std::string> lines = readLines(path);
  ASSERT_EQ(lines.size(), 1u) << readFile(path);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kStampedLine)) << lines[0];
  EXPECT_EQ(m[1], "Error - something failed rc=53");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DebugStartup, UnopenableDebugFileLeavesOutputOnStandardError) {
  TempDir dir;
  std::string err = dir.file("stderr.txt");
  std::string path = dir.file("no/such/dir/ldap.debug");
  // The child's standard error is captured in err, because that is where the line must appear once
  // the debug file cannot be opened.
  runInChild(
      [&] {
        setenv("LDAP_DEBUG", "1", 1);
        setenv("LDAP_DEBUG_FILE", path.c_str(), 1);
        InitDebug();
        EXPECT_EQ(getDebugFileName(), nullptr);
        PrintDebug(0xC8010000, "still visible\n");
      },
      err);
  EXPECT_NE(readFile(err).find(" still visible\n"), std::string::npos) << readFile(err);
}

// The comparison is exact: lower-case "false" and "0" keep the time stamps, just as an unset
// variable does.
TEST(DebugStartup, OnlyUpperCaseFalseInLdapDebugTimeRemovesStamps) {
  TempDir dir;
  struct Case {
    const char *value;
    bool stamped;
  } cases[] = {{"FALSE", false}, {"false", true}, {"0", true}, {nullptr, true}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    std::string err = dir.file(("stderr" + std::to_string(n++)).c_str());
    runInChild(
        [&] {
          setenv("LDAP_DEBUG", "1", 1);
          unsetenv("LDAP_DEBUG_FILE");
          if (c.value)
            setenv("LDAP_DEBUG_TIME", c.value, 1);
          else
            unsetenv("LDAP_DEBUG_TIME");
          InitDebug();
          PrintDebug(0xC8010000, "the line\n");
        },
        err);
    std::vector<std::string> lines = readLines(err);
    ASSERT_FALSE(lines.empty());
    // Checking only the last line leaves room for lines that InitDebug itself may write under mask
    // 1.
    const std::string &last = lines.back();
    EXPECT_TRUE(std::regex_match(last, c.stamped ? kStampedLine : kThreadOnlyLine)) << last;
  }
}

// Unlike LDAP_DEBUG, this variable takes effect on a later InitDebug call as well, but only in one
// direction: "FALSE" turns the stamps off, and unsetting it does not turn them on again.
TEST(DebugStartup, LdapDebugTimeIsReadOnEveryCall) {
  TempDir dir;
  std::string err = dir.file("stderr.txt");
  runInChild(
      [&] {
        setenv("LDAP_DEBUG", "1", 1);
        unsetenv("LDAP_DEBUG_FILE");
        unsetenv("LDAP_DEBUG_TIME");
        InitDebug();
        PrintDebug(0xC8010000, "first line\n");
        setenv("LDAP_DEBUG_TIME", "FALSE", 1);
        InitDebug();
        PrintDebug(0xC8010000, "second line\n");
        unsetenv("LDAP_DEBUG_TIME");
        InitDebug(); // no way back to time stamps
        PrintDebug(0xC8010000, "third line\n");
      },
      err);
  std::vector<std::string> lines;
  // Keeps the three messages printed here and drops other start-up output that lacks " line".
  for (const std::string &l : readLines(err))
    if (l.find(" line") != std::string::npos)
      lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << readFile(err);
  EXPECT_TRUE(std::regex_match(lines[0], kStampedLine)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], kThreadOnlyLine)) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], kThreadOnlyLine)) << lines[2];
}

TEST(DebugMutexes, WrappersReportFailureAs82) {
  EXPECT_EQ(ldap_init_all_mutex(), 0);
  // A second call must also succeed, since the set-up behind it runs only once.
  EXPECT_EQ(ldap_init_all_mutex(), 0);
  EXPECT_EQ(ldap_mutex_lock(&ConnectMutex), 0);
  EXPECT_EQ(ldap_mutex_unlock(&ConnectMutex), 0);
  EXPECT_EQ(ldap_mutex_lock(&SslMutex), 0);
  EXPECT_EQ(ldap_mutex_unlock(&SslMutex), 0);

  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // The error-checking type makes a wrong unlock or a second lock by the same thread return an
  // error. With a default mutex the first is undefined and the second could hang the test.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t m;
  pthread_mutex_init(&m, &a);
  EXPECT_EQ(ldap_mutex_unlock(&m), 82); // not held
  EXPECT_EQ(ldap_mutex_lock(&m), 0);
  EXPECT_EQ(ldap_mutex_lock(&m), 82); // would deadlock
  // The refused second lock did not add a hold, so a single unlock releases the mutex.
  EXPECT_EQ(ldap_mutex_unlock(&m), 0);
  pthread_mutex_destroy(&m);
  pthread_mutexattr_destroy(&a);

  // These two return the pthread result itself rather than mapping a failure to 82.
  EXPECT_EQ(lock_syscall_mutex(), 0);
  EXPECT_EQ(unlock_syscall_mutex(), 0);
}

} // namespace
