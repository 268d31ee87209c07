/*
 * conv_ascii_tables.cpp - table converters of the ASCII-based code sets:
 * single-byte (kind 1), double-byte (kind 2) and multi-byte byte-trie
 * (kind 3), each in four directions.
 *
 * Bytes and values below 0x80 never reach the table (the loops copy them).
 * The tables were checked when loaded (table_check.cpp), so every row, node
 * and prefix index read here lies inside the image. Tables hold UCS-2
 * values only: a supplementary character read from UTF-8 has no mapping and
 * becomes one "?".
 */
#include <cstring>

#include "textsvc/src/conv_loops.h"
#include "textsvc/src/table_layout.h"

using namespace tis;
using namespace tis::layout;

namespace {

struct SbcsDecoder {
  static int read(tis_cs_t cs, const unsigned char *p, const unsigned char *, uint32_t *v) {
    *v = value_or_bad(to_ucs(cs->table, *p));
    return 1;
  }
};

struct SbcsEncoder {
  static int put(tis_cs_t cs, uint32_t u, unsigned char *o, const unsigned char *) {
    const int b = u >= 0xFFFF ? -1 : sbcs_from_ucs(cs->table, u);
    if (b < 0) return put_substitute(cs, o);
    *o = static_cast<unsigned char>(b);
    return 1;
  }
};

struct DbcsDecoder {
  static int read(tis_cs_t cs, const unsigned char *p, const unsigned char *end, uint32_t *v) {
    const unsigned char *t = cs->table;
    switch (char_length(t, *p)) {
    case 1:
      *v = value_or_bad(be16(row16(t, to_ucs(t, 0)) + 2 * *p));
      return 1;
    case 2:
      if (end - p < 2) return 0;
      *v = value_or_bad(be16(row16(t, to_ucs(t, *p)) + 2 * p[1]));
      return 2;
    default:
      *v = kBadChar;
      return 1;
    }
  }
};

struct DbcsEncoder {
  static int put(tis_cs_t cs, uint32_t u, unsigned char *o, const unsigned char *end) {
    const unsigned char *t = cs->table;
    if (u > 0xFFFF) return put_substitute(cs, o);
    const uint16_t code = be16(row16(t, from_row(t, u >> 8)) + 2 * (u & 0xFF));
    if (code == kNone) return put_substitute(cs, o);
    if (code < 0x100) {
      *o = static_cast<unsigned char>(code);
      return 1;
    }
    if (end - o < 2) return 0;
    o[0] = static_cast<unsigned char>(code >> 8);
    o[1] = static_cast<unsigned char>(code);
    return 2;
  }
};

struct MbcsDecoder {
  static int read(tis_cs_t cs, const unsigned char *p, const unsigned char *end, uint32_t *v) {
    const unsigned char *t = cs->table;
    const unsigned n = char_length(t, *p);
    if (n == kMbcsInvalidLead) {
      *v = kBadChar;
      return 1;
    }
    if (n <= 1) {
      *v = value_or_bad(to_ucs(t, *p));
      return 1;
    }
    if (end - p < static_cast<ptrdiff_t>(n)) return 0;
    // Walk the trie; the last step yields the value. A byte outside a node's
    // range ends the walk, but the whole declared length is consumed.
    uint32_t node = to_ucs(t, *p);
    for (unsigned i = 1; i < n && node != kNone; ++i) {
      const unsigned char *nd = row16(t, node);
      const unsigned first = be16(nd + 2), c = p[i];
      node = c < first || c - first >= be16(nd) ? kNone : be16(nd + 4 + 2 * (c - first));
    }
    *v = value_or_bad(static_cast<uint16_t>(node));
    return static_cast<int>(n);
  }
};

struct MbcsEncoder {
  static int put(tis_cs_t cs, uint32_t u, unsigned char *o, const unsigned char *end) {
    const unsigned char *t = cs->table;
    if (u > 0xFFFF) return put_substitute(cs, o);
    const unsigned char *e = row16(t, from_row(t, u >> 8)) + 4 * (u & 0xFF);
    const uint16_t prefix = be16(e), code = be16(e + 2);
    if (code < 0x100) {
      *o = static_cast<unsigned char>(code);
      return 1;
    }
    if (prefix == kNone) return put_substitute(cs, o);
    const unsigned char *rec = t + section(t) + 16u * prefix;
    const unsigned plen = be16(rec + kMaxPrefix);
    if (end - o < static_cast<ptrdiff_t>(plen + 2)) return 0;
    std::memcpy(o, rec, plen);
    o[plen] = static_cast<unsigned char>(code >> 8);
    o[plen + 1] = static_cast<unsigned char>(code);
    return static_cast<int>(plen + 2);
  }
};

} // namespace

TIS_DEFINE_CONVERTERS(ascii_sbcs, SbcsDecoder, SbcsEncoder, Ucs2UnitSource, true)
TIS_DEFINE_CONVERTERS(ascii_dbcs, DbcsDecoder, DbcsEncoder, Ucs2UnitSource, true)
TIS_DEFINE_CONVERTERS(ascii_mbcs, MbcsDecoder, MbcsEncoder, Ucs2UnitSource, true)
