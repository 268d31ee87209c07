/*
 * unictype_data.h - the built-in character property tables (generated at
 * build time by tools/mkunidata.py into unictype_tables.cpp).
 *
 * U+0000-U+01FF: UniCharTypeBase gives the record number in
 * UniCharTypeTableB. Other code points: entry c >> 8 of UniCharTypeIndex
 * (low 16 bits) is, up to 255, the record number in UniCharTypeTable for
 * the whole page; a larger value v makes the record number of c byte
 * v - 0x1100 + (c & 0xFF) of UniCharTypeData.
 */
#ifndef TEXTSVC_SRC_UNICTYPE_DATA_H
#define TEXTSVC_SRC_UNICTYPE_DATA_H

#include <cstdint>

#include "textsvc/include/tis_ctype.h"

namespace tis {

extern const UniCharType UniCharTypeTableB[];
extern const uint8_t UniCharTypeBase[512];
extern const UniCharType UniCharTypeTable[];
extern const uint32_t UniCharTypeIndex[4352];
extern const uint8_t UniCharTypeData[];

} // namespace tis

#endif
