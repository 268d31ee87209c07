// cfg_common.h - what the settings readers share: catalog messages (also
// named in the debug output, so that a run can be followed without the
// catalogs), the one-entry search and the attribute walk over the cfg_
// interface, and the configuration back end's private record.
#ifndef WEV_OFFLINE_HOSTRT_CFG_COMMON_H
#define WEV_OFFLINE_HOSTRT_CFG_COMMON_H

#include <functional>
#include <initializer_list>

#include "offline/include/hostrt.h"
#include "support/include/debuglog.h"

#define HRT_TRACE(...) PrintDebug(LDAP_DEBUG_LEVEL_TRACE, __VA_ARGS__)
#define HRT_ERROR(...) PrintDebug(LDAP_DEBUG_LEVEL_ERROR, __VA_ARGS__)

namespace hostrt {

// Catalog message catalog/number of a class with up to two text inserts.
void message(int catalog, int msgclass, int number, const char* a = nullptr,
             const char* b = nullptr);
void messageInt(int catalog, int msgclass, int number, int value);

// The first entry of a search and its DN. 0 (entry and dn set), the
// search's code (32 when the base is missing, also for an empty result),
// 90 when the entry has no DN. *result is to be freed with cfg_msgfree
// also on failure.
int searchEntry(_CFG* h, const char* base, int scope, const char* filter, char** attrs,
                CFGMessage** result, CFGMessage** entry, char** dn);

// Calls fn(name, values) for every attribute of the entry in the file's
// order; values is null for an attribute without values (fn decides). A
// cfg_ error while taking a name or values gives 1. The walk stops after
// the first non-zero result, which is returned.
using AttrFn = std::function<int(const char* name, char** values)>;
int walkAttributes(_CFG* h, CFGMessage* entry, const AttrFn& fn);

// One base-scope entry read with the shared pattern of the small readers:
// a missing entry is 0 with nothing done; a failure prints message 0/101
// with reportDn and calls cfg_perror.
int readOneEntry(_CFG* h, const char* base, const char* filter, const char* reportDn,
                 const AttrFn& fn);

// Calls fn(entry, dn) for every entry of a subtree search in result order
// while it returns 0. 32 when the search gives no entries (also when it
// fails), 90 for an entry without DN, else fn's first non-zero result.
using EntryFn = std::function<int(CFGMessage* entry, const char* dn)>;
int forEachEntry(_CFG* h, const char* base, const EntryFn& fn);

bool isAttr(const char* name, const char* wanted);
// true when every value is one of the allowed object classes (any case);
// otherwise the debug output gets the refusal for that subtree.
bool onlyObjectClasses(char** values, std::initializer_list<const char*> allowed,
                       const char* subtree);
// Clears and frees a secret (null is fine).
void freeSecret(char* secret);
bool isTrue(const char* value);

// Private record of the configuration back end.
struct ConfigPrivate {
  char* configFile;
  void* keyData;
};

}  // namespace hostrt

#endif
