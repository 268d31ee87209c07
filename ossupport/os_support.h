// os_support.h - what the library takes from the base support libraries:
// debug output, serialised environment access and the bounded formatter.
//
// The build defines WEV_OS_HAVE_SUPPORT when libdebuglog and libstrfmt are
// part of the tree; until then small private stand-ins with the same names
// keep the library building (no debug output, the platform's formatter).
#ifndef WEV_OSSUPPORT_OS_SUPPORT_H
#define WEV_OSSUPPORT_OS_SUPPORT_H

#ifdef WEV_OS_HAVE_SUPPORT
#include "support/include/debuglog.h"
#include "support/include/strfmt.h"
#else
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace wevos_standin {
inline std::mutex &envMutex() {
  static std::mutex m;
  return m;
}
} // namespace wevos_standin

static inline unsigned read_ldap_debug() { return 0; }
static inline void PrintDebug(unsigned, const char *, ...) {}
static inline char *ldap_getenv(const char *name) {
  if (name == nullptr || *name == '\0')
    return nullptr;
  std::lock_guard<std::mutex> lock(wevos_standin::envMutex());
  const char *v = getenv(name);
  return v ? strdup(v) : nullptr;
}
static inline int ldap_putenv(char *assignment) {
  if (assignment == nullptr || *assignment == '\0')
    return 0;
  std::lock_guard<std::mutex> lock(wevos_standin::envMutex());
  return putenv(assignment);
}
__attribute__((format(printf, 2, 3))) static inline int wev_asprintf(char **out, const char *fmt,
                                                                      ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vasprintf(out, fmt, ap);
  va_end(ap);
  if (n < 0)
    *out = nullptr;
  return n;
}
__attribute__((format(printf, 3, 4))) static inline int wev_snprintf(char *buf, size_t size,
                                                                      const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
#endif

#endif
