// aes_utils.cpp - the key data record (creation, deep copy, release), the
// process-wide key data and cipher names with their loaders, and the key
// stash check.
//
// A record owns all its buffers; releasing it wipes the keys and the salt
// first. The globals are set at most once, during single-threaded start-up,
// and only read afterwards.
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "security/src/sec_trace.h"

#include <cstdlib>
#include <cstring>

using namespace secutil;

namespace {
constexpr unsigned kIdInit = 0x50060100, kIdCopy = 0x50060200, kIdFree = 0x50060300,
                   kIdSetCfg = 0x50060400, kIdGetCfg = 0x50060500, kIdSetDir = 0x50060600,
                   kIdGetDir = 0x50060700, kIdSetCipher = 0x50060800, kIdSetSync = 0x50060900,
                   kIdCheck = 0x50060a00, kIdSetAes = 0x50060b00;
constexpr int32_t kKeyLens[3] = {16, 24, 32};
constexpr int32_t kSaltLen = 12;

void freeWiped(void *p, size_t n) {
  if (p) {
    explicit_bzero(p, n);
    free(p);
  }
}

// Loads a stash file into a new record: the common part of the loaders.
int loadRecord(const char *path, aes_key_data **out) {
  *out = nullptr;
  aes_key_data *kd = nullptr;
  int rc = initAesKeyData(&kd);
  if (rc != 0)
    return rc;
  rc = readKeyStashFile(path, kd);
  if (rc != 0) {
    freeAesKeyData(kd);
    return rc;
  }
  *out = kd;
  return 0;
}

// Fills a global once; the first successful load stays.
int loadGlobal(aes_key_data **global, const char *path) {
  if (*global)
    return 0;
  int rc = loadRecord(path, global);
  if (rc == 0)
    setCipherNameGlobal();
  return rc;
}
} // namespace

extern "C" {

aes_key_data *g_CfgKeyData = nullptr;
aes_key_data *g_DirKeyData = nullptr;
char *g_CfgCryptoSync = nullptr;
const char *g_CipherName[3] = {nullptr, nullptr, nullptr};

int initAesKeyData(aes_key_data **keyData) {
  FnScope<kIdInit> scope;
  SEC_INFO(kIdInit, "initAesKeyData: Entering. keyData = %p\n", static_cast<void *>(keyData));
  auto leave = [&](int rc) {
    SEC_INFO(kIdInit, "initAesKeyData: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!keyData) {
    SEC_ERR(kIdInit, "Error - initAesKeyData: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  auto *kd = static_cast<aes_key_data *>(calloc(1, sizeof(aes_key_data)));
  if (!kd) {
    *keyData = nullptr;
    SEC_ERR(kIdInit, "Error - initAesKeyData: calloc(keyData) returned NULL. rc = %d\n", 90);
    return leave(90);
  }
  kd->cryptoSaltLen = kSaltLen;
  for (int i = 0; i < 3; ++i)
    kd->aesKeys[i].keyLen = kKeyLens[i];
  kd->cryptoSalt = static_cast<char *>(calloc(kSaltLen + 1, 1));
  if (!kd->cryptoSalt) {
    freeAesKeyData(kd);
    *keyData = nullptr;
    SEC_ERR(kIdInit, "Error - initAesKeyData: calloc(cryptoSalt) returned NULL. rc = %d\n", 90);
    return leave(90);
  }
  for (int i = 0; i < 3; ++i) {
    kd->aesKeys[i].key = static_cast<unsigned char *>(calloc(static_cast<size_t>(kKeyLens[i]), 1));
    if (!kd->aesKeys[i].key) {
      freeAesKeyData(kd);
      *keyData = nullptr;
      SEC_ERR(kIdInit, "Error - initAesKeyData: calloc(aesKeys) returned NULL. rc = %d\n", 90);
      return leave(90);
    }
  }
  *keyData = kd;
  return leave(0);
}

int copyAesKeyData(const aes_key_data *orig, aes_key_data **copy) {
  FnScope<kIdCopy> scope;
  SEC_INFO(kIdCopy, "copyAesKeyData: Entering. keyDataOrig = %p, keyDataCopy = %p\n",
           static_cast<const void *>(orig), static_cast<void *>(copy));
  auto leave = [&](int rc) {
    SEC_INFO(kIdCopy, "copyAesKeyData: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!orig || !copy) {
    SEC_ERR(kIdCopy, "Error - copyAesKeyData: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  auto *kd = static_cast<aes_key_data *>(calloc(1, sizeof(aes_key_data)));
  *copy = nullptr;
  if (!kd) {
    SEC_ERR(kIdCopy, "Error - copyAesKeyData: calloc(keyDataCopy) returned NULL. rc = %d\n", 90);
    return leave(90);
  }
  for (int i = 0; i < 3; ++i)
    kd->aesKeys[i].keyLen = kKeyLens[i];
  kd->cryptoSaltLen = orig->cryptoSaltLen;
  kd->cryptoSyncLen = orig->cryptoSyncLen;
  auto fail = [&](const char *what) {
    SEC_ERR(kIdCopy, "Error - copyAesKeyData: calloc(%s) returned NULL. rc = %d\n", what, 90);
    freeAesKeyData(kd);
    return leave(90);
  };
  kd->cryptoSalt = static_cast<char *>(calloc(static_cast<size_t>(kd->cryptoSaltLen) + 1, 1));
  if (!kd->cryptoSalt)
    return fail("cryptoSalt");
  if (orig->cryptoSalt)
    memcpy(kd->cryptoSalt, orig->cryptoSalt, static_cast<size_t>(kd->cryptoSaltLen));
  // An empty frame has no synchronisation value; its copy has none either.
  if (orig->cryptoSync) {
    kd->cryptoSync = static_cast<char *>(calloc(static_cast<size_t>(kd->cryptoSyncLen) + 1, 1));
    if (!kd->cryptoSync)
      return fail("cryptoSync");
    memcpy(kd->cryptoSync, orig->cryptoSync, static_cast<size_t>(kd->cryptoSyncLen));
  } else {
    kd->cryptoSyncLen = 0;
  }
  for (int i = 0; i < 3; ++i) {
    kd->aesKeys[i].key = static_cast<unsigned char *>(calloc(static_cast<size_t>(kKeyLens[i]), 1));
    if (!kd->aesKeys[i].key)
      return fail("aesKeys");
    if (orig->aesKeys[i].key)
      memcpy(kd->aesKeys[i].key, orig->aesKeys[i].key, static_cast<size_t>(kKeyLens[i]));
  }
  *copy = kd;
  return leave(0);
}

int freeAesKeyData(aes_key_data *keyData) {
  FnScope<kIdFree> scope;
  SEC_INFO(kIdFree, "freeAesKeyData: Entering. keyData = %p\n", static_cast<void *>(keyData));
  if (keyData) {
    for (auto &k : keyData->aesKeys)
      freeWiped(k.key, static_cast<size_t>(k.keyLen > 0 ? k.keyLen : 0));
    free(keyData->cryptoSync);
    freeWiped(keyData->cryptoSalt, static_cast<size_t>(keyData->cryptoSaltLen) + 1);
    explicit_bzero(keyData, sizeof *keyData);
    free(keyData);
  }
  SEC_INFO(kIdFree, "freeAesKeyData: Leaving. rc = %d\n", 0);
  return scope.ret(0);
}

int setCipherNameGlobal(void) {
  ApiScope<kIdSetCipher> scope;
  if (!g_CipherName[0]) {
    g_CipherName[0] = "AES-128-ECB";
    g_CipherName[1] = "AES-192-ECB";
    g_CipherName[2] = "AES-256-ECB";
  }
  return scope.ret(0);
}

int setAESKeyData(const char *keyStashFile, aes_key_data **keyData) {
  ApiScope<kIdSetAes> scope;
  if (!keyData) {
    SEC_ERR(kIdSetAes, "Error - setAESKeyData: Invalid parameter. rc = %d\n", 1);
    return scope.ret(1);
  }
  int rc = loadRecord(keyStashFile, keyData);
  if (rc == 0)
    setCipherNameGlobal();
  return scope.ret(rc);
}

int setCfgKeyDataGlobal(const char *keyStashFile) {
  ApiScope<kIdSetCfg> scope;
  return scope.ret(loadGlobal(&g_CfgKeyData, keyStashFile));
}

aes_key_data *getCfgKeyDataGlobal(void) {
  ApiScope<kIdGetCfg> scope;
  return g_CfgKeyData;
}

int setDirKeyDataGlobal(const char *keyStashFile) {
  ApiScope<kIdSetDir> scope;
  return scope.ret(loadGlobal(&g_DirKeyData, keyStashFile));
}

aes_key_data *getDirKeyDataGlobal(void) {
  ApiScope<kIdGetDir> scope;
  return g_DirKeyData;
}

int setCfgCryptoSyncGlobal(const char *sync) {
  ApiScope<kIdSetSync> scope;
  if (!sync)
    return scope.ret(1);
  if (g_CfgCryptoSync)
    return scope.ret(0);
  g_CfgCryptoSync = strdup(sync);
  return scope.ret(g_CfgCryptoSync ? 0 : 90);
}

int checkKeyStashFile(int kind, const aes_key_data *keyData, const char *sync, const char *salt,
                      int *match) {
  FnScope<kIdCheck> scope;
  if (!keyData || !sync || !salt || !match) {
    SEC_ERR(kIdCheck, "Error - checkKeyStashFile: Invalid parameter. rc = %d\n", 1);
    return scope.ret(1);
  }
  *match = 0;
  if (kind != 0 && kind != 1)
    return scope.ret(1);
  const bool syncEq = keyData->cryptoSync && strcmp(sync, keyData->cryptoSync) == 0;
  if (kind == 0)
    *match = syncEq ? 1 : 0;
  else
    *match = syncEq && keyData->cryptoSalt && strcmp(salt, keyData->cryptoSalt) == 0 ? 1 : 0;
  return scope.ret(0);
}

} // extern "C"
