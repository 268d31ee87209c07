// tran_extop.cpp - the start and end extended operations and their
// registration with the host.
//
// The plug-in keeps no state: it changes the request's block, the
// requesting connection's transaction fields (which only that connection's
// requests change) and the transaction system. A start that cannot be
// completed leaves the connection without a transaction, whatever step
// failed, so that no table entry or identifier is left behind.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "support/include/catmsg.h"
#include "txn/include/tran_api.h"
#include "txn/include/tran_extop.h"
#include "txn/src/tran_internal.h"

namespace {

constexpr unsigned long kInfoLevel = 0xC8130000UL;
constexpr unsigned long kEntryLevel = 0xC8010000UL;
constexpr int kMsgAlreadyOpen = 112;
constexpr int kControlMask =
    SLAPI_OPERATION_MODIFY | SLAPI_OPERATION_ADD | SLAPI_OPERATION_DELETE | SLAPI_OPERATION_MODDN;

// The request's parts, read in the order 160, 161, 131, 132.
struct Request {
  char* oid = nullptr;
  struct berval* value = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  bool connRead = false;
};

bool readRequest(slapi_pblock* pb, Request& r) {
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &r.oid) != 0) return false;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &r.value) != 0) return false;
  if (slapi_pblock_get(pb, SLAPI_CONNECTION, &r.conn) != 0 || !r.conn) return false;
  r.connRead = true;
  return slapi_pblock_get(pb, SLAPI_OPERATION, &r.op) == 0;
}

// Stores the response; on failure the caller still owns both, and the two
// slots are null.
bool setResponse(slapi_pblock* pb, char* oid, struct berval* value) {
  if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, oid) == 0 &&
      slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, value) == 0)
    return true;
  slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, nullptr);
  slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, nullptr);
  return false;
}

// Returns the connection to the state without a transaction.
void withdraw(Connection* conn, bool registered) {
  if (registered) tran_api_delete_transaction(conn->c_connid);
  conn->c_in_txn = 0;
  free(conn->c_txn_id);
  conn->c_txn_id = nullptr;
}

// Holds the connection's transaction lock until released or destroyed.
class ConnGuard {
 public:
  explicit ConnGuard(Connection* c) : conn_(c) { tran_api_conn_lock(c); }
  ~ConnGuard() { release(); }
  ConnGuard(const ConnGuard&) = delete;
  ConnGuard& operator=(const ConnGuard&) = delete;
  void release() {
    if (conn_) tran_api_conn_unlock(conn_);
    conn_ = nullptr;
  }

 private:
  Connection* conn_;
};

// A start failure: the connection's result, the error text and its line.
int startFailure(Connection* conn, int connResult, const char* text, int rc, int line) {
  if (conn) conn->c_txn_result = connResult;
  tran_api_set_err(text);
  TXN_DEBUG(0x3C030300, "Error - %s in file %s near line %d\n", text, __FILE__, line);
  return rc;
}

}  // namespace

extern "C" {

int tranExtOpInit(slapi_pblock* pb) {
  txn::ArgScope<0x3C030100, 33> scope("pb=0x%p", static_cast<void*>(pb));
  TXN_DEBUG_AT(scope.traceId(), kEntryLevel, "IN  tranExtOpInit\n");
  int argc = 0;
  char** argv = nullptr;
  if (slapi_pblock_get(pb, SLAPI_PLUGIN_ARGC, &argc) != 0 || slapi_pblock_get(pb, SLAPI_PLUGIN_ARGV, &argv) != 0) {
    TXN_DEBUG(scope.traceId(), "Error - tranExtOpInit could not read its arguments in file %s near line %d\n",
              __FILE__, __LINE__);
    return static_cast<int>(scope.rc = -1);
  }
  if (argc != 2 || !argv) {
    TXN_DEBUG(scope.traceId(), "Error - tranExtOpInit requires %d OIDs, %s and %s in file %s near line %d\n", 2,
              TRAN_START_OID, TRAN_END_OID, __FILE__, __LINE__);
    return static_cast<int>(scope.rc = -1);
  }
  auto** oids = static_cast<char**>(calloc(3, sizeof(char*)));
  if (!oids) {
    TXN_DEBUG(scope.traceId(), "Error - tranExtOpInit could not malloc oids in file %s near line %d\n", __FILE__,
              __LINE__);
    return static_cast<int>(scope.rc = -1);
  }
  auto refuse = [&]() {
    charray_free(oids);
    return static_cast<int>(scope.rc = -1);
  };
  for (int i = 0; i < 2; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    if (strcasecmp(arg, TRAN_START_OID) != 0 && strcasecmp(arg, TRAN_END_OID) != 0) {
      TXN_DEBUG(scope.traceId(), "Error - tranExtOpInit has invalid OID %s, only %s and %s allowed\n", arg,
                TRAN_START_OID, TRAN_END_OID);
      return refuse();
    }
    if (!(oids[i] = slapi_ch_strdup(arg))) {
      TXN_DEBUG(scope.traceId(), "Error - tranExtOpInit strdup OID %s failed in file %s near line %d\n", arg,
                __FILE__, __LINE__);
      return refuse();
    }
  }
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, oids) != 0) {
    TXN_DEBUG(scope.traceId(),
              "Error - tranExtOpInit failed at slapi_pblock_set: SLAPI_PLUGIN_EXT_OP_OIDLIST in file %s near line %d\n",
              __FILE__, __LINE__);
    return refuse();
  }
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(&tranOps)) != 0) {
    TXN_DEBUG(scope.traceId(),
              "Error - tranExtOpInit failed at slapi_pblock_set: SLAPI_PLUGIN_EXT_OP_FN in file %s near line %d\n",
              __FILE__, __LINE__);
    slapi_pblock_delete(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST);
    return refuse();
  }
  // The updates of a transaction may carry its control as critical; the
  // host's transaction flow is what handles it.
  if (slapi_register_supported_control(TRAN_CONTROL_OID, kControlMask) != 0) {
    TXN_DEBUG(scope.traceId(), "Error - tranExtOpInit could not register the control %s in file %s near line %d\n",
              TRAN_CONTROL_OID, __FILE__, __LINE__);
    slapi_pblock_delete(pb, SLAPI_PLUGIN_EXT_OP_FN);
    slapi_pblock_delete(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST);
    return refuse();
  }
  return 0;
}

int tranOps(slapi_pblock* pb) {
  txn::ArgScope<0x3C030200, 43> scope("pb=0x%p", static_cast<void*>(pb));
  TXN_DEBUG_AT(scope.traceId(), kEntryLevel, "IN  tranOps\n");
  char* oid = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) != 0 || !oid) return static_cast<int>(scope.rc = 1);
  if (strcmp(oid, TRAN_START_OID) == 0) return static_cast<int>(scope.rc = StartTransaction(pb));
  if (strcmp(oid, TRAN_END_OID) == 0) return static_cast<int>(scope.rc = EndTransaction(pb));
  return static_cast<int>(scope.rc = -2);
}

int StartTransaction(slapi_pblock* pb) {
  txn::ArgScope<0x3C030300, 43> scope("pb=0x%p", static_cast<void*>(pb));
  TXN_DEBUG_AT(scope.traceId(), kEntryLevel, "StartTransaction ==>\n");
  auto ret = [&](int rc) { return static_cast<int>(scope.rc = rc); };

  Request r;
  if (!readRequest(pb, r)) {
    const char* text = "StartTransaction: slapi_pblock_get failed!\n";
    if (r.connRead) r.conn->c_txn_result = 1;
    tran_api_set_err(text);
    TXN_DEBUG(scope.traceId(),
              "Error - %s failed to get one of the following oid/oid's value/connection/operation in file %s near "
              "line %d\n",
              text, __FILE__, __LINE__);
    return ret(1);
  }
  Connection* conn = r.conn;
  // Two starts of one client at once must not both take the connection.
  ConnGuard guard(conn);
  if (conn->c_txn_id) {
    int rc = startFailure(conn, 53, "Multiple StartTransactions issued before EndTransaction is done!\n", 53,
                          __LINE__);
    PrintMessage(0, 2, kMsgAlreadyOpen);
    return ret(rc);
  }
  char* oid = slapi_ch_strdup(r.oid);
  if (!oid) return ret(startFailure(conn, 1, "StartTransaction: slapi_ch_strdup failed!\n", 90, __LINE__));
  char* id = get_tranid(conn);
  if (!id) {
    free(oid);
    return ret(startFailure(conn, 90, "StartTransaction: get_tranid failed!\n", 90, __LINE__));
  }
  conn->c_txn_id = id;
  conn->c_in_txn = 1;
  conn->c_txn_extra = nullptr;
  conn->c_txn_result = 0;

  tran_api_thread_err_clear();
  int rc = tran_api_create_transaction(conn);
  if (rc != 0) {
    // The text this request recorded, not whatever another connection's
    // failure has put in the process-wide text since.
    char* text = strdup(tran_api_thread_err());
    TXN_DEBUG(scope.traceId(), "Error - %s happened while trying to create transaction in file %s near line %d\n",
              text ? text : "", __FILE__, __LINE__);
    // Back to the state without a transaction before the client hears.
    withdraw(conn, false);
    guard.release();
    slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &rc);
    slapi_send_ldap_result(pb, rc, nullptr, text, 0, nullptr);
    free(text);
    free(oid);
    return ret(-1);
  }

  struct berval* value = nullptr;
  if (createResultValue(conn->c_txn_id, &value) != 0) {
    free(oid);
    withdraw(conn, true);
    return ret(startFailure(conn, 90, "StartTransaction: createResultValue failed!\n", 90, __LINE__));
  }
  if (!setResponse(pb, oid, value)) {
    ber_bvfree(value);
    free(oid);
    withdraw(conn, true);
    conn->c_txn_result = 1;
    const char* text = "StartTransaction: slapi_pblock_set failed!\n";
    tran_api_set_err(text);
    TXN_DEBUG(scope.traceId(), "Error - %s to set return oid|value n file %s near line %d\n", text, __FILE__,
              __LINE__);
    return ret(1);
  }
  TXN_DEBUG_AT(scope.traceId(), kInfoLevel, "StartTransaction <== rc = %d, id = %s\n", 0, conn->c_txn_id);
  return ret(0);
}

int EndTransaction(slapi_pblock* pb) {
  txn::ArgScope<0x3C030400, 43> scope("pb=0x%p", static_cast<void*>(pb));
  TXN_DEBUG_AT(scope.traceId(), kEntryLevel, "IN  EndTransaction\n");
  auto ret = [&](int rc) { return static_cast<int>(scope.rc = rc); };

  Request r;
  if (!readRequest(pb, r)) {
    TXN_DEBUG(scope.traceId(),
              "Error - EndTransaction: slapi_pblock_get failed to get request oid|value or connection|operation in "
              "file%s near line %d\n",
              __FILE__, __LINE__);
    return ret(1);
  }
  int commit = 0;
  char* id = nullptr;
  int rc = parseRequestValue(r.value, &commit, &id);
  if (rc == 2) {
    TXN_DEBUG(scope.traceId(), "Error - EndTransaction: the request carries no value in file %s near line %d\n",
              __FILE__, __LINE__);
    return ret(2);
  }
  if (rc != 0) {
    TXN_DEBUG(scope.traceId(), "Error - EndTransaction: parseResultValue failed! in file %s near line %d\n",
              __FILE__, __LINE__);
    return ret(90);
  }
  char* oid = slapi_ch_strdup(r.oid);
  if (!oid) {
    free(id);
    TXN_DEBUG(scope.traceId(), " Error - EndTransaction: slapi_ch_strdup failed! in file %s near line %d\n",
              __FILE__, __LINE__);
    return ret(90);
  }
  struct berval* value = nullptr;
  rc = createResultValue(id, &value);
  free(id);
  if (rc != 0) {
    free(oid);
    TXN_DEBUG(scope.traceId(), "Error - EndTransaction: createResultValue failed! in file %s near line %d\n",
              __FILE__, __LINE__);
    return ret(90);
  }
  if (!setResponse(pb, oid, value)) {
    ber_bvfree(value);
    free(oid);
    TXN_DEBUG(scope.traceId(),
              "Error - EndTransaction: slapi_pblock_set failed to set return oid|value in file %s near line %d\n",
              __FILE__, __LINE__);
    return ret(1);
  }
  TXN_DEBUG_AT(scope.traceId(), kInfoLevel, "EndTransaction completed successfully\n");
  return ret(0);
}

}  // extern "C"
