// Which build of the library this is: the one the proxy back end uses
// (reentrant, 1) or the one of the relational server and the offline
// programs (0). Both builds share every other object; only this file is
// compiled once per build with its own WEV_REENTRANT_CLIENT.
#include "client/include/ldap_session.h"

#ifndef WEV_REENTRANT_CLIENT
#error "WEV_REENTRANT_CLIENT must be set by the build"
#endif

extern "C" int is_reentrant_client(void) { return WEV_REENTRANT_CLIENT; }
