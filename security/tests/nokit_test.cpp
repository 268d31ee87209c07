// nokit_test.cpp - the password and key library without its crypto kit:
// everything that needs the kit fails as it should, nothing else does, and
// a kit installed later is found by the next call.
#include "security/include/aes_crypto.h"
#include "security/include/aes_keygen.h"
#include "security/include/base64_blob.h"
#include "security/include/krx_crypto.h"
#include "security/include/pwd_format.h"
#include "security/include/slapd_mask.h"
#include "security/tests/kit_home.h"
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(NoKit, OnlyWhatNeedsTheKitFails) {
  sectest::KitHome home(false); // the installation holds no kit
  ASSERT_NE(access("/usr/lib/libvkt7krxs.so", F_OK), 0) << "a kit is installed system-wide";
  std::string dir = wevtest::makeTempDir("nokit");
  char *unused = nullptr;

  {
    sectest::DebugCapture cap;
    KRX_Context *ctx = nullptr;
    EXPECT_EQ(initKrxCrypto(&ctx), 1);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(cap.has("Error - loadKrxCrypto: Failed to load " + home.kitPath()));
    EXPECT_TRUE(cap.has("Error - initKrxCrypto: loadKrxCrypto() failed."));
  }

  // Needing the kit: key data, stash creation and restore, AES forms.
  aes_key_data *kd = nullptr;
  EXPECT_EQ(genTmpKeyDataVal("no-kit-seed-1", "abcdefghijkl", &kd), 1);
  EXPECT_EQ(kd, nullptr);
  char *sync = nullptr;
  const std::string cfg = dir + "/cfg.ksf", dirf = dir + "/dir.ksf";
  EXPECT_EQ(createKeyStashFiles(cfg.c_str(), dirf.c_str(), "no-kit-seed-1", &sync), 1);
  EXPECT_EQ(sync, nullptr);
  EXPECT_NE(access(cfg.c_str(), F_OK), 0);
  EXPECT_EQ(restoreKeyStashFile(dirf.c_str(), "no-kit-seed-1", "abcdefghijkl"), 1);

  // Reading and checking a stash file needs no kit.
  std::string file = std::string("\x10\0\0\0", 4) + "QUJDREVGR0hJSktM" + "abcdefghijkl" +
                     std::string(72, '\x5a');
  FILE *f = fopen(cfg.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  aes_key_data *loaded = nullptr;
  ASSERT_EQ(setAESKeyData(cfg.c_str(), &loaded), 0);
  int match = 0;
  EXPECT_EQ(checkKeyStashFile(1, loaded, "QUJDREVGR0hJSktM", "abcdefghijkl", &match), 0);
  EXPECT_EQ(match, 1);
  EXPECT_EQ(checkKeyStashFile(1, loaded, "QUJDREVGR0hJSktN", "abcdefghijkl", &match), 0);
  EXPECT_EQ(match, 0);
  // ...but its AES keys cannot be used.
  EXPECT_EQ(format_password(7, nullptr, loaded, "secret", 6, &unused), 0);
  EXPECT_EQ(unused, nullptr);
  freeAesKeyData(loaded);

  // Not needing the kit: digests, crypt, masking, base64, DES.
  char *out = nullptr;
  EXPECT_EQ(format_password(2, nullptr, nullptr, "secret", 6, &out), 33);
  EXPECT_STREQ(out, "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=");
  free(out);
  EXPECT_EQ(format_password(4, "ab", nullptr, "secret", 6, &out), 20);
  EXPECT_STREQ(out, "{crypt}abNANd1rDfiNc");
  free(out);
  EXPECT_EQ(format_password(0, nullptr, nullptr, "secret", 6, &out), 171);
  EXPECT_EQ(verify_password("secret", 6, out, 171, 1, nullptr), 0);
  char *clear = nullptr;
  EXPECT_EQ(unformat_password(out, &clear, nullptr), 1);
  EXPECT_STREQ(clear, "secret");
  free(clear);
  free(out);
  EXPECT_EQ(verify_password("secret", 6, "{crypt}abNANd1rDfiNc", 20, 1, nullptr), 0);

  // The AES forms fail even with key data in hand.
  aes_key_data *frame = nullptr;
  ASSERT_EQ(initAesKeyData(&frame), 0);
  EXPECT_EQ(format_password(5, nullptr, frame, "secret", 6, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(verify_password("secret", 6, "{AES256}AAAAAAAAAAAAAAAAAAAAAA==", 32, 1, frame), 0);
  EXPECT_EQ(unformat_password("{AES256}AAAAAAAAAAAAAAAAAAAAAA==", &out, frame), 0);
  EXPECT_EQ(aesEncryptBuffer("x", &out, "AES-128-ECB", &frame->aesKeys[0], nullptr), 1);
  EXPECT_EQ(out, nullptr);
  freeAesKeyData(frame);

  // A kit without its last operation is refused.
  sectest::KitHome partial(false);
  std::string lib = dir + "/partial.so";
  const char *built = getenv("WEV_BUILD_LIB");
  ASSERT_EQ(system((std::string("cp ") + built + "/libvkt7krxs_partial.so " + lib).c_str()), 0);
  partial.install(lib);
  {
    sectest::DebugCapture cap;
    KRX_Context *ctx = nullptr;
    EXPECT_EQ(initKrxCrypto(&ctx), 1);
    EXPECT_TRUE(cap.has("Error - loadKrxCrypto: ldapGetSymAddress(pKRX_GenerateRandomSeed) failed."));
    EXPECT_EQ(pKRX_RAND_bytes, nullptr);
  }

  // A complete kit installed now is found by the next call.
  partial.install(sectest::KitHome::builtKit());
  KRX_Context *ctx = nullptr;
  EXPECT_EQ(initKrxCrypto(&ctx), 0);
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(genTmpKeyDataVal("no-kit-seed-1", "abcdefghijkl", &kd), 0);
  freeAesKeyData(kd);
  wevtest::removeTree(dir);
}

} // namespace
