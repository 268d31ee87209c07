// adminsvcd as a program in a sandbox with an instance of its own: its
// configuration read, start-up and its failures, the root DSE over
// ldap-utils and python3-ldap, StartTLS and ldaps over the test PKI, and
// the audit log's lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "admind/tests/adminsvcd_fixture.h"
#include "tests/support/slapd_fixture.h"
#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/peer_skip.h"
#include "tests/support/shell_quote.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

using slapdtest::Attrs;
using slapdtest::kInstance;
using slapdtest::Variation;

const char kSslDn[] = "cn=SSL, cn=Configuration";
using admtest::kAdminBind;
using admtest::kAdminDn;
using admtest::kAuditDn;

// Adds nothing to AdminsvcdFixture over the test back end; it gives the tests below their name.
// They share one path: a Variation is changed, writeAdmin writes it and draws two free ports, run
// starts the daemon and returns when the launched parent ends, search or a python script talks to
// port, and stopDaemon ends the process before the audit log is read. The body runs in a lambda
// inside sandboxed, so a failed ASSERT leaves that lambda and not the test function.
class AdminsvcdTest : public admtest::AdminsvcdFixture<slapdtest::SlapdFixture> {};

// Takes the root DSE through its answers: the default attribute list, attributes asked for by
// name, the searches that are refused, and a session that never binds. The audit log is read last,
// because one of its expected lines is written when the daemon stops.
TEST_F(AdminsvcdTest, RootDseSearches) {
  sandboxed([&] {
    // Declared before the daemon is started, so that every return further down, also one from a
    // failed ASSERT, runs its destructor. After a normal stop it does no harm: stopDaemon returns
    // at once when the pid file yields no number.
    Stopper stopper{this};
    writeAdmin();
    // An ASSERT that fails inside writeAdmin returns from writeAdmin alone; without this check the
    // daemon would be started on a half-written instance.
    if (HasFatalFailure()) return;
    ASSERT_EQ(run({}), 0) << log("adm.err");
    // Read straight after run without waiting, so the test relies on the parent ending only once
    // the pid file is in place. The number is kept because the file may be gone when alive(p) is
    // asked after the stop.
    const int p = daemonPid();
    ASSERT_GT(p, 0);
    EXPECT_TRUE(alive(p));
    // No attribute list, and "*": the daemon's own attributes only.
    for (const char *attrs : {"", "'*'"}) {
      const std::string out = search("-b '' -s base '(objectclass=*)' " + std::string(attrs));
      // The comparison covers the order of the attributes too. attrNames drops the dn line and
      // folds neighbouring lines of one name, so the several values of
      // admindaemon-supportedextension count as one name here.
      EXPECT_EQ(attrNames(out), (std::vector<std::string>{"admindaemon-supportedextension", "admindaemon-security",
                                                          "admindaemon-port", "admindaemon-supportedwebadmversion"}))
          << out;
      EXPECT_TRUE(slapdtest::contains(out, "admindaemon-port: " + std::to_string(port))) << out;
      EXPECT_TRUE(slapdtest::contains(out, "admindaemon-security: none")) << out;
    }
    std::string out = search("-b '' -s base '(objectClass=*)' supportedcontrol vendorName");
    // vendorName is asked for in mixed case and comes back as vendorname: the daemon answers with
    // its own spelling, not the one in the request.
    EXPECT_EQ(attrNames(out), (std::vector<std::string>{"supportedcontrol", "vendorname"})) << out;
    EXPECT_TRUE(slapdtest::contains(out, "vendorname: Orvane Corporation (ORV)")) << out;
    out = search("-b '' -s base '(objectclass=*)' supportedextension vendorversion orv-slapdServerInstanceName");
    EXPECT_TRUE(slapdtest::contains(out, "vendorversion: 6.0")) << out;
    EXPECT_TRUE(slapdtest::contains(out, "supportedextension: 1.3.6.1.4.1.32473.1.12.58")) << out;
    EXPECT_TRUE(slapdtest::contains(out, std::string("orv-slapdServerInstanceName: ") + kInstance)) << out;
    // A base of one blank is the root DSE.
    out = search("-b ' ' -s base '(objectclass=*)'");
    EXPECT_TRUE(slapdtest::contains(out, "admindaemon-security")) << out;
    // What is not a base search of the root DSE with objectclass present.
    struct Case {
      // Options for search, which puts the administrator's bind in front of them. rc is
      // ldapsearch's exit status, which is the LDAP result code: 32 is noSuchObject and 2 is
      // protocolError. A filter that tests objectclass for a value gets 2, while one on another
      // attribute gets 32 like a wrong base or scope.
      const char *opts;
      int rc;
    } cases[] = {{"-b '' -s one '(objectclass=*)'", 32},
                 {"-b '' -s sub '(objectclass=*)'", 32},
                 {"-b '' -s base '(cn=*)'", 32},
                 {"-b x -s base '(objectclass=*)'", 32},
                 {"-b '' -s base '(objectclass=person)'", 2}};
    for (const Case &c : cases) {
      int rc = 0;
      out = search(c.opts, &rc);
      EXPECT_EQ(rc, c.rc) << c.opts << "\n" << out;
    }
    // python3-ldap, anonymously.
    std::string py;
    // The script calls no bind at all, so the search is the first request on its connection. The
    // values are sorted before printing because LDAP gives the values of an attribute no order.
    const std::string script =
        "import ldap\n"
        "l = ldap.initialize('ldap://127.0.0.1:" + std::to_string(port) + "')\n"
        "r = l.search_s('', ldap.SCOPE_BASE, '(objectclass=*)', ['supportedldapversion'])\n"
        "print(sorted(v.decode() for v in r[0][1]['supportedldapversion']))\n";
    std::ofstream(dir + "/rootdse.py") << script;
    EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " + dir + "/rootdse.py 2>&1", &py), 0) << py;
    EXPECT_TRUE(slapdtest::contains(py, "['2', '3']")) << py;
    // stopDaemon sends SIGTERM and waits for the process to go, so that the log read below already
    // holds the line about stopping.
    stopDaemon();
    EXPECT_FALSE(alive(p));
    const std::string audit = log("adminaudit.log");
    EXPECT_TRUE(slapdtest::contains(audit, "QMZADM028I Admin Daemon audit logging is started.\n")) << audit;
    // Nothing stands between bindDN: and --client:, which is how a session without a bind is
    // recorded. The searches made through search bind as cn=root, so the record looked for is that
    // of the python3-ldap session.
    EXPECT_TRUE(slapdtest::contains(audit, "--V3 Search--bindDN: --client: 127.0.0.1:")) << audit;
    EXPECT_TRUE(slapdtest::contains(audit, "QMZADM029I Admin Daemon server is stopping.\n")) << audit;
  });
}

// A configuration entry named cn=<cn> with the settings more.
Attrs settingsEntry(const char *cn, Attrs more) {
  // The classes and the cn come first and the caller's settings are appended after them. The cn
  // given here has to agree with the first part of the DN under which the caller files the entry.
  Attrs a = {{"objectclass", {"top", "orv-slapdConfigEntry"}}, {"cn", {cn}}};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}
Attrs sslEntry(Attrs more) { return settingsEntry("SSL", std::move(more)); }

const char kCrlDn[] = "cn=CRL, cn=SSL, cn=Configuration";
// To be filed under kCrlDn, whose first part is the cn set here; sslEntry goes with kSslDn in the
// same way.
Attrs crlEntry(Attrs more) { return settingsEntry("CRL", std::move(more)); }

// Adds the group's container first and then one member below it. The member's attributes are taken
// whole, classes included, so that a case can pass an entry that is no valid member; the caller
// has to give it the cn m1 to match the DN.
void adminGroup(Variation &v, Attrs member) {
  v.extra.push_back({"cn=AdminGroup, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"AdminGroup"}}}});
  v.extra.push_back({"cn=m1, cn=AdminGroup, cn=Configuration", member});
}

// One table of configurations, each started in a sandbox of its own. A case is judged by the exit
// status of run and by one text. Message QMZADM046E does not by itself mean a failed start: for a
// missing Admin Audit entry the daemon reports it and still runs.
TEST_F(AdminsvcdTest, ConfigurationEdgeCases) {
  struct Case {
    const char *what;
    // Changes the defaults the loop sets up. The Variation gets the entries, audit set to false
    // makes writeAdmin leave out its audit entry, and omitAdmin set to true keeps writeAdmin from
    // adding its Admin entry.
    std::function<void(Variation &, bool &audit, bool &omitAdmin)> change;
    int exitStatus;
    const char *text;  // in the standard error or the debug file
  };
  std::vector<Case> cases = {
      {"no admin entry", [](Variation &, bool &, bool &o) { o = true; }, 1,
       "QMZADM046E Problems retrieving Entry 'CN=ADMIN,CN=CONFIGURATION'."},
      {"two admin DNs",
       [](Variation &v, bool &, bool &) {
         v.replace.push_back({"cn=Configuration", {{"orv-slapdAdminDN", {"cn=a", "cn=b"}}}});
       },
       1, "Error: more then one admin DN"},
      {"group disabled by FALSE", [](Variation &v, bool &, bool &) {
         // The message looked for belongs to a start that succeeds: a group switched off is no
         // error, and the daemon goes on without it.
         v.add.push_back({"cn=Configuration", {{"orv-slapdAdminGroupEnabled", {"FALSE"}}}});
       }, 0, "QMZADM017I"},
      {"invalid line",
       [](Variation &v, bool &, bool &) {
         // writeAdmin compares the DNs in extra with kAdminDn and adds its own Admin entry only if
         // none is there. This one therefore replaces it, ports included, and orv-slapdInvalidLine
         // is what ends the start.
         v.extra.push_back({kAdminDn,
                            {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                             {"cn", {"Admin"}},
                             {"orv-slapdInvalidLine", {"junk"}}}});
       },
       1, "QMZSRV039E"},
      {"person in the group",
       [](Variation &v, bool &, bool &) {
         // The entry is well formed but its class is person instead of orv-slapdAdminGroupMember.
         // The error names the group's DN and not that of m1, since it is the reading of the group
         // as a whole that fails.
         adminGroup(v, {{"objectclass", {"top", "person"}}, {"cn", {"m1"}}, {"sn", {"m"}}});
       },
       1, "QMZADM046E Problems retrieving Entry 'CN=ADMINGROUP,CN=CONFIGURATION'."},
      {"bad Kerberos identity",
       [](Variation &v, bool &, bool &) {
         // Class, DN and password are those of a proper member, as in the Binds test; what is left
         // to refuse is the value of orv-slapdKrbAdminDN. This case gives a message of its own and
         // not the general one about the group.
         adminGroup(v, {{"objectclass", {"top", "orv-slapdAdminGroupMember"}},
                        {"cn", {"m1"}},
                        {"orv-slapdAdminDN", {"cn=m1"}},
                        {"orv-slapdAdminPW", {"pw"}},
                        {"orv-slapdKrbAdminDN", {"cn=joe"}}});
       },
       1, "QMZSRV062E"},
      {"named ciphers", [](Variation &v, bool &, bool &) {
         // The string does not follow the order of the entry. AES-128 stands second here, and also
         // second beside RC4-128-MD5 in UnsafeCiphersAreNotOffered, yet both results begin with
         // 2F, the code they have in common.
         v.extra.push_back({kSslDn, sslEntry({{"orv-slapdSslCipherSpec", {"DES-56", "AES-128"}}})});
       }, 0, "Use cipher string=[2F09]"},
      {"mask 0", [](Variation &v, bool &, bool &) {
         // The attribute with the plural name holds a mask. A mask of 0 does not mean an empty
         // list: the string comes out with eight two-digit codes.
         v.extra.push_back({kSslDn, sslEntry({{"orv-slapdSslCipherSpecs", {"0"}}})});
       }, 0, "Use cipher string=[352F04050A090306]"},
      {"named ciphers win", [](Variation &v, bool &, bool &) {
         // Both attributes are present. If the mask counted, the eight codes of the case above
         // would appear; the single code 35 shows that the names replace the mask instead of
         // adding to it.
         v.extra.push_back({kSslDn, sslEntry({{"orv-slapdSslCipherSpecs", {"0"}},
                                              {"orv-slapdSslCipherSpec", {"AES"}}})});
       }, 0, "Use cipher string=[35]"},
      {"RC4 cipher", [](Variation &v, bool &, bool &) {
         // RC4 alone is not a name the daemon takes, though RC4-128-MD5 is accepted in a later
         // test. An unknown name is fatal, unlike a known cipher that is merely not offered, which
         // gives a warning.
         v.extra.push_back({kSslDn, sslEntry({{"orv-slapdSslCipherSpec", {"RC4"}}})});
       }, 1, "QMZADM046E Problems retrieving Entry 'cn=SSL'."},
      {"CRL entry read", [](Variation &v, bool &, bool &) {
         // The message is the one about audit logging having started. The case shows that an entry
         // with all four settings lets the start get that far; it does not look at the values that
         // were read.
         v.extra.push_back({kCrlDn, crlEntry({{"orv-slapdLdapCrlHost", {"crl.example"}},
                                              {"orv-slapdLdapCrlPort", {"389"}},
                                              {"orv-slapdLdapCrlUser", {"cn=crl reader"}},
                                              {"orv-slapdLdapCrlPassword", {"none"}}})});
       }, 0, "QMZADM028I"},
      {"CRL entry with another setting", [](Variation &v, bool &, bool &) {
         // orv-slapdSecurePort is a setting of the Admin entry and not of this one. It is reported
         // by name and passed over, so the exit status stays 0, in contrast to the CRL password
         // below, which ends the start.
         v.extra.push_back({kCrlDn, crlEntry({{"orv-slapdLdapCrlHost", {"crl.example"}},
                                              {"orv-slapdSecurePort", {"636"}}})});
       }, 0, "QMZADM047E Found an unknown attribute 'orv-slapdSecurePort' in entry 'CN=CRL,CN=SSL,CN=CONFIGURATION'."},
      {"CRL password not decodable", [](Variation &v, bool &, bool &) {
         // The value carries the {AES256} mark but what follows cannot be decoded. The case above
         // that uses a password without the mark starts normally, so it is the failed decoding
         // that makes the entry unusable.
         v.extra.push_back({kCrlDn, crlEntry({{"orv-slapdLdapCrlPassword", {"{AES256}%%%"}}})});
       }, 1, "QMZADM046E Problems retrieving Entry 'cn=CRL, cn=SSL, cn=Configuration'."},
      {"no audit entry: runs unaudited", [](Variation &, bool &a, bool &) { a = false; }, 0,
       "QMZADM042E No Admin Audit entry found"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Variation v;
    bool audit = true;
    // omitAdmin belongs to the fixture and outlives a pass of the loop. The first case sets it;
    // without this reset every later case would run without an Admin entry and fail for that
    // reason.
    omitAdmin = false;
    c.change(v, audit, omitAdmin);
    sandboxed([&] {
      Stopper stopper{this};
      writeAdmin(v, audit);
      if (HasFatalFailure()) return;
      const int rc = run({});
      // Some of the expected texts go to standard error and others to the debug file, so both are
      // joined and the table need not say which. Failures print err alone to keep the output
      // readable.
      const std::string err = log("adm.err"), out = err + log("adm.debug");
      EXPECT_EQ(rc, c.exitStatus) << err;
      EXPECT_TRUE(slapdtest::contains(out, c.text)) << err;
      // A start that failed has left no daemon to stop. After one that worked the daemon has to
      // end here, before the sandbox of the next case is set up.
      if (rc == 0) stopDaemon();
      // With the audit entry left out, two more messages are due beside the one in the table: the
      // failed lookup of the entry, and QMZADM030I.
      if (!audit) {
        EXPECT_TRUE(slapdtest::contains(out, "QMZADM046E Problems retrieving Entry 'CN=ADMIN AUDIT")) << err;
        EXPECT_TRUE(slapdtest::contains(out, "QMZADM030I")) << err;
      }
    });
  }
}


// Runs the daemon once for each value of orv-slapdSecurity and checks three doors against the
// table: the clear port, the TLS port, and StartTLS on the clear port. The keys and the python
// script are made once and used by all five runs.
TEST_F(AdminsvcdTest, SecurityModes) {
  wevtest::TestPki pki;
  WEV_REQUIRE_PEER(pki.ok(), access("/usr/bin/openssl", X_OK) == 0, "openssl", pki.error());
  const std::string kdb = pki.dir() + "/server.p12";
  ASSERT_TRUE(pki.makeKeyDatabase(kdb, "kdbpw", {{"server", pki.serverCert(), pki.serverKey()},
                                                 {"Test CA", pki.caCert(), ""}}));
  // The daemon runs as the instance's owner and not as the user who made the keys, so it needs
  // read access granted. The capital X gives search permission on folders without making plain
  // files executable.
  ASSERT_EQ(wevtest::runCommand("chmod -R a+rX " + pki.dir()), 0);
  // Put in front of a shell command as an environment setting, which is why the path is quoted and
  // why the string ends in a blank.
  const std::string trust = "LDAPTLS_CACERT=" + wevtest::shellQuote(pki.caCert()) + " ";
  const std::string pyFile = pki.dir() + "/starttls.py";
  // StartTLS, then a second one inside the secured session: the two codes.
  std::ofstream(pyFile) << "import ldap, sys\n"
                           "from ldap.extop import ExtendedRequest\n"
                           "l = ldap.initialize('ldap://127.0.0.1:' + sys.argv[1])\n"
                           "l.set_option(ldap.OPT_X_TLS_CACERTFILE, sys.argv[2])\n"
                           "l.set_option(ldap.OPT_X_TLS_REQUIRE_CERT, ldap.OPT_X_TLS_DEMAND)\n"
                           "l.set_option(ldap.OPT_X_TLS_NEWCTX, 0)\n"
                           "try:\n"
                           "    l.start_tls_s()\n"
                           "    print('first 0')\n"
                           "except ldap.LDAPError as e:\n"
                           "    print('first', e.args[0].get('result'))\n"
                           "    sys.exit(0)\n"
                           "try:\n"
                           "    l.extop_s(ExtendedRequest('1.3.6.1.4.1.1466.20037', None))\n"
                           "    print('second 0')\n"
                           "except ldap.LDAPError as e:\n"
                           "    print('second', e.args[0].get('result'))\n";
  struct Mode {
    const char *security;
    // Whether the clear port and the TLS port answer. The settings none and tls both leave the TLS
    // port closed; they differ in startTls alone.
    bool plain, ssl;
    // The numbers are LDAP result codes. 2 is protocolError, given where StartTLS is not offered;
    // 1 is operationsError, given to a second StartTLS inside a session already secured. The null
    // pointer for sslonly is never read, since it is used only where plain is true.
    const char *startTls;  // the python script's lines
  } modes[] = {{"none", true, false, "first 2"},
               {"sslonly", false, true, nullptr},
               {"ssl", true, true, "first 2"},
               {"tls", true, false, "first 0\nsecond 1"},
               {"ssltls", true, true, "first 0\nsecond 1"}};
  for (const Mode &m : modes) {
    SCOPED_TRACE(m.security);
    Variation v;
    // The key database settings are present in all modes, also in none, so the security value is
    // the one thing that changes between the runs. The certificate is chosen by the label server,
    // under which makeKeyDatabase filed it above.
    v.extra.push_back({kSslDn, sslEntry({{"orv-slapdSecurity", {m.security}},
                                         {"orv-slapdSslKeyDatabase", {kdb}},
                                         {"orv-slapdSslKeyDatabasePW", {"kdbpw"}},
                                         {"orv-slapdSslCertificate", {"server"}}})});
    sandboxed([&] {
      Stopper stopper{this};
      writeAdmin(v);
      if (HasFatalFailure()) return;
      // -p is ignored in sslonly.
      const int override = wevtest::freeLoopbackPort();
      ASSERT_EQ(run({"-p", std::to_string(override)}), 0) << log("adm.err");
      // Without a clear port there is nothing to override, so the message about the overridden
      // port must be absent and the fixture's port stays as it was. In the other modes the daemon
      // listens on the -p port and the configured one is of no use.
      if (!m.plain) {
        EXPECT_FALSE(slapdtest::contains(log("adm.err"), "QMZADM015I")) << log("adm.err");
      } else {
        // search and the commands below build their addresses from this member, so it has to
        // follow the port the daemon really listens on.
        port = override;
      }
      std::string out;
      // Kept without a trust setting, so that the same command can be run once with the right CA
      // in front of it and once with another.
      const std::string ldaps = "ldapsearch -LLL -x" + std::string(kAdminBind) + " -H ldaps://127.0.0.1:" + std::to_string(securePort) +
                                " -b '' -s base '(objectclass=*)' 2>&1";
      const int sslRc = wevtest::runCommand(trust + ldaps, &out);
      if (m.ssl) {
        EXPECT_EQ(sslRc, 0) << out;
        EXPECT_TRUE(slapdtest::contains(out, "admindaemon-secureport: " + std::to_string(securePort))) << out;
        EXPECT_TRUE(slapdtest::contains(out, std::string("admindaemon-security: ") + m.security)) << out;
        EXPECT_TRUE(slapdtest::contains(out, "admindaemon-sslfipsprocessingmode: ")) << out;
        // Compares presence with m.plain, so it checks both ways: in sslonly the root DSE read
        // over TLS must not name a clear port, in ssl and ssltls it must.
        EXPECT_EQ(slapdtest::contains(out, "admindaemon-port: "), m.plain) << out;
        // The wrong trust anchor fails the handshake.
        const std::string untrusted = "LDAPTLS_CACERT=" + wevtest::shellQuote(pki.otherCaCert()) + " ";
        out.clear();
        // Daemon, port and command are the same as in the search that worked; only the CA file
        // differs. This shows that the success above rested on the certificate being verified.
        EXPECT_NE(wevtest::runCommand(untrusted + ldaps, &out), 0) << out;
      } else {
        EXPECT_NE(sslRc, 0) << out;
      }
      if (m.plain) {
        out = search("-b '' -s base '(objectclass=*)'");
        EXPECT_TRUE(slapdtest::contains(out, std::string("admindaemon-security: ") + m.security)) << out;
        EXPECT_TRUE(slapdtest::contains(out, "admindaemon-port: " + std::to_string(port))) << out;
        out.clear();
        // The script also ends with status 0 when StartTLS is refused, having printed the code. A
        // status other than 0 therefore means that python or the connection broke, and comparing
        // its lines would tell nothing.
        ASSERT_EQ(wevtest::runCommand("/usr/bin/python3 " + pyFile + " " + std::to_string(port) + " " +
                                          pki.caCert(),
                                      &out),
                  0)
            << out;
        EXPECT_EQ(out, std::string(m.startTls) + "\n");
        // ldap-utils with StartTLS required, verified.
        out.clear();
        // With -ZZ ldapsearch gives up when StartTLS fails, where a single -Z would go on in
        // clear. The exit status thus says whether StartTLS worked.
        const int zz = wevtest::runCommand(trust + "ldapsearch -ZZ -LLL -x" + std::string(kAdminBind) + " -H ldap://127.0.0.1:" +
                                               std::to_string(port) + " -b '' -s base '(objectclass=*)' 2>&1",
                                           &out);
        // rfind with position 0 tests for a prefix. For tls the lines begin with \"first 0\", so
        // the search must succeed; for ssl they are \"first 2\", so it must fail.
        EXPECT_EQ(zz == 0, std::string(m.startTls).rfind("first 0", 0) == 0) << out;
      }
      stopDaemon();
    });
  }
}

// Both configured names are valid, so the start succeeds, but neither cipher is offered and a
// warning lists their codes. TLS stays available all the same: the ldaps search at the end has to
// work.
TEST_F(AdminsvcdTest, UnsafeCiphersAreNotOffered) {
  wevtest::TestPki pki;
  WEV_REQUIRE_PEER(pki.ok(), access("/usr/bin/openssl", X_OK) == 0, "openssl", pki.error());
  const std::string kdb = pki.dir() + "/server.p12";
  ASSERT_TRUE(pki.makeKeyDatabase(kdb, "kdbpw", {{"server", pki.serverCert(), pki.serverKey()},
                                                 {"Test CA", pki.caCert(), ""}}));
  ASSERT_EQ(wevtest::runCommand("chmod -R a+rX " + pki.dir()), 0);
  sandboxed([&] {
    Stopper stopper{this};
    Variation v;
    v.extra.push_back({kSslDn, sslEntry({{"orv-slapdSecurity", {"ssl"}},
                                         {"orv-slapdSslCipherSpec", {"RC4-128-MD5", "AES-128"}},
                                         {"orv-slapdSslKeyDatabase", {kdb}},
                                         {"orv-slapdSslKeyDatabasePW", {"kdbpw"}},
                                         {"orv-slapdSslCertificate", {"server"}}})});
    writeAdmin(v);
    if (HasFatalFailure()) return;
    // -s overrides the configured secure port.
    const int ssl = wevtest::freeLoopbackPort();
    ASSERT_EQ(run({"-s", std::to_string(ssl)}), 0) << log("adm.err");
    const std::string err = log("adm.err");
    EXPECT_TRUE(slapdtest::contains(err, "QMZSSL025I Secure port overridden from command line, SSL will use port=" +
                                             std::to_string(ssl) + "."))
        << err;
    EXPECT_TRUE(slapdtest::contains(err, "QMZADM053W The cipher suites '2F04' of the configuration are not offered"))
        << err;
    std::string out;
    // The command is written out with the local ssl, because the fixture's securePort still holds
    // the configured port and -s has moved the daemon away from it.
    EXPECT_EQ(wevtest::runCommand("LDAPTLS_CACERT=" + wevtest::shellQuote(pki.caCert()) +
                                      " ldapsearch -LLL -x" + std::string(kAdminBind) + " -H ldaps://127.0.0.1:" + std::to_string(ssl) +
                                      " -b '' -s base '(objectclass=*)' admindaemon-secureport 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_TRUE(slapdtest::contains(out, "admindaemon-secureport: " + std::to_string(ssl))) << out;
  });
}

// The Admin entry is given whole, so writeAdmin does not put in its own with two different ports.
// Port 4321 need not be free: the start has to end at the comparison of the two settings, which is
// also why no Stopper is needed.
TEST_F(AdminsvcdTest, EqualPortsInSslMode) {
  sandboxed([&] {
    Variation v;
    v.extra.push_back({kSslDn, sslEntry({{"orv-slapdSecurity", {"ssl"}}})});
    v.extra.push_back({kAdminDn, {{"objectclass", {"top", "orv-slapdConfigEntry"}}, {"cn", {"Admin"}},
                                  {"orv-slapdPort", {"4321"}}, {"orv-slapdSecurePort", {"4321"}}}});
    writeAdmin(v);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run({}), 1) << log("adm.err");
    EXPECT_TRUE(slapdtest::contains(log("adm.err"),
                                    "QMZADM020E Configuration error: server using port 4321 for both SSL and non-SSL."))
        << log("adm.err");
  });
}

// A search carrying the audit control (request IDs, client address) from
// python3-ldap; prints the result code.
const char kAuditControlScript[] =
    "import ldap, sys\n"
    "from ldap.controls import RequestControl\n"
    "def tlv(t, b):\n"
    "    n = len(b)\n"
    "    return bytes([t]) + (bytes([n]) if n < 128 else bytes([0x81, n])) + b\n"
    "ids = [a.encode().decode('unicode_escape').encode('latin-1') for a in sys.argv[2].split(',')]\n"
    "value = tlv(0x30, tlv(0x30, b''.join(tlv(4, i) for i in ids)) + tlv(4, sys.argv[3].encode()))\n"
    "c = RequestControl('1.3.6.1.4.1.32473.1.10.22', False, value)\n"
    "l = ldap.initialize('ldap://127.0.0.1:' + sys.argv[1])\n"
    "l.search_ext_s('', ldap.SCOPE_BASE, '(objectclass=*)', serverctrls=[c])\n"
    "print('ok')\n";

// Checks the form of whole audit records in two time zones: the stamp, the fields of a search, and
// the lines that describe the audit control. The python script builds the control's value itself:
// a sequence holding the request IDs, followed by the client address.
TEST_F(AdminsvcdTest, AuditRecords) {
  struct Zone {
    const char *tz;
    // Compared as text after the milliseconds. The two zones cover an offset with half an hour in
    // it and one that is followed by a DST mark.
    const char *offset;  // as the stamp shows it
  } zones[] = {{"Asia/Kolkata", "+05:30"}, {"Australia/Sydney", "+10:00DST"}};
  for (const Zone &z : zones) {
    SCOPED_TRACE(z.tz);
    sandboxed([&] {
      Stopper stopper{this};
      writeAdmin();
      if (HasFatalFailure()) return;
      unlink(auditPath().c_str());
      // These additions must come after writeAdmin, which assigns extraEnv anew and would drop
      // them, and before run, which hands them to the daemon.
      extraEnv.push_back({"TZ", z.tz});
      // With the limit at 1, of the three IDs sent below just the first may be written. The
      // expected record has RequestID: first followed directly by ClientIP, so a second ID would
      // break the match.
      extraEnv.push_back({"SLAPD_AUDIT_MAX_NUM_UID", "1"});
      std::string before;
      // Taken before the start and again after the stop, in the daemon's zone. The minute may
      // change in between, so the stamp of the first record may agree with either reading.
      ASSERT_EQ(wevtest::runCommand(std::string("TZ=") + z.tz + " date +%Y-%m-%d-%H:%M", &before), 0);
      ASSERT_EQ(run({}), 0) << log("adm.err");
      std::ofstream(dir + "/ctl.py") << kAuditControlScript;
      std::string out;
      // The script splits its second argument at the commas, so this sends three request IDs, and
      // takes the last argument as the client address.
      ASSERT_EQ(wevtest::runCommand("/usr/bin/python3 " + dir + "/ctl.py " + std::to_string(port) +
                                        " first,second,third 192.0.2.7",
                                    &out),
                0)
          << out;
      // A client field with CR and LF: written escaped, on one line.
      out.clear();
      // The doubled backslashes reach the script as the letters \\r\\n inside shell quotes; the
      // script turns them into a real CR and LF before it builds the control. The record must show
      // them as letters again, or the part after them would look like a record of its own.
      ASSERT_EQ(wevtest::runCommand("/usr/bin/python3 " + dir + "/ctl.py " + std::to_string(port) +
                                        " 'evil\\r\\nAuditV3--forged' 198.51.100.1",
                                    &out),
                0)
          << out;
      stopDaemon();
      std::string after;
      ASSERT_EQ(wevtest::runCommand(std::string("TZ=") + z.tz + " date +%Y-%m-%d-%H:%M", &after), 0);
      const std::string audit = log("adminaudit.log");
      // Holds one capturing group, the date down to the minute, which is what the outside clock
      // can be compared with. The plus sign of the offset is escaped, since unescaped it would act
      // as a repetition.
      const std::string ts = "(\\d{4}-\\d\\d-\\d\\d-\\d\\d:\\d\\d):\\d\\d\\.\\d{3}" + std::regex_replace(
                                 std::string(z.offset), std::regex("\\+"), "\\+");
      const std::regex startup("^" + ts + "QMZADM028I Admin Daemon audit logging is started\\.\n");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(audit, m, startup)) << audit;
      // The first 16 characters are the date in the form YYYY-MM-DD-HH:MM; the cut also takes off
      // the line end that the date command prints.
      EXPECT_TRUE(m[1] == before.substr(0, 16) || m[1] == after.substr(0, 16)) << m[1] << " " << before;
      const std::regex search("AuditV3--(" + ts + ")--V3 Search--bindDN: --client: 127\\.0\\.0\\.1:\\d+"
                              "--connectionID: \\d+--received: (" + ts + ")--Success\n"
                              "controlType: 1\\.3\\.6\\.1\\.4\\.1\\.32473\\.1\\.10\\.22\n"
                              "criticality: false\n"
                              "RequestID: first\n"
                              "ClientIP: 192\\.0\\.2\\.7\n");
      ASSERT_TRUE(std::regex_search(audit, m, search)) << audit;
      // Each stamp is wrapped in a group of its own around the one inside ts. Groups 1 and 3 are
      // thus the two full stamps, and 2 and 4 their parts down to the minute.
      EXPECT_EQ(m[1], m[3]) << "the one stamp stands twice";
      EXPECT_TRUE(slapdtest::contains(audit, "RequestID: evil\\r\\nAuditV3--forged\nClientIP: 198.51.100.1\n"))
          << audit;
      EXPECT_TRUE(std::regex_search(audit, std::regex(ts + "QMZADM029I Admin Daemon server is stopping\\.\n$")))
          << audit;
    });
  }
}

// The script does not bind, so its session is not an administrator's. With the switch set the
// control is still accepted and the search still recorded as a success; what is missing from the
// record is the lines about the control.
TEST_F(AdminsvcdTest, AuditControlOfNonAdministratorsOff) {
  sandboxed([&] {
    Stopper stopper{this};
    writeAdmin();
    if (HasFatalFailure()) return;
    // Set after writeAdmin, which assigns the whole of extraEnv.
    extraEnv.push_back({"SLAPD_AUDIT_DISABLE_NON_ADMIN", "true"});
    ASSERT_EQ(run({}), 0) << log("adm.err");
    std::ofstream(dir + "/ctl.py") << kAuditControlScript;
    std::string out;
    ASSERT_EQ(wevtest::runCommand("/usr/bin/python3 " + dir + "/ctl.py " + std::to_string(port) + " a,b 192.0.2.7",
                                  &out),
              0)
        << out;
    stopDaemon();
    const std::string audit = log("adminaudit.log");
    EXPECT_TRUE(std::regex_search(audit, std::regex("--received: [^\n]*--Success\n"))) << audit;
    EXPECT_FALSE(slapdtest::contains(audit, "controlType")) << audit;
  });
}

TEST_F(AdminsvcdTest, AuditFileProblemsReportedOnce) {
  // A missing folder, then a full file system.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "missing folder");
    sandboxed([&] {
      Stopper stopper{this};
      const std::string where = full ? dir + "/full/adminaudit.log" : dir + "/nowhere/adminaudit.log";
      Variation v;
      // The test brings its own audit entry with the path that fails, and writeAdmin is called
      // with audit false so that it does not add a second entry under the same DN.
      v.extra.push_back({kAuditDn,
                         {{"objectclass", {"top", "orv-slapdConfigEntry"}},
                          {"cn", {"Admin Audit"}},
                          {"orv-audit", {"true"}},
                          {"orv-slapdLog", {where}}}});
      writeAdmin(v, false);
      if (HasFatalFailure()) return;
      if (full) {
        // The folder is made after writeAdmin, whose chown covers what is there at that time. The
        // log file in the new file system therefore has to be given to the instance's owner
        // separately.
        ASSERT_EQ(mkdir((dir + "/full").c_str(), 0755), 0);
        ASSERT_EQ(wevtest::runCommand("mount -t tmpfs -o size=64k tmpfs " + dir + "/full"), 0);
        // The log file is created first and the space used up afterwards, so that opening it works
        // and writing to it fails. dd is meant to end with an error when the space runs out, and
        // the closing true keeps that from failing the command.
        ASSERT_EQ(wevtest::runCommand("touch " + where + " && chown " + std::string(kInstance) + ": " + where +
                                      " && (dd if=/dev/zero of=" + dir + "/full/filler bs=4k 2>/dev/null; true)"),
                  0);
      }
      ASSERT_EQ(run({}), 0) << log("adm.err");
      // Three more records that cannot be written, on top of the one about the start. If the
      // daemon reported each failure, the message would be found more than once.
      for (int i = 0; i < 3; ++i) search("-b '' -s base '(objectclass=*)'");
      stopDaemon();
      const std::string err = log("adm.err");
      const std::string msg = full ? "QMZADM005E Admin Audit log file '" + where + "' is full"
                                   : "QMZADM018E Unable to open file '" + where + "'.";
      size_t n = 0;
      // Goes on one character after each find, so the loop moves forward until nothing more is
      // found; n is the number of times the full message with its path appears.
      for (size_t at = err.find(msg); at != std::string::npos; at = err.find(msg, at + 1)) ++n;
      EXPECT_EQ(n, 1u) << err;
    });
  }
}

// The uid, gid and groups lines of /proc/<pid>/status.
std::string idLines(int pid) {
  // An empty result means that the process is gone or could not be read. The prefixes include the
  // colon, and the lines are kept with their tabs, which the caller's comparison expects.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 || line.rfind("Groups:", 0) == 0) out += line + "\n";
  return out;
}

// Walks one instance through the command line and the start: refused options, a port in use, a
// link at the pid file's place, a detached run ended by -k, two runs that stay in the foreground,
// and a start by a user who is not entitled to it. The steps build on each other, so the order
// matters: each has to leave the ports and the pid file free for the next.
TEST_F(AdminsvcdTest, StartUp) {
  sandboxed([&] {
    Stopper stopper{this};
    writeAdmin();
    if (HasFatalFailure()) return;
    // Command-line refusals, before anything starts.
    struct Case {
      // Added by run after -I and the instance's name. The ports 0 and 65536 lie just outside the
      // valid range, while 12a and 12x begin like a number and must be refused as a whole.
      std::vector<std::string> args;
      int exitStatus;
      const char *text;
    } cases[] = {{{"-p", "0"}, 1, "QMZADM052E Invalid port number specified: 0."},
                 {{"-p", "65536"}, 1, "QMZADM052E Invalid port number specified: 65536."},
                 {{"-p", "12a"}, 1, "QMZADM022E The -p option requires an integer"},
                 {{"-s", "x"}, 1, "QMZADM023E"},
                 {{"-p", ""}, 1, "Missing option on flag p \n"},
                 {{"-h", "?"}, 1, "Debug levels:\n\tLDAP_DEBUG_TRACE\t1\n"},
                 {{"-h", "12x"}, 1, "Debug levels:\n\tLDAP_DEBUG_TRACE\t1\n"},
                 {{"-k"}, 0, "QMZADM037I The Admin Daemon instance 'slapdt' is already stopped."}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
      EXPECT_EQ(run(c.args), c.exitStatus) << log("adm.err");
      EXPECT_TRUE(slapdtest::contains(log("adm.err"), c.text)) << log("adm.err");
    }
    ASSERT_EQ(run({"-p", "12a"}), 1);
    EXPECT_TRUE(slapdtest::contains(log("adm.err"), "Command to start or stop an administration daemon instance."))
        << log("adm.err");

    // A port taken by another: the detaching parent fails.
    {
      // Held by the test itself on the loopback address, at the very port the configuration names;
      // run is then called without -p so that the daemon tries to take it.
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
      ASSERT_EQ(listen(fd, 1), 0);
      // The exit status is that of the parent, although the port is wanted by the detached daemon.
      // It can be right only if the parent waits to learn how the daemon's start went.
      EXPECT_NE(run({}), 0) << log("adm.err");
      EXPECT_TRUE(slapdtest::contains(log("adm.err"), "QMZADM054E The Admin Daemon cannot listen on port " +
                                                          std::to_string(port)))
          << log("adm.err");
      EXPECT_TRUE(slapdtest::contains(log("adm.err"), "Address already in use")) << log("adm.err");
      // The foreground run further down uses the configured port again, so it has to be given back
      // here.
      close(fd);
    }
    // A symbolic link at the pid file's place is not followed.
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), pidPath().c_str()), 0);
    EXPECT_EQ(run({}), 1) << log("adm.err");
    EXPECT_TRUE(slapdtest::contains(log("adm.err"), "QMZADM025E")) << log("adm.err");
    struct stat st;
    // lstat must fail: had the daemon opened the link for writing, the missing target would now
    // exist.
    EXPECT_NE(lstat((dir + "/elsewhere").c_str(), &st), 0) << "the link's target was created";
    // The link would make the next start fail in the same way.
    unlink(pidPath().c_str());

    // -p overrides the configured port; the daemon runs as the owner.
    const int other = wevtest::freeLoopbackPort();
    ASSERT_EQ(run({"-p", std::to_string(other)}), 0) << log("adm.err");
    EXPECT_TRUE(slapdtest::contains(log("adm.err"), "QMZADM015I Non-SSL port overridden from the command line, value = " +
                                                        std::to_string(other) + "."));
    const int p = daemonPid();
    ASSERT_GT(p, 0);
    std::string owner;
    // Prints three lines, read one by one below: the user number, the primary group, and all
    // groups of the instance's owner.
    ASSERT_EQ(wevtest::runCommand(std::string("id -u ") + kInstance + " && id -g " + kInstance + " && id -G " +
                                      kInstance, &owner), 0);
    std::istringstream ids(owner);
    std::string uid, gid, groups;
    std::getline(ids, uid);
    std::getline(ids, gid);
    std::getline(ids, groups);
    const std::string status = idLines(p);
    // The kernel lists four numbers: real, effective, saved and file system. Comparing all four
    // shows that the change of user is complete and no earlier identity is left in the saved one.
    EXPECT_TRUE(slapdtest::contains(status, "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid)) << status;
    EXPECT_TRUE(slapdtest::contains(status, "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid)) << status;
    EXPECT_TRUE(slapdtest::contains(status, "Groups:\t" + groups)) << status;
    // A new session: no terminal of the test's.
    EXPECT_EQ(getsid(p), p);
    // Moves the fixture's port to the one given with -p, since search builds its address from this
    // member.
    port = other;
    EXPECT_TRUE(slapdtest::contains(search("-b '' -s base '(objectclass=*)' "), "admindaemon-port: " +
                                                                                      std::to_string(other)));
    // -k stops it.
    EXPECT_EQ(run({"-k"}), 0) << log("adm.err");
    EXPECT_TRUE(slapdtest::contains(log("adm.err"), "QMZADM034I Stopped Admin Daemon instance: 'slapdt'."))
        << log("adm.err");
    // Asked without waiting, so -k must not return before the daemon has really ended.
    EXPECT_FALSE(alive(p));

    // -c keeps the terminal: the launched process is the daemon.
    pid_t fg = launch({"-I", kInstance, "-c"}, "adm", WEV_ADMINSVCD);
    Running guard{fg};
    // The pid file is written some time after the launch, so it is polled. Its number being that
    // of the launched process shows that the daemon did not fork.
    EXPECT_TRUE(wevtest::waitFor([&] { return daemonPid() == fg; })) << daemonPid() << " " << fg;
    kill(fg, SIGTERM);
    EXPECT_EQ(waitExit(fg), 0) << log("adm.err");

    // -h switches the trace on; with no debug file it goes to the terminal,
    // which the daemon then keeps.
    std::string started;
    // LDAP_DEBUG=0 and the removed LDAP_DEBUG_FILE leave -h as the one source of tracing. env
    // replaces itself with the daemon, so the number the shell prints for its background job is
    // the daemon's own, and the subshell lets runCommand return while the daemon runs.
    ASSERT_EQ(wevtest::runCommand(std::string("(env -u LDAP_DEBUG_FILE LDAP_DEBUG=0 NLSPATH=") + WEV_TEST_NLSPATH +
                                      " " + WEV_ADMINSVCD + " -I " + kInstance + " -h 1 </dev/null >/dev/null 2>" +
                                      dir + "/fg.err & echo $!)",
                                  &started),
              0);
    const int traced = atoi(started.c_str());
    EXPECT_TRUE(wevtest::waitFor([&] { return daemonPid() == traced; })) << log("fg.err");
    EXPECT_TRUE(slapdtest::contains(log("fg.err"), "DaemonInit: admin daemon not forked trace=T debug=1 file=stderr\n"))
        << log("fg.err");
    kill(traced, SIGTERM);
    // Started by a shell and thus no child of the test, the process cannot be waited for with
    // waitExit; its state in /proc is polled instead.
    const bool stopped = wevtest::waitFor([&] { return !alive(traced); });
    EXPECT_TRUE(stopped);
    // Not the test's child: nothing else would end it when the stop fails.
    if (!stopped) kill(traced, SIGKILL);

    // A user neither the owner nor of the owner's primary group (though in
    // it as a further group, so that it reads the instance's files).
    ASSERT_EQ(wevtest::runCommand(std::string("useradd -M -G ") + kInstance + " stranger"), 0);
    // With this and the next line the group may enter and read everything needed. The refusal
    // expected below then comes from the daemon's own check of the primary group and not from a
    // file it could not open.
    ASSERT_EQ(chmod(dir.c_str(), 0750), 0);
    ASSERT_EQ(wevtest::runCommand("chmod -R g+rwX " + home + " " + kit.home()), 0);
    std::string out;
    // setpriv changes the user and the group and loads the user's further groups, so the
    // instance's group is present as one of those while the primary group is stranger.
    const int rc = wevtest::runCommand(std::string("NLSPATH=") + WEV_TEST_NLSPATH + std::string(" setpriv --reuid=stranger --regid=stranger --init-groups ") +
                                           WEV_ADMINSVCD + " -I " + kInstance + " 2>&1",
                                       &out);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_TRUE(slapdtest::contains(out, "QMZADM026E You are not in the same primary group")) << out;
  });
}

}  // namespace

// Binds one after another on one connection each; prints each result code.
// Lines of stdin: method, DN and password separated by tabs.
const char kBindScript[] =
    "import ldap, sys\n"
    "for line in sys.stdin.read().splitlines():\n"
    "    method, dn, pw = (line.split('\\t') + ['', ''])[:3]\n"
    "    l = ldap.initialize('ldap://127.0.0.1:' + sys.argv[1])\n"
    "    l.protocol_version = int(sys.argv[2]) if len(sys.argv) > 2 else 3\n"
    "    try:\n"
    "        if method == 'sasl':\n"
    "            l.sasl_bind_s(dn, 'PLAIN', pw.encode())\n"
    "        else:\n"
    "            l.simple_bind_s(dn, pw)\n"
    "        print(0)\n"
    "        l.unbind_s()\n"
    "    except ldap.LDAPError as e:\n"
    "        print(e.args[0].get('result', -1) if e.args and isinstance(e.args[0], dict) else -1)\n";

// Sends lists of binds and compares the result codes line by line. The administrator's failure
// count lasts from one list to the next, so moving a line can change later results. The states of
// the lock are checked a second time in the audit log at the end.
TEST_F(AdminsvcdTest, Binds) {
  sandboxed([&] {
    Stopper stopper{this};
    // The lock lasts long enough that the bind after the third failure
    // comes within it also on a busy machine (the lock's clock counts
    // whole seconds, so it may end up to one second early).
    const int lockSeconds = 3 * wevtest::timeScale();
    Variation v;
    // Written as TRUE in exactly this form, because the running daemon's configuration is searched
    // for that text further down and changed to FALSE.
    v.add.push_back({"cn=Configuration", {{"orv-slapdAdminGroupEnabled", {"TRUE"}}}});
    adminGroup(v, {{"objectclass", {"top", "orv-slapdAdminGroupMember"}},
                   {"cn", {"m1"}},
                   {"orv-slapdAdminDN", {"cn=m1"}},
                   {"orv-slapdAdminPW", {"pw1"}}});
    // The third failure locks for lockSeconds. An interval of 0 means that failures do not expire
    // with time, so the count goes back through a successful bind and not because a slow machine
    // took long between two attempts.
    v.extra.push_back({"cn=PwdPolicy Admin, cn=Configuration",
                       {{"objectclass", {"top", "orv-slapdPwdPolicyAdmin"}},
                        {"cn", {"PwdPolicy Admin"}},
                        {"orv-slapdConfigPwdPolicyOn", {"true"}},
                        {"pwdLockout", {"true"}},
                        {"pwdMaxFailure", {"3"}},
                        {"pwdLockoutDuration", {std::to_string(lockSeconds)}},
                        {"pwdFailureCountInterval", {"0"}}}});
    writeAdmin(v);
    if (HasFatalFailure()) return;
    ASSERT_EQ(run({}), 0) << log("adm.err");
    std::ofstream(dir + "/bind.py") << kBindScript;
    // Each line is bound on a connection of its own and gives one code, so the result can be
    // compared as one string. A code of -1 would mean an error that carried no LDAP result.
    auto binds = [&](const std::string &lines, const char *version = "3") {
      std::ofstream(dir + "/binds.txt") << lines;
      std::string out;
      wevtest::runCommand("/usr/bin/python3 " + dir + "/bind.py " + std::to_string(port) + " " + version + " < " +
                              dir + "/binds.txt 2>&1",
                          &out);
      return out;
    };
    // Spaces and case in the DN normalise away; the comparison is on the
    // normal forms.
    EXPECT_EQ(binds("simple\tcn=root\tsecret\n"
                    "simple\tCN = root\tsecret\n"
                    "simple\tcn=root\tsecreT\n"
                    "simple\tcn=root\tsecret2\n"
                    "simple\tcn=root\t\n"
                    "simple\t\t\n"
                    "simple\tcn=ROOT\tsecret\n"
                    "simple\tcn=m1\tpw1\n"
                    "simple\tcn=m1\tsecret\n"
                    "sasl\tcn=root\tsecret\n"
                    "simple\tnot a dn\tsecret\n"),
              "0\n0\n49\n49\n49\n49\n0\n0\n49\n49\n34\n");
    // Version 2 sessions bind too.
    EXPECT_EQ(binds("simple\tcn=root\tsecret\nsimple\tcn=root\tx\n", "2"), "0\n49\n");
    // The group switched off in the file counts from the next bind.
    std::string conf = slapdtest::readAll(config);
    const size_t at = conf.find("orv-slapdAdminGroupEnabled: TRUE");
    ASSERT_NE(at, std::string::npos) << conf;
    conf.replace(at, strlen("orv-slapdAdminGroupEnabled: TRUE"), "orv-slapdAdminGroupEnabled: FALSE");
    // Overwrites the file while the daemon runs and does not restart it; the next bind has to
    // notice the change by itself.
    std::ofstream(config, std::ios::trunc) << conf;
    // The member's correct password now gives 49, the same as a wrong one. The administrator's
    // success after it also matters for what follows: it clears the failure left by the version 2
    // bind, so that the count starts at 0.
    EXPECT_EQ(binds("simple\tcn=m1\tpw1\nsimple\tcn=root\tsecret\n"), "49\n0\n");
    // Three failures lock the administrator: the right password is refused
    // until the lock's time is over, then the lock is cleared.
    EXPECT_EQ(binds("simple\tcn=root\tx\nsimple\tcn=root\tx\nsimple\tcn=root\tx\nsimple\tcn=root\tsecret\n"),
              "49\n49\n49\n53\n");
    // The lock's time elapsing is what is tested here.
    std::this_thread::sleep_for(std::chrono::seconds(lockSeconds) + std::chrono::milliseconds(1100));
    // The sleep before this is 1.1 s longer than the lock, because the lock counts whole seconds.
    // The first bind ends the lock and is recorded as Lock Cleared; the second shows that the
    // account is back to normal.
    EXPECT_EQ(binds("simple\tcn=root\tsecret\nsimple\tcn=root\tsecret\n"), "0\n0\n");
    // ldap-utils: the administrator reads the root DSE, also in the version 2
    // form; anonymously the bind is refused.
    int rc = 0;
    std::string out = search("-b '' -s base '(objectclass=*)' admindaemon-port", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(slapdtest::contains(out, "admindaemon-port: " + std::to_string(port))) << out;
    out.clear();
    // kAdminBind ends in a blank, so -H can follow it directly.
    rc = wevtest::runCommand("ldapsearch -LLL -x -P 2" + std::string(kAdminBind) + "-H ldap://127.0.0.1:" +
                                 std::to_string(port) + " -b '' -s base '(objectclass=*)' admindaemon-port 2>&1",
                             &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(slapdtest::contains(out, "admindaemon-port: " + std::to_string(port))) << out;
    out.clear();
    // Without -D ldapsearch still sends a bind, an anonymous one, and this is what gets 49. A
    // session that sends no bind at all may read the root DSE, as the python script in
    // RootDseSearches does.
    rc = wevtest::runCommand("ldapsearch -LLL -x -H ldap://127.0.0.1:" + std::to_string(port) +
                                 " -b '' -s base '(objectclass=*)' 2>&1",
                             &out);
    EXPECT_EQ(rc, 49) << out;
    stopDaemon();
    const std::string audit = log("adminaudit.log");
    const std::string ts = "\\d{4}-\\d\\d-\\d\\d-\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[^-]*";
    // The pattern runs on to the line end, so the account status has to be the last thing in the
    // record. line is itself a pattern, which is why client escapes the dots of the address.
    auto has = [&](const std::string &line) {
      return std::regex_search(audit, std::regex("AuditV3--" + ts + "--V3 " + line + "\n"));
    };
    const std::string client = "--client: 127\\.0\\.0\\.1:\\d+--connectionID: \\d+--received: " + ts + "--";
    EXPECT_TRUE(has("Bind--bindDN: CN=ROOT" + client + "Success --Admin Acct Status: Not Locked")) << audit;
    EXPECT_TRUE(has("Bind--bindDN: CN=ROOT" + client + "Invalid credentials --Admin Acct Status: Not Locked"))
        << audit;
    // The result text and the status come as a pair. Locked stands beside the refusal of a right
    // password, while the failures before it are recorded as Not Locked.
    EXPECT_TRUE(has("Bind--bindDN: CN=ROOT" + client + "DSA is unwilling to perform --Admin Acct Status: Locked"))
        << audit;
    EXPECT_TRUE(has("Bind--bindDN: CN=ROOT" + client + "Success --Admin Acct Status: Lock Cleared")) << audit;
    EXPECT_TRUE(has("Bind--bindDN: CN=M1" + client + "Success --Admin Acct Status: Not Locked")) << audit;
    // A name that cannot be parsed is not copied into the record; the field stays empty, as for an
    // anonymous session.
    EXPECT_TRUE(has("Bind--bindDN: " + client + "Invalid DN syntax --Admin Acct Status: Not Locked")) << audit;
    EXPECT_TRUE(has("Unbind--bindDN: CN=ROOT" + client + "Success")) << audit;
  });
}

// Extended requests on one connection, each line of stdin one request:
// "bind DN PW", or "ext OID [HEX-VALUE]". Prints per request the result
// code, the response name and the response value (hex), or "none" when
// the connection ended without an answer; an empty response value (the
// engine always writes the element) shows as "novalue".
const char kExtScript[] =
    "import binascii, os, socket, sys\n"
    "from pyasn1.codec.ber import decoder, encoder\n"
    "from pyasn1_modules import rfc2251\n"
    "scale = max(1, int(os.environ.get('WEV_TEST_TIME_SCALE', '1')))\n"
    "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), 30 * scale)\n"
    "buf = b''\n"
    "def read_one():\n"
    "    global buf\n"
    "    while True:\n"
    "        try:\n"
    "            m, rest = decoder.decode(buf, asn1Spec=rfc2251.LDAPMessage())\n"
    "            buf = rest\n"
    "            return m\n"
    "        except Exception:\n"
    "            d = s.recv(65536)\n"
    "            if not d: return None\n"
    "            buf += d\n"
    "for n, line in enumerate(sys.stdin.read().splitlines(), 1):\n"
    "    w = line.split(' ')\n"
    "    m = rfc2251.LDAPMessage()\n"
    "    m['messageID'] = n\n"
    "    op = m['protocolOp']\n"
    "    if w[0] == 'bind':\n"
    "        b = op['bindRequest']\n"
    "        b['version'] = 3\n"
    "        b['name'] = w[1]\n"
    "        b['authentication']['simple'] = w[2]\n"
    "    else:\n"
    "        e = op['extendedReq']\n"
    "        e['requestName'] = w[1]\n"
    "        if len(w) > 2: e['requestValue'] = binascii.unhexlify(w[2])\n"
    "    s.sendall(encoder.encode(m))\n"
    "    r = read_one()\n"
    "    if r is None:\n"
    "        print('none')\n"
    "        break\n"
    "    body = r['protocolOp'].getComponent()\n"
    "    out = [str(int(body['resultCode']))]\n"
    "    if r['protocolOp'].getName() == 'extendedResp':\n"
    "        out.append(str(body['responseName']) if body['responseName'].hasValue() else 'noname')\n"
    "        out.append(binascii.hexlify(bytes(body['response'])).decode() if body['response'].hasValue() and bytes(body['response']) else 'novalue')\n"
    "    print(' '.join(out))\n";

// Talks to the daemon with messages the script encodes itself, so that the raw response name and
// value can be compared byte for byte, also for values that are malformed on purpose. The
// session's rights are followed from anonymous to administrator and back, and the last request
// makes the daemon end itself.
TEST_F(AdminsvcdTest, ExtendedOperations) {
  sandboxed([&] {
    Stopper stopper{this};
    writeAdmin();
    if (HasFatalFailure()) return;
    ASSERT_EQ(run({}), 0) << log("adm.err");
    const int p = daemonPid();
    std::ofstream(dir + "/ext.py") << kExtScript;
    // Hides the fixture's ext, which goes through another script and prints another form. All
    // lines of one call share a connection, so a bind in one line decides the rights of those
    // after it.
    auto ext = [&](const std::string &lines) {
      std::ofstream(dir + "/ext.txt") << lines;
      std::string out;
      wevtest::runCommand("/usr/bin/python3 " + dir + "/ext.py " + std::to_string(port) + " < " + dir +
                              "/ext.txt 2>&1",
                          &out);
      return out;
    };
    // { 3, "" } and { 9, "" }: server control's status and an unknown option.
    const std::string status = "30050201030400", nine = "30050201090400";
    // "See orvslapd.log for more information." in an OCTET STRING.
    const std::string seeLog = "0426" + [] {
      std::string h;
      // The text has 38 characters, hex 26, which is the length byte in front of it. In the
      // expected response the integer takes 3 bytes and this string 40, together 43, hex 2b. The
      // unsigned type keeps a byte above 127 from being printed with more than two digits.
      for (unsigned char c : std::string("See orvslapd.log for more information.")) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        h += b;
      }
      return h;
    }();
    // Anonymously: server and trace control 49 without a value; the user
    // type; an unknown name 2 under the server-control response name; a
    // user type with a value 2 (an empty one is taken for none).
    EXPECT_EQ(ext("ext 1.3.6.1.4.1.32473.1.12.26 " + status + "\n"
                  "ext 1.3.6.1.4.1.32473.1.12.41 30050a01000400\n"
                  "ext 1.3.6.1.4.1.32473.1.12.37\n"
                  "ext 1.2.3.4\n"
                  "ext 1.3.6.1.4.1.32473.1.12.37 3000\n"
                  "ext 1.3.6.1.4.1.32473.1.12.37 \n"),
              "49 1.3.6.1.4.1.32473.1.12.27 novalue\n"
              "49 1.3.6.1.4.1.32473.1.12.43 novalue\n"
              "0 1.3.6.1.4.1.32473.1.12.38 30100409616e6f6e796d6f75730201003000\n"
              "2 1.3.6.1.4.1.32473.1.12.27 novalue\n"
              "2 1.3.6.1.4.1.32473.1.12.38 novalue\n"
              "0 1.3.6.1.4.1.32473.1.12.38 30100409616e6f6e796d6f75730201003000\n");
    // The administrator: an unknown option is 2 with { 2, text }; the user
    // type names the administrator (xoprequest decodes it).
    EXPECT_EQ(ext("bind cn=root secret\n"
                  "ext 1.3.6.1.4.1.32473.1.12.26 " + nine + "\n"),
              "0\n2 1.3.6.1.4.1.32473.1.12.27 302b020102" + seeLog + "\n");
    // A failed bind after the administrator's takes the rights away.
    EXPECT_EQ(ext("bind cn=root secret\nbind cn=root wrong\next 1.3.6.1.4.1.32473.1.12.26 " + nine + "\n"),
              "0\n49\n49 1.3.6.1.4.1.32473.1.12.27 novalue\n");
    std::string out;
    // A second client with a decoder of its own reads the same response, so the encoding is not
    // checked against this test's bytes alone.
    EXPECT_EQ(wevtest::runCommand(std::string(WEV_XOPREQUEST) + " -h 127.0.0.1 -p " + std::to_string(port) +
                                      " -D cn=root -w secret -op getusertype 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_TRUE(slapdtest::contains(out, "User    : root_administrator")) << out;
    EXPECT_TRUE(slapdtest::contains(out, "Role(s) : root_administrator")) << out;
    // The daemon's stop: no answer, the daemon gone, its shutdown record.
    EXPECT_EQ(ext("bind cn=root secret\next 1.3.6.1.4.1.32473.1.12.26 30050201040400\n"), "0\nnone\n");
    // The connection ends before the process does, so its end is polled. No stopDaemon is called:
    // the request itself has to bring the daemon down, and the record about stopping must be
    // written on this way too.
    EXPECT_TRUE(wevtest::waitFor([&] { return !alive(p); }));
    const std::string audit = log("adminaudit.log");
    EXPECT_TRUE(slapdtest::contains(audit, "Protocol error\nOID:1.2.3.4\n")) << audit;
    // A refused request is recorded with the operation it asked for, so the value is decoded
    // although the session lacks the rights. The option 9 sent by the administrator appears as
    // Unknown.
    EXPECT_TRUE(slapdtest::contains(audit, "Invalid credentials\nOID:1.3.6.1.4.1.32473.1.12.26\nOperation: Status\n"))
        << audit;
    EXPECT_TRUE(slapdtest::contains(audit, "OID:1.3.6.1.4.1.32473.1.12.26\nOperation: Unknown\n")) << audit;
    EXPECT_TRUE(slapdtest::contains(audit, "QMZADM029I Admin Daemon server is stopping.\n")) << audit;
  });
}

namespace {

// The process number in a pid file, 0 without one.
int pidIn(const std::string &path) {
  // A file that is missing, empty or without a number at its start gives 0, which callers can wait
  // on until the number they expect appears.
  std::ifstream in(path);
  int p = 0;
  in >> p;
  return p;
}

// Each search starts one character after the last find, so matches that overlap are counted
// separately.
size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The blanks join it to the fields around it. A line printed by the fixture's ext holds the result
// code, this response name, the state and the length of the text: \"0\" + kCtlResp + \"2 38\" is
// success, state 2 and a text of 38 characters. A refusal prints dashes for the last three.
const char kCtlResp[] = " 1.3.6.1.4.1.32473.1.12.27 ";
const char kTraceResp[] = " 1.3.6.1.4.1.32473.1.12.43 ";

}  // namespace

// Server control against a stand-in of the server (installed under its
// name) that ends 8 s after its stop request and answers binds meanwhile:
// the runner gets the cleaned options and the configuration file as words
// of their own; a restart waits for the old server's end before it starts
// a new one (without the wait it would find the old one still answering and
// leave the instance stopped); refused options start nothing; a listener
// that never answers makes the status fall back to the pid file after the
// bind's 45 s.
TEST_F(AdminsvcdTest, ServerControlWaitsForTheServer) {
  sandboxed([&] {
    Stopper stopper{this};
    const int serverPort = wevtest::freeLoopbackPort();
    Variation v;
    v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(serverPort)}}}});
    writeAdmin(v);
    if (HasFatalFailure()) return;
    installPrograms(WEV_ADM_STUB_SERVER, true);
    if (HasFatalFailure()) return;
    const std::string slapdPid = home + "/tmp/slapd.pid", stubLog = dir + "/stub.log";
    // The file has to exist before it can be given to the instance's owner, under whom the daemon
    // and the server it starts are running.
    std::ofstream(stubLog).flush();
    ASSERT_EQ(wevtest::runCommand(std::string("chown ") + kInstance + " " + stubLog), 0);
    // Inherited by the daemon and through it by the server it starts. The three settings must
    // follow writeAdmin, which resets extraEnv, and come before run.
    extraEnv.push_back({"STUB_PORT", std::to_string(serverPort)});
    extraEnv.push_back({"STUB_PID_FILE", slapdPid});
    extraEnv.push_back({"STUB_LOG", stubLog});
    ASSERT_EQ(run({}), 0) << log("adm.err");
    EXPECT_EQ(ext("servctl 3\nservctl 0 -- \t -a\nservctl 3\n"),
              "0" + std::string(kCtlResp) + "2 38\n0" + kCtlResp + "0 38\n0" + kCtlResp + "0 38\n");
    // The text of the first request, 38 characters long, which is the last number in the lines
    // compared above.
    EXPECT_EQ(slapdtest::readAll(dir + "/1.out"), "See orvslapd.log for more information.");
    std::string started = log("stub.log");
    EXPECT_EQ(count(started, "started "), 1u) << started;
    // The dashes, blanks and tab of the request are gone, and -a and the configuration file stand
    // as separate words after the instance's name.
    EXPECT_TRUE(std::regex_search(started, std::regex("started \\d+ -I slapdt -a -f \\S*/etc/orvslapd.conf\n")))
        << started;
    const int first = pidIn(slapdPid);
    ASSERT_GT(first, 0);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ext("servctl 2\n"), "0" + std::string(kCtlResp) + "0 38\n");
    // The old server takes 8 s to end, so an answer that came sooner would mean that the restart
    // had not waited for it. The clock is read before the request is sent, which makes this a
    // lower limit that a slow machine cannot break.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    const int second = pidIn(slapdPid);
    EXPECT_NE(second, first);
    // Asked without waiting: by the time the restart is answered the old process has to be gone
    // and the new one running.
    EXPECT_FALSE(alive(first));
    EXPECT_TRUE(alive(second));
    started = log("stub.log");
    EXPECT_EQ(count(started, "started "), 2u) << started;
    // The first start was made with -a and the restart names no option, so -a must not be carried
    // over into the new command line.
    EXPECT_TRUE(std::regex_search(started, std::regex("started \\d+ -I slapdt -f \\S*/etc/orvslapd.conf\n")))
        << started;

    // Refused options: 53 and message 51; nothing is started or stopped.
    EXPECT_EQ(ext("servctl 0 -a -n\nservctl 2 -x\n"), "53 - - -\n53 - - -\n");
    EXPECT_TRUE(slapdtest::contains(log("adm.err"), "QMZADM051E Admin Daemon received a request to start or restart "
                                                    "the server with an unsupported option."))
        << log("adm.err");
    // Still the two starts from before, and the same process alive: the options are checked before
    // a restart touches the server.
    EXPECT_EQ(count(log("stub.log"), "started "), 2u);
    EXPECT_TRUE(alive(second));

    // The stop is the server's own: answered at once, the server ends later.
    EXPECT_EQ(ext("servctl 1\n"), "0" + std::string(kCtlResp) + "0 38\n");
    // Polled, unlike after the restart, because here the answer comes while the server is still
    // ending. The listener below needs its port and pid file, so the test cannot go on before
    // that.
    EXPECT_TRUE(wevtest::waitFor([&] { return !alive(second); }));

    // A listener that takes connections and never answers.
    pid_t silent = launch({"--silent"}, "stub", (std::string(getenv("WEV_LDAP_HOME")) + "/sbin/orvslapd").c_str());
    Running guard{silent};
    // The status is meant to fall back on the pid file, so the number has to be there before the
    // request is sent.
    ASSERT_TRUE(wevtest::waitFor([&] { return pidIn(slapdPid) == silent; })) << pidIn(slapdPid) << " " << silent;
    const auto t1 = std::chrono::steady_clock::now();
    // State 1 differs both from the 0 of a server that answers and from the 2 of one that is
    // stopped: the process exists but its bind got no reply.
    EXPECT_EQ(ext("servctl 3\n"), "0" + std::string(kCtlResp) + "1 38\n");
    EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::seconds(45));
    kill(silent, SIGKILL);
  });
}

// Trace control through the real tracectl of the installation, in an IPC
// namespace of the test's own: on with a mask, info, chg, dumps to the
// default file and to a named file in the instance's log directory, clr,
// off with arguments it ignores; files outside the log directory and
// options the tool does not know are refused with 53 and never reach it;
// an option that is no subcommand gives 1 and message 27; an output larger
// than a pipe holds arrives whole.
TEST_F(AdminsvcdTest, TraceControl) {
  // Has to be set before sandboxed is called, since the sandbox is what gives the test its own IPC
  // namespace.
  privateIpc = true;
  sandboxed([&] {
    Stopper stopper{this};
    writeAdmin();
    if (HasFatalFailure()) return;
    // installPrograms wants a program for the server's place. No request in this test starts it,
    // so any existing one will do; what counts here is the link to tracectl.
    installPrograms(WEV_ADMINSVCD);
    if (HasFatalFailure()) return;
    ASSERT_EQ(run({}), 0) << log("adm.err");
    const std::string logs = home + "/logs";
    // Sent in one go because the requests depend on each other: each info shows the mask set
    // before it, and the dumps need the trace to be on. The answer to the first line is got[0],
    // while its text is in 1.out.
    const std::string out = ext(
        "trace 1 -m 3.32,33\n"
        "trace 5\n"
        "trace 3 -m 4\n"
        "trace 5\n"
        "trace 6\n"
        "trace 6  my dump\n"
        "trace 6 ../x\n"
        "trace 1 -f /etc/x\n"
        "trace 1 -F ../x\n"
        "trace 3 -m 4 -q\n"
        "trace 7\n"
        "trace 4\n"
        "trace 2 -m ignored\n"
        "trace 5\n");
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    // An ASSERT, because the checks below index the list up to 13.
    ASSERT_EQ(got.size(), 14u) << out;
    const std::string ok = "0" + std::string(kTraceResp) + "0 ";
    for (int i : {0, 1, 2, 3, 4, 5, 11, 12}) EXPECT_EQ(got[i].rfind(ok, 0), 0u) << i << ": " << out;
    EXPECT_EQ(slapdtest::readAll(dir + "/1.out"), "Trace is turned on\n");
    // The mask 3.32,33 given with the first request comes back as a range with the remaining
    // fields open; after the change to 4 the fourth answer shows the new mask instead.
    EXPECT_TRUE(slapdtest::contains(slapdtest::readAll(dir + "/2.out"), "Mask                    : 3.32-33.*.*.*.*\n"))
        << slapdtest::readAll(dir + "/2.out");
    EXPECT_TRUE(slapdtest::contains(slapdtest::readAll(dir + "/4.out"), "Mask                    : 4.*.*.*.*.*\n"))
        << slapdtest::readAll(dir + "/4.out");
    struct stat st;
    EXPECT_EQ(stat((logs + "/traceorvslapd.log").c_str(), &st), 0);
    // The request has two blanks before the name. The one in front is dropped and the one inside
    // is kept, so the name arrives at the tool as a single word.
    EXPECT_EQ(stat((logs + "/my dump").c_str(), &st), 0);
    // Two names that climb out of the log directory, one absolute path outside it, and the option
    // -q. All four have dashes instead of a tool status, as the tool was not run for them.
    for (int i : {6, 7, 8, 9}) EXPECT_EQ(got[i], "53 - - -") << i << ": " << out;
    EXPECT_EQ(got[10], "1 - - -") << out;
    EXPECT_TRUE(slapdtest::contains(log("adm.err"), "QMZADM027E Extended operation 1.3.6.1.4.1.32473.1.12.41 "
                                                    "failed, option 7 is not valid for this request."))
        << log("adm.err");
    // After off the tool's info fails: its status, and still result 0.
    EXPECT_EQ(got[13].rfind("0" + std::string(kTraceResp), 0), 0u) << out;
    // The answer begins with result 0 and the response name, but not with ok, which has the tool's
    // status 0 as well. The tool's failure is thus passed on as a status and not turned into a
    // failed request.
    EXPECT_NE(got[13].rfind(ok, 0), 0u) << out;

    // A tool whose output is larger than a pipe holds.
    const std::string big = dir + "/bigtool";
    // A Linux pipe holds 64 KiB by default, so the tool blocks until somebody reads. A daemon that
    // waited for the tool to end before it read the output would hang here.
    std::ofstream(big) << "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' x\n";
    // Replaces the link in the installation while the daemon runs; the next request has to find
    // the new program without a restart.
    ASSERT_EQ(wevtest::runCommand("chmod 755 " + big + " && ln -sf " + big + " " + getenv("WEV_LDAP_HOME") +
                                  "/bin/tracectl"),
              0);
    EXPECT_EQ(ext("trace 5\n"), ok + "300000\n");
    // Compares the content as well as the length, so lost or repeated pieces would show even if
    // the total were right.
    EXPECT_EQ(slapdtest::readAll(dir + "/1.out"), std::string(300000, 'x'));
  });
}
