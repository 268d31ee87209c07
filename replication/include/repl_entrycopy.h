/*
 * repl_entrycopy.h - a duplicated entry prepared to go to another server
 * as an add: inherited access-control and owner values taken out, and the
 * creator and modifier names and time stamps moved into the operation
 * whose operational-attribute control carries them. Only the copy is
 * changed.
 */
#ifndef WEV_REPLICATION_REPL_ENTRYCOPY_H
#define WEV_REPLICATION_REPL_ENTRYCOPY_H

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"

extern "C" {
// Removes the inherited access-control and owner values of the copy.
WEV_EXPORT void getExplicitACLs(entry* e);
// 0; 1 a null argument or one of the four attributes missing (the values
// copied so far released); 90 no memory.
WEV_EXPORT int getOpAttrsFromEntry(entry* e, Operation* op);
}

#endif
