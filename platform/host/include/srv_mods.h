/*
 * srv_mods.h - modification lists (LDAPMod): from an entry's attributes,
 * deep copies and release.
 */
#ifndef WEV_HOST_SRV_MODS_H
#define WEV_HOST_SRV_MODS_H

#include "platform/host/include/srvutil.h"

WEV_EXTERN_C_BEGIN

/* One add (berval values) per attribute of the chain. */
WEV_EXPORT LDAPMod **EntryToLDAPMod(const attr *attrs);
WEV_EXPORT LDAPMod **DuplicateMods(LDAPMod **arr, int unused);
WEV_EXPORT LDAPMod *duplicateBVMod(const LDAPMod *m);
/* Frees a null-terminated array and every modification in it. */
WEV_EXPORT void FreeMods(LDAPMod **arr);
WEV_EXPORT void free_ldmarr(LDAPMod **arr);
/* Frees a chain linked by mod_next. */
WEV_EXPORT void free_ldmll(LDAPMod *chain);
/* The modifications that make a target entry with the attributes
 * targetAttrs equal to e: a replace (berval values) per attribute of e,
 * then a delete per name of targetAttrs that e lacks. *out a new array
 * (empty when nothing differs). 0, 89, 90. */
WEV_EXPORT int diffEntriesToMods(const entry *e, char **targetAttrs, LDAPMod ***out);
/* Encodes mods as SEQUENCE OF SEQUENCE { operation ENUMERATED (binary bit
 * dropped), SEQUENCE { type, SET OF value } } (DER) into a new element; no
 * modifications give an empty sequence. 0, 89 (a modification without
 * type), 90. */
WEV_EXPORT int createBerFromMods(LDAPMod **mods, BerElement **out);
/* Whether a modification of an entry reserved to the root administrator
 * (the proxy groups) is accepted for the requester of op: 0 for the root
 * administrator (user type 0xC), the host's internal requests, replicated
 * operations and the offline programs (be_caller not the server); 50 for
 * anyone else; 89 without an operation. The modifications are not
 * inspected; be may be null. */
WEV_EXPORT int is_root_admin_mods(LDAPMod *mods, Operation *op, _Backend *be);
/* 1 when a type is among the requested attributes (none or "*": all); a
 * description takes its tagged versions too ("cn" takes "cn;lang-en"). */
WEV_EXPORT int slapi_dse_attr_selected(const char *type, char **attrs);

WEV_EXTERN_C_END

#endif /* WEV_HOST_SRV_MODS_H */
