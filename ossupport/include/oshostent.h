/*
 * oshostent.h - host look-ups whose answer lives in one heap block.
 *
 * The host entry and everything it points to sit in one block that a single
 * free() releases. The look-ups return 0 when found, the resolver's error
 * number when not (1 host not found, 2 try again, 3 no recovery, 4 no
 * data), 89 for a null out-parameter and 90 when memory runs out.
 */
#ifndef WEV_OSSUPPORT_OSHOSTENT_H
#define WEV_OSSUPPORT_OSHOSTENT_H

#include <netdb.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* The client library owns the exported names wev_gethostbyname and
 * wev_gethostbyaddr; these are this library's own copies, kept out of its
 * interface so that a process loading both gets one definition of each. */
WEV_LOCAL int wev_gethostbyname(const char *name, struct hostent **entry, int *size);
WEV_LOCAL int wev_gethostbyaddr(const void *address, int length, int family,
                                struct hostent **entry, int *size);

WEV_EXTERN_C_END

#ifdef __cplusplus
/* Bytes a one-block copy of the entry needs (0 for null), with the padding
 * that keeps its pointer lists aligned. */
WEV_EXPORT int calcHostentSize(const struct hostent *entry);
/* Copies source into the block at destination (at least calcHostentSize
 * bytes): 0 copied, 1 a null argument. */
WEV_EXPORT int copyHostent(const struct hostent *source, struct hostent *destination);
#endif

#endif
