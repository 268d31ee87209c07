// update_internal.h - what the update, compare and abandon calls share: the
// checked layers and workers of each operation, the common sending and
// waiting steps, and the control-list calls the requests are built with.
#ifndef WEV_CLIENT_UPDATE_INTERNAL_H
#define WEV_CLIENT_UPDATE_INTERNAL_H

#include "client/include/ldap_controls.h"
#include "client/include/ldap_update.h"
#include "client/session/session_internal.h"

#include <functional>

extern "C" {
// Checked layers: argument checks and controls, no frame.
int ldap_modify_ext_int(LDAP *ld, const char *dn, LDAPMod **mods, LDAPControl **sctrls,
                        LDAPControl **cctrls, int *msgidp);
int ldap_add_ext_int(LDAP *ld, const char *dn, LDAPMod **attrs, LDAPControl **sctrls,
                     LDAPControl **cctrls, int *msgidp);
int ldap_delete_ext_int(LDAP *ld, const char *dn, LDAPControl **sctrls, LDAPControl **cctrls,
                        int *msgidp);
int ldap_rename_int(LDAP *ld, const char *dn, const char *newrdn, const char *newparent,
                    int deleteoldrdn, LDAPControl **sctrls, LDAPControl **cctrls, int *msgidp);
int ldap_compare_ext_int(LDAP *ld, const char *dn, const char *attr, const struct berval *value,
                         LDAPControl **sctrls, LDAPControl **cctrls, int *msgidp);

// Workers: a connection, or null for the caller's default connection.
int ldap_modify_ext_direct(LDAP *ld, LDAPConn *lc, const char *dn, LDAPMod **mods,
                           LDAPControl **sctrls, int *msgidp);
int ldap_add_ext_direct(LDAP *ld, LDAPConn *lc, const char *dn, LDAPMod **attrs,
                        LDAPControl **sctrls, int *msgidp);
int ldap_delete_ext_direct(LDAP *ld, LDAPConn *lc, const char *dn, LDAPControl **sctrls,
                           int *msgidp);
int ldap_rename_direct(LDAP *ld, LDAPConn *lc, const char *dn, const char *newrdn,
                       const char *newparent, int deleteoldrdn, LDAPControl **sctrls, int *msgidp);
int ldap_compare_ext_direct(LDAP *ld, LDAPConn *lc, const char *dn, const char *attr,
                            const struct berval *value, LDAPControl **sctrls, int *msgidp);

// Abandon.
int ldap_abandon_ext_direct(LDAP *ld, int msgid, LDAPControl **sctrls);
int abandon_table_row(LDAP *ld, LDAPMsgTable *table, int msgid, LDAPControl **sctrls);
int send_abandon_request(LDAP *ld, LDAPMsgTable *table, int msgid, LDAPControl **sctrls);
}

namespace dirclient {

// Runs fn with lc (when not null) as the calling thread's default
// connection, then gives the thread back the one it had.
int withConnection(LDAP *ld, LDAPConn *lc, const std::function<int()> &fn);

// Sends one request on `lc` (null: the caller's default connection): the
// protocol operation that `body` writes, then the server controls. `who`
// names the worker in the debug text when there is no connection. 0 with
// *msgidp set, or the LDAP code (recorded).
int sendOperation(LDAP *ld, LDAPConn *lc, const char *who, ber_tag_t tag, LDAPControl **sctrls,
                  const std::function<int(BerElement *)> &body, int *msgidp);

// The checked layer's common steps once the arguments were found: the id
// set to -1, the controls checked and defaulted, the worker run with the
// server controls in force, a defaulted copy freed. The code (recorded).
int checkedRequest(LDAP *ld, LDAPControl **sctrls, LDAPControl **cctrls, int *msgidp,
                   const std::function<int(LDAPControl **)> &worker);

// A missing required argument: 89 recorded and returned.
int missingArgument(LDAP *ld);

// The synchronous form around a checked layer: sends, waits for all
// responses, and returns the final response's code; `failText` and
// `waitText` are the debug texts of the two failures (with rc). With
// `minusOne`, a failure to send or wait returns -1 instead of the code.
int waitForResult(LDAP *ld, const std::function<int(int *)> &send, const char *failText,
                  const char *waitText, bool minusOne = false);

} // namespace dirclient

#endif
