// repl_status.cpp - the computed status of an agreement: its value forms,
// its state word, the last-result fields the agent keeps, the LDIF text of
// a change, and the test of a request for status attributes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "platform/host/include/srv_misc.h"
#include "replication/include/replica.h"
#include "replication/include/repl_status.h"

using repl::debug;

namespace {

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
  if (*used + n + 1 > size) return false;
  memcpy(buf + *used, text, n + 1);
  *used += n;
  return true;
}

}  // namespace

const ReplStatusAttr* replStatusAttrs(int* count) {
  *count = static_cast<int>(sizeof(kStatusAttrs) / sizeof(kStatusAttrs[0]));
  return kStatusAttrs;
}

const ReplStatusAttr* findReplStatusAttr(const char* name) {
  if (!name) return nullptr;
  for (const ReplStatusAttr& a : kStatusAttrs)
    if (strcasecmp(name, a.name) == 0 || strcmp(name, a.oid) == 0) return &a;
  return nullptr;
}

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
  int n = snprintf(buf, 16, "%-15ld", value);
  if (n < 0 || n >= 16) {
    slapi_printmessage(5, 8, 85, n, 16);
    return 1;
  }
  return 0;
}

void formatReplTime(char buf[32], time_t t) {
  struct tm tm;
  if (t == 0 || !gmtime_r(&t, &tm)) {
    snprintf(buf, 32, "%s", kNotAvailable);
    return;
  }
  snprintf(buf, 32, "%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
           tm.tm_sec);
}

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
  free(ra->lastResultText);
  ra->lastResultText = nullptr;
  const char* dn = ro->ro_dn ? ro->ro_dn : "";
  size_t size = strlen(dn) + 51;
  char* buf = static_cast<char*>(malloc(size));
  if (!buf) {
    slapi_printmessage(0, 8, 7);
    return 90;
  }
  // Change IDs are unsigned 32-bit: shown as such, never negative.
  struct tm tm;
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

int setReplStatus(replAgmt* ra, replOperation* ro) {
  ra->previousResult = ra->lastResult;
  ra->lastResult = ro->ro_result;
  if (ro->ro_result_msg) {
    free(ra->lastResultAdditional);
    ra->lastResultAdditional = ro->ro_result_msg;
    ro->ro_result_msg = nullptr;
  }
  if (ra->lastResult == 0) {
    free(ra->changeLdif);
    ra->changeLdif = nullptr;
  }
  return ra->lastResult;
}

void clearReplStatus(replAgmt* ra) {
  ra->lastResult = 0;
  ra->previousResult = 0;
  ra->blocked = 0;
  free(ra->changeLdif);
  ra->changeLdif = nullptr;
  free(ra->lastResultAdditional);
  ra->lastResultAdditional = nullptr;
}

int generateLDIF(char** ldif, replOperation* ro) {
  *ldif = nullptr;
  bool isAdd = ro->ro_type == 0x68;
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

extern "C" int _replAgmtIsOperationalAttr(char** names) {
  for (char** n = names; n && *n; ++n) {
    if (strcmp(*n, "*") == 0) continue;
    if (strcmp(*n, "+") == 0 || findReplStatusAttr(*n)) return 1;
  }
  return 0;
}
