// repl_quiesce.cpp - quiescing and unquiescing one replication context.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/include/ber.h"
#include "client/include/ldap_session.h"
#include "offline/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "store/core/include/host_operation.h"

using repl::debug;

namespace {

constexpr const char* kQuiesceOid = "1.3.6.1.4.1.32473.1.12.19";
// Counts the NUL, so 199 characters of text fit. setMessage sees only a pointer and takes this as
// the buffer's size, so a smaller buffer must not be passed to it.
constexpr size_t kMessageSize = 200;

// The request's audit record: the action and the DN as received.
int audit_str_repl_quiesce(slapi_pblock* pb, const char* dn, int flag) {
  if (slapi_is_audit_extop_on() != 1) return 0;
  if (!dn) return 89;
  char* text = nullptr;
  if (asprintf(&text, "Action: %s\nContext DN: %s", flag ? "Quiesce" : "Unquiesce", dn) < 0) return 90;
  int rc = slapi_audit_extop(pb, text);
  // The text is freed here only when the audit call fails; after a 0 it is left to that call.
  if (rc != 0) free(text);
  return rc;
}

void setMessage(char* buf, const char* text) {
  if (snprintf(buf, kMessageSize, "%s", text ? text : "") >= static_cast<int>(kMessageSize))
    debug("repl_quiesce_req: message cut to %zu bytes\n", kMessageSize - 1);
}

// The outcome inside an extended response whose own result is 0; -1 once
// sent, else the result for the dispatcher to answer.
int sendQuiesceResponse(slapi_pblock* pb, Connection* conn, Operation* op, int result, const char* message) {
  BerElement* ber = ber_alloc_t(1);
  // A failure to build the response hands back the plain result, so the dispatcher still has a
  // code to answer with.
  if (!ber) return result;
  berval* value = nullptr;
  if (ber_printf(ber, "{is}", result, message ? message : "") < 0 || ber_flatten(ber, &value) != 0) {
    ber_free(ber, 1);
    return result;
  }
  if (conn && conn->c_send_ldap_result_ext) conn->c_send_ldap_result_ext(conn, op, 0, kQuiesceOid, value);
  ber_free(ber, 1);
  ber_bvfree(value);
  slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &result);
  return -1;
}

}  // namespace

// Moves between state 0 (not quiesced) and 2 (quiesced), and returns 257 when the context is
// already there. From state 0, a first call with flag 1 sets 2 and returns 0; a second returns 257
// and changes nothing.
extern "C" int quiesce_context_direct(replCtxt* ctxt, int flag) {
  if (flag) {
    if (ctxt->quiesceState == 2) return 257;
    ctxt->quiesceState = 2;
    return 0;
  }
  if (ctxt->quiesceState == 0) return 257;
  ctxt->quiesceState = 0;
  return 0;
}

int repl_quiesce_req(slapi_pblock* pb, Connection* conn, Operation* op) {
  debug("repl_quiesce_req: entry\n");
  berval* in = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &in) != 0 || !in) return 2;
  BerElement* ber = ber_init2(in);
  if (!ber) return 2;
  int flag = 0;
  char* dn = nullptr;
  if (ber_scanf(ber, "{ba}", &flag, &dn) == LBER_ERROR) {
    ber_free(ber, 1);
    free(dn);
    return 84;
  }
  ber_free(ber, 1);
  // Recorded before the backend and authority checks, so refused requests are audited too; a
  // failed audit does not stop the request.
  audit_str_repl_quiesce(pb, dn, flag);
  ldap_escDN* esc = dn_normalize_esc(dn);
  free(dn);
  char message[kMessageSize] = "";
  int result = 0;
  replCtxt* ctxt = nullptr;
  _Backend* be = nullptr;
  // Each branch needs what the earlier ones found: the normalized DN picks the backend, the
  // backend gives the context, and the authority check takes both. When that check refuses, its
  // code becomes the result and the message stays empty.
  if (!esc) {
    result = 1;
    setMessage(message, "Operations error - repl_quiesce_req: dn_normalize_esc returned NULL");
  } else if (esc->errcode != 0) {
    result = 1;
    snprintf(message, sizeof message, "Operations error - repl_quiesce_req: dn_normalize_esc returned %d",
             esc->errcode);
  } else if (!(be = select_backend(esc->ndn))) {
    result = 32;
    setMessage(message, ldap_err2string(32));
  } else if (!be->be_replInfoCB) {
    result = 53;
    setMessage(message, "Backend does not replicate.");
  } else if (!(ctxt = getReplCtxt(be, esc->ndn))) {
    result = 53;
    setMessage(message, "Dn is not a replication context.");
  } else if ((result = replExtopCheckAuthority(be, conn, op, ctxt)) == 0) {
    result = quiesce_context_direct(ctxt, flag);
    // quiesce_context_direct returns 257 for a context already in the wanted state; that case gets
    // its own text here.
    if (result == 257)
      snprintf(message, sizeof message, "Replication context is already %s.", flag ? "quiesced" : "unquiesced");
    else
      setMessage(message, ldap_err2string(result));
  }
  free_ldap_escDN(&esc);
  int rc = sendQuiesceResponse(pb, conn, op, result, message);
  debug("repl_quiesce_req: exit result=%d\n", result);
  return rc;
}
