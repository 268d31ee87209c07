/*
 * sec_lib.h - small utilities of the password and key library: the
 * library search path, the cipher-spec fix-up and the password
 * prompt.
 *
 * The dynamic-loading routines this library uses to open the crypto kit
 * (ldapLoadLib, ldapGetSymAddress, ldapUnloadLib) are the client library's
 * exported interface; this library keeps its own private copies.
 */
#ifndef SECURITY_SEC_LIB_H
#define SECURITY_SEC_LIB_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

WEV_EXPORT extern int secLevel;
WEV_EXPORT extern int pMaxCiphers;

/* Adds "/usr/lib" to LD_LIBRARY_PATH when no element names it. */
WEV_EXPORT void setDefLibpath(void);
/* Inserts "0A" before a "09" that comes before the first "0A", in place;
 * the buffer needs room for two more characters. Specs of more than 62
 * characters are left as they are. */
WEV_EXPORT void fixupCipherSpecs(char *specs);
/* Prompts "Enter password ==> " and reads one line without echo; a new
 * string without its line end (caller frees), null when memory runs out. */
WEV_EXPORT char *getPassword(void);

WEV_EXTERN_C_END

#endif
