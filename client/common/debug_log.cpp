// debug_log.cpp - the debug door over the process debug log (libdebuglog):
// lines and dumps go to PrintDebug, the environment through its serialised
// calls.
#include "client/common/debug.h"

#include "support/include/debuglog.h"

#include <cstdarg>

namespace dirclient {

bool debugOn(unsigned level) {
  unsigned mask = read_ldap_debug();
  if (mask == 0)
    return false;
  unsigned category = (level >> 16) & 0xFF;
  if (category >= 1 && category <= LDAP_DEBUG_LEVELS)
    return (levelmap[category - 1] & mask) != 0;
  return (mask & 0xFFFF) != 0;
}

void debugLine(unsigned level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  PrintDebugVa(level, format, ap);
  va_end(ap);
}

void debugDump(unsigned level, const void *data, unsigned length, const char *title) {
  if (debugOn(level))
    PrintDebugDump(data, length, title);
}

void debugStart() { InitDebug(); }
unsigned debugMask() { return read_ldap_debug(); }
void setDebugMask(unsigned mask) { write_ldap_debug(static_cast<int>(mask)); }

char *envCopy(const char *name) { return ldap_getenv(name); }

int envPrepend(const char *name, char separator, const char *value) {
  return ldap_change_env_var(0, name, separator, value);
}

} // namespace dirclient
