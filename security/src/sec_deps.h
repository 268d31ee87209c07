// sec_deps.h - the few services of the base support libraries, the OS
// utilities and the client library that the password and key library uses,
// behind one seam so that each can be switched to its owner's
// implementation in one place.
#ifndef SECURITY_SRC_SEC_DEPS_H
#define SECURITY_SRC_SEC_DEPS_H

#include <cstddef>

namespace secutil {

// SHA-1 of len bytes into 20 bytes (the client library's digest).
void sha1(const void *data, size_t len, unsigned char out[20]);

// The installation's library directory ("<install>/lib"), as a heap text the
// caller frees; null when it cannot be built.
char *installLibPath();

// A heap copy of an environment variable, or null (unset, empty name).
char *getenvCopy(const char *name);

// The process's debug mask, and a debug line at a level.
unsigned ldapDebugMask();
void printDebug(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace secutil

#endif
