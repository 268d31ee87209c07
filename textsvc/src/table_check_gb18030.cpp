/*
 * table_check_gb18030.cpp - checks the range lists of a GB18030 table
 * before any converter reads them: both lists' page indexes, records and
 * end records, and every value-array entry a record can name, lie inside
 * the image, and no page starts past its list's end record.
 */
#include "textsvc/src/gb18030_ranges.h"
#include "textsvc/src/kinds.h"

using namespace tis::layout;

namespace tis {
namespace {

bool list_ok(const unsigned char *t, uint32_t size, uint32_t which) {
  const uint64_t units_at = uint64_t(gb::section_offset(t)) + 32;
  auto fits = [&](uint64_t pos, uint64_t count) { return units_at + 2 * (pos + count) <= size; };
  const gb::List l = gb::list(t, which);
  if (!fits(l.pages, gb::kPages)) return false;
  uint64_t end = 0; // number of the end record
  for (;; ++end) {
    const uint64_t r = l.records + 4 * end;
    if (!fits(r, 4)) return false;
    const uint16_t first = gb::unit(l, r), last = gb::unit(l, r + 1);
    if (first == gb::kEndOfList) break;
    if (gb::unit(l, r + 2) == 1 && last >= first &&
        !fits(uint64_t(l.values) + gb::unit(l, r + 3), uint64_t(last - first) + 1))
      return false;
  }
  for (unsigned p = 0; p < gb::kPages; ++p)
    if (gb::unit(l, l.pages + p) > end) return false;
  return true;
}

} // namespace

bool check_gb18030_table(const unsigned char *t, uint32_t size) {
  const uint64_t g = gb::section_offset(t);
  if (g + 32 > size) return false;
  return list_ok(t, size, gb::kFromUcs) && list_ok(t, size, gb::kToUcs);
}

} // namespace tis
