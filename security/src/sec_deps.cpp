// sec_deps.cpp - the library's seam to its neighbours (see sec_deps.h).
//
// SHA-1 is the client library's and the installation path the OS
// utilities'. Until the base support libraries are linked, the environment
// is read under a lock of this library and debug lines go to standard
// error when LDAP_DEBUG is set.
#include "security/src/sec_deps.h"
#include "client/include/digest.h"
#include "ossupport/include/ospaths.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace secutil {

namespace {
std::mutex gEnvMutex;
} // namespace

void sha1(const void *data, size_t len, unsigned char out[20]) {
  sha_digest d;
  SHA(static_cast<const unsigned char *>(data), static_cast<unsigned int>(len), &d);
  memcpy(out, &d, 20); // the words are stored big-endian: the digest's bytes
}

char *installLibPath() { return getWEVInstallLibPath(); }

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
