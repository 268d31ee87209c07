// The steps an agent takes for the changes of its agreement: the pending
// count and list from the context's change table, whether a change may go
// to this consumer, its skip or its send on the agent's connection, and
// the consumer's answer recorded (counters, the status table, the error
// log, or a repeat of the change).
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "client/include/ldap_search.h"
#include "client/include/ldap_session.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_agent.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_multi.h"
#include "replication/include/repl_status.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {

using CountChangesFn = int (*)(_Backend*, uint32_t, uint32_t, int32_t*, const char*);
using GetChangesFn = int (*)(_Backend*, uint32_t, uint32_t, replOperation**, unsigned, const char*);
using GetChangeDataFn = int (*)(_Backend*, replOperation*, const char*);
using UpdateStatusFn = int (*)(_Backend*, int32_t, uint32_t);
using DeleteStatusFn = int (*)(_Backend*, Connection*, int32_t);

template <typename F>
F fn(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

const char* orNull(const char* s) { return s ? s : "NULL"; }

bool live(replAgmt* ra) { return repl::serverState() == 1 && !ra->ra_deleted; }

void releaseData(replAgmt* ra, replOperation* ro) {
  replCtxt* c = ra->ctxt;
  if (c && c->changeDataCache && ro->ro_parsed && c->changeDataCache->release(ro) != 0)
    debug("Error - release of change %u failed\n", ro->ro_id);
}

long maxErrors() { return g_repl_config ? g_repl_config->getMaxErrors() : 0; }

// The change data or control text read where the list left them out.
int readMissingData(_Backend* be, replAgmt* ra, replOperation* ro) {
  if ((ro->ro_data || ro->ro_type == 0x4A) && ro->ro_control_data) return 0;
  int rc = be->be_repl_get_change_data && ra->ctxt
               ? fn<GetChangeDataFn>(be->be_repl_get_change_data)(be, ro, ra->ctxt->changeTableName)
               : 1;
  if (rc != 0) slapi_printmessage(5, 8, 24, orNull(ra->ra_dn), static_cast<int>(ro->ro_id), orNull(ro->ro_dn));
  return rc;
}

// The text of the change to go next read from the store while the
// consumer works on the one sent, where the cache does not hold it (a
// backlog larger than the cache): the load then only parses it. A failed
// read leaves it to the load.
void readAhead(_Backend* be, replAgmt* ra, replOperation* next) {
  replCtxt* c = ra->ctxt;
  if (!next || next->ro_parsed || next->ro_data || next->ro_control_data || !c || !c->changeDataCache ||
      !be->be_repl_get_change_data || c->changeDataCache->contains(next->ro_id))
    return;
  if (fn<GetChangeDataFn>(be->be_repl_get_change_data)(be, next, c->changeTableName) != 0)
    debug("readAhead: RA=%lu change %u not read ahead\n", static_cast<unsigned long>(ra->eid), next->ro_id);
}

}  // namespace

int replSaveLastChangeId(_Backend* be, replAgmt* ra) {
  int failed = 0;
  pthread_mutex_lock(&ra->ra_mutex);
  if (!ra->statusWriting) {
    ra->statusWriting = 1;
    while (ra->statusDirty) {
      ra->statusDirty = 0;
      const uint32_t id = ra->lastChangeId;
      pthread_mutex_unlock(&ra->ra_mutex);
      const int rc = be && be->be_repl_update_to_status
                         ? fn<UpdateStatusFn>(be->be_repl_update_to_status)(be, static_cast<int32_t>(ra->eid), id)
                         : 1;
      if (rc != 0) slapi_printmessage(5, 8, 26, orNull(ra->ra_dn), static_cast<int>(id));
      failed = rc;
      pthread_mutex_lock(&ra->ra_mutex);
    }
    ra->statusWriting = 0;
  }
  pthread_mutex_unlock(&ra->ra_mutex);
  return failed;
}

bool replResultCountsAsDone(int r, uint32_t type) {
  return r == 16 || r == 20 || r == 68 || (r == 32 && (type == 0x4A || type == 0x6C));
}

bool replResultConsumerUnreachable(int r) { return r == -1 || r == 81 || r == 82 || r == 91; }

bool replResultConsumerUnavailable(int r) {
  return r == 1 || r == 51 || r == 52 || r == 80 || replResultConsumerUnreachable(r);
}

bool replConsumerLacksContext(replAgmt* ra, replOperation* ro, int conn) {
  if (!ra || !ro || ro->ro_result != 32 || conn < 0 || conn >= REPL_MAX_CONNECTIONS || !ra->ld[conn]) return false;
  const char* context = ra->ctxt && ra->ctxt->name ? ra->ctxt->name : ra->ra_ctxt_dn;
  if (!context) return false;
  char* attrs[] = {const_cast<char*>("1.1"), nullptr};
  LDAPMessage* res = nullptr;
  struct timeval limit = ra->searchTimeLimit.tv_sec > 0 ? ra->searchTimeLimit : timeval{10, 0};
  const int rc = ldap_search_st(ra->ld[conn], context, LDAP_SCOPE_BASE, "(objectclass=*)", attrs, 0, &limit, &res);
  ldap_msgfree(res);
  if (rc == 0) return false;  // the entry alone is missing: a refusal of the change
  debug("replConsumerLacksContext: RA=%lu.%d base search of %s gave %d\n", static_cast<unsigned long>(ra->eid), conn,
        context, rc);
  // Said for a context the consumer does not hold (no such object, or a
  // referral elsewhere); any other failure of the search waits unsaid,
  // as for a consumer that is down.
  pthread_mutex_lock(&ra->ra_mutex);
  const bool first = ra->updateFailures == 0;
  pthread_mutex_unlock(&ra->ra_mutex);
  if (first && (rc == 32 || rc == 10))
    slapi_printmessage(5, 8, 122, orNull(ra->ra_dn), context, static_cast<int>(ro->ro_id));
  return true;
}

int count_pending_changes(_Backend* be, replAgmt* ra, int* count) {
  *count = 0;
  replCtxt* c = getReplCtxtByEntry(be, ra->ra_dn);
  if (!c || !be->be_repl_count_changes) return 80;
  int32_t n = 0;
  int rc = fn<CountChangesFn>(be->be_repl_count_changes)(be, c->eid, ra->lastChangeId, &n, c->changeTableName);
  *count = n;
  return rc;
}

replOperation* get_list_of_changes(_Backend* be, replAgmt* ra) {
  replCtxt* c = ra->ctxt;
  if (!c || !be->be_repl_get_changes) return nullptr;
  for (;;) {
    replOperation* list = nullptr;
    int rc = fn<GetChangesFn>(be->be_repl_get_changes)(be, c->eid, ra->lastSentChangeId, &list,
                                                       static_cast<unsigned>(ra->chunkSize), c->changeTableName);
    if (rc == 0 || list) return list;
    slapi_printmessage(5, 8, 23, orNull(ra->ra_dn));
    wait_to_retry(g_repl_retry_seconds, ra, "get pending changes");
    if (!live(ra)) return nullptr;
  }
}

int get_data_for_change(_Backend* be, replAgmt* ra, replOperation* ro) {
  int rc = 1;
  replCtxt* c = ra->ctxt;
  while (live(ra) && !ro->ro_parsed) {
    rc = c && c->changeDataCache ? c->changeDataCache->get_data(be, ra, ro) : 1;
    if (rc != 0) {
      wait_to_retry(g_repl_retry_seconds, ra, "get data failure");
      continue;
    }
    rc = applyFilterToReplOperation(ro, ra->filter);
    // The clear passwords go into the record's own copies: the parsed data
    // are the cache's, read by the other agreements' agents meanwhile.
    if (rc == 0 && !ra->cryptoMatched) rc = decodeFilteredPasswords(ro);
    if (rc != 0) {
      releaseData(ra, ro);
      ro->ro_parsed = 0;
      wait_to_retry(g_repl_retry_seconds, ra, "applyFilterToReplOperation failure");
      continue;
    }
    return 0;
  }
  return ro->ro_parsed ? 0 : rc;
}

bool entry_acceptable(replOperation* ro, replAgmt* ra) {
  const uint32_t f = ro->ro_flags;
  if (f == 0) return true;
  const unsigned caps = ra->supportedCapabilities;
  if (f & RO_FLAG_NEVER_SENT) return false;
  if ((f & RO_FLAG_TOPOLOGY) && !(caps & REPL_CAP_TOPOLOGY)) return false;
  if ((f & RO_FLAG_TOPOLOGY) && ra->ra_dn && dn_issuffix(ra->ra_dn, "CN=ORVPOLICIES") &&
      !(caps & REPL_CAP_POLICY_TOPOLOGY))
    return false;
  if ((f & RO_FLAG_PWD_POLICY) && (ra->excludedCapabilities & 0x10)) return false;
  if (f & RO_FLAG_POLICY_ENTRY) return (caps & REPL_CAP_POLICY_ENTRIES) != 0;
  return true;
}

bool is_update_to_be_sent(replOperation* ro, replAgmt* ra, replication_server_types kind) {
  if (ra->checkConsumer != 1) return true;
  if (ro->ro_source[0] == '\0') return true;
  if (strcmp(ro->ro_source, "local") == 0) return kind == REPL_SERVER_GATEWAY;
  return kind != REPL_SERVER_GATEWAY;
}

// In normal form, so that "cn=a,dc=us" is not below "c=us" and case and
// blanks do not decide.
bool is_descendant(const char* dn, const char* ancestor) {
  if (!dn || !ancestor) return false;
  char* n = repl::normalize(dn);
  char* a = repl::normalize(ancestor);
  bool below = false;
  if (n && a) {
    const size_t ln = strlen(n), la = strlen(a);
    below = la == 0 || (ln >= la && strcmp(n + ln - la, a) == 0 && (ln == la || n[ln - la - 1] == ','));
  }
  free(n);
  free(a);
  return below;
}

replOperation* get_next_change_in_list(replAgmt* ra, replOperation* list) {
  ra->lastSentChangeId = ra->lastChangeId;
  while (list && list->ro_id - 1u < ra->lastChangeId) {  // ro_id in 1..lastChangeId
    replOperation* next = list->ro_next;
    list->ro_next = nullptr;
    freeReplOperation(list);
    list = next;
  }
  return list;
}

replOperation* check_skipped(replAgmt* ra, replOperation* list) {
  pthread_mutex_lock(&ra->ra_mutex);
  if (list && ra->lastChangeId >= list->ro_id) {
    free(ra->changeLdif);
    ra->changeLdif = nullptr;
    list = get_next_change_in_list(ra, list);
  }
  pthread_mutex_unlock(&ra->ra_mutex);
  return list;
}

replOperation* skip_operation(_Backend* be, replAgmt* ra, replOperation* ro) {
  pthread_mutex_lock(&ra->ra_mutex);
  ++ra->updatesSkipped;
  if (ra->methodInForce == 2) {
    // Changes below it may still be in flight: it joins the low-water mark.
    mtHanded(ra, ro->ro_id);
    mtAnswered(be, ra, ro->ro_id);
    pthread_mutex_unlock(&ra->ra_mutex);
    ra->lastSentChangeId = ro->ro_id;
    replOperation* rest = ro->ro_next;
    ro->ro_next = nullptr;
    freeReplOperation(ro);
    return rest;
  }
  ra->lastChangeId = ro->ro_id;
  ra->ra_statusID[0] = ro->ro_id;
  ra->statusDirty = 1;
  replOperation* rest = get_next_change_in_list(ra, ro);
  pthread_mutex_unlock(&ra->ra_mutex);
  // Written when the agent next waits on the consumer or on new changes
  // (a run of skipped changes costs one write).
  return rest;
}

void update_lastChangeID(_Backend*, replAgmt* ra, replOperation* ro) {
  if (ro->ro_id <= ra->lastChangeId) return;
  ra->lastChangeId = ro->ro_id;
  ra->statusDirty = 1;
}

int log_replication_error(_Backend* be, replAgmt* ra, replOperation* ro, int) {
  if (!ro || ro->ro_result == 0) return 0;
  if (ro->ro_result == -1) ro->ro_result = 81;
  if (int rc = readMissingData(be, ra, ro)) return rc;
  int rc = g_repl_error_log ? g_repl_error_log->logError(ra->eid, ro, ro->ro_result) : 1;
  if (rc != 0) {
    slapi_printmessage(5, 8, 103, orNull(ra->ra_dn), static_cast<int>(ro->ro_id));
    return rc;
  }
  ++ra->loggedFailures;
  const long m = maxErrors();
  if (m == ra->loggedFailures) slapi_printmessage(5, 8, 104, static_cast<int>(m), orNull(ra->ra_dn));
  return 0;
}

void set_blocking_data(_Backend* be, replAgmt* ra, replOperation* ro) {
  if (ra->changeLdif) return;
  readMissingData(be, ra, ro);
  char* text = nullptr;
  if (generateLDIF(&text, ro) == 0) ra->changeLdif = text;
  else free(text);
}

void print_result_note(int note, replAgmt* ra, replOperation* ro, int r) {
  const char* op = nameOperation(static_cast<int>(ro->ro_type));
  const char* text = ro->ro_result_msg ? ro->ro_result_msg : "";
  // Each number written out where it is printed, for the catalog check.
  if (note == 42)
    slapi_printmessage(5, 1, 42, orNull(ra->ra_dn), op, orNull(ro->ro_dn), r, ldap_err2string(r), text);
  else if (note == 43)
    slapi_printmessage(5, 1, 43, orNull(ra->ra_dn), op, orNull(ro->ro_dn), r, ldap_err2string(r), text);
}

void log_blocking_message(replAgmt* ra, replOperation* ro) {
  int n = 0;
  switch (ro->ro_type) {
    case 0x68: n = 32; break;
    case 0x66: n = 33; break;
    case 0x6C: n = 34; break;
    case 0x4A: n = 35; break;
    default: debug("log_blocking_message: change %u of type %u\n", ro->ro_id, ro->ro_type); break;
  }
  const char* err = ldap_err2string(ra->lastResult);
  const int id = static_cast<int>(ro->ro_id);
  // Each number written out where it is printed, for the catalog check.
  switch (n) {
    case 32: slapi_printmessage(5, 2, 32, err, orNull(ra->ra_dn), orNull(ro->ro_dn), id); break;
    case 33: slapi_printmessage(5, 2, 33, err, orNull(ra->ra_dn), orNull(ro->ro_dn), id); break;
    case 34: slapi_printmessage(5, 2, 34, err, orNull(ra->ra_dn), orNull(ro->ro_dn), id); break;
    case 35: slapi_printmessage(5, 2, 35, err, orNull(ra->ra_dn), orNull(ro->ro_dn), id); break;
    default: break;
  }
  slapi_printmessage(5, 8, 118, orNull(ra->ra_dn), static_cast<int>(ro->ro_id));
}

namespace {

// lacksContext: the consumer answered 32 because it does not serve the
// context (replConsumerLacksContext); the change waits.
replOperation* recordResult(_Backend* be, replAgmt* ra, replOperation* ro, bool lacksContext) {
  const int r = ro->ro_result;
  pthread_mutex_lock(&ra->ra_mutex);
  generateReplLastResult(ra, ro);
  setReplStatus(ra, ro);
  int note = 0;  // 42 logged, 43 counted as done
  switch (r) {
    case 0:
      ++ra->updatesSent;
      ra->updateFailures = 0;
      ra->blocked = 0;
      update_lastChangeID(be, ra, ro);
      replRetrySucceeded(ra);
      break;
    case 85:
    case 81:
    case 50:
      ra->blocked = 1;
      if (r == 85) {
        ++ra->updateFailures;
        set_blocking_data(be, ra, ro);
      }
      break;
    default: {
      const long m = maxErrors();
      if (lacksContext || replResultConsumerUnavailable(r)) {
        ra->blocked = 1;
        ++ra->updateFailures;
        set_blocking_data(be, ra, ro);
      } else if (m != 0 && (m == ReplConfig::VALUE_UNLIMITED || m > ra->loggedFailures)) {
        if (log_replication_error(be, ra, ro, 0) == 0) {
          clearReplStatus(ra);
          ra->blocked = 0;
          update_lastChangeID(be, ra, ro);
          note = 42;
        } else {
          ra->blocked = 1;
          ++ra->updateFailures;
          set_blocking_data(be, ra, ro);
        }
      } else if (replResultCountsAsDone(r, ro->ro_type)) {
        ra->blocked = 0;
        ra->updateFailures = 0;
        update_lastChangeID(be, ra, ro);
        note = 43;
      } else {
        ra->blocked = 1;
        ++ra->updateFailures;
        set_blocking_data(be, ra, ro);
      }
    }
  }
  const bool blocked = ra->blocked;
  const int failures = ra->updateFailures;
  pthread_mutex_unlock(&ra->ra_mutex);
  print_result_note(note, ra, ro, r);
  if (blocked) {
    // What was answered before stays recorded while this change waits.
    replSaveLastChangeId(be, ra);
    if (r == 85) {
      if (failures % 10 == 1) log_blocking_message(ra, ro);
      wait_to_retry(g_repl_resend_seconds, ra, "resend update after timeout");
    } else {
      if (failures % 240 == 1) log_blocking_message(ra, ro);
      if (replResultConsumerUnreachable(r)) {
        ra->needConnect[0] = 1;
        wait_to_reconnect(ra, "reconnect after update sent to consumer that is down");
        get_connected(ra, 0);
      } else if (r == 50) {
        ra->bindState[0] = 0;
        wait_to_retry_backoff(ra, "rebind after insufficient access for update");
        get_connected(ra, 0);
      } else {
        wait_to_retry_backoff(ra, "resend update");
      }
    }
    return ro;
  }
  ra->updateFailures = 0;
  replOperation* next = ro->ro_next;
  ro->ro_next = nullptr;
  freeReplOperation(ro);
  return next;
}

}  // namespace

replOperation* update_status(_Backend* be, replAgmt* ra, replOperation* ro) { return recordResult(be, ra, ro, false); }

replOperation* do_singlethreaded_update(_Backend* be, replAgmt* ra, replOperation* ro) {
  if (!ro->ro_parsed && get_data_for_change(be, ra, ro) != 0) return ro;
  if (!ro->ro_parsed) return ro;
  int rc = sendUpdate(ra, ro, 0);
  ra->lastSentChangeId = ro->ro_id;
  // While the consumer works on this change, the status row takes the
  // one answered before: its commit is off the change's path. A supplier
  // that stops here sends at most that one again. The next change's text
  // is read meanwhile.
  replSaveLastChangeId(be, ra);
  readAhead(be, ra, ro->ro_next);
  if (ro->ro_msgid != 0)
    getLdapResult(ra, ro, 0);
  else
    ro->ro_result = rc != 0 ? 81 : 0;
  // Answered: the parsed data go back to the cache (a conflict's re-add
  // used them); a repeat reads them again.
  const bool lacksContext = replConsumerLacksContext(ra, ro, 0);
  cleanup_filtered_data(ro);
  releaseData(ra, ro);
  return recordResult(be, ra, ro, lacksContext);
}

int delete_status(_Backend* be, replAgmt* ra) {
  int rc = be->be_repl_delete_from_status
               ? fn<DeleteStatusFn>(be->be_repl_delete_from_status)(be, nullptr, static_cast<int32_t>(ra->eid))
               : 1;
  if (rc != 0) slapi_printmessage(5, 8, 25, orNull(ra->ra_dn));
  ra->ra_deleted = 1;
  return rc;
}

void delete_replica(_Backend* be, replAgmt* ra, replOperation* list) {
  do_replication_cleanup(ra);
  if (ra->ra_deleted != 2) {
    delete_status(be, ra);
    ra->ra_deleted = 2;
  }
  freeReplOperationList(list);
}
