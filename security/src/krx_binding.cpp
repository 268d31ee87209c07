// krx_binding.cpp - loading the crypto kit and the process-wide kit
// context.
//
// The first initKrxCrypto loads the library, resolves every operation,
// creates the context and registers the unload at exit; concurrent first
// callers wait for it under one mutex and share its outcome. A failure is
// not remembered: the next call starts again from loading. After success
// the globals are only read.
#include "security/include/krx_crypto.h"
#include "security/src/loadlib.h"
#include "security/src/sec_deps.h"
#include "security/src/sec_trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

using namespace secutil;

extern "C" {
#define SECUTIL_KRX_DEFINE(name) __typeof__(KRX_##name) *pKRX_##name = nullptr;
SECUTIL_KRX_OPERATIONS(SECUTIL_KRX_DEFINE)
#undef SECUTIL_KRX_DEFINE
}

namespace {

constexpr unsigned kIdStatus = 0x50070100, kIdInit = 0x50070200, kIdFree = 0x50070300,
                   kIdInitCipher = 0x50070400, kIdFreeCipher = 0x50070500,
                   kIdInitDigest = 0x50070600, kIdFreeDigest = 0x50070700, kIdLoad = 0x50070800,
                   kIdKrxPath = 0x50070A00, kIdWevPath = 0x50070B00;

constexpr const char *kKitFile = "/libvkt7krxs.so";

void *krxLoadGlobal = nullptr;
std::atomic<KRX_Context *> krxCtxGlobal{nullptr};
std::mutex gInitMutex;
bool gExitRegistered = false;

char *dupText(const std::string &s) { return strdup(s.c_str()); }

void clearPointers() {
#define SECUTIL_KRX_CLEAR(name) pKRX_##name = nullptr;
  SECUTIL_KRX_OPERATIONS(SECUTIL_KRX_CLEAR)
#undef SECUTIL_KRX_CLEAR
}

// Resolves every operation in table order; false at the first missing one.
bool resolveAll(void *lib) {
#define SECUTIL_KRX_RESOLVE(name)                                                                  \
  pKRX_##name = reinterpret_cast<__typeof__(KRX_##name) *>(ldapGetSymAddress(lib, "KRX_" #name)); \
  if (!pKRX_##name) {                                                                              \
    SEC_ERR(kIdLoad, "Error - loadKrxCrypto: ldapGetSymAddress(pKRX_" #name ") failed.\n");        \
    clearPointers();                                                                               \
    return false;                                                                                  \
  }
  SECUTIL_KRX_OPERATIONS(SECUTIL_KRX_RESOLVE)
#undef SECUTIL_KRX_RESOLVE
  return true;
}

void dropLibrary() {
  if (krxLoadGlobal) {
    ldapUnloadLib(krxLoadGlobal);
    krxLoadGlobal = nullptr;
  }
}


// Cipher and digest contexts are made and released the same way; a kind
// names the kit operations and the words of the messages.
template <class C, class H> struct ContextKind {
  const char *init, *free, *word, *kitCtx, *lookup;
  C *(*const *make)(KRX_Context *);
  int (*const *reset)(KRX_Context *, C *);
  const H *(*const *byName)(KRX_Context *, const char *);
  int (*const *cleanup)(KRX_Context *, C *);
  int (*const *release)(KRX_Context *, C *);
};
const ContextKind<KRX_CipherCtx, KRX_Cipher> CipherKind = {
    "initKrxCipher", "freeKrxCipher", "cipher", "KRX_EVP_CIPHER_CTX", "KRX_EVP_get_cipherbyname",
    &pKRX_EVP_CIPHER_CTX_new, &pKRX_EVP_CIPHER_CTX_init, &pKRX_EVP_get_cipherbyname,
    &pKRX_EVP_CIPHER_CTX_cleanup, &pKRX_EVP_CIPHER_CTX_free};
const ContextKind<KRX_DigestCtx, KRX_Digest> DigestKind = {
    "initKrxDigest", "freeKrxDigest", "digest", "KRX_EVP_MD_CTX", "KRX_EVP_get_digestbyname",
    &pKRX_EVP_MD_CTX_new, &pKRX_EVP_MD_CTX_init, &pKRX_EVP_get_digestbyname,
    &pKRX_EVP_MD_CTX_cleanup, &pKRX_EVP_MD_CTX_free};

template <unsigned Id, class C, class H>
int freeContext(const ContextKind<C, H> &k, KRX_Context *ctx, C *c) {
  FnScope<Id> scope;
  SEC_INFO(Id, "%s: Entering. krxCtx = %p, %sCtx = %p\n", k.free, static_cast<void *>(ctx), k.word,
           static_cast<void *>(c));
  int rc = 0;
  if (!ctx) {
    SEC_ERR(Id, "Error - %s: Invalid parameter. rc = %d\n", k.free, 1);
    rc = 1;
  } else if (c) {
    int r = (*k.cleanup)(ctx, c);
    if (r != 1) {
      SEC_ERR(Id, "Error - %s: %s_cleanup() failed. rc = %d\n", k.free, k.kitCtx, r);
      rc = 1;
    } else if ((r = (*k.release)(ctx, c)) != 1) {
      SEC_ERR(Id, "Error - %s: %s_free() failed. rc = %d\n", k.free, k.kitCtx, r);
      rc = 1;
    }
  }
  SEC_INFO(Id, "%s: Leaving. rc = %d\n", k.free, rc);
  return scope.ret(rc);
}

template <unsigned Id, unsigned FreeId, class C, class H>
int initContextImpl(const ContextKind<C, H> &k, KRX_Context *ctx, C **out, const char *name,
                    const H **handle) {
  FnScope<Id> scope;
  SEC_INFO(Id, "%s: Entering. krxCtx = %p, %sCtx = %p, %sName = %p, %s = %p\n", k.init,
           static_cast<void *>(ctx), k.word, static_cast<void *>(out), k.word,
           static_cast<const void *>(name), k.word, static_cast<void *>(handle));
  int rc = 0;
  if (!ctx || !out || !name || !handle) {
    SEC_ERR(Id, "Error - %s: Invalid parameter. rc = %d\n", k.init, 1);
    rc = 1;
  } else if (!(*out = (*k.make)(ctx))) {
    SEC_ERR(Id, "Error - %s: %s_new() failed. rc = %d\n", k.init, k.kitCtx, 1);
    rc = 1;
  } else {
    (*k.reset)(ctx, *out);
    *handle = (*k.byName)(ctx, name);
    if (!*handle) {
      SEC_ERR(Id, "Error - %s: %s() failed. rc = %d\n", k.init, k.lookup, 1);
      freeContext<FreeId>(k, ctx, *out);
      *out = nullptr;
      rc = 1;
    }
  }
  SEC_INFO(Id, "%s: Leaving. rc = %d\n", k.init, rc);
  return scope.ret(rc);
}

template <unsigned Id, class C, class H>
int initContext(const ContextKind<C, H> &k, KRX_Context *ctx, C **out, const char *name,
                const H **handle) {
  constexpr unsigned freeId = Id == kIdInitCipher ? kIdFreeCipher : kIdFreeDigest;
  return initContextImpl<Id, freeId>(k, ctx, out, name, handle);
}

} // namespace

extern "C" {

char *getKrxInstallLibPath(int mode) {
  FnScope<kIdKrxPath> scope;
  SEC_INFO(kIdKrxPath, "getKrxInstallLibPath: Entering.\n");
  char *out = nullptr;
  if (mode == 1)
    out = dupText(std::string("/usr/lib") + kKitFile);
  else if (mode == 2)
    out = dupText("/opt/orv/vkt7");
  else
    SEC_ERR(kIdKrxPath, "Error - getKrxInstallLibPath: Invalid parameter. mode = %d\n", mode);
  if ((mode == 1 || mode == 2) && !out)
    SEC_ERR(kIdKrxPath, "Error - getKrxInstallLibPath: wev_strlcat() failed. \n");
  SEC_INFO(kIdKrxPath, "getKrxInstallLibPath: Leaving.\n");
  return out;
}

char *getWevInstallLibPath(int mode) {
  FnScope<kIdWevPath> scope;
  SEC_INFO(kIdWevPath, "getWevInstallLibPath: Entering.\n");
  char *out = nullptr;
  if (mode != 1 && mode != 2) {
    SEC_ERR(kIdWevPath, "Error - getWevInstallLibPath: Invalid parameter. mode = %d\n", mode);
  } else if (char *base = installLibPath(); !base) {
    SEC_ERR(kIdWevPath, "Error - getWevInstallLibPath: getWEVInstallLibPath() failed. \n");
  } else {
    out = mode == 2 ? dupText(base) : dupText(std::string(base) + "/krx/krxlib" + kKitFile);
    free(base);
    if (!out)
      SEC_ERR(kIdWevPath, "Error - getWevInstallLibPath: wev_strlcat() failed. \n");
  }
  SEC_INFO(kIdWevPath, "getWevInstallLibPath: Leaving. rc = %d\n", out ? 0 : 1);
  return out;
}

int loadKrxCrypto(char **kitDir) {
  FnScope<kIdLoad> scope;
  SEC_INFO(kIdLoad, "loadKrxCrypto: Entering.\n");
  auto leave = [&](int rc) {
    SEC_INFO(kIdLoad, "loadKrxCrypto: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (!kitDir) {
    SEC_ERR(kIdLoad, "Error - loadKrxCrypto: Invalid parameter. rc = %d\n", 1);
    return leave(1);
  }
  *kitDir = nullptr;
  dropLibrary(); // a library kept from a failed earlier attempt

  if (char *lib = getKrxInstallLibPath(1)) {
    krxLoadGlobal = ldapLoadLib(lib, 0);
    free(lib);
    if (krxLoadGlobal) {
      *kitDir = getKrxInstallLibPath(2);
      if (!*kitDir) {
        SEC_ERR(kIdLoad, "Error - loadKrxCrypto: getKrxInstallLibPath() failed. \n");
        return leave(1);
      }
    }
  }
  if (!krxLoadGlobal) {
    char *lib = getWevInstallLibPath(1);
    if (!lib) {
      SEC_ERR(kIdLoad, "Error - loadKrxCrypto: getWevInstallLibPath() failed. \n");
      return leave(1);
    }
    krxLoadGlobal = ldapLoadLib(lib, 0);
    if (!krxLoadGlobal) {
      SEC_ERR(kIdLoad, "Error - loadKrxCrypto: Failed to load %s\n", lib);
      free(lib);
      return leave(1);
    }
    free(lib);
    *kitDir = getWevInstallLibPath(2);
    if (!*kitDir) {
      SEC_ERR(kIdLoad, "Error - loadKrxCrypto: getWevInstallLibPath() failed. \n");
      return leave(1);
    }
  }
  if (!resolveAll(krxLoadGlobal)) {
    free(*kitDir);
    *kitDir = nullptr;
    return leave(1);
  }
  return leave(0);
}

void unloadKrxCrypto(void) {
  std::lock_guard<std::mutex> lock(gInitMutex);
  KRX_Context *ctx = krxCtxGlobal.exchange(nullptr);
  if (ctx && pKRX_Cleanup) {
    KRX_Status st{};
    pKRX_Cleanup(ctx, &st);
  }
  clearPointers();
  dropLibrary();
}

int initKrxCrypto(KRX_Context **ctx) {
  FnScope<kIdInit> scope;
  if (!ctx) {
    SEC_ERR(kIdInit, "Error - initKrxCrypto: Invalid parameter. rc = %d\n", 1);
    return scope.ret(1);
  }
  if (KRX_Context *c = krxCtxGlobal.load(std::memory_order_acquire)) {
    *ctx = c;
    return scope.ret(0);
  }
  std::lock_guard<std::mutex> lock(gInitMutex);
  SEC_INFO(kIdInit, "initKrxCrypto: Entering. krxCtx = %p\n", static_cast<void *>(*ctx));
  auto leave = [&](int rc) {
    SEC_INFO(kIdInit, "initKrxCrypto: Leaving. rc = %d\n", rc);
    return scope.ret(rc);
  };
  if (KRX_Context *c = krxCtxGlobal.load(std::memory_order_acquire)) {
    *ctx = c; // another thread finished the first initialisation meanwhile
    return leave(0);
  }
  char *kitDir = nullptr;
  int rc = loadKrxCrypto(&kitDir);
  if (rc != 0) {
    SEC_ERR(kIdInit, "Error - initKrxCrypto: loadKrxCrypto() failed. \n");
    return leave(rc);
  }
  KRX_Status st{};
  KRX_Context *c = pKRX_Init(&st, kitDir);
  if (!c) {
    SEC_ERR(kIdInit, "Error - initKrxCrypto: KRX_Init() returned NULL context. rc = %d\n", 1);
    free(kitDir);
    return leave(1);
  }
  pKRX_SetValue(c, &st, KRX_SET_KITDIR, kitDir);
  pKRX_SetValue(c, &st, KRX_SET_ENABLE, "on");
  pKRX_Attach(c, &st);
  free(kitDir);
  if (!gExitRegistered) {
    atexit(unloadKrxCrypto);
    gExitRegistered = true;
  }
  krxCtxGlobal.store(c, std::memory_order_release);
  *ctx = c;
  return leave(0);
}

// The process-wide context is not forgotten here: it stays in use by every
// other caller, so only a context that is not the shared one is cleaned up.
int freeKrxCrypto(KRX_Context *ctx) {
  FnScope<kIdFree> scope;
  SEC_INFO(kIdFree, "freeKrxCrypto: Entering. krxCtx = %p\n", static_cast<void *>(ctx));
  if (ctx && pKRX_Cleanup && ctx != krxCtxGlobal.load()) {
    KRX_Status st{};
    pKRX_Cleanup(ctx, &st);
  }
  SEC_INFO(kIdFree, "freeKrxCrypto: Leaving. rc = %d\n", 0);
  return scope.ret(0);
}

int initKrxCipher(KRX_Context *ctx, KRX_CipherCtx **cipherCtx, const char *cipherName,
                  const KRX_Cipher **cipher) {
  return initContext<kIdInitCipher>(CipherKind, ctx, cipherCtx, cipherName, cipher);
}

int freeKrxCipher(KRX_Context *ctx, KRX_CipherCtx *cipherCtx) {
  return freeContext<kIdFreeCipher>(CipherKind, ctx, cipherCtx);
}

int initKrxDigest(KRX_Context *ctx, KRX_DigestCtx **digestCtx, const char *digestName,
                  const KRX_Digest **digest) {
  return initContext<kIdInitDigest>(DigestKind, ctx, digestCtx, digestName, digest);
}

int freeKrxDigest(KRX_Context *ctx, KRX_DigestCtx *digestCtx) {
  return freeContext<kIdFreeDigest>(DigestKind, ctx, digestCtx);
}

int krxStatusToLdap(KRX_Context *ctx, KRX_Status *status) {
  FnScope<kIdStatus> scope;
  SEC_INFO(kIdStatus, "krxStatusToLdap: Entering. krxCtx = %p, inputStatus = %p\n",
           static_cast<void *>(ctx), static_cast<void *>(status));
  KRX_Status local{};
  int rc = 0;
  if (!status) {
    if (!ctx || !pKRX_GetStatus) {
      SEC_ERR(kIdStatus, "Error - krxStatusToLdap: Invalid parameter. rc = %d\n", 1);
      SEC_INFO(kIdStatus, "krxStatusToLdap: Leaving. rc = %d\n", 1);
      return scope.ret(1);
    }
    pKRX_GetStatus(ctx, &local);
    status = &local;
  }
  if (status->majRC != 0) {
    printf("KRX Status - \nmajRC: %d\nminRC: %d\ndesc: %s\n", status->majRC, status->minRC,
           status->desc);
    fflush(stdout);
    rc = status->minRC == KRX_MIN_NOMEM ? 90 : 1;
  }
  SEC_INFO(kIdStatus, "krxStatusToLdap: Leaving. rc = %d\n", rc);
  return scope.ret(rc);
}

} // extern "C"
