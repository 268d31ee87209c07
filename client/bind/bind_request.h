// bind_request.h - one bind request as the bind workers hand it to the
// encoder: a simple bind (no mechanism) with its password bytes, or a SASL
// bind with its mechanism and optional credentials.
#ifndef WEV_CLIENT_BIND_REQUEST_H
#define WEV_CLIENT_BIND_REQUEST_H

#include "client/bind/bind_internal.h"

#include <cstddef>

namespace dirclient {

struct BindRequest {
  const char *dn = nullptr;
  const char *mechanism = nullptr; // null: simple bind
  const char *secret = nullptr;    // simple: the password bytes
  size_t secretLen = 0;
  const struct berval *cred = nullptr; // SASL: credentials or null
  LDAPControl **sctrls = nullptr;
};

// Encodes and writes the request on conn (null: the caller's default
// connection): 0 with *msgid, else -1 there and the LDAP code: 83 no
// connection, no table or encoding failure, 82 no id, 90 no memory, or
// the write's code. The result is recorded on the session.
int sendBindRequest(LDAP *ld, LDAPConn *conn, const BindRequest &req, int *msgid);
// The encoding and writing alone, on a connection with a table.
int encodeAndSend(LDAP *ld, LDAPConn *lc, const BindRequest &req, int *msgid);

} // namespace dirclient

#endif
