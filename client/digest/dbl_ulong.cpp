// dbl_ulong.cpp - 64-bit counts kept as two 32-bit words (high word first),
// the form in which MD5 callers pass message lengths in bits.
#include "client/include/digest.h"

#include <cstdint>

namespace {
inline uint64_t get(const dbl_ulong v) { return uint64_t(v[0]) << 32 | v[1]; }
inline void put(dbl_ulong v, uint64_t x) {
  v[0] = static_cast<unsigned int>(x >> 32);
  v[1] = static_cast<unsigned int>(x);
}
} // namespace

extern "C" {

void add_dbl_ulong(dbl_ulong count, const dbl_ulong addend) { put(count, get(count) + get(addend)); }

void sub_dbl_ulong(dbl_ulong count, const dbl_ulong subtrahend) {
  put(count, get(count) - get(subtrahend));
}

int cmp_ge_dbl_ulong(const dbl_ulong a, const dbl_ulong b) { return get(a) >= get(b) ? 1 : 0; }

void shift_left_dbl_ulong(dbl_ulong count, int n) {
  if (n <= 0)
    return;
  put(count, n >= 64 ? 0 : get(count) << n);
}

} // extern "C"
