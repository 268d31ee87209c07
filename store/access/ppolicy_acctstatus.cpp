// The account-status extended operation: an administrator asks whether the
// account of a DN is open (0), locked (1) or expired (2) under the
// password policy. Request SEQUENCE { dn OCTET STRING }, response SEQUENCE
// { status ENUMERATED }.
#include <stdlib.h>
#include <string.h>

#include "client/include/ber.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "store/access/ppolicy_sql.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "support/include/catmsg.h"

namespace {

// The first three are protocol result codes a client can receive; 89 belongs to the client API's
// local range and is returned here only when no parameter block is passed.
const int kProtocolError = 2;
const int kInsufficientAccess = 50;
const int kNoSuchObject = 32;
const int kParamError = 89;

// Only administrators may ask: the administrator bit without either
// ordinary-requester bit (an operation without authority flags is refused).
bool may_ask(const Operation* op) {
  // Worked values: 0x4 passes, 0x5 is refused because bit 0x1 is also set, and 0 is refused
  // because the administrator bit is missing.
  const int f = op->o_user_type;
  return (f & 0x3) == 0 && (f & 0x4) != 0;
}

}  // namespace

// Registers the operation by storing its OID list and start function in the parameter block. The
// list needs two slots: calloc leaves the second null, which ends it.
int initAccountStatus(slapi_pblock* pb) {
  char** oids = static_cast<char**>(calloc(2, sizeof(char*)));
  if (!oids || !(oids[0] = strdup(ACCT_STATUS_REQUEST_OID))) {
    free(oids);
    PrintMessage(0, 8, 7);
    return -1;
  }
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, oids) != 0 ||
      slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(acctStatusFN)) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "initAccountStatus: Couldn't set values.\n");
    free(oids[0]);
    free(oids);
    return -1;
  }
  return 0;
}

// Gatekeeper of the operation: the OID and the requester's authority are checked before any byte
// of the request value is decoded, so a refused requester learns nothing about the DN. The
// response OID is stored before the work starts and is therefore in the block even when
// doAccountStatusRequest returns an error.
int acctStatusFN(slapi_pblock* pb) {
  if (!pb) return kParamError;
  char* oid = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) != 0) return RDBM_LDAP_OTHER;
  if (!oid || strcmp(oid, ACCT_STATUS_REQUEST_OID) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "acctStatusFN: unknown oid.\n");
    return RDBM_LDAP_OTHER;
  }
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || !op) return RDBM_LDAP_OTHER;
  if (!may_ask(op)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "acctStatusFN: Insufficient access.\n");
    return kInsufficientAccess;
  }
  char* resp = strdup(ACCT_STATUS_RESPONSE_OID);
  if (!resp) return RDBM_LDAP_NO_MEMORY;
  if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, resp) != 0) {
    free(resp);
    return RDBM_LDAP_OTHER;
  }
  return doAccountStatusRequest(pb);
}

// Decodes the DN, normalises it, asks getAccountStatus and encodes the answer. The response value
// is set only on full success; each earlier exit returns a result code alone.
int doAccountStatusRequest(slapi_pblock* pb) {
  berval* value = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &value) != 0 || !value ||
      slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 || slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || !op)
    return RDBM_LDAP_OTHER;
  // The backend is chosen by this fixed name, not by the DN in the request.
  _Backend* be = select_backend_opt("CN=LOCALHOST");
  if (!be) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doAccountStatusRequest: No backend with localhost.\n");
    return RDBM_LDAP_OTHER;
  }
  slapi_set_thread_backend(be);
  BerElement* ber = ber_init2(value);
  if (!ber) return RDBM_LDAP_NO_MEMORY;
  char* dn = nullptr;
  ber_len_t len = 0;
  // The sequence must hold an octet string, not just anything.
  if (ber_scanf(ber, "{") == LBER_DEFAULT || ber_peek_tag(ber, &len) != 0x04 ||
      ber_scanf(ber, "a", &dn) == LBER_DEFAULT) {
    // dn is still null when the sequence or tag test failed, and free accepts that.
    free(dn);
    ber_free(ber, 1);
    return kProtocolError;
  }
  ldap_escDN* n = dn_normalize_esc(dn);
  free(dn);
  if (!n) {
    ber_free(ber, 1);
    return RDBM_LDAP_NO_MEMORY;
  }
  // The normaliser's own code becomes the operation's result, so a bad DN is reported before the
  // end of the sequence is checked.
  if (n->errcode) {
    int rc = n->errcode;
    free_ldap_escDN(&n);
    ber_free(ber, 1);
    return rc;
  }
  std::string ndn = n->ndn ? n->ndn : "";
  free_ldap_escDN(&n);
  const bool closed = ber_scanf(ber, "}") != LBER_DEFAULT;
  ber_free(ber, 1);
  if (!closed) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doAccountStatusRequest: no data or invalid data was sent through.\n");
    return kProtocolError;
  }
  int status = 0;
  int rc = getAccountStatus(conn, op, be, ndn.c_str(), &status);
  // A DN without an entry is the protocol's no-such-object.
  if (rc == PWD_RESULT_NO_ROW) return kNoSuchObject;
  if (rc) return rc;
  BerElement* out = ber_alloc_t(1);
  if (!out) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: ber_alloc_t failed in file %s near line %d", __FILE__, __LINE__);
    return RDBM_LDAP_NO_MEMORY;
  }
  // Status 1 is written as the ENUMERATED 0A 01 01 inside the sequence.
  if (ber_printf(out, "{e}", status) == -1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: ber_printf failed in file %s near line %d", __FILE__, __LINE__);
    ber_free(out, 1);
    return RDBM_LDAP_OTHER;
  }
  berval* flat = nullptr;
  // ber_flatten allocates its own copy of the bytes, so the element can be freed before flat is
  // used.
  rc = ber_flatten(out, &flat);
  ber_free(out, 1);
  if (rc != 0 || !flat) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: ber_flatten failed in file %s near line %d", __FILE__, __LINE__);
    return RDBM_LDAP_OTHER;
  }
  if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, flat) != 0) {
    ber_bvfree(flat);
    return RDBM_LDAP_OTHER;
  }
  return 0;
}

// Returns pwdGetEIDFromDN's code unchanged, so the caller can tell 94 (no entry) from other
// failures; *status counts only when the result is 0.
int getAccountStatus(Connection* conn, Operation* op, _Backend* be, const char* dn, int* status) {
  rdbminfo* ri = rdbm_info(be);
  // A connection of its own: an update the client connection has in
  // progress is neither used nor ended here.
  _RDBMRequest req{be, conn, op, ri && ri->connections ? getODBCConnectionForThread(ri, 1) : nullptr, 0};
  if (!req.hdbc_entry || !op) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getAccountStatus: could not fill RDBMRequest.\n");
    // The connection is taken before op is tested, so a null op must still hand it back.
    if (req.hdbc_entry) give_connection_back_to_pool(ri, req.hdbc_entry, nullptr, &req, 0);
    return RDBM_LDAP_OTHER;
  }
  unsigned long eid = 0;
  int rc = pwdGetEIDFromDN(dn, &req, &eid);
  // Failures of the status query are folded into one code; otherwise a 94 from it would reach the
  // client as a missing entry.
  if (rc == 0 && pwdQueryAccountStatus(&req, eid, status) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getAccountStatus: could not get the account status.\n");
    rc = RDBM_LDAP_OTHER;
  }
  // The transaction must end before the connection returns to the pool, or its next user would
  // inherit it.
  DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_ROLLBACK);  // nothing was written
  give_connection_back_to_pool(ri, req.hdbc_entry, nullptr, &req, 0);
  return rc;
}

// Reuses the bind's own pre-check to detect a lock, then compares the password's age itself. A
// lock is reported ahead of expiry, since the age is not read once the account is found locked.
int pwdQueryAccountStatus(_RDBMRequest* req, unsigned long eid, int* status) {
  if (!req || !status) return RDBM_LDAP_CONFIG_ERROR;
  *status = 0;
  // With the policy off the account counts as open, whatever state is stored for it.
  if (!pwdIsPolicyOn()) return 0;
  int code = 0;
  int rc = pwdPrebindProcess(req, eid, &code);
  // Here the refusal is the answer, not an error, so the result is 0. Both values must match: the
  // same result code with another policy code is passed on as a failure.
  if (rc == RDBM_LDAP_UNWILLING_TO_PERFORM && code == PWD_CODE_ACCOUNT_LOCKED) {
    *status = 1;
    return 0;
  }
  if (rc) return rc;
  const long maxAge = pwdGetMaxAge();
  // A maximum age of 0 means passwords do not expire, so the change time is not needed.
  if (maxAge == 0) return 0;
  char now[PWD_TIME_BUF];
  TIMESTAMP_STRUCT* ts = nullptr;
  if (pwdGetCurrentTime(now, &ts, 0)) return RDBM_LDAP_OTHER;
  TIMESTAMP_STRUCT changed{};
  rc = pwdGetTimeAttribute(req, eid, &changed, "PWDCHANGEDTIME");
  if (rc == 0) {
    long age = 0;
    pwdGetTimeDifference(ts, &changed, &age);
    // The limit itself is still valid: with a maximum of 86400 seconds, an age of 86400 leaves
    // status 0 and 86401 gives 2.
    if (maxAge < age) *status = 2;
  }
  free(ts);
  // An entry without a recorded change time has no age to judge and stays open.
  return rc == PWD_RESULT_NO_ROW ? 0 : rc;
}
