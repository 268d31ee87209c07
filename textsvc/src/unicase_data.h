/*
 * unicase_data.h - the built-in case tables (generated at build time by
 * tools/mkunidata.py into unicase_tables.cpp).
 *
 * A delta is added to a code point (16-bit arithmetic) to map it; 0 leaves
 * it unchanged. U+0000-U+01FF have a delta each in the 512-entry tables;
 * other code points are looked up in the range lists, which end with a
 * range whose first code point is 0.
 */
#ifndef TEXTSVC_SRC_UNICASE_DATA_H
#define TEXTSVC_SRC_UNICASE_DATA_H

#include <cstdint>

namespace tis {

struct UniCaseRange {
  uint16_t first, last;
  const int8_t *delta; // one per code point of [first, last]
};

extern const int8_t UniUpperTable[512];
extern const int8_t UniLowerTable[512];
extern const UniCaseRange UniUpperRange[];
extern const UniCaseRange UniLowerRange[];

} // namespace tis

#endif
