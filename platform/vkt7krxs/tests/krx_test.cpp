// krx_test.cpp - the crypto kit as its loader sees it: loaded by file name,
// every operation found by name, AES-ECB agreeing with FIPS-197, SHA-1 with
// FIPS 180, and the status record filled as the context calls promise.
#include "platform/vkt7krxs/include/krx.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Kit {
  void *h = nullptr;
  template <class F> F get(const char *name) { return reinterpret_cast<F>(dlsym(h, name)); }
  Kit() {
    const char *lib = getenv("WEV_BUILD_LIB");
    std::string path = std::string(lib ? lib : ".") + "/libvkt7krxs.so";
    h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  }
  ~Kit() {
    if (h)
      dlclose(h);
  }
};

std::vector<unsigned char> hex(const char *s) {
  std::vector<unsigned char> v;
  for (; s[0] && s[1]; s += 2)
    v.push_back(static_cast<unsigned char>(std::stoi(std::string(s, 2), nullptr, 16)));
  return v;
}

TEST(Krx, EveryOperationResolvesByName) {
  Kit kit;
  ASSERT_NE(kit.h, nullptr) << dlerror();
  const char *names[] = {
      "KRX_GetStatus", "KRX_SetValue", "KRX_GetValue", "KRX_Init", "KRX_Attach", "KRX_Cleanup",
      "KRX_EVP_get_cipherbyname", "KRX_EVP_get_digestbyname", "KRX_EVP_MD_CTX_new",
      "KRX_EVP_MD_CTX_free", "KRX_EVP_MD_CTX_init", "KRX_EVP_MD_CTX_cleanup",
      "KRX_EVP_MD_block_size", "KRX_EVP_DigestInit", "KRX_EVP_DigestUpdate",
      "KRX_EVP_DigestFinal", "KRX_EVP_CIPHER_CTX_new", "KRX_EVP_CIPHER_CTX_free",
      "KRX_EVP_CIPHER_CTX_init", "KRX_EVP_CIPHER_CTX_cleanup",
      "KRX_EVP_CIPHER_CTX_set_key_length", "KRX_EVP_CIPHER_CTX_set_padding",
      "KRX_EVP_CIPHER_block_size", "KRX_EVP_CIPHER_key_length", "KRX_EVP_CIPHER_iv_length",
      "KRX_EVP_EncryptInit", "KRX_EVP_EncryptUpdate", "KRX_EVP_EncryptFinal",
      "KRX_EVP_DecryptInit", "KRX_EVP_DecryptUpdate", "KRX_EVP_DecryptFinal",
      "KRX_EVP_CIPHER_CTX_cipher", "KRX_RAND_bytes", "KRX_RAND_seed", "KRX_GenerateRandomSeed"};
  EXPECT_EQ(sizeof names / sizeof names[0], 35u);
  for (const char *n : names)
    EXPECT_NE(dlsym(kit.h, n), nullptr) << n;
}

class KrxCtx : public ::testing::Test {
protected:
  Kit kit;
  KRX_Context *ctx = nullptr;
  void SetUp() override {
    ASSERT_NE(kit.h, nullptr);
    KRX_Status st{};
    ctx = kit.get<decltype(&KRX_Init)>("KRX_Init")(&st, "/opt/orv/vkt7");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(st.majRC, 0);
  }
  void TearDown() override {
    KRX_Status st{};
    if (ctx) {
      EXPECT_EQ(kit.get<decltype(&KRX_Cleanup)>("KRX_Cleanup")(ctx, &st), 0);
    }
  }

  // AES-ECB through the kit, padding as asked.
  std::vector<unsigned char> aes(bool enc, const char *name, const std::vector<unsigned char> &key,
                                 const std::vector<unsigned char> &in, int padding, int *ok) {
    auto cnew = kit.get<decltype(&KRX_EVP_CIPHER_CTX_new)>("KRX_EVP_CIPHER_CTX_new");
    auto cfree = kit.get<decltype(&KRX_EVP_CIPHER_CTX_free)>("KRX_EVP_CIPHER_CTX_free");
    auto byname = kit.get<decltype(&KRX_EVP_get_cipherbyname)>("KRX_EVP_get_cipherbyname");
    auto pad = kit.get<decltype(&KRX_EVP_CIPHER_CTX_set_padding)>("KRX_EVP_CIPHER_CTX_set_padding");
    auto init = kit.get<decltype(&KRX_EVP_EncryptInit)>(enc ? "KRX_EVP_EncryptInit" : "KRX_EVP_DecryptInit");
    auto upd = kit.get<decltype(&KRX_EVP_EncryptUpdate)>(enc ? "KRX_EVP_EncryptUpdate" : "KRX_EVP_DecryptUpdate");
    auto fin = kit.get<decltype(&KRX_EVP_EncryptFinal)>(enc ? "KRX_EVP_EncryptFinal" : "KRX_EVP_DecryptFinal");
    KRX_CipherCtx *c = cnew(ctx);
    const KRX_Cipher *cipher = byname(ctx, name);
    std::vector<unsigned char> out(in.size() + 32);
    int n1 = 0, n2 = 0;
    *ok = c && cipher && init(ctx, c, cipher, key.data(), nullptr) == 1 &&
          pad(ctx, c, padding) == 1 && upd(ctx, c, out.data(), &n1, in.data(), (int)in.size()) == 1 &&
          fin(ctx, c, out.data() + n1, &n2) == 1;
    if (c)
      cfree(ctx, c);
    out.resize(*ok ? n1 + n2 : 0);
    return out;
  }
};

TEST_F(KrxCtx, AesEcbAgreesWithFips197) {
  struct {
    const char *name, *key, *ct;
  } cases[] = {
      {"AES-128-ECB", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"AES-192-ECB", "000102030405060708090a0b0c0d0e0f1011121314151617",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"AES-256-ECB", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  auto pt = hex("00112233445566778899aabbccddeeff");
  for (auto &c : cases) {
    int ok = 0;
    auto ct = aes(true, c.name, hex(c.key), pt, 0, &ok);
    ASSERT_TRUE(ok) << c.name;
    EXPECT_EQ(ct, hex(c.ct)) << c.name;
    auto back = aes(false, c.name, hex(c.key), ct, 0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back, pt);
  }
}

TEST_F(KrxCtx, PaddingAddsAWholeBlockAndWrongKeyFailsAtFinal) {
  auto key = hex("000102030405060708090a0b0c0d0e0f");
  std::vector<unsigned char> sixteen(16, 'a');
  int ok = 0;
  auto ct = aes(true, "AES-128-ECB", key, sixteen, 1, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ct.size(), 32u);
  auto other = hex("ff0102030405060708090a0b0c0d0e0f");
  aes(false, "AES-128-ECB", other, ct, 1, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(KrxCtx, Sha1OfAbcAndBlockSize) {
  auto byname = kit.get<decltype(&KRX_EVP_get_digestbyname)>("KRX_EVP_get_digestbyname");
  auto mnew = kit.get<decltype(&KRX_EVP_MD_CTX_new)>("KRX_EVP_MD_CTX_new");
  auto mfree = kit.get<decltype(&KRX_EVP_MD_CTX_free)>("KRX_EVP_MD_CTX_free");
  auto dinit = kit.get<decltype(&KRX_EVP_DigestInit)>("KRX_EVP_DigestInit");
  auto dupd = kit.get<decltype(&KRX_EVP_DigestUpdate)>("KRX_EVP_DigestUpdate");
  auto dfin = kit.get<decltype(&KRX_EVP_DigestFinal)>("KRX_EVP_DigestFinal");
  auto bsize = kit.get<decltype(&KRX_EVP_MD_block_size)>("KRX_EVP_MD_block_size");
  const KRX_Digest *md = byname(ctx, "SHA1");
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(bsize(ctx, md), 64);
  KRX_DigestCtx *m = mnew(ctx);
  ASSERT_NE(m, nullptr);
  unsigned char out[20];
  unsigned int n = 0;
  EXPECT_EQ(dinit(ctx, m, md), 1);
  EXPECT_EQ(dupd(ctx, m, "abc", 3), 1);
  EXPECT_EQ(dfin(ctx, m, out, &n), 1);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 20), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_EQ(mfree(ctx, m), 1);
}

TEST_F(KrxCtx, UnknownNamesAndStatusRecord) {
  auto cbyname = kit.get<decltype(&KRX_EVP_get_cipherbyname)>("KRX_EVP_get_cipherbyname");
  auto status = kit.get<decltype(&KRX_GetStatus)>("KRX_GetStatus");
  auto setv = kit.get<decltype(&KRX_SetValue)>("KRX_SetValue");
  auto getv = kit.get<decltype(&KRX_GetValue)>("KRX_GetValue");
  EXPECT_EQ(cbyname(ctx, "NO-SUCH-CIPHER"), nullptr);
  KRX_Status st;
  std::memset(&st, 0xff, sizeof st);
  EXPECT_EQ(status(ctx, &st), 0);
  EXPECT_NE(st.majRC, 0);
  EXPECT_EQ(st.minRC, KRX_MIN_NOTFOUND);
  EXPECT_NE(std::strlen(st.desc), 0u);
  EXPECT_EQ(setv(ctx, &st, KRX_SET_KITDIR, "/tmp/kitdir"), 0);
  EXPECT_EQ(setv(ctx, &st, KRX_SET_ENABLE, "on"), 0);
  EXPECT_EQ(st.majRC, 0);
  char buf[64];
  EXPECT_EQ(getv(ctx, &st, KRX_SET_KITDIR, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/tmp/kitdir");
  EXPECT_NE(setv(ctx, &st, 7, "x"), 0);
}

TEST_F(KrxCtx, RandomBytesDiffer) {
  auto rnd = kit.get<decltype(&KRX_RAND_bytes)>("KRX_RAND_bytes");
  unsigned char a[32] = {}, b[32] = {};
  EXPECT_EQ(rnd(ctx, a, sizeof a), 1);
  EXPECT_EQ(rnd(ctx, b, sizeof b), 1);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_NE(rnd(nullptr, a, sizeof a), 1);
}

} // namespace
