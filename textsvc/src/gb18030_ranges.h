/*
 * gb18030_ranges.h - the range lists of a GB18030 table and their look-up.
 *
 * The section at G (header field 0x26) holds two lists, from-UCS and
 * to-UCS, each with a page index (one record number per block of 512
 * codes), its range records (first, last, kind, value; sorted, ended by a
 * record whose first code is 0xFFFF) and a value array. Positions count
 * 16-bit units from G + 32. The table check (table_check_gb18030.cpp)
 * makes sure every walk the look-up can take ends at the end record inside
 * the image.
 */
#ifndef TEXTSVC_SRC_GB18030_RANGES_H
#define TEXTSVC_SRC_GB18030_RANGES_H

#include <cstdint>

#include "textsvc/src/table_layout.h"

namespace tis::gb {

constexpr uint32_t kFromUcs = 0, kToUcs = 16; // list offsets in the section
constexpr uint16_t kEndOfList = 0xFFFF;
constexpr unsigned kPages = 128;

struct List {
  const unsigned char *units; // G + 32
  uint32_t records, pages, values;
};

inline uint32_t section_offset(const unsigned char *t) { return layout::be16(t + layout::kGbSection); }

inline List list(const unsigned char *t, uint32_t which) {
  const unsigned char *s = t + section_offset(t);
  return {s + 32, layout::be32(s + which), layout::be32(s + which + 4),
          layout::be32(s + which + 8)};
}

inline uint16_t unit(const List &l, uint64_t pos) { return layout::be16(l.units + 2 * pos); }

struct Hit {
  bool found;     // a record holds the code
  bool computed;  // its kind gave a result (kinds 1 and 2)
  uint16_t result;
  uint16_t first, value; // of the record
};

// Looks code (below 0x10000) up in a list.
inline Hit lookup(const List &l, uint32_t code) {
  uint32_t k = unit(l, l.pages + (code >> 9));
  for (;; ++k) {
    const uint64_t r = l.records + 4ull * k;
    const uint16_t first = unit(l, r);
    if (first == kEndOfList || code < first) return {false, false, 0, 0, 0};
    if (code > unit(l, r + 1)) continue;
    const uint16_t kind = unit(l, r + 2), value = unit(l, r + 3);
    if (kind == 1) return {true, true, unit(l, l.values + value + (code - first)), first, value};
    if (kind == 2) return {true, true, static_cast<uint16_t>(code - first + value), first, value};
    return {true, false, 0, first, value};
  }
}

} // namespace tis::gb

#endif
