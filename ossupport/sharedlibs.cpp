// sharedlibs.cpp - a thin layer over the dynamic loader for the tools that
// open the database administration and client libraries by path.
#include "ossupport/include/oslibs.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/os_trace.h"

#include <dlfcn.h>

#include <cstdlib>

using wevos::kDebugLevel;
using wevos::kErrorLevel;

unsigned int defFlags = RTLD_NOW | RTLD_GLOBAL;  // 0x102

extern "C" SharedLibHandle *loadSharedLib(const char *path, int flags) {
  OS_TRACE(0x3E0A0100);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "loadSharedLib: passed a null pointer.\n");
    return nullptr;
  }
  auto *lib = static_cast<SharedLibHandle *>(malloc(sizeof(SharedLibHandle)));
  if (lib == nullptr) {
    OS_DEBUG(kDebugLevel, "loadSharedLib: unable to allocate memory.\n");
    return nullptr;
  }
  lib->handle = nullptr;
  if (flags == 0)
    flags = static_cast<int>(defFlags);
  lib->handle = dlopen(path, flags);
  if (lib->handle == nullptr) {
    const char *why = dlerror();
    // The text keeps the name that administrators' log searches know.
    OS_DEBUG(kErrorLevel, "ldapLoadLib: dlopen(%s,%d) failed with error: %s.\n", path, flags,
             why != nullptr ? why : "");
    free(lib);
    return nullptr;
  }
  return lib;
}

extern "C" int unloadSharedLib(SharedLibHandle *lib) {
  OS_TRACE(0x3E0A0200);
  if (lib == nullptr) {
    OS_DEBUG(kDebugLevel, "unloadSharedLib: passed a null pointer.\n");
    return OS_OTHER;
  }
  if (lib->handle != nullptr)
    dlclose(lib->handle);
  lib->handle = nullptr;
  free(lib);
  return OS_SUCCESS;
}

extern "C" void *getSymAddress(SharedLibHandle *lib, const char *name) {
  OS_TRACE(0x3E0A0300);
  if (lib == nullptr || name == nullptr) {
    OS_DEBUG(kDebugLevel, "getSymAddress: passed a null pointer.\n");
    return nullptr;
  }
  return dlsym(lib->handle, name);
}
