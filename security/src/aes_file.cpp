// aes_file.cpp - key stash files: one key data record on disk, written when
// an instance is created (or its directory stash is made again from seed
// and salt) and read at every start.
//
// Layout, no header: the synchronisation value's length L (32-bit signed,
// little-endian), its L characters, the 12-character salt, then the 16-,
// 24- and 32-byte keys; 88 + L bytes. The keys are in the clear, so the file
// is readable by its owner only. A stash file is replaced whole: the new
// contents go to a temporary file beside it, which is synced and then
// renamed over the old one, so a failed write never loses the keys in place.
#include "security/include/aes_keygen.h"
#include "security/include/krx_crypto.h"
#include "security/src/sec_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace secutil;

namespace {
constexpr unsigned kIdCreate = 0x50030100, kIdRestore = 0x50030200, kIdValidate = 0x50030300,
                   kIdWrite = 0x50030400, kIdRead = 0x50030500;
constexpr int kMaxSyncLen = 1356; // base64 of the longest seed, 1016 characters

// Writes all n bytes: a short write is continued from where it stopped, and one interrupted by a
// signal is tried again. A result of 0 counts as failure, since going round without progress could
// loop for ever. With n = 0 it returns true without a system call.
bool writeAll(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t w = write(fd, c, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The rename changes the directory, so the directory needs its own sync for the new name to
// outlast a power failure. The result is not reported: by now the new file is already in place.
void syncDirectoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  // "/a/b/key" gives "/a/b", a bare "key" gives ".", and "/key" gives "/", where substr alone
  // would give an empty name.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// The derivation needs the kit and a SHA-1 digest context.
struct KitDigest {
  // The destructor frees dctx, so a copy of this struct would free it twice; pass it by reference,
  // as openKit does.
  KRX_Context *ctx = nullptr;
  KRX_DigestCtx *dctx = nullptr;
  const KRX_Digest *md = nullptr;
  ~KitDigest() {
    if (dctx)
      freeKrxDigest(ctx, dctx);
  }
};

// Returns 0, or 1 on any failure. The salt is written with the record's own cryptoSaltLen, while
// readKeyStashFile takes exactly 12 bytes, so that length must be 12 here for the file to be read
// back with its keys in the right place.
int writeKeyStashFile(const char *keyStashFile, const aes_key_data *keyData) {
  FnScope<kIdWrite> scope;
  SEC_INFO(kIdWrite, "writeKeyStashFile: Entering. keyStashFile = %p, keyData = %p\n",
           static_cast<const void *>(keyStashFile), static_cast<const void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdWrite, "writeKeyStashFile: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!keyStashFile || !keyData || !keyData->cryptoSync || !keyData->cryptoSalt) {
    SEC_ERR(kIdWrite, "Error - writeKeyStashFile: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  // The temporary file is in the target's directory because rename cannot cross file systems.
  // mkostemp replaces the X characters in the string itself, so tmp then holds the real name.
  std::string tmp = std::string(keyStashFile) + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC); // mode 0600
  if (fd < 0) {
    SEC_ERR(kIdWrite, "Error - writeKeyStashFile: fopen() failed. rc = %d\n", 1);
    return leave(1);
  }
  fchmod(fd, S_IRUSR | S_IWUSR);
  auto fail = [&](const char *field) {
    SEC_ERR(kIdWrite, "Error - writeKeyStashFile: fwrite(%s) failed. rc = %d\n", field, 1);
    close(fd);
    unlink(tmp.c_str());
    return leave(1);
  };
  // Shifts make the stored bytes independent of the machine's byte order: L = 1356 is 0x54C and
  // goes out as 4C 05 00 00.
  const uint32_t L = static_cast<uint32_t>(keyData->cryptoSyncLen);
  const unsigned char len[4] = {static_cast<unsigned char>(L), static_cast<unsigned char>(L >> 8),
                                static_cast<unsigned char>(L >> 16), static_cast<unsigned char>(L >> 24)};
  if (!writeAll(fd, len, sizeof len) || !writeAll(fd, keyData->cryptoSync, L))
    return fail("cryptoSync");
  if (!writeAll(fd, keyData->cryptoSalt, static_cast<size_t>(keyData->cryptoSaltLen)))
    return fail("cryptoSalt");
  for (const auto &k : keyData->aesKeys)
    if (!writeAll(fd, k.key, static_cast<size_t>(k.keyLen)))
      return fail("aesKeys");
  // The data must reach the disk before the rename; otherwise a crash could leave the real name on
  // an empty or partial file, with the old keys gone.
  if (fsync(fd) != 0)
    return fail("aesKeys");
  // This does not use fail, which would close fd a second time; on Linux the number is already
  // released and may belong to a file another thread has just opened.
  if (close(fd) != 0) {
    unlink(tmp.c_str());
    SEC_ERR(kIdWrite, "Error - writeKeyStashFile: fwrite(%s) failed. rc = %d\n", "aesKeys", 1);
    return leave(1);
  }
  if (rename(tmp.c_str(), keyStashFile) != 0) {
    unlink(tmp.c_str());
    SEC_ERR(kIdWrite, "Error - writeKeyStashFile: fopen() failed. rc = %d\n", 1);
    return leave(1);
  }
  syncDirectoryOf(keyStashFile);
  return leave(0);
}

// On failure the caller can simply return, because the destructor of kit frees the digest context
// if one was made.
int openKit(KitDigest &kit, unsigned id, const char *fn) {
  int rc = initKrxCrypto(&kit.ctx);
  if (rc != 0) {
    SEC_ERR(id, "Error - %s: initKrxCrypto() failed. rc = %d\n", fn, rc);
    return rc;
  }
  rc = initKrxDigest(kit.ctx, &kit.dctx, "SHA1", &kit.md);
  if (rc != 0)
    SEC_ERR(id, "Error - %s: initKrxDigest() failed. rc = %d\n", fn, rc);
  return rc;
}

} // namespace

extern "C" {

// Type 0 is a seed of 12 to 1016 characters; type 1 is a salt of exactly 12, because both types
// share the lower limit. The result is 1 for a wrong call and 19 for a string that breaks the
// rules.
int validateCryptoString(const char *cryptoString, int type) {
  FnScope<kIdValidate> scope;
  SEC_INFO(kIdValidate, "validateCryptoString: Entering. cryptoString = %p, type = %d\n",
           static_cast<const void *>(cryptoString), type);
  auto leave = [&](int rc) {
    SEC_INFO(kIdValidate, "validateCryptoString: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!cryptoString) {
    SEC_ERR(kIdValidate, "Error - validateCryptoString: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  size_t max;
  if (type == 0)
    max = 1016;
  else if (type == 1)
    max = 12;
  else {
    SEC_ERR(kIdValidate, "Error - validateCryptoString: Invalid crypto string type. rc = %d\n", 1);
    return leave(1);
  }
  size_t len = strlen(cryptoString);
  if (len < 12) {
    SEC_ERR(kIdValidate, "Error - validateCryptoString: Crypto string too short, length = %d, rc = %d\n",
            static_cast<int>(len), 19);
    return leave(19);
  }
  if (len > max) {
    SEC_ERR(kIdValidate, "Error - validateCryptoString: Crypto string too long, length = %d, rc = %d\n",
            static_cast<int>(len), 19);
    return leave(19);
  }
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(cryptoString[i]);
    // Accepts "!" to "~"; space (32), control characters, DEL (127) and bytes from 128 up are
    // refused.
    if (c < 33 || c > 126) {
      SEC_ERR(kIdValidate,
              "Error - validateCryptoString: Invalid crypto string character = %d, rc = %d\n", c, 19);
      return leave(19);
    }
  }
  return leave(0);
}

// The caller brings a prepared record: cryptoSalt needs room for 12 bytes and each key for its
// keyLen, as both are read in place, while cryptoSync is replaced by a new buffer. After a failure
// the record may be partly overwritten, so use it only when rc is 0.
int readKeyStashFile(const char *keyStashFile, aes_key_data *keyData) {
  FnScope<kIdRead> scope;
  SEC_INFO(kIdRead, "readKeyStashFile: Entering. keyStashFile = %p, keyData = %p\n",
           static_cast<const void *>(keyStashFile), static_cast<void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdRead, "readKeyStashFile: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!keyStashFile || !keyData || !keyData->cryptoSalt) {
    SEC_ERR(kIdRead, "Error - readKeyStashFile: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  FILE *f = fopen(keyStashFile, "rbe");
  if (!f) {
    SEC_ERR(kIdRead, "Error - readKeyStashFile: fopen() failed. rc = %d\n", 1);
    return leave(1);
  }
  auto fail = [&](const char *field, int rc) {
    SEC_ERR(kIdRead, "Error - readKeyStashFile: fread(%s) failed. rc = %d\n", field, rc);
    fclose(f);
    return leave(rc);
  };
  unsigned char len[4];
  if (fread(len, 1, sizeof len, f) != sizeof len)
    return fail("cryptoSync", 1);
  const int32_t L = static_cast<int32_t>(uint32_t(len[0]) | uint32_t(len[1]) << 8 |
                                         uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24);
  // This must come before the calloc: a negative L would become a huge size_t, and a damaged
  // length could ask for gigabytes.
  if (L < 0 || L > kMaxSyncLen)
    return fail("cryptoSync", 1); // no file of this system has such a length
  free(keyData->cryptoSync);
  keyData->cryptoSync = static_cast<char *>(calloc(static_cast<size_t>(L) + 1, 1));
  // The length stays 0 until the new buffer is known to exist, so a failed calloc leaves a null
  // pointer with a matching length.
  keyData->cryptoSyncLen = 0;
  if (!keyData->cryptoSync)
    return fail("cryptoSync: calloc", 90);
  keyData->cryptoSyncLen = L;
  if (fread(keyData->cryptoSync, 1, static_cast<size_t>(L), f) != static_cast<size_t>(L))
    return fail("cryptoSync", 1);
  if (fread(keyData->cryptoSalt, 1, 12, f) != 12)
    return fail("cryptoSalt", 1);
  for (auto &k : keyData->aesKeys)
    if (fread(k.key, 1, static_cast<size_t>(k.keyLen), f) != static_cast<size_t>(k.keyLen))
      return fail("aesKeys", 1);
  fclose(f);
  return leave(0);
}

// Makes two independent records: cfg from a drawn seed and salt, dir from dirCryptoSeed and a
// drawn salt. The caller gets a copy of the cfg synchronisation value and must free it. On entry
// *cryptoSyncStr must be null or a heap pointer, because the error paths free what it holds.
int createKeyStashFiles(const char *cfgKeyStashFile, const char *dirKeyStashFile,
                        const char *dirCryptoSeed, char **cryptoSyncStr) {
  FnScope<kIdCreate> scope;
  SEC_INFO(kIdCreate,
           "createKeyStashFiles: Entering. cfgKeyStashFile = %p, dirKeyStashFile = %p, dirCryptoSeed "
           "= %p, cryptoSyncStr = %p\n",
           static_cast<const void *>(cfgKeyStashFile), static_cast<const void *>(dirKeyStashFile),
           static_cast<const void *>(dirCryptoSeed), static_cast<void *>(cryptoSyncStr));
  aes_key_data *cfg = nullptr, *dir = nullptr;
  auto leave = [&](int rc) {
    freeAesKeyData(cfg);
    freeAesKeyData(dir);
    if (rc != 0 && cryptoSyncStr && *cryptoSyncStr) {
      free(*cryptoSyncStr);
      *cryptoSyncStr = nullptr;
    }
    SEC_INFO(kIdCreate, "createKeyStashFiles: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!cfgKeyStashFile || !dirKeyStashFile || !dirCryptoSeed || !cryptoSyncStr) {
    SEC_ERR(kIdCreate, "Error - createKeyStashFiles: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  // Checked before anything is derived or written, so a refused seed leaves both stash files as
  // they were.
  int rc = validateCryptoString(dirCryptoSeed, 0);
  if (rc != 0) {
    SEC_ERR(kIdCreate, "Error - createKeyStashFiles: validateCryptoString(dir) failed. rc = %d\n", rc);
    return leave(rc);
  }
  KitDigest kit;
  if ((rc = openKit(kit, kIdCreate, "createKeyStashFiles")) != 0)
    return leave(rc);
  if ((rc = genKeyDataVal(kit.ctx, kit.dctx, kit.md, nullptr, nullptr, &cfg)) != 0) {
    SEC_ERR(kIdCreate, "Error - createKeyStashFiles: genKeyDataVal(cfg) failed. rc = %d\n", rc);
    return leave(rc);
  }
  if ((rc = writeKeyStashFile(cfgKeyStashFile, cfg)) != 0) {
    SEC_ERR(kIdCreate, "Error - createKeyStashFiles: writeKeyStashFile(cfg) failed. rc = %d\n", rc);
    return leave(rc);
  }
  *cryptoSyncStr = static_cast<char *>(calloc(static_cast<size_t>(cfg->cryptoSyncLen) + 1, 1));
  if (!*cryptoSyncStr) {
    SEC_ERR(kIdCreate, "Error - createKeyStashFiles: calloc(cryptoSyncStr) returned NULL. rc = %d\n", 90);
    return leave(90);
  }
  memcpy(*cryptoSyncStr, cfg->cryptoSync, static_cast<size_t>(cfg->cryptoSyncLen));
  if ((rc = genKeyDataVal(kit.ctx, kit.dctx, kit.md, dirCryptoSeed, nullptr, &dir)) != 0) {
    SEC_ERR(kIdCreate, "Error - createKeyStashFiles: genKeyDataVal(dir) failed. rc = %d\n", rc);
    return leave(rc);
  }
  if ((rc = writeKeyStashFile(dirKeyStashFile, dir)) != 0) {
    SEC_ERR(kIdCreate, "Error - createKeyStashFiles: writeKeyStashFile(dir) failed. rc = %d\n", rc);
    return leave(rc);
  }
  return leave(0);
}

// Given the seed and salt of the lost file, the keys come out identical. A different but
// well-formed salt also returns 0 and yields other keys, as there is nothing here to compare them
// with.
int restoreKeyStashFile(const char *keyStashFile, const char *cryptoSeed, const char *cryptoSalt) {
  FnScope<kIdRestore> scope;
  SEC_INFO(kIdRestore,
           "restoreKeyStashFile: Entering. keyStashFile = %p, cryptoSeed = %p, cryptoSalt = %p\n",
           static_cast<const void *>(keyStashFile), static_cast<const void *>(cryptoSeed),
           static_cast<const void *>(cryptoSalt));
  aes_key_data *kd = nullptr;
  auto leave = [&](int rc) {
    freeAesKeyData(kd);
    SEC_INFO(kIdRestore, "restoreKeyStashFile: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!keyStashFile || !cryptoSeed || !cryptoSalt) {
    SEC_ERR(kIdRestore, "Error - restoreKeyStashFile: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  int rc = validateCryptoString(cryptoSeed, 0);
  if (rc != 0) {
    SEC_ERR(kIdRestore, "Error - restoreKeyStashFile: validateCryptoString(seed) failed. rc = %d\n", rc);
    return leave(rc);
  }
  // The reader expects 12 salt bytes: after a salt of 11 it would take the first key byte as salt
  // and shift every key by one.
  if ((rc = validateCryptoString(cryptoSalt, 1)) != 0) {
    SEC_ERR(kIdRestore, "Error - restoreKeyStashFile: validateCryptoString(salt) failed. rc = %d\n", rc);
    return leave(rc);
  }
  KitDigest kit;
  if ((rc = openKit(kit, kIdRestore, "restoreKeyStashFile")) != 0)
    return leave(rc);
  if ((rc = genKeyDataVal(kit.ctx, kit.dctx, kit.md, cryptoSeed, cryptoSalt, &kd)) != 0) {
    SEC_ERR(kIdRestore, "Error - restoreKeyStashFile: genKeyDataVal(dir) failed. rc = %d\n", rc);
    return leave(rc);
  }
  if ((rc = writeKeyStashFile(keyStashFile, kd)) != 0)
    SEC_ERR(kIdRestore, "Error - restoreKeyStashFile: writeKeyStashFile() failed. rc = %d\n", rc);
  return leave(rc);
}

} // extern "C"
