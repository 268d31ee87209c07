// What a consumer can take: each capability OID its bit, exactly; the
// agreement's filter set from the consumer's capabilities and from the
// capabilities the agreement excludes, and set back when they change.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "client/include/ldap_controls.h"

#include "replication/include/repl_session.h"
#include "replication/include/replica.h"

namespace {

// A known OID has to match character for character. The .32.1 OID with a blank before or after it
// yields 0, and so does .32.10, which begins with all of .32.1, so neither trimming nor a prefix
// match would pass. An empty string and a null pointer also yield 0.
TEST(Capabilities, EachOidItsBitAndNothingElse) {
  struct Case {
    const char* oid;
    unsigned bit;
  } cases[] = {
      {"1.3.6.1.4.1.32473.1.32.1", REPL_CAP_TOPOLOGY},         {"1.3.6.1.4.1.32473.1.32.3", REPL_CAP_ENTRY_UUID},
      {"1.3.6.1.4.1.32473.1.32.18", REPL_CAP_POLICY_ENTRIES},  {"1.3.6.1.4.1.32473.1.32.39", REPL_CAP_AES},
      {"1.3.6.1.4.1.32473.1.32.54", REPL_CAP_ACCOUNT_LOCK},    {"1.3.6.1.4.1.32473.1.32.52", REPL_CAP_CONTROL_27},
      {"1.3.6.1.4.1.32473.1.32.42", REPL_CAP_MULTI_THREADED},  {"1.3.6.1.4.1.32473.1.32.44", REPL_CAP_POLICY_TOPOLOGY},
      {"1.3.6.1.4.1.32473.1.32.1 ", 0},  // a trailing blank
      {" 1.3.6.1.4.1.32473.1.32.1", 0},  {"1.3.6.1.4.1.32473.1.32.10", 0},
      {"1.3.6.1.4.1.32473.1.32.4", 0},   // a capability the consumer side does not track
      {"", 0},                           {nullptr, 0},
  };
  for (auto& c : cases) EXPECT_EQ(replCapabilityBit(c.oid), c.bit) << (c.oid ? c.oid : "(null)");

  const char* all[] = {"1.3.6.1.4.1.32473.1.32.1",  "1.3.6.1.4.1.32473.1.32.3",  "1.3.6.1.4.1.32473.1.32.18",
                       "1.3.6.1.4.1.32473.1.32.39", "1.3.6.1.4.1.32473.1.32.54", "1.3.6.1.4.1.32473.1.32.52",
                       "1.3.6.1.4.1.32473.1.32.42", "1.3.6.1.4.1.32473.1.32.44", "2.5.4.3",
                       nullptr};
  EXPECT_EQ(replCapabilityBits(const_cast<char**>(all)), 0x3A83u | 0x4000u);
  EXPECT_EQ(replCapabilityBits(nullptr), 0u);
}

struct Filtered : ::testing::Test {
  // The agreement only borrows the filter set, which lives in the fixture, so nothing has to be
  // freed and each test starts with an empty set and an agreement whose fields are all zero.
  ReplFilteredTypes filter;
  replAgmt ra{};
  void SetUp() override { ra.filter = &filter; }
};

TEST_F(Filtered, AConsumerWithoutCapabilitiesGetsNoneOfTheirData) {
  // supportedCapabilities is still 0 from the value initialisation, which stands for a consumer
  // that announced nothing. Names and OIDs are both looked up below, because a type can reach the
  // filter under either spelling.
  set_filters_based_on_consumer(&ra);
  for (const char* oc : {"orv-replicationcontext", "1.3.6.1.4.1.32473.1.6.484"})
    EXPECT_TRUE(filter.includesObjectclass(oc)) << oc;
  for (const char* at : {"orv-entryuuid", "1.3.6.1.4.1.32473.1.4.1780", "orv-pwdaccountlocked", "orv-replicamethod",
                         "1.3.6.1.4.1.32473.1.4.3150", "orv-replicaconsumerconnections", "1.3.6.1.4.1.32473.1.4.3151"})
    EXPECT_TRUE(filter.includesAttribute(at)) << at;
  EXPECT_TRUE(filter.includesControl("1.3.6.1.4.1.32473.1.10.27"));
  EXPECT_FALSE(filter.includesAttribute("cn"));

  // A consumer that gains the entry UUID capability receives the UUID; the rest stays filtered.
  ra.supportedCapabilities = REPL_CAP_ENTRY_UUID;
  // The same filter set is used again without being cleared by the test, so this call has to take
  // out what the first one put in, under the name and under the OID.
  set_filters_based_on_consumer(&ra);
  EXPECT_FALSE(filter.includesAttribute("orv-entryuuid"));
  EXPECT_FALSE(filter.includesAttribute("1.3.6.1.4.1.32473.1.4.1780"));
  EXPECT_TRUE(filter.includesObjectclass("orv-replicationcontext"));

  ra.supportedCapabilities = REPL_CAP_TOPOLOGY | REPL_CAP_ENTRY_UUID | REPL_CAP_ACCOUNT_LOCK | REPL_CAP_CONTROL_27 |
                             REPL_CAP_MULTI_THREADED;
  set_filters_based_on_consumer(&ra);
  EXPECT_FALSE(filter.includesObjectclass("orv-replicationcontext"));
  EXPECT_FALSE(filter.includesAttribute("orv-pwdaccountlocked"));
  EXPECT_FALSE(filter.includesAttribute("orv-replicaconsumerconnections"));
  EXPECT_FALSE(filter.includesControl("1.3.6.1.4.1.32473.1.10.27"));
}

TEST_F(Filtered, TheAgreementsExclusionsAndTheirRemoval) {
  // With excludedCapabilities at 0 the agreement adds no filter, which gives the starting point
  // for the two exclusions that follow.
  set_filters_based_on_agreement(&ra);
  EXPECT_FALSE(filter.includesAttribute("pwdhistory"));
  EXPECT_FALSE(filter.includesAttribute("orv-effectiveacl"));

  ra.excludedCapabilities = 0x10 | 0x40;  // the password-policy state capability
  // Only the agreement's function runs in this test, so orv-pwdaccountlocked in the list below is
  // filtered because of the exclusion and not because the consumer lacks a capability.
  set_filters_based_on_agreement(&ra);
  for (const char* at : {"pwdchangedtime", "1.3.6.1.4.1.42.2.27.8.1.16", "pwdaccountlockedtime", "pwdexpirationwarned",
                         "pwdfailuretime", "pwdhistory", "pwdgraceusetime", "pwdreset", "1.3.6.1.4.1.42.2.27.8.1.22",
                         "orv-pwdaccountlocked"})
    EXPECT_TRUE(filter.includesAttribute(at)) << at;
  EXPECT_FALSE(filter.includesAttribute("orv-filteraclentry"));

  ra.excludedCapabilities = 0x8;  // the filtered-ACL capability instead
  set_filters_based_on_agreement(&ra);
  for (const char* at : {"orv-effectiveacl", "1.3.6.1.4.1.32473.1.4.2444", "orv-filteraclentry",
                         "1.3.6.1.4.1.32473.1.4.2443", "orv-filteraclinherit", "1.3.6.1.4.1.32473.1.4.2445"})
    EXPECT_TRUE(filter.includesAttribute(at)) << at;
  // The mask was replaced and not extended, from 0x50 to 0x8, so the password attributes filtered
  // a moment ago have to be let through again.
  EXPECT_FALSE(filter.includesAttribute("pwdhistory"));
}

// URL and credential changes on an agreement of three connections, the
// first two bound: which are reopened, which bound again, and what is
// forgotten once none is bound.
TEST(CheckAgreement, ChangesReachTheConnections) {
  struct Case {
    const char* what;
    unsigned changed;
    int method;
    // The state expected after the call. A URL change flags all three connections but leaves their
    // bind states alone; changed credentials clear the bind states, and with method 3 the
    // connections are reopened as well.
    unsigned char needConnect[3];
    int bindState[3];
    bool forgotten;
  } cases[] = {
      {"nothing changed", 0, 1, {0, 0, 0}, {1, 1, 0}, false},
      {"URL", RA_CHANGED_URL, 1, {1, 1, 1}, {1, 1, 0}, false},
      {"simple credentials", RA_CHANGED_CREDS, 1, {0, 0, 0}, {0, 0, 0}, true},
      {"external credentials", RA_CHANGED_CREDS, 3, {1, 1, 1}, {0, 0, 0}, true},
  };
  for (auto& c : cases) {
    replAgmt ra{};
    pthread_mutex_init(&ra.ra_mutex, nullptr);
    ra.connectionsInForce = 3;
    // A bound connection carries the bind method as its state, here 1 or 3, and an unbound one
    // carries 0. The third connection stays at 0 from the initialisation.
    ra.bindState[0] = ra.bindState[1] = c.method;
    ra.bindState[3] = 7;  // beyond the connections in force: not looked at
    ra.changed = c.changed;
    // The URL is a heap copy because it is released with free at the end of the case.
    ra.url = strdup("ldaps://consumer.example:1636");
    ra.supportedCapabilities = REPL_CAP_AES;
    ra.cryptoMatched = 1;
    // A bind control, the capabilities and the crypto match stand for what was learnt from the
    // consumer. They are dropped once no connection is bound, so a URL change alone keeps them.
    ASSERT_EQ(ldap_add_control("1.3.6.1.4.1.32473.1.10.28", 0, nullptr, 1, &ra.bindControls), 0);
    check_agreement(&ra);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ra.needConnect[i], c.needConnect[i]) << c.what << " " << i;
      EXPECT_EQ(ra.bindState[i], c.bindState[i]) << c.what << " " << i;
    }
    EXPECT_EQ(ra.needConnect[3], 0) << c.what;
    EXPECT_EQ(ra.supportedCapabilities == 0, c.forgotten) << c.what;
    EXPECT_EQ(ra.cryptoMatched == 0, c.forgotten) << c.what;
    EXPECT_EQ(ra.bindControls == nullptr, c.forgotten) << c.what;
    if (c.changed & RA_CHANGED_URL) {
      // Host, port and SSL flag are read from the URL when its change is handled, and the change
      // bit is then cleared, so the same change is not handled twice.
      EXPECT_STREQ(ra.ra_host, "consumer.example");
      EXPECT_EQ(ra.port, 1636);
      EXPECT_EQ(ra.useSsl, 1);
      EXPECT_EQ(ra.changed & RA_CHANGED_URL, 0u);
    }
    ldap_controls_free(ra.bindControls);
    // The host is still null in the cases without a URL change, which free accepts.
    free(ra.url);
    free(ra.ra_host);
    pthread_mutex_destroy(&ra.ra_mutex);
  }
}

}  // namespace
