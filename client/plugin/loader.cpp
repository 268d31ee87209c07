// loader.cpp - loading a shared library into a one-word handle record and
// finding symbols in it, for the plug-in registry and the SSL kit binding.
// Flags 0 stand for the OS utilities' default flags (defFlags: bind every
// symbol at load time and make the library's symbols global).
#include "client/common/debug.h"
#include "client/include/ldap_plugin.h"
#include "ossupport/include/oslibs.h"

#include <dlfcn.h>

#include <cstdlib>

using namespace dirclient;

extern "C" {

LDAPLibHandle *ldapLoadLib(const char *file, int flags) {
  if (!file)
    return nullptr;
  auto *lib = static_cast<LDAPLibHandle *>(std::malloc(sizeof(LDAPLibHandle)));
  if (!lib)
    return nullptr;
  if (flags == 0)
    flags = static_cast<int>(defFlags);
  lib->llh_handle = dlopen(file, flags);
  if (!lib->llh_handle) {
    const char *why = dlerror();
    CL_DEBUG(kLevelError, "dlopen(%s,%d) failed at %d in %s with error: %s\n", file, flags, __LINE__,
             __FILE__, why ? why : "");
    std::free(lib);
    return nullptr;
  }
  return lib;
}

int ldapUnloadLib(LDAPLibHandle *lib) {
  if (!lib)
    return 80;
  if (lib->llh_handle)
    dlclose(lib->llh_handle);
  lib->llh_handle = nullptr;
  std::free(lib);
  return 0;
}

void *ldapGetSymAddress(LDAPLibHandle *lib, const char *name) {
  if (!lib || !lib->llh_handle || !name)
    return nullptr;
  return dlsym(lib->llh_handle, name);
}

} // extern "C"
