// referral_internal.h - the parts of referral chasing: classifying a
// message, following version-3 and version-2 referrals, choosing a
// connection for a URL, binding there, re-encoding the referred request,
// and the error text and results kept on the topmost request.
#ifndef WEV_CLIENT_REFERRAL_INTERNAL_H
#define WEV_CLIENT_REFERRAL_INTERNAL_H

#include "client/include/ldap_bind.h"
#include "client/include/ldap_search.h"
#include "client/include/ldap_url.h"
#include "client/update/update_internal.h"

// The marker of a version-2 referral inside an error text.
#define LDAP_REF_STR_W "Referral:\n"

constexpr int kReferralLimitExceeded = 101;

extern "C" {
LDAPMessage *chase_v3_referrals(LDAP *ld, char **urls, LDAPMessage *msg, struct timeval *timeout,
                                int *err, int hops);
LDAPMessage *chase_v2_referrals(LDAP *ld, LDAPMessage *msg, const char *text,
                                struct timeval *timeout, int *err, int hops);
LDAPConn *get_referral_connection(LDAP *ld, char **urls, int *pos, LDAPURLDesc **desc, int *err);
int reencode_and_send(LDAP *ld, LDAPMsgTable *target, LDAPURLDesc *desc, LDAPMessage *msg,
                      void *unused, int *err);
BerElement *re_encode_request(LDAP *ld, LDAPMessage *request, int msgid, LDAPURLDesc *desc);
int ber_copy_controls(BerElement *out, BerElement *in);
int send_referral_bind_request(LDAP *ld, LDAPMsgTable *target);
// Follows parent links to the topmost request: 0 with that table's lock
// held, or 129.
int get_topmost_parent(LDAPMsgTable **table, int *msgid);
int set_referral_error_string(LDAP *ld, LDAPMsgTable *table, int msgid, const char *url, int code);
int append_referral(char **text, const char *url);
int check_and_set_return_msg(LDAP *ld, LDAPMessage *msg, LDAPMessage **out);
int get_res_msgtype(int requestTag);
BerElement *get_response_ber(int code, const char *matched, const char *text, int msgid,
                             int msgtype);
}

namespace dirclient {
// Takes a message the library owns (one that led to a referral and was
// never handed out) out of its row's chain and frees it.
void dropMessage(LDAPMessage *msg);
// The message a row's request stands for, from its bytes: a reader over
// what was written. Null when out of memory.
BerElement *requestReader(const LDAPMessage *request);
} // namespace dirclient

#endif
