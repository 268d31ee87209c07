// The change-table clean-up: the rows every live agreement of a supplying
// context has had answered go, and the context's change-data cache drops
// what nobody holds of them.
#include <pthread.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_agent.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {
using DeleteFromChangeFn = int (*)(_Backend*, uint32_t, const char*);
}

// The change last sent on a connection may still be in flight: only the
// IDs below the lowest one that moved from the start value are done.
uint32_t get_minimum(const replAgmt* ra) {
  uint32_t m = ra->ra_initial_statusID;
  debug("get_minimum: ra_initial_statusID=%lu\n", static_cast<unsigned long>(m));
  bool moved = false;
  const int n = ra->connectionsInForce > REPL_MAX_CONNECTIONS ? REPL_MAX_CONNECTIONS : ra->connectionsInForce;
  for (int i = 0; i < n; ++i) {
    const uint32_t s = ra->ra_statusID[i];
    if (s == ra->ra_initial_statusID) continue;
    if (!moved || s < m) m = s;
    moved = true;
    debug("get_minimum: get minimum=%u on_connection=%d\n", m, i);
  }
  return m == 0 ? 0 : m - 1;
}

extern "C" int _CleanupReplicationChangeTables(_Backend* be) {
  if (!be) {
    debug("Error - _CleanupReplicationChangeTables: missing backend\n");
    return 1;
  }
  // The run at shutdown: first the agents see the server stopping and end
  // before the back end goes.
  if (g_server_state == 2) replStopAgents(be, 10);
  if (!be->be_type || strcasecmp(be->be_type, "rdbm") != 0) return 0;
  ReplInfoCB* cb = be->be_replInfoCB;
  if (!be->be_repl_delete_from_change) {
    debug("_CleanupReplicationChangeTables: delete from change function is not defined\n");
    return 0;
  }
  if (!cb || !cb->replCtxts) return 0;
  if (int rc = pthread_mutex_lock(&cb->mutex)) {
    slapi_printmessage(0, 8, 97, rc);
    return 1;
  }
  auto del = reinterpret_cast<DeleteFromChangeFn>(reinterpret_cast<void*>(be->be_repl_delete_from_change));
  int errors = 0;
  for (int level = 0; level <= cb->levels && level < REPL_CTXT_SLOTS; ++level) {
    for (auto* c = static_cast<replCtxt*>(cb->replCtxts[level]); c; c = c->next) {
      if (int rc = pthread_mutex_lock(&c->mutex)) {
        slapi_printmessage(0, 8, 97, rc);
        ++errors;
        continue;
      }
      if (c->deleted || !c->isSupplier) {
        pthread_mutex_unlock(&c->mutex);
        continue;
      }
      uint32_t maxToDelete = 0;
      bool first = true;
      for (replAgmt* ra = c->agreements; ra; ra = ra->next) {
        if (ra->ra_deleted) continue;
        // Never above the agreement's low-water mark: with several
        // connections a lower change may still be in flight on another one
        // than the lowest last-sent ID's, and a restart sends it again.
        uint32_t m = get_minimum(ra);
        const uint32_t answered = __atomic_load_n(&ra->lastChangeId, __ATOMIC_RELAXED);
        m = std::min(m, answered);
        if (first || m < maxToDelete) {
          debug("_CleanupReplicationChangeTables: Set max_to_delete=%lu RA=%ld\n", static_cast<unsigned long>(m),
                static_cast<long>(ra->eid));
          maxToDelete = m;
        }
        first = false;
      }
      bool held = true;
      if (maxToDelete > 0 && c->changeTableName) {
        const std::string table(c->changeTableName, strnlen(c->changeTableName, 128));
        debug("_CleanupReplicationChangeTables: release mutex before cleanup - Level=%d Context=%s Table=%s Max ID to "
              "delete=%lu\n",
              level, c->name ? c->name : "", table.c_str(), static_cast<unsigned long>(maxToDelete));
        pthread_mutex_unlock(&c->mutex);
        if (int rc = del(be, maxToDelete, table.c_str())) {
          ++errors;
          debug("Error - _CleanupReplicationChangeTables: Level=%d Table=%s rc=%d Number of errors=%d\n", level,
                table.c_str(), rc, errors);
        }
        if (int rc = pthread_mutex_lock(&c->mutex)) {
          slapi_printmessage(0, 8, 97, rc);
          ++errors;
          held = false;
        }
      }
      if (c->changeDataCache)
        if (int rc = c->changeDataCache->done_with(maxToDelete))
          debug("Error - _CleanupReplicationChangeTables: data cache done_with failed, rc=%d\n", rc);
      if (held)
        if (int rc = pthread_mutex_unlock(&c->mutex)) slapi_printmessage(0, 8, 97, rc);
    }
  }
  if (int rc = pthread_mutex_unlock(&cb->mutex)) slapi_printmessage(0, 8, 97, rc);
  return errors;
}
