// The parameter block: typed slots (int slots read into an int on a
// 64-bit build), the read cursor, unset slots and null blocks, and the
// global block.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "platform/host/include/plugapi.h"

namespace {

struct Block {
  slapi_pblock* pb = slapi_pblock_new();
  ~Block() { slapi_pblock_destroy(pb); }
};

TEST(PBlock, IntSlotsAreReadIntoAnInt) {
  Block b;
  ASSERT_NE(b.pb, nullptr);
  // Every int slot of the table: set from an int*, read into the low four
  // bytes of a guarded buffer whose other bytes stay as they were.
  const int slots[] = {SLAPI_PLUGIN_ARGC, SLAPI_PLUGIN_INTOP_RESULT, SLAPI_NENTRIES,
                       SLAPI_CONFIG_LINENO, SLAPI_CONFIG_ARGC, SLAPI_CONFIG_PHASE,
                       SLAPI_CONFIG_FURTHER, SLAPI_BIND_METHOD, SLAPI_MODRDN_DELOLDRDN,
                       SLAPI_SEARCH_SCOPE, SLAPI_SEARCH_DEREF, SLAPI_SEARCH_SIZELIMIT,
                       SLAPI_SEARCH_TIMELIMIT, SLAPI_SEARCH_ATTRSONLY, SLAPI_ABANDON_MSGID,
                       SLAPI_PROXY_NOWAIT, SLAPI_BROADCAST_BE, SLAPI_EXT_OP_RESULT,
                       SLAPI_MANAGEDSAIT, SLAPI_GLOBAL_EVENTS_ON, SLAPI_GLOBAL_MAX_REGISTRATIONS,
                       SLAPI_GLOBAL_MAX_PER_CONNECTION, SLAPI_CL_MAX_ENTRIES, SLAPI_CL_MAX_AGE};
  int n = 0;
  for (int slot : slots) {
    EXPECT_EQ(slapi_pblock_slot_is_int(slot), 1) << slot;
    int v = -1000 - n++;
    ASSERT_EQ(slapi_pblock_set(b.pb, slot, &v), 0);
    v = 7;  // the block holds a copy, not the address
    struct {
      int value;
      int guard;
    } out = {0, 0x5a5a5a5a};
    ASSERT_EQ(slapi_pblock_get(b.pb, slot, &out.value), 0);
    EXPECT_EQ(out.value, -1000 - (n - 1)) << slot;
    EXPECT_EQ(out.guard, 0x5a5a5a5a) << slot;
    int viaInt = 0;
    EXPECT_EQ(slapi_pblock_get_int(b.pb, slot, &viaInt), 0);
    EXPECT_EQ(viaInt, out.value);
  }
  // An int slot refuses a null int*, and a failed set changes nothing.
  EXPECT_NE(slapi_pblock_set(b.pb, SLAPI_SEARCH_SCOPE, nullptr), 0);
  int scope = 0;
  EXPECT_EQ(slapi_pblock_get(b.pb, SLAPI_SEARCH_SCOPE, &scope), 0);
  EXPECT_EQ(scope, -1000 - 9);
}

TEST(PBlock, PointerAndUnknownSlotsHoldThePointer) {
  Block b;
  char text[] = "cn=x";
  void* far = reinterpret_cast<void*>(uintptr_t{0x123456789abcULL});
  EXPECT_EQ(slapi_pblock_slot_is_int(SLAPI_TARGET_DN), 0);
  EXPECT_EQ(slapi_pblock_slot_is_int(-12345), 0);
  ASSERT_EQ(slapi_pblock_set(b.pb, SLAPI_TARGET_DN, text), 0);
  ASSERT_EQ(slapi_pblock_set(b.pb, -12345, far), 0);
  ASSERT_EQ(slapi_pblock_set(b.pb, SLAPI_SEARCH_FILTER, nullptr), 0);  // set to null
  char* dn = nullptr;
  void* got = nullptr;
  void* filt = &got;
  EXPECT_EQ(slapi_pblock_get(b.pb, SLAPI_TARGET_DN, &dn), 0);
  EXPECT_EQ(dn, text);
  EXPECT_EQ(slapi_pblock_get(b.pb, -12345, &got), 0);
  EXPECT_EQ(got, far);
  EXPECT_EQ(slapi_pblock_get(b.pb, SLAPI_SEARCH_FILTER, &filt), 0);
  EXPECT_EQ(filt, nullptr);
  int notInt = 0;
  EXPECT_NE(slapi_pblock_get_int(b.pb, SLAPI_TARGET_DN, &notInt), 0);
}

TEST(PBlock, CursorOrderAndReplacement) {
  Block b;
  // Written in the order a back end reads them; then read in that order,
  // out of order, and again, always giving each slot's own value.
  const int slots[] = {SLAPI_BACKEND, SLAPI_CONNECTION, SLAPI_OPERATION, SLAPI_TARGET_DN,
                       SLAPI_SEARCH_FILTER, SLAPI_SEARCH_STRFILTER, SLAPI_SEARCH_ATTRS};
  static char values[7];
  for (int i = 0; i < 7; ++i) ASSERT_EQ(slapi_pblock_set(b.pb, slots[i], &values[i]), 0);
  auto check = [&](int i) {
    void* v = nullptr;
    ASSERT_EQ(slapi_pblock_get(b.pb, slots[i], &v), 0);
    EXPECT_EQ(v, &values[i]) << slots[i];
  };
  for (int i = 0; i < 7; ++i) check(i);
  for (int i : {3, 0, 6, 4, 5, 1, 2, 2, 2}) check(i);
  // Replacing a value keeps its place and leaves the others.
  static char other;
  ASSERT_EQ(slapi_pblock_set(b.pb, SLAPI_OPERATION, &other), 0);
  void* v = nullptr;
  ASSERT_EQ(slapi_pblock_get(b.pb, SLAPI_OPERATION, &v), 0);
  EXPECT_EQ(v, &other);
  for (int i : {0, 1, 3, 4, 5, 6}) check(i);
  // Deleting one keeps the cursor on the rest.
  ASSERT_EQ(slapi_pblock_delete(b.pb, SLAPI_CONNECTION), 0);
  EXPECT_NE(slapi_pblock_get(b.pb, SLAPI_CONNECTION, &v), 0);
  EXPECT_NE(slapi_pblock_delete(b.pb, SLAPI_CONNECTION), 0);
  for (int i : {0, 3, 4, 5, 6}) check(i);
}

TEST(PBlock, UnsetSlotAndNullBlock) {
  Block b;
  void* keep = &b;
  int ikeep = 42;
  EXPECT_NE(slapi_pblock_get(b.pb, SLAPI_TARGET_DN, &keep), 0);
  EXPECT_EQ(keep, &b);  // untouched
  EXPECT_NE(slapi_pblock_get(b.pb, SLAPI_NENTRIES, &ikeep), 0);
  EXPECT_EQ(ikeep, 42);
  EXPECT_NE(slapi_pblock_get_int(b.pb, SLAPI_NENTRIES, &ikeep), 0);
  EXPECT_NE(slapi_pblock_get(b.pb, SLAPI_TARGET_DN, nullptr), 0);
  EXPECT_NE(slapi_pblock_get(nullptr, SLAPI_TARGET_DN, &keep), 0);
  EXPECT_NE(slapi_pblock_set(nullptr, SLAPI_TARGET_DN, keep), 0);
  EXPECT_NE(slapi_pblock_get_int(nullptr, SLAPI_NENTRIES, &ikeep), 0);
  EXPECT_NE(slapi_pblock_delete(nullptr, SLAPI_NENTRIES), 0);
  slapi_pblock_destroy(nullptr);
}

TEST(PBlock, GlobalBlock) {
  slapi_pblock* g = getGlobalPBlock();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(getGlobalPBlock(), g);
  int on = 1;
  ASSERT_EQ(slapi_pblock_set(g, SLAPI_GLOBAL_EVENTS_ON, &on), 0);
  slapi_pblock* mine = slapi_pblock_new();
  setGlobalPBlock(mine);
  EXPECT_EQ(getGlobalPBlock(), mine);
  EXPECT_NE(slapi_pblock_get_int(mine, SLAPI_GLOBAL_EVENTS_ON, &on), 0);
  setGlobalPBlock(g);
  slapi_pblock_destroy(mine);
  EXPECT_EQ(slapi_pblock_get_int(getGlobalPBlock(), SLAPI_GLOBAL_EVENTS_ON, &on), 0);
  EXPECT_EQ(on, 1);
}

}  // namespace
