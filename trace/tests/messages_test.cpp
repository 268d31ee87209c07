// The tool's message table and its small helper routines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "trace/tool/tracectl.h"

namespace {

TEST(TraceMessages, TableAndMissingIds) {
  EXPECT_STREQ(trcMsgGet(205), "Trace is already on; no action was taken.");
  EXPECT_STREQ(trcMsgGet(423), "Records formatted       : %-6ld (pid: %d; tid: %d; node: %d)");
  // Messages use the last part of the path as the program name, here tracectl.
  trcErrorName("/opt/x/bin/tracectl");
  testing::internal::CaptureStdout();
  EXPECT_STREQ(trcMsgGet(999), "");
  // Pushes out text still in the stdio buffer before the captured output is read.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tracectl: Could not find default message for TRC00999.\n");
}

TEST(TraceMessages, Numbers) {
  struct Case { const char* text; long asLong; int asInt; };
  // The base follows the prefix, so 010 is 8. strToLong returns -1 for bad text and for -3 alike,
  // while strToInt accepts -3 and uses -2 for bad text.
  const Case cases[] = {{"10", 10, 10}, {"0x1F", 31, 31}, {"010", 8, 8}, {"-3", -1, -3},
                        {"12.3", -1, -2}, {"", -1, -2}, {"7x", -1, -2}, {" 5", -1, -2}};
  for (const Case& c : cases) {
    EXPECT_EQ(strToLong(c.text), c.asLong) << c.text;
    EXPECT_EQ(strToInt(c.text), c.asInt) << c.text;
  }
  EXPECT_EQ(get_uid("root"), 0);
  EXPECT_EQ(get_uid("no-such-user-here"), -99);
  EXPECT_EQ(get_gid("no-such-group-here"), -99);
}

TEST(TraceMessages, FindSkipsQuotesGroupsAndComments) {
  // The word appears in quotes, in parentheses and after a star that starts a comment up to the
  // line end. The one match is in the last three characters.
  const char text[] = "\"key\" (key) * key in a comment\nthe key";
  const char* at = trcMsgFind(text, "key", static_cast<int>(strlen(text)));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at - text, static_cast<long>(strlen(text) - 3));
  // The first 20 characters end inside the comment, so the match on the second line is out of
  // reach.
  EXPECT_EQ(trcMsgFind(text, "key", 20), nullptr);
}

TEST(TraceMessages, OpenFileSearchesTheVariable) {
  char tmpl[] = "/tmp/wevmsg.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is opened below.
  std::ofstream(dir + "/m.txt") << "x";
  unsetenv("WEV_TEST_MSGPATH");
  errno = 0;
  EXPECT_EQ(trcMsgOpenFile("WEV_TEST_MSGPATH", "m.txt", "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // The first directory doesn't exist, so the search has to go on to the second.
  setenv("WEV_TEST_MSGPATH", ("/nonexistent:" + dir).c_str(), 1);
  FILE* f = trcMsgOpenFile("WEV_TEST_MSGPATH", "m.txt", "r");
  ASSERT_NE(f, nullptr);
  fclose(f);
  unsetenv("WEV_TEST_MSGPATH");
  (void)!system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
