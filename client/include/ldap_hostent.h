/*
 * ldap_hostent.h - host-name look-ups that are safe from several threads.
 *
 * A look-up returns one heap block holding the host record and everything it
 * points to; the caller frees the block with one free(). calcHostentSize and
 * copyHostent measure and make such a deep copy of any host record.
 */
#ifndef WEV_CLIENT_LDAP_HOSTENT_H
#define WEV_CLIENT_LDAP_HOSTENT_H

#include "include/wev_export.h"

#include <netdb.h>

WEV_EXTERN_C_BEGIN

/* 0; 89 for a null out pointer; 90 when out of memory; otherwise the
 * resolver's error number (1 host not found, 2 try again, 3 no recovery,
 * 4 no data). On failure *block is null and *size 0. */
WEV_EXPORT int wev_gethostbyname(const char *name, struct hostent **block, int *size);
WEV_EXPORT int wev_gethostbyaddr(const char *address, int length, int type, struct hostent **block,
                                 int *size);

/* Bytes a copy of the record needs (pointer lists aligned); 0 for null. */
WEV_EXPORT int calcHostentSize(const struct hostent *source);
/* Deep copy into an area of at least calcHostentSize(source) bytes; 0, or 1
 * when either argument is null. */
WEV_EXPORT int copyHostent(const struct hostent *source, void *destination);

WEV_EXTERN_C_END

#endif
