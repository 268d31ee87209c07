/*
 * ldap_userinfo.h - the user-information file: record widths, and the
 * per-user default DN, password and e-network domain kept in it.
 *
 * The file holds records one after the other: a name (one length byte and
 * the bytes) and three optional values (e-network domain, default DN,
 * protected password, in this order), each a presence byte (0 or 1) and, when present, a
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

/* Per-user values of the file. Every call works on the record of the user
 * running the process (by real user id) and takes the file last (NULL: the
 * file "ldap_user_info" in that user's home directory). Results: 0; 21 a
 * damaged file; 32 no such value; 50 a file that others may read or write
 * (the file is kept private to its owner and written with mode 0600); 53
 * the file cannot be written; 82 no user, home directory or readable file;
 * 89 a bad argument; 90 no memory. Texts come back in new storage (free()).
 * A NULL value removes the stored one. */
WEV_EXPORT int ldap_default_dn_set(const char *dn, const char *file);
WEV_EXPORT int ldap_default_dn_get(char **dn, const char *file);
WEV_EXPORT int ldap_enetwork_domain_set(const char *domain, const char *file);
WEV_EXPORT int ldap_enetwork_domain_get(char **domain, const char *file);
/* The password is stored protected with the pass phrase, which is not
 * stored. Getting it with a wrong pass phrase gives a decoy password
 * rather than an error. */
WEV_EXPORT int ldap_password_set(const char *pass_phrase, const void *password,
                                 unsigned int length, const char *file);
WEV_EXPORT int ldap_password_get(const char *pass_phrase, char **password,
                                 unsigned int *length, const char *file);

WEV_EXTERN_C_END

#endif
