// ServerCredentials: defaults, full and independent copies, self-assignment.
#include <gtest/gtest.h>
#include <string.h>

#include "proxy/pipeline/include/pxy_credentials.h"

namespace {

using ProxyBackend::ServerCredentials;

// Unset strings must be null pointers, not empty strings. A failure here is reported at a line of
// this helper, so the caller has to be worked out from the test that failed.
void expectEmpty(const ServerCredentials& c) {
  EXPECT_EQ(c.keyDatabase, nullptr);
  EXPECT_EQ(c.keyDatabasePassword, nullptr);
  EXPECT_EQ(c.bindDn, nullptr);
  EXPECT_EQ(c.bindPassword, nullptr);
  EXPECT_EQ(c.serverId, nullptr);
  EXPECT_EQ(c.digestUserName, nullptr);
  EXPECT_FALSE(c.useSsl);
  EXPECT_EQ(c.bindMethod, ServerCredentials::kSimple);
}

TEST(ServerCredentials, DefaultRecordCopiesAsDefault) {
  ServerCredentials plain;
  expectEmpty(plain);
  ServerCredentials copied(plain);
  expectEmpty(copied);
  ServerCredentials assigned;
  // The target already exists, so this runs the assignment operator, while `copied(plain)` above
  // runs the copy constructor.
  assigned = plain;
  expectEmpty(assigned);
}

TEST(ServerCredentials, CopiesAreIndependentHeapCopies) {
  // On the heap so that the source can be destroyed before the two copies, which are read again
  // afterwards.
  auto* source = new ServerCredentials;
  // The record frees its strings when destroyed, so they must come from strdup; a literal here
  // would be an invalid free.
  source->bindDn = strdup("cn=proxy");
  source->bindPassword = strdup("secret");
  source->useSsl = true;
  source->bindMethod = ServerCredentials::kDigest;
  ServerCredentials copy(*source);
  ServerCredentials assigned;
  assigned = *source;
  for (const ServerCredentials* c : {&copy, &assigned}) {
    EXPECT_STREQ(c->bindDn, "cn=proxy");
    EXPECT_STREQ(c->bindPassword, "secret");
    // Equal text at a different address proves a separate buffer; a shared one would be freed
    // twice.
    EXPECT_NE(c->bindDn, source->bindDn);
    EXPECT_NE(c->bindPassword, source->bindPassword);
    EXPECT_EQ(c->keyDatabase, nullptr);
    EXPECT_EQ(c->serverId, nullptr);
    EXPECT_TRUE(c->useSsl);
    EXPECT_EQ(c->bindMethod, ServerCredentials::kDigest);
  }
  delete source;  // the copies stay intact
  EXPECT_STREQ(copy.bindDn, "cn=proxy");
  EXPECT_STREQ(assigned.bindPassword, "secret");
}

TEST(ServerCredentials, AssignmentReplacesEveryFieldAndSelfAssignmentKeepsThem) {
  ServerCredentials full;
  full.keyDatabase = strdup("/keys/proxy.p12");
  full.keyDatabasePassword = strdup("kdbpw");
  full.bindDn = strdup("cn=proxy");
  full.bindPassword = strdup("pw");
  full.serverId = strdup("b1");
  full.digestUserName = strdup("proxyuser");
  full.useSsl = true;
  full.bindMethod = ServerCredentials::kKerberos;

  ServerCredentials target(full);
  ServerCredentials& same = target;
  // Both sides are one object here, so an operator that freed its strings before copying them
  // would read freed memory.
  target = same;
  EXPECT_STREQ(target.digestUserName, "proxyuser");
  EXPECT_STREQ(target.keyDatabasePassword, "kdbpw");

  // A record without some strings leaves none of the old ones behind (and
  // the old ones are released: the leak check sees any).
  ServerCredentials fewer;
  // Only bindDn is set, so the assignment must turn the other five strings of `target` to null,
  // useSsl from true to false and bindMethod from kKerberos to kSimple.
  fewer.bindDn = strdup("cn=other");
  target = fewer;
  EXPECT_STREQ(target.bindDn, "cn=other");
  EXPECT_EQ(target.keyDatabase, nullptr);
  EXPECT_EQ(target.digestUserName, nullptr);
  EXPECT_FALSE(target.useSsl);
  EXPECT_EQ(target.bindMethod, ServerCredentials::kSimple);
  // Destroying `full` releases all six strings, digestUserName included.
}

}  // namespace
