/*
 * ldap_userinfo.h - record widths of the user-information file.
 *
 * The file holds records one after the other: a name (one length byte and
 * the bytes) and three optional values (default DN, protected password,
 * network domain), each a presence byte (0 or 1) and, when present, a
 * big-endian length and the bytes (at most 65535). Files of earlier 64-bit
 * builds store each length in eight bytes; the reader recognises the width
 * of a file once and reads either; files are always written with four.
 */
#ifndef WEV_CLIENT_LDAP_USERINFO_H
#define WEV_CLIENT_LDAP_USERINFO_H

#include "include/wev_export.h"

#include <stdio.h>

WEV_EXTERN_C_BEGIN

/* Largest value length a record may hold. */
#define USERINFO_MAX_VALUE 65535

/* 1 when the record at the file's position reads in the four-byte form, or
 * the file is at its end; 0 otherwise. */
WEV_EXPORT int is_32bit_UserInfoRecord(FILE *file);

/* 1 when every record reads in the four-byte form (0 also for null); the
 * file is positioned back at its start. */
WEV_EXPORT int is_32bit_UserInfoFile(FILE *file);

/* Reads one value: 0 (absent values leave the outputs untouched), 21 for a
 * damaged or truncated file, 89 for a null argument, 90 for no memory. A
 * present value comes back as length + 1 zero-terminated bytes in *value,
 * which the caller frees (also after 21). */
WEV_EXPORT int readUserInfoValue(FILE *file, int four_byte, unsigned int *length, char **value);

WEV_EXTERN_C_END

#endif
