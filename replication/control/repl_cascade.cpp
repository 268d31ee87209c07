// repl_cascade.cpp - the cascading control request: quiesce, unquiesce,
// replicate now or wait for replication on this server, then the same
// request passed to every consumer of the context with the time left; and
// the private connection to a consumer that it and the error-log control
// open.
//
// No wait of a worker here is unbounded: a request without a time limit is
// forwarded without one, but its waits on this server end after the cap.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "client/include/ber.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_controls.h"
#include "client/include/ldap_exop.h"
#include "client/include/ldap_session.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_control.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"
#include "support/include/debuglog.h"

using repl::debug;

namespace {

constexpr const char* kCascadeOid = "1.3.6.1.4.1.32473.1.12.15";
constexpr int kPollSeconds = 2;

using LastChangeIdFn = int (*)(_Backend*, int32_t, uint32_t*);
using CountChangesFn = int (*)(_Backend*, uint32_t, uint32_t, int32_t*, const char*);

template <typename F>
F fn(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

char* copyOf(const char* s, bool* ok) {
  if (!s) return nullptr;
  char* c = strdup(s);
  if (!c) *ok = false;
  return c;
}

int audit_str_repl_casc_control(slapi_pblock* pb, long action, long timeout, const berval* dn) {
  if (slapi_is_audit_extop_on() != 1) return 0;
  if (!dn) return 89;
  static const char* const kActions[] = {"Quiesce", "Unquiesce", "ReplNow", "Wait"};
  const char* a = action >= 0 && action <= 3 ? kActions[action] : "Unknown";
  char* text = nullptr;
  if (asprintf(&text, "Action: %s\nContext DN: %.*s\nTimeout: %i", a, static_cast<int>(dn->bv_len),
               dn->bv_val ? dn->bv_val : "", static_cast<int>(timeout)) < 0)
    return 90;
  return repl::auditControlText(pb, text);
}

// Whether the agent's binds carry the server-ID control, on a bound
// first connection.
bool gatewayBound(replAgmt* ra) {
  pthread_mutex_lock(&ra->ra_mutex);
  bool yes = false;
  if (ra->bindState[0])
    for (LDAPControl** c = ra->bindControls; c && *c && !yes; ++c)
      yes = (*c)->ldctl_oid && strcmp((*c)->ldctl_oid, REPL_GATEWAY_BIND_OID) == 0;
  pthread_mutex_unlock(&ra->ra_mutex);
  return yes;
}

bool plaintextAllowed() {
  char* v = ldap_getenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT");
  const bool set = v != nullptr;
  free(v);
  return set;
}

// The bind of a private connection, its answer awaited no longer than
// the stop time: the agent's bind would wait for ever on a server that
// accepts the connection and never answers.
int boundedBind(replAgmt* c, LDAPControl** controls, time_t waitStop) {
  if (c->bindMethod != 1 && c->bindMethod != 3) return bindToReplica(c, controls, 0);  // answers at once
  LDAP* ld = c->ld[0];
  int msgid = -1;
  int rc = 0;
  if (c->bindMethod == 1) {
    if (!c->bindDn || !*c->bindDn || !c->bindCredentials || !*c->bindCredentials) return 7;
    if (!c->useSsl && !plaintextAllowed()) return 7;  // no password in the clear
    // Credentials read back from their entry at start-up are in their
    // stored, reversible form: the clear text goes on the wire.
    char* clear = replClearCredentials(c->bindCredentials);
    char* password = clear ? clear : c->bindCredentials;
    berval cred{static_cast<ber_len_t>(strlen(password)), password};
    rc = ldap_sasl_bind(ld, c->bindDn, "", &cred, controls, nullptr, &msgid);
    if (clear) {
      memset(clear, 0, strlen(clear));
      free(clear);
    }
  } else {
    rc = ldap_sasl_bind(ld, nullptr, "EXTERNAL", nullptr, controls, nullptr, &msgid);
  }
  if (rc != 0 || msgid < 0) return rc ? rc : 81;
  timeval limit{calc_new_timeout(waitStop), 0};
  LDAPMessage* res = nullptr;
  const int got = ldap_result(ld, msgid, 1, &limit, &res);
  if (got < 0) return ldap_get_errno(ld) ? ldap_get_errno(ld) : 81;
  if (got == 0) return 85;
  return ldap_result2error(ld, res, 1);
}

// The request passed on: the action, the context and the seconds left.
int reencode_extop_data(int action, replCtxt* ctxt, time_t stop, berval** out) {
  *out = nullptr;
  BerElement* ber = ber_alloc_t(1);
  if (!ber) return 90;
  int rc = ber_printf(ber, "{isi}", action, ctxt->name, calc_new_timeout(stop)) < 0 || ber_flatten(ber, out) != 0;
  ber_free(ber, 1);
  return rc;
}

int check_caught_up(_Backend* be, replCtxt* ctxt, replAgmt* ra, int* caughtUp) {
  *caughtUp = 0;
  if (!be->be_repl_get_lastChangeId || !be->be_repl_count_changes) return 1;
  uint32_t last = 0;
  int rc = fn<LastChangeIdFn>(be->be_repl_get_lastChangeId)(be, static_cast<int32_t>(ra->eid), &last);
  if (rc != 0) return rc;
  int32_t n = 0;
  rc = fn<CountChangesFn>(be->be_repl_count_changes)(be, ctxt->eid, last, &n, ctxt->changeTableName);
  if (rc == 0) *caughtUp = n == 0;
  return rc;
}

// The answer to a failure tied to one consumer.
int failedAt(slapi_pblock* pb, Connection* conn, Operation* op, int result, const char* message, replAgmt* ra) {
  char* host = get_ra_host(ra);
  send_extended_response(pb, conn, op, result, message, host);
  free(host);
  return -1;
}

// Passes the request to each consumer of the context and answers.
int cascade_extop(slapi_pblock* pb, Connection* conn, Operation* op, replCtxt* ctxt, int action, time_t stop) {
  // A master does not pass on what another master sent it.
  if (op->o_repl_state.master_server && ctxt->type == 0) return send_extended_response(pb, conn, op, 0, "", "");
  const time_t waitStop = repl_wait_stoptime(stop);
  for (replAgmt* ra = ctxt->agreements; ra; ra = ra->next) {
    if (ra->ra_deleted || repl::agentNotConnected(ra)) continue;
    LDAP* ld = nullptr;
    int rc = connect_to_ra(ra, &ld, ctxt->serverId, stop);
    if (rc == 85) return send_extended_response(pb, conn, op, 85, "", "");
    if (rc != 0) {
      debug("cascade_extop: %s passed over, connect rc=%d\n", ra->ra_dn ? ra->ra_dn : "", rc);
      continue;
    }
    berval* value = nullptr;
    int msgid = -1;
    rc = reencode_extop_data(action, ctxt, stop, &value);
    if (rc == 0) rc = ldap_extended_operation(ld, kCascadeOid, value, nullptr, nullptr, &msgid);
    ber_bvfree(value);
    LDAPMessage* res = nullptr;
    if (rc == 0) {
      timeval limit{calc_new_timeout(waitStop), 0};
      const int got = ldap_result(ld, msgid, 1, &limit, &res);
      rc = got < 0 ? ldap_get_errno(ld) : got == 0 ? 85 : ldap_result2error(ld, res, 0);
      if (got < 0 && rc == 0) rc = 81;
    }
    bool answered = false;
    if (rc == 0) {
      berval* reply = nullptr;
      char* name = nullptr;  // asked for: the value comes after it
      BerElement* ber = nullptr;
      long valueResult = 0;
      const int parsed = ldap_parse_extended_result(ld, res, &name, &reply, 0);
      ldap_memfree(name);
      if (parsed != 0 || !reply || !(ber = ber_init2(reply)) ||
          ber_scanf(ber, "{i", &valueResult) == LBER_ERROR) {
        send_extended_response(pb, conn, op, 1, "", "");
        answered = true;
      } else if (valueResult != 0 && valueResult != 53 && valueResult != LDAP_REPL_QUIESCE_BAD_STATE) {
        // The consumer's own answer, naming the server that failed.
        int code = static_cast<int>(valueResult);
        slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &code);
        if (conn && conn->c_send_ldap_result_ext) conn->c_send_ldap_result_ext(conn, op, 0, kCascadeOid, reply);
        answered = true;
      }
      if (ber) ber_free(ber, 1);
      if (reply) ber_bvfree(reply);
    }
    ldap_msgfree(res);
    ldap_unbind(ld);
    if (answered) return -1;
    if (rc == 0 || rc == 2 || rc == 53 || rc == 81 || rc == LDAP_REPL_QUIESCE_BAD_STATE) continue;
    return failedAt(pb, conn, op, rc, "", ra);
  }
  return send_extended_response(pb, conn, op, 0, "", "");
}

int cascade_quiesce(slapi_pblock* pb, Connection* conn, Operation* op, replCtxt* ctxt, int flag, time_t stop) {
  // Already in that state here: the consumers are asked all the same.
  quiesce_context_direct(ctxt, flag);
  return cascade_extop(pb, conn, op, ctxt, flag ? 0 : 1, stop);
}

int cascade_replicate_now(slapi_pblock* pb, Connection* conn, Operation* op, replCtxt* ctxt, time_t stop) {
  replicateNow_direct(ctxt);
  return cascade_extop(pb, conn, op, ctxt, 2, stop);
}

int cascade_wait_for_replication(slapi_pblock* pb, Connection* conn, Operation* op, _Backend* be, replCtxt* ctxt,
                                 time_t stop) {
  replicateNow_direct(ctxt);
  const time_t waitStop = repl_wait_stoptime(stop);
  for (replAgmt* ra = ctxt->agreements; ra; ra = ra->next) {
    if (ra->ra_deleted || repl::agentNotConnected(ra)) continue;
    for (;;) {
      if (check_timeout(waitStop)) return failedAt(pb, conn, op, 85, ldap_err2string(85), ra);
      if (g_server_state != 1) return failedAt(pb, conn, op, 51, "The server is stopping.", ra);
      int caughtUp = 0;
      int rc = check_caught_up(be, ctxt, ra, &caughtUp);
      if (rc == 16) break;  // no status row: nothing to wait for
      if (rc != 0) {
        char message[repl::kControlMessageSize];
        snprintf(message, sizeof message, "replcascctrl - check_caught_up: %s", ldap_err2string(rc));
        return failedAt(pb, conn, op, rc, message, ra);
      }
      if (caughtUp) break;
      const time_t left = waitStop - time(nullptr);
      sleep(static_cast<unsigned>(left > 0 && left < kPollSeconds ? left : kPollSeconds));
    }
  }
  return cascade_extop(pb, conn, op, ctxt, 3, stop);
}

}  // namespace

time_t calc_stoptime(long timeout) { return timeout == 0 ? 0 : time(nullptr) + timeout; }

int check_timeout(time_t stop) { return stop != 0 && time(nullptr) >= stop ? 85 : 0; }

int calc_new_timeout(time_t stop) {
  if (stop == 0) return 0;
  const time_t left = stop - time(nullptr);
  return left < 1 ? 1 : static_cast<int>(left);
}

time_t repl_wait_stoptime(time_t stop) { return stop != 0 ? stop : time(nullptr) + REPL_CONTROL_WAIT_CAP; }

char* get_ra_host(replAgmt* ra) {
  if (!ra) return nullptr;
  pthread_mutex_lock(&ra->ra_mutex);
  char* out = nullptr;
  if (ra->ra_host && *ra->ra_host) {
    if (asprintf(&out, "%s:%d", ra->ra_host, ra->port) < 0) out = nullptr;
  } else if (ra->ra_dn) {
    out = strdup(ra->ra_dn);
  }
  pthread_mutex_unlock(&ra->ra_mutex);
  return out;
}

replAgmt* duplicateReplAgmt_for_connecting(replAgmt* ra) {
  if (!ra || ra->ra_deleted) return nullptr;
  replAgmt* c = newReplAgmt();
  if (!c) return nullptr;
  bool ok = true;
  pthread_mutex_lock(&ra->ra_mutex);
  c->eid = ra->eid;
  c->ra_dn = copyOf(ra->ra_dn, &ok);
  c->ra_host = copyOf(ra->ra_host, &ok);
  c->port = ra->port;
  c->bindDn = copyOf(ra->bindDn, &ok);
  c->bindCredentials = copyOf(ra->bindCredentials, &ok);
  c->useSsl = ra->useSsl;
  c->keyFile = copyOf(ra->keyFile, &ok);
  c->ra_keypwd = copyOf(ra->ra_keypwd, &ok);
  c->keyLabel = copyOf(ra->keyLabel, &ok);
  c->bindMethod = ra->bindMethod;
  c->filter = ra->filter;
  c->cryptoMatched = ra->cryptoMatched;
  c->supportedCapabilities = ra->supportedCapabilities;
  c->searchTimeLimit = ra->searchTimeLimit;
  c->updateTimeLimit = ra->updateTimeLimit;
  c->ctxt = ra->ctxt;
  pthread_mutex_unlock(&ra->ra_mutex);
  // A retry's wait for its result is bounded even where the agreement
  // set no limit.
  if (c->updateTimeLimit.tv_sec <= 0 && c->updateTimeLimit.tv_usec <= 0) c->updateTimeLimit.tv_sec = 60;
  if (c->searchTimeLimit.tv_sec <= 0 && c->searchTimeLimit.tv_usec <= 0) c->searchTimeLimit.tv_sec = 60;
  if (!ok) {
    freeReplAgmt(c);
    free(c);
    return nullptr;
  }
  return c;
}

int connect_copy(replAgmt* ra, replAgmt* c, const char* serverId, time_t stop) {
  const bool gatewayBind = gatewayBound(ra);
  if (connectToReplica(c, 0) != 0) {
    c->ld[0] = nullptr;
    return 80;
  }
  LDAPControl** controls = nullptr;
  if (gatewayBind && ldap_add_control(REPL_GATEWAY_BIND_OID, serverId ? static_cast<int>(strlen(serverId)) : 0,
                                      serverId, 0, &controls) != 0) {
    ldap_unbind(c->ld[0]);
    c->ld[0] = nullptr;
    return 90;
  }
  const time_t waitStop = repl_wait_stoptime(stop);
  int rc = boundedBind(c, controls, waitStop);
  ldap_controls_free(controls);
  if (rc == 0) rc = check_timeout(waitStop);
  if (rc != 0) {
    ldap_unbind(c->ld[0]);
    c->ld[0] = nullptr;
    return rc;
  }
  c->bindState[0] = 1;
  return 0;
}

int connect_to_ra(replAgmt* ra, LDAP** ld, const char* serverId, time_t stop) {
  *ld = nullptr;
  replAgmt* c = duplicateReplAgmt_for_connecting(ra);
  if (!c) return 90;
  int rc = connect_copy(ra, c, serverId, stop);
  if (rc == 0) *ld = c->ld[0];
  c->ld[0] = nullptr;
  freeReplAgmt(c);
  free(c);
  return rc;
}

int send_extended_response(slapi_pblock* pb, Connection* conn, Operation* op, int result, const char* message,
                           const char* failed) {
  char* host = slapi_get_hostname();
  if (op && op->o_pb) slapi_pblock_set(op->o_pb, SLAPI_EXT_OP_RESULT, &result);
  BerElement* ber = ber_alloc_t(1);
  berval* value = nullptr;
  if (ber && ber_printf(ber, "{isss}", result, message ? message : "", host && *host ? host : "unknown",
                        failed ? failed : "") >= 0 &&
      ber_flatten(ber, &value) == 0) {
    if (conn && conn->c_send_ldap_result_ext) conn->c_send_ldap_result_ext(conn, op, 0, kCascadeOid, value);
  } else {
    if (conn && conn->c_send_ldap_result)
      conn->c_send_ldap_result(conn, op, result, nullptr, message && *message ? message : nullptr, nullptr);
    slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &result);
  }
  if (ber) ber_free(ber, 1);
  ber_bvfree(value);
  free(host);
  return -1;
}

bool repl::agentNotConnected(replAgmt* ra) {
  pthread_mutex_lock(&ra->ra_mutex);
  const bool down = !ra->ld[0] || (ra->bindState[0] == 0 && ra->bindFailures > 0);
  pthread_mutex_unlock(&ra->ra_mutex);
  return down;
}

int replicateNow_direct(replCtxt* ctxt) {
  for (replAgmt* ra = ctxt ? ctxt->agreements : nullptr; ra; ra = ra->next) {
    if (ra->ra_deleted) continue;
    ra->state = 2;
    activateReplica(ra);
  }
  return 0;
}

int repl_casc_control_req(slapi_pblock* pb, Connection* conn, Operation* op) {
  debug("repl_casc_control_req: entry\n");
  long action = 0, timeout = 0;  // the reader's integers are long
  std::string dn;
  if (int code = repl::readNumbersAndDn(pb, false, &action, &timeout, &dn, [pb](long a, long t, const berval* v) {
        audit_str_repl_casc_control(pb, a, t, v);
        return a >= 0 && a <= 3 && t >= 0 && t <= 0x7fffffffL;
      }))
    return code;
  const time_t stop = calc_stoptime(timeout);
  ldap_escDN* esc = nullptr;
  if (int code = repl::normalizeControlDn(dn.c_str(), &esc)) return code;
  _Backend* be = select_backend(esc->ndn);
  replCtxt* ctxt = be && be->be_replInfoCB ? getReplCtxtByEntry(be, esc->ndn) : nullptr;
  free_ldap_escDN(&esc);
  int rc = -1;
  if (!be) {
    rc = send_extended_response(pb, conn, op, 32, ldap_err2string(32), "");
  } else if (!be->be_replInfoCB) {
    rc = send_extended_response(pb, conn, op, 53, "Backend does not replicate.", "");
  } else if (!ctxt) {
    rc = send_extended_response(pb, conn, op, 53, "Dn is not a replication context.", "");
  } else if (int code = replExtopCheckAuthority(be, conn, op, ctxt)) {
    rc = send_extended_response(pb, conn, op, code, ldap_err2string(code), "");
  } else {
    switch (action) {
      case 0: rc = cascade_quiesce(pb, conn, op, ctxt, 1, stop); break;
      case 1: rc = cascade_quiesce(pb, conn, op, ctxt, 0, stop); break;
      case 2: rc = cascade_replicate_now(pb, conn, op, ctxt, stop); break;
      default: rc = cascade_wait_for_replication(pb, conn, op, be, ctxt, stop); break;
    }
  }
  debug("repl_casc_control_req: exit\n");
  return rc;
}
