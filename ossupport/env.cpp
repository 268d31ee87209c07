// env.cpp - reading and setting environment variables.
//
// Both go through the debug library's serialised environment access; the
// text handed to the environment by putEnvVar stays there for good (the
// environment keeps the pointer, not a copy).
#include "ossupport/include/osenv.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/os_trace.h"

#include <cstdlib>

using wevos::kDebugLevel;

extern "C" char *getEnvVar(const char *name) {
  OS_TRACE(0x3E040100);
  if (name == nullptr) {
    OS_DEBUG(kDebugLevel, "getEnvVar: passed a null pointer.\n");
    return nullptr;
  }
  return ldap_getenv(name);
}

extern "C" int putEnvVar(const char *name, const char *value) {
  OS_TRACE(0x3E040200);
  if (name == nullptr || value == nullptr)
    return OS_EXIT_RC(OS_PARAM_ERROR);
  char *text = nullptr;
  if (wev_asprintf(&text, "%s=%s", name, value) == -1 || text == nullptr) {
    OS_DEBUG(kDebugLevel, "putEnvVar: wev_asprintf failed\n");
    return OS_EXIT_RC(OS_NO_MEMORY);
  }
  int rc = ldap_putenv(text);
  if (rc != 0) {
    OS_DEBUG(kDebugLevel, "putEnvVar: putenv retured rc=%d.\n", rc);
    free(text);  // refused, so the environment did not keep it
    return OS_EXIT_RC(1);
  }
  return OS_EXIT_RC(OS_SUCCESS);
}
