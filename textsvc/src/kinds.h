/*
 * kinds.h - the registry of converter kinds.
 *
 * Each kind that has converters of its own has one row: its table check
 * (run when a table of that kind is loaded) and its four converters. A kind
 * without a row is converted by the pass-through family and its table is
 * never read. Adding a kind means adding its row in
 * kinds.cpp; nothing else dispatches on the kind number.
 */
#ifndef TEXTSVC_SRC_KINDS_H
#define TEXTSVC_SRC_KINDS_H

#include <cstdint>

#include "textsvc/include/tis_converters.h"

namespace tis {

using ToUcs2Fn = int (*)(tis_cs_t, tis_bytes_in, const unsigned char *, tis_units_out,
                         tis_wchar_t *);
using FromUcs2Fn = int (*)(tis_cs_t, tis_units_in, const tis_wchar_t *, tis_bytes_out,
                           unsigned char *);
using BytesFn = int (*)(tis_cs_t, tis_bytes_in, const unsigned char *, tis_bytes_out,
                        unsigned char *);
// True when every offset and index the kind's converters can reach lies
// inside the image of size bytes (size is at least the header size).
using TableCheckFn = bool (*)(const unsigned char *table, uint32_t size);

struct KindOps {
  uint16_t kind;
  TableCheckFn check;
  ToUcs2Fn to_ucs2;
  FromUcs2Fn from_ucs2;
  BytesFn to_utf8;
  BytesFn from_utf8;
};

// The row of a kind; the pass-through row for kinds without one.
const KindOps &kind_ops(uint16_t kind);

// The ASCII-compatible kinds: a byte below 0x80 always stands for itself.
inline bool ascii_kind(uint16_t kind) {
  return kind == TIS_KIND_ASCII_SBCS || kind == TIS_KIND_ASCII_DBCS ||
         kind == TIS_KIND_ASCII_MBCS || kind == TIS_KIND_UTF8 || kind == TIS_KIND_GB18030;
}

// Table checks of the table kinds (table_check.cpp; kind 8 shares the
// single-byte check, kind 10 has table_check_gb18030.cpp).
bool check_sbcs_table(const unsigned char *table, uint32_t size);
bool check_dbcs_table(const unsigned char *table, uint32_t size);
bool check_mbcs_table(const unsigned char *table, uint32_t size);
bool check_ebcdic_dbcs_table(const unsigned char *table, uint32_t size);
bool check_gb18030_table(const unsigned char *table, uint32_t size);

} // namespace tis

#endif
