// Trace switches: the host's on/off and level controls over the debug
// output.
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/include/srv_misc.h"
#include "support/include/debuglog.h"

namespace {
// Switches debug output on and off through write_ldap_debug, with ldap_debug as the level in
// force. g_level remembers a level across an off period, so that switching on again restores it.
std::atomic<unsigned> g_level{0};
}

extern "C" {

void traceInit(void) { InitDebug(); }

int traceEnable(int on) {
  if (on) {
    unsigned level = g_level.load();
    write_ldap_debug(static_cast<int>(level ? level : 0xFFFF));
  } else {
    // Saved only when non-zero, so switching off twice does not lose the remembered level.
    if (ldap_debug) g_level = ldap_debug;
    write_ldap_debug(0);
  }
  return 0;
}

int traceEnabled(void) { return ldap_debug != 0; }

int traceSetLevel(unsigned int mask) {
  g_level = mask;
  write_ldap_debug(static_cast<int>(mask));
  return 0;
}

int traceSetLevelFromString(const char* text) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  long long v;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // A bare "0x" would otherwise parse as an empty number and pass as 0.
    if (!text[2]) return 0;
    v = strtoll(text + 2, &end, 16);
  } else {
    v = strtoll(text, &end, 10);
  }
  // -1 is let through as a short way to set all 32 bits. Returns 1 when the level was set, 0 when
  // the text was refused.
  if (errno || *end || v < -1 || v > 0xFFFFFFFFLL) return 0;
  traceSetLevel(static_cast<unsigned>(v));
  return 1;
}

int traceSetLog(const char* file) { return setDebugFileName(file); }

int traceSetFileOwner(const char* user) {
  const char* file = getDebugFileName();
  if (!user || !file || !*file) return -1;
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwnam_r(user, &pw, buf, sizeof buf, &found) != 0 || !found) return -1;
  return chown(file, found->pw_uid, found->pw_gid) == 0 ? 0 : -1;
}

unsigned int traceMessageLevel(void) { return ldap_debug; }

}  // extern "C"
