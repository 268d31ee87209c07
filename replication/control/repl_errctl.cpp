// repl_errctl.cpp - the error-log control request: an agreement's logged
// errors shown as LDIF, retried against the consumer or removed.
//
// A retry runs on a connection of its own, made from a copy of the
// agreement: the agreement's mutex is not held while it connects, sends
// or waits (the agent and the status reads go on meanwhile), only while
// the outcome is recorded. Each of its waits is bounded: the bind by the
// update time limit, as is the result.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "client/include/ber.h"
#include "client/include/ldap_session.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_agent.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_control.h"
#include "replication/include/repl_status.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"

using repl::debug;

namespace {

constexpr const char* kResponseOid = "1.3.6.1.4.1.32473.1.12.57";
constexpr int kAgentSuspended = 5;

using repl::valueText;

void generate_audit_string_for_repl_error(slapi_pblock* pb, long action, const berval* id, const berval* dn) {
  if (slapi_is_audit_extop_on() != 1 || !dn) return;
  static const char* const kOptions[] = {"Retry", "Show", "Remove"};
  const char* option = action >= 1 && action <= 3 ? kOptions[action - 1] : "Unknown";
  std::string shown = valueText(id);
  if (shown == "0") shown = "ALL";
  char* out = nullptr;
  if (asprintf(&out, "Replication Error Log Management Option: %s\nReplication Error ID: %s\n"
                     "Replication Agreement DN: %s",
               option, shown.c_str(), valueText(dn).c_str()) < 0)
    return;
  repl::auditControlText(pb, out);
}

void freeError(replError* re) {
  if (!re) return;
  if (replOperation* ro = re->re_repl_op) {
    cleanup_filtered_data(ro);
    cleanupFilteredReplOper(ro);
    freeReplOperation(ro);
  }
  free(re);
}

// An LDAP result with a message, sent here.
int plainResult(slapi_pblock* pb, int result, const char* message) {
  slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &result);
  slapi_send_ldap_result(pb, result, nullptr, message, 0, nullptr);
  return -1;
}

// The logged change sent once more on the copy's connection 0; its
// result, 81 when it did not go out.
int resend(replAgmt* copy, replError* re) {
  replOperation* ro = re->re_repl_op;
  if (parseReplOperation(ro) != 0) {
    slapi_printmessage(5, 8, 27, static_cast<int>(ro->ro_id), copy->ra_dn ? copy->ra_dn : "NULL");
    return -1;
  }
  if (applyFilterToReplOperation(ro, copy->filter) != 0) return -1;
  if (!copy->cryptoMatched) decodeReploperModList(ro);
  int rc = sendUpdate(copy, ro, 0);
  if (rc == 0) rc = getLdapResult(copy, ro, 0);
  return rc;
}

// Why a retry could not run: the result and the text for the answer.
struct NotRun {
  int result = 0;
  std::string why;
};

// The consumer not reached (the client library's codes, or no connection
// made): answered as unavailable (52), the library's reason in the text.
void cannotRun(replAgmt* ra, int rc, const char* what, NotRun* notRun) {
  if (!notRun || notRun->result != 0) return;
  if (rc <= 0) rc = 81;
  const bool unreached = rc == 80 || replResultConsumerUnreachable(rc);
  notRun->result = unreached ? 52 : rc;
  notRun->why = std::string("Retried NO error IDs: ") + (unreached ? "the connection to" : what) + " " +
                (ra->ra_host ? ra->ra_host : "?") + ":" + std::to_string(ra->port) + " failed: " +
                (rc == 80 ? "no connection could be made" : ldap_err2string(rc)) + " (" + std::to_string(rc) + ").";
}

// A bound private connection to the agreement's consumer, or null (the
// reason in *notRun).
replAgmt* connectedCopy(replAgmt* ra, NotRun* notRun) {
  replAgmt* copy = duplicateReplAgmt_for_connecting(ra);
  if (!copy) {
    cannotRun(ra, 90, "the connection to", notRun);
    return nullptr;
  }
  const char* serverId = ra->ctxt ? ra->ctxt->serverId : nullptr;
  // The bind waits no longer than an update's result would.
  const time_t stop = time(nullptr) + (copy->updateTimeLimit.tv_sec > 0 ? copy->updateTimeLimit.tv_sec : 1);
  if (int rc = connect_copy(ra, copy, serverId, stop)) {
    debug("redo_replication_operation: no connection to %s, rc=%d\n", ra->ra_dn ? ra->ra_dn : "", rc);
    cannotRun(ra, rc, "the bind to", notRun);
    freeReplAgmt(copy);
    free(copy);
    return nullptr;
  }
  return copy;
}

void dropCopy(replAgmt* copy) {
  unbindFromReplica(copy, 0);
  freeReplAgmt(copy);
  free(copy);
}

}  // namespace

int process_retry_result(replAgmt* ra, replError* re, int result) {
  if (result == 0) {
    int rc = 0;
    if (!g_repl_error_log || !g_repl_error_log->removeLoggedError(re->re_id, &rc)) return 0;
    pthread_mutex_lock(&ra->ra_mutex);
    --ra->loggedFailures;
    pthread_mutex_unlock(&ra->ra_mutex);
    return 1;
  }
  // The consumer down, unable to take it now or refusing the supplier:
  // the error stays as it is.
  if (result == 50 || result == 85 || replResultConsumerUnavailable(result)) return 0;
  pthread_mutex_lock(&ra->ra_mutex);
  const int state = ra->state;
  ra->state = kAgentSuspended;
  if (!g_repl_error_log || g_repl_error_log->relogError(re, result) != 0)
    debug("process_retry_result: error %u of %s not logged again\n", re->re_id, ra->ra_dn ? ra->ra_dn : "");
  ra->state = state;
  pthread_mutex_unlock(&ra->ra_mutex);
  return 0;
}

// A resend's result that says the consumer could not take it now: the
// retry did not run.
void resendNotRun(replAgmt* ra, int rc, NotRun* notRun) {
  if (rc == 50 || replResultConsumerUnavailable(rc) || rc == 85) cannotRun(ra, rc, "the resend to", notRun);
}

int redo_replication_operation(const char*, replAgmt* ra, replError* re, NotRun* notRun) {
  replAgmt* copy = connectedCopy(ra, notRun);
  if (!copy) return 0;
  const int rc = resend(copy, re);
  const int done = rc == -1 ? 0 : process_retry_result(ra, re, rc);
  if (rc != -1) resendNotRun(ra, rc, notRun);
  dropCopy(copy);
  return done;
}

int redo_replication_operations(const char*, replAgmt* ra, NotRun* notRun) {
  if (!g_repl_error_log) return 0;
  replAgmt* copy = connectedCopy(ra, notRun);
  if (!copy) return 0;
  pthread_mutex_lock(&ra->ra_mutex);
  const int logged = ra->loggedFailures;
  pthread_mutex_unlock(&ra->ra_mutex);
  uint32_t* ids = nullptr;
  const int n = g_repl_error_log->retrieveLoggedErrors(ra->eid, &ids, logged);
  int done = 0;
  for (int i = 0; i < n; ++i) {
    int grc = 0;
    replError* re = g_repl_error_log->retrieveLoggedError(ids[i], &grc);
    if (!re) continue;
    const int rc = resend(copy, re);
    if (rc != -1) done += process_retry_result(ra, re, rc);
    freeError(re);
    if (rc != -1) resendNotRun(ra, rc, notRun);
    if (notRun && notRun->result != 0) break;  // the rest would meet the same
  }
  free(ids);
  dropCopy(copy);
  return done;
}

int handleReplErrorLogControlRequest(slapi_pblock* pb, Connection* conn, Operation* op) {
  debug("handleReplErrorLogControlRequest: entry\n");
  long action = 0;  // the reader's integers are long
  std::string idText, dn;
  if (int code = repl::readActionAndTexts(pb, &action, &idText, &dn, generate_audit_string_for_repl_error)) return code;
  if (action < 1 || action > 3) return plainResult(pb, 2, "Invalid error log control option specified.");
  unsigned long id = 0;
  if (sscanf(idText.c_str(), "%lu", &id) != 1 || id > 0xffffffffUL) id = 0;
  ldap_escDN* esc = nullptr;
  if (int code = repl::normalizeControlDn(dn.c_str(), &esc)) return code;
  if (!*esc->ndn) {
    free_ldap_escDN(&esc);
    return plainResult(pb, 2, "No replication agreement DN specified.");
  }
  char message[repl::kControlMessageSize] = "";
  char* ldif = nullptr;
  long effected = 0;
  int result = 0;
  replCtxt* ctxt = nullptr;
  replAgmt* ra = nullptr;
  static const repl::AgreementTexts kTexts = {
      "Backend does not replicate.", "Specified replication agreement DN is not in a replication context.",
      "Replication agreement does not exist or is not serviced by this server."};
  _Backend* be = nullptr;
  result = repl::findRequestAgreement(esc->ndn, conn, op, kTexts, &be, &ctxt, &ra, message);
  if (result == 0 && !g_repl_error_log) {
    result = 1;
  } else if (result == 0) {
    ReplErrorLog* log = g_repl_error_log;
    const char* agreementDn = esc->ndn;
    // One error of another agreement is no business of this one.
    auto read = [&](replError** out) {
      int grc = 0;
      replError* re = log->retrieveLoggedError(static_cast<uint32_t>(id), &grc);
      *out = nullptr;
      if (!re) return grc ? grc : 16;
      if (re->re_replagmt_eid != ra->eid) {
        snprintf(message, sizeof message, "Error ID %lu exists but is not logged for %s.", id, agreementDn);
        freeError(re);
        return 53;
      }
      *out = re;
      return 0;
    };
    replError* re = nullptr;
    if (action == 1 && id != 0) {
      // The retry's network work runs without the agreement's mutex.
      if ((result = read(&re)) == 0) {
        NotRun notRun;
        effected = redo_replication_operation(ctxt->name, ra, re, &notRun);
        if (effected) snprintf(message, sizeof message, "Successfully retried error ID %lu", id);
        else if (notRun.result != 0) {
          result = notRun.result;
          repl::setControlMessage(message, notRun.why.c_str());
        } else
          repl::setControlMessage(message, "Retried NO error IDs");
      }
    } else if (action == 1) {
      NotRun notRun;
      effected = redo_replication_operations(ctxt->name, ra, &notRun);
      pthread_mutex_lock(&ra->ra_mutex);
      const long left = ra->loggedFailures;
      pthread_mutex_unlock(&ra->ra_mutex);
      if (effected == 0 && notRun.result != 0) {
        result = notRun.result;
        snprintf(message, sizeof message, "%s %ld failures remain.", notRun.why.c_str(), left);
      } else if (effected > 1) snprintf(message, sizeof message, "Successfully retried %ld error IDs.", effected);
      else if (effected == 1) snprintf(message, sizeof message, "Successfully retried %ld error ID.", effected);
      else snprintf(message, sizeof message, "Retried NO error IDs, %ld failures remain.", left);
    } else {
      // Show and remove touch only the local log: the mutex keeps the
      // agent's count of logged failures in step with the rows.
      pthread_mutex_lock(&ra->ra_mutex);
      if (action == 2) {
        if ((result = read(&re)) == 0) {
          if ((result = generateLDIF(&ldif, re->re_repl_op)) == 0) {
            effected = 1;
          } else {
            snprintf(message, sizeof message, "Data for the requested error ID %lu could not be formatted", id);
          }
        } else if (result != 53) {
          snprintf(message, sizeof message, "Data for the requested error ID %lu could not be retrieved", id);
        }
      } else if (id != 0) {
        if ((result = read(&re)) == 0) {
          int drc = 0;
          const bool removed = log->removeLoggedError(static_cast<uint32_t>(id), &drc);
          result = drc;
          if (removed) {
            --ra->loggedFailures;
            effected = 1;
            snprintf(message, sizeof message, "Successfully removed error ID %lu.", id);
          } else {
            repl::setControlMessage(message, "Removed NO error IDs.");
          }
        }
      } else {
        int drc = 0;
        effected = log->removeLoggedErrors(ra->eid, ra->loggedFailures, &drc);
        result = drc;
        ra->loggedFailures -= static_cast<int>(effected);
        if (effected > 1) snprintf(message, sizeof message, "Successfully removed %ld error IDs", effected);
        else if (effected == 1) snprintf(message, sizeof message, "Successfully removed %ld error ID", effected);
        else
          snprintf(message, sizeof message, "Successfully removed NO error IDs, %ld failures remain.",
                   static_cast<long>(ra->loggedFailures));
      }
      pthread_mutex_unlock(&ra->ra_mutex);
    }
    freeError(re);
  }
  free_ldap_escDN(&esc);
  const std::string count = std::to_string(effected);
  int rc = -1;
  if (!repl::sendControlResponse(pb, conn, op, kResponseOid, result, count.c_str(), ldif ? ldif : message)) {
    if (message[0]) plainResult(pb, result, message);
    else rc = result;
  }
  free(ldif);
  debug("handleReplErrorLogControlRequest: exit result=%d\n", result);
  return rc;
}
