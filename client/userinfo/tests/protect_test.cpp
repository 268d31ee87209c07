// Protection of the stored password: blobs of the stored layout (checked
// here against an independent reading with SHA-1), random salt, filler and
// length, exact recovery, and stable decoys for wrong pass phrases and
// damaged blobs.
#include "client/include/digest.h"
#include "client/userinfo/protect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace dirclient;

namespace {

using Blob = std::vector<unsigned char>;

Blob protectOf(const std::string &pw, const char *phrase) {
  unsigned char *b = nullptr;
  unsigned n = 0;
  EXPECT_EQ(0, protect(pw.data(), static_cast<unsigned>(pw.size()), phrase, &b, &n));
  Blob out(b, b + n);
  std::free(b);
  return out;
}

std::string recoverOf(const Blob &b, const char *phrase) {
  char *pw = nullptr;
  unsigned n = 0;
  EXPECT_EQ(0, recover(b.data(), static_cast<unsigned>(b.size()), phrase, &pw, &n));
  EXPECT_EQ('\0', pw[n]);
  std::string s(pw, n);
  std::free(pw);
  return s;
}

Blob sha(const Blob &m) {
  sha_digest d;
  SHA(m.data(), static_cast<unsigned>(m.size()), &d);
  const auto *p = reinterpret_cast<const unsigned char *>(&d);
  return Blob(p, p + 20);
}

TEST(Protect, BlobsHaveTheStoredLayout) {
  const std::string phrase = "pass";
  Blob k;
  for (char c : phrase) {
    k.push_back(0);
    k.push_back(static_cast<unsigned char>(c));
  }
  const std::string pw(130, 'q'); // a length field of 134
  Blob b = protectOf(pw, phrase.c_str());
  ASSERT_GE(b.size(), pw.size() + 44);
  // Keystream from the salt; the length field and the password under it.
  Blob ks, prev(b.begin(), b.begin() + 20);
  while (ks.size() < pw.size() + 4) {
    Blob m = k;
    m.insert(m.end(), prev.begin(), prev.end());
    prev = sha(m);
    ks.insert(ks.end(), prev.begin(), prev.end());
  }
  Blob plain = b;
  for (size_t i = 0; i < pw.size() + 4; ++i)
    plain[20 + i] ^= ks[i];
  EXPECT_EQ((Blob{0, 0, 0, 134}), Blob(plain.begin() + 20, plain.begin() + 24));
  EXPECT_EQ(pw, std::string(plain.begin() + 24, plain.begin() + 24 + 130));
  Blob m = k;
  m.insert(m.end(), plain.begin(), plain.end() - 20);
  EXPECT_EQ(sha(m), Blob(b.end() - 20, b.end()));
}

TEST(Protect, RecoversExactlyWhateverTheLength) {
  std::set<size_t> lengths;
  for (size_t len : {0, 1, 19, 130, 1000, 5000}) {
    std::string pw;
    for (size_t i = 0; i < len; ++i)
      pw += static_cast<char>(i * 7);
    Blob a = protectOf(pw, "phrase"), b = protectOf(pw, "phrase");
    EXPECT_GE(a.size(), len + 44);
    EXPECT_NE(a, b); // fresh salt and filler each time
    lengths.insert(a.size());
    lengths.insert(b.size());
    EXPECT_EQ(pw, recoverOf(a, "phrase")) << len;
    EXPECT_EQ(pw, recoverOf(b, "phrase")) << len;
  }
  EXPECT_GT(lengths.size(), 6u); // lengths vary too
  EXPECT_EQ("x", recoverOf(protectOf("x", ""), ""));
}

TEST(Protect, WrongPhrasesAndDamageGiveStableDecoys) {
  Blob b = protectOf("the password", "right");
  std::string d1 = recoverOf(b, "wrong");
  EXPECT_NE("the password", d1);
  EXPECT_EQ(d1, recoverOf(b, "wrong"));
  // Decoys come from a 16-bit code, so two phrases may meet on one decoy
  // now and then (the salt is random); many phrases must not all meet.
  std::set<std::string> others{d1};
  for (const char *p : {"Wrong", "wrong ", "right!", "Right", "w", "rong", "wrongwrong"})
    others.insert(recoverOf(b, p));
  EXPECT_GT(others.size(), 4u);

  Blob filler = b;
  filler[filler.size() - 21] ^= 1; // the digest no longer fits
  Blob lengthField = b;
  lengthField[20] ^= 0x80; // a length beyond the blob
  Blob shortBlob(b.begin(), b.begin() + 43);
  for (const Blob *d : {&filler, &lengthField, &shortBlob}) {
    std::string decoy = recoverOf(*d, "right");
    EXPECT_NE("the password", decoy);
    EXPECT_EQ(decoy, recoverOf(*d, "right"));
  }
}

TEST(Protect, DecoysLookLikePasswords) {
  std::set<std::string> seen;
  for (unsigned code = 0; code < 3000; ++code) {
    char *pw = nullptr;
    unsigned n = 0;
    ASSERT_EQ(0, generatePassword(code * 2654435761u, &pw, &n));
    std::string s(pw, n);
    std::free(pw);
    ASSERT_GE(s.size(), 3u);
    ASSERT_LE(s.size(), 14u);
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(s[0]))) << s;
    for (size_t i = 1; i + 1 < s.size(); ++i)
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(s[i]))) << s;
    seen.insert(s);
  }
  EXPECT_GT(seen.size(), 1000u);
  // Codes folding to the same 16 bits give the same decoy.
  char *a = nullptr, *b = nullptr;
  unsigned la, lb;
  ASSERT_EQ(0, generatePassword(0x12345678u, &a, &la));
  ASSERT_EQ(0, generatePassword(0x56781234u, &b, &lb));
  EXPECT_STREQ(a, b);
  std::free(a);
  std::free(b);
}

TEST(Protect, HashCodeXorsLittleEndianWords) {
  const unsigned char d[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(0x04030201u ^ 0x00000605u, hashCode(d, 6));
  EXPECT_EQ(0x04030201u, hashCode(d, 4));
  EXPECT_EQ(0u, hashCode(d, 0));
}

} // namespace
