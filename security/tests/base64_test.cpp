// base64_test.cpp - base64 against RFC 4648's vectors and coreutils, the
// group rules of the reader, refusal of characters outside the alphabet,
// and compaction.
#include "security/include/base64_blob.h"
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Runs the base64 writer and reader against published vectors, the coreutils program and hand-made
// edge cases. The helpers enc and dec wrap the C functions, free their buffers and turn a null
// result into a marker text or false. Most tests go through them; those that look at the raw
// buffer or at a refusal call the reader directly.
std::string enc(const std::string &in, const char *alphabet = nullptr) {
  char *t = alphabet ? binaryBlobToString(reinterpret_cast<const unsigned char *>(in.data()),
                                          (int)in.size(), alphabet)
                     : binaryBlobToBase64(reinterpret_cast<const unsigned char *>(in.data()),
                                          (int)in.size());
  // A null result becomes a text with characters outside the base64 alphabet, so it can't be
  // mistaken for the empty string that empty input gives.
  std::string s = t ? t : "<null>";
  free(t);
  return s;
}

bool dec(const std::string &in, std::string *out) {
  int n = -1;
  unsigned char *b = base64ToBinaryBlob(in.c_str(), &n);
  if (!b)
    return false;
  // The length comes from the reader, not from a terminator, because decoded data may contain zero
  // bytes.
  out->assign(reinterpret_cast<char *>(b), n);
  free(b);
  return true;
}

TEST(Base64, Rfc4648VectorsBothWays) {
  struct {
    const char *plain, *coded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto &c : cases) {
    EXPECT_EQ(enc(c.plain), c.coded);
    std::string back;
    ASSERT_TRUE(dec(c.coded, &back)) << c.coded;
    EXPECT_EQ(back, c.plain);
  }
}

TEST(Base64, AgreesWithCoreutils) {
  std::mt19937 rng(4648);
  // The lengths leave remainders 0, 1 and 2 modulo 3, so each padding form occurs. 100 bytes give
  // 136 characters, more than the 76 at which base64 would wrap without -w0.
  for (int len : {1, 2, 3, 20, 57, 100, 255}) {
    std::string data(len, '\0');
    for (auto &ch : data)
      ch = static_cast<char>(rng());
    std::string dir = wevtest::makeTempDir("b64");
    std::string f = dir + "/in";
    FILE *fp = fopen(f.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(data.data(), 1, data.size(), fp);
    fclose(fp);
    std::string out;
    ASSERT_EQ(wevtest::runCommand("base64 -w0 " + f, &out), 0);
    EXPECT_EQ(enc(data), out) << len;
    std::string back;
    ASSERT_TRUE(dec(out, &back));
    EXPECT_EQ(back, data);
    wevtest::removeTree(dir);
  }
}

TEST(Base64, ReaderGroupRules) {
  struct {
    const char *text;
    int count;
    const char *bytes; // first bytes of the buffer
    // The span to compare can exceed the count. In "QQ==QUJD" the padded group counts one byte but
    // still takes three in the buffer, so the count is 1 + 3 = 4 while ABC starts at offset 3.
    int nbytes;
  } cases[] = {{"QUJD", 3, "ABC", 3},  {"QUI=", 2, "AB", 2},  {"QQ==", 1, "A", 1},
               {"QQ", 1, "A", 1},      {"", 0, "", 0},
               {"QQ==QUJD", 4, "A\0\0ABC", 6}};
  for (auto &c : cases) {
    int n = -1;
    unsigned char *b = base64ToBinaryBlob(c.text, &n);
    ASSERT_NE(b, nullptr) << c.text;
    EXPECT_EQ(n, c.count) << c.text;
    EXPECT_EQ(std::memcmp(b, c.bytes, c.nbytes), 0) << c.text;
    free(b);
  }
}

TEST(Base64, RefusesCharactersOutsideTheAlphabet) {
  for (const char *bad : {"QU JD", "QUJ\n", "QU*D", "QUJD\xff", "-_==", "QUJD QUJD"}) {
    int n = 77;
    EXPECT_EQ(base64ToBinaryBlob(bad, &n), nullptr) << bad;
  }
  // A permuted alphabet reads what it wrote and refuses the standard "+".
  const char *alpha = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA9876543210-_";
  // The bits of fb ff split into the values 62, 63 and 60, so the text starts with "-_1" here
  // where the standard alphabet gives "+/8".
  std::string t = enc("\xfb\xff", alpha);
  int n = 0;
  unsigned char *b = stringToBinaryBlob(t.c_str(), &n, alpha);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(b[0], 0xfb);
  free(b);
  EXPECT_EQ(stringToBinaryBlob("+w==", &n, alpha), nullptr);
}

TEST(Base64, WriterEdgeCases) {
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("a").size(), 4u);
  EXPECT_EQ(enc("a").substr(2), "==");
  EXPECT_EQ(enc("ab").substr(3), "=");
  EXPECT_EQ(enc("abc").find('='), std::string::npos);
  std::string sixtyThree(pBase64, 63);
  // An alphabet of 63 characters is refused, as one of the 64 values would have no character.
  EXPECT_EQ(enc("abc", sixtyThree.c_str()), "<null>");
  EXPECT_EQ(std::strlen(pBase64Find), 65u);
}

TEST(Base64, Compaction) {
  // Compaction drops the padding signs as well as the space.
  char *c = compactToOnlyBase64("QU JD==");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "QUJD");
  free(c);
  testing::internal::CaptureStdout();
  EXPECT_EQ(compactToOnlyString("  !!", "abc"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("No base64 characters found"),
            std::string::npos);
}

TEST(Base64, BlobWriterLeavesNoFileByDefault) {
  std::string dir = wevtest::makeTempDir("blob");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The file name checked below is relative, so the test moves to a fresh directory where no
  // earlier file can be found.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const unsigned char der[] = {0x30, 0x00};
  outputBinary(der, sizeof der);
  EXPECT_NE(access("SelfSigned.crt", F_OK), 0);
  // The working directory belongs to the whole process, so it is restored before the directory is
  // removed; later tests would otherwise run in a deleted one.
  ASSERT_EQ(chdir(old), 0);
  wevtest::removeTree(dir);
}

} // namespace
