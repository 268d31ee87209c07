/*
 * osdn.h - a light normalisation of distinguished-name texts, so that two
 * spellings of one DN compare equal.
 *
 * Blanks around types, values and separators go, "," and ";" between RDNs
 * become ",", escaped separators lose their backslash, trailing white space
 * is cut and ASCII letters are upper-cased. Byte by byte: hexadecimal
 * escapes are not decoded, multi-valued RDNs are not reordered and the
 * syntax is not checked. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSDN_H
#define WEV_OSSUPPORT_OSDN_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* The normalised text (caller frees); null for a null or empty DN. */
WEV_EXPORT char *formatDn(const char *dn);
/* True when both normalise to equal texts; false when either is null or
 * empty. */
WEV_EXPORT bool compareDns(const char *a, const char *b);

WEV_EXTERN_C_END

#endif
