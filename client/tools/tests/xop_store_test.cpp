// xoprequest against orvslapd on the relational store: the operations the
// store serves (unique attribute values, the groups of a user, account
// status under the password policy) over plain, SSL and StartTLS
// connections, with a Latin-1 command line, a refused password and the
// proxied-authorisation control.
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/tools/tests/xop_harness.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;
using xoptest::Outcome;

// Runs the tool as a child process against a live server and compares its output, error text and
// exit status with exact expectations. The fixture hands one TISDIR to both its own environment
// list and each tool run. The single test writes keys, configuration and LDIF files first, starts
// the server, loads the policy and then the entries, and walks a table of runs. The steps that
// change account state, lockout and then password expiry, come after the table because its rows
// expect open accounts.
class XopStore : public SlapdStoreFixture {
 protected:
  XopStore() { extraEnv = {{"TISDIR", WEV_TEST_TISDIR}}; }

  Outcome xop(const std::vector<std::string>& args) {
    return xoptest::runTool(dir, args, "", "TISDIR=" + std::string(WEV_TEST_TISDIR));
  }
};

// Ann shares her mail value with bob and is the only member of cn=staff, so she serves both the
// duplicate and the group cases.
const char kAnn[] = "uid=ann,ou=People,o=Example";
// Bob is the account that gets locked; no row of the case table binds as him or asks for his
// status.
const char kBob[] = "uid=bob,ou=People,o=Example";
// Cyd's status is asked for twice: open in the table, expired after the maximum age is set.
const char kCyd[] = "uid=cyd,ou=People,o=Example";
// The same entry's DN in UTF-8 (the directory's) and in Latin-1.
const char kLatinUtf8[] = "cn=Fran\xc3\xa7ois,ou=People,o=Example";
// Both spellings name U+00E7: the UTF-8 pair c3 a7 gives 3 * 64 + 39 = 231, which is the single
// Latin-1 byte e7. The hex escape ends at the "o" because that is no hex digit; a letter from a to
// f there would be taken into the escape.
const char kLatin1[] = "cn=Fran\xe7ois,ou=People,o=Example";

// Builds one LDIF record. The extra lines must end in a newline themselves, since the newline
// added last makes the blank line that separates records. Everyone gets the same sn and cn, so
// only uid stays free of duplicates.
std::string person(const std::string& dn, const std::string& uid, const std::string& extra) {
  return "dn: " + dn + "\nobjectclass: top\nobjectclass: person\nobjectclass: organizationalPerson\n" +
         "objectclass: inetOrgPerson\nsn: x\ncn: x\nuid: " + uid + "\n" + extra + "\n";
}

TEST_F(XopStore, StoreOperationsOverEachConnection) {
  wevtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  const std::string clientKdb = dir + "/client.p12";
  // The client's database holds just the CA certificate, with no key: enough to verify the server,
  // which is set to ServerAuth below.
  ASSERT_TRUE(pki.makeKeyDatabase(clientKdb, "client-pw", {{"Test CA", pki.caCert(), ""}})) << pki.error();
  ASSERT_TRUE(pki.makeKeyDatabase(home + "/etc/server.p12", "kdb-secret",
                                  {{"server", pki.serverCert(), pki.serverKey()}, {"Test CA", pki.caCert(), ""}}))
      << pki.error();
  // The SSL entry names the key database without a password, so the stash file beside it carries
  // the one used to create it; the two must stay equal.
  std::ofstream(home + "/etc/server.sth") << "kdb-secret\n";
  ASSERT_EQ(chmod((home + "/etc/server.sth").c_str(), 0600), 0);

  // The ports are picked before the configuration is built because both the server's entries and
  // the tool's arguments need them.
  const int port = wevtest::freeLoopbackPort(), securePort = wevtest::freeLoopbackPort();
  Variation v = storeConfig(db_.user());
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  // The policy entry cn=pwdpolicy is modified over LDAP later, so its suffix has to be served by
  // this backend along with o=Example.
  v.replace.push_back({kRdbmDn, {{"orv-slapdSuffix", {"o=Example", "cn=pwdpolicy", "cn=localhost"}}}});
  // This replaces the whole plugin list, so the database line must be repeated beside the three
  // extended operations; without it the backend would have no initialiser.
  v.replace.push_back({kRdbmDn,
                       {{"orv-slapdPlugin",
                         {"database libsqlstore.so rdbm_backend_init", "extendedop libsqlstore.so initUniqueAttr",
                          "extendedop libsqlstore.so initGroupEval", "extendedop libsqlstore.so initAccountStatus"}}}});
  // SSLTLS serves both secure ways in: SSL from the first byte on the secure port, and StartTLS on
  // the plain one.
  v.extra.push_back({"cn=SSL, cn=Configuration",
                     {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                      {"cn", {"SSL"}},
                      {"orv-slapdSecurity", {"SSLTLS"}},
                      {"orv-slapdSecurePort", {std::to_string(securePort)}},
                      {"orv-slapdSslAuth", {"ServerAuth"}},
                      {"orv-slapdSslCertificate", {"server"}},
                      {"orv-slapdSslKeyDatabase", {home + "/etc/server.p12"}}}});
  writeConfig(v);
  const std::string ldif =
      "dn: o=Example\nobjectclass: top\nobjectclass: organization\no: Example\n\n"
      "dn: ou=People,o=Example\nobjectclass: top\nobjectclass: organizationalUnit\nou: People\n\n"
      "dn: ou=Groups,o=Example\nobjectclass: top\nobjectclass: organizationalUnit\nou: Groups\n\n" +
      person(kAnn, "ann", "mail: shared@example.com\nuserPassword: annsecret\n") +
      person(kBob, "bob", "mail: shared@example.com\nuserPassword: bobsecret\n") +
      person(kCyd, "cyd", "mail: cyd@example.com\nuserPassword: cydsecret\n") +
      person(kLatinUtf8, "francois", "userPassword: frsecret\n") +
      "dn: cn=staff,ou=Groups,o=Example\nobjectclass: top\nobjectclass: groupOfNames\ncn: staff\nmember: " +
      std::string(kAnn) + "\n\n";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before ldapadd reads it.
  std::ofstream(dir + "/entries.ldif") << ldif;
  // The policy: lockout after two failed binds.
  std::ofstream(dir + "/policy.ldif") << "dn: cn=pwdpolicy\nchangetype: modify\nreplace: orv-pwdPolicy\n"
                                         "orv-pwdPolicy: true\n-\nreplace: pwdLockout\npwdLockout: true\n-\n"
                                         "replace: pwdMaxFailure\npwdMaxFailure: 2\n";
  // Kept apart from the first policy file: a maximum age of one second in force from the start
  // would expire the accounts that the table expects to be open.
  std::ofstream(dir + "/maxage.ldif") << "dn: cn=pwdpolicy\nchangetype: modify\nreplace: pwdMaxAge\npwdMaxAge: 1\n";

  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    // Both listeners must be up before any client runs, as the table uses both ports.
    ASSERT_TRUE(waitFor("plain.err", "listening on ldaps://127.0.0.1:" + std::to_string(securePort), pid))
        << log("plain.err");
    ASSERT_TRUE(waitFor("plain.err", "listening on ldap://127.0.0.1:" + std::to_string(port), pid))
        << log("plain.err");
    const std::string url = " -H ldap://127.0.0.1:" + std::to_string(port) + " -D cn=root -w secret";
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapmodify -x" + url + " -f " + dir + "/policy.ldif 2>&1", &out), 0) << out;
    ASSERT_EQ(wevtest::runCommand("ldapadd -x" + url + " -f " + dir + "/entries.ldif 2>&1", &out), 0) << out;

    const std::vector<std::string> plain = {"-h", "127.0.0.1", "-p", std::to_string(port)};
    const std::vector<std::string> root = {"-D", "cn=root", "-w", "secret"};
    // Joins argument groups in order onto a copy of the first, so plain, root and kdb can be
    // reused by later rows unchanged.
    auto args = [](std::vector<std::string> a, const std::vector<std::vector<std::string>>& more) {
      for (const auto& m : more) a.insert(a.end(), m.begin(), m.end());
      return a;
    };
    struct Case {
      const char* what;
      std::vector<std::string> args;
      std::string out, err;
      int status;
    };
    const std::string ssl = std::to_string(securePort);
    const std::vector<std::string> kdb = {"-K", clientKdb, "-P", "client-pw"};
    const std::vector<Case> cases = {
        {"uniqueattr lists the shared value", args(plain, {root, {"-op", "uniqueattr", "-a", "mail"}}),
         "Attribute values are :\nSHARED@EXAMPLE.COM \n", "", 0},
        {"uniqueattr of a type without duplicates", args(plain, {root, {"-op", "uniqueattr", "-a", "uid"}}),
         "\nNo conflicting attribute values returned.\n", "", 0},
        {"evaluategroups over SSL", args({"-h", "127.0.0.1", "-p", ssl, "-Z"}, {kdb, root, {"-op", "evaluategroups", "-d", kAnn}}),
         "Group values are :\nCN=STAFF,OU=GROUPS,O=EXAMPLE \n", "", 0},
        {"evaluategroups with an empty list", args(plain, {root, {"-op", "evaluategroups", "-d", kAnn, "-a"}}),
         "Group values are :\nCN=STAFF,OU=GROUPS,O=EXAMPLE \n", "", 0},
        {"a key file alone chooses SSL", args({"-h", "127.0.0.1", "-p", ssl}, {kdb, root, {"-op", "acctstatus", "-d", kCyd}}),
         "\nAccount is open.\n", "", 0},
        {"StartTLS", args(plain, {{"-Y"}, kdb, root, {"-op", "uniqueattr", "-a", "mail"}}),
         "Attribute values are :\nSHARED@EXAMPLE.COM \n", "", 0},
        {"a Latin-1 DN with -C ISO-8859-1", args(plain, {{"-C", "ISO-8859-1"}, root, {"-op", "acctstatus", "-d", kLatin1}}),
         "\nAccount is open.\n", "", 0},
        {"a Latin-1 bind DN", args(plain, {{"-C", "ISO-8859-1", "-D", kLatin1, "-w", "frsecret"},
                                           {"-op", "uniqueattr", "-a", "mail"}}),
         "", "\nxoprequest: 50 - Insufficient access \n", 50},
        {"an unknown character set", args(plain, {{"-C", "NO-SUCH-SET"}, root, {"-op", "uniqueattr", "-a", "mail"}}), "",
         "Unsupported charset NO-SUCH-SET\n", 89},
        {"a wrong password", args(plain, {{"-D", "cn=root", "-w", "nope", "-op", "uniqueattr", "-a", "mail"}}), "",
         "ldap_simple_bind: Invalid credentials\n", 49},
        // The critical control reaches the server, which runs the request
        // as that user: an ordinary user may not read another's account.
        {"the proxied-authorisation control", args(plain, {root, {"-y", std::string("dn:") + kAnn, "-op", "acctstatus", "-d", kCyd}}),
         "", "\nxoprequest: 50 - Insufficient access \n", 50},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Outcome o = xop(c.args);
      EXPECT_EQ(o.out, c.out);
      EXPECT_EQ(o.err, c.err);
      EXPECT_EQ(o.status, c.status);
    }

    // Two failed binds lock bob's account: the second one says so.
    for (int expected : {49, 53}) {
      // With pwdMaxFailure 2 the first wrong password yields 49 (invalid credentials) and the
      // second reaches the limit and yields 53 (unwilling to perform).
      Outcome o = xop(args(plain, {{"-D", kBob, "-w", "wrong", "-op", "acctstatus", "-d", kBob}}));
      EXPECT_EQ(o.status, expected) << o.err;
    }
    // Root asks, because bob can no longer bind to ask for himself.
    Outcome o = xop(args(plain, {root, {"-op", "acctstatus", "-d", kBob}}));
    EXPECT_EQ(o.out, "Account is locked.\n") << o.err;
    EXPECT_EQ(o.status, 0);
    // Passwords older than a second have expired.
    ASSERT_EQ(wevtest::runCommand("ldapmodify -x" + url + " -f " + dir + "/maxage.ldif 2>&1", &out), 0) << out;
    // 2.1 seconds exceeds the one-second age by more than a whole second, so times kept in whole
    // seconds still count as expired.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    o = xop(args(plain, {root, {"-op", "acctstatus", "-d", kCyd}}));
    EXPECT_EQ(o.out, "Account has expired.\n") << o.err;
    EXPECT_EQ(o.status, 0);

    // The server must also end with status 0 after SIGTERM, so a failure during shutdown fails the
    // test.
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

}  // namespace
