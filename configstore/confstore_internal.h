// confstore_internal.h - trace identifiers and debug records of the
// configuration back end, and the connection and operation records it
// reads.
#ifndef WEV_CONFSTORE_INTERNAL_H
#define WEV_CONFSTORE_INTERNAL_H

#include "configstore/include/confstore.h"
#include "offline/include/host_connection.h"
#include "store/core/include/host_operation.h"
#include "trace/include/traceapi.h"

namespace confstore {

inline constexpr unsigned long kDebugEvents = 0x4000000UL;
inline constexpr unsigned long kDebugWord = 0x03400000UL;
inline constexpr unsigned long kLevelStartup = 0xC80D0000UL;
inline constexpr unsigned long kLevelError = 0xC8110000UL;
inline constexpr unsigned long kLevelClose = 0xC8030000UL;
inline constexpr unsigned long kLevelInfo = 0xC8010000UL;

// Traced scopes: exit kind 43, entry mask 0x10000.
template <unsigned long Id>
using Scope = ldtr_function_local<Id, 43, 0x10000>;

// Writes the entry record with the parameter block ("pb=0x%p").
inline void tracePb(unsigned long id, const void* pb) {
  if (trcEventsOn(0x10000)) ldtr_formater_local(id, 0x032A0000UL, nullptr)("pb=0x%p", pb);
}

// The normalised forms the visibility and delete rules compare with.
inline constexpr const char kConfigurationDn[] = "CN=CONFIGURATION";
inline constexpr const char kAdminGroupDn[] = "CN=ADMINGROUP,CN=CONFIGURATION";

// The back end's private block, or null while be_private still holds the
// host's start-up record (initialisation failed or has not run).
configinfo* infoOf(const _Backend* be);
// After close: the block is no longer served (its memory stays).
void forgetInfo(const configinfo* ci);

// The password-syntax attributes of the configuration: never in a debug
// record.
bool isPasswordAttribute(const char* name);

}  // namespace confstore

#define CFS_DEBUG(id, level, ...)                                                           \
  do {                                                                                      \
    if (trcEventsOn(confstore::kDebugEvents))                                               \
      ldtr_formater_local((id), confstore::kDebugWord, nullptr).debug((level), __VA_ARGS__); \
  } while (0)

#endif
