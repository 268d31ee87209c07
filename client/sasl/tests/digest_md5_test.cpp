// The client's DIGEST-MD5 directives: the example exchange of RFC 2831,
// the challenge checks and realm choice, the authorisation identity and
// the quoting of what is sent.
#include "client/sasl/digest_md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using csasl::DigestState;

// The berval points into the string and copies nothing, so the string must outlive it; the tests
// keep each text in a named variable for that reason.
struct berval bv(const std::string &s) { return {static_cast<ber_len_t>(s.size()), const_cast<char *>(s.data())}; }

TEST(ClientDigest, Rfc2831ExampleResponseAndRspauth) {
  DigestState st;
  const std::string pw = "secret";
  st.username = "chris";
  st.password = bv(pw);
  st.digestUri = "imap/elwood.innosoft.com";
  const std::string chal =
      "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,charset=utf-8";
  struct berval c = bv(chal);
  ASSERT_EQ(csasl::parse_digest_challenge(&c, &st), 0);
  EXPECT_EQ(st.realm, "elwood.innosoft.com");
  // A cnonce set beforehand makes the response predictable, so it can be compared with a known
  // value. RandomCnonceIsFreshHex leaves the field unset and gets a generated one.
  st.cnonce = "OA6MHXh6VqTrRk";
  std::string resp;
  ASSERT_EQ(csasl::build_digest_response(&st, &resp), 0);
  EXPECT_EQ(resp,
            "username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
            "digest-uri=\"imap/elwood.innosoft.com\",cnonce=\"OA6MHXh6VqTrRk\","
            "response=d388dad90d4bbd760a152321f2143af7,charset=utf-8");
  const std::string good = "rspauth=ea40f60335c427b5527b84dbabcdfffd";
  struct berval g = bv(good);
  // The rspauth value is a digest over the same password, nonces and digest URI as the response,
  // so the check needs st as the exchange above left it.
  EXPECT_EQ(csasl::parse_digest_rspauth(&g, st), 0);
  // A well-formed value that differs, here in its last digit, gives 49. A missing, doubled or
  // unfinished directive gives 2.
  const std::string cases[][2] = {
      {"rspauth=ea40f60335c427b5527b84dbabcdfffe", "49"},
      {"rspauth=\"ea40f60335c427b5527b84dbabcdfffd\"", "0"},  // quoted is the same value
      {"foo=bar", "2"},
      {"rspauth=ea40f60335c427b5527b84dbabcdfffd,rspauth=ea40f60335c427b5527b84dbabcdfffd", "2"},
      {"rspauth=\"ea40", "2"},
      {"rspauth", "2"},
  };
  for (const auto &c2 : cases) {
    struct berval b = bv(c2[0]);
    EXPECT_EQ(csasl::parse_digest_rspauth(&b, st), std::stoi(c2[1])) << c2[0];
  }
  EXPECT_EQ(csasl::parse_digest_rspauth(nullptr, st), 2);
}

TEST(ClientDigest, RandomCnonceIsFreshHex) {
  DigestState a, b;
  a.nonce = b.nonce = "n";
  std::string ra, rb;
  ASSERT_EQ(csasl::build_digest_response(&a, &ra), 0);
  ASSERT_EQ(csasl::build_digest_response(&b, &rb), 0);
  // Thirty-two hex digits are 16 random bytes, and two states must not end up with the same ones.
  ASSERT_EQ(a.cnonce.size(), 32u);
  EXPECT_EQ(a.cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.cnonce, b.cnonce);
}

TEST(ClientDigest, ChallengeChecks) {
  // Holds the directives the accepted cases need but no realm, so a case can add one, and a case
  // that appends nonce, charset or algorithm makes a duplicate.
  const std::string base = "nonce=\"abc\",algorithm=md5-sess,charset=utf-8";
  // Malformed or unacceptable directives give 2; 196 means that the challenge can be read but
  // offers no matching realm or no "auth". A requested realm matches in either case and the
  // server's spelling is kept: "example.com" picks "ExAmple.COM". The case "authx" shows that qop
  // entries are compared whole. The explicit length 10 in the last case keeps the NUL inside the
  // string.
  struct Case {
    std::string challenge;
    std::string realmControl;  // "-" for none
    int rc;
    std::string realm;  // chosen, when rc is 0
  } cases[] = {
      {base + ",realm=\"one\"", "-", 0, "one"},
      {"realm=a,realm=\"ExAmple.COM\"," + base, "example.com", 0, "ExAmple.COM"},
      {"realm=a,realm=b," + base, "c", 196, ""},
      {base, "mine", 0, "mine"},
      {base + ",realm=x,qop=\"auth-int,auth\"", "-", 0, "x"},
      {base + ",realm=x,qop=\"auth-int, auth\"", "-", 0, "x"},  // white space in the list
      {base + ",realm=x,qop=\"auth-int,auth-conf\"", "-", 196, ""},
      {base + ",realm=x,qop=authx", "-", 196, ""},
      {"nonce=abc,algorithm=md5,charset=utf-8,realm=x", "-", 2, ""},
      {"nonce=abc,algorithm=md5-sess,realm=x", "-", 2, ""},
      {"nonce=abc,algorithm=md5-sess,charset=latin-1,realm=x", "-", 2, ""},
      {"algorithm=md5-sess,charset=utf-8,realm=x", "-", 2, ""},
      {base + ",nonce=\"def\",realm=x", "-", 2, ""},
      {base + ",qop=auth,qop=auth,realm=x", "-", 2, ""},
      {base + ",maxbuf=1,maxbuf=2,realm=x", "-", 2, ""},
      {base + ",charset=utf-8,realm=x", "-", 2, ""},
      {base + ",algorithm=md5-sess,realm=x", "-", 2, ""},
      {base + ",realm=\"open", "-", 2, ""},
      {base + ",realm", "-", 2, ""},
      {base + ",realm=,x=1", "-", 2, ""},
      {base + ",realm=   ", "-", 2, ""},
      {"NONCE=abc,Algorithm=MD5-SESS,CHARSET=UTF-8,Realm=\"a\\\"b\\\\c\"", "-", 0, "a\"b\\c"},
      {base + ",realm=x,cipher=\"rc4\",stale=true", "-", 0, "x"},
      {base + ",realm=x\\", "-", 0, "x\\"},  // a last backslash stands for itself
      {"", "-", 2, ""},
      {base + ",realm=x," + std::string(2100, 'a') + "=1", "-", 2, ""},  // longer than RFC 2831 allows
      {base + std::string(",realm=x\0y", 10), "-", 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.challenge.substr(0, 120));
    DigestState st;
    // The realm field works both ways: it holds the wanted realm before the call and the chosen
    // one after it.
    if (c.realmControl != "-") {
      st.realmGiven = true;
      st.realm = c.realmControl;
    }
    struct berval b = bv(c.challenge);
    EXPECT_EQ(csasl::parse_digest_challenge(&b, &st), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(st.realm, c.realm);
    }
  }
  // No realm offered and none given: the local host's name.
  DigestState st;
  struct berval b = bv(base);
  ASSERT_EQ(csasl::parse_digest_challenge(&b, &st), 0);
  EXPECT_EQ(st.realm, csasl::get_local_hostname());
  // Without this, two empty strings would pass the comparison above.
  EXPECT_FALSE(st.realm.empty());
}

TEST(ClientDigest, AuthzidAndQuoting) {
  std::string a;
  EXPECT_FALSE(csasl::gen_authzid(nullptr, &a));
  EXPECT_FALSE(csasl::gen_authzid("", &a));
  // A plain DN gets "dn:" in front, while text that already starts with "u:" or "dn:" is kept.
  // ":x" has nothing before its colon, so it counts as having no scheme and becomes "dn::x".
  ASSERT_TRUE(csasl::gen_authzid("cn=Bob,o=Example", &a));
  EXPECT_EQ(a, "dn:cn=Bob,o=Example");
  ASSERT_TRUE(csasl::gen_authzid("u:bob", &a));
  EXPECT_EQ(a, "u:bob");
  ASSERT_TRUE(csasl::gen_authzid("dn:cn=x", &a));
  EXPECT_EQ(a, "dn:cn=x");
  ASSERT_TRUE(csasl::gen_authzid(":x", &a));
  EXPECT_EQ(a, "dn::x");
  // Each quote and backslash gets a backslash before it, and the whole is put in quotes: five
  // characters become nine.
  EXPECT_EQ(csasl::quote_digest_string("a\"b\\c"), "\"a\\\"b\\\\c\"");

  DigestState st;
  st.username = "we\"ird";
  st.realm = "r";
  st.nonce = "n";
  st.cnonce = "c";
  st.digestUri = "ldap/h";
  st.hasAuthzid = csasl::gen_authzid("cn=x", &st.authzid);
  std::string resp;
  ASSERT_EQ(csasl::build_digest_response(&st, &resp), 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(resp.rfind("username=\"we\\\"ird\",realm=\"r\",", 0), 0u) << resp;
  EXPECT_NE(resp.find(",charset=utf-8,authzid=\"dn:cn=x\""), std::string::npos) << resp;
  EXPECT_EQ(resp.find("qop"), std::string::npos);
}

}  // namespace
