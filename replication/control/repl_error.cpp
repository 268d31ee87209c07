// repl_error.cpp - the replication error log: the updates consumers
// refused, kept in the store's error table, with their identifiers, time
// stamps and attempt counts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/host/include/srv_misc.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {
// Passed with __LINE__ to each ReplErrorLogException and lock trace, so that a message can be
// traced to this code.
const char kSource[] = "replication/control/repl_error";

// Turns a store slot's generic pointer into a typed one. Nothing checks the match: F must be
// exactly the signature the store's function has, since a call through another type is undefined.
template <typename F>
F fn(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}
using InitFn = int (*)(_Backend*, uint32_t*);
using CountFn = int (*)(_Backend*, uint32_t, int32_t*);
using RecordFn = int (*)(_Backend*, replError*);
using IdsFn = int (*)(_Backend*, uint32_t, uint32_t**, int, int*);
using DeleteFn = int (*)(_Backend*, uint32_t);
}  // namespace

void ReplErrorLogException::printMessage() {
  debug("Error - ReplErrorLogException: %s rc=%d", message_ ? message_ : "N/A", code_);
  slapi_printmessage(5, 8, 68);
}

// Writes UTC as YYYYMMDDhhmmssZ into a buffer that must hold at least 20 bytes; the normal result
// takes 15 characters and the terminator. tm_year counts from 1900 and tm_mon from 0, so 100 and 0
// come out as 2000 and 01.
void set_current_time(char* buffer) {
  if (!buffer) return;
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  int n = snprintf(buffer, 20, "%04d%02d%02d%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                   t.tm_min, t.tm_sec);
  // snprintf returns the length it wanted, so anything above 19 means a truncated stamp; an empty
  // string is left rather than a cut one.
  if (n < 0 || n > 19) {
    buffer[0] = 0;
    debug("Error - set_current_time: wev_snprintf(buffer) failed rc=%d", n);
  }
}

ReplErrorLog* ReplErrorLog::_instance = nullptr;

// Throws on any failure, so an object that exists has its mutex, its back end and the last
// identifier the store handed out. The slots for insert, read, count and delete are not checked
// here; each method tests its own before use.
ReplErrorLog::ReplErrorLog(_Backend* backend) {
  valid = false;
  if (!backend) throw ReplErrorLogException(kSource, __LINE__, "replication error log cannot be initialized - bad parameter", 89);
  if (!backend->be_replerror_init)
    throw ReplErrorLogException(kSource, __LINE__, "replication error log cannot be initialized - missing function", 1);
  int rc = pthread_mutex_init(&mutex, nullptr);
  if (rc) throw ReplErrorLogException(kSource, __LINE__, "replication error log mutex initialization failed", rc);
  mutexMade = true;
  be = backend;
  rc = fn<InitFn>(be->be_replerror_init)(be, &lastId);
  if (rc) {
    // A constructor that throws gets no destructor call, so the mutex made above has to be
    // destroyed by hand.
    pthread_mutex_destroy(&mutex);
    mutexMade = false;
    throw ReplErrorLogException(kSource, __LINE__, "replication error log initialization failed", rc);
  }
  valid = true;
}

ReplErrorLog::~ReplErrorLog() {
  debug("ReplErrorLog::~ReplErrorLog: cleaning up...");
  if (mutexMade) pthread_mutex_destroy(&mutex);
}

// Clears the global alias together with the instance, as both would otherwise point at freed
// memory. A second call does no harm, since deleting a null pointer does nothing.
void ReplErrorLog::destroyInstance() {
  debug("ReplErrorLog::destroyInstance: delete the replication error log instance.");
  delete _instance;
  _instance = nullptr;
  g_repl_error_log = nullptr;
}

// Counts on from the value the store filled in at construction: with 41 as the last identifier the
// next is 42. The number is used up even when the insert that follows fails, so gaps in the table
// are normal.
uint32_t ReplErrorLog::getNextID() {
  int rc = pthread_mutex_lock(&mutex);
  if (rc) debug("Error - ReplErrorLog::getNextID: pthread_mutex_lock rc=%d in file %s near line %d", rc, kSource, __LINE__);
  uint32_t id = ++lastId;
  if (rc == 0 && (rc = pthread_mutex_unlock(&mutex)) != 0)
    debug("Error - ReplErrorLog::getNextID: pthread_mutex_unlock rc=%d in file %s near line %d", rc, kSource, __LINE__);
  return id;
}

void ReplErrorLog::show() {
  debug("ReplErrorLog::show: valid=%c last logged ID=%u backend=0x%p", valid ? 'T' : 'F', lastId,
        static_cast<void*>(be));
}

// Builds a temporary row for a first refusal and hands it to the store. Returns 1 for a zero
// agreement, a result of 0 or a log that cannot insert, 90 when memory runs out, and otherwise the
// store's own code.
int ReplErrorLog::logError(uint32_t agmtEid, replOperation* op, int rc) {
  if (agmtEid == 0) {
    debug("Replication agreement EID %u, must be > 0", agmtEid);
    return 1;
  }
  if (rc == 0) {
    debug("Cannot log successful replication updates");
    return 1;
  }
  if (!valid || !be->be_replerror_insert || !op) {
    debug("ReplErrorLog::logError: the log is not valid or the insert function is missing");
    return 1;
  }
  auto* re = static_cast<replError*>(calloc(1, sizeof(replError)));
  if (!re) return 90;
  set_current_time(re->re_timestamp);
  re->re_attempts = 1;
  re->re_replagmt_eid = agmtEid;
  // A result of -1 is stored as 81; other codes go in as they came.
  re->re_result = rc == -1 ? 81 : rc;
  re->re_repl_op = op;
  re->re_id = getNextID();
  int irc = fn<RecordFn>(be->be_replerror_insert)(be, re);
  if (irc) debug("ReplErrorLog::logError: insert failed rc=%d", irc);
  // Only the row is freed. The operation it points to was borrowed from the caller and remains the
  // caller's.
  free(re);
  return irc;
}

// The new row goes in before the old one goes, so that a failed insert
// keeps the error logged under its old identifier.
int ReplErrorLog::relogError(replError* re, int rc) {
  if (!re) return 1;
  if (!valid || !be->be_replerror_insert || !be->be_replerror_delete_error) {
    debug("ReplErrorLog::relogError: the log is not valid or a function is missing");
    return 1;
  }
  // A shallow copy: both rows point to the same operation, so it must be freed once only, through
  // re, which takes over the new values at the end. Attempts go up by one, from 3 to 4 for
  // instance.
  replError fresh = *re;
  set_current_time(fresh.re_timestamp);
  fresh.re_attempts = re->re_attempts + 1;
  fresh.re_result = rc;
  fresh.re_id = getNextID();
  int irc = fn<RecordFn>(be->be_replerror_insert)(be, &fresh);
  if (irc) {
    debug("ReplErrorLog::relogError: insert failed rc=%d; error %u stays logged", irc, re->re_id);
    return irc;
  }
  int drc = 0;
  // A failed delete is only traced and the call still returns 0, because the new row is already
  // stored and re must go on to carry its identifier.
  if (!removeLoggedError(re->re_id, &drc))
    debug("ReplErrorLog::relogError: removing error %u failed rc=%d", re->re_id, drc);
  *re = fresh;
  return 0;
}

// The identifier goes in as the key and the store fills the rest, including the zeroed operation
// allocated here. The caller owns the result and has to release the operation with
// freeReplOperation before freeing the row. *rc is written only once the store has been asked.
replError* ReplErrorLog::retrieveLoggedError(uint32_t id, int* rc) {
  if (!valid || !be->be_replerror_get) {
    debug("ReplErrorLog::retrieveLoggedError: the log is not valid or the read function is missing");
    return nullptr;
  }
  auto* re = static_cast<replError*>(calloc(1, sizeof(replError)));
  if (!re) return nullptr;
  re->re_id = id;
  re->re_repl_op = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
  if (!re->re_repl_op) {
    free(re);
    return nullptr;
  }
  int grc = fn<RecordFn>(be->be_replerror_get)(be, re);
  if (rc) *rc = grc;
  if (grc) {
    debug("ReplErrorLog::retrieveLoggedError: read of %u failed rc=%d", id, grc);
    freeReplOperation(re->re_repl_op);
    free(re);
    return nullptr;
  }
  return re;
}

// Returns how many identifiers were read, at most none on a failure, and hands the array to the
// caller to free. *ids is cleared first, so it can be freed whatever the outcome.
int ReplErrorLog::retrieveLoggedErrors(uint32_t agmtEid, uint32_t** ids, int expected) {
  if (ids) *ids = nullptr;
  if (!valid || !be->be_replerror_get_IDs || expected <= 0 || !ids) return 0;
  int n = 0;
  int rc = fn<IdsFn>(be->be_replerror_get_IDs)(be, agmtEid, ids, expected, &n);
  if (rc) {
    debug("ReplErrorLog::retrieveLoggedErrors: read failed rc=%d", rc);
    free(*ids);
    *ids = nullptr;
    return 0;
  }
  return n;
}

int ReplErrorLog::countLoggedErrors(uint32_t agmtEid) {
  if (!valid || !be->be_replerror_count) return 0;
  int32_t n = 0;
  int rc = fn<CountFn>(be->be_replerror_count)(be, agmtEid, &n);
  if (rc) {
    debug("ReplErrorLog::countLoggedErrors: count failed rc=%d", rc);
    return 0;
  }
  return n;
}

bool ReplErrorLog::removeLoggedError(uint32_t id, int* rc) {
  if (!valid || !be->be_replerror_delete_error) return false;
  int drc = fn<DeleteFn>(be->be_replerror_delete_error)(be, id);
  if (rc) *rc = drc;
  if (drc) debug("ReplErrorLog::removeLoggedError: delete of %u failed rc=%d", id, drc);
  return drc == 0;
}

// Deletes up to howMany errors of one agreement and returns how many went. A delete that fails
// does not stop the loop; *rc holds the code of the last delete the store was asked for.
int ReplErrorLog::removeLoggedErrors(uint32_t agmtEid, int howMany, int* rc) {
  if (!valid) return 0;
  uint32_t* ids = nullptr;
  int n = retrieveLoggedErrors(agmtEid, &ids, howMany);
  int removed = 0;
  for (int i = 0; i < n; ++i)
    if (removeLoggedError(ids[i], rc)) ++removed;
  free(ids);
  return removed;
}
