/*
 * pwd_format.h - the stored forms of passwords and other secret values:
 * telling a value's encoding by its prefix, encoding a clear value, deciding
 * whether a presented value matches a stored one, and reversing the
 * reversible forms. These four operations are the only code of the system
 * that builds, recognises, compares or reverses stored password values.
 *
 * Format codes and prefixes (recognised in any letter case, written as
 * shown): 0 "{iMASK}", 1 clear (no prefix), 2 "{SHA}", 3 "{MD5}" (compared,
 * never produced), 4 "{crypt}", 5 "{AES256}", 6 "{AES192}", 7 "{AES128}".
 * A bare masked text ('>' ... '<') counts as code 0.
 */
#ifndef SECURITY_PWD_FORMAT_H
#define SECURITY_PWD_FORMAT_H

#include "include/wev_export.h"
#include "security/include/aes_keydata.h"

WEV_EXTERN_C_BEGIN

#define PWD_FORMAT_IMASK 0
#define PWD_FORMAT_CLEAR 1
#define PWD_FORMAT_SHA 2
#define PWD_FORMAT_MD5 3
#define PWD_FORMAT_CRYPT 4
#define PWD_FORMAT_AES256 5
#define PWD_FORMAT_AES192 6
#define PWD_FORMAT_AES128 7

/* The format code of a value of length bytes. Never fails. */
WEV_EXPORT int check_format(const char *value, unsigned int length);

/* Builds the stored form of a clear value into a new NUL-terminated *out
 * (free it with free) and returns its length; 0 when nothing was produced.
 * The salt serves code 4 (its first two characters), the key data codes
 * 5-7, which fail without it. */
WEV_EXPORT int format_password(int code, const char *salt, const aes_key_data *keyData,
                               const char *value, int length, char **out);

/* 0 when the presented value matches the stored one, non-zero otherwise
 * (also for every failure). clearText is 1 where a client supplies a
 * clear password that must never be taken for a stored form (bind,
 * compare); 0 where both values may be in any stored form. */
WEV_EXPORT int verify_password(const char *presented, int presentedLength, const char *stored,
                               int storedLength, int clearText, const aes_key_data *keyData);

/* 1 when *out received the clear text of a reversible stored form
 * ("{iMASK}" and the AES forms; free it with free), else 0. In one case,
 * a masked text that decodes to nothing, 1 comes with a null *out. */
WEV_EXPORT int unformat_password(const char *stored, char **out, const aes_key_data *keyData);

WEV_EXTERN_C_END

#endif
