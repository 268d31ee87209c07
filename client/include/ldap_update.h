/*
 * ldap_update.h - the update operations (modify, add, delete, modify DN),
 * compare and abandon of the client library. Compiles as C.
 *
 * Each update and compare comes as an asynchronous call that gives out a
 * message id, a synchronous call that waits for the final response and
 * returns its result code, and an older form without controls. Modification
 * records are LDAPMod (client/include/ldap_records.h); a request takes a
 * null-terminated array of LDAPMod pointers.
 */
#ifndef WEV_CLIENT_LDAP_UPDATE_H
#define WEV_CLIENT_LDAP_UPDATE_H

#include "client/include/ldap_records.h"
#include "client/include/ldap_session.h"
#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

#define LDAP_COMPARE_FALSE 0x05
#define LDAP_COMPARE_TRUE 0x06

/* Modify. */
WEV_EXPORT int ldap_modify_ext(LDAP *ld, const char *dn, LDAPMod **mods,
                               LDAPControl **serverctrls, LDAPControl **clientctrls, int *msgidp);
WEV_EXPORT int ldap_modify_ext_s(LDAP *ld, const char *dn, LDAPMod **mods,
                                 LDAPControl **serverctrls, LDAPControl **clientctrls);
WEV_EXPORT int ldap_modify(LDAP *ld, const char *dn, LDAPMod **mods);
WEV_EXPORT int ldap_modify_s(LDAP *ld, const char *dn, LDAPMod **mods);

/* Add (only the LDAP_MOD_BVALUES bit of each record's operation counts). */
WEV_EXPORT int ldap_add_ext(LDAP *ld, const char *dn, LDAPMod **attrs, LDAPControl **serverctrls,
                            LDAPControl **clientctrls, int *msgidp);
WEV_EXPORT int ldap_add_ext_s(LDAP *ld, const char *dn, LDAPMod **attrs,
                              LDAPControl **serverctrls, LDAPControl **clientctrls);
WEV_EXPORT int ldap_add(LDAP *ld, const char *dn, LDAPMod **attrs);
WEV_EXPORT int ldap_add_s(LDAP *ld, const char *dn, LDAPMod **attrs);

/* Delete. */
WEV_EXPORT int ldap_delete_ext(LDAP *ld, const char *dn, LDAPControl **serverctrls,
                               LDAPControl **clientctrls, int *msgidp);
WEV_EXPORT int ldap_delete_ext_s(LDAP *ld, const char *dn, LDAPControl **serverctrls,
                                 LDAPControl **clientctrls);
WEV_EXPORT int ldap_delete(LDAP *ld, const char *dn);
WEV_EXPORT int ldap_delete_s(LDAP *ld, const char *dn);

/* Modify DN. ldap_rename_s returns -1 when the request could not be sent
 * or the wait failed (ldap_get_errno tells why). */
WEV_EXPORT int ldap_rename(LDAP *ld, const char *dn, const char *newrdn, const char *newparent,
                           int deleteoldrdn, LDAPControl **serverctrls, LDAPControl **clientctrls,
                           int *msgidp);
WEV_EXPORT int ldap_rename_s(LDAP *ld, const char *dn, const char *newrdn, const char *newparent,
                             int deleteoldrdn, LDAPControl **serverctrls,
                             LDAPControl **clientctrls);
WEV_EXPORT int ldap_modrdn(LDAP *ld, const char *dn, const char *newrdn, int deleteoldrdn);
WEV_EXPORT int ldap_modrdn_s(LDAP *ld, const char *dn, const char *newrdn, int deleteoldrdn);

/* Compare: the synchronous forms return LDAP_COMPARE_TRUE or
 * LDAP_COMPARE_FALSE, else the error. */
WEV_EXPORT int ldap_compare_ext(LDAP *ld, const char *dn, const char *attr,
                                const struct berval *value, LDAPControl **serverctrls,
                                LDAPControl **clientctrls, int *msgidp);
WEV_EXPORT int ldap_compare_ext_s(LDAP *ld, const char *dn, const char *attr,
                                  const struct berval *value, LDAPControl **serverctrls,
                                  LDAPControl **clientctrls);
WEV_EXPORT int ldap_compare(LDAP *ld, const char *dn, const char *attr, const char *value);
WEV_EXPORT int ldap_compare_s(LDAP *ld, const char *dn, const char *attr, const char *value);

/* Frees each record with its type and values, and the array itself when
 * freemods is non-zero. */
WEV_EXPORT void ldap_mods_free(LDAPMod **mods, int freemods);

/* Abandon: the server is told to stop; responses not yet handed out are
 * freed, later ones thrown away, and waits on the id refused. Requests
 * being followed to referred servers are abandoned there too. */
WEV_EXPORT int ldap_abandon_ext(LDAP *ld, int msgid, LDAPControl **serverctrls,
                                LDAPControl **clientctrls);
WEV_EXPORT int ldap_abandon(LDAP *ld, int msgid); /* 0, or -1 */

WEV_EXTERN_C_END

#endif
