// sec_deps.cpp - the library's seam to its neighbours (see sec_deps.h).
//
// Until the neighbours' libraries are linked, these services come from the
// platform: SHA-1 from libcrypto, the install path from WEV_LDAP_HOME with
// the default installation directory, the environment under a lock, and
// debug lines on standard error when LDAP_DEBUG is set.
#include "security/src/sec_deps.h"

#include <openssl/sha.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace secutil {

namespace {
std::mutex gEnvMutex;
constexpr const char *kDefaultInstallDir = "/opt/ORV/ldap/V6.0";
} // namespace

void sha1(const void *data, size_t len, unsigned char out[20]) {
  SHA1(static_cast<const unsigned char *>(data), len, out);
}

char *installLibPath() {
  char *home = getenvCopy("WEV_LDAP_HOME");
  std::string dir = home ? home : kDefaultInstallDir;
  free(home);
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
    dir.pop_back();
  dir += "/lib";
  return strdup(dir.c_str());
}

char *getenvCopy(const char *name) {
  if (!name || !*name)
    return nullptr;
  std::lock_guard<std::mutex> lock(gEnvMutex);
  const char *v = getenv(name);
  return v ? strdup(v) : nullptr;
}

unsigned ldapDebugMask() {
  char *v = getenvCopy("LDAP_DEBUG");
  unsigned mask = v ? static_cast<unsigned>(strtoul(v, nullptr, 0)) : 0;
  free(v);
  return mask;
}

void printDebug(unsigned, const char *format, ...) {
  if (!ldapDebugMask())
    return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

} // namespace secutil
