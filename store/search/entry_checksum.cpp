// entry_checksum.cpp - the entry and operational checksums.
#include "store/search/include/entry_checksum.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "store/core/include/rdbm_debug.h"

namespace {

constexpr uint32_t kBase = 65521;
// The block length affects the result as well as the speed: UpdateAdler32 reduces its sums only at
// block ends, and a sum that has wrapped below zero reduces differently at another point.
constexpr unsigned long kBlock = 5552;

// Adds with end-around carry: 0xffffffff + 1 gives 0x100000000, whose carry folds back to 1. The
// fold cannot overflow again, and the order of the additions does not change the total.
uint32_t onesComplementAdd(uint32_t a, uint32_t b) {
  uint64_t s = static_cast<uint64_t>(a) + b;
  return static_cast<uint32_t>((s & 0xffffffffu) + (s >> 32));
}

// Continues the Adler state from the type's prefix, so equal values under different types normally
// add different amounts. Only the value's own length goes into bytes. Sum and xor are both
// independent of order, so reordering values leaves the totals alone.
void addValue(checksum_sums* s, uint32_t prefix, const char* v, unsigned long len) {
  uint32_t a = UpdateAdler32(prefix, reinterpret_cast<const unsigned char*>(v), len);
  ++s->values;
  s->bytes += len;
  s->sum = onesComplementAdd(s->sum, a);
  s->xr ^= a;
}

// The prefix of a type by name: its identifier from the schema.
int typePrefix(const char* type, uint32_t* prefix, const char* caller) {
  char* oid = type ? ldcf_api_attr_get_oid(type) : nullptr;
  if (!oid) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: ldcf_api_attr_get_oid() failed.\n", caller);
    return 1;
  }
  int rc = get_oid_checksum(oid, prefix);
  // The identifier string is owned here and is freed before rc is tested, so both outcomes release
  // it.
  free(oid);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: get_oid_checksum() failed rc=%d\n", caller, rc);
  return rc;
}

}  // namespace

uint32_t InitialAdler() { return 1; }

// The published algorithm, except that every byte counts as a signed
// 8-bit number: peers compute it the same way.
uint32_t UpdateAdler32(uint32_t adler, const unsigned char* bytes, unsigned long len) {
  uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
  while (len > 0) {
    unsigned long n = len < kBlock ? len : kBlock;
    len -= n;
    for (; n > 0; --n, ++bytes) {
      // A byte of 0x80 or more subtracts, and s1 may wrap modulo 2^32 before the reduction. From
      // state 1, the byte 0x80 gives 2^32 - 127, which reduces to 98, so the result is 0x00620062.
      s1 += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*bytes)));
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  return (s2 << 16) | s1;
}

// Hashes the identifier plus a colon, which marks where the value begins. Letters are folded
// first, so "CN" and "cn" both hash "cn:" and give 0x0242010C.
int get_oid_checksum(const char* oid, uint32_t* prefix) {
  if (!oid || !prefix) return 1;
  std::string text = oid;
  if (text.find_first_not_of("0123456789.") != std::string::npos)
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  text += ':';
  *prefix = UpdateAdler32(InitialAdler(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return 0;
}

int get_one_checksum_Attribute(checksum_sums* s, const char* type, const attr* a, const char* value, int valueLen) {
  uint32_t prefix = 0;
  if (int rc = typePrefix(type, &prefix, "get_one_checksum_Attribute")) return rc;
  // Counted once the prefix is known, even if the attribute turns out to have no values.
  ++s->attrs;
  if (!a) {
    // Without an attr the single value comes from the arguments; a negative length counts as zero
    // bytes.
    addValue(s, prefix, value ? value : "", valueLen >= 0 ? static_cast<unsigned long>(valueLen) : 0);
    return 0;
  }
  for (berval** v = a->a_vals; v && *v; ++v) addValue(s, prefix, (*v)->bv_val, (*v)->bv_len);
  return 0;
}

// The caller frees the result. One value "a" under the prefix 0x0242010C gives
// "1:1:1:03AF016D:03AF016D"; with a single value, sum and xor are equal.
char* checksum_text(const checksum_sums& s) {
  char* out = nullptr;
  if (asprintf(&out, "%lu:%d:%d:%.8X:%.8X", s.bytes, s.attrs, s.values, s.sum, s.xr) < 0) return nullptr;
  return out;
}

int get_entryCheckSum(entry* e) {
  if (!e) return 1;
  checksum_sums s{};
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    asyntaxinfo* info = ldcf_api_attr_get_info(a->a_type, 0);
    // The entry UUID is left to get_entryCheckSumOp; a type without syntax information is still
    // included here.
    if (info && info->asi_wellknown == ATTR_WK_ENTRYUUID) continue;
    if (int rc = get_one_checksum_Attribute(&s, a->a_type, a, nullptr, 0)) return rc;
  }
  char* text = checksum_text(s);
  if (!text) return 90;
  // The old text is replaced only once the new one exists, so a failure keeps the previous
  // checksum.
  free(e->e_checksum);
  e->e_checksum = text;
  return 0;
}

const char* const kChecksumAclTypes[] = {"aclpropagate", "ownerpropagate",     "entryowner",
                                         "aclentry",     "orv-filteraclentry", "orv-filteraclinherit",
                                         nullptr};

int get_entryCheckSumOp(entry* e, const attrstruct* aclValues, const op_checksum_state* st) {
  if (!e) return 1;
  // Cleared before any work, so unlike get_entryCheckSum a failure leaves null and not the old
  // text.
  free(e->e_op_checksum);
  e->e_op_checksum = nullptr;
  checksum_sums s{};
  const char* previous = nullptr;
  uint32_t prefix = 0;
  for (const attrstruct* n = aclValues; n; n = n->next) {
    if (!n->name || !n->value) continue;
    // Adjacent values of one type count as one attribute.
    if (!previous || strcasecmp(previous, n->name) != 0) {
      if (int rc = typePrefix(n->name, &prefix, "get_one_checksum_AttrStruct")) return rc;
      ++s.attrs;
      previous = n->name;
    }
    addValue(&s, prefix, n->value, strlen(n->value));
  }
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    asyntaxinfo* info = ldcf_api_attr_get_info(a->a_type, 0);
    if (!info || info->asi_wellknown != ATTR_WK_ENTRYUUID) continue;
    if (int rc = get_one_checksum_Attribute(&s, a->a_type, a, nullptr, 0)) return rc;
  }
  op_checksum_state none{};
  if (!st) st = &none;
  const struct {
    const char* type;
    const char* value;
    int len;
  } fixed[] = {
      {"creatorsname", st->creatorsname, st->creatorsname_len},
      {"createtimestamp", e->e_create_ts, -1},
      {"modifiersname", st->modifiersname, st->modifiersname_len},
      {"modifytimestamp", e->e_modify_ts, -1},
      {"pwdreset", st->pwdreset, -1},
      {"pwdchangedtime", st->pwdchangedtime, st->pwdchangedtime_len},
      {"orv-pwdaccountlocked", st->pwdaccountlocked, -1},
  };
  for (const auto& f : fixed) {
    // Absent values are skipped before the call, since get_one_checksum_Attribute would raise the
    // attribute count even for an empty one.
    if (!f.value || !*f.value) continue;
    // A negative length means the value is zero-terminated and is measured here.
    int len = f.len >= 0 ? f.len : static_cast<int>(strlen(f.value));
    if (len <= 0) continue;
    if (int rc = get_one_checksum_Attribute(&s, f.type, nullptr, f.value, len)) return rc;
  }
  char* text = checksum_text(s);
  if (!text) return 90;
  e->e_op_checksum = text;
  return 0;
}
