// repl_queue.cpp - the queue control request: an agreement stuck on a
// change its consumer never takes skips it, or everything pending, by
// moving its last change ID forward in memory and in the status table.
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
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_agent.h"
#include "replication/include/repl_control.h"
#include "replication/include/repl_status.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"

using repl::debug;

namespace {

constexpr const char* kQueueOid = "1.3.6.1.4.1.32473.1.12.17";

using GetChangesFn = int (*)(_Backend*, uint32_t, uint32_t, replOperation**, unsigned, const char*);

template <typename F>
F fn(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

using repl::valueText;

int audit_str_repl_control_queue(slapi_pblock* pb, long action, const berval* dn, const berval* id) {
  if (slapi_is_audit_extop_on() != 1) return 0;
  if (!dn) return 89;
  const std::string skip = action == 0 ? "All" : action == 1 ? valueText(id) : "Unknown";
  char* out = nullptr;
  if (asprintf(&out, "Skip: %s\nAgreement DN: %s", skip.c_str(), valueText(dn).c_str()) < 0) return 80;
  return repl::auditControlText(pb, out);
}

// A decimal change ID as "%lu" reads it; 0 for none, a text that is no
// number or one beyond a change ID's range.
unsigned long readId(const std::string& s) {
  unsigned long id = 0;
  if (sscanf(s.c_str(), "%lu", &id) != 1 || id > 0xffffffffUL) return 0;
  return id;
}

// The answer {result, message, skipped}, or the message as an LDAP
// result when the value cannot be built.
int answer(slapi_pblock* pb, Connection* conn, Operation* op, int result, const char* message, int skipped) {
  slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &result);
  BerElement* ber = ber_alloc_t(1);
  berval* value = nullptr;
  if (ber && ber_printf(ber, "{isi}", result, message, skipped) >= 0 && ber_flatten(ber, &value) == 0) {
    if (conn && conn->c_send_ldap_result_ext) conn->c_send_ldap_result_ext(conn, op, 0, kQueueOid, value);
  } else if (*message) {
    slapi_send_ldap_result(pb, result, nullptr, message, 0, nullptr);
  } else {
    result = -1;
  }
  if (ber) ber_free(ber, 1);
  ber_bvfree(value);
  return result == -1 ? 1 : -1;
}

// Skips up to target under the agreement's mutex; the agent then passes
// over the skipped changes. The change ID never moves backwards.
int skipTo(_Backend* be, replAgmt* ra, replOperation* kept, char* message) {
  int result = 0;
  pthread_mutex_lock(&ra->ra_mutex);
  if (ra->lastChangeId < kept->ro_id) {
    ra->updateFailures = 0;
    ra->lastSendTime = time(nullptr);
    clearReplStatus(ra);
    kept->ro_result = 0;
    generateReplLastResult(ra, kept);
    ra->lastChangeId = kept->ro_id;
    ra->statusDirty = 1;
  }
  pthread_mutex_unlock(&ra->ra_mutex);
  // Written by the agreement's one status writer, so that a write of an
  // earlier mark in flight cannot land after this one.
  if (replSaveLastChangeId(be, ra) != 0) {
    result = 1;
    snprintf(message, repl::kControlMessageSize, "repl_control_queue_req: be_repl_update_to_status failed, rc = %d.\n",
             1);
  }
  return result;
}

}  // namespace

int repl_control_queue_req(slapi_pblock* pb, Connection* conn, Operation* op) {
  debug("repl_control_queue_req: entry\n");
  long action = 0;  // the reader's integers are long
  std::string dn, idText;
  // The audit's own result changes nothing here.
  auto audit = [](slapi_pblock* p, long a, const berval* d, const berval* id) { audit_str_repl_control_queue(p, a, d, id); };
  if (int code = repl::readActionAndTexts(pb, &action, &dn, &idText, audit)) return code;
  if (action != 0 && action != 1) {
    int two = 2;
    slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &two);
    slapi_send_ldap_result(pb, 2, nullptr, "repl_control_queue_req: Invalid skip action specified.", 0, nullptr);
    return -1;
  }
  ldap_escDN* esc = nullptr;
  if (int code = repl::normalizeControlDn(dn.c_str(), &esc)) return code;
  const unsigned long requested = readId(idText);
  if (action == 1 && requested == 0) {
    free_ldap_escDN(&esc);
    int two = 2;
    slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &two);
    slapi_send_ldap_result(pb, 2, nullptr, "No change ID, or invalid change ID specified with skip single option.", 0,
                           nullptr);
    return -1;
  }
  char message[repl::kControlMessageSize] = "";
  int result = 0, skipped = 0;
  replCtxt* ctxt = nullptr;
  replAgmt* ra = nullptr;
  static const repl::AgreementTexts kTexts = {"Backend does not replicate", "Dn is not a replication context",
                                              "Agreement does not exist or is not serviced by this server."};
  _Backend* be = nullptr;
  if ((result = repl::findRequestAgreement(esc->ndn, conn, op, kTexts, &be, &ctxt, &ra, message)) == 0) {
    // The list is read before the mutex is taken; the comparison under it
    // keeps a change the agent sent meanwhile from moving the ID back.
    pthread_mutex_lock(&ra->ra_mutex);
    const uint32_t from = ra->lastChangeId;
    pthread_mutex_unlock(&ra->ra_mutex);
    replOperation* list = nullptr;
    int rc = be->be_repl_get_changes
                 ? fn<GetChangesFn>(be->be_repl_get_changes)(be, ctxt->eid, from, &list, 0, ctxt->changeTableName)
                 : 1;
    if (rc != 0) {
      result = 1;
      snprintf(message, sizeof message, "repl_control_queue_req: Error <%d> retrieving list of changes\n", 1);
    } else if (!list || list->ro_id == 0) {
      result = action == 0 ? 0 : 53;
      repl::setControlMessage(message, "There are no pending changes to skip.\n");
    } else {
      replOperation* kept = list;
      int count = 1;
      if (action == 0) {
        for (; kept->ro_next; kept = kept->ro_next) ++count;
      } else if (requested != list->ro_id) {
        result = 53;
        count = 0;
        snprintf(message, sizeof message, "Requested change id <%lu> does not match next change id <%d>.", requested,
                 static_cast<int>(list->ro_id));
      }
      if (result == 0) {
        skipped = count;
        result = skipTo(be, ra, kept, message);
        if (result == 0) snprintf(message, sizeof message, "Number of changes skipped = %d.\n", count);
      }
    }
    freeReplOperationList(list);
  }
  free_ldap_escDN(&esc);
  int rc = answer(pb, conn, op, result, message, skipped);
  debug("repl_control_queue_req: exit result=%d\n", result);
  return rc == -1 ? -1 : result;
}
