// syntax_test.cpp - each value syntax accepts and refuses as its rules
// say, with the codes and messages of its refusals; password values are
// stored encoded and read back equal to their clear text.
#include "config/model/ldif_value.h"
#include "config/model/syntaxes.h"
#include "config/tests/test_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using cfgtest::innermost;
using cfgtest::KeyData;
using cfgtest::raised;

struct Case {
  const char *attr;
  std::string text;
  int extErr; // 0: accepted
  std::string stored;
};

void runCases(const Case *cases, size_t n, aes_key_data *kd = nullptr) {
  for (size_t i = 0; i < n; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(std::string(c.attr) + " '" + c.text + "'");
    const _AttrType *t = getAttrType(c.attr);
    if (c.extErr == 0) {
      try {
        LDIF_Value v(t, c.text.c_str(), kd);
        EXPECT_EQ(v.str(), c.stored);
      } catch (const LDIF_Exception &e) {
        ADD_FAILURE() << e.dump();
      }
    } else {
      LDIF_Exception e = raised([&] { LDIF_Value v(t, c.text.c_str(), kd); });
      EXPECT_EQ(e.extErr, c.extErr);
      EXPECT_EQ(e.ldapErr, c.extErr == 1000 ? e.ldapErr : 21);
    }
  }
}

const std::string k9 = "abcdefghi", k1024(1024, 'x'), k1025(1025, 'x');

TEST(StringSyntaxes, AcceptAndRefuseTable) {
  const Case cases[] = {
      {"orv-slapdDbName", "", 1018, ""},
      {"orv-slapdDbName", k9, 1018, ""},
      {"orv-slapdDbName", "abcdefgh", 0, "abcdefgh"},
      {"orv-slapdDbName", "  ab", 0, "  ab"},
      {"orv-slapdServerID", "", 0, ""},
      {"orv-slapdServerID", k1024, 0, k1024},
      {"orv-slapdServerID", k1025, 1018, ""},
      {"charset", "  ISO-8859-1 ", 0, "  ISO-8859-1 "},
      {"cn", "Mixed Case", 0, "Mixed Case"},
      {"orv-slapdIncludeSchema", "", 1018, ""},
      {"orv-slapdIncludeSchema", k1025, 1018, ""},
      {"orv-slapdIncludeSchema", "/etc/V3.system.at", 0, "/etc/V3.system.at"},
      {"orv-slapdKrbKeyTab", "", 0, ""},
      {"orv-slapdReferral", "not even a url", 0, "not even a url"},
      {"orv-slapdSupportedACIMechanisms", "1.2.3", 0, "1.2.3"},
      {"orv-slapdIpAddress", "", 0, ""},
      {"unknown-attribute", " Any Text ", 0, " Any Text "},
  };
  runCases(cases, std::size(cases));
  LDIF_Exception e = raised([] { LDIF_Value v(getAttrType("orv-slapdDbName"), "", nullptr); });
  EXPECT_EQ(innermost(e).msg, "orv-slapdDbName length must be 1 to 8 characters");
  _AttrType nameless = *getAttrType("orv-slapdDbName");
  nameless.name = nullptr;
  e = raised([&] { LDIF_Value v(&nameless, "", nullptr); });
  EXPECT_EQ(innermost(e).msg, "length must be 1 to 8 characters");
}

TEST(StringSyntaxes, ComparisonByFamily) {
  auto cmp = [](const char *attr, const char *a, const char *b) {
    const _AttrType *t = getAttrType(attr);
    return LDIF_Value(t, a, nullptr).compare(LDIF_Value(t, b, nullptr));
  };
  EXPECT_EQ(cmp("cn", "ABC", "abc"), 0);
  EXPECT_LT(cmp("cn", "", "a"), 0);
  EXPECT_GT(cmp("cn", "a", ""), 0);
  EXPECT_EQ(cmp("cn", "", ""), 0);
  EXPECT_EQ(cmp("orv-slapdReferral", "LDAP://X", "ldap://x"), 0);
  EXPECT_NE(cmp("charset", "ABC", "abc"), 0);
  EXPECT_NE(cmp("orv-slapdPlugin", "ABC", "abc"), 0);
  EXPECT_EQ(cmp("orv-slapdSslAuth", "serverauth", "ServerAuth"), 0);
  EXPECT_EQ(LDIF_Value(getAttrType("cn"), "Foo", nullptr).compare(std::string("FOO")), 0);
}

TEST(EnumSyntax, AcceptAndRefuseTable) {
  const Case cases[] = {
      {"orv-slapdReadOnly", "TRUE", 0, "TRUE"},
      {"orv-slapdReadOnly", "false", 0, "false"},
      {"orv-slapdReadOnly", "yes", 1017, ""},
      {"orv-slapdReadOnly", "", 1017, ""},
      {"orv-slapdReadOnly", " true", 1017, ""},
      {"orv-slapdEThreadActivate", "sot", 0, "sot"},
      {"orv-slapdEThreadActivate", "SAT", 0, "SAT"},
      {"orv-slapdEThreadActivate", "ldap", 1017, ""},
      {"orv-slapdSchemaCheck", "v3_LENIENT", 0, "v3_LENIENT"},
      {"orv-slapdPwEncryption", "imask", 0, "imask"},
      {"orv-slapdPwEncryption", "IMask", 0, "IMask"},
      {"orv-slapdPwEncryption", "aes256", 0, "aes256"},
      {"orv-slapdPwEncryption", "md5", 1017, ""},
      {"orv-slapdSecurity", "imask", 1017, ""},
  };
  runCases(cases, std::size(cases));
  KeyData kd;
  const Case withKey[] = {
      {"orv-slapdPwEncryption", "imask", 1017, ""},
      {"orv-slapdPwEncryption", "aes256", 0, "aes256"},
  };
  runCases(withKey, std::size(withKey), kd.get());
  LDIF_Exception e = raised([] { LDIF_Value v(getAttrType("orv-slapdReadOnly"), "x", nullptr); });
  EXPECT_EQ(innermost(e).msg, "value not one of attrType.enumValues");
  _AttrType noList = *getAttrType("orv-slapdReadOnly");
  noList.enumValues = nullptr;
  e = raised([&] { LDIF_Value v(&noList, "true", nullptr); });
  EXPECT_EQ(e.ldapErr, 80);
  EXPECT_EQ(e.extErr, 1000);
  EXPECT_EQ(innermost(e).msg, "Enumerated values undefined");
}

TEST(IntSyntax, AcceptAndRefuseTable) {
  // A copy of an int type without range, for the limits of the family.
  static _AttrType anyInt = *getAttrType("orv-slapdSizeLimit");
  anyInt.name = "any-int";
  anyInt.minimum = anyInt.maximum = 0;
  struct {
    const _AttrType *type;
    std::string text;
    int extErr;
    std::string stored;
  } cases[] = {
      {&anyInt, " +0042 ", 0, "42"},
      {&anyInt, "-0", 0, "0"},
      {&anyInt, "\t7\r\n", 0, "7"},
      {&anyInt, "2147483647", 0, "2147483647"},
      {&anyInt, "-2147483648", 0, "-2147483648"},
      {&anyInt, "000000000000000000012", 0, "12"},
      {&anyInt, "2147483648", 1015, ""},
      {&anyInt, "-2147483649", 1015, ""},
      {&anyInt, "12345678901", 1015, ""},
      {&anyInt, "", 1016, ""},
      {&anyInt, "  ", 1016, ""},
      {&anyInt, "-", 1016, ""},
      {&anyInt, "+", 1016, ""},
      {&anyInt, "12a", 1016, ""},
      {&anyInt, "1 2", 1016, ""},
      {&anyInt, "0x10", 1016, ""},
      {&anyInt, "--1", 1016, ""},
      {&anyInt, "+-1", 1016, ""},
      {&anyInt, "1,000", 1016, ""},
      {getAttrType("orv-slapdPort"), "0", 1015, ""},
      {getAttrType("orv-slapdPort"), "65536", 1015, ""},
      {getAttrType("orv-slapdPort"), "1", 0, "1"},
      {getAttrType("orv-slapdPort"), "65535", 0, "65535"},
      {getAttrType("version"), "1", 0, "1"},
      {getAttrType("version"), "2", 1015, ""},
      {getAttrType("version"), "0", 1015, ""},
      {getAttrType("orv-slapdLogMaxArchives"), "-1", 0, "-1"},
      {getAttrType("orv-slapdLogMaxArchives"), "-2", 1015, ""},
      {getAttrType("orv-slapdSizeLimit"), "-1", 1015, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type->name) + " '" + c.text + "'");
    if (c.extErr == 0) {
      LDIF_Value v(c.type, c.text.c_str(), nullptr);
      EXPECT_EQ(v.str(), c.stored);
      int len = 0;
      const void *bin = c.type->toBin(v, len);
      ASSERT_EQ(len, 4);
      int32_t n = 0;
      std::memcpy(&n, bin, 4);
      EXPECT_EQ(std::to_string(n), c.stored);
    } else {
      LDIF_Exception e = raised([&] { LDIF_Value v(c.type, c.text.c_str(), nullptr); });
      EXPECT_EQ(e.ldapErr, 21);
      EXPECT_EQ(e.extErr, c.extErr);
      EXPECT_EQ(innermost(e).msg, c.extErr == 1015 ? "Integer value out of range"
                                                   : "Value is not valid integer syntax");
      EXPECT_EQ(innermost(e).attrValue, c.text) << "the text as given";
    }
  }
}

TEST(IntSyntax, ComparisonAndBinaryForms) {
  const _AttrType *t = getAttrType("orv-slapdLogMaxArchives");
  auto v = [t](const char *s) { return LDIF_Value(t, s, nullptr); };
  EXPECT_EQ(v("5").compare(v("7")), -1);
  EXPECT_EQ(v("7").compare(v("5")), 1);
  EXPECT_EQ(v("+5").compare(v("5")), 0);
  _AttrType anyInt = *t;
  anyInt.minimum = anyInt.maximum = 0;
  EXPECT_EQ(LDIF_Value(&anyInt, "-2147483648", nullptr)
                .compare(LDIF_Value(&anyInt, "2147483647", nullptr)),
            -1);

  int32_t n = 389;
  LDIF_Value fromBin(getAttrType("orv-slapdPort"), &n, 4, nullptr);
  EXPECT_EQ(fromBin.str(), "389");
  n = 70000;
  LDIF_Exception e = raised([&] { LDIF_Value x(getAttrType("orv-slapdPort"), &n, 4, nullptr); });
  EXPECT_EQ(e.extErr, 1015);
  EXPECT_EQ(innermost(e).attrValue, "70000");
  e = raised([&] { LDIF_Value x(getAttrType("orv-slapdPort"), &n, 3, nullptr); });
  EXPECT_EQ(e.extErr, 1016);

  // A value of another family on one side of an integer comparison.
  LDIF_Value text(getAttrType("cn"), "5", nullptr);
  e = raised([&] { intCompare(text, v("5")); });
  EXPECT_EQ(e.ldapErr, 18);
  EXPECT_EQ(e.extErr, 1000);
  EXPECT_EQ(e.msg, "integer compare on non-integer value");
  e = raised([&] { intCompare(v("5"), text); });
  EXPECT_EQ(e.attrType, text.attrType) << "the failing side is reported";
}

TEST(MaskSyntax, BitsWithinTheMask) {
  const Case cases[] = {
      {"orv-slapdSslCipherSpecs", "16128", 0, "16128"},
      {"orv-slapdSslCipherSpecs", "0", 0, "0"},
      {"orv-slapdSslCipherSpecs", "+512", 0, "512"},
      {"orv-slapdSslCipherSpecs", "256", 0, "256"},
      {"orv-slapdSslCipherSpecs", "128", 1019, ""},
      {"orv-slapdSslCipherSpecs", "-1", 1019, ""},
      {"orv-slapdSslCipherSpecs", "16129", 1019, ""},
      {"orv-slapdSslCipherSpecs", "0x3F00", 1016, ""},
  };
  runCases(cases, std::size(cases));
  _AttrType noMask = *getAttrType("orv-slapdSslCipherSpecs");
  noMask.bitmask = 0;
  LDIF_Exception e = raised([&] { LDIF_Value v(&noMask, "0", nullptr); });
  EXPECT_EQ(e.ldapErr, 80);
  EXPECT_EQ(innermost(e).msg, "Bitmask undefined");
  int32_t bits = 0x80;
  e = raised([&] { LDIF_Value v(getAttrType("orv-slapdSslCipherSpecs"), &bits, 4, nullptr); });
  EXPECT_EQ(e.extErr, 1019);
  EXPECT_EQ(innermost(e).attrValue, "128");
}

TEST(DnSyntax, StoredInNormalFormComparedAsDns) {
  const _AttrType *t = getAttrType("orv-slapdAdminDN");
  LDIF_Value a(t, "CN=Admin ,  CN=Configuration", nullptr);
  EXPECT_EQ(a.str(), "CN=Admin, CN=Configuration");
  ASSERT_NE(a.dn, nullptr);
  EXPECT_EQ(a.compare(LDIF_Value(t, "cn=admin,cn=configuration", nullptr)), 0);
  EXPECT_EQ(a.compare(std::string("cn=admin;cn=CONFIGURATION")), 0);
  EXPECT_NE(a.compare(std::string("cn=other,cn=configuration")), 0);
  EXPECT_EQ(LDIF_Value(t, "", nullptr).str(), "");

  LDIF_Exception e = raised([t] { LDIF_Value v(t, "cn=a,", nullptr); });
  EXPECT_EQ(e.ldapErr, 34);
  EXPECT_EQ(e.extErr, 1011);
  EXPECT_EQ(e.attrValue, "cn=a,");
  e = raised([t] { LDIF_Value v(t, "cn=", nullptr); });
  EXPECT_EQ(e.extErr, 1013);

  // A side without a parsed DN is parsed for the comparison.
  LDIF_Value copy = a;
  copy.dn.reset();
  EXPECT_EQ(copy.compare(a), 0);
  copy.text = "cn=a=b";
  e = raised([&] { copy.compare(a); });
  EXPECT_EQ(e.extErr, 1014);
}

TEST(BinaryForms, OnlyIntegersHaveOne) {
  struct {
    const char *attr, *text;
  } cases[] = {{"charset", "x"},
               {"cn", "x"},
               {"orv-slapdReadOnly", "true"},
               {"orv-slapdAdminDN", "cn=x"},
               {"orv-slapdReferral", "x"},
               {"orv-slapdPlugin", "x"},
               {"orv-slapdAdminPW", "x"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.attr);
    const _AttrType *t = getAttrType(c.attr);
    LDIF_Value v(t, c.text, nullptr);
    int len = -1;
    LDIF_Exception e = raised([&] { t->toBin(v, len); });
    EXPECT_EQ(e.ldapErr, 92);
    EXPECT_EQ(e.extErr, 1008);
    EXPECT_EQ(e.msg, "Binary representation undefined for syntax: ces");
    const char bytes[] = "ab";
    e = raised([&] { LDIF_Value b(t, bytes, 2, nullptr); });
    EXPECT_EQ(e.extErr, 1008);
    EXPECT_EQ(innermost(e).attrValue, t->fromStr == pwFromStr ? "" : "<binary>");
  }
  LDIF_Value empty(getAttrType("orv-slapdAdminDN"), nullptr, 0, nullptr);
  EXPECT_EQ(empty.str(), "");
}

// ---- passwords ----

TEST(PasswordSyntax, WithKeyDataStoredAsAes256AndReadBack) {
  KeyData kd;
  const _AttrType *t = getAttrType("orv-slapdAdminPW");
  for (const std::string &clear :
       {std::string("s"), std::string("secret"), std::string(47, 'p'), std::string(1024, 'q'),
        std::string("caf\xC3\xA9 \xE2\x82\xAC")}) {
    SCOPED_TRACE(clear.size());
    LDIF_Value v(t, clear.c_str(), kd.get());
    EXPECT_EQ(v.str().rfind("{AES256}", 0), 0u) << v.str();
    if (clear.size() > 3) {
      EXPECT_EQ(v.str().find(clear), std::string::npos);
    }
    EXPECT_EQ(v.compare(LDIF_Value(t, clear.c_str(), kd.get())), 0);
    EXPECT_EQ(v.compare(clear), 0);
    // The stored form, read again, is kept as it is and still equal.
    LDIF_Value reread(t, v.str().c_str(), kd.get());
    EXPECT_EQ(reread.str(), v.str());
    EXPECT_EQ(reread.compare(clear), 0);
  }
  LDIF_Value v(t, "Secret", kd.get());
  EXPECT_NE(v.compare(std::string("secret")), 0);
  EXPECT_NE(v.compare(std::string("Secret ")), 0);
  for (const std::string &bad : {std::string(), std::string(1025, 'x')}) {
    LDIF_Exception e = raised([&] { LDIF_Value x(t, bad.c_str(), kd.get()); });
    EXPECT_EQ(e.ldapErr, 21);
    EXPECT_EQ(e.extErr, 1018);
    EXPECT_EQ(innermost(e).msg, "Password length must be 1 to 1024 characters");
  }
}

TEST(PasswordSyntax, WithoutKeyDataStoredInTheReversibleMask) {
  const _AttrType *t = getAttrType("orv-slapdDbUserPW");
  for (const std::string &clear : {std::string("pw"), std::string(46, 'm')}) {
    LDIF_Value v(t, clear.c_str(), nullptr);
    EXPECT_EQ(v.str().rfind("{iMASK}", 0), 0u) << v.str();
    EXPECT_EQ(v.compare(clear), 0);
    EXPECT_NE(v.compare(clear.substr(1)), 0);
    // A bare masked text (without its prefix) reads as the same password.
    LDIF_Value bare(t, v.str().substr(7).c_str(), nullptr);
    EXPECT_EQ(bare.str(), v.str().substr(7));
    EXPECT_EQ(bare.compare(v), 0);
  }
  // The mask holds 46 bytes: a longer password would be cut short, so it is
  // refused until key data is loaded.
  LDIF_Exception e = raised([t] { LDIF_Value v(t, std::string(47, 'm').c_str(), nullptr); });
  EXPECT_EQ(e.extErr, 1018);
  EXPECT_EQ(innermost(e).msg, "Password length must be 1 to 46 characters");
}

TEST(PasswordSyntax, StoredFormsThatCannotBeReversed) {
  KeyData kd;
  const _AttrType *t = getAttrType("orv-slapdMasterPW");
  LDIF_Value sha(t, "{SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M=", kd.get());
  EXPECT_EQ(sha.str(), "{SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M=");
  LDIF_Value clear(t, "test", kd.get());
  LDIF_Exception e = raised([&] { sha.compare(clear); });
  EXPECT_EQ(e.ldapErr, 84);
  EXPECT_EQ(e.extErr, 1000);
  EXPECT_EQ(e.msg, "unformat_password(left);");
  e = raised([&] { clear.compare(sha); });
  EXPECT_EQ(e.msg, "unformat_password(right);");
  // An AES form without the key data it was made with.
  LDIF_Value noKey(t, clear.str().c_str(), nullptr);
  e = raised([&] { noKey.compare(clear); });
  EXPECT_EQ(e.ldapErr, 84);
  // Empty sides count as absent.
  LDIF_Value a = clear, b = clear;
  a.text.clear();
  b.text.clear();
  EXPECT_EQ(pwCompare(a, b), 0);
  EXPECT_EQ(pwCompare(a, clear), -1);
  EXPECT_EQ(pwCompare(clear, a), 1);
}

TEST(PasswordSyntax, AFailedEncodingIsReported) {
  // Key data whose keys are missing: the AES encoding fails.
  char salt[] = "abcdefghijkl";
  aes_key_data broken{};
  broken.cryptoSalt = salt;
  broken.cryptoSaltLen = 12;
  LDIF_Exception e = raised([&] { LDIF_Value v(getAttrType("orv-slapdAdminPW"), "pw", &broken); });
  EXPECT_EQ(e.ldapErr, 83);
  EXPECT_EQ(e.extErr, 1000);
  EXPECT_EQ(innermost(e).msg, "format_password();");
}

TEST(PasswordSyntax, ReportsNeverCarryThePassword) {
  KeyData kd;
  const _AttrType *t = getAttrType("orv-slapdPeerPW");
  const std::string secret = "hunter2-" + std::string(1020, 'z');
  LDIF_Exception e = raised([&] { LDIF_Value v(t, secret.c_str(), kd.get()); });
  LDIF_Exception::showStack = true;
  const std::string report = e.dump() + e.str();
  EXPECT_EQ(report.find("hunter2"), std::string::npos) << report;
  EXPECT_NE(report.find("orv-slapdPeerPW"), std::string::npos);
}

} // namespace
