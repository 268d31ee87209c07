// update_fixture.h - a private slapd that anybody may write to (so that the
// tests need no bind), with helpers shared by the update and abandon tests.
#ifndef WEV_CLIENT_UPDATE_TESTS_UPDATE_FIXTURE_H
#define WEV_CLIENT_UPDATE_TESTS_UPDATE_FIXTURE_H

#include "client/include/ldap_update.h"
#include "client/session/session_internal.h"
#include "tests/support/slapd_session_suite.h"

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

class Writable : public wevtest::SlapdSessionSuite<Writable> {
protected:
  friend class wevtest::SlapdSuite<Writable>;
  static wevtest::SlapdPeer::Options peerOptions() { return writableOptions(); }
  static std::string seedLdif() {
    return "dn: ou=lib,dc=example,dc=com\nobjectClass: organizationalUnit\nou: lib\n\n"
           "dn: ou=tool,dc=example,dc=com\nobjectClass: organizationalUnit\nou: tool\n\n";
  }
  LDAPMsgTable *table() const { return ld_->ld_defconn->lconn_msgtable; }
};

} // namespace updatetest

#endif
