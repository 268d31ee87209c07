// request.cpp - sending one request: a message for the caller's default
// connection, a message id from its table, the LDAPMessage envelope around
// the protocol operation, and the write.
#include "client/session/session_internal.h"

using namespace dirclient;

namespace dirclient {

int sendRequest(LDAP *ld, ber_tag_t tag, const std::function<int(BerElement *)> &body, int *msgid,
                struct timeval *timeout, LDAPConn *lc) {
  if (!lc)
    lc = get_default_connection(ld);
  if (!lc) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  return sendRequestOn(ld, lc, tag, body, msgid, timeout);
}

int sendRequestOn(LDAP *ld, LDAPConn *lc, ber_tag_t tag,
                  const std::function<int(BerElement *)> &body, int *msgid,
                  struct timeval *timeout) {
  LDAPMessage *msg = ldap_msginit(lc);
  if (!msg) {
    ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    return LDAP_NO_MEMORY;
  }
  int id = ldap_msg_table_get_next_msgid(lc->lconn_msgtable);
  if (id < 0) {
    free_msg(msg, 0);
    ldap_set_lderrno_direct(ld, LDAP_LOCAL_ERROR, nullptr, nullptr);
    return LDAP_LOCAL_ERROR;
  }
  msg->lm_msgid = id;
  BerElement *ber = alloc_ber_with_options(ld);
  if (!ber) {
    ldap_msgdestroy(msg);
    ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    return LDAP_NO_MEMORY;
  }
  msg->lm_ber = ber;
  if (fber_printf(ber, "{it", id, tag) == -1 || body(ber) != 0 || fber_printf(ber, "}") == -1) {
    ldap_msgdestroy(msg);
    ldap_set_lderrno_direct(ld, LDAP_ENCODING_ERROR, nullptr, nullptr);
    return LDAP_ENCODING_ERROR;
  }
  msg->lm_msgtype = static_cast<int>(tag);
  int rc = ldap_msg_table_send_message(lc->lconn_msgtable, ld, msg, timeout);
  if (rc != 0) {
    ldap_msgdestroy(msg);
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
    return rc;
  }
  *msgid = id;
  return 0;
}

} // namespace dirclient
