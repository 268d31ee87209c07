// The policy state tables and the password history on PostgreSQL.
#include <gtest/gtest.h>

#include "security/include/pwd_format.h"
#include "store/access/tests/ppolicy_env.h"

namespace {

using pptest::PolicyEnv;

// Requests here run on connection 0, and their own uncommitted rows are visible to later calls on
// it. Checks made through db_ look at committed rows, which is why commit() comes before them.
class StateTables : public PolicyEnv {};

TEST_F(StateTables, TimesAreWrittenAndReadBackInUtc) {
  addUser(2, "u1");
  _RDBMRequest r = req();
  TIMESTAMP_STRUCT ts{};
  // A missing row has a result of its own, so callers can tell "no value" from a failed read.
  EXPECT_EQ(pwdGetTimeAttribute(&r, 2, &ts, "PWDCHANGEDTIME"), PWD_RESULT_NO_ROW);

  // Mode 2 inserts when there is no row, and updates the one row after.
  ASSERT_EQ(pwdSetTimeStamp(&r, 2, "PWDCHANGEDTIME", "20240102030405Z", PWD_TS_UPDATE_OR_INSERT), 0);
  // The same call as before now finds a row and changes it, so the time ends in 06 and no second
  // row appears.
  ASSERT_EQ(pwdSetTimeStamp(&r, 2, "PWDCHANGEDTIME", "20240102030406Z", PWD_TS_UPDATE_OR_INSERT), 0);
  // Plain update mode never inserts. EID 3 has no row, so the call reports that and leaves the
  // table alone.
  EXPECT_EQ(pwdSetTimeStampInternal(&r, 3, "PWDCHANGEDTIME", "20240102030406Z", PWD_TS_UPDATE), PWD_RESULT_NO_ROW);
  commit();
  // No EID is selected, so the single row also proves that the update for EID 3 wrote nothing.
  EXPECT_EQ(db_.rows("SELECT pwdchangedtime::text FROM ldaps.pwdchangedtime"),
            (std::vector<std::vector<std::string>>{{"2024-01-02 03:04:06"}}));
  ASSERT_EQ(pwdGetTimeAttribute(&r, 2, &ts, "PWDCHANGEDTIME"), 0);
  EXPECT_EQ(std::vector<int>({ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second}),
            std::vector<int>({2024, 1, 2, 3, 4, 6}));
  char text[PWD_TIME_TEXT_BUF];
  SQLINTEGER len = 0;
  ASSERT_EQ(pwdGetTimeAttributeString(&r, 2, text, &len, "PWDCHANGEDTIME"), 0);
  EXPECT_STREQ(text, "2024-01-02-03.04.06.000000");

  // The current time is UTC, the offset added.
  char now[PWD_TIME_BUF];
  TIMESTAMP_STRUCT* later = nullptr;
  // Besides the text, the call hands back an allocated timestamp, which the caller frees even when
  // only the text is used.
  ASSERT_EQ(pwdGetCurrentTime(now, &later, 3600), 0);
  // Fourteen digits from year to second plus the closing Z make 15 characters.
  EXPECT_EQ(strlen(now), 15u);
  EXPECT_EQ(now[14], 'Z');
  // EID 4 has no entry in this test: the state tables accept a row without one.
  ASSERT_EQ(pwdSetTimeStamp(&r, 4, "PWDCHANGEDTIME", now, PWD_TS_INSERT), 0);
  free(later);
  commit();
  // The stored time lies 3600 seconds ahead, so its age is about -3600; two seconds either way
  // allow for the time the calls take.
  const long age = ageOf(PWD_IDX_CHANGEDTIME, 4);
  EXPECT_GE(age, -3602);
  EXPECT_LE(age, -3598);
  // 21 is LDAP's invalidAttributeSyntax, for a time that cannot be parsed. An attribute without a
  // state table gives 92 instead.
  EXPECT_EQ(pwdSetTimeStamp(&r, 4, "PWDCHANGEDTIME", "not a time", PWD_TS_INSERT), 21);
  EXPECT_EQ(pwdSetTimeStamp(&r, 4, "NOSUCHATTRIBUTE", now, PWD_TS_INSERT), 92);
}

TEST_F(StateTables, MultipleTimesCountAndRemove) {
  addUser(2, "u1");
  _RDBMRequest r = req();
  // Insert mode adds a row each time, which is how an attribute with several values is kept.
  for (const char* t : {"20240101000000Z", "20240101000100Z", "20240101000200Z"})
    ASSERT_EQ(pwdSetTimeStamp(&r, 2, "PWDFAILURETIME", t, PWD_TS_INSERT), 0);
  // Four slots for at most three values: the reader puts a null pointer after the last one, so the
  // array must be one larger than the bound passed.
  char* values[4];
  int n = 0;
  ASSERT_EQ(pwdGetMultipleTimeAttributeStrings(&r, 2, "PWDFAILURETIME", values, &n, 0, nullptr, 3), 0);
  ASSERT_EQ(n, 3);
  std::vector<std::string> got(values, values + n);
  // Sorted first because the order in which the rows are read is not part of the check.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"20240101000000.000000Z", "20240101000100.000000Z",
                                           "20240101000200.000000Z"}));
  EXPECT_EQ(values[3], nullptr);
  for (int i = 0; i < n; ++i) free(values[i]);
  // The caller's array bounds the read.
  ASSERT_EQ(pwdGetMultipleTimeAttributeStrings(&r, 2, "PWDFAILURETIME", values, &n, 0, nullptr, 1), 0);
  EXPECT_EQ(n, 1);
  // With a bound of 1 a single string was allocated, so only this slot may be freed; the strings
  // of the first read are already gone.
  free(values[0]);

  int count = 0;
  int rc = 0;
  {
    int crc = 0;
    TIMESTAMP_STRUCT* limit = str2timestamp("20240101000100Z", 128, &crc);
    struct {
      int mode;
      int count;
    } cases[] = {{0, 3}, {1, 1}, {-1, 1}};
    // Of the three rows, mode 0 counts all whatever the limit, while modes 1 and -1 pick one row
    // each. The limit is the middle time, 00:01:00.
    for (auto c : cases) {
      ASSERT_EQ(pwdGetNumberofAttributes(&r, 2, &count, "PWDFAILURETIME", c.mode, limit), 0);
      EXPECT_EQ(count, c.count) << c.mode;
    }
    // Earlier than the limit, then equal to it, then everything.
    EXPECT_EQ(pwdRemoveTimes(&r, 2, PWD_IDX_FAILURETIME, -1, limit), 0);
    // Repeating a removal finds nothing and says so with the no-row result; callers have to take
    // that as "already gone", not as a failure.
    EXPECT_EQ(pwdRemoveTimes(&r, 2, PWD_IDX_FAILURETIME, -1, limit), PWD_RESULT_NO_ROW);
    EXPECT_EQ(pwdRemoveTimes(&r, 2, PWD_IDX_FAILURETIME, 1, limit), 0);
    free(limit);
  }
  ASSERT_EQ(pwdGetNumberofAttributes(&r, 2, &count, "PWDFAILURETIME", 0, nullptr), 0);
  // Two removals of one row each leave 1 of the 3.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(pwdRemoveTimes(&r, 2, PWD_IDX_FAILURETIME, 0, nullptr), 0);
  // The kept statement serves again.
  EXPECT_EQ(pwdRemoveTimes(&r, 2, PWD_IDX_FAILURETIME, 0, nullptr), PWD_RESULT_NO_ROW);
  // The table indexes run from 0 to 7, so 8 is the first one out of range and is turned down with
  // 92.
  EXPECT_EQ(pwdRemoveTimes(&r, 2, 8, 0, nullptr), 92);
  rc = pwdGetMultipleTimeAttributeStrings(&r, 2, "PWDFAILURETIME", values, &n, 0, nullptr, 3);
  EXPECT_EQ(rc, PWD_RESULT_NO_ROW);
}

TEST_F(StateTables, FlagsAreRowsAndDnsMapToEids) {
  addUser(2, "u1");
  _RDBMRequest r = req();
  int v = 0;
  for (int i = 0; i < 2; ++i) {  // twice: the kept statements are reused
    // A flag that is off is a missing row, so v means something only when the result is 0.
    EXPECT_EQ(pwdIsPasswordResetOn(&r, 2, &v), PWD_RESULT_NO_ROW);
    EXPECT_EQ(pwdIsAccountLockedOn(&r, 2, &v), PWD_RESULT_NO_ROW);
  }
  ASSERT_EQ(pwdSetPasswordResetOn(&r, 2, 1), 0);
  ASSERT_EQ(pwdSetAccountLockedOn(&r, 2), 0);
  EXPECT_EQ(pwdIsPasswordResetOn(&r, 2, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(pwdIsAccountLockedOn(&r, 2, &v), 0);
  // Flags are cleared with the same removal call as times; mode 0 needs no limit.
  EXPECT_EQ(pwdRemoveTimes(&r, 2, PWD_IDX_RESET, 0, nullptr), 0);
  EXPECT_EQ(pwdIsPasswordResetOn(&r, 2, &v), PWD_RESULT_NO_ROW);

  struct {
    const char* dn;
    int rc;
    unsigned long eid;
  } cases[] = {{"CN=U1,O=TEST", 0, 2}, {"CN=ANYBODY", PWD_RESULT_NO_ROW, 0}, {nullptr, PWD_RESULT_NO_ROW, 0},
               {"CN=NOBODY,O=TEST", PWD_RESULT_NO_ROW, 0}};
  for (auto c : cases) {
    // The value 99 shows that the output is set to 0 on a miss, for a null DN as well.
    unsigned long eid = 99;
    EXPECT_EQ(pwdGetEIDFromDN(c.dn, &r, &eid), c.rc) << (c.dn ? c.dn : "null");
    EXPECT_EQ(eid, c.eid);
  }
}

// Plain calendar arithmetic, so no database fixture is used. From 28 February to 1 March 2024
// there are two days because of the 29th, 172800 seconds.
TEST(PolicyTime, DifferencesAreWholeUtcSeconds) {
  struct {
    const char *a, *b;
    long diff;
  } cases[] = {{"20060101000000Z", "20051231235959Z", 1},
               {"20240301000000Z", "20240228000000Z", 2 * 86400},  // leap day
               {"20240331030000Z", "20240331010000Z", 7200}};      // a daylight-saving night elsewhere
  for (auto c : cases) {
    int rc = 0;
    TIMESTAMP_STRUCT* a = str2timestamp(c.a, 128, &rc);
    TIMESTAMP_STRUCT* b = str2timestamp(c.b, 128, &rc);
    long d = 0;
    ASSERT_EQ(pwdGetTimeDifference(a, b, &d), 0);
    EXPECT_EQ(d, c.diff) << c.a;
    free(a);
    free(b);
  }
  // 2000 and 2024 give 1 each; 1900, a century not divisible by 400, and 2023 give 0.
  EXPECT_EQ(isLeapYear(2000) + isLeapYear(2024) + isLeapYear(1900) + isLeapYear(2023), 2);
}

class History : public PolicyEnv {
 protected:
  // Stores a history value of time t for a password given in stored form.
  void remember(unsigned eid, const std::string& t, const std::string& stored) {
    // The history string is allocated for the caller, who frees it once the row is inserted.
    char* v = nullptr;
    ASSERT_EQ(pwdCreateHistoryString(t.c_str(), stored.c_str(), static_cast<int>(stored.size()), &v), 0);
    _RDBMRequest r = req();
    ASSERT_EQ(pwdInsertPasswordHistory(&r, eid, "PWDHISTORY", v, nullptr, 1), 0);
    free(v);
  }
  // The times are the part before the first #. They have a fixed width, so text order is time
  // order and index 0 is the oldest.
  std::vector<std::string> times(unsigned eid) {
    std::vector<std::string> out;
    for (auto& row : db_.rows("SELECT split_part(pwdhistory, '#', 1) FROM ldaps.pwdhistory WHERE eid = " +
                              std::to_string(eid) + " ORDER BY 1"))
      out.push_back(row[0]);
    return out;
  }
};

TEST_F(History, ValueFormatAndMalformedValues) {
  char* v = nullptr;
  ASSERT_EQ(pwdCreateHistoryString("20240101000000Z", "a#b", 3, &v), 0);
  // Time, syntax OID, length and password are joined by #. The password may contain # itself, as
  // a#b does, so its end is found from the length 3 and not from a separator.
  EXPECT_STREQ(v, "20240101000000Z#2.5.4.35#3#a#b");
  EXPECT_EQ(pwdGetPwdLengthFromHistory(v), 3);
  EXPECT_EQ(pwdGetHistoryLength(v), static_cast<int>(strlen(v)));
  free(v);
  std::string big(10000, 'x');
  // A password too long for a history value is refused with 1 and a null output, leaving nothing
  // to free.
  EXPECT_EQ(pwdCreateHistoryString("20240101000000Z", big.c_str(), 10000, &v), 1);
  EXPECT_EQ(v, nullptr);
  // The declared length must be a number and must match what follows: 9 is declared for the three
  // characters of abc, and 12345 for a single one.
  for (const char* bad : {"20240101000000Z#2.5.4.35#9#abc", "20240101000000Z#2.5.4.35#x#abc",
                          "20240101000000Z#2.5.4.35", "20240101000000Z#2.5.4.35#12345#a", "##"}) {
    EXPECT_EQ(pwdGetPwdLengthFromHistory(bad), -1) << bad;
    EXPECT_EQ(pwdGetHistoryLength(bad), -1) << bad;
  }
}

TEST_F(History, CheckMatchesEveryStoredForm) {
  addUser(2, "u1");
  char* sha = nullptr;
  const int shaLen = format_password(PWD_FORMAT_SHA, nullptr, nullptr, "oldsha", 6, &sha);
  ASSERT_GT(shaLen, 0);
  remember(2, "20240101000000Z", "oldclear");
  // This value is stored hashed, so the clear candidate oldsha can match only after being hashed
  // the same way.
  remember(2, "20240101000100Z", std::string(sha, shaLen));
  free(sha);
  _RDBMRequest r = req();
  struct {
    const char* pw;
    int rc;
  } cases[] = {{"oldclear", 19}, {"oldsha", 19}, {"fresh", 0}};
  for (auto c : cases)
    EXPECT_EQ(pwdCheckHistoryData(&r, 2, 1, nullptr, c.pw, static_cast<int>(strlen(c.pw))), c.rc) << c.pw;
  // No history at all.
  EXPECT_EQ(pwdCheckHistoryData(&r, 3, 5, nullptr, "x", 1), 0);
  // A malformed value refuses.
  ASSERT_EQ(pwdInsertPasswordHistory(&r, 2, "PWDHISTORY", "20240101000200Z#2.5.4.35#99#short", nullptr, 1), 0);
  // The same candidate passed above. The new row declares 99 characters but holds 5, and the check
  // refuses rather than skip a value it cannot read.
  EXPECT_EQ(pwdCheckHistoryData(&r, 2, 1, nullptr, "fresh", 5), 19);
}

TEST_F(History, UpdateTrimsToTheLimitAndReplacesTheOldest) {
  addUser(2, "u1");
  for (int i = 0; i < 5; ++i) remember(2, "2024010100000" + std::to_string(i) + "Z", "pw" + std::to_string(i));
  commit();
  // The password on this entry, the one being replaced, is what goes into the history.
  entry* e = userEntry(2, "u1", "current");
  _RDBMRequest r = req();
  pptest::Mods mods;
  // Limit lowered from 5 to 2: three go, the oldest remaining is replaced.
  ASSERT_EQ(pwdUpdateHistory(&r, 2, e, 2, 1, mods.addr()), 0);
  commit();
  std::vector<std::string> t = times(2);
  // Of pw0 to pw4 the first three are removed and pw3 gives its place to the new value, which
  // leaves pw4 and the current password.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "20240101000004Z");
  EXPECT_NE(t[1], "20240101000003Z");  // the new value's time is now
  std::vector<std::string> d = pptest::describe(mods.get());
  // Three trimmed values and the replaced one make four deletes, then comes one add; the deletes
  // run from the oldest on.
  ASSERT_EQ(d.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i].substr(0, 28), "d PWDHISTORY=2024010100000" + std::to_string(i) + "Z") << i;
  EXPECT_EQ(d[4].substr(0, 13), "a PWDHISTORY=");

  // The clear password went in encrypted; it still matches.
  auto rows = db_.rows("SELECT pwdhistory FROM ldaps.pwdhistory WHERE pwdhistory NOT LIKE '20240101%'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0].find("#{AES256}"), std::string::npos) << rows[0][0];
  EXPECT_EQ(rows[0][0].find("current"), std::string::npos);
  // Matching an encrypted value needs the key it was written with, here the key data set up by the
  // fixture.
  EXPECT_EQ(pwdCheckHistoryData(&r, 2, 2, nullptr, "current", 7), 19);

  // A full history of 2 with the limit 2: one delete and one add.
  pptest::Mods more;
  entry* e2 = userEntry(2, "u1", "{SHA}abcdefgh");
  ASSERT_EQ(pwdUpdateHistory(&r, 2, e2, 2, 1, more.addr()), 0);
  commit();
  d = pptest::describe(more.get());
  ASSERT_EQ(d.size(), 2u);
  // The oldest value is now that of pw4, since the row written above carries the current time.
  EXPECT_EQ(d[0].substr(0, 30), "d PWDHISTORY=20240101000004Z#2");
  EXPECT_NE(d[1].find("#{SHA}abcdefgh"), std::string::npos);  // encoded values are kept as they are
  EXPECT_EQ(times(2).size(), 2u);

  // Without a password nothing is written.
  entry* none = userEntry(2, "u1", "");
  EXPECT_EQ(pwdUpdateHistory(&r, 2, none, 2, 0, nullptr), 0);
  // Two values of the same time: the first read is the oldest.
  addUser(3, "u2");
  remember(3, "20240101000000Z", "a");
  remember(3, "20240101000000Z", "b");
  char oldest[PWD_VALUE_BUF];
  ASSERT_EQ(pwdGetOldestHistory(&r, 3, "PWDHISTORY", oldest, 2), 0);
  EXPECT_STREQ(oldest, "20240101000000Z#2.5.4.35#1#a");
}

}  // namespace
