// Calls the updates make into parts of the store not carried yet. Each is
// weak: the file with the real code defines the same name and replaces it.
#include "platform/host/include/slap_records.h"

#define RDBM_PENDING __attribute__((weak))

// No password-policy state is kept, so a replacement list gains nothing.
RDBM_PENDING int pwdAddModsForConflictResolution(LDAPMod**) { return 0; }
