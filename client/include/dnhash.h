/*
 * dnhash.h - the DN-to-partition hash of a distributed directory.
 *
 * The partition of an entry is chosen by the RDN directly below the
 * partition base, so a whole subtree stays in one partition. The proxy back
 * end and the setup tool that splits LDIF files must agree byte for byte,
 * and the numbers must never change: data already spread depends on them.
 */
#ifndef WEV_CLIENT_DNHASH_H
#define WEV_CLIENT_DNHASH_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* Partition 1..n of a normalised DN below base; 1 for the base itself; -1
 * for bad input or a DN outside the base. */
WEV_EXPORT int get_hash_value_from_dn(const char *dn, const char *base, int n);

/* New copy of the RDN directly below base (caller frees), or null. */
WEV_EXPORT char *get_hash_rdn(const char *dn, const char *base);

/* (ELF hash mod 5009) mod n + 1; -1 for a null text or n below 1. */
WEV_EXPORT int get_hash_value(const char *text, int n);

WEV_EXTERN_C_END

#endif
