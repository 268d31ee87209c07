// repl_status.cpp - the computed status of an agreement: its value forms,
// its state word, the last-result fields the agent keeps, the LDIF text of
// a change, and the test of a request for status attributes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "replication/include/repl_multi.h"
#include "replication/include/repl_status.h"

using repl::debug;

namespace {

// Stands in for a value that is not known, so that the attribute still appears on the entry.
const char kNotAvailable[] = "N/A";
const char kChangetypeModify[] = "changetype: modify\n";

// The status attributes in the order in which they are added for "+".
const ReplStatusAttr kStatusAttrs[] = {
    {"orv-replicationlastchangeid", "1.3.6.1.4.1.32473.1.4.2334", false},
    {"orv-replicationlastresult", "1.3.6.1.4.1.32473.1.4.2340", false},
    {"orv-replicationperformance", "1.3.6.1.4.1.32473.1.4.3223", false},
    {"orv-replicationlastresultadditional", "1.3.6.1.4.1.32473.1.4.2332", false},
    {"orv-replicationchangeldif", "1.3.6.1.4.1.32473.1.4.2330", true},
    {"orv-replicationstate", "1.3.6.1.4.1.32473.1.4.2336", false},
    {"orv-replicationlastfinishtime", "1.3.6.1.4.1.32473.1.4.2335", false},
    {"orv-replicationlastactivationtime", "1.3.6.1.4.1.32473.1.4.2338", false},
    {"orv-replicationnexttime", "1.3.6.1.4.1.32473.1.4.2339", false},
    {"orv-replicationpendingchanges", "1.3.6.1.4.1.32473.1.4.2337", true},
    {"orv-replicationpendingchangecount", "1.3.6.1.4.1.32473.1.4.2333", true},
    {"orv-replicationfailedchanges", "1.3.6.1.4.1.32473.1.4.3139", true},
    {"orv-replicationfailedchangecount", "1.3.6.1.4.1.32473.1.4.3138", false},
};

// Appends text to the buffer unless it would not fit (with its NUL).
bool append(char* buf, size_t size, size_t* used, const char* text) {
  size_t n = strlen(text);
  // The 1 is for the NUL. With size 10 and 4 bytes used, a text of 5 just fits (4 + 5 + 1) and one
  // of 6 is refused, leaving the buffer and the count as they were.
  if (*used + n + 1 > size) return false;
  memcpy(buf + *used, text, n + 1);
  *used += n;
  return true;
}

}  // namespace

// Hands out the static table itself, which the caller must not free.
const ReplStatusAttr* replStatusAttrs(int* count) {
  *count = static_cast<int>(sizeof(kStatusAttrs) / sizeof(kStatusAttrs[0]));
  return kStatusAttrs;
}

// Names match in either case, OIDs exactly. The result points into kStatusAttrs, which
// addStatusAttr relies on to find the row's position.
const ReplStatusAttr* findReplStatusAttr(const char* name) {
  if (!name) return nullptr;
  for (const ReplStatusAttr& a : kStatusAttrs)
    if (strcasecmp(name, a.name) == 0 || strcmp(name, a.oid) == 0) return &a;
  return nullptr;
}

// The types are the LDAP request tags, such as 0x68 for an add. Any other value gives "unknown",
// which addFailedChanges uses by passing 0 for an error without its operation.
const char* nameOperation(int type) {
  switch (type) {
    case 0x68: return "add";
    case 0x4A: return "delete";
    case 0x66: return "modify";
    case 0x6C: return "modifydn";
    default: return "unknown";
  }
}

int formatReplInteger(char buf[16], long value) {
  // Pads with blanks on the right to 15 characters, which with the NUL fill the buffer: 42 becomes
  // "42" and 13 blanks. A number of 16 characters or more is logged and refused rather than cut.
  int n = snprintf(buf, 16, "%-15ld", value);
  if (n < 0 || n >= 16) {
    slapi_printmessage(5, 8, 85, n, 16);
    return 1;
  }
  return 0;
}

void formatReplTime(char buf[32], time_t t) {
  struct tm tm;
  // Time 0 means the event has not happened or is not set. Other times are written in UTC: 86400
  // gives "19700102000000Z".
  if (t == 0 || !gmtime_r(&t, &tm)) {
    snprintf(buf, 32, "%s", kNotAvailable);
    return;
  }
  snprintf(buf, 32, "%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
           tm.tm_sec);
}

// The order of the tests sets which condition shows when several hold: a missing connection hides
// everything else, and an agreement both on hold and blocked reads "on hold". The error log test
// is strict, so with a maximum of 5 the fifth failure still passes and the sixth gives "error log
// full".
const char* replStateWord(const replAgmt* ra, long maxErrors) {
  if (!ra->ld[0]) return "connecting";
  if (ra->bindState[0] == 0) return "binding";
  if (ra->onHold) return "on hold";
  if (ra->blocked) return "retrying";
  // Only a configured maximum can be exceeded: unset and unlimited never are.
  if (ra->methodInForce == 2 && maxErrors >= 0 && ra->loggedFailures > maxErrors) return "error log full";
  switch (ra->state) {
    case 0:
    case 1:
    case 2: return "active";
    case 3: return "full";
    case 4: return ra->waitingOn == 2 ? "waiting" : "ready";
    case 5: return "suspended";
    default: return "unavailable";
  }
}

int generateReplLastResult(replAgmt* ra, replOperation* ro) {
  // The old text goes first, so after a failure below the pointer is null and the attribute reads
  // "N/A" instead of showing an outdated result.
  free(ra->lastResultText);
  ra->lastResultText = nullptr;
  const char* dn = ro->ro_dn ? ro->ro_dn : "";
  // The 51 covers all but the DN: 15 for a time with a four-digit year, 10 for the ID, 11 for the
  // result, 8 for "modifydn", 4 blanks and the NUL make 49.
  size_t size = strlen(dn) + 51;
  char* buf = static_cast<char*>(malloc(size));
  if (!buf) {
    slapi_printmessage(0, 8, 7);
    return 90;
  }
  // Change IDs are unsigned 32-bit: shown as such, never negative.
  struct tm tm;
  // The time shown is that of the last send, not of this call, so a caller must set lastSendTime
  // and ro_result beforehand, as skipTo does.
  time_t t = ra->lastSendTime;
  if (!gmtime_r(&t, &tm)) memset(&tm, 0, sizeof tm);
  int n = snprintf(buf, size, "%d%02d%02d%02d%02d%02dZ %u %d %s %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour, tm.tm_min, tm.tm_sec, ro->ro_id, ro->ro_result,
                   nameOperation(static_cast<int>(ro->ro_type)), dn);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    slapi_printmessage(5, 8, 85, n, static_cast<int>(size));
    free(buf);
    return 1;
  }
  ra->lastResultText = buf;
  return 0;
}

// Takes over the outcome of an operation, keeping the result before it in previousResult. Without
// a new message the earlier additional text stays.
int setReplStatus(replAgmt* ra, replOperation* ro) {
  ra->previousResult = ra->lastResult;
  ra->lastResult = ro->ro_result;
  if (ro->ro_result_msg) {
    free(ra->lastResultAdditional);
    ra->lastResultAdditional = ro->ro_result_msg;
    // The agreement now owns the message; clearing the operation's pointer keeps it from being
    // freed a second time along with the operation.
    ro->ro_result_msg = nullptr;
  }
  // The LDIF text is kept only while the last result is an error.
  if (ra->lastResult == 0) {
    free(ra->changeLdif);
    ra->changeLdif = nullptr;
  }
  return ra->lastResult;
}

// Leaves lastResultText alone; skipTo replaces it with generateReplLastResult right after this
// call.
void clearReplStatus(replAgmt* ra) {
  ra->lastResult = 0;
  ra->previousResult = 0;
  ra->blocked = 0;
  free(ra->changeLdif);
  ra->changeLdif = nullptr;
  free(ra->lastResultAdditional);
  ra->lastResultAdditional = nullptr;
}

// Builds the text as a newline, the "dn:" line unless it is an add, the changetype line for a
// modify only, then the data, the controls and a final newline. On success the caller owns the
// text and must free it; on failure the pointer is null.
int generateLDIF(char** ldif, replOperation* ro) {
  *ldif = nullptr;
  bool isAdd = ro->ro_type == 0x68;
  // The last 2 + 2 hold the two newlines, the NUL and a spare byte. A modify of "o=x" with 10
  // bytes of data and no controls gets 14 + 8 + 19 = 41 bytes, of which 40 are used.
  size_t size = size_t{ro->ro_data_size} + ro->ro_control_size + 2 + 2;
  if (!isAdd) size += strlen("dn: ") + (ro->ro_dn ? strlen(ro->ro_dn) : 0) + 1;
  if (ro->ro_type == 0x66) size += strlen(kChangetypeModify);
  char* buf = static_cast<char*>(malloc(size));
  if (!buf) {
    slapi_printmessage(0, 8, 7);
    return 90;
  }
  buf[0] = '\0';
  size_t used = 0;
  // The sizes come from the change record; a text longer than its recorded
  // size ends the build rather than overrun the buffer.
  bool ok = append(buf, size, &used, "\n");
  if (ok && !isAdd && ro->ro_dn)
    ok = append(buf, size, &used, "dn: ") && append(buf, size, &used, ro->ro_dn) && append(buf, size, &used, "\n");
  if (ok && ro->ro_type == 0x66) ok = append(buf, size, &used, kChangetypeModify);
  if (ok && ro->ro_data) ok = append(buf, size, &used, ro->ro_data);
  if (ok && ro->ro_control_size != 0 && ro->ro_control_data) ok = append(buf, size, &used, ro->ro_control_data);
  if (ok) ok = append(buf, size, &used, "\n");
  if (!ok) {
    debug("generateLDIF: the text of change %u does not fit %zu bytes\n", ro->ro_id, size);
    free(buf);
    return 80;
  }
  *ldif = buf;
  return 0;
}

// Returns 1 as soon as one name asks for a status attribute. "*" alone does not, since these
// attributes are given only for "+" or by name; a null list gives 0.
extern "C" int _replAgmtIsOperationalAttr(char** names) {
  for (char** n = names; n && *n; ++n) {
    if (strcmp(*n, "*") == 0) continue;
    if (strcmp(*n, "+") == 0 || findReplStatusAttr(*n)) return 1;
  }
  return 0;
}

// ---- The status attributes of an agreement entry the host returns ----
namespace {

using GetChangesFn = int (*)(_Backend*, uint32_t, uint32_t, replOperation**, unsigned, const char*);
using CountChangesFn = int (*)(_Backend*, uint32_t, uint32_t, int32_t*, const char*);

replAgmt* agreementOf(_Backend* be, const char* dn) {
  if (!be || !dn) return nullptr;
  return getReplAgmt(getReplCtxtByEntry(be, dn), dn);
}

// One value more of the attribute: 0, 1 no entry, 80 no name, 90.
int addValue(entry* e, const char* type, const char* value) {
  if (!value) return 0;
  if (!type) return 80;
  if (!e) return 1;
  // Points at the caller's text without copying it. Callers pass stack buffers or free the text
  // right after, so nothing here may keep the pointer beyond the merge.
  berval bv{static_cast<ber_len_t>(strlen(value)), const_cast<char*>(value)};
  berval* vals[] = {&bv, nullptr};
  if (slapi_entry_attr_merge(e, type, vals) != 0) {
    slapi_printmessage(0, 8, 7);
    return 90;
  }
  return 0;
}

int addInteger(entry* e, const char* type, long value) {
  char buf[16];
  if (formatReplInteger(buf, value) != 0) return 1;
  return addValue(e, type, buf);
}

int addTime(entry* e, const char* type, time_t t) {
  char buf[32];
  formatReplTime(buf, t);
  return addValue(e, type, buf);
}

long configured(long (ReplConfig::*get)(), long fallback) {
  // The fallback serves when no configuration object exists.
  return g_repl_config ? (g_repl_config->*get)() : fallback;
}

// How many pending or failed changes one read shows; negative: unlimited.
long maxDisplayed() {
  long max = configured(&ReplConfig::getMaxPendingChangesDisplayed, ReplConfig::VALUE_UNSET);
  // Unset and unlimited differ: an unset maximum takes the default, while any other negative value
  // passes through as unlimited.
  return max == ReplConfig::VALUE_UNSET ? ReplConfig::DEFAULT_REPL_MAX_PENDING_CHANGES_DISPLAYED : max;
}

// One request's state: the pending changes listed, for the count.
struct Request {
  _Backend* be;
  replAgmt* ra;
  entry* e;
  // Is -1 until the pending changes are read, then the number of values added for them.
  int pendingListed = -1;
};

int addPendingChanges(Request& q, const char* type) {
  q.pendingListed = 0;
  replCtxt* ctxt = getReplCtxtByEntry(q.be, q.ra->ra_dn);
  if (!ctxt) return 80;
  long max = maxDisplayed();
  bool unlimited = max < 0;
  if (!q.be->be_repl_get_changes) return 1;
  replOperation* list = nullptr;
  // Asks for one change more than is shown, while 0 asks for no limit: a maximum of 200 reads up
  // to 201, and the loop stops after 200 values.
  unsigned limit = unlimited ? 0 : static_cast<unsigned>(max) + 1;
  int rc = reinterpret_cast<GetChangesFn>(reinterpret_cast<void*>(q.be->be_repl_get_changes))(
      q.be, ctxt->eid, q.ra->lastChangeId, &list, limit, ctxt->changeTableName);
  for (replOperation* ro = list; rc == 0 && ro; ro = ro->ro_next) {
    if (!unlimited && q.pendingListed >= max) break;
    const char* dn = ro->ro_dn ? ro->ro_dn : "";
    size_t size = strlen(dn) + 40;
    char* v = static_cast<char*>(malloc(size));
    if (!v) {
      slapi_printmessage(0, 8, 7);
      rc = 90;
      break;
    }
    snprintf(v, size, "%lu %s %s", static_cast<unsigned long>(ro->ro_id), nameOperation(static_cast<int>(ro->ro_type)),
             dn);
    rc = addValue(q.e, type, v);
    free(v);
    if (rc == 0) ++q.pendingListed;
  }
  // Reached after a failed read or value too, so the list is released on each path once it was
  // requested.
  freeReplOperationList(list);
  return rc;
}

int addPendingCount(Request& q, const char* type) {
  long max = maxDisplayed();
  // A list shorter than the maximum was the whole of it: no second read.
  if (q.pendingListed > 0 && q.pendingListed != max) return addInteger(q.e, type, q.pendingListed);
  replCtxt* ctxt = getReplCtxtByEntry(q.be, q.ra->ra_dn);
  if (!ctxt) return 80;
  int32_t count = 0;
  int rc = q.be->be_repl_count_changes
               ? reinterpret_cast<CountChangesFn>(reinterpret_cast<void*>(q.be->be_repl_count_changes))(
                     q.be, ctxt->eid, q.ra->lastChangeId, &count, ctxt->changeTableName)
               : 1;
  if (rc != 0) {
    slapi_printmessage(5, 8, 53, q.ra->ra_dn ? q.ra->ra_dn : "NULL");
    return rc;
  }
  return addInteger(q.e, type, count);
}

int addFailedChanges(Request& q, const char* type) {
  // Shows the smaller of the logged failures and the maximum: 500 failures with a maximum of 200
  // give 200 values. None to show, or no error log, is success without a value.
  long n = q.ra->loggedFailures;
  long max = maxDisplayed();
  if (max >= 0 && max < n) n = max;
  if (n <= 0 || !g_repl_error_log) return 0;
  uint32_t* ids = nullptr;
  int got = g_repl_error_log->retrieveLoggedErrors(q.ra->eid, &ids, static_cast<int>(n));
  int rc = 0;
  for (int i = 0; i < got && ids; ++i) {
    int grc = 0;
    replError* re = g_repl_error_log->retrieveLoggedError(ids[i], &grc);
    // An ID whose error can no longer be retrieved is passed over and does not fail the request.
    if (!re) continue;
    replOperation* ro = re->re_repl_op;
    const char* dn = ro && ro->ro_dn ? ro->ro_dn : "";
    const char* word = nameOperation(ro ? static_cast<int>(ro->ro_type) : 0);
    size_t size = strlen(dn) + strlen(word) + strlen(re->re_timestamp) + 81;
    char* v = static_cast<char*>(malloc(size));
    if (!v) {
      slapi_printmessage(0, 8, 7);
      rc = 90;
    } else {
      snprintf(v, size, "%lu %s %d %d %lu %s %s", static_cast<unsigned long>(re->re_id), re->re_timestamp,
               re->re_result, re->re_attempts, static_cast<unsigned long>(ro ? ro->ro_id : 0), word, dn);
      rc = addValue(q.e, type, v);
      free(v);
    }
    // The DN in the value points into the operation, so this must come after the text is built.
    // The operation and its error record are freed separately, and before the loop can end on a
    // failure.
    freeReplOperation(ro);
    free(re);
    if (rc != 0) break;
  }
  free(ids);
  return rc;
}

// One value per running connection of a multi-threaded agreement; the
// list ends at the first slot without a running agent. Under ra_mutex,
// which keeps the agents from going.
int addPerformance(Request& q, const char* type) {
  int rc = 0;
  for (int i = 0; rc == 0 && i < REPL_MAX_CONNECTIONS; ++i) {
    const ReplAgent* agent = q.ra->agents[i];
    if (!agent || !agent->isValid()) break;
    // Works on its own copy of the counters.
    const ReplAgent::Counters c = agent->counters();
    char v[256];
    snprintf(v, sizeof v, "[c=%d,l=%d,op=%lu,q=%lu,d=%lu,ws=%lu,s=%lu,ds=%lu,wd=%lu,wr=%lu,r=%lu,e=%lu]", c.connection,
             c.limit, static_cast<unsigned long>(c.lastHandedId), static_cast<unsigned long>(c.handed),
             static_cast<unsigned long>(c.handedDependent), static_cast<unsigned long>(c.handedWhileFull),
             static_cast<unsigned long>(c.sent), static_cast<unsigned long>(c.sentDependent),
             static_cast<unsigned long>(c.dependencyWaits), static_cast<unsigned long>(c.receiverFull),
             static_cast<unsigned long>(c.results), static_cast<unsigned long>(c.errors));
    rc = addValue(q.e, type, v);
  }
  return rc;
}

int addStatusAttr(Request& q, const ReplStatusAttr& a) {
  replAgmt* ra = q.ra;
  bool multi = ra->methodInForce == 2;
  // Needs a reference to the table row itself, since a copy would give a meaningless position. The
  // case numbers follow the row order: "orv-replicationstate" is row 5 and gets the state word.
  // Whoever inserts or moves a row must renumber the cases.
  switch (&a - kStatusAttrs) {  // the position in the table above
    case 0: return addInteger(q.e, a.name, static_cast<long>(ra->lastChangeId));
    case 1:
      // With method 2 the single last result and its additional text read "N/A" even if the
      // agreement holds them; the performance values below are the reverse and need that method.
      return addValue(q.e, a.name, multi ? kNotAvailable : ra->lastResultText ? ra->lastResultText : kNotAvailable);
    case 2: return multi ? addPerformance(q, a.name) : addValue(q.e, a.name, kNotAvailable);
    case 3:
      return addValue(q.e, a.name,
                      multi ? kNotAvailable : ra->lastResultAdditional ? ra->lastResultAdditional : kNotAvailable);
    case 4: return addValue(q.e, a.name, ra->changeLdif ? ra->changeLdif : kNotAvailable);
    case 5:
      return addValue(q.e, a.name, replStateWord(ra, configured(&ReplConfig::getMaxErrors, ReplConfig::VALUE_UNSET)));
    case 6: return addTime(q.e, a.name, ra->lastFinishTime);
    case 7: return addTime(q.e, a.name, ra->lastActivationTime);
    case 8: return addTime(q.e, a.name, ra->nextActivationTime);
    // For "+" the row order puts this list before the count, so that the count can reuse
    // pendingListed.
    case 9: return addPendingChanges(q, a.name);
    case 10: return addPendingCount(q, a.name);
    case 11: return addFailedChanges(q, a.name);
    case 12: return addInteger(q.e, a.name, ra->loggedFailures);
  }
  return 0;
}

// Keeps values from doubling when an attribute is asked for twice, say by name and through "+", or
// is already on the entry.
bool held(entry* e, const ReplStatusAttr& a) {
  attr* found = nullptr;
  return slapi_entry_attr_find(e, a.name, &found) == 0 && found;
}

}  // namespace

// Returns 0 when the DN leads to no agreement.
extern "C" uint32_t _replAgmtSupplied(_Backend* be, const char* dn) {
  replAgmt* ra = agreementOf(be, dn);
  return ra ? ra->eid : 0;
}

// Adds the requested status attributes to an agreement's entry. An entry that is no agreement is
// left as it is with a 0. The first failure ends the work and is returned, with the values added
// until then still on the entry.
extern "C" int _replAgmtAppendStatus(_Backend* be, entry* e, char** names, int admin) {
  replAgmt* ra = e ? agreementOf(be, slapi_entry_get_dn(e)) : nullptr;
  if (!names || !ra) return 0;
  // Held for the whole request, so that the last change ID shown and the one the pending reads
  // start from agree; skipTo moves it under the same mutex.
  int lrc = pthread_mutex_lock(&ra->ra_mutex);
  if (lrc) slapi_printmessage(0, 8, 97, lrc);
  // One object serves all names, which carries the number of listed changes over to a count named
  // later.
  Request q{be, ra, e};
  int rc = 0;
  for (char** n = names; rc == 0 && *n; ++n) {
    if (strcmp(*n, "*") == 0) continue;
    if (strcmp(*n, "+") == 0) {
      for (const ReplStatusAttr& a : kStatusAttrs) {
        // An attribute for administrators is left out silently, with no error to the requester.
        if ((a.adminOnly && !admin) || held(e, a)) continue;
        // Leaves only the inner loop; the outer one then stops on its own test of rc.
        if ((rc = addStatusAttr(q, a)) != 0) break;
      }
      continue;
    }
    const ReplStatusAttr* a = findReplStatusAttr(*n);
    if (!a || (a->adminOnly && !admin) || held(e, *a)) continue;
    rc = addStatusAttr(q, *a);
  }
  // Unlocks only if the lock above succeeded.
  if (lrc == 0) {
    int urc = pthread_mutex_unlock(&ra->ra_mutex);
    if (urc) slapi_printmessage(0, 8, 97, urc);
  }
  return rc;
}
