// The extended operations: server control (administrators), the user
// type (anyone), StartTLS and trace control (administrators); every
// request is audited.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "admind/include/adm_audit.h"
#include "admind/include/adm_daemon.h"
#include "admind/include/adm_engine.h"
#include "client/include/ber.h"
#include "client/include/ldap_session.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_misc.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace {

// Decodes one extended request from the operation's BER, dispatches it on its OID, sends the
// result and then writes an audit record. Decoding and dispatch share one result code: once it is
// nonzero no operation runs, but the reply and the audit call still happen. Option and arguments
// decoded from the request value go both to the operation and to the audit text. The other
// functions build a request value and the pieces of that audit text.
const char kServerCtrlOid[] = "1.3.6.1.4.1.32473.1.12.26";
const char kServerCtrlRespOid[] = "1.3.6.1.4.1.32473.1.12.27";
const char kUserTypeOid[] = "1.3.6.1.4.1.32473.1.12.37";
const char kUserTypeRespOid[] = "1.3.6.1.4.1.32473.1.12.38";
const char kStartTlsOid[] = "1.3.6.1.4.1.1466.20037";
const char kTraceOid[] = "1.3.6.1.4.1.32473.1.12.41";
const char kTraceRespOid[] = "1.3.6.1.4.1.32473.1.12.43";

bool isAdministrator(const Connection *conn) { return (conn->c_user_type & CONN_USER_ADMIN) != 0; }

}  // namespace

// Encodes a sequence of an integer and a string, with null text sent as an empty string.
// ber_flatten makes a separate berval, so the element can be freed here; the caller releases the
// result with ber_bvfree. Null means that allocation or encoding failed.
struct berval *createRequest(int code, const char *text) {
  BerElement *ber = ber_alloc_t(1);
  if (!ber) return nullptr;
  struct berval *bv = nullptr;
  if (ber_printf(ber, "{is}", code, text ? text : "") == -1 || ber_flatten(ber, &bv) != 0) bv = nullptr;
  ber_free(ber, 1);
  return bv;
}

// Returns a heap string the caller frees, or null without an OID. Only server control gets
// operation lines: option 2 with null arguments gives the OID line, then "Operation: Restart" and
// "Options:None". Client text passes through adm_audit_escape so it cannot add lines of its own.
char *createAuditString(const char *oid, const int option, const char *arguments) {
  if (!oid) return nullptr;
  std::string s = std::string("\nOID:") + adm_audit_escape(oid);
  if (strcmp(oid, kServerCtrlOid) == 0) {
    const std::string args = arguments ? adm_audit_escape(arguments) : "None";
    switch (option) {
      case 0: s += "\nOperation: Start\nOptions:" + args; break;
      case 1: s += "\nOperation: Stop"; break;
      case 2: s += "\nOperation: Restart\nOptions:" + args; break;
      case 3: s += "\nOperation: Status"; break;
      case 4: s += "\nOperation: Admin Stop"; break;
      default: s += "\nOperation: Unknown"; break;
    }
  }
  char *out = strdup(s.c_str());
  if (!out) PrintDebug(LDAP_DEBUG_TRACE, "createAuditString: Failed in wev_asprintf\n");
  return out;
}

// Null covers auditing being off, no audit control taken and a failed read, so callers need no
// separate error path. Otherwise the caller frees the text.
char *adm_request_control_text(const Connection *conn, const Operation *op, const char *who) {
  if (!g_auditManager || !g_auditManager->isEnabled()) return nullptr;
  char *ctrlText = nullptr;
  const int crc = g_auditManager->auditChainingControl(conn, op, &ctrlText);
  if (crc != 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "%s: auditChainingControl failed %d\n", who, crc);
    free(ctrlText);
    ctrlText = nullptr;
  }
  return ctrlText;
}

void auditOperation(const Connection *conn, const int result, const char *ctrlText, const char *oid, int option,
                    const char *arguments) {
  if (!g_auditManager || !g_auditManager->isEnabled()) return;
  char *opText = createAuditString(oid, option, arguments);
  std::string text = ldap_err2string(result);
  // Control text goes into the record only for version 3 connections.
  if (ctrlText && conn->c_version == 3) text += ctrlText;
  if (opText) text += opText;
  // The port is held in network byte order, hence ntohs.
  g_auditManager->writeExOpRecord(conn->c_dn, conn->c_client_ip, ntohs(static_cast<uint16_t>(conn->c_client_port)),
                                  conn->c_connid, text.c_str());
  free(opText);
}

int adm_do_extendedOp(Connection *conn, Operation *op, slapi_pblock *) {
  char *oid = nullptr;
  char *args = nullptr;
  // Stays -1 unless a value is decoded, which the audit text for server control shows as
  // "Unknown".
  long option = -1;
  struct berval *response = nullptr;
  int rc = 0;
  // Must come before the first ber_scanf below, since the controls are read with o_ber still at
  // the start of the request.
  char *ctrlText = adm_request_control_text(conn, op, "adm_do_search");
  if (ber_scanf(op->o_ber, "{a", &oid) == LBER_DEFAULT || !oid) {
    PrintMessage(0, 2, 5, "extended operation");
    free(oid);
    oid = nullptr;
    rc = 2;
  }
  PrintDebug(LDAP_DEBUG_TRACE, "Admin daemon processing extended operation OID=[%s]\n", oid ? oid : "?");
  if (rc == 0) {
    ber_len_t len = 0;
    // 0x81 is context tag 1, LDAP's mark for the optional request value. Peeking leaves the
    // element unread, so a request without a value goes straight to the closing check.
    if (ber_peek_tag(op->o_ber, &len) == 0x81) {
      struct berval *value = nullptr;
      ber_tag_t tag = 0;
      if (ber_scanf(op->o_ber, "tO", &tag, &value) == LBER_DEFAULT || !value) {
        PrintMessage(0, 2, 5, "extended operation");
        rc = 2;
      } else if (strcmp(oid, kUserTypeOid) == 0 && value->bv_len == 0) {
        // An empty value is taken for none: the client library's tools
        // send one.
      } else if (strcmp(oid, kUserTypeOid) == 0) {
        PrintDebug(LDAP_DEBUG_TRACE, "adm_do_extendedOp: Non-NULL request value sent to user type extended op.\n");
        rc = 2;
      } else {
        BerElement *vb = ber_init2(value);
        if (!vb) {
          PrintDebug(LDAP_DEBUG_TRACE, "adm_do_extendedOp: ber_init2 failed\n");
          rc = 90;
        } else {
          const bool trace = strcmp(oid, kTraceOid) == 0;
          // Trace control carries its option as an enumeration; any other OID that gets here, even
          // an unknown one, is read as integer plus string. On failure both outputs are reset so
          // that no half-decoded value reaches the audit record.
          if (ber_scanf(vb, trace ? "{ea" : "{ia", &option, &args) == LBER_DEFAULT) {
            free(args);
            args = nullptr;
            option = -1;
            rc = 2;
          }
          ber_free(vb, 1);
        }
      }
      ber_bvfree(value);
    }
    if (rc == 0 && ber_scanf(op->o_ber, "}") == LBER_DEFAULT) {
      PrintMessage(0, 2, 5, "extended operation");
      rc = 2;
    }
  }
  // Chosen even when decoding failed, because the error reply carries it too. A missing or unknown
  // OID falls back to the server control response.
  const char *respOid = kServerCtrlRespOid;
  if (oid && strcmp(oid, kUserTypeOid) == 0)
    respOid = kUserTypeRespOid;
  else if (oid && strcmp(oid, kTraceOid) == 0)
    respOid = kTraceRespOid;
  else if (oid && strcmp(oid, kStartTlsOid) == 0)
    respOid = kStartTlsOid;
  if (rc == 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "%s performing extended operation: OID=%s.\n", conn->c_dn ? conn->c_dn : "NULLDN",
               oid);
    if (strcmp(oid, kServerCtrlOid) == 0) {
      // Non-administrators get 49 (invalid credentials) and the operation is never called. A
      // request without a value arrives here with option -1 and null args.
      rc = isAdministrator(conn) ? serverCtrlOp(static_cast<int>(option), args, &response) : 49;
    } else if (strcmp(oid, kUserTypeOid) == 0) {
      rc = getUserType(conn, &response, 0);
    } else if (strcmp(oid, kStartTlsOid) == 0) {
      rc = startTls(conn, &response);
    } else if (strcmp(oid, kTraceOid) == 0) {
      rc = isAdministrator(conn) ? tracectlExtendedOp(static_cast<int>(option), args, &response) : 49;
    } else {
      // An OID not served here is answered with 2, protocol error.
      rc = 2;
    }
  }
  conn->c_send_ldap_result_ext(conn, op, rc, respOid, response);
  // Runs after the reply, but before the frees below, as it still reads oid, args and ctrlText.
  auditOperation(conn, rc, ctrlText, oid, static_cast<int>(option), args);
  free(ctrlText);
  ber_bvfree(response);
  free(oid);
  free(args);
  return rc;
}
