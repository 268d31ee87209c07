// The DIGEST-MD5 directive codec: one table of client responses through
// the parser and the checks, the generator's text parsed back, the
// comparison with the challenge, and the authorization identity.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/include/slap_records.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "plugins/digest/digest_codec.h"

namespace {

// Feeds tables of directive texts and hand-built records to the codec and checks return codes,
// fields and generated text. Response rows start from kGood, a text that passes, and add, drop or
// alter one thing. Records come back through an out pointer and belong to the test, which releases
// them with FreeDigestResponse; generated text goes back through freeDigestBV. Each text reaches
// the codec through bv, which lends the string's bytes without copying, so the string must outlive
// the berval.
struct berval bv(const std::string &s) {
  struct berval b;
  b.bv_len = s.size();
  b.bv_val = const_cast<char *>(s.data());
  return b;
}

// Kept apart from kRest so that a row can put another username in front of the same directives, or
// append this one a second time.
const std::string kUser = "username=\"chris\"";
// Leaves out qop, charset and maxbuf, so the first row can see which of them get defaults, and
// other rows can append them without making a duplicate.
const std::string kRest =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",cnonce=\"OA6MHXh6VqTrRk\",nc=00000001,"
    "digest-uri=\"ldap/elwood.innosoft.com\",response=d388dad90d4bbd760a152321f2143af7";
// Built during static initialization from the two strings above; they must stay defined before it
// in this file.
const std::string kGood = kUser + "," + kRest;

// A response without the named directive.
std::string without(const std::string &name) {
  // Splits kGood at each comma and joins the pieces that stay. This works only while no quoted
  // value in kGood contains a comma.
  std::string out;
  size_t start = 0;
  while (start <= kGood.size()) {
    size_t end = kGood.find(',', start);
    if (end == std::string::npos) end = kGood.size();
    std::string one = kGood.substr(start, end - start);
    // The match is anchored at the start of the piece and includes the =, so removing nonce leaves
    // cnonce in place.
    if (one.compare(0, name.size() + 1, name + "=") != 0) out += (out.empty() ? "" : ",") + one;
    start = end + 1;
  }
  return out;
}

// Pads text with an unknown directive to exactly len bytes.
std::string paddedTo(size_t len) {
  std::string text = kGood + ",x=\"";
  // The 1 subtracted is the closing quote: for len 4096 and s bytes so far, s + (4096 - s - 1) + 1
  // = 4096. len must exceed s, or the unsigned subtraction wraps.
  text += std::string(len - text.size() - 1, 'a') + "\"";
  return text;
}

// Looks a field up by its directive name. A name not listed here, such as cnonce, is reported as a
// failure, because the nullptr alone would satisfy a row that expects the field to be unset.
const char *field(const DigestResponse *r, const std::string &name) {
  if (name == "username") return r->username;
  if (name == "realm") return r->realm;
  if (name == "nonce") return r->nonce;
  if (name == "nc") return r->nc;
  if (name == "qop") return r->qop;
  if (name == "charset") return r->charset;
  if (name == "maxbuf") return r->maxbuf;
  if (name == "authzid") return r->authzid;
  if (name == "cipher") return r->cipher;
  if (name == "algorithm") return r->algorithm;
  if (name == "stale") return r->stale;
  if (name == "digest-uri") return r->digest_uri;
  ADD_FAILURE() << "no field " << name;
  return nullptr;
}

struct Expect {
  std::string name;
  const char *value;  // nullptr: not set
};

// One input with its expected outcome. The fields are compared only when rc is 0, so refused rows
// leave them empty.
struct Case {
  const char *label;
  std::string text;
  int rc;
  std::vector<Expect> fields;
  // 0 and 1 are handed to parseDigestResponse as its third argument; with 1, qop and cipher must
  // be quoted. The raw parser neither requires directives nor fills in defaults, so "nc=1" alone
  // passes there.
  int challengeMode = -1;  // -1: through parseClientCreds, else the raw parser
};

TEST(DigestCodec, ClientResponses) {
  // Rows that replace nc first remove it with without("nc"), so the duplicate rule cannot be what
  // refuses them. The skipped x-y value holds a comma and an escaped quote, which shows that
  // unknown values follow the quoting rules too, and its repetition is allowed. In the NUL row the
  // length 19 is given because the literal starts with a NUL; a parser that read on would meet a
  // second username and return 2.
  const std::vector<Case> cases = {
      {"defaults for qop and charset", kGood, 0, {{"qop", "auth"}, {"charset", "iso8859-1"}, {"maxbuf", nullptr}}},
      {"blanks after commas and around =",
       " username = \"chris\" ,\trealm= \"elwood.innosoft.com\",  nonce =\"OA6MG9tEQGm2hh\" , cnonce=\"OA6MHXh6VqTrRk\","
       " nc = 00000001 , digest-uri=\"ldap/elwood.innosoft.com\",\r\n response = d388dad90d4bbd760a152321f2143af7 ",
       0,
       {{"username", "chris"}, {"nc", "00000001"}, {"realm", "elwood.innosoft.com"}}},
      {"empty list elements", ",," + kGood + ",,", 0, {{"username", "chris"}}},
      {"a name given twice in other case", kGood + ",USERNAME=\"x\"", 2, {}},
      {"names in any case, once each",
       "USERNAME=\"chris\",ReAlM=\"elwood.innosoft.com\",NONCE=\"n\",CNonce=\"c\",NC=00000001,"
       "Digest-URI=\"ldap/h\",RESPONSE=abc,QOP=Auth,Charset=UTF-8,MaxBuf=1024",
       0,
       {{"username", "chris"}, {"qop", "Auth"}, {"charset", "UTF-8"}, {"maxbuf", "1024"}, {"digest-uri", "ldap/h"}}},
      {"quoted pairs are unescaped", "username=\"ch\\\"ri\\\\s\\x\"," + kRest, 0, {{"username", "ch\"ri\\sx"}}},
      {"a comma inside quotes", "username=\"a,b\"," + kRest, 0, {{"username", "a,b"}}},
      {"empty quoted value", kGood + ",authzid=\"\"", 0, {{"authzid", ""}}},
      {"empty token refused", "nc=,qop=auth," + without("nc"), 2, {}},
      {"empty token at the end refused", kGood + ",maxbuf=", 2, {}},
      {"quotes missing", "username=chris," + kRest, 2, {}},
      {"quotes not needed", without("nc") + ",nc=\"00000001\"", 2, {}},
      {"qop quoted in a response", kGood + ",qop=\"auth\"", 2, {}},
      {"text after the closing quote", "username=\"chris\"x," + kRest, 2, {}},
      {"quote inside a token", kGood + ",maxbuf=12\"3\"", 2, {}},
      {"two tokens without a comma", kGood + ",maxbuf=12 34", 2, {}},
      {"quote never closed", kGood + ",authzid=\"u:x", 2, {}},
      {"backslash at the end of the text", kGood + ",authzid=\"u:x\\", 2, {}},
      {"name without =", kGood + ",qop", 2, {}},
      {"no name before =", kGood + ",=x", 2, {}},
      {"directive given twice", kGood + "," + kUser, 2, {}},
      {"unknown directives skipped with their values",
       kGood + ",algorithm=md5-sess,stale=true,x-y=\"a,b\\\"c\",x-y=again,cipher=rc4",
       0,
       {{"algorithm", nullptr}, {"stale", nullptr}, {"cipher", "rc4"}}},
      {"text ends at a NUL byte", kGood + std::string("\0,username=\"again\"", 19), 0, {{"username", "chris"}}},
      {"4096 bytes", paddedTo(4096), 0, {}},
      {"4097 bytes", paddedTo(4097), 2, {}},
      {"maxbuf 65536", kGood + ",maxbuf=65536", 0, {{"maxbuf", "65536"}}},
      {"maxbuf 65537", kGood + ",maxbuf=65537", 0, {{"maxbuf", "65537"}}},
      // What the client libraries of ldap-utils and python3-ldap send.
      {"maxbuf 16777215", kGood + ",maxbuf=16777215", 0, {{"maxbuf", "16777215"}}},
      {"maxbuf 16777216", kGood + ",maxbuf=16777216", 2, {}},
      {"maxbuf without digits reads as 0", kGood + ",maxbuf=big", 0, {{"maxbuf", "big"}}},
      {"maxbuf digits then more", kGood + ",maxbuf=100kB", 0, {}},
      {"maxbuf past any integer", kGood + ",maxbuf=99999999999999999999999", 2, {}},
      {"qop auth in upper case", kGood + ",qop=AUTH", 0, {{"qop", "AUTH"}}},
      {"qop auth-int", kGood + ",qop=auth-int", 2, {}},
      {"charset utf-8", kGood + ",charset=utf-8", 0, {{"charset", "utf-8"}}},
      {"charset latin1", kGood + ",charset=latin1", 2, {}},
      {"nonce missing", without("nonce"), 2, {}},
      {"cnonce missing", without("cnonce"), 2, {}},
      {"username missing", without("username"), 2, {}},
      {"nc missing", without("nc"), 2, {}},
      {"realm missing", without("realm"), 2, {}},
      {"response missing", without("response"), 2, {}},
      {"digest-uri missing", without("digest-uri"), 2, {}},
      {"empty text", "", 2, {}},
      {"raw parse of empty text", "", 0, {{"username", nullptr}}, 0},
      {"raw parse keeps what is given", "nc=1", 0, {{"nc", "1"}, {"qop", nullptr}, {"charset", nullptr}}, 0},
      {"challenge mode quotes qop and cipher", "realm=\"r\",nonce=\"n\",qop=\"auth\",cipher=\"rc4,des\"", 0,
       {{"qop", "auth"}, {"cipher", "rc4,des"}}, 1},
      {"challenge mode refuses a bare qop", "realm=\"r\",nonce=\"n\",qop=auth", 2, {}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    struct berval text = bv(c.text);
    // A non-null start value shows that a failing call really sets the pointer to nullptr, instead
    // of leaving it as it was.
    DigestResponse *rec = reinterpret_cast<DigestResponse *>(1);
    int rc = c.challengeMode < 0 ? parseClientCreds(&text, &rec) : parseDigestResponse(&text, &rec, c.challengeMode);
    EXPECT_EQ(rc, c.rc);
    // A refused text yields no record, so there is nothing to compare or free.
    if (rc != 0) {
      EXPECT_EQ(rec, nullptr);
      continue;
    }
    ASSERT_NE(rec, nullptr);
    for (const Expect &e : c.fields) {
      SCOPED_TRACE(e.name);
      const char *got = field(rec, e.name);
      // Unset and empty are different results: authzid="" must give an empty string, while an
      // absent maxbuf must give nullptr.
      if (!e.value)
        EXPECT_EQ(got, nullptr);
      else if (!got)
        ADD_FAILURE() << "not set";
      else
        EXPECT_STREQ(got, e.value);
    }
    // got points to what the record holds, so the record is released only after the last
    // comparison.
    FreeDigestResponse(rec);
  }
}

// Takes values through escaping and back. The realm and nonce contain quotes and backslashes, the
// characters that the generator has to escape.
TEST(DigestCodec, GeneratedTextParsesBack) {
  DigestResponse *rec = NewDigestResponse();
  ASSERT_NE(rec, nullptr);
  // The value ends in a backslash; left unescaped, it would swallow the closing quote of the
  // generated realm.
  ASSERT_EQ(saveDigestValue(rec, "my \"quoted\" realm\\", DIGEST_REALM), 0);
  ASSERT_EQ(saveDigestValue(rec, "a\\b\"c", DIGEST_NONCE), 0);
  ASSERT_EQ(saveDigestValue(rec, "auth", DIGEST_QOP), 0);
  ASSERT_EQ(saveDigestValue(rec, "utf-8", DIGEST_CHARSET), 0);
  ASSERT_EQ(saveDigestValue(rec, "md5-sess", DIGEST_ALGORITHM), 0);
  // A field can be set once. The expected text below still holds the first realm, so the refused
  // call must not alter it.
  EXPECT_EQ(saveDigestValue(rec, "again", DIGEST_REALM), 2);
  EXPECT_EQ(saveDigestValue(rec, "x", DIGEST_UNKNOWN), 2);
  // A null value is accepted even for a field already set, and changes nothing.
  EXPECT_EQ(saveDigestValue(rec, nullptr, DIGEST_REALM), 0);

  // With 1 the text takes the challenge form, in which qop is quoted; charset and algorithm stay
  // bare.
  struct berval *out = genDigestBV(rec, 1);
  ASSERT_NE(out, nullptr);
  const std::string expected =
      "realm=\"my \\\"quoted\\\" realm\\\\\",nonce=\"a\\\\b\\\"c\",qop=\"auth\",charset=utf-8,algorithm=md5-sess";
  EXPECT_EQ(std::string(out->bv_val, out->bv_len), expected);
  // The terminating NUL lies just past bv_len and is not counted in it.
  EXPECT_EQ(out->bv_val[out->bv_len], '\0');

  DigestResponse *back = nullptr;
  ASSERT_EQ(parseChallenge(out, &back), 0);
  // Compared with the unescaped originals in rec, so escaping and unescaping must cancel out
  // exactly.
  EXPECT_STREQ(back->realm, rec->realm);
  EXPECT_STREQ(back->nonce, rec->nonce);
  EXPECT_STREQ(back->qop, "auth");
  EXPECT_STREQ(back->charset, "utf-8");
  EXPECT_EQ(back->algorithm, nullptr);  // not read back
  FreeDigestResponse(back);
  freeDigestBV(out);

  // Outside a challenge qop and cipher are bare.
  ASSERT_EQ(saveDigestValue(rec, "rc4", DIGEST_CIPHER), 0);
  out = genDigestBV(rec, 0);
  ASSERT_NE(out, nullptr);
  // cipher was saved last yet stands before algorithm: the order of the text does not follow the
  // order of the saves.
  EXPECT_NE(std::string(out->bv_val, out->bv_len).find(",qop=auth,charset=utf-8,cipher=rc4,algorithm="),
            std::string::npos);
  freeDigestBV(out);
  FreeDigestResponse(rec);

  // No field: empty text; one field: no comma.
  rec = NewDigestResponse();
  out = genDigestBV(rec, 1);
  ASSERT_NE(out, nullptr);
  // A record without fields gives an empty berval, not a null pointer.
  EXPECT_EQ(out->bv_len, 0u);
  EXPECT_EQ(out->bv_val[0], '\0');
  freeDigestBV(out);
  ASSERT_EQ(saveDigestValue(rec, "", DIGEST_REALM), 0);  // empty counts as set
  out = genDigestBV(rec, 1);
  EXPECT_EQ(std::string(out->bv_val, out->bv_len), "realm=\"\"");
  freeDigestBV(out);
  FreeDigestResponse(rec);
}

// parseChallenge reads with the challenge's quoting rules, so the last row fails for its bare qop
// although realm and nonce are present.
TEST(DigestCodec, StoredChallengeNeedsRealmAndNonce) {
  const struct {
    std::string text;
    int rc;
  } cases[] = {
      {"realm=\"r\",nonce=\"n\",qop=\"auth\",charset=utf-8,algorithm=md5-sess", 0},
      {"nonce=\"n\",qop=\"auth\"", 2},
      {"realm=\"r\",qop=\"auth\"", 2},
      {"realm=\"r\",nonce=\"n\",qop=auth", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    struct berval text = bv(c.text);
    DigestResponse *rec = nullptr;
    EXPECT_EQ(parseChallenge(&text, &rec), c.rc);
    EXPECT_EQ(rec != nullptr, c.rc == 0);
    // Also reached with nullptr on the refused rows, so it relies on FreeDigestResponse accepting
    // null.
    FreeDigestResponse(rec);
  }
}

TEST(DigestCodec, ResponseAnswersTheChallenge) {
  // checkSentandReceivedDigest is given no host name, so the rows are built from the name of the
  // machine running the test.
  char *host = slapi_get_hostname();
  ASSERT_NE(host, nullptr);
  std::string upper = host;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  free(host);

  DigestResponse *challenge = NewDigestResponse();
  ASSERT_EQ(saveDigestValue(challenge, "Example.COM", DIGEST_REALM), 0);
  ASSERT_EQ(saveDigestValue(challenge, "AbCdEf", DIGEST_NONCE), 0);
  // Realm, service and host match in any letter case, while the nonce must match exactly. A second
  // name after the host is refused even when it repeats the host.
  const struct {
    const char *label, *realm, *nonce;
    std::string uri;
    int rc;
  } cases[] = {
      {"answers, names in other case", "example.com", "AbCdEf", "LDAP/" + upper, 0},
      {"realm changed", "other", "AbCdEf", "ldap/" + upper, 2},
      {"nonce differs in case", "example.com", "abcdef", "ldap/" + upper, 2},
      {"other service", "example.com", "AbCdEf", "imap/" + upper, 2},
      {"further serv-name", "example.com", "AbCdEf", "ldap/" + upper + "/" + upper, 2},
      {"other host", "example.com", "AbCdEf", "ldap/x" + upper, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    DigestResponse *response = NewDigestResponse();
    ASSERT_EQ(saveDigestValue(response, c.realm, DIGEST_REALM), 0);
    ASSERT_EQ(saveDigestValue(response, c.nonce, DIGEST_NONCE), 0);
    ASSERT_EQ(saveDigestValue(response, c.uri.c_str(), DIGEST_DIGEST_URI), 0);
    EXPECT_EQ(checkSentandReceivedDigest(challenge, response), c.rc);
    FreeDigestResponse(response);
  }
  FreeDigestResponse(challenge);
}

// Gives the expected form of a DN from the normalizer itself. A null record, an error code or a
// missing ndn all become "<invalid>", and the text is copied before the record is freed.
std::string normalised(const char *dn) {
  ldap_escDN *rec = dn_normalize_esc(dn);
  std::string out = rec && rec->errcode == 0 && rec->ndn ? rec->ndn : "<invalid>";
  free_ldap_escDN(&rec);
  return out;
}

// Blanks around a user name are trimmed and inner ones kept, so "u:   " ends up empty and is
// refused. Text without a recognized lower-case prefix is taken as a DN.
TEST(DigestCodec, AuthorizationIdentity) {
  const struct {
    const char *text;
    int rc;
    authzid_type_t type;
    std::string identity;
  } cases[] = {
      {"u:chris", 0, AUTHZID_USER, "chris"},
      {"u:  chris smith  ", 0, AUTHZID_USER, "chris smith"},
      {"u:*()\\", 0, AUTHZID_USER, "*()\\"},
      {"u:", 2, AUTHZID_USER, ""},
      {"u:   ", 2, AUTHZID_USER, ""},
      {"dn:cn=Chris, o=Example", 0, AUTHZID_DN, normalised("cn=Chris, o=Example")},
      {"cn=Chris,o=Example", 0, AUTHZID_DN, normalised("cn=Chris,o=Example")},
      {"U:chris", 2, AUTHZID_DN, ""},           // not the user prefix: an invalid DN
      {"DN:cn=Chris,o=Example", 2, AUTHZID_DN, ""},  // "DN:cn" is no attribute type
      {"dn:not a dn", 2, AUTHZID_DN, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as AUTHZID_USER, so the DN rows show that the type is written, even when the call
    // then fails.
    authzid_type_t type = AUTHZID_USER;
    char *identity = reinterpret_cast<char *>(1);
    EXPECT_EQ(parse_authzid(c.text, &type, &identity), c.rc);
    EXPECT_EQ(type, c.type);
    if (c.rc != 0) {
      EXPECT_EQ(identity, nullptr);
      continue;
    }
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity, c.identity);
    // The identity is the caller's to release with free.
    free(identity);
  }
  // Makes sure the expected values of the DN rows above are real DNs and not the error marker.
  EXPECT_NE(normalised("cn=Chris,o=Example"), "<invalid>");
}

}  // namespace
