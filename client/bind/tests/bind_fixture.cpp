// bind_fixture.cpp - the shared set-up of the bind tests.
#include "client/bind/tests/bind_fixture.h"

#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace wevtest {

namespace {

// Written before the first test, so that the first plug-in bind of the
// process reads it.
class PluginConf : public ::testing::Environment {
public:
  void SetUp() override { pluginConfDir(); }
};
::testing::Environment *const confEnv = ::testing::AddGlobalTestEnvironment(new PluginConf);

} // namespace

const std::string &pluginConfDir() {
  static const std::string dir = [] {
    std::string d = makeTempDir("wevbindconf");
    std::string lib = WEVTEST_PLUGIN_DIR;
    std::ofstream(d + "/orvldap_r.conf")
        << "# Test plug-ins of the bind tests.\n"
        << "plugin sasl DIGEST-MD5 " << lib << "/wevtest_saslplug1.sl ldap_plugin_init mode=simple extra words\n"
        << "plugin sasl CRAM-MD5 " << lib << "/wevtest_saslplug1 ldap_plugin_init mode=cram\n"
        << "plugin sasl GSSAPI " << lib << "/wevtest_saslplug2.a ldap_plugin_init mode=gssapi\n";
    setenv("ORVLDAP_CONF", d.c_str(), 1);
    return d;
  }();
  return dir;
}

SlapdPeer *bindSlapd() {
  static std::unique_ptr<SlapdPeer> peer = [] {
    SlapdPeer::Options o;
    // A client on the ldapi:// socket binding with SASL EXTERNAL is the
    // root DN.
    o.extraGlobalConfig =
        "authz-regexp \"gidnumber=.*,cn=peercred,cn=external,cn=auth\" \"cn=admin,dc=example,dc=com\"\n";
    auto p = std::make_unique<SlapdPeer>(o);
    if (p->ok())
      p->ldapAdd("dn: cn=bin,dc=example,dc=com\nobjectClass: person\ncn: bin\nsn: bin\n"
                 "userPassword:: YWIAY2Q=\n\n"); // "ab", a zero byte, "cd"
    return p;
  }();
  return peer->ok() ? peer.get() : nullptr;
}

std::string whoAmI(LDAP *ld) {
  int msgid = -1;
  int rc = dirclient::sendRequest(
      ld, 0x77,
      [](BerElement *b) { return fber_printf(b, "{ts}", 0x80u, "1.3.6.1.4.1.4203.1.11.3") == -1; },
      &msgid);
  if (rc != 0)
    return "error " + std::to_string(rc);
  LDAPMessage *res = nullptr;
  if (ldap_result(ld, msgid, LDAP_MSG_ALL, nullptr, &res) != LDAP_RES_EXTENDED)
    return "error " + std::to_string(ldap_get_errno(ld));
  char *oid = nullptr;
  struct berval *value = nullptr;
  rc = ldap_parse_extended_result(ld, res, &oid, &value, 1);
  std::string out = rc != 0 ? "error " + std::to_string(rc)
                            : (value ? std::string(value->bv_val, value->bv_len) : "");
  ldap_memfree(oid);
  ber_bvfree(value);
  return out;
}

} // namespace wevtest
