// slapd_session_suite.h - SlapdSuite with a client session to the suite's
// slapd for each case: opened (not yet bound) in SetUp, unbound in TearDown.
#ifndef WEV_TESTS_SUPPORT_SLAPD_SESSION_SUITE_H
#define WEV_TESTS_SUPPORT_SLAPD_SESSION_SUITE_H

#include "client/include/ldap_session.h"
#include "tests/support/slapd_suite.h"

namespace wevtest {

template <class Suite> class SlapdSessionSuite : public SlapdSuite<Suite> {
protected:
  using SlapdSuite<Suite>::peer_;
  void SetUp() override {
    SlapdSuite<Suite>::SetUp();
    if (!this->ready())
      return;
    ld_ = ldap_init(peer_->host().c_str(), peer_->port());
    ASSERT_NE(ld_, nullptr);
  }
  void TearDown() override {
    if (ld_)
      ldap_unbind(ld_);
  }

  LDAP *ld_ = nullptr;
};

} // namespace wevtest

#endif
