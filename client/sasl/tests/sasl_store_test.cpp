// The client SASL mechanisms against the server program on the relational
// store: the client library loads them and binds as the store's users with
// their passwords, with and without an authorisation identity. The server
// accepts only a digest-uri naming its own host: the sandbox puts the host
// name first on 127.0.0.1, where the plug-in looks the server's name up.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/include/ldap_bind.h"
#include "client/include/ldap_controls.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;

// Runs one real server in a sandbox and sends a table of SASL binds to it through the client
// library. The order matters: the plug-in list of the client and the server's configuration are
// written first, then the server starts, then ldapadd loads three people, and only then do the
// binds run, since they need those entries. Every row of the table goes through bindAs, which
// opens and closes its own session, so no row depends on state left by an earlier one.
const char kUserOid[] = "1.3.6.1.4.1.32473.1.10.13";
const char kPeople[] = "ou=People,o=Example";

class SaslStore : public SlapdStoreFixture {
 protected:
  SaslStore() { extraEnv = {{"TISDIR", WEV_TEST_TISDIR}, {"NLSPATH", WEV_TEST_NLSPATH}}; }
};

// The buffer starts zeroed and its last byte is kept out of the call, so the name is terminated
// even when gethostname cuts a long one.
std::string hostName() {
  char n[256] = {};
  gethostname(n, sizeof n - 1);
  return n;
}

// The closing blank line ends the LDIF record, which lets the results be joined by plain
// concatenation. The fixed sn and cn are there because the person class requires both.
std::string person(const std::string& uid, const std::string& pw) {
  return "dn: uid=" + uid + "," + kPeople +
         "\nobjectclass: top\nobjectclass: person\nobjectclass: organizationalPerson\n"
         "objectclass: inetOrgPerson\nsn: x\ncn: x\nuid: " + uid + "\nuserPassword: " + pw + "\n\n";
}

// Returns -1 when no session could be made, otherwise the result code of the bind. A null user
// sends no control at all, which is how the CRAM-MD5 rows call it.
int bindAs(const std::string& host, int port, const char* dn, const char* mech, const std::string& pw,
           const char* user) {
  LDAP* ld = ldap_init(host.c_str(), port);
  if (!ld) return -1;
  int version = 3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  LDAPControl c = {const_cast<char*>(kUserOid), {user ? strlen(user) : 0, const_cast<char*>(user)}, 0};
  LDAPControl* list[] = {&c, nullptr};
  // Points into pw without copying or a terminator; the synchronous bind ends before pw goes away.
  struct berval cred = {static_cast<ber_len_t>(pw.size()), const_cast<char*>(pw.data())};
  int rc = ldap_sasl_bind_s(ld, dn, mech, &cred, nullptr, user ? list : nullptr, nullptr);
  ldap_unbind(ld);
  return rc;
}

TEST_F(SaslStore, BindsOfTheStoreUsers) {
  const std::string conf = dir + "/clientconf";
  ASSERT_EQ(mkdir(conf.c_str(), 0755), 0);
  // Each stream is a temporary that closes at the end of its statement, so the file is complete
  // before anything reads it.
  std::ofstream(conf + "/orvldap_r.conf") << "plugin sasl DIGEST-MD5 " WEV_DIGEST_PLUGIN " ldap_plugin_init\n"
                                          << "plugin sasl CRAM-MD5 " WEV_CRAM_PLUGIN " ldap_plugin_init\n";
  setenv("ORVLDAP_CONF", conf.c_str(), 1);
  const int port = wevtest::freeLoopbackPort();
  const std::string host = hostName();
  Variation v = storeConfig(db_.user());
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  v.extra.push_back({"cn=Digest, cn=Configuration",
                     {{"objectclass", {"top", "orv-slapdDigest"}},
                      {"cn", {"Digest"}},
                      {"orv-slapdDigestAdminUser", {"rootuser"}}}});
  writeConfig(v);
  std::ofstream(dir + "/entries.ldif") << "dn: o=Example\nobjectclass: top\nobjectclass: organization\no: Example\n\n"
                                          "dn: ou=People,o=Example\nobjectclass: top\nobjectclass: organizationalUnit\n"
                                          "ou: People\n\n" +
                                              person("ann", "annsecret") + person("bob", "bobsecret") +
                                              person("proxy", "proxysecret");
  sandboxed([&] {
    // Read before the next line, because opening the stream empties the file.
    std::string hosts = readAll("/etc/hosts");
    std::ofstream("/etc/hosts") << "127.0.0.1 " << host << "\n" << hosts;
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapadd -x -H ldap://" + host + ":" + std::to_string(port) +
                                      " -D cn=root -w secret -f " + dir + "/entries.ldif 2>&1",
                                  &out),
              0)
        << out;
    // Must outlive the table, whose CRAM-MD5 rows keep pointers into it.
    const std::string ann = "uid=ann,ou=People,o=Example";
    // For DIGEST-MD5, user names who logs in and dn is the identity asked for; CRAM-MD5 takes the
    // login from dn. So proxy asking for bob expects 49, while rootuser asking for bob expects 0.
    struct Step {
      std::string what;
      const char* mech;
      const char* dn;
      const char* user;
      std::string pw;
      int rc;
    } steps[] = {
        {"DIGEST-MD5 user", "DIGEST-MD5", nullptr, "ann", "annsecret", 0},
        {"DIGEST-MD5 wrong password", "DIGEST-MD5", nullptr, "ann", "nope", 49},
        {"DIGEST-MD5 unknown user", "DIGEST-MD5", nullptr, "nobody", "annsecret", 49},
        {"DIGEST-MD5 own DN as identity", "DIGEST-MD5", "uid=ann,ou=People,o=Example", "ann", "annsecret", 0},
        {"DIGEST-MD5 identity without proxy right", "DIGEST-MD5", "uid=bob,ou=People,o=Example", "proxy",
         "proxysecret", 49},
        {"DIGEST-MD5 administrator as a user", "DIGEST-MD5", "uid=bob,ou=People,o=Example", "rootuser", "secret",
         0},
        {"DIGEST-MD5 administrator as u:", "DIGEST-MD5", "u:bob", "rootuser", "secret", 0},
        {"DIGEST-MD5 administrator", "DIGEST-MD5", nullptr, "rootuser", "secret", 0},
        {"CRAM-MD5 user", "CRAM-MD5", ann.c_str(), nullptr, "annsecret", 0},
        {"CRAM-MD5 wrong password", "CRAM-MD5", ann.c_str(), nullptr, "nope", 48},
        {"CRAM-MD5 administrator", "CRAM-MD5", "cn=root", nullptr, "secret", 0},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      EXPECT_EQ(bindAs(host, port, s.dn, s.mech, s.pw, s.user), s.rc);
    }
  });
}

}  // namespace
