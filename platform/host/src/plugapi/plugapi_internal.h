// What the parts of libplugapi share among themselves.
#ifndef WEV_HOST_PLUGAPI_INTERNAL_H
#define WEV_HOST_PLUGAPI_INTERNAL_H

#include <mutex>

#include "platform/host/include/plugapi.h"

namespace plugapi {

// Guards the plug-in chains of every back end and the audit chain.
std::mutex& registry_mutex();

// A new copy of e keeping the attributes a search asked for: attrs null,
// empty of names or holding "*" keeps every attribute; denied names are
// dropped; attrsonly keeps types without values. Null for no memory.
entry* select_entry_copy(const entry* e, char** attrs, int attrsonly, char** denied);

// An internal add (as slapi_add_internal) on be instead of the back end
// routing finds (null: routing).
slapi_pblock* add_internal_to(_Backend* be, const char* dn, LDAPMod** mods, LDAPControl** ctrls);

}  // namespace plugapi

#endif  // WEV_HOST_PLUGAPI_INTERNAL_H
