// mi_internal.h - what the bulk loader's source files share among
// themselves: debug lines, the catalog, the per-type loader fields.
#ifndef WEV_OFFLINE_MASSIMPORT_MI_INTERNAL_H
#define WEV_OFFLINE_MASSIMPORT_MI_INTERNAL_H

#include <stdint.h>

#include "offline/massimport/include/massimport.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

#define MI_TRACE(...) PrintDebug(LDAP_DEBUG_LEVEL_TRACE, __VA_ARGS__)
#define MI_ERROR(...) PrintDebug(LDAP_DEBUG_LEVEL_ERROR, __VA_ARGS__)


// Out of memory while entries are built ends the run.
[[noreturn]] void mi_no_memory();

// The two loader fields of an attribute type's schema record: its load
// status and its open load file.
inline int mi_status(const asyntaxinfo* info) {
  return static_cast<int>(reinterpret_cast<intptr_t>(info->asi_loader[0]));
}
inline void mi_set_status(asyntaxinfo* info, int status) {
  info->asi_loader[0] = reinterpret_cast<void*>(static_cast<intptr_t>(status));
}
inline FILE* mi_file(const asyntaxinfo* info) { return static_cast<FILE*>(info->asi_loader[1]); }
inline void mi_set_file(asyntaxinfo* info, FILE* fp) { info->asi_loader[1] = fp; }

// A table name of the SQL texts: a plain name, or two joined by a point.
bool mi_plain_table(const char* t);

// Writes a row; fewer than one character: message 7 with the load
// directory and 82.
int mi_row_written(bulk_info* b, int written);

// Opens the slot's system load file when it is closed; 1 when it cannot.
int mi_open_slot(bulk_info* b, FILE** slot, const char* name);

// DNs given more than once: every DN of the first pass, then the second
// pass's test (true: an entry of that DN was written already) and mark.
void mi_dups_add(bulk_info* b, const char* ndn);
void mi_dups_settle(bulk_info* b);
bool mi_dups_parsed(bulk_info* b, const char* ndn);
void mi_dups_mark(bulk_info* b, const char* ndn);
void mi_dups_free(bulk_info* b);

#endif
