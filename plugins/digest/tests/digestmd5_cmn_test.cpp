// The DIGEST-MD5 digests against RFC 2831's examples and an independent
// computation, the CRAM-MD5 digest against RFC 2195, and the character
// conversion against iconv(1).
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "client/include/digest.h"
#include "client/sasl/digestmd5_cmn.h"
#include "tests/support/shell_quote.h"
#include "tests/support/test_util.h"

namespace {

// Compares the digest and conversion functions with fixed example values and with results that
// python3 and iconv compute while the test runs, so both programs must be installed. One
// calculation feeds the next: calc_digest_response_value also yields H(A1) in hex, and
// calc_digest_rspauth_value needs that value instead of the password. bv lends a string's bytes
// without copying, and its explicit length lets a password contain NUL bytes.
struct berval bv(const std::string &s) {
  struct berval b;
  b.bv_len = s.size();
  b.bv_val = const_cast<char *>(s.data());
  return b;
}

TEST(DigestMd5Digests, Rfc2831Examples) {
  struct Case {
    const char *nonce, *cnonce, *uri, *response, *rspauth;
  } cases[] = {
      {"OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com",
       "d388dad90d4bbd760a152321f2143af7", "ea40f60335c427b5527b84dbabcdfffd"},
      {"OA9BSXrbuRhWay", "OA9BSuZWMSpW8m", "acap/elwood.innosoft.com",
       "6084c6db3fede7352c551284490fd0fc", "2f0b3d7c3c2e486600ef710726aa2eae"},
  };
  std::string secret = "secret";
  // pw points into secret, which therefore has to be a named string that lives through the loop.
  struct berval pw = bv(secret);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.uri);
    char response[DIGEST_HEX_LEN], ha1[DIGEST_HEX_LEN], rspauth[DIGEST_HEX_LEN];
    calc_digest_response_value("chris", "elwood.innosoft.com", &pw, c.nonce, c.cnonce, nullptr,
                               "00000001", "auth", c.uri, response, ha1);
    EXPECT_STREQ(response, c.response);
    // A NULL qop is "auth", and H(A1) is optional.
    char again[DIGEST_HEX_LEN];
    calc_digest_response_value("chris", "elwood.innosoft.com", &pw, c.nonce, c.cnonce, nullptr,
                               "00000001", nullptr, c.uri, again, nullptr);
    EXPECT_STREQ(again, c.response);
    // Must follow the first calculation, which fills ha1; the second one passes nullptr for it and
    // leaves it alone.
    calc_digest_rspauth_value(ha1, c.uri, c.nonce, c.cnonce, rspauth);
    EXPECT_STREQ(rspauth, c.rspauth);
  }
}

// The same values from RFC 2831's formulas written out in Python.
std::string reference(const std::string &authzidExpr, const std::string &passwordExpr,
                      const std::string &nc) {
  // authzidExpr and passwordExpr are pasted in as Python code, so None and b'' are distinct: None
  // adds nothing to a1, while b'' still adds a colon. The user, realm and password hash enters a1
  // as raw bytes, the later hashes as hex. The constants must equal the arguments in the test
  // below.
  const std::string script =
      "import hashlib\n"
      "H=lambda b: hashlib.md5(b).digest()\n"
      "HEX=lambda b: hashlib.md5(b).hexdigest().encode()\n"
      "u,r,n,c,uri=b'chris',b'elwood.innosoft.com',b'OA6MG9tEQGm2hh',b'OA6MHXh6VqTrRk',b'ldap/h.example'\n"
      "z=" + authzidExpr + "\npw=" + passwordExpr + "\nnc=b'" + nc + "'\n"
      "a1=H(u+b':'+r+b':'+pw)+b':'+n+b':'+c+(b'' if z is None else b':'+z)\n"
      "ha1=HEX(a1)\n"
      "resp=HEX(ha1+b':'+n+b':'+nc+b':'+c+b':auth:'+HEX(b'AUTHENTICATE:'+uri))\n"
      "rsp=HEX(ha1+b':'+n+b':00000001:'+c+b':auth:'+HEX(b':'+uri))\n"
      "print((resp+b' '+rsp).decode())\n";
  std::string out;
  // shellQuote carries the script's quotes and line breaks through the shell as one argument.
  EXPECT_EQ(wevtest::runCommand("python3 -c " + wevtest::shellQuote(script), &out), 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each row gives its authzid and password twice, as C++ values and as Python expressions, and both
// must mean the same bytes. The nonce count changes only the response: rspauth is computed over
// 00000001 even when nc is 00000002.
TEST(DigestMd5Digests, AuthzidPasswordBytesAndNonceCount) {
  struct Case {
    const char *label;
    const char *authzid;  // nullptr: none
    std::string password;
    const char *nc;
    const char *pyAuthzid, *pyPassword;
  } cases[] = {
      {"no authzid", nullptr, "secret", "00000001", "None", "b'secret'"},
      {"authzid", "u:admin", "secret", "00000001", "b'u:admin'", "b'secret'"},
      {"empty authzid adds the colon", "", "secret", "00000001", "b''", "b'secret'"},
      {"password with a NUL byte", nullptr, std::string("se\0cret", 7), "00000001", "None",
       "b'se\\x00cret'"},
      {"later nonce count, rspauth still over 00000001", nullptr, "secret", "00000002", "None",
       "b'secret'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The length comes from the string, so all seven bytes of "se\0cret" enter the digest and not
    // just the two before the NUL.
    struct berval pw = bv(c.password);
    char response[DIGEST_HEX_LEN], ha1[DIGEST_HEX_LEN], rspauth[DIGEST_HEX_LEN];
    calc_digest_response_value("chris", "elwood.innosoft.com", &pw, "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk",
                               c.authzid, c.nc, "auth", "ldap/h.example", response, ha1);
    calc_digest_rspauth_value(ha1, "ldap/h.example", "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk", rspauth);
    EXPECT_EQ(std::string(response) + " " + rspauth, reference(c.pyAuthzid, c.pyPassword, c.nc));
  }
}

TEST(DigestMd5Digests, HexIsLowerCase) {
  unsigned char d[16];
  // Multiplying by 17 repeats a hex digit: 10 * 17 = 170 = 0xaa. The 16 bytes thus show each digit
  // in both halves, and the largest, 255, still fits.
  for (int i = 0; i < 16; ++i) d[i] = static_cast<unsigned char>(i * 17);
  char hex[DIGEST_HEX_LEN];
  convert_digest_to_hex(d, hex);
  EXPECT_STREQ(hex, "00112233445566778899aabbccddeeff");
}

// The CRAM-MD5 mechanism's keyed digest (client/digest), RFC 2195's example.
TEST(DigestMd5Digests, Rfc2195CramMd5) {
  const char challenge[] = "<1896.697170952@postoffice.reston.mci.net>";
  const char secret[] = "tanstaaftanstaaf";
  unsigned char d[16];
  // strlen leaves the terminating NUL out of both the challenge and the key.
  ASSERT_EQ(hmac_md5(challenge, static_cast<int>(strlen(challenge)), secret, static_cast<int>(strlen(secret)), d),
            0);
  char hex[DIGEST_HEX_LEN];
  EXPECT_STREQ(pt(hex, d), "b913a602c7eda7a495b4e6e7334d3890");
}

TEST(DigestMd5Digests, Utf8ToLatin1LikeIconv) {
  setenv("TISDIR", WEV_TEST_TISDIR, 1);
  // The literal is split before "e" because \x9f would otherwise take the e as another hex digit.
  const std::string inputs[] = {"", "chris", "Gr\xc3\xbc\xc3\x9f" "e", "caf\xc3\xa9 \xc3\xbf\xc2\xa0!",
                                "\xc3\x80\xc3\x81\xc3\x82 secret \xc3\xb7"};
  for (const std::string &in : inputs) {
    SCOPED_TRACE(in);
    std::string expected;
    ASSERT_EQ(wevtest::runCommand("printf '%s' " + wevtest::shellQuote(in) + " | iconv -f UTF-8 -t ISO-8859-1",
                                  &expected),
              0);
    // The conversion takes a writable pointer and moves the position and count it is given, so it
    // works on a copy.
    std::string copy = in;
    char *pos = copy.data();
    size_t left = copy.size();
    char *out = nullptr;
    // A nonzero start value shows that the length is written, also for the empty input.
    size_t outLen = 99;
    ASSERT_EQ(convert_utf8_to_iso88591(&pos, &left, &out, &outLen), 0);
    ASSERT_NE(out, nullptr);
    // Two-byte sequences shrink to one byte: the seven bytes of the third input become five.
    EXPECT_EQ(std::string(out, outLen), expected);
    EXPECT_EQ(out[outLen], '\0');
    EXPECT_EQ(left, 0u);
    free(out);
  }
  // Without the code-set tables there is no converted text.
  setenv("TISDIR", "/nonexistent", 1);
  // This failure still returns 0 and shows only as a null result with length 0, so a caller has to
  // test the pointer as well as the return code.
  std::string text = "Gr\xc3\xbc\xc3\x9f" "e";
  char *pos = text.data();
  size_t left = text.size();
  char *out = reinterpret_cast<char *>(1);
  size_t outLen = 99;
  EXPECT_EQ(convert_utf8_to_iso88591(&pos, &left, &out, &outLen), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outLen, 0u);
  // The environment belongs to the whole process, so the working path is put back for tests that
  // run later.
  setenv("TISDIR", WEV_TEST_TISDIR, 1);
}

}  // namespace
