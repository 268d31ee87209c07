/*
 * ldap_dircontrols.h - controls and extended-request values that the
 * directory's own servers understand: persistent search and entry-change
 * notification, proxied authorisation, caller-supplied group membership,
 * the chaining audit trail, the group-update switches, transactions, and
 * the account-status, user-type and group-evaluation requests.
 * Compiles as C.
 */
#ifndef WEV_CLIENT_LDAP_DIRCONTROLS_H
#define WEV_CLIENT_LDAP_DIRCONTROLS_H

#include "client/include/ldap_session.h"

WEV_EXTERN_C_BEGIN

#define LDAP_CONTROL_PERSISTENTSEARCH "2.16.840.1.113730.3.4.3"
#define LDAP_CONTROL_ENTRYCHANGE "2.16.840.1.113730.3.4.7"
#define LDAP_CONTROL_PROXYAUTH "2.16.840.1.113730.3.4.18"
#define LDAP_CONTROL_GROUPS "1.3.6.1.4.1.32473.1.10.21"
#define LDAP_CONTROL_CHAINING_AUDIT "1.3.6.1.4.1.32473.1.10.22"
#define LDAP_CONTROL_MODIFY_GROUPS_ONLY "1.3.6.1.4.1.32473.1.10.25"
#define LDAP_CONTROL_OMIT_GROUP_REFINT "1.3.6.1.4.1.32473.1.10.26"
#define LDAP_CONTROL_TRANSACTION "1.3.6.1.4.1.32473.1.10.5"
#define LDAP_EXOP_GROUP_EVAL "1.3.6.1.4.1.32473.1.12.50"
#define LDAP_EXOP_ACCOUNT_STATUS "1.3.6.1.4.1.32473.1.12.58"

/* changeTypes 1, 2, 4, 8 or 15; changesOnly 0 or 1. */
WEV_EXPORT int ldap_create_persistentsearch_control(LDAP *ld, int changeTypes, int changesOnly, int returnECs,
                                                    char critical, LDAPControl **out);
WEV_EXPORT int ldap_parse_entrychange_control(LDAP *ld, LDAPControl **ctrls, int *changetype, char **prevdn,
                                              int *chgnumpresent, int *chgnum);

/* The value is the authorisation identity as given ("dn:..." or "u:..."). */
WEV_EXPORT int ldap_create_proxyauth_control(LDAP *ld, const char *dn, int critical, LDAPControl **out);
WEV_EXPORT int ldap_proxy_dn_prefix(char **out, const char *dn);
/* Appends a critical proxied-authorisation control to *list; the prefixed
 * identity is handed out through out (the caller frees it). */
WEV_EXPORT int ldap_proxy_control(char **out, const char *dn, LDAPControl ***list);

WEV_EXPORT LDAPControl *ldap_create_group_control(const struct berval *value);
WEV_EXPORT LDAPControl *ldap_create_group_control_from_list(char **groups, int normalized);
WEV_EXPORT LDAPControl *ldap_create_chaining_audit_control(char **ids, const char *text, int critical);
WEV_EXPORT int ldap_create_modify_groups_only_control(LDAP *ld, LDAPControl **out);
WEV_EXPORT int ldap_create_omit_group_referential_integrity_control(LDAP *ld, LDAPControl **out);
WEV_EXPORT LDAPControl *ldap_create_transaction_control(const char *id);

WEV_EXPORT struct berval *ldap_create_end_transaction_request(const char *id, int abort);
WEV_EXPORT struct berval *ldap_create_abort_transaction_request(const char *id);
WEV_EXPORT struct berval *ldap_create_commit_transaction_request(const char *id);
WEV_EXPORT struct berval *ldap_create_group_eval_request(const char *dn, char **attrs);
WEV_EXPORT struct berval *ldap_create_account_status_request(const char *dn);
WEV_EXPORT struct berval *ldap_create_user_type_request(void);

WEV_EXTERN_C_END

#endif
