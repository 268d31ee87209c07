// The SASL mechanisms in the server program with the relational store:
// unmodified clients (ldap-utils and python3-ldap over the Cyrus SASL
// modules) bind with DIGEST-MD5 and CRAM-MD5 as users, as the
// administrator and with an authorisation identity. The client names the
// server by its host name, which the sandbox maps to 127.0.0.1: the
// server accepts only a digest-uri that names its own host.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/include/digest.h"
#include "tests/support/raw_client.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "plugins/digest/digest_codec.h"
#include "client/sasl/digestmd5_cmn.h"
#include "tests/support/peer_skip.h"
#include "tests/support/test_util.h"
#include "plugins/digest/tests/sasl_steps.h"

namespace {

using namespace slapdtest;

class SaslWire : public SlapdStoreFixture {
 protected:
  SaslWire() {
    // The code-set tables the ISO-8859-1 conversion of the digests needs,
    // and the message texts.
    extraEnv = {{"TISDIR", WEV_TEST_TISDIR}, {"NLSPATH", WEV_TEST_NLSPATH}};
  }
};

using sasltest::hostName;
using sasltest::lower;
using sasltest::Step;

// {SHA} of a clear text as the password library writes it.
std::string shaValue(const std::string& clear) {
  std::string out;
  wevtest::runCommand("printf %s '" + clear + "' | openssl dgst -sha1 -binary | base64", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return "{SHA}" + out;
}

const char kPeople[] = "ou=People,o=Example";

// A DIGEST-MD5 response to a challenge and the rspauth that must answer it.
std::string digestResponse(const std::string& chal, const std::string& user, const std::string& pw,
                           std::string* rspauth) {
  struct berval cb = {static_cast<ber_len_t>(chal.size()), const_cast<char*>(chal.data())};
  DigestResponse* ch = nullptr;
  if (parseChallenge(&cb, &ch) != 0) return "";
  const std::string realm = ch->realm, nonce = ch->nonce, cnonce = "pipelinedcnonce", uri = "ldap/" + hostName();
  FreeDigestResponse(ch);
  struct berval pv = {static_cast<ber_len_t>(pw.size()), const_cast<char*>(pw.data())};
  char response[DIGEST_HEX_LEN], ha1[DIGEST_HEX_LEN], rsp[DIGEST_HEX_LEN];
  calc_digest_response_value(user.c_str(), realm.c_str(), &pv, nonce.c_str(), cnonce.c_str(), nullptr, "00000001",
                             "auth", uri.c_str(), response, ha1);
  calc_digest_rspauth_value(ha1, uri.c_str(), nonce.c_str(), cnonce.c_str(), rsp);
  *rspauth = std::string("rspauth=") + rsp;
  return "username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce + "\",cnonce=\"" + cnonce +
         "\",nc=00000001,qop=auth,digest-uri=\"" + uri + "\",response=" + response;
}

std::string person(const std::string& rdn, const std::string& suffix, const std::string& uid,
                   const std::string& pwLine) {
  return "dn: " + rdn + "," + suffix +
         "\nobjectclass: top\nobjectclass: person\nobjectclass: organizationalPerson\n"
         "objectclass: inetOrgPerson\nsn: x\ncn: x\nuid: " +
         uid + "\n" + pwLine + "\n\n";
}

// python3-ldap's SASL binds: each line "<what> <result> <whoami>".
const char kScript[] = R"PY(
import sys, ldap, ldap.sasl
url = sys.argv[1]
def run(what, mech, user, pw, authz='', dn=''):
    c = ldap.initialize(url)
    c.set_option(ldap.OPT_X_SASL_NOCANON, 1)
    cb = {ldap.sasl.CB_AUTHNAME: user, ldap.sasl.CB_PASS: pw}
    if authz:
        cb[ldap.sasl.CB_USER] = authz
    try:
        c.sasl_interactive_bind_s(dn, ldap.sasl.sasl(cb, mech))
        print(what, 0, c.whoami_s().lower())
    except ldap.LDAPError as e:
        print(what, e.args[0].get('result'), '-')
run('digest', 'DIGEST-MD5', 'ann', 'annsecret')
run('digest-wrong', 'DIGEST-MD5', 'ann', 'nope')
run('digest-proxy', 'DIGEST-MD5', 'rootuser', 'secret', 'u:bob')
run('digest-noright', 'DIGEST-MD5', 'ann', 'annsecret', 'u:bob')
run('digest-admin', 'DIGEST-MD5', 'rootuser', 'secret')
run('cram', 'CRAM-MD5', 'ann', 'annsecret', dn='uid=ann,ou=People,o=Example')
run('cram-wrong', 'CRAM-MD5', 'ann', 'nope', dn='uid=ann,ou=People,o=Example')
run('cram-name', 'CRAM-MD5', 'ann', 'annsecret')
run('cram-name-wrong', 'CRAM-MD5', 'ann', 'nope')
)PY";

TEST_F(SaslWire, DigestAndCramBindsOfStandardClients) {
  if (wevtest::runCommand("ls /usr/lib/*/sasl2/libdigestmd5.so* /usr/lib/*/sasl2/libcrammd5.so* >/dev/null 2>&1") != 0)
    WEV_SKIP_PEER_ABSENT("libsasl2-modules (the DIGEST-MD5 and CRAM-MD5 client modules)");
  const int port = wevtest::freeLoopbackPort();
  const std::string host = hostName();
  Variation v = storeConfig(db_.user());
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  v.replace.push_back({kRdbmDn, {{"orv-slapdSuffix", {"o=Example", "o=Other", "cn=pwdpolicy"}}}});
  // The administrator's DIGEST-MD5 user name; realm and attribute default.
  v.extra.push_back({"cn=Digest, cn=Configuration",
                     {{"objectclass", {"top", "orv-slapdDigest"}},
                      {"cn", {"Digest"}},
                      {"orv-slapdDigestAdminUser", {"rootuser"}}}});
  // Bind records with their SASL names.
  v.replace.push_back({kRdbmDn,
                       {{"orv-slapdPlugin",
                         {"database libsqlstore.so rdbm_backend_init", "audit libauditlog.so audit_init"}}}});
  writeConfig(v);
  std::ofstream(dir + "/audit.log").flush();
  const std::string latin = "fa\xc3\xa7" "ade";
  std::string ldif =
      "dn: o=Example\nobjectclass: top\nobjectclass: organization\no: Example\n\n"
      "dn: o=Other\nobjectclass: top\nobjectclass: organization\no: Other\n\n"
      "dn: ou=People,o=Example\nobjectclass: top\nobjectclass: organizationalUnit\nou: People\n\n" +
      person("uid=ann", kPeople, "ann", "userPassword: annsecret") +
      person("uid=bob", kPeople, "bob", "userPassword: bobsecret") +
      person("cn=proxy", kPeople, "proxy", "userPassword: proxysecret") +
      person("cn=star", kPeople, "a*b(c)\\d", "userPassword: starsecret") +
      person("cn=starlike", kPeople, "axb(c)\\d", "userPassword: starsecret") +
      person("cn=twice", kPeople, "twice", "userPassword: twicesecret") +
      person("cn=twice", "o=Other", "twice", "userPassword: twicesecret") +
      person("cn=sha", kPeople, "sha", "userPassword: " + shaValue("shasecret")) +
      person("cn=latin", kPeople, "latin", "userPassword:: ZmHDp2FkZQ==");
  std::ofstream(dir + "/entries.ldif") << ldif;
  const std::string script = dir + "/sasl.py";
  std::ofstream(script) << kScript;
  ASSERT_EQ(latin, "fa\xc3\xa7" "ade");

  bool pyRan = false;
  sandboxed([&] {
    // The host name first on 127.0.0.1, where the server listens.
    std::string hosts = readAll("/etc/hosts");
    std::ofstream("/etc/hosts") << "127.0.0.1 " << host << "\n" << hosts;
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string url = " -H ldap://" + host + ":" + std::to_string(port);
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapadd -x" + url + " -D cn=root -w secret -f " + dir + "/entries.ldif 2>&1", &out),
              0)
        << out;
    // The root DSE names both mechanisms.
    EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL" + url + " -b '' -s base supportedSASLMechanisms 2>&1", &out),
              0);
    EXPECT_TRUE(contains(out, "supportedSASLMechanisms: DIGEST-MD5")) << out;
    EXPECT_TRUE(contains(out, "supportedSASLMechanisms: CRAM-MD5")) << out;

    const std::string ann = "uid=ann,ou=people,o=example", bob = "uid=bob,ou=people,o=example";
    const std::string digest = "ldapwhoami -Q -N -Y DIGEST-MD5" + url;
    const std::string cram = "ldapwhoami -Q -N -Y CRAM-MD5" + url;
    const std::vector<Step> steps = {
        {"user", digest + " -U ann -w annsecret", 0, ann},
        {"wrong password", digest + " -U ann -w nope", 49, ""},
        {"u: without proxy right", digest + " -U ann -w annsecret -X u:bob", 49, ""},
        {"dn: of its own entry", digest + " -U ann -w annsecret -X dn:uid=ann,ou=People,o=Example", 0, ann},
        {"dn: without proxy right", digest + " -U proxy -w proxysecret -X dn:uid=bob,ou=People,o=Example", 49, ""},
        // The administrator needs no proxy right to act as a user.
        {"administrator as u:", digest + " -U rootuser -w secret -X u:bob", 0, bob},
        {"administrator as dn:", digest + " -U rootuser -w secret -X dn:uid=bob,ou=People,o=Example", 0, bob},
        {"configured administrator name", digest + " -U rootuser -w secret", 0, "cn=root"},
        {"administrator name in other case", digest + " -U RootUser -w secret", 49, ""},
        {"name in two suffixes", digest + " -U twice -w twicesecret", 49, ""},
        {"filter characters literal", digest + " -U 'a*b(c)\\d' -w starsecret", 0, "cn=star,ou=people,o=example"},
        {"Latin-1 password", digest + " -U latin -w '" + latin + "'", 0, "cn=latin,ou=people,o=example"},
        {"{SHA} never verifies", digest + " -U sha -w shasecret", 49, ""},
        {"user named by DN", digest + " -U uid=ann,ou=People,o=Example -w annsecret", 0, ann},
        {"user named by DN, wrong password", digest + " -U uid=ann,ou=People,o=Example -w nope", 49, ""},
        // Without a bind DN the response's name is mapped as DIGEST-MD5
        // maps its user name; a name that maps to no entry or to several
        // fails as a wrong secret does.
        {"CRAM-MD5 user by uid", cram + " -U ann -w annsecret", 0, ann},
        {"CRAM-MD5 user by uid, wrong secret", cram + " -U ann -w nope", 48, ""},
        {"CRAM-MD5 user by DN", cram + " -U uid=ann,ou=People,o=Example -w annsecret", 0, ann},
        {"CRAM-MD5 user by DN, wrong secret", cram + " -U uid=ann,ou=People,o=Example -w nope", 48, ""},
        {"CRAM-MD5 unknown name", cram + " -U nobody -w annsecret", 48, ""},
        {"CRAM-MD5 name in two suffixes", cram + " -U twice -w twicesecret", 48, ""},
        {"CRAM-MD5 configured administrator name", cram + " -U rootuser -w secret", 0, "cn=root"},
        {"CRAM-MD5 user ({AES256} stored)", cram + " -D uid=ann,ou=People,o=Example -U ann -w annsecret", 0, ann},
        {"CRAM-MD5 wrong secret", cram + " -D uid=ann,ou=People,o=Example -U ann -w nope", 48, ""},
        {"CRAM-MD5 administrator", cram + " -D cn=root -U root -w secret", 0, "cn=root"},
        {"CRAM-MD5 administrator, wrong secret", cram + " -D cn=root -U root -w nope", 48, ""},
        // The host keeps DNs in normal form: a DN in other letter case names
        // the same administrator, as it does for a simple bind.
        {"CRAM-MD5 administrator DN in other case", cram + " -D CN=Root -U root -w secret", 0, "cn=root"},
        {"simple bind, administrator DN in other case", "ldapwhoami -x" + url + " -D CN=Root -w secret", 0,
         "cn=root"},
    };
    sasltest::run(steps);
    // The client tools bind with their own mechanisms from the build tree:
    // the client plug-ins are found beside the program, and DIGEST-MD5's
    // digest-uri names the host as given, which here is not the first name
    // of the peer's address.
    {
      std::ofstream("/etc/hosts") << "127.0.0.1 localhost\n127.0.0.1 " << host << "\n" << hosts;
      const std::string xop = "TISDIR=" + std::string(WEV_TEST_TISDIR) + " " + WEV_XOPREQUEST + " -h " + host +
                              " -p " + std::to_string(port);
      const std::string op = " -op getusertype 2>&1";
      const std::vector<Step> tools = {
          {"xoprequest CRAM-MD5", xop + " -m CRAM-MD5 -D uid=ann,ou=People,o=Example -w annsecret" + op, 0, ""},
          {"xoprequest CRAM-MD5, wrong secret", xop + " -m CRAM-MD5 -D uid=ann,ou=People,o=Example -w nope" + op, 48,
           ""},
          {"xoprequest DIGEST-MD5", xop + " -m DIGEST-MD5 -U ann -w annsecret" + op, 0, ""},
          {"xoprequest DIGEST-MD5 by DN", xop + " -m DIGEST-MD5 -U uid=ann,ou=People,o=Example -w annsecret" + op, 0,
           ""},
          {"xoprequest DIGEST-MD5, wrong password", xop + " -m DIGEST-MD5 -U ann -w nope" + op, 49, ""},
      };
      for (const Step& s : tools) {
        SCOPED_TRACE(s.what);
        out.clear();
        EXPECT_EQ(wevtest::runCommand(s.command, &out), s.status) << s.command << "\n" << out;
      }
      std::ofstream("/etc/hosts") << "127.0.0.1 " << host << "\n" << hosts;
    }
    // The administrator bound by DIGEST-MD5 is the administrator: it reads
    // the configuration, which a user bound the same way may not.
    const std::string config = " -b cn=configuration -s base 1.1 2>&1";
    out.clear();
    EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL -Q -N -Y DIGEST-MD5" + url + " -U rootuser -w secret" + config, &out), 0)
        << out;
    EXPECT_TRUE(contains(lower(out), "dn: cn=configuration")) << out;
    out.clear();
    wevtest::runCommand("ldapsearch -LLL -Q -N -Y DIGEST-MD5" + url + " -U ann -w annsecret" + config, &out);
    EXPECT_FALSE(contains(lower(out), "dn: cn=configuration")) << out;

    // Binds sent without waiting run one after the other, in order: each
    // initial request replaces the challenge, and only an answer to the
    // last one verifies.
    {
      using namespace rawldap;
      const int kBinds = 20;
      const int answerMs = static_cast<int>(wevtest::scaled(std::chrono::milliseconds(20000)).count());
      const std::string annDn = "uid=ann,ou=People,o=Example";
      int fd = connect_from(port);
      ASSERT_GE(fd, 0);
      std::string burst;
      for (int i = 1; i <= kBinds; ++i) burst += sasl_bind_request(i, annDn, i % 2 ? "CRAM-MD5" : "DIGEST-MD5", nullptr);
      ASSERT_TRUE(send_all(fd, burst));
      std::vector<Answer> got = read_answers(fd, kBinds, answerMs);
      ASSERT_EQ(got.size(), static_cast<size_t>(kBinds));
      for (int i = 0; i < kBinds; ++i) {
        EXPECT_EQ(got[i].msgid, i + 1);
        // A CRAM-MD5 request after a DIGEST-MD5 state takes it for its
        // challenge and fails (48): every odd request but the first.
        EXPECT_EQ(got[i].rc, i % 2 || i == 0 ? 14 : 48) << i;
      }
      // The last request was DIGEST-MD5 on a clean connection: its
      // challenge is the one in force.
      std::string rspauth, unused;
      const std::string stale = digestResponse(got[kBinds - 3].saslCreds, "ann", "annsecret", &unused);
      const std::string resp = digestResponse(got.back().saslCreds, "ann", "annsecret", &rspauth);
      std::string empty;
      ASSERT_TRUE(send_all(fd, sasl_bind_request(30, "", "DIGEST-MD5", &resp) + sasl_bind_request(31, "", "DIGEST-MD5", &empty)));
      got = read_answers(fd, 2, answerMs);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].rc, 14);
      EXPECT_EQ(got[0].saslCreds, rspauth);
      EXPECT_EQ(got[1].rc, 0);
      // An answer to an earlier challenge of the burst fails.
      ASSERT_TRUE(send_all(fd, sasl_bind_request(32, "", "DIGEST-MD5", nullptr)));
      ASSERT_EQ(read_answers(fd, 1, answerMs).size(), 1u);
      ASSERT_TRUE(send_all(fd, sasl_bind_request(33, "", "DIGEST-MD5", &stale)));
      got = read_answers(fd, 1, answerMs);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].rc, 2);
      close(fd);
    }

    if (wevtest::runCommand("/usr/bin/python3 -c 'import ldap.sasl' 2>/dev/null") == 0) {
      pyRan = true;
      EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " + script + " ldap://" + host + ":" + std::to_string(port) +
                                        " >" + dir + "/py.out 2>&1"),
                0)
          << log("py.out");
    }
    // Under the password policy every mechanism is a bind like a simple
    // one: its failures count toward the lockout, and a locked account is
    // refused (53) with the right password whatever the mechanism.
    {
      std::ofstream(dir + "/policy.ldif")
          << "dn: cn=pwdpolicy\nchangetype: modify\nreplace: orv-pwdPolicy\norv-pwdPolicy: TRUE\n-\n"
             "replace: pwdLockout\npwdLockout: TRUE\n-\nreplace: pwdMaxFailure\npwdMaxFailure: 3\n-\n"
             "replace: pwdLockoutDuration\npwdLockoutDuration: 0\n-\n";
      out.clear();
      ASSERT_EQ(wevtest::runCommand("ldapmodify -x" + url + " -D cn=root -w secret -f " + dir + "/policy.ldif 2>&1", &out), 0)
          << out;
      std::ofstream(dir + "/lock.ldif") << person("uid=lock", kPeople, "lock", "userPassword: locksecret");
      ASSERT_EQ(wevtest::runCommand("ldapadd -x" + url + " -D cn=root -w secret -f " + dir + "/lock.ldif 2>&1", &out), 0)
          << out;
      const std::string lockDn = "uid=lock,ou=People,o=Example";
      std::vector<Step> run;
      const std::vector<Step> policy = {
          {"policy on: a right DIGEST-MD5 bind", digest + " -U ann -w annsecret", 0, ann},
          {"policy on: a right CRAM-MD5 bind", cram + " -U ann -w annsecret", 0, ann},
          {"first failure, DIGEST-MD5", digest + " -U lock -w nope", 49, ""},
          {"second failure, CRAM-MD5 by name", cram + " -U lock -w nope", 48, ""},
          {"third failure locks, CRAM-MD5 with a bind DN", cram + " -D " + lockDn + " -U lock -w nope", 53, ""},
          {"locked: DIGEST-MD5", digest + " -U lock -w locksecret", 53, ""},
          {"locked: DIGEST-MD5 by DN", digest + " -U " + lockDn + " -w locksecret", 53, ""},
          {"locked: CRAM-MD5 by name", cram + " -U lock -w locksecret", 53, ""},
          {"locked: CRAM-MD5 with a bind DN", cram + " -D " + lockDn + " -U lock -w locksecret", 53, ""},
          {"locked: simple bind", "ldapwhoami -x" + url + " -D " + lockDn + " -w locksecret", 53, ""},
      };
      for (const Step& s : policy) {
        SCOPED_TRACE(s.what);
        out.clear();
        EXPECT_EQ(wevtest::runCommand(s.command + " 2>&1", &out), s.status) << s.command << "\n" << out;
        if (!s.dn.empty()) EXPECT_TRUE(contains(lower(out), "dn:" + s.dn)) << out;
      }

      // An expired password is refused to every mechanism: passwords live
      // one second, without grace logins.
      std::ofstream(dir + "/expiry.ldif")
          << "dn: cn=pwdpolicy\nchangetype: modify\nreplace: pwdMaxAge\npwdMaxAge: 1\n-\n"
             "replace: pwdGraceLoginLimit\npwdGraceLoginLimit: 0\n-\n";
      ASSERT_EQ(wevtest::runCommand("ldapmodify -x" + url + " -D cn=root -w secret -f " + dir + "/expiry.ldif 2>&1", &out), 0)
          << out;
      const std::string simpleBob = "ldapwhoami -x" + url + " -D uid=bob,ou=People,o=Example -w bobsecret 2>&1";
      // The first bind under the rule starts the password's life.
      wevtest::runCommand(simpleBob, &out);
      ASSERT_TRUE(wevtest::waitFor([&] { return wevtest::runCommand(simpleBob, &out) == 49; },
                                   wevtest::scaled(std::chrono::seconds(30))))
          << out;
      run = {{"expired: DIGEST-MD5", digest + " -U bob -w bobsecret", 49, ""},
             {"expired: CRAM-MD5 by name", cram + " -U bob -w bobsecret", 48, ""},
             {"expired: CRAM-MD5 with a bind DN", cram + " -D uid=bob,ou=People,o=Example -U bob -w bobsecret", 48, ""}};
      for (const Step& s : run) {
        SCOPED_TRACE(s.what);
        out.clear();
        EXPECT_EQ(wevtest::runCommand(s.command + " 2>&1", &out), s.status) << s.command << "\n" << out;
      }
    }

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
  if (pyRan) {
    EXPECT_EQ(log("py.out"),
              "digest 0 dn:" + std::string("uid=ann,ou=people,o=example") +
                  "\n"
                  "digest-wrong 49 -\n"
                  "digest-proxy 0 dn:uid=bob,ou=people,o=example\n"
                  "digest-noright 49 -\n"
                  "digest-admin 0 dn:cn=root\n"
                  "cram 0 dn:uid=ann,ou=people,o=example\n"
                  "cram-wrong 48 -\n"
                  "cram-name 0 dn:uid=ann,ou=people,o=example\n"
                  "cram-name-wrong 48 -\n");
  }
  // The bind records name the SASL user, the authorisation identity and
  // the authenticated DN it was mapped from.
  std::string audit = log("audit.log");
  EXPECT_TRUE(contains(audit, "username: ann\n")) << audit;
  EXPECT_TRUE(contains(audit, "authzId: u:bob\n")) << audit;
  EXPECT_TRUE(contains(lower(audit), "mappedname: cn=root\n")) << audit;
  EXPECT_EQ(sessionsSettledAt(0), 0);
  // ann's password went in clear and is kept encrypted in the store: the
  // CRAM-MD5 bind of ann verified against its decrypted value.
  const auto stored = db_.rows("SELECT replace(entrydata, E'\\n', '~') FROM " + storeSchema() +
                               ".ldap_entry WHERE upper(dn) = 'UID=ANN,OU=PEOPLE,O=EXAMPLE'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0][0].find("userPassword: {AES256}"), std::string::npos) << stored[0][0];
  EXPECT_EQ(stored[0][0].find("annsecret"), std::string::npos) << stored[0][0];
}

}  // namespace
