// loadlib.cpp - loading a shared library by name and finding its symbols,
// for the crypto kit loader. The routines keep no state of their own.
#include "security/src/loadlib.h"
#include "security/src/sec_deps.h"
#include "security/src/sec_trace.h"

#include <dlfcn.h>

#include <cstdlib>

namespace {
struct LibHandle {
  void *dl;
};
} // namespace

extern "C" {

int defFlags = RTLD_NOW | RTLD_GLOBAL; // 0x102

void *ldapLoadLib(const char *file, int flags) {
  auto *h = static_cast<LibHandle *>(calloc(1, sizeof(LibHandle)));
  if (!h)
    return nullptr;
  if (flags == 0)
    flags = defFlags;
  // The platform's C++ runtime support library, where one exists; kept
  // loaded for the life of the process (absent on most systems).
  dlopen("libCrun.so.1", flags);
  h->dl = file ? dlopen(file, flags) : nullptr;
  if (!h->dl) {
    if (secutil::ldapDebugMask()) {
      const char *err = dlerror();
      secutil::printDebug(secutil::kLevelError, "dlopen failed for %s: %s\n", file ? file : "(null)",
                          err ? err : "");
    }
    free(h);
    return nullptr;
  }
  return h;
}

int ldapUnloadLib(void *handle) {
  auto *h = static_cast<LibHandle *>(handle);
  if (!h)
    return 80;
  if (h->dl)
    dlclose(h->dl);
  h->dl = nullptr;
  free(h);
  return 0;
}

void *ldapGetSymAddress(void *handle, const char *name) {
  auto *h = static_cast<LibHandle *>(handle);
  if (!h || !name)
    return nullptr;
  void *sym = dlsym(h->dl, name);
  if (!sym && secutil::ldapDebugMask()) {
    const char *err = dlerror();
    secutil::printDebug(secutil::kLevelError, "dlsym failed: %s\n", err ? err : "");
  }
  return sym;
}

} // extern "C"
