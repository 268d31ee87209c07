// An agreement's computed status: which requests name status attributes,
// the value forms, the state word by its rules in order, the last-result
// fields and the LDIF text of a blocking change.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "replication/include/repl_status.h"
#include "replication/include/replica.h"

namespace {

// Calls the status functions directly on records built in place, with no back end, and compares
// the resulting words, texts and fields. Agmt starts as a bound agreement with a session and the
// single-threaded method, so a case sets only what its rule needs; Change holds one operation.
// Both own their strings and release them with free, and the functions under test replace or drop
// some of these on the way, so whatever a test puts there must come from the heap.
struct Agmt {
  replAgmt ra{};
  Agmt() {
    ra.ld[0] = reinterpret_cast<LDAP*>(&ra);  // a session: only its presence is read
    ra.bindState[0] = 1;
    // state stays 0, which replStateWord also reports as "active"; the cases that set no state
    // rely on that.
    ra.methodInForce = 1;
  }
  ~Agmt() {
    free(ra.lastResultText);
    free(ra.lastResultAdditional);
    free(ra.changeLdif);
  }
};

struct Change {
  replOperation ro{};
  // The recorded sizes leave out the terminating null, and a missing text has size 0. Tests
  // overwrite them afterwards to make size and text disagree.
  Change(uint32_t type, const char* dn, const char* data, const char* controls = nullptr) {
    ro.ro_type = type;
    ro.ro_dn = dn ? strdup(dn) : nullptr;
    ro.ro_data = data ? strdup(data) : nullptr;
    ro.ro_data_size = data ? static_cast<uint32_t>(strlen(data)) : 0;
    ro.ro_control_data = controls ? strdup(controls) : nullptr;
    ro.ro_control_size = controls ? static_cast<uint32_t>(strlen(controls)) : 0;
  }
  ~Change() {
    free(ro.ro_dn);
    free(ro.ro_data);
    free(ro.ro_control_data);
    // setReplStatus takes the message over and leaves null here, so it is not freed twice.
    free(ro.ro_result_msg);
  }
};

// Names and OIDs must match as a whole, though case does not matter: one letter too many gives 0.
// "+" counts even beside "*".
TEST(StatusRequest, OnlyNamesOtherThanTheStarCount) {
  struct Case {
    std::vector<const char*> names;
    int expected;
  } cases[] = {
      {{"*"}, 0},
      {{}, 0},
      {{"cn", "objectclass"}, 0},
      {{"*", "+"}, 1},
      {{"ORV-ReplicationState"}, 1},
      {{"cn", "1.3.6.1.4.1.32473.1.4.3138"}, 1},
      {{"orv-replicationstatex"}, 0},
  };
  for (auto& c : cases) {
    std::vector<char*> list;
    for (const char* n : c.names) list.push_back(const_cast<char*>(n));
    // The row without names thus becomes a list holding only the closing null, a different input
    // from the null list tested after the loop.
    list.push_back(nullptr);
    EXPECT_EQ(_replAgmtIsOperationalAttr(list.data()), c.expected) << (c.names.empty() ? "(empty)" : c.names[0]);
  }
  EXPECT_EQ(_replAgmtIsOperationalAttr(nullptr), 0);
}

TEST(StatusRequest, TheTableInItsOrderWithTheAdministratorsOnly) {
  int n = 0;
  const ReplStatusAttr* a = replStatusAttrs(&n);
  ASSERT_EQ(n, 13);
  EXPECT_STREQ(a[0].name, "orv-replicationlastchangeid");
  EXPECT_STREQ(a[12].name, "orv-replicationfailedchangecount");
  std::string adminOnly;
  for (int i = 0; i < n; ++i)
    if (a[i].adminOnly) adminOnly += std::string(a[i].name) + " ";
  EXPECT_EQ(adminOnly,
            "orv-replicationchangeldif orv-replicationpendingchanges orv-replicationpendingchangecount "
            "orv-replicationfailedchanges ");
  // Compares pointers: the OID and the name in any case must lead to the same table row.
  EXPECT_EQ(findReplStatusAttr("1.3.6.1.4.1.32473.1.4.2336"), findReplStatusAttr("orv-replicationSTATE"));
}

TEST(StatusValues, IntegersPaddedTimesInUtcOrNotAvailable) {
  // Room for 15 characters and the terminating null. 5 is filled up with 14 blanks, and a number
  // of 15 digits gets none.
  char b[16];
  ASSERT_EQ(formatReplInteger(b, 5), 0);
  EXPECT_EQ(std::string(b), "5" + std::string(14, ' '));
  ASSERT_EQ(formatReplInteger(b, 123456789012345L), 0);
  EXPECT_STREQ(b, "123456789012345");
  EXPECT_EQ(formatReplInteger(b, 1234567890123456L), 1);  // 16 digits do not fit

  char t[32];
  formatReplTime(t, 0);
  EXPECT_STREQ(t, "N/A");
  formatReplTime(t, 1700000000);  // 2023-11-14 22:13:20 UTC
  EXPECT_STREQ(t, "20231114221320Z");
  // Only 0 stands for no time; one second later is already an ordinary value.
  formatReplTime(t, 1);
  EXPECT_STREQ(t, "19700101000001Z");

  EXPECT_STREQ(nameOperation(0x68), "add");
  EXPECT_STREQ(nameOperation(0x4A), "delete");
  EXPECT_STREQ(nameOperation(0x66), "modify");
  EXPECT_STREQ(nameOperation(0x6C), "modifydn");
  EXPECT_STREQ(nameOperation(0x42), "unknown");
}

// Several rows set two conditions at once to pin the order: a missing session wins over a hold, a
// missing bind and a hold each win over blocked, and a full log wins over state 5. The log counts
// as full only above the maximum, so 11 of 10 is full and 10 of 10 is not, and only under method
// 2.
TEST(StatusValues, TheStateWordFirstRuleThatApplies) {
  struct Case {
    const char* what;
    void (*set)(replAgmt&);
    long maxErrors;
    const char* expected;
  } cases[] = {
      {"no session", [](replAgmt& r) { r.ld[0] = nullptr; r.onHold = 1; }, -1, "connecting"},
      {"not bound", [](replAgmt& r) { r.bindState[0] = 0; r.blocked = 1; }, -1, "binding"},
      {"on hold", [](replAgmt& r) { r.onHold = 1; r.blocked = 1; }, -1, "on hold"},
      {"blocked", [](replAgmt& r) { r.blocked = 1; }, -1, "retrying"},
      {"log full", [](replAgmt& r) { r.methodInForce = 2; r.loggedFailures = 11; r.state = 5; }, 10, "error log full"},
      {"at the maximum", [](replAgmt& r) { r.methodInForce = 2; r.loggedFailures = 10; }, 10, "active"},
      {"no maximum", [](replAgmt& r) { r.methodInForce = 2; r.loggedFailures = 1000000; }, ReplConfig::VALUE_UNSET,
       "active"},
      {"unlimited", [](replAgmt& r) { r.methodInForce = 2; r.loggedFailures = 1000000; },
       ReplConfig::VALUE_UNLIMITED, "active"},
      {"single-threaded over", [](replAgmt& r) { r.loggedFailures = 11; }, 10, "active"},
      {"state 2", [](replAgmt& r) { r.state = 2; }, -1, "active"},
      {"state 3", [](replAgmt& r) { r.state = 3; }, -1, "full"},
      {"waiting on its own", [](replAgmt& r) { r.state = 4; r.waitingOn = 2; }, -1, "waiting"},
      {"waiting on other", [](replAgmt& r) { r.state = 4; r.waitingOn = 1; }, -1, "ready"},
      {"state 5", [](replAgmt& r) { r.state = 5; }, -1, "suspended"},
      {"state 9", [](replAgmt& r) { r.state = 9; }, -1, "unavailable"},
  };
  for (auto& c : cases) {
    // A new record for each row, so that no condition set by one leaks into the next.
    Agmt a;
    c.set(a.ra);
    EXPECT_STREQ(replStateWord(&a.ra, c.maxErrors), c.expected) << c.what;
  }
}

TEST(LastResult, TheTextTheResultsAndTheConsumersMessage) {
  Agmt a;
  Change c(0x66, "cn=x,o=y", "replace: sn\nsn: a\n-\n");
  c.ro.ro_id = 42;
  c.ro.ro_result = 32;
  c.ro.ro_result_msg = strdup("no such object");
  a.ra.lastSendTime = 1700000000;
  a.ra.lastResult = 20;
  a.ra.changeLdif = strdup("kept while failing");
  ASSERT_EQ(generateReplLastResult(&a.ra, &c.ro), 0);
  // The fields are send time, change ID, result, operation and DN. The 32 comes from the change,
  // not from the agreement's lastResult, which is still 20.
  EXPECT_STREQ(a.ra.lastResultText, "20231114221320Z 42 32 modify cn=x,o=y");

  EXPECT_EQ(setReplStatus(&a.ra, &c.ro), 32);
  // The old result moves down before the new one is stored: 20 here, then 32 after the next call.
  EXPECT_EQ(a.ra.previousResult, 20);
  EXPECT_STREQ(a.ra.lastResultAdditional, "no such object");
  EXPECT_EQ(c.ro.ro_result_msg, nullptr);  // given up by the change
  EXPECT_STREQ(a.ra.changeLdif, "kept while failing");

  c.ro.ro_result = 0;  // no message this time: the earlier one stays
  EXPECT_EQ(setReplStatus(&a.ra, &c.ro), 0);
  EXPECT_EQ(a.ra.previousResult, 32);
  EXPECT_STREQ(a.ra.lastResultAdditional, "no such object");
  // A success drops the LDIF of the blocking change, which the failure above had left in place.
  EXPECT_EQ(a.ra.changeLdif, nullptr);

  a.ra.blocked = 1;
  a.ra.changeLdif = strdup("x");
  clearReplStatus(&a.ra);
  EXPECT_EQ(a.ra.lastResult, 0);
  EXPECT_EQ(a.ra.previousResult, 0);
  EXPECT_EQ(a.ra.blocked, 0);
  EXPECT_EQ(a.ra.changeLdif, nullptr);
  EXPECT_EQ(a.ra.lastResultAdditional, nullptr);
}

TEST(LastResult, ALongChangeIdStillFitsItsBuffer) {
  Agmt a;
  Change c(0x6C, "", nullptr);  // no DN: the buffer holds only the fixed part
  // The widest values the fields can take: 15 characters of time, 10 of ID, 11 of result and 8 of
  // operation, with four blanks, make 48 before the terminating null.
  c.ro.ro_id = 4294967295u;
  // Written as a difference because 2147483648 does not fit an int, so its negation would not be
  // an int constant.
  c.ro.ro_result = -2147483647 - 1;
  a.ra.lastSendTime = 253402300799;  // 9999-12-31T23:59:59Z
  ASSERT_EQ(generateReplLastResult(&a.ra, &c.ro), 0);
  EXPECT_STREQ(a.ra.lastResultText, "99991231235959Z 4294967295 -2147483648 modifydn ");
}

// An add's data already opens with its dn line, so none is put before it; the other three get one.
// Only modify also gets a changetype line, since the data of delete and rename bring their own.
// Each text starts with a line break and ends with an empty line.
TEST(ChangeLdif, EachOperationsForm) {
  struct Case {
    uint32_t type;
    const char* dn;
    const char* data;
    const char* controls;
    const char* expected;
  } cases[] = {
      {0x68, "cn=a,o=y", "dn: cn=a,o=y\ncn: a\n", nullptr, "\ndn: cn=a,o=y\ncn: a\n\n"},
      {0x66, "cn=a,o=y", "replace: sn\nsn: b\n-\n", nullptr,
       "\ndn: cn=a,o=y\nchangetype: modify\nreplace: sn\nsn: b\n-\n\n"},
      {0x4A, "cn=a,o=y", "changetype: delete\n", "control: 1.2.3 true\n",
       "\ndn: cn=a,o=y\nchangetype: delete\ncontrol: 1.2.3 true\n\n"},
      {0x6C, "cn=a,o=y", "changetype: modrdn\nnewrdn: cn=b\ndeleteoldrdn: 1\n", nullptr,
       "\ndn: cn=a,o=y\nchangetype: modrdn\nnewrdn: cn=b\ndeleteoldrdn: 1\n\n"},
  };
  for (auto& k : cases) {
    Change c(k.type, k.dn, k.data, k.controls);
    char* ldif = nullptr;
    ASSERT_EQ(generateLDIF(&ldif, &c.ro), 0) << k.expected;
    EXPECT_STREQ(ldif, k.expected);
    // The text is allocated for the caller, who has to free it.
    free(ldif);
  }
}

TEST(ChangeLdif, DataLongerThanItsRecordedSizeIsRefused) {
  Change c(0x66, "cn=a,o=y", "replace: sn\nsn: a much longer value than recorded\n-\n");
  c.ro.ro_data_size = 4;
  // Starts out non-null so that the null seen afterwards proves the failing call cleared it; the
  // pointer is never followed.
  char* ldif = reinterpret_cast<char*>(&c);
  EXPECT_EQ(generateLDIF(&ldif, &c.ro), 80);
  EXPECT_EQ(ldif, nullptr);

  Change d(0x4A, "cn=a,o=y", "changetype: delete\n", "control: 1.2.3 true\n");
  // A size of 0 leaves the control line out and the call succeeds, unlike the data above, whose
  // text exceeds its recorded 4 bytes and fails with 80.
  d.ro.ro_control_size = 0;  // the control text is not shown: it fits
  ASSERT_EQ(generateLDIF(&ldif, &d.ro), 0);
  EXPECT_STREQ(ldif, "\ndn: cn=a,o=y\nchangetype: delete\n\n");
  free(ldif);
}

}  // namespace
