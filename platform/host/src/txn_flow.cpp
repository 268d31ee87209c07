// txn_flow.cpp - the host's side of client transactions: the updates kept
// per connection, the limits, and the commit or rollback at the end.
//
// One record per connection with a transaction, in a map under g_mutex.
// A record is Open while updates are kept, Ending while its end applies
// them (only the thread of the end touches its operations then), and
// RolledBack after the expiry sweep, until the connection's own next
// update, end or close reports and clears it. Back ends are never called
// with g_mutex held. Lock order: g_mutex, then the connection's
// transaction lock (tran_api_conn_lock), then the transaction system's.
#include "platform/host/include/txn_flow.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/host_operation.h"
#include "txn/include/tran_api.h"
#include "txn/include/tran_extop.h"

namespace {

struct KeptOp {
  Ldap::RefPtr<Operation> op;
  slapi_pblock* pb;
  _Backend* be;
  int slot;
};

enum class State { Open, Ending, RolledBack };

struct Txn {
  std::string id;
  time_t started = 0;
  std::vector<KeptOp> ops;
  State state = State::Open;
  Operation* applying = nullptr;  // the kept update being applied now
  int reasonRc = 0;               // RolledBack: what the client is told
  std::string reason;
};

std::mutex g_mutex;
std::map<Connection*, Txn>& flows() {
  static std::map<Connection*, Txn> m;
  return m;
}
time_t (*g_clock)(void) = nullptr;

time_t now() { return g_clock ? g_clock() : time(nullptr); }

// A failure that the client is told of.
struct Outcome {
  int rc = 0;
  std::string text;
};

Txn& openRecord(Connection* conn) {
  Txn& t = flows()[conn];
  t = Txn();
  tran_api_conn_lock(conn);
  t.id = conn->c_txn_id ? conn->c_txn_id : "";
  tran_api_conn_unlock(conn);
  t.started = now();
  tran_api_inc_requested();
  return t;
}

bool inTransaction(Connection* conn) {
  tran_api_conn_lock(conn);
  bool in = conn->c_in_txn && conn->c_txn_id;
  tran_api_conn_unlock(conn);
  return in;
}

// The connection's record; one is made for a transaction the flow has not
// seen start. Null when the connection has none. Under g_mutex.
Txn* findRecord(Connection* conn) {
  auto it = flows().find(conn);
  if (it != flows().end()) return &it->second;
  return inTransaction(conn) ? &openRecord(conn) : nullptr;
}

// Takes the record away; its kept operations go with the result.
std::vector<KeptOp> dropRecord(Connection* conn) {
  std::vector<KeptOp> ops;
  auto it = flows().find(conn);
  if (it != flows().end()) {
    ops = std::move(it->second.ops);
    flows().erase(it);
  }
  return ops;
}

std::vector<_Backend*> backendsOf(const std::vector<KeptOp>& ops) {
  std::vector<_Backend*> out;
  for (const KeptOp& k : ops)
    if (k.be && std::find(out.begin(), out.end(), k.be) == out.end()) out.push_back(k.be);
  return out;
}

// Runs a back end's hook with the thread's back end set, as every call
// into a back end is made.
template <typename F>
int onBackend(_Backend* be, F call) {
  _Backend* prev = slapi_get_thread_backend();
  slapi_set_thread_backend(be);
  int rc = call();
  slapi_set_thread_backend(prev);
  return rc;
}

void rollBack(Connection* conn, const std::vector<KeptOp>& ops) {
  for (_Backend* be : backendsOf(ops))
    if (be->be_tran_rollback) onBackend(be, [&] { return be->be_tran_rollback(be, conn); });
}

// The connection is back in the state without a transaction.
void clearConnection(Connection* conn, int result) {
  tran_api_conn_lock(conn);
  tran_api_delete_transaction(conn->c_connid);
  conn->c_in_txn = 0;
  free(conn->c_txn_id);
  conn->c_txn_id = nullptr;
  conn->c_txn_result = result;
  tran_api_conn_unlock(conn);
}

const LDAPControl* transactionControl(slapi_pblock* pb) {
  LDAPControl** ctrls = nullptr;
  if (slapi_pblock_get(pb, SLAPI_REQCONTROLS, &ctrls) != 0 || !ctrls) return nullptr;
  for (; *ctrls; ++ctrls)
    if ((*ctrls)->ldctl_oid && strcmp((*ctrls)->ldctl_oid, TRAN_CONTROL_OID) == 0) return *ctrls;
  return nullptr;
}

std::string bytesOf(const struct berval& v) { return v.bv_val ? std::string(v.bv_val, v.bv_len) : std::string(); }

int tell(slapi_pblock* pb, const Outcome& o) {
  slapi_send_ldap_result(pb, o.rc, nullptr, o.text.c_str(), 0, nullptr);
  return o.rc;
}

// The end is answered with a failure instead of the plug-in's response.
int refuseEnd(slapi_pblock* pb, const Outcome& o) {
  char* oid = nullptr;
  struct berval* value = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &oid) == 0) free(oid);
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &value) == 0) ber_bvfree(value);
  slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, nullptr);
  slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, nullptr);
  int rc = o.rc;
  slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &rc);
  tell(pb, o);
  return -1;
}

Outcome timeLimitExceeded(long limit) {
  return {3, "The transaction exceeded its time limit of " + std::to_string(limit) + " seconds and was rolled back"};
}

bool expired(const Txn& t, time_t at, long limit) { return limit > 0 && at - t.started > limit; }

// The store's commit walks the connection's operations for the marked
// ones: the kept ones are on the list while it runs.
std::vector<Operation*> linkKept(Connection* conn, const std::vector<KeptOp>& ops) {
  std::vector<Operation*> added;
  pthread_mutex_lock(&conn->c_op_mutex);
  for (const KeptOp& k : ops) {
    bool linked = false;
    for (Operation* o = conn->c_ops; o && !linked; o = o->o_next) linked = o == k.op.get();
    if (!linked) {
      k.op->o_next = conn->c_ops;
      conn->c_ops = k.op.get();
      added.push_back(k.op.get());
    }
  }
  pthread_mutex_unlock(&conn->c_op_mutex);
  return added;
}

void unlinkKept(Connection* conn, const std::vector<Operation*>& added) {
  pthread_mutex_lock(&conn->c_op_mutex);
  for (Operation* op : added) {
    for (Operation** p = &conn->c_ops; *p; p = &(*p)->o_next)
      if (*p == op) {
        *p = op->o_next;
        op->o_next = nullptr;
        break;
      }
  }
  pthread_mutex_unlock(&conn->c_op_mutex);
}

// Whether a request of conn goes on with its record t (g_mutex held by
// lock): On; RunNow, the update being applied by the end; Stop, with what
// the client is told. Unlocks unless the request goes on.
enum class Go { On, RunNow, Stop };
struct Verdict {
  Go go;
  Outcome out;
};
Verdict checkRecord(Connection* conn, Txn* t, Operation* op, std::unique_lock<std::mutex>& lock) {
  Verdict v{Go::On, {}};
  if (!t) {
    v = {Go::Stop, {53, "No transaction is open on this connection"}};
  } else if (t->state == State::Ending) {
    v = op && t->applying == op ? Verdict{Go::RunNow, {}} : Verdict{Go::Stop, {53, "The transaction is ending"}};
  } else if (t->state == State::RolledBack) {
    // The expiry sweep ended it: this request hears of it and clears it.
    v = {Go::Stop, {t->reasonRc, t->reason}};
    dropRecord(conn);
    lock.unlock();
    clearConnection(conn, v.out.rc);
    return v;
  }
  if (v.go != Go::On) lock.unlock();
  return v;
}

// Applies the kept updates of an Ending record, records them and commits.
Outcome commit(Connection* conn, Txn& t) {
  const std::vector<KeptOp>& ops = t.ops;
  for (size_t i = 0; i < ops.size(); ++i) {
    {
      std::lock_guard<std::mutex> hold(g_mutex);
      t.applying = ops[i].op.get();
    }
    int rc = slapi_call_backend(ops[i].be, ops[i].slot, ops[i].pb);
    if (rc != 0) {
      rollBack(conn, ops);
      return {rc, "The transaction was rolled back: update " + std::to_string(i + 1) + " of " +
                      std::to_string(ops.size()) + " failed with result " + std::to_string(rc)};
    }
  }
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    t.applying = nullptr;
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    _Backend* be = ops[i].be;
    if (!be || !be->be_tran_do_repl_ops) continue;
    int rc = onBackend(be, [&] { return be->be_tran_do_repl_ops(conn, ops[i].op.get(), 0); });
    if (rc != 0) {
      rollBack(conn, ops);
      return {rc, "The transaction was rolled back: recording update " + std::to_string(i + 1) +
                      " failed with result " + std::to_string(rc)};
    }
  }
  Outcome out;
  std::vector<Operation*> added = linkKept(conn, ops);
  for (_Backend* be : backendsOf(ops)) {
    if (!be->be_tran_commit) continue;
    // A commit hook may report its failure only through the error text.
    tran_api_thread_err_clear();
    int rc = onBackend(be, [&] { return be->be_tran_commit(be, conn); });
    std::string text = tran_api_thread_err();
    if (rc != 0 || !text.empty()) {
      out = {rc ? rc : 80, text.empty() ? "The transaction's commit failed" : text};
      break;
    }
  }
  unlinkKept(conn, added);
  return out;
}

// Rolls back every open transaction that pick chooses, with what its
// client will be told. The table entry goes now; the connection's own
// fields are cleared on its own next request or its close.
template <typename Pick>
int rollBackWhere(Pick pick, const Outcome& told) {
  std::vector<std::pair<Connection*, std::vector<KeptOp>>> ended;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    for (auto& [conn, t] : flows()) {
      if (t.state != State::Open || !pick(t)) continue;
      t.state = State::RolledBack;
      t.reasonRc = told.rc;
      t.reason = told.text;
      ended.emplace_back(conn, std::move(t.ops));
      t.ops.clear();
    }
  }
  for (auto& [conn, ops] : ended) {
    rollBack(conn, ops);
    tran_api_delete_transaction(conn->c_connid);
  }
  return static_cast<int>(ended.size());
}

}  // namespace

extern "C" {

int txn_flow_init(void) {
  slapi_set_txn_hook(&txn_flow_update);
  return tran_api_system_init();
}

void txn_flow_set_clock(time_t (*clock)(void)) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_clock = clock;
}

int txn_flow_update(_Backend* be, Connection* conn, Operation* op, slapi_pblock* pb, int slot) {
  if (!conn || !op) return 0;
  const LDAPControl* ctrl = transactionControl(pb);
  std::unique_lock<std::mutex> lock(g_mutex);
  Txn* t = findRecord(conn);
  // Without a transaction an update runs at once, unless the client takes
  // it for part of one: that would be a surprise it cannot undo.
  if (!t && !ctrl) return 0;
  Verdict v = checkRecord(conn, t, op, lock);
  if (v.go == Go::RunNow) return 0;
  if (v.go == Go::Stop) return tell(pb, v.out);
  if (ctrl && bytesOf(ctrl->ldctl_value) != t->id) {
    lock.unlock();
    return tell(pb, {53, "The transaction control does not name this connection's transaction"});
  }
  long tlimit = tran_api_system_tlimit();
  int maxop = tran_api_system_maxop();
  Outcome over;
  if (expired(*t, now(), tlimit))
    over = timeLimitExceeded(tlimit);
  else if (maxop > 0 && t->ops.size() >= static_cast<size_t>(maxop))
    over = {11, "The transaction exceeded its limit of " + std::to_string(maxop) +
                    " operations and was rolled back"};
  if (over.rc) {
    std::vector<KeptOp> ops = dropRecord(conn);
    lock.unlock();
    rollBack(conn, ops);
    clearConnection(conn, over.rc);
    return tell(pb, over);
  }
  op->o_txn = 1;
  t->ops.push_back({Ldap::RefPtr<Operation>(op), pb, be, slot});
  lock.unlock();
  tell(pb, {0, ""});
  return 1;
}

int txn_flow_extended(Connection* conn, Operation*, slapi_pblock* pb, int rc) {
  char* oid = nullptr;
  if (!conn || rc != 0 || slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) != 0 || !oid) return rc;
  if (strcmp(oid, TRAN_START_OID) == 0) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (inTransaction(conn)) openRecord(conn);
    return rc;
  }
  if (strcmp(oid, TRAN_END_OID) != 0) return rc;

  // The plug-in answered, so the value holds the flag byte.
  struct berval* value = nullptr;
  slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &value);
  if (!value || value->bv_len < 1) return refuseEnd(pb, {2, "The end request carries no value"});
  bool wantCommit = value->bv_val[0] != 0;
  std::string id(value->bv_val + 1, value->bv_len - 1);

  std::unique_lock<std::mutex> lock(g_mutex);
  Txn* t = findRecord(conn);
  Verdict v = checkRecord(conn, t, nullptr, lock);
  if (v.go != Go::On) return refuseEnd(pb, v.out);
  if (id != t->id) {
    lock.unlock();
    return refuseEnd(pb, {53, "The end request names another transaction"});
  }
  long tlimit = tran_api_system_tlimit();
  if (!wantCommit || expired(*t, now(), tlimit)) {
    std::vector<KeptOp> ops = dropRecord(conn);
    lock.unlock();
    rollBack(conn, ops);
    if (wantCommit) {
      Outcome o = timeLimitExceeded(tlimit);
      clearConnection(conn, o.rc);
      return refuseEnd(pb, o);
    }
    clearConnection(conn, 0);
    return 0;
  }
  t->state = State::Ending;
  lock.unlock();
  // The record stays in the map while it ends (std::map keeps its address),
  // so that updates arriving meanwhile are refused, not kept.
  Outcome o = commit(conn, *t);
  lock.lock();
  std::vector<KeptOp> ops = dropRecord(conn);
  lock.unlock();
  clearConnection(conn, o.rc);
  if (o.rc != 0) return refuseEnd(pb, o);
  tran_api_inc_completed();
  return 0;
}

void txn_flow_connection_closed(Connection* conn) {
  if (!conn) return;
  std::unique_lock<std::mutex> lock(g_mutex);
  bool open = false;
  auto it = flows().find(conn);
  if (it != flows().end()) open = it->second.state != State::RolledBack;
  std::vector<KeptOp> ops = dropRecord(conn);
  lock.unlock();
  if (open) rollBack(conn, ops);
  tran_api_conn_lock(conn);
  bool fields = conn->c_in_txn || conn->c_txn_id;
  tran_api_conn_unlock(conn);
  if (fields) clearConnection(conn, 0);
}

int txn_flow_expire(time_t at) {
  long tlimit = tran_api_system_tlimit();
  return rollBackWhere([&](const Txn& t) { return expired(t, at, tlimit); }, timeLimitExceeded(tlimit));
}

int txn_flow_shutdown(void) {
  return rollBackWhere([](const Txn&) { return true; },
                       {80, "The server is shutting down; the transaction was rolled back"});
}

int txn_flow_count(void) {
  std::lock_guard<std::mutex> hold(g_mutex);
  int n = 0;
  for (const auto& [conn, t] : flows()) n += t.state != State::RolledBack;
  return n;
}

}  // extern "C"
