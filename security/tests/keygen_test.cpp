// keygen_test.cpp - random salts and texts, the key derivation (checked
// against an independent computation with libcrypto's SHA-1), the
// synchronisation value, and the key stash files: sizes, byte-for-byte
// restore, damaged files, permissions and replacement without loss.
#include "security/include/aes_keygen.h"
#include "security/include/base64_blob.h"
#include "security/include/krx_crypto.h"
#include "security/src/aes_salt.h"
#include "security/tests/kit_home.h"
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Tests random salts, key derivation and the stash files that hold the derived keys. This fixture
// holds the crypto context and SHA-1 digest that the derivation calls need, and its results are
// compared with a second computation built on libcrypto alone. The stash file tests then follow a
// seed through validation, derivation, writing and loading, each in a temporary directory. They
// also pin the file layout, so that files already written stay readable.
struct Kit {
  KRX_Context *ctx = nullptr;
  KRX_DigestCtx *d = nullptr;
  const KRX_Digest *md = nullptr;
  Kit() {
    // The context has to come first, because the digest is created from it.
    EXPECT_EQ(initKrxCrypto(&ctx), 0);
    EXPECT_EQ(initKrxDigest(ctx, &d, "SHA1", &md), 0);
  }
  ~Kit() { freeKrxDigest(ctx, d); }
  Bytes derive(const std::string &p, const std::string &s, uint32_t c, size_t n) {
    // The spare byte keeps the output pointer non-null when n is 0, as an empty vector may return
    // null; it is cut off again below.
    Bytes out(n + 1);
    EXPECT_EQ(slapd_pbkdf2(ctx, d, md, reinterpret_cast<const unsigned char *>(p.data()),
                           (uint32_t)p.size(), reinterpret_cast<const unsigned char *>(s.data()),
                           s.size(), c, out.data(), n),
              0);
    out.resize(n);
    return out;
  }
};

Bytes sha1(const Bytes &in) {
  Bytes out(20);
  SHA1(in.data(), in.size(), out.data());
  return out;
}

// The construction computed independently: U1 = H(S || P || INT(i)),
// Uj = H(Uj-1), block = XOR of all.
Bytes reference(const std::string &p, const std::string &s, uint32_t c, size_t n) {
  std::string out;
  // Blocks are numbered from 1 and add 20 bytes each. For n = 45 three blocks make 60 bytes, which
  // are cut to 45 at the end; n = 0 makes none.
  for (uint32_t i = 1; out.size() < n; ++i) {
    std::string b = s + p;
    // Appends the block number as four bytes, highest first, so block 1 ends in 00 00 00 01.
    for (int k = 3; k >= 0; --k)
      b.push_back(static_cast<char>(i >> (8 * k)));
    Bytes u = sha1(Bytes(b.begin(), b.end())), acc = u;
    // The sum already holds U1, so the loop starts at 2 and a count of 1 does no further hashing.
    for (uint32_t j = 2; j <= c; ++j) {
      // Only the previous hash goes in, without the password. This is where the construction
      // departs from PBKDF2, which applies a keyed HMAC in every round.
      u = sha1(u);
      for (int k = 0; k < 20; ++k)
        acc[k] ^= u[k];
    }
    out.append(reinterpret_cast<const char *>(acc.data()), acc.size());
  }
  out.resize(n);
  return Bytes(out.begin(), out.end());
}

TEST(RandomText, SaltsAndRange) {
  Kit kit;
  aes_key_data *kd = nullptr;
  ASSERT_EQ(initAesKeyData(&kd), 0);
  ASSERT_EQ(genKeySaltVal(kit.ctx, kd), 0);
  ASSERT_EQ(strlen(kd->cryptoSalt), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_GE(kd->cryptoSalt[i], '!');
    EXPECT_LE(kd->cryptoSalt[i], '}');
  }
  // A generated salt has to pass the same check as one typed in, or a stash file could not be
  // restored from it.
  EXPECT_EQ(validateCryptoString(kd->cryptoSalt, 1), 0);
  freeAesKeyData(kd);
  EXPECT_EQ(genKeySaltVal(kit.ctx, nullptr), 1);
  char buf[13];
  // The buffer is filled first so that the terminator found at the end must have been written by
  // the call. The size 13 counts it, which leaves 12 random characters.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(slapd_rand_ascii(kit.ctx, buf, 13), 0);
  EXPECT_EQ(buf[12], '\0');
  EXPECT_EQ(strlen(buf), 12u);
  // The range draw for fixed random values.
  const uint64_t top = 4294967295u;
  // The expected characters fit floor(u * 94 / top) modulo 93, added to 33. The middle value gives
  // 47 and so 80, 'P'. The two quotients are rounded up to the smallest u that reaches 92, '}',
  // and 93, which wraps to '!'; the top value gives 94, which wraps to 1 and '"'. The character
  // '~' is never drawn.
  struct {
    uint32_t u;
    char c;
  } cases[] = {{0, '!'}, {2147483648u, 'P'}, {uint32_t((92 * top + 93) / 94), '}'},
               {uint32_t((93 * top + 93) / 94), '!'}, {uint32_t(top), '"'}};
  for (auto &c : cases)
    EXPECT_EQ(secutil::randRangeOf(c.u, 33, 126), c.c) << c.u;
}

TEST(KeyDerivation, AgreesWithTheConstructionAndIsNotPbkdf2) {
  Kit kit;
  const std::string p = "the encryption seed", s = "saltsaltsalt";
  // With one iteration the key is just the start of U1, the hash of salt, password and block
  // number.
  Bytes one = kit.derive(p, s, 1, 16);
  Bytes b = Bytes(s.begin(), s.end());
  b.insert(b.end(), p.begin(), p.end());
  for (unsigned char x : {0, 0, 0, 1})
    b.push_back(x);
  Bytes u1 = sha1(b);
  EXPECT_EQ(one, Bytes(u1.begin(), u1.begin() + 16));
  // U2 is taken here, before the loop below overwrites U1 with the XOR of both.
  Bytes two = kit.derive(p, s, 2, 20), u2 = sha1(u1);
  for (int k = 0; k < 20; ++k)
    u1[k] ^= u2[k];
  EXPECT_EQ(two, u1);
  for (uint32_t c : {3u, 50u})
    for (size_t n : {0u, 19u, 20u, 24u, 45u})
      EXPECT_EQ(kit.derive(p, s, c, n), reference(p, s, c, n)) << c << "/" << n;
  Bytes hmac(20);
  // Standard PBKDF2 over the same input must give something else. Putting it in place of this
  // derivation would change the keys that a known seed and salt lead to.
  PKCS5_PBKDF2_HMAC_SHA1(p.data(), (int)p.size(), reinterpret_cast<const unsigned char *>(s.data()),
                         (int)s.size(), 50, 20, hmac.data());
  EXPECT_NE(kit.derive(p, s, 50, 20), hmac);
  EXPECT_EQ(slapd_pbkdf2(kit.ctx, kit.d, kit.md, nullptr, 0, nullptr, 0, 1, nullptr, 0), 1);
  unsigned char out[1];
  // The length is 20 * 4294967295 + 1, the first that needs a block number beyond 32 bits. It must
  // be refused before anything is written, as the buffer has one byte.
  EXPECT_EQ(slapd_pbkdf2(kit.ctx, kit.d, kit.md, out, 0, out, 0, 1, out, 85899345901ull), 1);
}

TEST(KeyDerivation, RecordKeysAndSyncValue) {
  aes_key_data *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(genTmpKeyDataVal("twelve-chars", "saltsaltsalt", &a), 0);
  ASSERT_EQ(genTmpKeyDataVal("twelve-chars", "saltsaltsalt", &b), 0);
  ASSERT_EQ(genTmpKeyDataVal("twelve-chars", "SALTSALTSALT", &c), 0);
  // Keys are prefixes of each other and follow the construction at 10000.
  EXPECT_EQ(memcmp(a->aesKeys[0].key, a->aesKeys[1].key, 16), 0);
  EXPECT_EQ(memcmp(a->aesKeys[1].key, a->aesKeys[2].key, 24), 0);
  Bytes want = reference("twelve-chars", "saltsaltsalt", 10000, 32);
  EXPECT_EQ(Bytes(a->aesKeys[2].key, a->aesKeys[2].key + 32), want);
  // Deterministic, salt-dependent.
  EXPECT_STREQ(a->cryptoSync, b->cryptoSync);
  EXPECT_EQ(memcmp(a->aesKeys[2].key, b->aesKeys[2].key, 32), 0);
  EXPECT_STRNE(a->cryptoSync, c->cryptoSync);
  EXPECT_NE(memcmp(a->aesKeys[2].key, c->aesKeys[2].key, 32), 0);
  // The stored form: base64 of as many bytes as the seed has characters.
  EXPECT_EQ(a->cryptoSyncLen, 16);
  EXPECT_EQ((int)strlen(a->cryptoSync), 16);
  // It shares nothing with the key blocks, at any iteration count that
  // would make it a short cut: it is not U1, nor a key prefix.
  int n = 0;
  unsigned char *raw = base64ToBinaryBlob(a->cryptoSync, &n);
  ASSERT_EQ(n, 12);
  for (uint32_t count : {1u, 2u, 10u, 100u, 1000u, 10000u})
    EXPECT_NE(Bytes(raw, raw + 12), reference("twelve-chars", "saltsaltsalt", count, 12)) << count;
  free(raw);
  freeAesKeyData(a);
  freeAesKeyData(b);
  freeAesKeyData(c);
  aes_key_data *d = reinterpret_cast<aes_key_data *>(1);
  EXPECT_EQ(genTmpKeyDataVal("twelve-chars", nullptr, &d), 1);
}

class StashFiles : public ::testing::Test {
protected:
  std::string dir = wevtest::makeTempDir("stash");
  void TearDown() override { wevtest::removeTree(dir); }
  std::string path(const char *name) const { return dir + "/" + name; }
  // A missing file gives 0, the same as an empty one, so a size check also fails when the file was
  // never written.
  size_t sizeOf(const std::string &p) const {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // Names that begin with a dot are left out, which removes the directory's own two entries.
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        out.emplace_back(e->d_name);
    closedir(d);
    return out;
  }
};

TEST_F(StashFiles, CreateRestoreAndLoad) {
  const std::string cfg = path("orvslapdcfg.ksf"), dirf = path("orvslapddir.ksf");
  char *sync = nullptr;
  ASSERT_EQ(createKeyStashFiles(cfg.c_str(), dirf.c_str(), "administrator-seed", &sync), 0);
  ASSERT_NE(sync, nullptr);
  // The file takes 88 bytes plus the base64 text, so 104 means a text of 16 characters for the
  // generated configuration seed.
  EXPECT_EQ(sizeOf(cfg), 104u);
  EXPECT_EQ(sizeOf(dirf), 88u + 24u); // 18 characters: L = 24
  for (const auto &p : {cfg, dirf}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // Loading needs only the path and gives back the keys, so the file mode is what keeps other
    // users from them.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  aes_key_data *c = nullptr, *d = nullptr;
  ASSERT_EQ(setAESKeyData(cfg.c_str(), &c), 0);
  // The value handed to the caller is the one stored in the configuration file, not the directory
  // file's.
  EXPECT_STREQ(c->cryptoSync, sync);
  int match = 0;
  EXPECT_EQ(checkKeyStashFile(0, c, sync, "", &match), 0);
  EXPECT_EQ(match, 1);
  ASSERT_EQ(setAESKeyData(dirf.c_str(), &d), 0);
  // Made again from seed and salt, the directory file is the same file.
  std::string again = path("again.ksf");
  // The salt is read back from the loaded file, since creation draws it at random and returns only
  // the synchronisation value.
  ASSERT_EQ(restoreKeyStashFile(again.c_str(), "administrator-seed", d->cryptoSalt), 0);
  EXPECT_EQ(sectest::readFile(again), sectest::readFile(dirf));
  EXPECT_EQ(checkKeyStashFile(1, d, d->cryptoSync, d->cryptoSalt, &match), 0);
  EXPECT_EQ(match, 1);
  // Another creation draws other salts and another configuration seed.
  char *sync2 = nullptr;
  ASSERT_EQ(createKeyStashFiles(path("c2").c_str(), path("d2").c_str(), "administrator-seed", &sync2), 0);
  EXPECT_NE(sectest::readFile(path("c2")), sectest::readFile(cfg));
  EXPECT_NE(sectest::readFile(path("d2")), sectest::readFile(dirf));
  EXPECT_STRNE(sync, sync2);
  // The caller owns the returned texts and releases them with free, apart from the records, which
  // have their own function.
  free(sync);
  free(sync2);
  freeAesKeyData(c);
  freeAesKeyData(d);
}

TEST_F(StashFiles, SizesFollowTheSeedLength) {
  // These are the shortest and longest seeds that validation accepts. 1016 bytes need 339 groups
  // of three, so 1356 characters, and 88 + 1356 = 1444.
  struct {
    std::string seed;
    size_t size;
  } cases[] = {{std::string(12, 'a'), 104}, {std::string(1016, '~'), 1444}};
  for (auto &c : cases) {
    std::string p = path("s.ksf");
    ASSERT_EQ(restoreKeyStashFile(p.c_str(), c.seed.c_str(), "!!!!!!!!!!!!"), 0);
    EXPECT_EQ(sizeOf(p), c.size);
  }
}

TEST_F(StashFiles, DamagedAndMissingFiles) {
  const std::string good = path("good.ksf");
  ASSERT_EQ(restoreKeyStashFile(good.c_str(), "damage-test-seed", "abcdefghijkl"), 0);
  const std::string bytes = sectest::readFile(good);
  ASSERT_EQ(bytes.size(), 88u + 24u);
  // The 16-character seed gives 24 base64 characters, so the file is 4 length bytes, 24 of
  // cryptoSync, 12 of salt and 16 + 24 + 32 = 72 of keys, 112 in all. The salt starts at offset 28
  // and the keys at 40, so a cut at 30 falls in the salt and a cut at 40 leaves no key byte.
  struct {
    size_t cut;
    const char *field;
  } cuts[] = {{0, "fread(cryptoSync)"}, {3, "fread(cryptoSync)"}, {20, "fread(cryptoSync)"},
              {30, "fread(cryptoSalt)"}, {40, "fread(aesKeys)"},   {bytes.size() - 1, "fread(aesKeys)"}};
  for (auto &c : cuts) {
    std::string p = path("cut.ksf");
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(bytes.data(), 1, c.cut, f);
    fclose(f);
    sectest::DebugCapture cap;
    // The load must replace this start value with null, so a caller never sees a half-read record.
    aes_key_data *kd = reinterpret_cast<aes_key_data *>(1);
    EXPECT_EQ(setAESKeyData(p.c_str(), &kd), 1) << c.cut;
    EXPECT_EQ(kd, nullptr);
    EXPECT_TRUE(cap.has(c.field)) << c.cut;
  }
  // A length field no stash file of this system has is refused.
  std::string huge = bytes;
  // This is the last of the four length bytes. Where the length is stored low byte first, 24
  // becomes 0x7f000018, which must be refused rather than used as a size.
  huge[3] = '\x7f';
  FILE *f = fopen(path("huge.ksf").c_str(), "wb");
  fwrite(huge.data(), 1, huge.size(), f);
  fclose(f);
  aes_key_data *kd = nullptr;
  EXPECT_EQ(setAESKeyData(path("huge.ksf").c_str(), &kd), 1);
  // Extra bytes after the keys are not read.
  f = fopen(path("long.ksf").c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fwrite("trailing", 1, 8, f);
  fclose(f);
  ASSERT_EQ(setAESKeyData(path("long.ksf").c_str(), &kd), 0);
  freeAesKeyData(kd);
  sectest::DebugCapture cap;
  EXPECT_EQ(setAESKeyData(path("absent.ksf").c_str(), &kd), 1);
  EXPECT_TRUE(cap.has("Error - readKeyStashFile: fopen() failed. rc = 1"));
}

TEST_F(StashFiles, AFailedWriteKeepsTheOldFile) {
  const std::string p = path("keep.ksf");
  ASSERT_EQ(restoreKeyStashFile(p.c_str(), "the-old-seed-value", "abcdefghijkl"), 0);
  const std::string before = sectest::readFile(p);
  // The limit is set in a child process because it holds for the whole process, and a lowered hard
  // limit can't normally be raised again.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The file-size limit makes every write past 40 bytes fail.
    signal(SIGXFSZ, SIG_IGN);
    // The new file would need 112 bytes, so 40 stops it partway. With the signal ignored, the
    // write returns an error instead of ending the process.
    struct rlimit rl = {40, 40};
    setrlimit(RLIMIT_FSIZE, &rl);
    // Leaves without running the fixture's clean-up, which would delete the directory the parent
    // still checks. The exit code is 0 only if the restore reported 1.
    _exit(restoreKeyStashFile(p.c_str(), "a-new-seed-value", "abcdefghijkl") == 1 ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The old file must be untouched byte for byte, so new content may take its place only after it
  // has been written completely.
  EXPECT_EQ(sectest::readFile(p), before);
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.ksf"}) << "no temporary file is left";
}

TEST(CryptoStrings, Validation) {
  // Type 0 takes 12 to 1016 characters and type 1 exactly 12, all from '!' to '~'. A broken rule
  // gives 19, while an unknown type or a null text gives 1. The samples with a space, a tab or
  // bytes above 0x7f in a 13-byte text are long enough, so the character alone gets them refused.
  struct {
    std::string s;
    int type, rc;
  } cases[] = {{std::string(12, 'a'), 0, 0},   {std::string(11, 'a'), 0, 19},
               {std::string(1016, 'a'), 0, 0}, {std::string(1017, 'a'), 0, 19},
               {"", 0, 19},                    {"abcdefghijk l", 0, 19},
               {"abcdefghijk\tl", 0, 19},      {"abcdefghijk\xc3\xa9", 0, 19},
               {"~~~~~~!!!!!!", 0, 0},         {"abcdefghijkl", 1, 0},
               {"abcdefghijk", 1, 19},         {"abcdefghijklm", 1, 19},
               {"abcdefghijkl", 2, 1},         {"a b", 0, 19}};
  for (auto &c : cases)
    EXPECT_EQ(validateCryptoString(c.s.c_str(), c.type), c.rc) << c.s << "/" << c.type;
  EXPECT_EQ(validateCryptoString(nullptr, 0), 1);
  char *sync = reinterpret_cast<char *>(0);
  // The code from validation is passed on unchanged, and the output pointer stays null when the
  // seed is refused.
  EXPECT_EQ(createKeyStashFiles("/tmp/x", "/tmp/y", "short", &sync), 19);
  EXPECT_EQ(sync, nullptr);
  // The salt has the right length of 12, so it is the space in it that is refused.
  EXPECT_EQ(restoreKeyStashFile("/tmp/x", "long-enough-seed", "bad salt!!!!"), 19);
}

} // namespace
