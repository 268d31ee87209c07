// extended.cpp - sending an LDAP extended request and, for the synchronous
// form, waiting for its response and decoding the response name and value.
// Every named extended operation of the library travels through here.
#include "client/exop/exop_internal.h"

using namespace dirclient;

namespace {

// Builds the extended request in layers. The two public calls open the operation frame,
// ldap_extended_operation_int checks the arguments and settles the controls, and
// ldap_extended_operation_direct encodes and sends. Both inner functions rely on the caller's
// frame. The synchronous form keeps its frame open from the send until the response is decoded,
// and each successful ldap_start_operation is paired with one ldap_end_operation.
constexpr ber_tag_t kExtendedRequest = 0x77;
constexpr ber_tag_t kRequestName = 0x80;
constexpr ber_tag_t kRequestValue = 0x81;

} // namespace

extern "C" {

int ldap_extended_operation_direct(LDAP *ld, const char *reqoid, const struct berval *reqdata,
                                   LDAPControl **serverctrls, LDAPControl ** /*clientctrls*/,
                                   int *msgidp, LDAPConn *lc) {
  if (!lc)
    lc = get_default_connection(ld);
  if (!lc || !lc->lconn_msgtable) {
    ldap_set_lderrno_direct(ld, LDAP_ENCODING_ERROR, nullptr, nullptr);
    return LDAP_ENCODING_ERROR;
  }
  // Filled in by the encoding callback, so the control encoder's code is still known after
  // sendRequest has returned its own.
  int controlsRc = 0;
  int rc = sendRequest(
      ld, kExtendedRequest,
      [&](BerElement *ber) {
        // Opens the request and writes the name under its own tag. With a null reqdata no value
        // element follows, while a berval of length zero still writes an empty one.
        if (fber_printf(ber, "{ts", kRequestName, reqoid) == -1)
          return -1;
        // The value is the request's own encoding, never text of the
        // local code page: it goes as it is, whatever the session
        // translates.
        int r = reqdata ? fber_put_ostring_w(ber, reqdata->bv_val, static_cast<ber_len_t>(reqdata->bv_len),
                                             kRequestValue)
                        : 0;
        // The request is closed before the controls are added, so they follow it in the message
        // and are not part of it.
        if (r != -1)
          r = fber_printf(ber, "}");
        if (r == -1)
          return -1;
        controlsRc = put_ctrls_into_ber(ber, serverctrls);
        return controlsRc;
      },
      msgidp, nullptr, lc);
  // A failure of the control encoder keeps that encoder's own code.
  if (rc == LDAP_ENCODING_ERROR && controlsRc != 0 && controlsRc != rc) {
    rc = controlsRc;
    // Stored in the session too, so that ldap_get_errno_direct agrees with the returned code.
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  }
  if (rc == 0)
    ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  return rc;
}

int ldap_extended_operation_int(LDAP *ld, const char *reqoid, const struct berval *reqdata,
                                LDAPControl **serverctrls, LDAPControl **clientctrls, int *msgidp) {
  // Set before any check, so every early return leaves -1; ldap_extended_operation_s depends on
  // this to see that nothing was sent.
  if (msgidp)
    *msgidp = -1;
  if (!ld || !reqoid || !msgidp) {
    CL_DEBUG(kLevelTrace,
             "ldap_extended_operation: Bad parameters passed ld(%p) reqoid(%p) msgidp(%p)\n",
             static_cast<void *>(ld), static_cast<const void *>(reqoid),
             static_cast<void *>(msgidp));
    if (ld)
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return LDAP_PARAM_ERROR;
  }
  int freeit = 0;
  // Works on this function's own copies of the list pointers, so the caller's variables keep their
  // values. freeit tells whether serverctrls must be released here after the send.
  int rc = verify_and_set_controls(ld, &serverctrls, &clientctrls, &freeit);
  if (rc != 0)
    return rc;
  rc = ldap_extended_operation_direct(ld, reqoid, reqdata, serverctrls, clientctrls, msgidp, nullptr);
  if (freeit)
    ldap_controls_free(serverctrls);
  return rc;
}

int ldap_extended_operation(LDAP *ld, const char *reqoid, const struct berval *reqdata,
                            LDAPControl **serverctrls, LDAPControl **clientctrls, int *msgidp) {
  int refused = ldap_start_operation(ld);
  if (refused != 0) {
    // The inner function, which normally sets this, does not run on a refusal. The frame was not
    // opened either, so it is not closed.
    if (msgidp)
      *msgidp = -1;
    return refused;
  }
  int rc = ldap_extended_operation_int(ld, reqoid, reqdata, serverctrls, clientctrls, msgidp);
  ldap_end_operation(ld);
  return rc;
}

int ldap_extended_operation_s(LDAP *ld, const char *reqoid, const struct berval *reqdata,
                              LDAPControl **serverctrls, LDAPControl **clientctrls, char **retoidp,
                              struct berval **retdatap) {
  int refused = ldap_start_operation(ld);
  if (refused != 0)
    return refused;
  int id = -1;
  int rc = ldap_extended_operation_int(ld, reqoid, reqdata, serverctrls, clientctrls, &id);
  // The id, not rc, decides whether there is a response to wait for.
  if (id == -1) {
    rc = ldap_get_errno_direct(ld);
  } else {
    LDAPMessage *res = nullptr;
    if (ldap_result_int(ld, id, LDAP_MSG_ALL, nullptr, &res) == -1 || !res) {
      rc = ldap_get_errno_direct(ld);
    } else {
      // The 0 keeps the message alive for the type check that follows.
      rc = ldap_result2error_direct(ld, res, 0);
      // Each branch releases the message once: the parser does so through its last argument, 1,
      // and any other type is freed here. In that case rc stays the result code and retoidp and
      // retdatap are not written.
      if (res->lm_msgtype == LDAP_RES_EXTENDED)
        rc = ldap_parse_extended_result_direct(ld, res, retoidp, retdatap, 1);
      else
        ldap_msgfree_direct(res);
    }
  }
  ldap_end_operation(ld);
  return rc;
}

} // extern "C"
