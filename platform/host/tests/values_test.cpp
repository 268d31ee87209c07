// Values by syntax, time values, integers, string arrays, identifiers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/host/include/srvutil.h"

namespace {

std::string normalized(const char* in, int syntax, int* rc = nullptr) {
  struct berval bv;
  std::string buf(in);
  bv.bv_val = buf.data();
  bv.bv_len = static_cast<ber_len_t>(buf.size());
  int r = value_normalize_berval(&bv, syntax, 0);
  if (rc) *rc = r;
  return std::string(bv.bv_val, bv.bv_len);
}

TEST(ValueNormalize, BySyntax) {
  struct Case {
    const char* in;
    int syntax;
    const char* out;
    int rc;
  } cases[] = {
      {"  Babs   Jensen ", SYNTAX_CIS, "BABS JENSEN", 0},
      {"  Babs   Jensen ", SYNTAX_CES, "Babs Jensen", 0},
      {"  Babs   Jensen ", SYNTAX_IA5, "Babs Jensen", 0},
      {" a  b ", SYNTAX_BIN, " a  b ", 0},
      {"stra\xc3\x9f" "e \xc3\xa9t\xc3\xa9", SYNTAX_CIS, "STRA\xc3\x9f" "E \xc3\x89T\xc3\x89", 0},
      {"\xd0\xb4\xd0\xb0", SYNTAX_CIS, "\xd0\x94\xd0\x90", 0},
      {" +007 ", SYNTAX_INT, "7", 0},
      {"-000", SYNTAX_INT, "0", 0},
      {"-12", SYNTAX_INT, "-12", 0},
      {"12a", SYNTAX_INT, "12a", SRV_LDAP_INVALID_SYNTAX},
      {"", SYNTAX_INT, "", SRV_LDAP_INVALID_SYNTAX},
      {"true", SYNTAX_BOOL, "TRUE", 0},
      {"20240101120000Z ", SYNTAX_TIME, "20240101120000Z", 0},
  };
  for (const Case& c : cases) {
    int rc = -5;
    std::string out = normalized(c.in, c.syntax, &rc);
    EXPECT_EQ(rc, c.rc) << c.in;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(ValueNormalize, InPlaceLeavesUpperCasingToCallerForCaseIgnore) {
  char* v = strdup("  Mixed   Case ");
  EXPECT_EQ(value_normalize(&v, SYNTAX_CIS), 34);
  EXPECT_STREQ(v, "Mixed Case");
  utfToUpper(v);
  EXPECT_STREQ(v, "MIXED CASE");
  EXPECT_EQ(value_normalize(&v, SYNTAX_CES), 0);
  free(v);
}

TEST(ValueCmp, OrdersBySyntax) {
  auto bv = [](const char* s) {
    struct berval b;
    b.bv_val = const_cast<char*>(s);
    b.bv_len = static_cast<ber_len_t>(strlen(s));
    return b;
  };
  struct Case {
    const char *a, *b;
    int syntax, sign;
  } cases[] = {
      {"abc", "ABC", SYNTAX_CIS, 0},       {"abc", "ABC", SYNTAX_CES, 1},
      {"9", "10", SYNTAX_INT, -1},         {"-10", "-9", SYNTAX_INT, -1},
      {"010", "10", SYNTAX_INT, 0},        {"a  b", "a b", SYNTAX_CIS, 0},
      {"a  b", "a b", SYNTAX_BIN, -1},      {"123456789012345678901", "2", SYNTAX_INT, 1},
  };
  for (const Case& c : cases) {
    struct berval a = bv(c.a), b = bv(c.b);
    int r = value_cmp(&a, &b, c.syntax, 3);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(Timestamp, ParsesGeneralizedAndUtcTime) {
  struct Case {
    const char* text;
    int flags;
    int rc;
    int y, mo, d, h, mi, s;
    unsigned frac;
  } cases[] = {
      {"20240229235959Z", 128, 0, 2024, 2, 29, 23, 59, 59, 0},
      {"20240101000000.5Z", 128, 0, 2024, 1, 1, 0, 0, 0, 500000000},
      {"2024010112Z", 128, 0, 2024, 1, 1, 12, 0, 0, 0},
      {"20240101003000+0100", 128, 0, 2023, 12, 31, 23, 30, 0, 0},
      {"20231231233000-0130", 128, 0, 2024, 1, 1, 1, 0, 0, 0},
      {"991231235959Z", 0x100, 0, 1999, 12, 31, 23, 59, 59, 0},
      {"240101120000Z", 0x100, 0, 2024, 1, 1, 12, 0, 0, 0},
      {"20230229000000Z", 128, 21, 0, 0, 0, 0, 0, 0, 0},  // not a leap year
      {"20241301000000Z", 128, 21, 0, 0, 0, 0, 0, 0, 0},
      {"20240101000000", 128, 21, 0, 0, 0, 0, 0, 0, 0},   // no zone
      {"2024010100000Z", 128, 21, 0, 0, 0, 0, 0, 0, 0},   // odd digits
      {"20240101000000Zx", 128, 21, 0, 0, 0, 0, 0, 0, 0},
      {"20240101000000.Z", 128, 21, 0, 0, 0, 0, 0, 0, 0},
      {"", 128, 21, 0, 0, 0, 0, 0, 0, 0},
      {"2401011200Z", 0x100, 0, 2024, 1, 1, 12, 0, 0, 0},
      {"24010112Z", 0x100, 21, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int rc = -5;
    TIMESTAMP_STRUCT* ts = str2timestamp(c.text, c.flags, &rc);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (c.rc == 0) {
      ASSERT_NE(ts, nullptr) << c.text;
      EXPECT_EQ(ts->year, c.y) << c.text;
      EXPECT_EQ(ts->month, c.mo) << c.text;
      EXPECT_EQ(ts->day, c.d) << c.text;
      EXPECT_EQ(ts->hour, c.h) << c.text;
      EXPECT_EQ(ts->minute, c.mi) << c.text;
      EXPECT_EQ(ts->second, c.s) << c.text;
      EXPECT_EQ(ts->fraction, c.frac) << c.text;
    } else {
      EXPECT_EQ(ts, nullptr) << c.text;
    }
    free(ts);
  }
  EXPECT_EQ(str2timestamp(nullptr, 128, nullptr), nullptr);
}

TEST(IntStrCheck, AcceptsSignedDecimalOnly) {
  EXPECT_EQ(int_str_check("42"), 0);
  EXPECT_EQ(int_str_check("-42"), 0);
  EXPECT_EQ(int_str_check("+0"), 0);
  EXPECT_EQ(int_str_check("4 2"), 21);
  EXPECT_EQ(int_str_check("-"), 21);
  EXPECT_EQ(int_str_check(nullptr), 21);
}

TEST(Charray, AddDupMergeInlist) {
  char** a = nullptr;
  EXPECT_EQ(charray_add(&a, strdup("one")), 0);
  EXPECT_EQ(charray_add(&a, strdup("Two")), 0);
  char* src[] = {const_cast<char*>("three"), nullptr};
  EXPECT_EQ(charray_merge_copy(&a, src), 0);
  EXPECT_EQ(charray_inlist_with_index(a, "TWO"), 1);
  EXPECT_EQ(charray_inlist(a, "four"), 0);
  char** d = charray_dup(a);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d[2], "three");
  EXPECT_EQ(d[3], nullptr);
  charray_free(a);
  charray_free(d);
}

TEST(Uuid, RandomVersion4Texts) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    char* u = createUuidStr();
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(strlen(u), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_TRUE(strchr("89ab", u[19]) != nullptr);
    seen.insert(u);
    free(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// The random bytes are drawn ahead: a child made by fork must not hand out
// the identifiers its parent hands out next.
TEST(Uuid, AChildOfForkDrawsItsOwn) {
  free(createUuidStr());  // the parent's bytes drawn
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* u = createUuidStr();
    const ssize_t n = u ? write(fds[1], u, 36) : 0;
    _exit(n == 36 ? 0 : 1);
  }
  close(fds[1]);
  char child[37] = "";
  EXPECT_EQ(read(fds[0], child, 36), 36);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  char* mine = createUuidStr();
  ASSERT_NE(mine, nullptr);
  EXPECT_STRNE(mine, child);
  free(mine);
}

}  // namespace
