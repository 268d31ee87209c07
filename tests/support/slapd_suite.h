// slapd_suite.h - a GoogleTest fixture with one private slapd per test
// suite, seeded once, for the tests that run many cases against the same
// entries.
//
// The suite derives from SlapdSuite<itself> and may hide the hooks:
//   static wevtest::SlapdPeer::Options peerOptions();  // the server's setup
//   static std::string seedLdif();                       // entries to add
// Each case is skipped when slapd cannot run here, and fails when the seed
// could not be added. SlapdSessionSuite (slapd_session_suite.h) adds a
// client session per case.
#ifndef WEV_TESTS_SUPPORT_SLAPD_SUITE_H
#define WEV_TESTS_SUPPORT_SLAPD_SUITE_H

#include "tests/support/slapd_peer.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <string>

namespace wevtest {

template <class Suite> class SlapdSuite : public ::testing::Test {
protected:
  static SlapdPeer::Options peerOptions() {
    SlapdPeer::Options o;
    return o;
  }
  static std::string seedLdif() { return std::string(); }

  static void SetUpTestSuite() {
    peer_ = new SlapdPeer(Suite::peerOptions());
    if (!peer_->ok())
      return;
    std::string ldif = Suite::seedLdif();
    std::string out;
    if (!ldif.empty() && peer_->ldapAdd(ldif, &out) != 0)
      addError_ = out;
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    WEV_REQUIRE_SLAPD(peer_);
    ASSERT_TRUE(addError_.empty()) << addError_;
  }
  // True when SetUp let the case run: a suite's own SetUp goes on only then.
  bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

  static inline SlapdPeer *peer_ = nullptr;
  static inline std::string addError_;
};

} // namespace wevtest

#endif
