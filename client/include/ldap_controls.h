/*
 * ldap_controls.h - request and response controls: single controls and
 * NULL-terminated lists of them (creating, appending, removing, copying,
 * counting, freeing), writing a list into a request and reading the
 * controls that follow a response, the common check of a request's server
 * and client controls, the controls of a search entry, and the controls
 * returned by the last bind on a connection. Compiles as C.
 *
 * A list built here owns its controls: ldap_controls_free releases every
 * control and then the array. A null list and a list whose first slot is
 * null both mean "no controls".
 */
#ifndef WEV_CLIENT_LDAP_CONTROLS_H
#define WEV_CLIENT_LDAP_CONTROLS_H

#include "client/include/ldap_session.h"

WEV_EXTERN_C_BEGIN

#define LDAP_CONTROL_NOT_FOUND 0x5D
#define LDAP_UNAVAILABLE_CRITICAL_EXTENSION 0x0C

/* Single controls: 0 or an LDAP code (89 bad argument, 90 no memory). */
WEV_EXPORT int ldap_alloc_control(LDAPControl **out);
WEV_EXPORT int ldap_set_control(LDAPControl *c, const char *oid, int len, const char *value, int critical);
WEV_EXPORT int ldap_create_control(LDAPControl **out, const char *oid, int len, const char *value,
                                   int critical);
WEV_EXPORT void ldap_control_free(LDAPControl *c);

/* Lists. */
WEV_EXPORT int ldap_add_control(const char *oid, int len, const char *value, int critical,
                                LDAPControl ***list);
WEV_EXPORT int ldap_alloc_empty_control_list(int count, LDAPControl ***out);
WEV_EXPORT void ldap_free_empty_control_list(LDAPControl ***list);
WEV_EXPORT int ldap_insert_control(LDAPControl *c, LDAPControl ***list);
/* 93 (and the list unchanged) when c is not a control of the list. */
WEV_EXPORT int ldap_remove_control(LDAPControl *c, LDAPControl ***list, int freeit);
WEV_EXPORT int count_controls(LDAPControl **list);
WEV_EXPORT int ldap_count_controls(LDAPControl **list);
WEV_EXPORT int any_are_critical(LDAPControl **list);
WEV_EXPORT int ldap_copy_controls(LDAPControl ***to, LDAPControl **from);

/* Requests and responses: 0, 83 (writing), 84 (reading) or 90. */
WEV_EXPORT int put_ctrls_into_ber(BerElement *ber, LDAPControl **list);
WEV_EXPORT int get_ctrls_from_ber(BerElement *ber, LDAPControl ***out);

/* The check every request makes: 12 for a critical client control; with
 * no server controls given, *serverctrls becomes a copy of the session's
 * defaults and *freeit 1 (the caller frees that copy). */
WEV_EXPORT int verify_and_set_controls(LDAP *ld, LDAPControl ***serverctrls, LDAPControl ***clientctrls,
                                       int *freeit);

/* The controls of a search entry (null when it has none). */
WEV_EXPORT int ldap_get_entry_controls_direct(LDAP *ld, LDAPMessage *entry, LDAPControl ***out);
WEV_EXPORT int ldap_get_entry_controls_np(LDAP *ld, LDAPMessage *entry, LDAPControl ***out);
WEV_EXPORT int ldap_get_entry_controls(LDAP *ld, LDAPMessage *entry, LDAPControl ***out);
WEV_EXPORT int ldap_get_entry_controlst(LDAP *ld, LDAPMessage *entry, LDAPControl ***out);

/* The response controls of the last bind on the session's connection. */
WEV_EXPORT int ldap_get_bind_controls(LDAP *ld, LDAPControl ***out);
WEV_EXPORT int ldap_get_bind_controls_direct(LDAP *ld, LDAPControl ***out);
WEV_EXPORT int ldap_set_bind_controls_direct(LDAP *ld, LDAPControl **list);

WEV_EXTERN_C_END

#endif
