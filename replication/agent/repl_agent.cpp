// An agreement's agent thread: its preparation, the pass loop over the
// pending changes, the waits between passes, the state word and the
// wake-up.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <new>
#include <vector>

#include "client/include/ldap_controls.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_agent.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_multi.h"
#include "replication/include/repl_session.h"
#include "replication/include/replica.h"
#include "support/include/debuglog.h"

using repl::debug;

namespace {

std::atomic<bool> l_identify_updates{false};
std::atomic<int> g_agents{0};
pthread_mutex_t g_agentsMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_agentsEnded = PTHREAD_COND_INITIALIZER;
// Agents' threads that have counted themselves out (under g_agentsMutex),
// to be joined: the count falls before the thread's own exit has released
// its thread-local state (the database client's and the crypto library's
// per-thread error and random state), and a process that exits in between
// drops that state unfreed.
std::vector<pthread_t> g_ended;

const char* orQ(const char* s) { return s ? s : "?"; }
const char* orNull(const char* s) { return s ? s : "NULL"; }

bool running() { return repl::serverState() == 1; }

// Decimal like atoi; unset or below min gives the default.
int envNumber(const char* name, int dflt, int min) {
  char* v = ldap_getenv(name);
  if (!v) return dflt;
  int n = atoi(v);
  free(v);
  return n < min ? dflt : n;
}

bool consumeMark(replAgmt* ra) { return __atomic_exchange_n(&ra->wakeMark, 0, __ATOMIC_SEQ_CST) != 0; }
bool marked(replAgmt* ra) { return __atomic_load_n(&ra->wakeMark, __ATOMIC_SEQ_CST) != 0; }

void report(int rc) {
  if (rc != 0 && rc != ETIMEDOUT) slapi_printmessage(0, 8, 97, rc);
}

struct timespec deadline(long seconds) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += seconds;
  return t;
}

bool done(replAgmt* ra) { return !running() || ra->ra_deleted; }

void agentEnded() {
  pthread_mutex_lock(&g_agentsMutex);
  g_ended.push_back(pthread_self());
  --g_agents;
  pthread_cond_broadcast(&g_agentsEnded);
  pthread_mutex_unlock(&g_agentsMutex);
}

// Joins the agents' threads that have ended (past agentEnded, so never the
// caller's own).
void joinEnded() {
  std::vector<pthread_t> ended;
  pthread_mutex_lock(&g_agentsMutex);
  ended.swap(g_ended);
  pthread_mutex_unlock(&g_agentsMutex);
  for (pthread_t t : ended) pthread_join(t, nullptr);
}

// Every exit on a deleted agreement: its status goes once, the context
// counts one reader less for the change-data cache, the thread ends.
void deletionExit(_Backend* be, replAgmt* ra, replOperation* list) {
  delete_replica(be, ra, list);
  if (replCtxt* c = ra->ctxt) {
    pthread_mutex_lock(&c->mutex);
    if (c->numAgreements > 0) --c->numAgreements;
    pthread_mutex_unlock(&c->mutex);
  }
}

bool gap(const replAgmt* ra, const replOperation* ro) { return ro->ro_id - ra->lastSentChangeId > 1u; }

// A gap before ro: true to pass it now (the missing IDs were given up),
// false to read the list again (after waiting while they are in flight).
bool passGap(replAgmt* ra, const replOperation* ro, uint32_t settled) {
  replCtxt* c = ra->ctxt;
  if (!c) return true;
  // The lowest in flight above the last sent: one at or below it (taken
  // before the agreement began) must not hide one inside the gap.
  const uint32_t first = replCtxtFirstInFlight(c, ra->lastSentChangeId);
  if (first != 0 && first < ro->ro_id) {
    debug("doReplication: RA=%lu change %u waits for change %u in flight\n", static_cast<unsigned long>(ra->eid),
          ro->ro_id, first);
    ra->waitingOn = 1;
    pthread_mutex_lock(&c->mutex);
    while (!done(ra) && !marked(ra) && c->settled == settled) report(pthread_cond_wait(&c->cond, &c->mutex));
    // The wake-up is taken here: left set, it would end every later wait
    // for the same change at once, and the agent would read its list over
    // and over while that change is held.
    consumeMark(ra);
    pthread_mutex_unlock(&c->mutex);
    ra->waitingOn = 0;
    return false;
  }
  // Settled since the list was read: a missing change may have committed.
  if (replCtxtSettled(c) != settled) return false;
  debug("doReplication: RA=%lu passes the gap %u..%u (given up)\n", static_cast<unsigned long>(ra->eid),
        ra->lastSentChangeId + 1, ro->ro_id - 1);
  return true;
}

enum class PassEnd { Normal, Deleted, Stop };

// A multi-threaded agreement goes on only while its error log has room:
// false after a wait of 300 seconds (message 117 on the first blocked
// pass and every 12th).
bool errorLogRoom(replAgmt* ra, int* blockedPasses) {
  const long m = g_repl_config ? g_repl_config->getMaxErrors() : 0;
  if (m < 0 || ra->loggedFailures <= m) {
    *blockedPasses = 0;
    return true;
  }
  if ((*blockedPasses)++ % 12 == 0) slapi_printmessage(5, 8, 117, ra->ra_dn);
  wait_to_retry(300, ra, "for replication error log to be cleared");
  return false;
}

// The change loop over one list; *hadChanges set when a gap ended it.
PassEnd changeLoop(_Backend* be, replAgmt* ra, replOperation* list, replication_server_types kind, uint32_t settled,
                   bool* hadChanges) {
  static thread_local int blockedPasses = 0;
  replOperation* ro = list;
  while (ro) {
    if (repl::serverState() == 2) {
      freeReplOperationList(ro);
      return PassEnd::Stop;
    }
    if (ra->ra_deleted) {
      deletionExit(be, ra, ro);
      return PassEnd::Deleted;
    }
    if (ra->onHold == 1 && ra->state != RA_STATE_NOW) {
      ra->state = RA_STATE_SUSPENDED;
      freeReplOperationList(ro);
      return PassEnd::Normal;
    }
    if (ra->methodInForce == 2 && !errorLogRoom(ra, &blockedPasses)) {
      freeReplOperationList(ro);
      return PassEnd::Normal;
    }
    ro = check_skipped(ra, ro);
    if (!ro) {
      ra->lastFinishTime = time(nullptr);
      return PassEnd::Normal;
    }
    if (l_identify_updates && ra->ctxt) ro->ro_server_id = ra->ctxt->serverId;
    if (gap(ra, ro) && !passGap(ra, ro, settled)) {
      freeReplOperationList(ro);
      *hadChanges = true;
      return PassEnd::Normal;
    }
    if (ra->changed & RA_CHANGED_FILTER) {
      if (ra->filter) {
        set_filters_based_on_agreement(ra);
        if (read_ldap_debug()) ra->filter->display();
      }
      ra->changed = 0;
    }
    if (!entry_acceptable(ro, ra) || !is_update_to_be_sent(ro, ra, kind)) {
      ro = skip_operation(be, ra, ro);
      if (!ro) ra->lastFinishTime = time(nullptr);
      continue;
    }
    if (ro->ro_type == 0x4A && is_descendant(ra->ra_dn, ro->ro_dn)) {
      sendSubtreeDelete(ra, ro);
      deletionExit(be, ra, ro);
      return PassEnd::Deleted;
    }
    ro = ra->methodInForce == 2 ? do_multithreaded_update(be, ra, ro) : do_singlethreaded_update(be, ra, ro);
    if (!ro) ra->lastFinishTime = time(nullptr);
  }
  return PassEnd::Normal;
}

}  // namespace

int g_repl_resend_seconds = 5;

uint32_t replCtxtSettled(replCtxt* ctxt) {
  if (!ctxt || pthread_mutex_lock(&ctxt->mutex) != 0) return 0;
  uint32_t n = ctxt->settled;
  pthread_mutex_unlock(&ctxt->mutex);
  return n;
}

void set_state(replAgmt* ra, int state) {
  int rc = pthread_mutex_lock(&ra->ra_mutex);
  report(rc);
  ra->state = state;
  ra->lastActivationTime = time(nullptr);
  ra->lastFinishTime = 0;
  ra->nextActivationTime = 0;
  if (rc == 0) report(pthread_mutex_unlock(&ra->ra_mutex));
}

void create_schedule(replAgmt* ra) {
  if (!ra->scheduleDn) {
    slapi_printmessage(5, 8, 22, orNull(ra->ra_dn));
    return;
  }
  try {
    ra->schedule = new ReplSchedule(ra->scheduleDn);
  } catch (ReplException& x) {
    x.printMessage();
  } catch (...) {
  }
  if (ra->schedule && read_ldap_debug()) ra->schedule->displaySchedule();
  if (!ra->schedule) slapi_printmessage(5, 8, 19, orNull(ra->ra_dn));
}

void revise_schedule(replAgmt* ra) {
  while (ra->changed & RA_CHANGED_SCHEDULE) {
    ra->changed = 0;
    delete ra->schedule;
    ra->schedule = nullptr;
    create_schedule(ra);
  }
}

void check_schedule(replAgmt* ra) {
  if (ra->changed & RA_CHANGED_SCHEDULE) revise_schedule(ra);
  if (ra->state == RA_STATE_NOW)
    set_state(ra, RA_STATE_REPLICATING);
  else if (ra->state != RA_STATE_REPLICATING)
    set_state(ra, ra->schedule && ra->schedule->isBatchNow() ? RA_STATE_WAITING : RA_STATE_REPLICATING);
}

void wait_to_replicate(replAgmt* ra, int after_gap, uint32_t settled) {
  if (repl::serverState() == 2 || ra->ra_deleted) return;
  ra->state = RA_STATE_WAITING;
  long length = 0;
  if (!after_gap && ra->changed & RA_CHANGED_SCHEDULE) revise_schedule(ra);
  if (!after_gap && ra->schedule) {
    if (ra->schedule->isBatchNow()) {
      length = ra->schedule->timeUntilAny();
      ra->waitingOn = 2;
      ra->nextActivationTime = time(nullptr) + length;
    } else {
      ra->waitingOn = 1;
      length = ra->schedule->timeUntil(REPL_EVENT_BATCH);
      ra->nextActivationTime = 0;
    }
  } else {
    ra->waitingOn = ra->onHold == 1 ? 2 : 1;
  }
  const struct timespec until = deadline(length);
  bool timedOut = false;
  auto wait = [&](pthread_cond_t* cond, pthread_mutex_t* m, auto more) {
    int rc = pthread_mutex_lock(m);
    report(rc);
    while (!done(ra) && !marked(ra) && more()) {
      int w = length > 0 ? pthread_cond_timedwait(cond, m, &until) : pthread_cond_wait(cond, m);
      if (w == ETIMEDOUT) {
        timedOut = true;
        break;
      }
      report(w);
    }
    consumeMark(ra);
    return rc;
  };
  if (ra->waitingOn == 2) {
    int rc = wait(&ra->cond, &ra->ra_mutex, [] { return true; });
    slapi_printmessage(5, 1, 31, orNull(ra->ra_dn));
    if (rc == 0) report(pthread_mutex_unlock(&ra->ra_mutex));
  } else if (replCtxt* c = ra->ctxt) {
    int rc = wait(&c->cond, &c->mutex, [&] { return c->settled == settled; });
    if (rc == 0) report(pthread_mutex_unlock(&c->mutex));
  }
  ra->waitingOn = 0;
  if (timedOut) set_state(ra, RA_STATE_REPLICATING);
}

extern "C" int activateReplica(_Backend* be, replAgmt* ra) {
  if (!ra) return -1;
  const int on = ra->waitingOn;
  __atomic_store_n(&ra->wakeMark, 1, __ATOMIC_SEQ_CST);
  if (on == 2) {
    pthread_mutex_lock(&ra->ra_mutex);
    int rc = pthread_cond_broadcast(&ra->cond);
    pthread_mutex_unlock(&ra->ra_mutex);
    return rc;
  }
  if (on == 1) {
    replCtxt* c = be ? getReplCtxt(be, ra->ra_ctxt_dn) : nullptr;
    if (!c) return -1;
    pthread_mutex_lock(&c->mutex);
    int rc = pthread_cond_broadcast(&c->cond);
    pthread_mutex_unlock(&c->mutex);
    return rc;
  }
  return on == 0 ? 0 : -1;
}

extern "C" int activateReplication(replThread* t) { return t ? activateReplica(t->be, t->agmt) : -1; }

int initialize_replication(_Backend* be, replAgmt* ra) {
  if (!be || !ra || !ra->ra_dn) {
    slapi_printmessage(5, 8, 16);
    return 1;
  }
  ra->state = RA_STATE_STARTING;
  ra->started = 1;
  ra->bindFailures = ra->updateFailures = ra->updatesSent = ra->updatesSkipped = 0;
  ra->blocked = 0;
  ra->methodInForce = ra->method;
  if (dn_issuffix(ra->ra_dn, "CN=ORVPOLICIES")) {
    if (ra->method == 2) slapi_printmessage(5, 1, 119, ra->ra_dn);
    ra->methodInForce = 1;
  }
  ra->lastSentChangeId = ra->lastChangeId;
  // The server finishing its start: a wake-up (the stop) ends the wait.
  while (repl::serverState() == 0) {
    const struct timespec until = deadline(5);
    pthread_mutex_lock(&ra->ra_mutex);
    if (!consumeMark(ra)) pthread_cond_timedwait(&ra->cond, &ra->ra_mutex, &until);
    pthread_mutex_unlock(&ra->ra_mutex);
  }
  if (g_safe_mode == 1) {
    slapi_printmessage(5, 1, 52, ra->ra_dn);
    return 53;
  }
  if (slapi_set_thread_backend(be) != 0) return 1;
  ra->ctxt = getReplCtxt(be, ra->ra_ctxt_dn);
  if (!ra->ctxt) return 1;
  switch (ra->methodInForce) {
    case 2: {
      slapi_printmessage(5, 1, 109, ra->ra_dn);
      int n = ra->consumerConnections;
      if (n < 1) {
        n = 1;
        slapi_printmessage(5, 1, 112, ra->ra_dn, 1);
      } else if (n > REPL_MAX_CONNECTIONS) {
        n = REPL_MAX_CONNECTIONS;
        slapi_printmessage(5, 1, 111, ra->ra_dn, REPL_MAX_CONNECTIONS);
      } else {
        slapi_printmessage(5, 1, 114, ra->ra_dn, n);
      }
      ra->connectionsInForce = n;
      ra->readyLimit = envNumber("ORVSLAPD_REPL_READY_SIZE_LIMIT", 10, 1);
      for (int i = 0; i < n; ++i) {
        ReplAgent* a = new (std::nothrow) ReplAgent(be, ra, i, ra->readyLimit);
        pthread_mutex_lock(&ra->ra_mutex);  // the status attributes read the slots
        ra->agents[i] = a;
        pthread_mutex_unlock(&ra->ra_mutex);
        if (!a || !a->isValid()) {
          slapi_printmessage(5, 8, 113, i, ra->ra_dn);
          return 1;
        }
      }
      break;
    }
    case 1: ra->connectionsInForce = 1; break;
    default: slapi_printmessage(5, 8, 110, ra->ra_dn, ra->methodInForce); return 53;
  }
  if (ra->methodInForce == 1) slapi_printmessage(5, 1, 108, ra->ra_dn);
  ra->searchTimeLimit = {10, 0};
  ra->updateTimeLimit = {60 + envNumber("ORVSLAPD_REPL_UPDATE_EXTRA_SECS", 0, 0), 0};
  for (int i = 0; i < ra->connectionsInForce; ++i) ra->ra_statusID[i] = ra->lastChangeId;
  ra->ra_initial_statusID = ra->lastChangeId;
  delete ra->filter;
  ra->filter = new (std::nothrow) ReplFilteredTypes();
  if (ra->filter) {
    for (const char* oid : {"1.3.6.1.4.1.32473.1.10.5", "2.16.840.1.113730.3.4.18", "1.3.6.1.4.1.32473.1.10.21",
                            "1.3.6.1.4.1.42.2.27.8.5.1"})
      ra->filter->addControl(oid);
    set_filters_based_on_agreement(ra);
    if (read_ldap_debug()) ra->filter->display();
  }
  for (int i = 0; i < ra->connectionsInForce; ++i) {
    ra->needConnect[i] = 1;
    get_connected(ra, i);
  }
  ra->chunkSize = envNumber("ORVSLAPD_REPL_CHUNK_SIZE", 100, 1);
  if (ldap_chkenv("ORVSLAPD_REPL_IDENTIFY_UPDATES")) l_identify_updates = true;
  ra->loggedFailures = g_repl_error_log ? g_repl_error_log->countLoggedErrors(ra->eid) : 0;
  const long maxErrors = g_repl_config ? g_repl_config->getMaxErrors() : 0;
  slapi_printmessage(5, 1, maxErrors == 0 ? 40 : 41, ra->ra_dn);
  if (maxErrors >= 0 && maxErrors < ra->loggedFailures)
    slapi_printmessage(5, 1, 104, static_cast<int>(maxErrors), ra->ra_dn);
  create_schedule(ra);
  if (g_repl_config && g_repl_config->getSuspendAllAtStart()) ra->onHold = 1;
  return 0;
}

void do_replication_cleanup(replAgmt* ra) {
  slapi_printmessage(5, 1, 18, orQ(ra ? ra->ra_dn : nullptr));
  if (!ra) return;
  // The agents' threads end (joined) before what they use goes: the
  // filter (their senders filter each change) and their connections. The
  // status attributes read the agents under ra_mutex: they are taken out
  // under it and joined outside it, as their receivers take it.
  ReplAgent* agents[REPL_MAX_CONNECTIONS];
  pthread_mutex_lock(&ra->ra_mutex);
  for (int i = 0; i < REPL_MAX_CONNECTIONS; ++i) {
    agents[i] = ra->agents[i];
    ra->agents[i] = nullptr;
  }
  pthread_mutex_unlock(&ra->ra_mutex);
  for (ReplAgent* a : agents) delete a;
  delete ra->schedule;
  ra->schedule = nullptr;
  delete ra->filter;
  ra->filter = nullptr;
  pthread_mutex_lock(&ra->ra_mutex);
  free(ra->changeLdif);
  ra->changeLdif = nullptr;
  pthread_mutex_unlock(&ra->ra_mutex);
  pthread_mutex_lock(&ra->ra_mutex);  // the control operations read the list under it
  ldap_controls_free(ra->bindControls);
  ra->bindControls = nullptr;
  pthread_mutex_unlock(&ra->ra_mutex);
  const int n = ra->connectionsInForce < 1 ? 1 : ra->connectionsInForce;
  for (int i = 0; i < n && i < REPL_MAX_CONNECTIONS; ++i) unbindFromReplica(ra, i);
}

extern "C" void* doReplication(void* arg) {
  auto* t = static_cast<replThread*>(arg);
  _Backend* be = t ? t->be : nullptr;
  replAgmt* ra = t ? t->agmt : nullptr;
  AvailThread(t);
  slapi_printmessage(5, 1, 17, orQ(ra ? ra->ra_dn : nullptr));
  if (int rc = initialize_replication(be, ra); rc != 0) {
    do_replication_cleanup(ra);
    agentEnded();
    return nullptr;
  }
  long pending = 0, chunksLeft = 0;
  while (repl::serverState() == 1) {
    if (read_ldap_debug())
      debug("doReplication: RA=%lu state=%d onHold=%d deleted=%d lastChangeId=%u\n",
            static_cast<unsigned long>(ra->eid), ra->state, ra->onHold, ra->ra_deleted, ra->lastChangeId);
    if (ra->ra_deleted) {
      deletionExit(be, ra, nullptr);
      agentEnded();
      return nullptr;
    }
    bool hadChanges = true;
    const uint32_t settled = replCtxtSettled(ra->ctxt);
    if (ra->onHold == 1 && ra->state != RA_STATE_NOW) {
      ra->state = RA_STATE_SUSPENDED;
    } else {
      check_schedule(ra);
      replication_server_types kind = REPL_SERVER_UNKNOWN;
      replOperation* list = nullptr;
      if (ra->state != RA_STATE_WAITING) {
        if (ra->schedule && pending == 0) {
          int n = 0;
          if (count_pending_changes(be, ra, &n) == 0) {
            pending = n;
            chunksLeft = (pending + ra->chunkSize - 1) / ra->chunkSize;
          }
        }
        list = get_list_of_changes(be, ra);
        if (!list) {
          ra->lastFinishTime = time(nullptr);
          hadChanges = false;
        } else if (ra->checkConsumer == 1) {
          kind = check_consumer(ra);
        }
      }
      if (list) {
        PassEnd end = changeLoop(be, ra, list, kind, settled, &hadChanges);
        if (end == PassEnd::Deleted) {
          agentEnded();
          return nullptr;
        }
        // The last answered (or skipped) change recorded before any wait.
        replSaveLastChangeId(be, ra);
        if (end == PassEnd::Stop) break;
      }
      if (ra->state == RA_STATE_NOW) ra->state = RA_STATE_REPLICATING;
    }
    if (repl::serverState() == 2) break;
    ra->waitingOn = 1;
    bool wait = false;
    if (!ra->schedule) {
      wait = !hadChanges || ra->state == RA_STATE_SUSPENDED;
    } else {
      if (pending > 0) --chunksLeft;
      if (chunksLeft <= 0) {
        if (ra->schedule->isBatchNow()) {
          ra->waitingOn = 2;
          wait = true;
        } else {
          wait = !hadChanges || ra->state == RA_STATE_SUSPENDED;
        }
      } else {
        wait = !hadChanges || ra->state == RA_STATE_SUSPENDED;
      }
    }
    if (wait) {
      wait_to_replicate(ra, 0, settled);
      pending = chunksLeft = 0;
    } else {
      ra->waitingOn = 0;
    }
  }
  replSaveLastChangeId(be, ra);
  do_replication_cleanup(ra);
  agentEnded();
  return nullptr;
}

int createAgentThread(_Backend* be, replAgmt* ra) {
  replThread* t = NewThread(2);
  if (!t) {
    debug("Error - createReplThread: no thread record for %s\n", orQ(ra->ra_dn));
    return 90;
  }
  t->be = be;
  t->agmt = ra;
  // Agents of deleted agreements end while the server runs: their threads
  // are joined here or at the stop.
  joinEnded();
  ++g_agents;
  // The thread frees its record and is joined by its entry in g_ended:
  // the ID goes to a local.
  pthread_t tid;
  int rc = pthread_create(&tid, nullptr, doReplication, t);
  if (rc != 0) {
    --g_agents;
    debug("Error - createReplThread: thread not created for %s errno=%d\n", orQ(ra->ra_dn), rc);
    AvailThread(t);
    return 82;
  }
  return 0;
}

int replRunningAgents() { return g_agents.load(); }

void replStopAgents(_Backend* be, int seconds) {
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  if (cb && cb->replCtxts)
    for (int level = 0; level < REPL_CTXT_SLOTS; ++level)
      for (auto* c = static_cast<replCtxt*>(cb->replCtxts[level]); c; c = c->next)
        for (replAgmt* ra = c->agreements; ra; ra = ra->next) {
          activateReplica(ra);
          // Retry waits of the agent and its connections' threads.
          pthread_mutex_lock(&ra->ra_mutex);
          pthread_cond_broadcast(&ra->cond);
          pthread_mutex_unlock(&ra->ra_mutex);
        }
  const struct timespec until = deadline(seconds);
  pthread_mutex_lock(&g_agentsMutex);
  while (g_agents > 0 && pthread_cond_timedwait(&g_agentsEnded, &g_agentsMutex, &until) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&g_agentsMutex);
  // Those that ended are gone entirely before the server goes on to exit.
  joinEnded();
}
