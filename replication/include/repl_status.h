/*
 * repl_status.h - an agreement's computed status: the status attributes,
 * their value forms and state word, the last-result fields and the LDIF
 * text of a change.
 */
#ifndef WEV_REPLICATION_REPL_STATUS_H
#define WEV_REPLICATION_REPL_STATUS_H

#include <stdint.h>
#include <time.h>

#include "include/wev_export.h"
#include "replication/include/replica.h"

struct ReplStatusAttr {
  const char* name;
  const char* oid;
  bool adminOnly;  // shown to the directory administrator only
};

// The status attributes in the order "+" adds them.
WEV_EXPORT const ReplStatusAttr* replStatusAttrs(int* count);
// The attribute a requested name (any case) or OID names, or null.
WEV_EXPORT const ReplStatusAttr* findReplStatusAttr(const char* name);
// "add", "delete", "modify", "modifydn" by request tag, else "unknown".
extern "C" WEV_EXPORT const char* nameOperation(int type);
// "%-15ld": 0, 1 when it does not fit.
WEV_EXPORT int formatReplInteger(char buf[16], long value);
// UTC "YYYYMMDDhhmmssZ", "N/A" for 0.
WEV_EXPORT void formatReplTime(char buf[32], time_t t);
// maxErrors: the configured maximum of logged errors, negative when unset
// or unlimited. Read under the agreement's mutex.
WEV_EXPORT const char* replStateWord(const replAgmt* ra, long maxErrors);

// The agent's last-result fields (under ra_mutex). 0, 1 (text too long), 90.
WEV_EXPORT int generateReplLastResult(replAgmt* ra, replOperation* ro);
// Returns the new last result; takes over the consumer's message.
WEV_EXPORT int setReplStatus(replAgmt* ra, replOperation* ro);
WEV_EXPORT void clearReplStatus(replAgmt* ra);
// A new text the caller frees: 0, 80 (does not fit its recorded sizes), 90.
WEV_EXPORT int generateLDIF(char** ldif, replOperation* ro);

extern "C" {
// Slot -79: 1 when a requested name other than "*" is "+" or a status
// attribute (name or OID).
WEV_EXPORT int _replAgmtIsOperationalAttr(char** names);
// Slot -78: the entry ID of the agreement dn names, 0 when none.
WEV_EXPORT uint32_t _replAgmtSupplied(_Backend* be, const char* dn);
// Slot -80: adds the requested status attributes (admin: the requester is
// the directory administrator) to an agreement entry about to be
// returned; 0 or the code of the first addition that failed.
WEV_EXPORT int _replAgmtAppendStatus(_Backend* be, entry* e, char** names, int admin);
}

#endif
