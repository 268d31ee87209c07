// The parameter block: an ordered list of (slot, value) with a read cursor.
#include <stdlib.h>

#include <mutex>
#include <new>
#include <vector>

#include "platform/host/include/plugapi.h"

namespace {

// The int slots; every other slot holds a pointer.
const int kIntSlots[] = {
    SLAPI_PLUGIN_ARGC,     SLAPI_PLUGIN_INTOP_RESULT, SLAPI_NENTRIES,
    SLAPI_CONFIG_LINENO,   SLAPI_CONFIG_ARGC,         SLAPI_CONFIG_PHASE,
    SLAPI_CONFIG_FURTHER,  SLAPI_BIND_METHOD,         SLAPI_BIND_SASL_VERIFIED,         SLAPI_MODRDN_DELOLDRDN,
    SLAPI_SEARCH_SCOPE,    SLAPI_SEARCH_DEREF,        SLAPI_SEARCH_SIZELIMIT,
    SLAPI_SEARCH_TIMELIMIT, SLAPI_SEARCH_ATTRSONLY,   SLAPI_ABANDON_MSGID,
    SLAPI_PROXY_NOWAIT,    SLAPI_BROADCAST_BE,        SLAPI_EXT_OP_RESULT,
    SLAPI_MANAGEDSAIT,     SLAPI_GLOBAL_EVENTS_ON,    SLAPI_GLOBAL_MAX_REGISTRATIONS,
    SLAPI_GLOBAL_MAX_PER_CONNECTION, SLAPI_CL_MAX_ENTRIES, SLAPI_CL_MAX_AGE,
};

// is_int says which union member is valid; slapi_pblock_set derives it from the slot number alone,
// so a slot keeps one kind for its whole life.
struct Item {
  int slot;
  bool is_int;
  union {
    void* p;
    int i;
  } v;
};

slapi_pblock* g_global_pb = nullptr;
std::mutex g_global_mutex;

}  // namespace

struct slapi_pblock {
  std::vector<Item> items;
  // Only a hint for find: a successful get leaves it one past the item read. It may equal or
  // exceed the item count, so find checks the bound before using it.
  size_t cursor = 0;

  // The index of slot, trying the cursor first; items.size() when unset.
  size_t find(int slot) {
    // Slots read in the order they were first set hit here each time: after reading item 0 the
    // cursor is 1, and the next get finds item 1 without a scan.
    if (cursor < items.size() && items[cursor].slot == slot) return cursor;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].slot == slot) return i;
    return items.size();
  }
};

extern "C" {

int slapi_pblock_slot_is_int(int slot) {
  for (int s : kIntSlots)
    if (s == slot) return 1;
  return 0;
}

slapi_pblock* slapi_pblock_new(void) { return new (std::nothrow) slapi_pblock; }

void slapi_pblock_destroy(slapi_pblock* pb) {
  if (!pb) return;
  {
    std::lock_guard<std::mutex> lock(g_global_mutex);
    if (pb == g_global_pb) g_global_pb = nullptr;
  }
  delete pb;
}

// out must point to an int for the slots in kIntSlots and to a pointer for the others. On failure
// it is left untouched, so callers initialise their variable first.
int slapi_pblock_get(slapi_pblock* pb, int slot, void* out) {
  if (!pb || !out) return -1;
  size_t i = pb->find(slot);
  if (i == pb->items.size()) return -1;
  const Item& it = pb->items[i];
  if (it.is_int)
    *static_cast<int*>(out) = it.v.i;
  else
    *static_cast<void**>(out) = it.v.p;
  pb->cursor = i + 1;
  return 0;
}

int slapi_pblock_get_int(slapi_pblock* pb, int slot, int* out) {
  if (!pb || !out) return -1;
  size_t i = pb->find(slot);
  if (i == pb->items.size() || !pb->items[i].is_int) return -1;
  *out = pb->items[i].v.i;
  pb->cursor = i + 1;
  return 0;
}

int slapi_pblock_set(slapi_pblock* pb, int slot, void* value) {
  if (!pb) return -1;
  Item it{};
  it.slot = slot;
  it.is_int = slapi_pblock_slot_is_int(slot) != 0;
  if (it.is_int) {
    // Int values come in by address and are copied, so the caller's variable may go away
    // afterwards. A pointer slot does accept null: it then counts as set, and get returns 0 with a
    // null value.
    if (!value) return -1;
    it.v.i = *static_cast<int*>(value);
  } else {
    it.v.p = value;
  }
  size_t i = pb->find(slot);
  if (i < pb->items.size()) {
    // Replacing keeps the item's place in the order and does not free the old pointer, which stays
    // with whoever owns it.
    pb->items[i] = it;
    return 0;
  }
  try {
    pb->items.push_back(it);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int slapi_pblock_delete(slapi_pblock* pb, int slot) {
  if (!pb) return -1;
  size_t i = pb->find(slot);
  if (i == pb->items.size()) return -1;
  pb->items.erase(pb->items.begin() + static_cast<long>(i));
  // Later items move down by one, so a cursor of 3 becomes 2 when item 1 is erased and still names
  // the same item.
  if (pb->cursor > i) --pb->cursor;
  return 0;
}

slapi_pblock* getGlobalPBlock(void) {
  std::lock_guard<std::mutex> lock(g_global_mutex);
  if (!g_global_pb) g_global_pb = slapi_pblock_new();
  return g_global_pb;
}

void setGlobalPBlock(slapi_pblock* pb) {
  std::lock_guard<std::mutex> lock(g_global_mutex);
  g_global_pb = pb;
}

}  // extern "C"
