/*
 * srv_registries.h - the lists the host keeps for the store: global and
 * local administration groups, proxy-authorisation groups, group search
 * limits and unique attributes.
 *
 * Each list has its own mutex; the functions named "...Entry"/"...UAList"
 * that change a list expect the caller to hold the mutex of the record
 * getGSLInfoCB/getUAInfoCB returns (the store takes it around batches), the
 * others lock for themselves. DNs are compared in normalised form.
 */
#ifndef WEV_HOST_SRV_REGISTRIES_H
#define WEV_HOST_SRV_REGISTRIES_H

#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

#define SRV_NOT_A_MEMBER 8888

/* Global administration group (filled by the store). */
WEV_EXPORT extern _Global_admin_group_member *g_GlobalAdminGroupMembers;
WEV_EXPORT extern pthread_mutex_t g_GlobalAdminGroupMembersMutex;
/* The member with that DN (any form), or null. Takes the mutex. */
WEV_EXPORT _Global_admin_group_member *find_global_admin_group_member(const char *dn);

/* Local administration group. 0, or 68 when the DN is listed already. */
WEV_EXPORT extern _Admin_group_member *g_AdminGroupMembers;
WEV_EXPORT int add_admin_group_member(const char *dn, const char *pw, const char *krbId,
                                      const char *digestUser, const char *primaryDn, int a, int b);
WEV_EXPORT _Admin_group_member *find_admin_group_member(const char *dn);
WEV_EXPORT _Admin_group_member *find_digest_admin_group_member(const char *user);
WEV_EXPORT void destroy_admin_group_members(void);
WEV_EXPORT void destroy_admin_group_member(void);

/* Proxy-authorisation groups: kind 1 CN=PROXYGROUP,CN=LOCALHOST, kind 2
 * CN=PROXYGROUP,CN=ORVPOLICIES. */
WEV_EXPORT int initProxyGroup(void);
/* Replaces the members of a kind with the DNs given. 0 or 90. */
WEV_EXPORT int proxy_set_list_from_values(int kind, char **values);
/* Loads the "member" values of a proxy group entry. 0 or 90. */
WEV_EXPORT int AddProxyList(const entry *e, int kind);
/* Applies modifications of "member" to a kind. 0 or 90. */
WEV_EXPORT int updateProxyGroup(LDAPMod **mods, int kind);
WEV_EXPORT int add_proxy_group_member(const char *dn, int kind);
/* 0, or 8888 when the DN is not a member of that kind. */
WEV_EXPORT int delete_proxy_group_member(const char *dn, int kind);
WEV_EXPORT int delete_proxy_group_by_type(int kind);
/* 0 when dn is a member of a proxy group, else 50. */
WEV_EXPORT int validate_proxy_right(const char *dn);
/* May a requester (12 administrator, 3 ordinary user) act as authzDn?
 * 0 yes; 50 the target is the back end's administrator, an
 * administration-group member or (for an ordinary user) a proxy-group
 * member; 49 the DN does not parse. */
WEV_EXPORT int proxyCanProxyAs(const char *authzDn, _Backend *be, int requester, int unused);

/* Group search limits. */
WEV_EXPORT GSLInfoCB *createGSLInfoCB(void);
WEV_EXPORT GSLInfoCB *getGSLInfoCB(void);
/* The record of an entry with "orv-searchTimeLimit"/"orv-searchSizeLimit"
 * under CN=LOCALHOST or CN=ORVPOLICIES; null and *rc 53 or 90 otherwise. */
WEV_EXPORT GSLEntry *createGSLEntry(const entry *e, int *rc);
/* Adds (or replaces the record of the same group). 0 or 53. */
WEV_EXPORT int insertGSLEntry(GSLEntry *g);
/* 0 removed, 1 absent. */
WEV_EXPORT int deleteGSLEntry(const char *ndn);
WEV_EXPORT void dumpGSLEntry(void);
WEV_EXPORT void freeGSLEntry(GSLEntry *g);
WEV_EXPORT void freeGSLEntryList(GSLEntry *list);
/* Largest limits of the groups (normalised DNs) in list 1 (cn=localhost)
 * or 2 (cn=orvpolicies); 0 is unlimited and wins; -1 when none applies. */
WEV_EXPORT int getMaxGSLEntryLimits(char **groups, int which, int *size, int *time);
/* The server defaults applied to requested limits (0 = none asked):
 * administrators keep what they ask, others get at most the back end's
 * limits; *stop is the time the search must end (0 none). */
WEV_EXPORT int determine_tlimit_slimit(_Backend *be, Operation *op, int *tlimit, int *slimit,
                                       time_t *stop);

/* Unique attributes: lists 0 (CN=UNIQUEATTRIBUTES,CN=LOCALHOST) and 1
 * (...,CN=ORVPOLICIES), and the list of types whose check failed. */
WEV_EXPORT UAInfoCB *createUAInfoCB(void);
WEV_EXPORT UAInfoCB *getUAInfoCB(void);
WEV_EXPORT UAList *createUAList(const char *attrType);
/* 0, or 68 when the type is listed already. */
WEV_EXPORT int insertUAList(int which, UAList *node);
WEV_EXPORT int addToUAList(int which, const char *attrType);
/* 0 removed, 1 absent. */
WEV_EXPORT int deleteUAList(int which, const char *attrType);
WEV_EXPORT int setUAFailedList(const char *attrType);
/* 1 when the type may be made unique: a character type of the schema with
 * a value table of its own (not objectclass, not a system or restricted
 * type). Takes no lock. */
WEV_EXPORT int ldcf_api_is_unique_attr(const char *attrType);
WEV_EXPORT void dumpUAList(int which);
WEV_EXPORT void freeUAList(UAList *list);
WEV_EXPORT void freeUALists(void);

WEV_EXTERN_C_END

#endif /* WEV_HOST_SRV_REGISTRIES_H */
