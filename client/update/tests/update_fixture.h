// update_fixture.h - a private slapd that anybody may write to (so that the
// tests need no bind), with helpers shared by the update and abandon tests.
#ifndef WEV_CLIENT_UPDATE_TESTS_UPDATE_FIXTURE_H
#define WEV_CLIENT_UPDATE_TESTS_UPDATE_FIXTURE_H

#include "client/include/ldap_update.h"
#include "client/session/session_internal.h"
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace updatetest {

inline wevtest::SlapdPeer::Options writableOptions() {
  wevtest::SlapdPeer::Options o;
  o.extraGlobalConfig = "allow update_anon\n";
  o.debugLevel = "256"; // each operation in the server's log
  o.extraDatabaseConfig = "access to * by * write\n";
  return o;
}

inline std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Writable : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    peer_ = new wevtest::SlapdPeer(writableOptions());
    if (!peer_->ok())
      return;
    std::string out;
    if (peer_->ldapAdd(
            "dn: ou=lib,dc=example,dc=com\nobjectClass: organizationalUnit\nou: lib\n\n"
            "dn: ou=tool,dc=example,dc=com\nobjectClass: organizationalUnit\nou: tool\n\n",
            &out) != 0)
      addError_ = out;
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (!peer_->ok())
      GTEST_SKIP() << peer_->error();
    ASSERT_TRUE(addError_.empty()) << addError_;
    ld_ = ldap_init("127.0.0.1", peer_->port());
    ASSERT_NE(ld_, nullptr);
  }
  void TearDown() override {
    if (ld_)
      ldap_unbind(ld_);
  }
  LDAPMsgTable *table() const { return ld_->ld_defconn->lconn_msgtable; }

  static inline wevtest::SlapdPeer *peer_ = nullptr;
  static inline std::string addError_;
  LDAP *ld_ = nullptr;
};

} // namespace updatetest

#endif
