// pwd_format_test.cpp - the stored password forms: recognition, the known
// values of {SHA} and crypt, a matrix of every producible form against a
// set of inputs verified both ways, the comparisons that must not match,
// reversal, and a cross-check with slappasswd.
#include "security/include/aes_keygen.h"
#include "security/include/pwd_format.h"
#include "security/include/slapd_mask.h"
#include "security/tests/kit_home.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/peer_skip.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Stored {
  int len = 0;
  std::string value;
  bool produced = false;
};

Stored form(int code, const std::string &clear, const aes_key_data *kd, const char *salt = "ab") {
  char *out = nullptr;
  Stored s;
  s.len = format_password(code, salt, kd, clear.data(), (int)clear.size(), &out);
  s.produced = out != nullptr;
  if (out)
    s.value.assign(out, s.len);
  free(out);
  return s;
}

int verify(const std::string &presented, const std::string &stored, int clear,
           const aes_key_data *kd) {
  return verify_password(presented.data(), (int)presented.size(), stored.data(), (int)stored.size(),
                         clear, kd);
}

class PwdFormat : public ::testing::Test {
protected:
  aes_key_data *kd = nullptr;
  void SetUp() override { ASSERT_EQ(genTmpKeyDataVal("password-test-seed", "abcdefghijkl", &kd), 0); }
  void TearDown() override { freeAesKeyData(kd); }
};

TEST(CheckFormat, Prefixes) {
  struct {
    std::string v;
    int code;
    bool message;
  } cases[] = {
      {"{MD5}", 3, false},        {"{SHA}", 1, true},          {"{sha}x", 2, false},
      {"{crypt}", 1, true},       {"{AES256}", 1, true},       {"{iMASK}x", 0, false},
      {">abcdef<", 0, false},     {">ab<", 1, true},           {">abcdef", 1, false},
      {"plain", 1, false},        {"", 1, false},              {"{MD5}abc", 3, false},
      {"{CRYPT}abcdefg", 4, false}, {"{aes128}x", 7, false},   {"{AES192}x", 6, false},
      {"{Aes256}x", 5, false},    {"{SSHA}abcdefgh", 1, true}, {"{SHA}abcdefghij", 2, false},
      {"{unknown}", 1, true},     {"{abc", 1, false}};
  for (auto &c : cases) {
    sectest::DebugCapture cap;
    EXPECT_EQ(check_format(c.v.data(), (unsigned)c.v.size()), c.code) << c.v;
    EXPECT_EQ(cap.has("CheckFormat:UNKNOWN pwd encoding,assume unencrypted"), c.message) << c.v;
  }
}

TEST(PwdKnownValues, ShaAndCrypt) {
  Stored sha = form(2, "secret", nullptr);
  EXPECT_EQ(sha.value, "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=");
  EXPECT_EQ(sha.len, 33);
  Stored c = form(4, "secret", nullptr, "ab");
  EXPECT_EQ(c.value, "{crypt}abNANd1rDfiNc");
  EXPECT_EQ(c.len, 20);
  // Only the salt's first two characters count: always the traditional form.
  EXPECT_EQ(form(4, "secret", nullptr, "abcdef").value, "{crypt}abNANd1rDfiNc");
  // A salt crypt(3) refuses gives nothing rather than a wrong value.
  EXPECT_FALSE(form(4, "secret", nullptr, "!!").produced);
  EXPECT_FALSE(form(4, "secret", nullptr, "").produced);
  EXPECT_FALSE(form(4, "secret", nullptr, nullptr).produced);
}

TEST_F(PwdFormat, EveryFormStoresAndVerifiesBothWays) {
  const std::vector<std::string> inputs = {
      "secret", "", "p", std::string(46, 'x'), std::string(60, 'y') + "tail",
      "pass word with spaces", "p\xc3\xa4ssw\xc3\xb6rd", "{notaprefix}"};
  for (int code : {0, 1, 2, 4, 5, 6, 7}) {
    for (const auto &in : inputs) {
      if (code == 0 && in.size() > 46)
        continue; // the masking keeps 46 bytes; see MaskedFormKeeps46Bytes
      SCOPED_TRACE("code " + std::to_string(code) + " input '" + in + "'");
      Stored s = form(code, in, kd);
      ASSERT_TRUE(s.produced);
      EXPECT_EQ(check_format(s.value.data(), (unsigned)s.value.size()),
                code == 1 ? check_format(in.data(), (unsigned)in.size()) : code);
      // A client's clear value, and a value of unknown form.
      EXPECT_EQ(verify(in, s.value, 1, kd), 0);
      // What each form keeps of a value: the mask 46 bytes, traditional
      // crypt 8 characters; changes beyond them cannot show.
      const size_t kept = code == 0 ? 46 : code == 4 ? 8 : std::string::npos;
      if (in.size() < kept) {
        EXPECT_NE(verify(in + "!", s.value, 1, kd), 0);
        if (!in.empty()) {
          EXPECT_NE(verify(in.substr(0, in.size() - 1), s.value, 1, kd), 0);
        }
      }
      if (code != 1 && check_format(in.data(), (unsigned)in.size()) == 1) {
        EXPECT_EQ(verify(in, s.value, 0, kd), 0);
        // The other way round: a stored clear value against a formed one.
        if (code != 0) {
          EXPECT_EQ(verify(s.value, in, 0, kd), 0);
        }
      }
      // Reversible forms come back.
      char *back = nullptr;
      int r = unformat_password(s.value.c_str(), &back, kd);
      if (code == 0 || code >= 5) {
        EXPECT_EQ(r, 1);
        EXPECT_STREQ(back ? back : "<null>", in.c_str());
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(back, nullptr);
      }
      free(back);
    }
  }
}

TEST_F(PwdFormat, MaskedFormKeeps46Bytes) {
  const std::string sixty = std::string(46, 'a') + std::string(14, 'b');
  Stored s = form(0, sixty, kd);
  ASSERT_EQ(s.len, 171);
  EXPECT_EQ(verify(sixty, s.value, 1, kd), 0);
  EXPECT_EQ(verify(std::string(46, 'a') + "zz", s.value, 1, kd), 0);
  EXPECT_NE(verify(std::string(45, 'a'), s.value, 1, kd), 0);
  // Clear stored values are compared whole.
  EXPECT_NE(verify(std::string(46, 'a') + "zz", sixty, 1, kd), 0);
  EXPECT_NE(verify(std::string(46, 'a'), sixty, 1, kd), 0);
  EXPECT_EQ(verify(sixty, sixty, 1, kd), 0);
  // Two masked forms of one value match, and a bare masked text is read too.
  Stored t = form(0, sixty, kd);
  EXPECT_EQ(verify(t.value, s.value, 0, kd), 0);
  EXPECT_EQ(verify(s.value.substr(7), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, kd), 0);
}

TEST_F(PwdFormat, ComparisonsThatMustNotMatch) {
  Stored sha = form(2, "secret", nullptr);
  // The stored string presented by a client is not the password...
  EXPECT_NE(verify(sha.value, sha.value, 1, kd), 0);
  // ...though two equal stored values match where both may be stored forms.
  EXPECT_EQ(verify(sha.value, sha.value, 0, kd), 0);
  // Nor is the raw digest behind it.
  unsigned char d[20];
  SHA1(reinterpret_cast<const unsigned char *>("secret"), 6, d);
  std::string raw = "{SHA}" + std::string(reinterpret_cast<char *>(d), 20);
  EXPECT_NE(verify(raw, sha.value, 1, kd), 0);
  // {MD5} values are never produced, so never match a clear password.
  std::string md5 = "{MD5}Xr4ilOzQ4PCOq3aQ0qbuaQ==";
  EXPECT_NE(verify("secret", md5, 1, kd), 0);
  // AES without key data, and crypt with a mixed-case stored prefix.
  Stored aes = form(5, "secret", kd);
  EXPECT_NE(verify("secret", aes.value, 1, nullptr), 0);
  EXPECT_EQ(verify("secret", "{CrYpT}abNANd1rDfiNc", 1, kd), 0);
  EXPECT_NE(verify("secreT", "{CrYpT}abNANd1rDfiNc", 1, kd), 0);
  // A masked value that decodes to nothing is not matched by anything.
  std::string noTag = form(0, "secret", nullptr).value;
  noTag[9] = 'Z';
  EXPECT_NE(verify(noTag, noTag, 1, kd), 0);
  EXPECT_NE(verify(noTag, noTag, 0, kd), 0);
  // Values of two different stored forms.
  EXPECT_NE(verify(sha.value, form(4, "secret", nullptr).value, 0, kd), 0);
  EXPECT_NE(verify_password(nullptr, 0, "x", 1, 1, kd), 0);
}

// A right password with a NUL and more after it is another password, for
// every stored form; the forms that encode a text (crypt, AES) do not
// take a value holding a NUL at all.
TEST_F(PwdFormat, ANulAfterTheRightPasswordIsAMismatch) {
  const std::string right = "Right-Pass-1";
  const std::string withNul = right + std::string("\0anything", 9);
  for (int code : {0, 1, 2, 4, 5, 6, 7}) {
    SCOPED_TRACE("code " + std::to_string(code));
    Stored s = form(code, right, kd);
    ASSERT_TRUE(s.produced);
    EXPECT_EQ(verify(right, s.value, 1, kd), 0);
    EXPECT_NE(verify(withNul, s.value, 1, kd), 0);
    EXPECT_NE(verify(withNul, s.value, 0, kd), 0);
    EXPECT_NE(verify(right + std::string(1, '\0'), s.value, 1, kd), 0);
    if (code == 4 || code >= 5) {
      EXPECT_FALSE(form(code, withNul, kd).produced);
      // A stored clear value with a NUL is not matched through the form
      // of the presented one either.
      EXPECT_NE(verify(s.value, withNul, 0, kd), 0);
    }
  }
}

TEST_F(PwdFormat, SpecialFormingCases) {
  // AES-256 without key data fails; it does not fall back to the mask.
  EXPECT_FALSE(form(5, "secret", nullptr).produced);
  EXPECT_FALSE(form(6, "secret", nullptr).produced);
  EXPECT_FALSE(form(7, "secret", nullptr).produced);
  EXPECT_EQ(form(5, "secret", nullptr).len, 0);
  // A stored SHA value is kept as it is; "{SHA}" and 20 raw bytes is a
  // digest from another supplier, written in its stored form.
  Stored sha = form(2, "secret", nullptr);
  Stored again = form(2, sha.value, nullptr);
  EXPECT_FALSE(again.produced);
  EXPECT_EQ(again.len, 0);
  unsigned char d[20];
  SHA1(reinterpret_cast<const unsigned char *>("secret"), 6, d);
  EXPECT_EQ(form(2, "{SHA}" + std::string(reinterpret_cast<char *>(d), 20), nullptr).value, sha.value);
  EXPECT_FALSE(form(2, "{SHA}short", nullptr).produced);
  // Bytes after a NUL count as zeros.
  EXPECT_EQ(form(2, std::string("ab\0cd", 5), nullptr).value,
            form(2, std::string("ab\0\0\0", 5), nullptr).value);
  sectest::DebugCapture cap;
  EXPECT_FALSE(form(3, "secret", nullptr).produced);
  EXPECT_TRUE(cap.has("Format:UNIMPLEMENTED pwd encoding 3"));
  EXPECT_FALSE(form(8, "secret", nullptr).produced);
  EXPECT_TRUE(cap.has("Error - format_password: Format-UNKNOWN pwd encoding 8"));
  // Code 1 of an empty value: 0 with an empty string.
  char *out = nullptr;
  EXPECT_EQ(format_password(1, nullptr, nullptr, "", 0, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "");
  free(out);
}

TEST_F(PwdFormat, Unformat) {
  sectest::DebugCapture cap;
  char *out = reinterpret_cast<char *>(0x1);
  EXPECT_EQ(unformat_password("{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=", &out, kd), 0);
  EXPECT_EQ(out, reinterpret_cast<char *>(0x1));
  EXPECT_TRUE(cap.has("Format:UNIMPLEMENTED pwd encoding 2"));
  Stored aes = form(6, "secret", kd);
  out = nullptr;
  EXPECT_EQ(unformat_password(aes.value.c_str(), &out, nullptr), 0);
  EXPECT_EQ(unformat_password("{AES192}@@@@", &out, kd), 0);
  EXPECT_EQ(out, nullptr);
  // The stored text is left as it was by decoding.
  Stored m = form(0, "keep me", kd);
  std::string copy = m.value;
  ASSERT_EQ(unformat_password(m.value.c_str(), &out, kd), 1);
  EXPECT_STREQ(out, "keep me");
  EXPECT_EQ(m.value, copy);
  free(out);
  // A masked text with an unknown alphabet decodes to nothing.
  std::string noTag = m.value;
  noTag[9] = 'Z';
  out = nullptr;
  EXPECT_EQ(unformat_password(noTag.c_str(), &out, kd), 1);
  EXPECT_EQ(out, nullptr);
}

TEST_F(PwdFormat, AesValuesSurviveAReloadOfTheKeys) {
  std::string dir = wevtest::makeTempDir("pwstash");
  std::string p = dir + "/orvslapddir.ksf";
  ASSERT_EQ(restoreKeyStashFile(p.c_str(), "password-test-seed", "abcdefghijkl"), 0);
  aes_key_data *loaded = nullptr;
  ASSERT_EQ(setAESKeyData(p.c_str(), &loaded), 0);
  for (int code : {5, 6, 7}) {
    Stored s = form(code, "stored before a restart", kd);
    EXPECT_EQ(verify("stored before a restart", s.value, 1, loaded), 0);
    char *back = nullptr;
    ASSERT_EQ(unformat_password(s.value.c_str(), &back, loaded), 1);
    EXPECT_STREQ(back, "stored before a restart");
    free(back);
  }
  freeAesKeyData(loaded);
  wevtest::removeTree(dir);
}

TEST_F(PwdFormat, ConcurrentCryptAndVerify) {
  std::vector<std::thread> ts;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string pw = "pw" + std::to_string(t) + "-" + std::to_string(i);
        Stored c = form(4, pw, nullptr, t % 2 ? "ab" : "Zz");
        Stored a = form(7, pw, kd);
        if (verify(pw, c.value, 1, kd) != 0 || verify(pw, a.value, 1, kd) != 0)
          ++bad[t];
      }
    });
  for (auto &t : ts)
    t.join();
  for (int b : bad)
    EXPECT_EQ(b, 0);
}

TEST(PwdSlappasswd, CrossCheck) {
  std::string out;
  if (wevtest::runCommand("command -v slappasswd", &out) != 0)
    WEV_SKIP_PEER_ABSENT("slappasswd");
  for (std::string pw : {"secret", "another password", "x"}) {
    std::string sha;
    ASSERT_EQ(wevtest::runCommand("slappasswd -n -h '{SHA}' -s '" + pw + "'", &sha), 0);
    EXPECT_EQ(form(2, pw, nullptr).value, sha);
    EXPECT_EQ(verify(pw, sha, 1, nullptr), 0);
    std::string cr;
    ASSERT_EQ(wevtest::runCommand("slappasswd -n -h '{CRYPT}' -c '%.2s' -s '" + pw + "'", &cr), 0);
    ASSERT_EQ(cr.rfind("{CRYPT}", 0), 0u) << cr;
    EXPECT_EQ(check_format(cr.data(), (unsigned)cr.size()), 4);
    EXPECT_EQ(verify(pw, cr, 1, nullptr), 0);
    EXPECT_NE(verify("X" + pw, cr, 1, nullptr), 0);
    std::string md5;
    ASSERT_EQ(wevtest::runCommand("slappasswd -n -h '{MD5}' -s '" + pw + "'", &md5), 0);
    EXPECT_EQ(check_format(md5.data(), (unsigned)md5.size()), 3);
    EXPECT_NE(verify(pw, md5, 1, nullptr), 0);
  }
}

} // namespace
