// backend_slots.h - the function slots of _Backend and of its replication
// hook record: host slot, label and place in the record, in record order,
// with the names of the in-process entry points the offline programs bind
// directly ("rdbm": the relational store, "ldcf": the host's schema back
// end, hooks: the replication change writers).
#ifndef WEV_OFFLINE_HOSTRT_BACKEND_SLOTS_H
#define WEV_OFFLINE_HOSTRT_BACKEND_SLOTS_H

#include <cstddef>

#include "platform/host/include/slap_backend.h"

namespace hostrt {

struct SlotInfo {
  int hostSlot;
  const char* label;
  size_t offset;          // of the function pointer in its record
  const char* rdbmName;   // null: left empty
  const char* ldcfName;
};

extern const SlotInfo kBackendSlots[60];
extern const SlotInfo kReplSlots[22];

// The order in which the registry binding looks the slots up.
extern const int kBackendLookupOrder[60];
extern const int kReplLookupOrder[22];

const SlotInfo* backendSlot(int hostSlot);
const SlotInfo* replSlot(int hostSlot);

inline void** slotIn(void* record, const SlotInfo& s) {
  return reinterpret_cast<void**>(static_cast<char*>(record) + s.offset);
}

}  // namespace hostrt

#endif
