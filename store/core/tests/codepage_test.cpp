// The database code page: which one is settled, the converters, character
// lengths and the 240-byte DN prefix.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "store/core/include/codepage.h"
#include "store/core/tests/core_env.h"

namespace {

// The code page is settled once per process: each case runs in a child of
// its own; the child's exit code carries the first failed check (0: all
// held).
int inChild(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class CodePageTest : public ::testing::Test {
 protected:
  CodePageTest() : db_("codepage") {
    unsetenv("QX7CP");
    // The conversion tables of this build.
    if (const char* lib = getenv("WEV_BUILD_LIB")) setenv("TISDIR", (std::string(lib) + "/../share/tis").c_str(), 1);
    be_.ri()->dbname = be_.ri()->dbname_buf;
    snprintf(be_.ri()->dbname_buf, sizeof be_.ri()->dbname_buf, "%s", db_.dbname().c_str());
  }
  ~CodePageTest() override { unsetenv("QX7CP"); }
  rdbminfo* ri() { return be_.ri(); }

  wevtest::StoreDatabase db_;
  storetest::Backend be_;
};

TEST_F(CodePageTest, Utf8DatabaseCostsNothing) {
  // QX7CP unset: the database's own configuration says 1208.
  EXPECT_EQ(inChild([&] {
              if (setDBcodepage(ri()) != 0) return 1;
              if (need_translate() != 0) return 2;
              const char* text = "CN=\xC3\xA9T\xC3\xA9,O=X";
              char* out = nullptr;
              int len = 0, allocated = 1;
              if (utf8toDB(text, static_cast<int>(strlen(text)) + 1, &out, &len, &allocated) != 0) return 3;
              if (out != text || allocated != 0 || len != static_cast<int>(strlen(text)) + 1) return 4;
              if (DBtoutf8(text, 5, &out, &len, &allocated) != 0 || out != text || allocated) return 5;
              // Settled: a later call does not look again.
              setenv("QX7CP", "70000", 1);
              if (setDBcodepage(ri()) != 0) return 6;
              return 0;
            }),
            0);
}

TEST_F(CodePageTest, Latin1DatabaseConvertsBothWays) {
  setenv("QX7CP", "819", 1);
  EXPECT_EQ(inChild([&] {
              if (setDBcodepage(ri()) != 0) return 1;
              if (need_translate() != 1) return 2;
              char* out = nullptr;
              int len = 0, allocated = 0;
              // "é" (two bytes in UTF-8) is one byte in the database.
              if (utf8toDB("\xC3\xA9", 2, &out, &len, &allocated) != 0) return 3;
              if (len != 1 || static_cast<unsigned char>(out[0]) != 0xE9 || !allocated) return 4;
              char* back = nullptr;
              int blen = 0, balloc = 0;
              if (DBtoutf8(out, len, &back, &blen, &balloc) != 0) return 5;
              if (blen != 2 || memcmp(back, "\xC3\xA9", 2) != 0 || !balloc) return 6;
              free(out);
              free(back);
              // More than one chunk: 5000 characters come back whole.
              std::string big(5000, 'a');
              for (size_t i = 0; i < big.size(); i += 7) big[i] = '%';
              if (utf8toDB(big.data(), 5000, &out, &len, &allocated) != 0 || len != 5000) return 7;
              if (memcmp(out, big.data(), 5000) != 0) return 8;
              free(out);
              return 0;
            }),
            0);
}

TEST_F(CodePageTest, CodePagesWithoutMappingFail) {
  // 70000 is 4464 in 16 bits; 437 and 850 have no name; 0 and text ask the
  // database, which says 1208.
  const std::pair<const char*, int> cases[] = {{"70000", 1}, {"437", 1}, {"850", 1}, {"874", 1},
                                               {"0", 0},     {"abc", 0}, {"1208", 0}};
  for (auto [value, rc] : cases) {
    SCOPED_TRACE(value);
    setenv("QX7CP", value, 1);
    EXPECT_EQ(inChild([&] { return setDBcodepage(ri()); }), rc);
  }
}

TEST_F(CodePageTest, UnknownDatabaseFailsTheQuery) {
  snprintf(ri()->dbname_buf, sizeof ri()->dbname_buf, "NOSUCHDB");
  EXPECT_EQ(inChild([&] { return setDBcodepage(ri()); }), 1);
}

TEST(CodePageTables, NamesAndBindTypes) {
  const std::pair<int, const char*> names[] = {
      {819, "8859-1"}, {912, "8859-2"},    {920, "8859-9"},     {954, "eucJP"}, {970, "5601"},
      {943, "PCK"},    {932, "PCK"},       {950, "zh_TW-big5"}, {5488, "GB18030"}, {1208, "UTF-8"},
      {437, nullptr},  {874, nullptr},     {4464, nullptr},     {0, nullptr}};
  for (auto [cp, name] : names) {
    const char* got = QX7XPGcodepage(cp);
    if (name)
      EXPECT_STREQ(got, name) << cp;
    else
      EXPECT_EQ(got, nullptr) << cp;
  }
  const int ctype[][2] = {{1, 1}, {2, 1}, {32, 4}, {64, 4}, {128, 93}, {256, 93}, {96, 1}, {0, 1}};
  for (auto& c : ctype) EXPECT_EQ(syntax_map_ctype(c[0]), c[1]) << c[0];
  const int sqltype[][2] = {{1, 12}, {2, 12}, {32, 4}, {64, 4}, {128, 93}, {256, 93}, {384, 12}};
  for (auto& c : sqltype) EXPECT_EQ(syntax_map_sqltype(c[0]), c[1]) << c[0];
}

// The process here has not settled a code page: UTF-8 rules.
TEST(CharLen, Utf8LeadBytes) {
  EXPECT_EQ(char_len(nullptr), 0);
  const std::pair<const char*, int> cases[] = {
      {"A", 1},           {"", 1},  // the terminating zero byte
      {"\xC3\xA9", 2},    {"\xDF\xBF", 2},
      {"\xE2\x82\xAC", 3}, {"\xEF\xBF\xBF", 3},
      {"\xF0\x9F\x98\x80", 4}, {"\xF4\x8F\xBF\xBF", 4},  // four-byte characters are characters
      {"\x80", -1},       {"\xBF", -1},  // continuation bytes
      {"\xF5\x80\x80\x80", -1}, {"\xF8", -1}, {"\xFF", -1},
  };
  for (auto [text, len] : cases) EXPECT_EQ(char_len(text), len) << static_cast<int>(static_cast<unsigned char>(text[0]));
}

TEST(DnPrefix, CutAtCharacterBoundaries) {
  struct Case {
    std::string dn;
    int trunc;
  };
  // 238 ASCII bytes then "é" (2 bytes): 240 fits; then "€" (3): 239 + 3 does not.
  const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {std::string(100, 'A'), 100},
      {std::string(238, 'A') + e + std::string(60, 'B'), 240},
      {std::string(239, 'A') + euro + std::string(58, 'B'), 239},
      {std::string(237, 'A') + smile + "B", 237},
      {std::string(236, 'A') + smile + "B", 240},
      {"CN=O'BRIEN\\2C 100%_X,O=X", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dn.size());
    std::string dbbuf(c.dn.size() + 1, '\x7f');
    char trunc[RDBM_DN_TRUNC_LEN + 1];
    memset(trunc, 0x7f, sizeof trunc);
    int dblen = -1, tlen = -1;
    ASSERT_EQ(xlate_using_utf8toDB(c.dn.c_str(), dbbuf.data(), &dblen, trunc, &tlen), 0);
    EXPECT_EQ(dblen, static_cast<int>(c.dn.size()));
    EXPECT_EQ(std::string(dbbuf.data(), dblen), c.dn);
    EXPECT_EQ(tlen, c.trunc);
    EXPECT_EQ(std::string(trunc, tlen), c.dn.substr(0, c.trunc));
    EXPECT_EQ(trunc[tlen], '\0');
  }
  std::string bad = "CN=A\x80" "B";
  char dbbuf[16], trunc[RDBM_DN_TRUNC_LEN + 1];
  int dblen = 0, tlen = 0;
  EXPECT_EQ(xlate_using_utf8toDB(bad.c_str(), dbbuf, &dblen, trunc, &tlen), 2);
}

TEST(DBtoutf8, NullInputOfLengthOne) {
  char* out = reinterpret_cast<char*>(1);
  int len = 0, allocated = 1;
  EXPECT_EQ(DBtoutf8(nullptr, 1, &out, &len, &allocated), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(allocated, 0);
}

}  // namespace
