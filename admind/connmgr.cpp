// The connection manager: connection records and work items, one request
// taken from a connection's buffer and turned into an Operation, the
// dispatch by tag, the identities copied into an operation, the end of
// TLS, and the close and release of a connection.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "admind/include/adm_engine.h"
#include "client/include/ber.h"
#include "server/frontend/include/fe_pdu.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_sockets.h"
#include "platform/host/include/srvutil.h"
#include "support/include/debuglog.h"

// Turns buffered client bytes into requests, runs them, and tears the connection down again. A
// reading thread calls takeRequest, which cuts one whole message from the connection's buffer,
// checks its outline and attaches an Operation to the work item. A worker later passes that item
// to workerRun, which copies the connection's identity into the operation and dispatches on its
// tag through the installed handler table. An unbind, a broken stream or a failed handshake goes
// to doTerminate instead. The operation list and its counters are changed under c_mutex, and
// c_user_mutex guards the local user and user type. Failed allocations here are mostly thrown as
// outOfMemoryException, which the daemon's threads turn into a shutdown.
unsigned long g_adm_max_request_bytes = 1024 * 1024;

namespace {

AdmHandlers g_handlers = {};

const char kStartTxn[] = "1.3.6.1.4.1.32473.1.12.5";
const char kEndTxn[] = "1.3.6.1.4.1.32473.1.12.6";

// LDAP request tags in the application class. Bit 0x20 marks a constructed encoding, so unbind is
// taken as 0x42 or 0x62, abandon as 0x50 or 0x70 and delete as 0x4a or 0x6a.
bool isRequestTag(unsigned tag) {
  switch (tag) {
    case 0x60: case 0x42: case 0x62: case 0x63: case 0x66: case 0x68: case 0x4a: case 0x6a:
    case 0x6c: case 0x6e: case 0x50: case 0x70: case 0x77:
      return true;
    default:
      return false;
  }
}

// One TLV at p (n bytes): its one-octet tag, header size and content
// length, which must lie within n. False when it does not.
bool tlvAt(const unsigned char *p, size_t n, unsigned *tag, size_t *hdr, size_t *len) {
  // Low five bits all set announce a tag of more than one octet, which is not handled here.
  if (n < 2 || (p[0] & 0x1f) == 0x1f) return false;
  *tag = p[0];
  size_t l = p[1];
  size_t h = 2;
  if (l & 0x80) {
    const size_t k = l & 0x7f;
    // Rejects the indefinite form (k == 0) and lengths of more than four octets. It also
    // guarantees n >= h, so that n - h below cannot wrap around.
    if (k == 0 || k > 4 || n < 2 + k) return false;
    l = 0;
    // The length octets are big-endian: 82 01 2c gives k = 2, l = 1 * 256 + 44 = 300 and a header
    // of 4 bytes.
    for (size_t i = 0; i < k; ++i) l = (l << 8) | p[2 + i];
    h += k;
  }
  if (l > n - h) return false;
  *hdr = h;
  *len = l;
  return true;
}

// A null source is a valid "not set" and stays null; only a failed copy throws, with what as the
// text that ends up in the shutdown trace.
char *copyOrThrow(const char *s, const char *what) {
  if (!s) return nullptr;
  char *c = strdup(s);
  if (!c) throw outOfMemoryException{what};
  return c;
}

void refuse(Connection *conn, Operation *op, int rc, const char *text) {
  conn->c_send_ldap_result(conn, op, rc, nullptr, text, nullptr);
}

// Relaxed order is enough because these are plain statistics: no other data is published through
// them.
void bump(int *counter) { __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED); }

}  // namespace

// Null empties the table, after which most requests are answered with 53. The copy takes no lock,
// so install handlers before threads that dispatch requests are running.
void adm_set_handlers(const AdmHandlers *handlers) { g_handlers = handlers ? *handlers : AdmHandlers{}; }

connArg *ConnMgr::createConnArg() {
  auto *item = static_cast<connArg *>(calloc(1, sizeof(connArg)));
  if (!item) throw outOfMemoryException{"createConnArg:calloc"};
  // The work queue compares this mark on both Send and Receive and aborts on a mismatch. calloc
  // has already set op and next to null and status to 0.
  memcpy(item->eyeCatcher, CONN_ARG_EYECATCHER, 8);
  return item;
}

// Releases the item alone. Its operation and connection have their own lifetimes and must be dealt
// with separately.
void ConnMgr::freeConnArg(connArg *item) { free(item); }

// On a throw the descriptor still belongs to the caller; the accept thread closes it in its catch
// block.
Connection *ConnMgr::createConnection(int sd) {
  AdmConnection *c = new (std::nothrow) AdmConnection();
  if (!c) throw outOfMemoryException{"createConnection:calloc"};
  // Points into the record itself, so the deadline a worker sets for one request can be reached
  // through the plain Connection. A copied record would still point at the original's deadline.
  c->c_sender_data = &c->writeDeadline;
  PrintDebug(LDAP_DEBUG_TRACE, "New Connection Struct \n");
  InitConnection(c, sd);
  return c;
}

void ConnMgr::InitConnection(Connection *conn, int sd) {
  // ActList::SendNL checks this mark before it lists the connection, so it has to be set before a
  // worker hands the record to a handler.
  memcpy(conn->c_eyecatcher, CONN_EYECATCHER, 8);
  conn->c_sb.sb_sd = sd;
  conn->c_version = 3;
  // A placeholder until the accept thread assigns the running number. Operations record the
  // connection's id, and connection_operation compares the two when it disposes of them.
  conn->c_connid = -1;
  conn->c_user_type = CONN_USER_NEW;
  conn->c_starttime = conn->c_activitytime = time(nullptr);
  conn->c_send_ldap_result = _send_ldap_result_v3;
  conn->c_send_search_entry = _send_search_entry;
  conn->c_send_ldap_result_ext = _send_ldap_result_ext;
  conn->c_send_ldap_search_result = _send_ldap_search_result;
  conn->c_send_ldap_search_reference = _send_ldap_search_reference;
}

// Expects item->conn to be set. TAKE_NONE leaves the buffer untouched for the next read, and
// TAKE_END tells the caller to end the connection. The caller repeats the call to drain several
// requests that arrived together.
TakeResult ConnMgr::takeRequest(connArg *item) {
  auto *c = static_cast<AdmConnection *>(item->conn);
  size_t total = 0;
  const auto *data = reinterpret_cast<const unsigned char *>(c->in.data());
  switch (frontend::pdu_frame(data, c->in.size(), g_adm_max_request_bytes, &total)) {
    case frontend::FRAME_NEED_MORE: return TAKE_NONE;
    case frontend::FRAME_COMPLETE: break;
    default: return TAKE_END;
  }
  const int rc = connection_activity(item, c->in.data(), total);
  // Erase only after parsing, since the bytes passed above point into this buffer. Only this
  // message goes; whatever follows it stays for the next call.
  c->in.erase(0, total);
  // Only a negative result ends the connection. The 2 that processExtendedOps may return travels
  // on as the item's status.
  if (rc < 0) return TAKE_END;
  item->status = rc;
  return TAKE_REQUEST;
}

int ConnMgr::connection_activity(connArg *item, const char *bytes, size_t len) {
  Connection *conn = item->conn;
  __atomic_store_n(&conn->c_readwaiter, 1, __ATOMIC_RELAXED);
  // The message: a SEQUENCE whose message ID and operation lie within it.
  const auto *p = reinterpret_cast<const unsigned char *>(bytes);
  unsigned tag = 0, idTag = 0, opTag = 0;
  size_t hdr = 0, body = 0, idHdr = 0, idLen = 0, opHdr = 0, opLen = 0;
  // The order of the tests matters: each header is known to fit before its sizes are used for the
  // next offset, so the subtractions cannot wrap. For 30 05 02 01 01 42 00, hdr = 2 and body = 5
  // match len = 7, the ID takes 3 bytes, and the remaining 2 hold tag 0x42 with length 0.
  if (!tlvAt(p, len, &tag, &hdr, &body) || tag != LBER_SEQUENCE || hdr + body != len ||
      !tlvAt(p + hdr, body, &idTag, &idHdr, &idLen) || idTag != LBER_INTEGER ||
      !tlvAt(p + hdr + idHdr + idLen, body - idHdr - idLen, &opTag, &opHdr, &opLen) || !isRequestTag(opTag)) {
    __atomic_store_n(&conn->c_readwaiter, 0, __ATOMIC_RELAXED);
    return -1;
  }
  struct berval bv = {static_cast<ber_len_t>(len), const_cast<char *>(bytes)};
  BerElement *ber = ber_init2(&bv);
  if (!ber) throw outOfMemoryException{"connection_activity: ber_alloc"};
  ber_len_t l = 0;
  long msgid = 0;
  // Reads past the sequence header and message ID but only peeks at the operation's tag, so the
  // element handed on is positioned at the operation itself.
  if (ber_skip_tag(ber, &l) != LBER_SEQUENCE || ber_get_int(ber, &msgid) != LBER_INTEGER ||
      ber_peek_tag(ber, &l) == LBER_DEFAULT) {
    ber_free(ber, 1);
    __atomic_store_n(&conn->c_readwaiter, 0, __ATOMIC_RELAXED);
    return -1;
  }
  __atomic_store_n(&conn->c_readwaiter, 0, __ATOMIC_RELAXED);
  // An unbind stays off c_ops and out of the pending count. The worker recognizes it by its tag
  // and frees it separately when it tears the connection down.
  if (opTag == 0x42 || opTag == 0x62) {
    item->op = createUnbindOp(ber);
    return 0;
  }
  pthread_mutex_lock(&conn->c_mutex);
  // Counted before the add, so the number passed to adm_op_add includes this request.
  ++conn->c_ops_pending;
  item->op = adm_op_add(&conn->c_ops, ber, static_cast<unsigned long>(msgid), opTag, conn->c_ops_pending,
                        conn->c_connid);
  if (item->op && item->op->o_pb) slapi_pblock_set(item->op->o_pb, SLAPI_CONN_SASL, conn);
  pthread_mutex_unlock(&conn->c_mutex);
  // Checked only after the unlock, so the throw does not leave c_mutex held. No operation took the
  // element over, so it is freed here.
  if (!item->op) {
    ber_free(ber, 1);
    throw outOfMemoryException{"connection_activity:op_add"};
  }
  return opTag == 0x77 ? processExtendedOps(item) : 0;
}

// The name of an extended request, read from a copy of its element. The
// transaction requests go through a worker in order like any other.
int ConnMgr::processExtendedOps(connArg *item) {
  // Scanning advances the read position; using a copy leaves the operation's own element at the
  // start of the request for the handler.
  BerElement *copy = ber_dup(item->op->o_ber);
  if (!copy) {
    PrintDebug(LDAP_DEBUG_TRACE, "ConnMgr::processExtendeOps ber_dup failed\n");
    return 2;
  }
  char *name = nullptr;
  int rc = 0;
  // Enters the request's constructed element and reads its first string, the request name, into
  // allocated memory that is freed below.
  if (ber_scanf(copy, "{a", &name) == LBER_DEFAULT) {
    PrintDebug(LDAP_DEBUG_TRACE, "ConnMgr::processExtendeOps ber_scan failed\n");
    rc = 2;
  } else if (strcmp(name, kStartTxn) == 0 || strcmp(name, kEndTxn) == 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "ConnMgr::processExtendedOps: transaction request %s queued\n", name);
  }
  free(name);
  free(copy);  // the buffer stays the operation's
  return rc;
}

// Gives the operation its own strings, so a later change of the connection's identity does not
// alter them. Local user and type are read under one lock so that they belong together.
void ConnMgr::setOpDns(Connection *conn, Operation *op) {
  op->o_dn = copyOrThrow(conn->c_dn, "setOpDns:strdup(c_dn)");
  op->o_dn_alt = copyOrThrow(conn->c_dn_alt, "setOpDns:strdup(c_dn_alt)");
  op->o_original_dn = copyOrThrow(conn->c_original_dn, "setOpDns:strdup(c_original_dn)");
  pthread_mutex_lock(&conn->c_user_mutex);
  char *lu = conn->c_local_user ? strdup(conn->c_local_user) : nullptr;
  const bool failed = conn->c_local_user && !lu;
  op->o_local_user = lu;
  op->o_user_type = conn->c_user_type;
  pthread_mutex_unlock(&conn->c_user_mutex);
  // Thrown after the unlock; throwing earlier would leave c_user_mutex locked.
  if (failed) throw outOfMemoryException{"setOpDns:strdup(c_local_user)"};
}

// Dispatches one request and then disposes of it. For tags other than unbind, op is normally gone
// on return, so callers must not touch it afterwards; Worker::runItem does not.
int ConnMgr::connection_operation(Connection *conn, Operation *op, bool, bool) {
  slapi_pblock *pb = op->o_pb;
  const int tag = op->o_tag;
  int rc = 0;
  char text[256] = "";
  // Requests let through while c_in_txn is 1: modify, add, delete, modrdn and extended, the last
  // also being how a transaction is ended. A search (0x63), for example, is answered with 53 and
  // reaches no handler.
  const bool txnTag = tag == 0x66 || tag == 0x68 || tag == 0x6a || tag == 0x6c || tag == 0x77 || tag == 0x4a;
  if (conn->c_in_txn == 1 && !txnTag) {
    int n = snprintf(text, sizeof text,
                     "unsupported request 0x%x within a transaction. Only add, delete, modify, modrdn are allowed. \n",
                     tag);
    // snprintf returns the length it needed, so a value above 255 means the text was cut to fit
    // the buffer.
    if (n < 0 || n > 255) PrintDebug(LDAP_DEBUG_TRACE, "connection_operation: wev_snprintf failed. rc=%d\n", n);
    PrintDebug(LDAP_DEBUG_TRACE, "%s", text);
    op->o_result = 53;
    refuse(conn, op, 53, text);
    rc = 53;
  } else if (conn->c_version != 2 && conn->c_version != 3 && tag != 0x60 && tag != 0x42) {
    refuse(conn, op, 2, "version not supported");
    rc = 2;
  } else {
    switch (tag) {
      case 0x42:
      case 0x62:
        // Unbind has no response in LDAP, so a missing handler is passed over silently; the same
        // holds for abandon below.
        if (g_handlers.unbind) g_handlers.unbind(conn, op, pb);
        rc = 0;
        break;
      case 0x50:
      case 0x70:
        rc = g_handlers.abandon ? g_handlers.abandon(conn, op, pb) : 0;
        break;
      case 0x60:
        if (g_handlers.bind) {
          rc = g_handlers.bind(conn, op, pb);
        } else {
          refuse(conn, op, 53, "");
          rc = 53;
        }
        break;
      case 0x63:
        if (g_handlers.search) {
          rc = g_handlers.search(conn, op, pb);
        } else {
          refuse(conn, op, 53, "");
          rc = 53;
        }
        break;
      case 0x77:
        // Extended requests belong to LDAP version 3, so a version 2 connection is refused even
        // when a handler is installed.
        if (conn->c_version < 3 || !g_handlers.extended) {
          refuse(conn, op, 53, "");
          rc = 53;
        } else {
          rc = g_handlers.extended(conn, op, pb);
        }
        break;
      // Modify, add, delete, modrdn and compare share one handler, which tells them apart by the
      // operation's tag.
      default:
        if (g_handlers.other) {
          rc = g_handlers.other(conn, op, pb);
        } else {
          PrintDebug(LDAP_DEBUG_TRACE, "unknown request 0x%x\n", tag);
          refuse(conn, op, 53, "");
          rc = 53;
        }
        break;
    }
  }
  // What a bind established becomes the connection's identity.
  if (op->o_local_user && !conn->c_local_user) {
    pthread_mutex_lock(&conn->c_user_mutex);
    char *lu = strdup(op->o_local_user);
    char *dn = (op->o_user_type & CONN_USER_ADMIN) && op->o_dn ? strdup(op->o_dn) : nullptr;
    // Both copies must succeed before either is installed, so a failure leaves the old identity
    // whole instead of a new user with an old DN.
    if (!lu || ((op->o_user_type & CONN_USER_ADMIN) && op->o_dn && !dn)) {
      pthread_mutex_unlock(&conn->c_user_mutex);
      free(lu);
      free(dn);
      return 90;
    }
    conn->c_local_user = lu;
    conn->c_user_type = op->o_user_type;
    if (dn) {
      free(conn->c_dn);
      conn->c_dn = dn;
    }
    pthread_mutex_unlock(&conn->c_user_mutex);
  }
  if (tag != 0x42 && tag != 0x62) {
    // Only an operation that carries this connection's id is taken off its list and counted as
    // completed; another one is just freed, with list and counters left alone.
    if (op->o_connid == conn->c_connid) {
      pthread_mutex_lock(&conn->c_mutex);
      adm_op_delete(&conn->c_ops, op);
      ++conn->c_ops_completed;
      --conn->c_ops_pending;
      pthread_mutex_unlock(&conn->c_mutex);
    } else {
      adm_op_free(op);
    }
  }
  conn->c_activitytime = time(nullptr);
  bump(&g_ops_completed);
  return rc;
}

int ConnMgr::workerRun(connArg *item) {
  // Must come before the dispatch, since handlers work with the identity stored in the operation.
  // The worker holds c_op_mutex around this call, so requests of one connection do not overlap.
  setOpDns(item->conn, item->op);
  int rc = connection_operation(item->conn, item->op, false, false);
  bump(&g_ops_requested);
  return rc;
}

// Returns the connection to its state before a bind as far as DN and user type go, and marks the
// group list stale so that nothing gathered under TLS is relied on.
void ConnMgr::endTls(connArg *&item) {
  Connection *conn = item->conn;
  conn->c_tls_active = 0;
  SecSocClose(conn);
  conn->c_tls_ended = 1;
  pthread_mutex_lock(&conn->c_user_mutex);
  conn->c_user_type = CONN_USER_NEW;
  pthread_mutex_unlock(&conn->c_user_mutex);
  free(conn->c_dn);
  conn->c_dn = slapi_ch_strdup("CN=ANYBODY");
  while (conn->c_str_list) {
    // The successor is saved first because the node holding it is freed next.
    ConnListNode *n = conn->c_str_list->next;
    free(conn->c_str_list->item);
    free(conn->c_str_list);
    conn->c_str_list = n;
  }
  conn->c_groupListStale = 1;
}

// ber may be null when no request was received. The result has tag 0x42 even if the client sent
// 0x62, and message ID -1. It is not on c_ops, so release it with freeUnbindOp.
Operation *ConnMgr::createUnbindOp(BerElement *ber) {
  Operation *op = new (std::nothrow) Operation();
  if (!op) throw outOfMemoryException{"createUnbindOp:new Operation()"};
  op->initialize();
  op->o_ber = ber;
  op->o_msgid = -1;
  op->o_tag = 0x42;
  op->o_pb = slapi_pblock_new();
  if (!op->o_pb) {
    op->o_ber = nullptr;
    delete op;
    throw outOfMemoryException{"createUnbindOp:slapi_pblock_new"};
  }
  op->o_own_pb = 1;
  return op;
}

void ConnMgr::freeUnbindOp(Operation *op) { delete op; }

void ConnMgr::doTerminate(connArg *item) {
  if (item->status != ITEM_CLOSE_NO_UNBIND) {
    bump(&g_ops_requested);
    // A connection that ended without an unbind request gets a made-up one, so the handler still
    // receives an operation and a parameter block. It stays in the item, and Worker::unBind frees
    // it.
    if (!item->op) {
      item->op = createUnbindOp(nullptr);
      item->status = 0;
    }
    if (g_handlers.unbind) g_handlers.unbind(item->conn, item->op, item->op->o_pb);
  }
  // Runs after the unbind handler, which may still need the DNs freed here, and before
  // closeSocket, which resets the descriptor that this call traces.
  TerminateConn(item->conn);
  closeSocket(item->conn);
}

void ConnMgr::TerminateConn(Connection *conn) {
  PrintDebug(LDAP_DEBUG_TRACE, "Connection %d owned by thread %dterminated by %d.\n", conn->c_sb.sb_sd,
             conn->c_state1, static_cast<int>(pthread_self() % 100000));
  while (conn->c_str_list) {
    ConnListNode *n = conn->c_str_list->next;
    free(conn->c_str_list->item);
    free(conn->c_str_list);
    conn->c_str_list = n;
  }
  conn->c_version = 0;
  // Each pointer is cleared after its free, so a second call would not free the same string twice.
  for (char **p : {&conn->c_dn, &conn->c_dn_alt, &conn->c_original_dn, &conn->c_local_user, &conn->c_client_ip}) {
    free(*p);
    *p = nullptr;
  }
  // Requests read but never run (the client went away behind them).
  pthread_mutex_lock(&conn->c_mutex);
  while (conn->c_ops) adm_op_delete(&conn->c_ops, conn->c_ops);
  pthread_mutex_unlock(&conn->c_mutex);
}

void ConnMgr::closeSocket(Connection *conn) {
  // TLS is shut down while the descriptor is still open, because ending the session may need to
  // write to it.
  if (conn->c_ssl) SecSocClose(conn);
  if (conn->c_sb.sb_sd >= 0) {
    shutdown(conn->c_sb.sb_sd, SHUT_RDWR);
    close(conn->c_sb.sb_sd);
    // Marks the socket as closed. The system may reuse the number at once, and a repeated close
    // would then hit another connection.
    conn->c_sb.sb_sd = -1;
  }
}

// The record's locks go with it.
void ConnMgr::freeConnection(Connection *conn) { delete static_cast<AdmConnection *>(conn); }

// Runs only the unbind handler, with a null parameter block when op is null. It does not itself
// close the socket or free the connection or op.
extern "C" void close_slap_connection(Connection *conn, Operation *op) {
  if (g_handlers.unbind) g_handlers.unbind(conn, op, op ? op->o_pb : nullptr);
}
