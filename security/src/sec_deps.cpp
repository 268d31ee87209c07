// sec_deps.cpp - the library's seam to its neighbours (see sec_deps.h):
// SHA-1 from the client library, the installation path from the OS
// utilities, the environment and debug output from the base support
// libraries.
#include "security/src/sec_deps.h"
#include "client/include/digest.h"
#include "ossupport/include/ospaths.h"
#include "support/include/debuglog.h"

#include <cstdarg>
#include <cstring>

namespace secutil {

void sha1(const void *data, size_t len, unsigned char out[20]) {
  sha_digest d;
  SHA(static_cast<const unsigned char *>(data), static_cast<unsigned int>(len), &d);
  memcpy(out, &d, 20); // the words are stored big-endian: the digest's bytes
}

char *installLibPath() { return getWEVInstallLibPath(); }

char *getenvCopy(const char *name) { return ldap_getenv(name); }

unsigned ldapDebugMask() { return read_ldap_debug(); }

void printDebug(unsigned level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  PrintDebugVa(level, format, ap);
  va_end(ap);
}

} // namespace secutil
