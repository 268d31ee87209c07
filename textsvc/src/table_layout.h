/*
 * table_layout.h - offsets of the conversion-table file format and the
 * big-endian accessors the converters read it with.
 *
 * A table file is a fixed 0x6E0-byte header with per-byte tables, followed by
 * mapping sections whose layout depends on the converter kind. All numbers
 * are big-endian; the image is used in place. Row, node and prefix indexes
 * count from the mapping-section offset S in units of 4 (rows, trie nodes)
 * or 16 bytes (prefix records). The loader checks every index a converter
 * can reach before a handle gets the image, so the converters index freely.
 */
#ifndef TEXTSVC_SRC_TABLE_LAYOUT_H
#define TEXTSVC_SRC_TABLE_LAYOUT_H

#include <cstdint>

namespace tis::layout {

constexpr uint32_t kSection = 0x00;     // 4: offset S of the mapping section
constexpr uint32_t kMagic = 0x08;       // 3: "ucv"
constexpr uint32_t kName = 0x10;        // code-set name, NUL-terminated
constexpr uint32_t kGbSection = 0x26;   // 2: GB18030 section offset
constexpr uint32_t kKind = 0x30;        // 2: converter kind
constexpr uint32_t kEncoding = 0x32;    // 2: 0x1100 forces kind 8
constexpr uint32_t kSubSourceField = 0x3A;   // 2: UCS-2 value that maps to the substitution byte
constexpr uint32_t kSubByteField = 0x3C;     // 1: substitution byte of single-byte tables
constexpr uint32_t kFromIndex = 0xE0;   // 256 x 2: from-UCS row index by high byte
constexpr uint32_t kToUcs = 0x2E0;      // 256 x 2: to-UCS table by byte
constexpr uint32_t kLength = 0x4E0;     // 256 x 1: character length by lead byte
constexpr uint32_t kHeaderSize = 0x6E0; // smallest table; usual S
constexpr uint16_t kEbcdicEncoding = 0x1100;
constexpr uint16_t kNone = 0xFFFF;      // unmappable / invalid in every table
constexpr uint8_t kMbcsInvalidLead = 255;
constexpr unsigned kMaxPrefix = 14;     // bytes of a multi-byte prefix record

inline uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint32_t section(const unsigned char *t) { return be32(t + kSection); }
inline uint16_t to_ucs(const unsigned char *t, unsigned b) { return be16(t + kToUcs + 2 * b); }
inline uint16_t from_row(const unsigned char *t, unsigned high) {
  return be16(t + kFromIndex + 2 * high);
}
// Row (or node, trie level) r of the mapping section.
inline const unsigned char *row16(const unsigned char *t, unsigned r) {
  return t + section(t) + 4u * r;
}
// From-UCS byte of a single-byte table (kinds 1 and 8) for u below 0xFFFF;
// -1 when unmappable: the substitution byte is a real mapping only for its
// one source value.
inline int sbcs_from_ucs(const unsigned char *t, uint32_t u) {
  const unsigned char b = row16(t, from_row(t, u >> 8))[u & 0xFF];
  return b == t[kSubByteField] && u != be16(t + kSubSourceField) ? -1 : b;
}
inline uint8_t char_length(const unsigned char *t, unsigned b) { return t[kLength + b]; }

// The kind a table image is converted with.
inline uint16_t effective_kind(const unsigned char *t) {
  return be16(t + kEncoding) == kEbcdicEncoding ? 8 : be16(t + kKind);
}

} // namespace tis::layout

#endif
