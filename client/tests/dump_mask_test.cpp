// Debug dumps never show a password: the values of userPassword (any case,
// any length form), bind credentials and password-modify values are masked
// in the bytes a dump prints.
#include "client/ber/ber_internal.h"
#include "client/tests/ber_test_util.h"

#include <gtest/gtest.h>

using namespace bertest;

namespace {

// The masking call overwrites bytes in place, so it gets a copy; the caller keeps the original to
// compare lengths.
std::string masked(const std::string &bytes) {
  std::string copy = bytes;
  dirclient::ber::maskPasswords(&copy[0], copy.size());
  return copy;
}

// Builds a request with either encoder from the same format, so one test can mask both byte forms.
// A failed encode comes back as an empty string.
std::string encoded(bool fast, const char *fmt, ...) {
  BerElement *ber = fast ? fber_alloc() : ber_alloc();
  va_list ap;
  va_start(ap, fmt);
  int rc = fast ? dirclient::ber::fastEncode(ber, true, fmt, ap)
                : dirclient::ber::generalEncode(ber, true, fmt, ap);
  va_end(ap);
  std::string out = rc == -1 ? std::string() : written(ber);
  ber_free(ber, 1);
  return out;
}

TEST(DumpMask, UserPasswordValuesInModifyAndAddRequests) {
  for (bool fast : {false, true}) {
    for (const char *attr : {"userpassword", "userPassword", "USERPASSWORD;binary"}) {
      // One change in a modify request: the enumeration 2, the attribute name, then a set of two
      // values, so the mask has to go on past the first value.
      std::string mod = encoded(fast, "{it{s{{e{s[ss]}}}}}", 5, 0x66u, "cn=a,dc=x", 2, attr,
                                "sEcr3t!", "other12");
      ASSERT_FALSE(mod.empty());
      std::string m = masked(mod);
      EXPECT_EQ(std::string::npos, m.find("sEcr3t!")) << attr;
      EXPECT_EQ(std::string::npos, m.find("other12")) << attr;
      // Both values are seven characters long and are overwritten byte for byte, which gives seven
      // x's. The size stays the same, so the BER lengths around them still hold.
      EXPECT_NE(std::string::npos, m.find("xxxxxxx")) << attr;
      EXPECT_NE(std::string::npos, m.find("cn=a,dc=x")); // the rest stays readable
      EXPECT_EQ(mod.size(), m.size());
    }
    std::string add = encoded(fast, "{it{s{{s[s]}{s[s]}}}}", 6, 0x68u, "cn=b", "cn", "b",
                              "userPassword", "hunter2");
    std::string m = masked(add);
    EXPECT_EQ(std::string::npos, m.find("hunter2"));
    EXPECT_NE(std::string::npos, m.find("cn"));
  }
}

TEST(DumpMask, BindCredentialsAndPasswordModify) {
  std::string simple = encoded(true, "{it{ists}}", 1, 0x60u, 3, "cn=admin", 0x80u, "topsecret");
  EXPECT_EQ(std::string::npos, masked(simple).find("topsecret"));
  EXPECT_NE(std::string::npos, masked(simple).find("cn=admin"));
  // Here the credentials sit inside the constructed 0xA3 element, after the mechanism name. The
  // name must stay readable while the second string is hidden.
  std::string sasl =
      encoded(false, "{it{ist{ss}}}", 1, 0x60u, 3, "", 0xA3u, "CRAM-MD5", "user 0123abcd");
  EXPECT_EQ(std::string::npos, masked(sasl).find("0123abcd"));
  EXPECT_NE(std::string::npos, masked(sasl).find("CRAM-MD5"));
  // No attribute name marks this password: the request is known by its object identifier, and the
  // value under tag 0x81 is hidden.
  std::string pwmod = encoded(true, "{it{tsts}}", 2, 0x77u, 0x80u, "1.3.6.1.4.1.4203.1.11.1",
                              0x81u, "newpassword");
  EXPECT_EQ(std::string::npos, masked(pwmod).find("newpassword"));
  std::string compare = encoded(false, "{it{s{ss}}}", 3, 0x6Eu, "cn=a", "userPassword", "cmpval");
  EXPECT_EQ(std::string::npos, masked(compare).find("cmpval"));
}

TEST(DumpMask, BytesThatAreNotBerAreMaskedAfterTheName) {
  // The trailing FF bytes and the plain text do not parse as BER, so the name itself is the only
  // guide: text up to and including it survives, what follows does not.
  std::string junk = "garbage userpassword=abc123 \xFF\xFF";
  std::string m = masked(junk);
  EXPECT_EQ(0u, m.find("garbage userpassword"));
  EXPECT_EQ(std::string::npos, m.find("abc123"));
  std::string plain = masked("no secrets here");
  EXPECT_EQ("no secrets here", plain);
}

} // namespace
