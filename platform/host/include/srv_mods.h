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
/* 1 when a type is among the requested attributes (none or "*": all). */
WEV_EXPORT int slapi_dse_attr_selected(const char *type, char **attrs);

WEV_EXTERN_C_END

#endif /* WEV_HOST_SRV_MODS_H */
