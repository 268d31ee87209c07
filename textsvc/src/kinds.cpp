/*
 * kinds.cpp - the rows of the converter-kind registry (see kinds.h).
 */
#include "textsvc/src/kinds.h"

namespace tis {
namespace {

// Check for rows whose converters read no table: it accepts any image.
bool no_table_use(const unsigned char *, uint32_t) { return true; }

// Kept out of kKinds because it is the fallback row.
const KindOps kOs = {TIS_KIND_OS, no_table_use, os_to_ucs2_r, os_from_ucs2_r,
                     os_to_utf8_r, os_from_utf8_r};

// Both UTF-8 members have the same function type, so the compiler won't notice if they are
// swapped; keep to_utf8 before from_utf8. The UTF-8 row uses one function for both, as either
// direction is the same re-encoding.
const KindOps kKinds[] = {
    {TIS_KIND_ASCII_SBCS, check_sbcs_table, ascii_sbcs_to_ucs2_r, ascii_sbcs_from_ucs2_r,
     ascii_sbcs_to_utf8_r, ascii_sbcs_from_utf8_r},
    {TIS_KIND_ASCII_DBCS, check_dbcs_table, ascii_dbcs_to_ucs2_r, ascii_dbcs_from_ucs2_r,
     ascii_dbcs_to_utf8_r, ascii_dbcs_from_utf8_r},
    {TIS_KIND_ASCII_MBCS, check_mbcs_table, ascii_mbcs_to_ucs2_r, ascii_mbcs_from_ucs2_r,
     ascii_mbcs_to_utf8_r, ascii_mbcs_from_utf8_r},
    {TIS_KIND_EBCDIC_SBCS, check_sbcs_table, ebcdic_sbcs_to_ucs2_r, ebcdic_sbcs_from_ucs2_r,
     ebcdic_sbcs_to_utf8_r, ebcdic_sbcs_from_utf8_r},
    {TIS_KIND_EBCDIC_DBCS, check_ebcdic_dbcs_table, ebcdic_dbcs_to_ucs2_r,
     ebcdic_dbcs_from_ucs2_r, ebcdic_dbcs_to_utf8_r, ebcdic_dbcs_from_utf8_r},
    {TIS_KIND_GB18030, check_gb18030_table, ascii_gb18030_to_ucs2_r, ascii_gb18030_from_ucs2_r,
     ascii_gb18030_to_utf8_r, ascii_gb18030_from_utf8_r},
    {TIS_KIND_UTF8, no_table_use, utf8_to_ucs2_r, utf8_from_ucs2_r, utf8_to_utf8_r,
     utf8_to_utf8_r},
};

} // namespace

// The reference is to a static row and stays valid, so callers can use its converters without a
// null test.
const KindOps &kind_ops(uint16_t kind) {
  for (const KindOps &k : kKinds)
    if (k.kind == kind) return k;
  return kOs;
}

} // namespace tis
