// bind_request.cpp - encoding and sending the two bind requests, simple and
// SASL, on a connection of the session (the caller's default connection
// when none is named), with the session's protocol version.
#include "client/bind/bind_request.h"

#include <cstring>

using namespace dirclient;

namespace dirclient {

namespace {

constexpr ber_tag_t kBindRequestTag = 0x60;

int protocolVersion(LDAP *ld) {
  int v = 3;
  ldap_get_option_direct(ld, LDAP_OPT_PROTOCOL_VERSION, &v);
  return v;
}

} // namespace

int sendBindRequest(LDAP *ld, LDAPConn *conn, const BindRequest &req, int *msgid) {
  *msgid = -1;
  LDAPConn *lc = conn ? conn : get_default_connection(ld);
  int rc = (lc && lc->lconn_msgtable) ? encodeAndSend(ld, lc, req, msgid) : LDAP_ENCODING_ERROR;
  // A connection that could not be opened keeps its reason (a refused
  // certificate) with the code.
  ldap_set_lderrno_direct(ld, rc, nullptr, rc != 0 && lc ? lc->lconn_open_failure : nullptr);
  return rc;
}

int encodeAndSend(LDAP *ld, LDAPConn *lc, const BindRequest &req, int *msgid) {
  int version = protocolVersion(ld);
  const char *dn = req.dn ? req.dn : "";
  return sendRequestOn(
      ld, lc, kBindRequestTag,
      [&](BerElement *ber) -> int {
        int rc;
        if (!req.mechanism) {
          // The password is sent whole, by its length.
          rc = fber_printf(ber, "{isto}", version, dn, 0x80u,
                           req.secret ? req.secret : "", static_cast<ber_len_t>(req.secretLen));
        } else if (req.cred) {
          rc = fber_printf(ber, "{ist{so}}", version, dn, 0xA3u, req.mechanism,
                           req.cred->bv_val ? req.cred->bv_val : "",
                           static_cast<ber_len_t>(req.cred->bv_len));
        } else {
          rc = fber_printf(ber, "{ist{s}}", version, dn, 0xA3u, req.mechanism);
        }
        if (rc == -1)
          return LDAP_ENCODING_ERROR;
        return put_ctrls_into_ber(ber, req.sctrls);
      },
      msgid);
}

} // namespace dirclient
