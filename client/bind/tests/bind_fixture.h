// bind_fixture.h - what the bind tests share: the client plug-in
// configuration of the test plug-ins (written once per process, before any
// bind reads it), a private slapd that maps ldapi:// peer credentials to
// its root DN, and the identity a session is bound as (the "Who am I?"
// extended operation of RFC 4532).
#ifndef WEV_CLIENT_BIND_TESTS_BIND_FIXTURE_H
#define WEV_CLIENT_BIND_TESTS_BIND_FIXTURE_H

#include "client/bind/bind_internal.h"
#include "tests/support/slapd_peer.h"

#include <string>

namespace wevtest {

constexpr char kRootDn[] = "cn=admin,dc=example,dc=com";
constexpr char kRootPw[] = "secret";
constexpr char kBinDn[] = "cn=bin,dc=example,dc=com";

// The directory of the configuration file (ORVLDAP_CONF is set to it).
const std::string &pluginConfDir();

// The suite's slapd, started on first use; null when slapd is missing.
SlapdPeer *bindSlapd();

// "dn:<dn>" of the identity the session is bound as, "" when anonymous,
// or "error <code>".
std::string whoAmI(LDAP *ld);

} // namespace wevtest

#endif
