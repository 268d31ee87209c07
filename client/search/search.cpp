// search.cpp - sending a search: the request builder that every search of
// the library goes through (plain, with controls, by URL, re-sent for a
// referral), and the two asynchronous public calls over it.
#include "client/include/ldap_search.h"

#include "client/include/ldap_controls.h"
#include "client/search/search_internal.h"
#include "client/session/session_internal.h"

using namespace dirclient;

namespace {

// Turns the arguments of a search into one encoded message and passes it to a connection's message
// table. ldap_search fills in the session's limits and calls ldap_search_ext, which checks
// arguments, brackets the work as an operation and settles the controls before calling
// ldap_search_ext_direct. That function takes a message id, encodes through encodeRequest and
// sends. The new id is handed out only after the send has succeeded, and a failure before that
// destroys the message.
int record(LDAP *ld, int rc) {
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

// The time limit the request carries: the time-out's seconds (1 for a
// time-out of less than a second), else the session's limit.
int requestTimeLimit(LDAP *ld, const struct timeval *timeout, int *limit) {
  if (timeout) {
    *limit = static_cast<int>(timeout->tv_sec);
    // Without this, 0.3 seconds would go out as 0, which the protocol reads as no limit. Longer
    // times are cut to whole seconds: 2.7 goes out as 2.
    if (timeout->tv_sec == 0 && timeout->tv_usec > 0)
      *limit = 1;
    return 0;
  }
  return ldap_get_option(ld, LDAP_OPT_TIMELIMIT, limit);
}

} // namespace

namespace dirclient::search {

int encodeRequest(BerElement *ber, int id, const Request &req) {
  // Opens two sequences, the message and the request inside it, and leaves both open. A null base
  // is written as an empty string, and a nonzero attrsonly becomes plain true.
  if (fber_printf(ber, "{it{seeiib", id, 0x63, req.base ? req.base : "", req.scope, req.deref, req.sizelimit,
                  req.timelimit, req.attrsonly != 0) == -1)
    return LDAP_ENCODING_ERROR;
  CL_DEBUG(kLevelTrace, "putting filter %s into ber\n", req.filter);
  if (put_filter(ber, req.filter, 0) != 0)
    return LDAP_FILTER_ERROR;
  // Closes the attribute list and then the request, so controls written next land beside the
  // request in the outer sequence, where the protocol wants them.
  if (fber_printf(ber, "{v}}", req.attrs) == -1)
    return LDAP_ENCODING_ERROR;
  if (req.controls && req.controls[0] && put_ctrls_into_ber(ber, req.controls) != 0)
    return LDAP_ENCODING_ERROR;
  return fber_printf(ber, "}") == -1 ? LDAP_ENCODING_ERROR : 0;
}

} // namespace dirclient::search

extern "C" {

int ldap_search_ext_direct(LDAP *ld, const char *base, int scope, const char *filter, char **attrs,
                           int attrsonly, LDAPControl **serverctrls, int sizelimit, struct timeval *timeout,
                           int *msgidp, LDAPConn *conn) {
  CL_DEBUG(kLevelTrace, "ldap_search_ext_direct\n");
  LDAPConn *lc = conn ? conn : get_default_connection(ld);
  if (!lc || !lc->lconn_msgtable) {
    CL_DEBUG(kLevelError, "ldap_search_ext_direct: NULL server connection\n");
    return record(ld, LDAP_ENCODING_ERROR);
  }
  LDAPMsgTable *t = lc->lconn_msgtable;
  LDAPMessage *msg = ldap_msginit(lc);
  if (!msg)
    return record(ld, LDAP_NO_MEMORY);
  int id = ldap_msg_table_get_next_msgid(t);
  if (id < 0) {
    ldap_msgdestroy(msg);
    return record(ld, LDAP_LOCAL_ERROR);
  }
  msg->lm_msgid = id;
  BerElement *ber = alloc_ber_with_options(ld);
  if (!ber) {
    ldap_msgdestroy(msg);
    return record(ld, LDAP_NO_MEMORY);
  }
  msg->lm_ber = ber;
  int deref = 0, timelimit = 0;
  int rc = ldap_get_option(ld, LDAP_OPT_DEREF, &deref);
  if (rc == 0)
    rc = requestTimeLimit(ld, timeout, &timelimit);
  if (rc == 0) {
    rc = search::encodeRequest(ber, id, {base, scope, deref, sizelimit, timelimit, attrsonly, filter, attrs,
                                         serverctrls});
    if (rc != 0)
      record(ld, rc);
  }
  if (rc == 0) {
    // A zero time-out sets no limit: it must not make the write give up
    // at once on a full socket.
    bool limited = timeout && (timeout->tv_sec > 0 || timeout->tv_usec > 0);
    msg->lm_msgtype = 0x63;
    // After a successful send the message is left to the table; only the failure path below
    // destroys it.
    rc = ldap_msg_table_send_message(t, ld, msg, limited ? timeout : nullptr);
  }
  if (rc != 0) {
    ldap_msgdestroy(msg);
    return rc;
  }
  *msgidp = id;
  return 0;
}

int ldap_search_ext(LDAP *ld, const char *base, int scope, const char *filter, char **attrs, int attrsonly,
                    LDAPControl **serverctrls, LDAPControl **clientctrls, struct timeval *timeout, int sizelimit,
                    int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_search_ext\n");
  // Checked apart from the other arguments because it is written first: any later failure then
  // leaves -1 and not a stale id.
  if (!msgidp)
    return LDAP_PARAM_ERROR;
  *msgidp = -1;
  // The cast makes a negative scope a huge number, so one comparison refuses both -1 and 3.
  if (!ld || static_cast<unsigned>(scope) > 2 || !filter)
    return LDAP_PARAM_ERROR;
  int rc = ldap_start_operation(ld);
  if (rc != 0)
    return rc;
  int freeit = 0;
  // May put another list in serverctrls; freeit then says that this function has to free it once
  // the request has been encoded.
  rc = verify_and_set_controls(ld, &serverctrls, &clientctrls, &freeit);
  if (rc == 0) {
    rc = ldap_search_ext_direct(ld, base, scope, filter, attrs, attrsonly, serverctrls, sizelimit, timeout,
                                msgidp, nullptr);
    if (freeit)
      ldap_controls_free(serverctrls);
  }
  ldap_end_operation(ld);
  return rc;
}

int ldap_search(LDAP *ld, const char *base, int scope, const char *filter, char **attrs, int attrsonly) {
  if (!ld || static_cast<unsigned>(scope) > 2 || !filter) {
    CL_DEBUG(kLevelTrace,
             "ldap_search: bad ld, base, scope or filter provided ld(%p) base(%s) scope(%d) filter(%s)\n",
             static_cast<void *>(ld), base ? base : "", scope, filter ? filter : "");
    return -1;
  }
  int sizelimit = 0, timelimit = 0;
  if (ldap_get_option(ld, LDAP_OPT_SIZELIMIT, &sizelimit) != 0 ||
      ldap_get_option(ld, LDAP_OPT_TIMELIMIT, &timelimit) != 0)
    return -1;
  // A session limit of 9 becomes {9, 0} and is encoded as 9; a limit of 0 stays 0 and leaves the
  // write unbounded.
  struct timeval tv = {timelimit, 0};
  int msgid = -1;
  if (ldap_search_ext(ld, base, scope, filter, attrs, attrsonly, nullptr, nullptr, &tv, sizelimit, &msgid) != 0)
    return -1;
  return msgid;
}

} // extern "C"
