/*
 * osipaddr.h - the machine's IP addresses in numeric text form.
 *
 * The machine's addresses are those of its network interfaces (loopback
 * included), IPv4 in dotted decimal and IPv6 in the standard colon form
 * (a link-local one with its "%interface" zone). A list is a heap array of
 * heap strings ended by a null pointer, with a separate count; the caller
 * frees every string and then the array. Callers set the list pointer to
 * null first: it is written only when addresses were found. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSIPADDR_H
#define WEV_OSSUPPORT_OSIPADDR_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* 0, or the errno of the failing interface query (22 for a null output). */
WEV_EXPORT int getAllIPAddresses(char ***list, int *count);
/* The addresses "localhost" resolves to: 0, or the resolver's error code
 * (a name without addresses gives 0 with count 0). */
WEV_EXPORT int getLocalHostIPAddress(char ***list, int *count);
/* Whether the text is one of the machine's addresses, compared ignoring
 * case but otherwise as written. */
WEV_EXPORT bool isValidIPAddressOnSystem(const char *address);
/* Whether the text is one of the first count entries; null entries are
 * skipped. */
WEV_EXPORT bool isValidIPAddressInList(const char *address, char **list, int count);
/* Variants of other platforms: always no address; 22 for a null output. */
WEV_EXPORT int getAllIPAddresses_QNV(char ***ipAddresses, int *numIPs);
WEV_EXPORT int getAllIPAddresses_Linux(char ***ipAddresses, int *numIPs);

WEV_EXTERN_C_END

#endif
