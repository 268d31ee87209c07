// debug_internal.h - what the parts of libdebuglog share and nobody else
// sees: the stream choice, the debug-file switch and the secret-name test.
#ifndef WEV_SUPPORT_DEBUGLOG_DEBUG_INTERNAL_H
#define WEV_SUPPORT_DEBUGLOG_DEBUG_INTERNAL_H

#include <stdio.h>

namespace debuglog {

// The stream debug output goes to now; the caller holds debug_mutex.
FILE *currentStream();

// Closes the debug file and forgets its name; the caller holds debug_mutex.
void closeDebugFile();

// Makes `ownedName` (malloc'ed, taken over) the debug file and opens it for
// appending; new files get mode 0600. Returns 0 or an errno value; on
// failure the name is released and output stays on standard error. The
// caller holds debug_mutex.
int openDebugFile(char *ownedName);

// True when a variable of this name holds a secret whose value must never
// reach a log (its name contains PASS, PWD, SECRET, KEY, TOKEN, CRED or
// STASH, in any case). `len` bytes of `name` are examined.
bool isSecretName(const char *name, size_t len);

} // namespace debuglog

#endif
