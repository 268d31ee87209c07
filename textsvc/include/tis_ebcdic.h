/*
 * tis_ebcdic.h - the built-in tables of the EBCDIC converters.
 *
 * The invariant characters (same code in every EBCDIC code page the library
 * meets) are converted with these tables whatever a code set's own table
 * says; only the other characters go through the code set's table.
 */
#ifndef TEXTSVC_TIS_EBCDIC_H
#define TEXTSVC_TIS_EBCDIC_H

#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

/* 1 for an invariant EBCDIC byte, else 0. */
WEV_EXPORT extern const unsigned char invar_eb_to_ucs[256];
/* 1 for an invariant UCS-2 value below 256, else 0. */
WEV_EXPORT extern const unsigned char invar_ucs_to_eb[256];
/* Code page 1047 to UCS-2, with 0x15 read as LINE FEED. */
WEV_EXPORT extern const tis_wchar_t def_eb_to_ucs[256];
/* UCS-2 values below 256 to code page 1047, LINE FEED written as 0x15. */
WEV_EXPORT extern const unsigned char def_ucs_to_eb[256];

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_EBCDIC_H */
