// krx_binding_test.cpp - loading the crypto kit: the candidate locations,
// one shared context even for concurrent first callers, cipher and digest
// contexts, and the translation of kit statuses.
#include "security/include/krx_crypto.h"
#include "security/tests/kit_home.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string take(char *s) {
  std::string r = s ? s : "<null>";
  free(s);
  return r;
}

TEST(KrxBinding, CandidateLocations) {
  sectest::DebugCapture cap;
  EXPECT_EQ(take(getKrxInstallLibPath(1)), "/usr/lib/libvkt7krxs.so");
  EXPECT_EQ(take(getKrxInstallLibPath(2)), "/opt/orv/vkt7");
  EXPECT_EQ(take(getKrxInstallLibPath(3)), "<null>");
  EXPECT_TRUE(cap.has("Error - getKrxInstallLibPath: Invalid parameter. mode = 3"));
  std::string home = getenv("WEV_LDAP_HOME");
  EXPECT_EQ(take(getWevInstallLibPath(1)), home + "/lib/krx/krxlib/libvkt7krxs.so");
  EXPECT_EQ(take(getWevInstallLibPath(2)), home + "/lib");
  EXPECT_EQ(take(getWevInstallLibPath(0)), "<null>");
  EXPECT_TRUE(cap.has("Error - getWevInstallLibPath: Invalid parameter. mode = 0"));
}

TEST(KrxBinding, ConcurrentFirstCallersShareOneContext) {
  std::vector<KRX_Context *> got(8, nullptr);
  std::vector<int> rc(8, -1);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] { rc[i] = initKrxCrypto(&got[i]); });
  for (auto &t : ts)
    t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(rc[i], 0);
    EXPECT_EQ(got[i], got[0]);
  }
  ASSERT_NE(got[0], nullptr);
  // The kit was found under the installation and given its directory.
  KRX_Status st{};
  char dir[512] = {};
  ASSERT_EQ(pKRX_GetValue(got[0], &st, KRX_SET_KITDIR, dir, sizeof dir), 0);
  EXPECT_EQ(std::string(dir), std::string(getenv("WEV_LDAP_HOME")) + "/lib");
  ASSERT_EQ(pKRX_GetValue(got[0], &st, KRX_SET_ENABLE, dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "on");
  EXPECT_EQ(initKrxCrypto(nullptr), 1);
}

TEST(KrxBinding, CipherAndDigestContexts) {
  KRX_Context *ctx = nullptr;
  ASSERT_EQ(initKrxCrypto(&ctx), 0);
  for (const char *name : {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"}) {
    KRX_CipherCtx *c = nullptr;
    const KRX_Cipher *cipher = nullptr;
    ASSERT_EQ(initKrxCipher(ctx, &c, name, &cipher), 0) << name;
    EXPECT_NE(cipher, nullptr);
    EXPECT_EQ(pKRX_EVP_CIPHER_iv_length(ctx, cipher), 0);
    EXPECT_EQ(pKRX_EVP_CIPHER_block_size(ctx, cipher), 16);
    EXPECT_EQ(freeKrxCipher(ctx, c), 0);
  }
  sectest::DebugCapture cap;
  KRX_CipherCtx *c = reinterpret_cast<KRX_CipherCtx *>(1);
  const KRX_Cipher *cipher = nullptr;
  EXPECT_EQ(initKrxCipher(ctx, &c, "AES-512-ECB", &cipher), 1);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(cap.has("Error - initKrxCipher: KRX_EVP_get_cipherbyname() failed. rc = 1"));
  EXPECT_EQ(freeKrxCipher(ctx, nullptr), 0);
  EXPECT_EQ(freeKrxCipher(nullptr, nullptr), 1);
  EXPECT_EQ(initKrxCipher(ctx, nullptr, "AES-128-ECB", &cipher), 1);

  KRX_DigestCtx *d = nullptr;
  const KRX_Digest *md = nullptr;
  ASSERT_EQ(initKrxDigest(ctx, &d, "SHA1", &md), 0);
  EXPECT_EQ(freeKrxDigest(ctx, d), 0);
  EXPECT_EQ(initKrxDigest(ctx, &d, "NOSUCH", &md), 1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(freeKrxDigest(nullptr, nullptr), 1);
}

TEST(KrxBinding, StatusToLdap) {
  KRX_Context *ctx = nullptr;
  ASSERT_EQ(initKrxCrypto(&ctx), 0);
  struct {
    int major, minor, rc;
    bool prints;
  } cases[] = {{0, 15, 0, false}, {3, 15, 90, true}, {2, 14, 1, true}};
  for (auto &c : cases) {
    KRX_Status st{};
    st.majRC = c.major;
    st.minRC = c.minor;
    strcpy(st.desc, "kit says");
    testing::internal::CaptureStdout();
    EXPECT_EQ(krxStatusToLdap(ctx, &st), c.rc);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(!out.empty(), c.prints);
    if (c.prints) {
      EXPECT_EQ(out, "KRX Status - \nmajRC: " + std::to_string(c.major) +
                         "\nminRC: " + std::to_string(c.minor) + "\ndesc: kit says\n");
    }
  }
  EXPECT_EQ(krxStatusToLdap(nullptr, nullptr), 1);
  // Without a record, the kit's own last status: a failed look-up.
  pKRX_EVP_get_cipherbyname(ctx, "NOSUCH");
  testing::internal::CaptureStdout();
  EXPECT_EQ(krxStatusToLdap(ctx, nullptr), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("majRC: 1"), std::string::npos);
  EXPECT_EQ(freeKrxCrypto(nullptr), 0);
}

} // namespace

namespace {

// The first candidate location wins and hands the kit its own directory.
TEST(KrxBinding, FirstCandidateIsTheSystemLibraryDirectory) {
  ASSERT_TRUE(wevtest::Sandbox::available()) << "needs root for private mount namespaces";
  wevtest::Sandbox box;
  box.copyOnWrite = {"/usr/lib"};
  box.run([] {
    ASSERT_EQ(system(("cp " + sectest::KitHome::builtKit() + " /usr/lib/libvkt7krxs.so").c_str()), 0);
    KRX_Context *ctx = nullptr;
    ASSERT_EQ(initKrxCrypto(&ctx), 0);
    KRX_Status st{};
    char dir[512] = {};
    ASSERT_EQ(pKRX_GetValue(ctx, &st, KRX_SET_KITDIR, dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "/opt/orv/vkt7");
  });
}

} // namespace
