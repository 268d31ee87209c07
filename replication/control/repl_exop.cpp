// repl_exop.cpp - the replication extended operations: their registration,
// the dispatcher and the authority rule every handler applies.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_control.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"

using repl::debug;

namespace {

using Handler = int (*)(slapi_pblock*, Connection*, Operation*);

// One table serves both registration and dispatch: a row added here is announced by replExOpInit
// and found by replExOpStartFn without further change.
const struct {
  const char* oid;
  Handler handler;
} kOps[] = {
    {"1.3.6.1.4.1.32473.1.12.15", repl_casc_control_req},
    {"1.3.6.1.4.1.32473.1.12.16", repl_control_repl_req},
    {"1.3.6.1.4.1.32473.1.12.17", repl_control_queue_req},
    {"1.3.6.1.4.1.32473.1.12.19", repl_quiesce_req},
    {"1.3.6.1.4.1.32473.1.12.54", repl_topology_req},
    {"1.3.6.1.4.1.32473.1.12.56", handleReplErrorLogControlRequest},
};
constexpr int kOpCount = sizeof kOps / sizeof kOps[0];

using TestAuthFn = int (*)(_Backend*, Connection*, Operation*, const char*, int, char**);

}  // namespace

// Registers the dispatcher first and then the identifiers it answers to. The list has one slot
// more than kOps for the null that ends it. It is freed only if registering it fails; on success
// it stays allocated.
extern "C" int replExOpInit(slapi_pblock* pb) {
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(replExOpStartFn)) != 0) {
    debug("Error - replExOpInit: Couldn't register extended ops function.\n");
    return -1;
  }
  char** oids = static_cast<char**>(slapi_ch_malloc(sizeof(char*) * (kOpCount + 1)));
  if (!oids) {
    debug("Error - replExOpInit: slapi_ch_malloc for oids failed\n");
    return -1;
  }
  for (int i = 0; i < kOpCount; ++i) oids[i] = slapi_ch_strdup(kOps[i].oid);
  oids[kOpCount] = nullptr;
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, oids) != 0) {
    for (int i = 0; i < kOpCount; ++i) free(oids[i]);
    free(oids);
    debug("Error - replExOpInit: Couldn't register extended ops OIDs.\n");
    return -1;
  }
  debug("replExOpInit: registered replication ex ops and %d OIDs\n", kOpCount);
  return 0;
}

// Finds the handler by exact comparison of the request's identifier and sends the result the
// handler returns. An identifier that is not in the table keeps the starting value 53, so the
// client still gets an answer.
extern "C" int replExOpStartFn(slapi_pblock* pb) {
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* oid = nullptr;
  int rc = slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  if (rc == 0) rc = slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  if (rc == 0) rc = slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid);
  if (rc != 0) {
    debug("Error - replExOpStartFn: Could not get pblock. rc=0x%x\n", rc);
    return 1;
  }
  int r = 53;
  bool known = false;
  for (const auto& o : kOps)
    if (oid && strcmp(oid, o.oid) == 0) {
      known = true;
      r = o.handler(pb, conn, op);
      break;
    }
  if (!known) debug("Error - replExOpStartFn: req OID <%s> not expected\n", oid ? oid : "");
  // A handler that returns -1 gets no result sent for it here; any other value is sent below as
  // the LDAP result code. Handlers must therefore not send a result themselves and then return
  // something else, or the client would get two.
  if (r == -1) return -1;
  if (conn && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, r, nullptr, nullptr, nullptr);
  int zero = 0;
  slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &zero);
  return -1;
}

// Returns 0 when the caller may go on. A master server of the context passes at once, before any
// back end is needed; everyone else must have restricted access and then pass the store's own
// test. It also records the master finding in the operation's replication state.
int replExtopCheckAuthority(_Backend* be, Connection* conn, Operation* op, replCtxt* ctxt) {
  if (!op || !ctxt) return 1;
  op->o_repl_state.master_server = op->o_dn ? checkMasterSrvDn(ctxt->name, op->o_dn) : 0;
  if (op->o_repl_state.master_server) return 0;
  if (!has_repl_restricted_access(op)) {
    debug("replExtopCheckAuthority: only root/local admin and master server have access to repl exop!\n");
    return 50;
  }
  if (!be || !be->be_test_authority) {
    debug("Error - replExtopCheckAuthority: be->be_test_authority is NULL\n");
    return 1;
  }
  slapi_set_thread_backend(be);
  char* dn = nullptr;
  // The right is tested on the default group below the context: for a context o=x the name is
  // ORV-REPLICAGROUP=DEFAULT,o=x.
  if (asprintf(&dn, "%s,%s", "ORV-REPLICAGROUP=DEFAULT", ctxt->name) < 0) {
    debug("Error - replExtopCheckAuthority: malloc for dn failed.\n");
    return 90;
  }
  char group[] = "orv-replicagroup";
  char* attrs[] = {group, nullptr};
  auto test = reinterpret_cast<TestAuthFn>(reinterpret_cast<void*>(be->be_test_authority));
  int rc = test(be, conn, op, dn, 8, attrs);
  free(dn);
  // Only a missing group entry (32) moves the test up to the context itself, with another right
  // and no attribute. A refusal on the group is final.
  if (rc == 32) rc = test(be, conn, op, ctxt->name, 16, nullptr);
  return rc;
}
