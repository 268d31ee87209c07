// The task-data file: round trip of every byte, order, errors, atomic writes.
#include "platform/progexec/include/progexec.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/test_util.h"

namespace {

// Checks that a task record saved to a file comes back unchanged, and that unusable input leaves
// an empty record behind. Each test gets a fresh scratch directory, builds a record in memory,
// saves it with SetProxyData, and loads it again with GetProxyData, so that the values compared
// come from the file. The tests for bad input skip the writer and put their own text in place with
// writeText.
class ProgExec : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = wevtest::makeTempDir("progexec"); }
  void TearDown() override { wevtest::removeTree(dir_); }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }
  void writeText(const std::string& n, const std::string& text) {
    std::ofstream(path(n), std::ios::binary) << text;
  }
  // Skipping names that begin with a dot drops "." and "..". The order is whatever readdir gives,
  // so a caller can compare with a fixed list only when one file is expected.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    return out;
  }
  std::string dir_;
};

// The loop follows the address of each link, not the nodes, so an empty list needs no special
// case: it stops at the first null link, which is r->pairs itself or the last next.
void append(ProxyData* r, const char* name, const char* value) {
  NameValuePair** tail = &r->pairs;
  while (*tail) tail = &(*tail)->next;
  *tail = NewNameValuePair(name, value);
}

TEST_F(ProgExec, RoundTripKeepsEveryByteFieldAndPairOrder) {
  std::string all;
  // Starts at 1 because the values are C strings, which a NUL would end.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  ProxyData* r = NewProxyData();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(SetTaskCmd(r, ("cmd " + all).c_str()), 0);
  r->pid = -7;
  r->taskPid = 2147483647;
  r->startTime = INT32_MIN;
  r->stopTime = 1700000000;
  r->returnCode = 3;
  append(r, all.c_str(), all.c_str());
  // A separator inside a name must not split it in the wrong place, and "%41" would come back as
  // "A" if a literal percent sign were not escaped.
  append(r, "b: x", "");
  append(r, "", "empty name kept by the library");
  append(r, "a", "%41 is not decoded twice");
  ASSERT_EQ(SetProxyData(path("t").c_str(), r), 0);
  FreeProxyData(&r);
  EXPECT_EQ(r, nullptr);

  ProxyData* back = nullptr;
  ASSERT_EQ(GetProxyData(path("t").c_str(), &back), 0);
  EXPECT_EQ(std::string(back->taskCmd), "cmd " + all);
  EXPECT_EQ(back->pid, -7);
  EXPECT_EQ(back->taskPid, 2147483647);
  EXPECT_EQ(back->startTime, INT32_MIN);
  EXPECT_EQ(back->stopTime, 1700000000);
  EXPECT_EQ(back->returnCode, 3);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (NameValuePair* p = back->pairs; p; p = p->next) pairs.emplace_back(p->name, p->value);
  std::vector<std::pair<std::string, std::string>> want = {
      {all, all}, {"b: x", ""}, {"", "empty name kept by the library"}, {"a", "%41 is not decoded twice"}};
  EXPECT_EQ(pairs, want);
  FreeProxyData(&back);
}

TEST_F(ProgExec, WriteIsPrivateAndAtomic) {
  writeText("t", "old content\n");
  // The old file starts out readable by others, so the 0600 found below must come from the write.
  chmod(path("t").c_str(), 0644);
  ProxyData* r = NewProxyData();
  SetTaskCmd(r, nullptr);  // a null command is an empty one
  append(r, nullptr, nullptr);
  ASSERT_EQ(SetProxyData(path("t").c_str(), r), 0);
  struct stat st {};
  ASSERT_EQ(stat(path("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{"t"});  // no temporary file left

  // A directory that cannot be written: an error and the old file unchanged.
  EXPECT_NE(SetProxyData(path("missing/t").c_str(), r), 0);
  FreeProxyData(&r);
  ProxyData* back = nullptr;
  ASSERT_EQ(GetProxyData(path("t").c_str(), &back), 0);
  EXPECT_STREQ(back->taskCmd, "");
  ASSERT_NE(back->pairs, nullptr);
  EXPECT_STREQ(back->pairs->name, "");
  EXPECT_STREQ(back->pairs->value, "");
  FreeProxyData(&back);
}

TEST_F(ProgExec, BadOrMissingFilesEmptyTheRecord) {
  struct Case {
    const char* text;
  } cases[] = {
      {"TaskCommand: x\nPID: 12a\n"},          // not a number
      {"TaskCommand: x\nPID: 99999999999\n"},  // beyond 32 bits
      {"TaskCommand: x\nNoSuchField: 1\n"},
      {"TaskCommand: x\nPID 1\n"},       // no separator
      {"TaskCommand: a%0\n"},            // cut escape
      {"TaskCommand: a%00b\n"},          // an escaped NUL
      {"TaskCommand: x\nPID: 1"},        // last line cut off
  };
  // The record is filled before each read, so the empty fields afterwards show that a failed read
  // clears it, including fields that were parsed before the bad line.
  for (const Case& c : cases) {
    writeText("bad", c.text);
    ProxyData* r = NewProxyData();
    SetTaskCmd(r, "before");
    r->pid = 5;
    append(r, "n", "v");
    EXPECT_EQ(GetProxyData(path("bad").c_str(), &r), EINVAL) << c.text;
    EXPECT_STREQ(r->taskCmd, "") << c.text;
    EXPECT_EQ(r->pid, 0);
    EXPECT_EQ(r->pairs, nullptr);
    FreeProxyData(&r);
  }
  // Starting from a null pointer, a failed read still hands back a record, which the caller has to
  // free.
  ProxyData* r = nullptr;
  EXPECT_EQ(GetProxyData(path("absent").c_str(), &r), ENOENT);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->taskCmd, "");
  FreeProxyData(&r);
  FreeProxyData(&r);  // a second free of the cleared pointer is harmless
  EXPECT_EQ(SetProxyData(nullptr, nullptr), EINVAL);
}

}  // namespace
