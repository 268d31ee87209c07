// kit_loader.cpp - loads the SSL kit by name the first time SSL is set up
// and binds its functions into the process-wide entry points that every
// SSL call of the library goes through; the text of a kit status.
//
// The kit is never linked: a missing or incomplete kit makes the SSL
// set-up fail with 118 and the next set-up tries again; once loaded it
// stays for the life of the process.
#include "client/sslkit/sslkit_internal.h"

#include "client/ber/ber_internal.h"
#include "client/common/debug.h"

#include <dlfcn.h>
#include <sys/time.h>

#include <cstddef>

using dirclient::kLevelConn;
using dirclient::kLevelError;

namespace {
constexpr int kNotLoaded = 118; // "The SSL library cannot be loaded."
}

// The library's dynamic loader (library handles, symbol look-up, default
// flags). Bound weakly so that the binding also works in builds that carry
// it without the loader; there the same three loader calls are made here.
extern "C" {
void *ldapLoadLib(const char *file, int flags) __attribute__((weak));
int ldapUnloadLib(void *handle) __attribute__((weak));
void *ldapGetSymAddress(void *handle, const char *name) __attribute__((weak));
}

namespace {

void *openLib(const char *file) {
  if (ldapLoadLib)
    return ldapLoadLib(file, 0);
  void *h = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
  if (!h)
    CL_DEBUG(kLevelError, "dlopen(%s,%d) failed at %d in %s with error: %s\n", file,
             RTLD_NOW | RTLD_GLOBAL, __LINE__, __FILE__, dlerror());
  return h;
}

void *symbol(void *lib, const char *name) {
  return ldapGetSymAddress ? ldapGetSymAddress(lib, name) : dlsym(lib, name);
}

void closeLib(void *lib) {
  if (ldapUnloadLib)
    ldapUnloadLib(lib);
  else
    dlclose(lib);
}

} // namespace

extern "C" {

const char *g_vktLibrary = "libvkt7ssl.so";
void *g_pLoadVKTit = nullptr;

VktEnvOpenFn pVktEnvOpen = nullptr;
VktEnvCloseFn pVktEnvClose = nullptr;
VktEnvInitFn pVktEnvInit = nullptr;
VktSecureSocOpenFn pVktSecureSocOpen = nullptr;
VktSecureSocInitFn pVktSecureSocInit = nullptr;
VktSecureSocCloseFn pVktSecureSocClose = nullptr;
VktAttributeSetBufferFn pVktAttributeSetBuffer = nullptr;
VktAttributeGetBufferFn pVktAttributeGetBuffer = nullptr;
VktAttributeSetCallbackFn pVktAttributeSetCallback = nullptr;
VktAttributeGetCertInfoFn pVktAttributeGetCertInfo = nullptr;
VktAttributeSetNumericFn pVktAttributeSetNumericValue = nullptr;
VktAttributeGetNumericFn pVktAttributeGetNumericValue = nullptr;
VktAttributeSetEnumFn pVktAttributeSetEnum = nullptr;
VktAttributeGetEnumFn pVktAttributeGetEnum = nullptr;
VktStrerrorFn pVktStrerror = nullptr;
VktGetCertByLabelFn pVktGetCertByLabel = nullptr;
VktAttributeSetBufferFn g_pVktKitSetBuffer = nullptr;

int ldap_set_libpath(void) {
  CL_DEBUG(kLevelConn, "ldap_set_libpath: %s\n", "LD_LIBRARY_PATH");
  return dirclient::envPrepend("LD_LIBRARY_PATH", ':', "/usr/lib");
}

int clearLoadSkit(void **slot, const char *name) {
  CL_DEBUG(kLevelError, "clearLoadSkit: Failed to find symbol %s\n", name ? name : "");
  if (slot && *slot) {
    closeLib(*slot);
    *slot = nullptr;
  }
  return kNotLoaded;
}

int loadSkitShared(void) {
  if (!g_vktLibrary) {
    CL_DEBUG(kLevelError, "loadSkitShared: Missing VKTit library name\n");
    return kNotLoaded;
  }
  if (g_pLoadVKTit) {
    CL_DEBUG(kLevelConn, "loadSkitShared: VKTit library has already loaded\n");
    return 0;
  }
  if (ldap_set_libpath() != 0) {
    CL_DEBUG(kLevelError, "Error - loadSkitShared: setting up the lib path\n");
    return kNotLoaded;
  }
  CL_DEBUG(kLevelConn, "loadSkitShared: Loading VKTit library: %s\n", g_vktLibrary);
  void *lib = openLib(g_vktLibrary);
  if (!lib) {
    CL_DEBUG(kLevelError, "Error - loadSkitShared: Failed to load %s\n", g_vktLibrary);
    return kNotLoaded;
  }
  g_pLoadVKTit = lib;
  // Table order; every one is required. When one is missing the kit is
  // unloaded, and the entry points resolved before it would point into
  // unmapped code (getVktError would call one): they are cleared again.
  struct Slot {
    const char *name;
    void **target;
  };
  void *setBuffer = nullptr;
  const Slot slots[] = {
      {"vkt_environment_open", reinterpret_cast<void **>(&pVktEnvOpen)},
      {"vkt_environment_close", reinterpret_cast<void **>(&pVktEnvClose)},
      {"vkt_environment_init", reinterpret_cast<void **>(&pVktEnvInit)},
      {"vkt_secure_soc_open", reinterpret_cast<void **>(&pVktSecureSocOpen)},
      {"vkt_secure_soc_init", reinterpret_cast<void **>(&pVktSecureSocInit)},
      {"vkt_secure_soc_close", reinterpret_cast<void **>(&pVktSecureSocClose)},
      {"vkt_secure_soc_read", reinterpret_cast<void **>(&pVktSecureSocRead)},
      {"vkt_secure_soc_write", reinterpret_cast<void **>(&pVktSecureSocWrite)},
      {"vkt_attribute_set_buffer", &setBuffer},
      {"vkt_attribute_get_buffer", reinterpret_cast<void **>(&pVktAttributeGetBuffer)},
      {"vkt_attribute_set_callback", reinterpret_cast<void **>(&pVktAttributeSetCallback)},
      {"vkt_attribute_get_cert_info", reinterpret_cast<void **>(&pVktAttributeGetCertInfo)},
      {"vkt_attribute_set_numeric_value",
       reinterpret_cast<void **>(&pVktAttributeSetNumericValue)},
      {"vkt_attribute_get_numeric_value",
       reinterpret_cast<void **>(&pVktAttributeGetNumericValue)},
      {"vkt_attribute_set_enum", reinterpret_cast<void **>(&pVktAttributeSetEnum)},
      {"vkt_attribute_get_enum", reinterpret_cast<void **>(&pVktAttributeGetEnum)},
      {"vkt_strerror", reinterpret_cast<void **>(&pVktStrerror)},
      {"vkt_get_cert_by_label", reinterpret_cast<void **>(&pVktGetCertByLabel)},
  };
  for (const Slot &s : slots) {
    void *address = symbol(lib, s.name);
    if (!address) {
      for (const Slot &r : slots)
        *r.target = nullptr;
      return clearLoadSkit(&g_pLoadVKTit, s.name);
    }
    *s.target = address;
  }
  g_pVktKitSetBuffer = reinterpret_cast<VktAttributeSetBufferFn>(setBuffer);
  pVktAttributeSetBuffer = vktAttributeSetBufferWrapper;
  pBerSecureErrorText = getVktError;
  CL_DEBUG(kLevelConn,
           "loadSkitShared: Successfully resolved the required VKTit function addresses\n");
  return 0;
}

void getLoadPtrs(void *out[17]) {
  if (!out)
    return;
  void *const all[17] = {
      reinterpret_cast<void *>(pVktEnvOpen),
      reinterpret_cast<void *>(pVktEnvClose),
      reinterpret_cast<void *>(pVktEnvInit),
      reinterpret_cast<void *>(pVktSecureSocOpen),
      reinterpret_cast<void *>(pVktSecureSocInit),
      reinterpret_cast<void *>(pVktSecureSocClose),
      reinterpret_cast<void *>(pVktSecureSocRead),
      reinterpret_cast<void *>(pVktSecureSocWrite),
      reinterpret_cast<void *>(pVktAttributeSetBuffer),
      reinterpret_cast<void *>(pVktAttributeGetBuffer),
      reinterpret_cast<void *>(pVktAttributeSetNumericValue),
      reinterpret_cast<void *>(pVktAttributeGetNumericValue),
      reinterpret_cast<void *>(pVktAttributeSetEnum),
      reinterpret_cast<void *>(pVktAttributeGetEnum),
      reinterpret_cast<void *>(pVktAttributeSetCallback),
      reinterpret_cast<void *>(pVktAttributeGetCertInfo),
      reinterpret_cast<void *>(pVktGetCertByLabel),
  };
  for (int i = 0; i < 17; ++i)
    out[i] = all[i];
}

const char *getVktError(int status) {
  if (!pVktStrerror)
    return "VKTit not loaded";
  const char *text = pVktStrerror(status);
  return text ? text : "";
}

} // extern "C"
