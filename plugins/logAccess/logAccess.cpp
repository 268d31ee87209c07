// The access-log reading plug-in: count, read and clear a log named by a
// number with one bit set, and fetch the log file names again.
#include "plugins/logAccess/logAccess.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "client/include/ber.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"
#include "trace/include/traceapi.h"

namespace {

const unsigned long kRecordWord = 0x03400000;
const unsigned long kDebugLevel = 0xC8110000;

#define LA_DEBUG(...) ldtr_formater_global(kRecordWord).debug(kDebugLevel, __VA_ARGS__)

enum _logType {
  LOG_SLAPD = 1,
  LOG_CLI = 2,
  LOG_AUDIT = 4,
  LOG_MASSIMPORT = 8,
  LOG_ADMIN = 16,
  LOG_ADMINAUDIT = 32,
  LOG_DEBUG = 64,
  LOG_LOSTANDFOUND = 128,
  LOG_TOOLS = 256
};

const char kNumLinesOid[] = "1.3.6.1.4.1.32473.1.12.24";
const char kNumLinesRetOid[] = "1.3.6.1.4.1.32473.1.12.25";
const char kGetLinesOid[] = "1.3.6.1.4.1.32473.1.12.22";
const char kGetLinesRetOid[] = "1.3.6.1.4.1.32473.1.12.23";
const char kClearLogOid[] = "1.3.6.1.4.1.32473.1.12.20";
const char kClearLogRetOid[] = "1.3.6.1.4.1.32473.1.12.21";
const char kUpdateOid[] = "1.3.6.1.4.1.32473.1.12.32";

// A line is what one fgets of this buffer gives: up to 399 characters.
const int kLineBuf = 400;
// A read asks for at most this many lines; a longer range is refused so
// that one request cannot make the server build an unbounded answer.
const long kMaxReadLines = 10000;

// Authority bits of the operation (as the connection's user type).
const int kNotAdminMask = 0x1 | 0x2;
const int kAdmin = 0x4;
const int kPrimaryAdmin = 0x4 | 0x8;
const int kPolicySubject = 0x24;

const char* slapdErrorsFile = nullptr;
const char* CLIErrorsFile = nullptr;
const char* auditLogFile = nullptr;
const char* massimportFile = nullptr;
const char* adminFile = nullptr;
const char* adminAudit = nullptr;
const char* lostAndFoundLogFile = nullptr;
const char* toolsLogFile = nullptr;

const char* numLines_OID = nullptr;
const char* getLines_OID = nullptr;
const char* clearLog_OID = nullptr;
const char* update_OID = nullptr;
pthread_mutex_t fileName_mutex = PTHREAD_MUTEX_INITIALIZER;

void fetchFileNames(bool atStart) {
  slapdErrorsFile = slapi_getLogFile(LOG_SLAPD);
  CLIErrorsFile = slapi_getLogFile(LOG_CLI);
  auditLogFile = slapi_getLogFile(LOG_AUDIT);
  massimportFile = slapi_getLogFile(LOG_MASSIMPORT);
  if (atStart) {
    adminFile = slapi_getLogFile(LOG_ADMIN);
    adminAudit = slapi_getLogFile(LOG_ADMINAUDIT);
  }
  lostAndFoundLogFile = slapi_getLogFile(LOG_LOSTANDFOUND);
  toolsLogFile = slapi_getLogFile(LOG_TOOLS);
}

const char* logName(long type) {
  switch (type) {
    case LOG_SLAPD: return "Slapd";
    case LOG_CLI: return "CLI";
    case LOG_AUDIT: return "Audit";
    case LOG_MASSIMPORT: return "Massimport";
    case LOG_ADMIN: return "Admin";
    case LOG_ADMINAUDIT: return "AdminAudit";
    case LOG_DEBUG: return "Debug";
    case LOG_LOSTANDFOUND: return "LostAndFound";
    case LOG_TOOLS: return "Tools";
    default: return nullptr;
  }
}

const char* getFileName(long type) {
  switch (type) {
    case LOG_SLAPD: return slapdErrorsFile;
    case LOG_CLI: return CLIErrorsFile;
    case LOG_AUDIT: return auditLogFile;
    case LOG_MASSIMPORT: return massimportFile;
    case LOG_ADMIN: return adminFile;
    case LOG_ADMINAUDIT: return adminAudit;
    case LOG_DEBUG: {
      const char* d = getDebugFileName();
      return d ? d : "";
    }
    case LOG_LOSTANDFOUND: return lostAndFoundLogFile;
    case LOG_TOOLS: return toolsLogFile;
    default: return nullptr;
  }
}

int checkLogType(slapi_pblock* pb, long type) {
  ldtr_function_local<0x3E0A0700, 33, 0x1000> scope(nullptr);
  const char* name = logName(type);
  int rc = name ? 0 : 53;
  if (!name) name = "Unknown";
  if (slapi_is_audit_extop_on() == 1) {
    std::string t = std::string("Log: ") + name;
    char* text = slapi_ch_strdup(t.c_str());
    if (text && slapi_audit_extop(pb, text) != 0) free(text);
  }
  return static_cast<int>(scope.rc = rc);
}

int getReqInfo(slapi_pblock* pb, int wantLines, long* type, long* first, long* last) {
  ldtr_function_local<0x3E0A0600, 33, 0x1000> scope(nullptr);
  struct berval* value = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &value) != 0 || !value)
    return static_cast<int>(scope.rc = 80);
  BerElement* ber = ber_init2(value);
  if (!ber) {
    LA_DEBUG("Error - ber_init2 failed to allocate memory in file %s near line %d\n", __FILE__, __LINE__);
    return static_cast<int>(scope.rc = 90);
  }
  int rc = 0;
  if (ber_scanf(ber, "{e", type) == LBER_ERROR) {
    LA_DEBUG("Error - ber_scanf failed reading log type in file %s near line %d.\n", __FILE__, __LINE__);
    rc = 2;
  } else if (wantLines && ber_scanf(ber, "ii", first, last) == LBER_ERROR) {
    LA_DEBUG("ber_scanf failed reading first and last line values in file %s near line %d.\n", __FILE__,
             __LINE__);
    rc = 2;
  }
  ber_free(ber, 1);
  if (rc == 0) rc = checkLogType(pb, *type);
  return static_cast<int>(scope.rc = rc);
}

int setRetOid(slapi_pblock* pb, const char* oid) {
  char* copy = slapi_ch_strdup(oid);
  if (!copy) return 90;
  if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, copy) != 0) {
    LA_DEBUG("slapi_pblock_set failed: SLAPI_EXT_OP_RET_OID\n");
    free(copy);
    return 80;
  }
  return 0;
}

// Stores a flattened element as the response value; 0, 80.
int setRetValue(slapi_pblock* pb, BerElement* ber, const char* storeText) {
  struct berval* out = nullptr;
  int rc = ber_flatten(ber, &out);
  ber_free(ber, 1);
  if (rc != 0 || !out) {
    LA_DEBUG("Error - ber_flatten failed in file %s near line %d\n", __FILE__, __LINE__);
    return 80;
  }
  if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, out) != 0) {
    LA_DEBUG(storeText, __FILE__, __LINE__);
    ber_bvfree(out);
    return 80;
  }
  return 0;
}

// Counts the reads of at most 399 characters; -1 when the file cannot be opened.
int countLines(const char* file) {
  ldtr_function_local<0x3E0A0800, 33, 0x1000> scope(nullptr);
  FILE* f = file ? fopen(file, "r") : nullptr;
  if (!f) {
    LA_DEBUG("Could not open log file: %s.\n", file ? file : "");
    return static_cast<int>(scope.rc = -1);
  }
  char buf[kLineBuf];
  int n = 0;
  while (fgets(buf, sizeof buf, f)) ++n;
  fclose(f);
  return static_cast<int>(scope.rc = n);
}

// Lines first to last of the file into text; the text grows with the lines
// found, so a wide range over a short file costs no more than the file.
int getLines(const char* file, long first, long last, std::string* text) {
  ldtr_function_local<0x3E0A0900, 33, 0x1000> scope(nullptr);
  text->clear();
  if (last - first + 1 < 0) return static_cast<int>(scope.rc = 80);
  if (last - first + 1 > kMaxReadLines) return static_cast<int>(scope.rc = 53);
  FILE* f = file ? fopen(file, "r") : nullptr;
  if (!f) {
    LA_DEBUG("Error - Could not open log file: %s in file %s near line %d.\n", file ? file : "", __FILE__,
             __LINE__);
    return static_cast<int>(scope.rc = 80);
  }
  if (first < 0) {
    fclose(f);
    return static_cast<int>(scope.rc = 0);
  }
  char buf[kLineBuf];
  long line = 0;
  try {
    while (line <= last && fgets(buf, sizeof buf, f)) {
      if (line >= first) text->append(buf);
      ++line;
    }
  } catch (...) {
    fclose(f);
    text->clear();
    return static_cast<int>(scope.rc = 90);
  }
  fclose(f);
  return static_cast<int>(scope.rc = 0);
}

int doNumLines(slapi_pblock* pb) {
  ldtr_function_local<0x3E0A0300, 33, 0x1000> scope(nullptr);
  long type = LOG_SLAPD, first = 0, last = 0;
  int rc = getReqInfo(pb, 0, &type, &first, &last);
  int orc = setRetOid(pb, kNumLinesRetOid);
  if (orc != 0) return static_cast<int>(scope.rc = orc);
  if (rc != 0) return static_cast<int>(scope.rc = rc);
  int count = countLines(getFileName(type));
  BerElement* ber = ber_alloc_t(1);
  if (!ber) {
    LA_DEBUG("Error - ber_alloc_t failed in file %s near line %d\n", __FILE__, __LINE__);
    return static_cast<int>(scope.rc = 90);
  }
  if (ber_printf(ber, "i", count) == -1) {
    LA_DEBUG("Error - ber_printf failed to print number of lines, in file %s near line %d\n", __FILE__,
             __LINE__);
    ber_free(ber, 1);
    return static_cast<int>(scope.rc = 80);
  }
  return static_cast<int>(scope.rc = setRetValue(pb, ber,
      "Error - slapi_pblock_set failed to set slapi extended op return value: SLAPI_EXT_OP_RET_VALUE in "
      "file %s near line %d\n"));
}

int doGetLines(slapi_pblock* pb) {
  ldtr_function_local<0x3E0A0400, 33, 0x1000> scope(nullptr);
  long type = LOG_SLAPD, first = 0, last = 0;
  int rc = getReqInfo(pb, 1, &type, &first, &last);
  int orc = setRetOid(pb, kGetLinesRetOid);
  if (orc != 0) return static_cast<int>(scope.rc = orc);
  if (rc != 0) return static_cast<int>(scope.rc = rc);
  std::string text;
  rc = getLines(getFileName(type), first, last, &text);
  if (rc != 0) return static_cast<int>(scope.rc = rc);
  BerElement* ber = ber_alloc_t(1);
  if (!ber) {
    LA_DEBUG("Error - ber_alloc_t failed in file %s near line %d\n", __FILE__, __LINE__);
    return static_cast<int>(scope.rc = 90);
  }
  if (ber_printf(ber, "o", text.data(), static_cast<ber_len_t>(text.size())) == -1) {
    LA_DEBUG("Error - ber_printf failed in file %s near line %d\n", __FILE__, __LINE__);
    ber_free(ber, 1);
    return static_cast<int>(scope.rc = 80);
  }
  return static_cast<int>(scope.rc = setRetValue(pb, ber,
      "Error - slapi_pblock_set failed to set slapi extended operation return value: "
      "SLAPI_EXT_OP_RET_VALUE in file %s near line %d\n"));
}

int clearFile(long type) {
  ldtr_function_local<0x3E0A0A00, 33, 0x1000> scope(nullptr);
  int rc;
  switch (type) {
    case LOG_SLAPD: rc = ClearMessage(1); break;
    case LOG_CLI: rc = ClearMessage(2); break;
    case LOG_AUDIT: rc = slapi_audit_clear(); break;
    case LOG_MASSIMPORT:
    case LOG_ADMIN:
    case LOG_ADMINAUDIT:
    case LOG_LOSTANDFOUND:
    case LOG_TOOLS: rc = slapi_clear_file(getFileName(type)); break;
    case LOG_DEBUG: {
      const char* name = getFileName(type);
      rc = slapi_clear_file(name);
      if (rc == 2 && name[0] == '\0') {
        LA_DEBUG("Error - The debug trace is not enabled in file %s near line %d\n", __FILE__, __LINE__);
        rc = 53;
      }
      break;
    }
    default: rc = 80; break;
  }
  if (rc == 13) rc = 50;
  return static_cast<int>(scope.rc = rc);
}

int doClearLog(slapi_pblock* pb) {
  ldtr_function_local<0x3E0A0500, 33, 0x1000> scope(nullptr);
  long type = LOG_SLAPD, first = 0, last = 0;
  int rc = getReqInfo(pb, 0, &type, &first, &last);
  int orc = setRetOid(pb, kClearLogRetOid);
  if (orc != 0) return static_cast<int>(scope.rc = orc);
  if (rc != 0) return static_cast<int>(scope.rc = rc);
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || !op) {
    LA_DEBUG("slapi_pblock_get failed: SLAPI_OPERATION\n");
    return static_cast<int>(scope.rc = 80);
  }
  // The audit trails are the primary administrator's alone, trusted or not.
  if ((type == LOG_AUDIT || type == LOG_ADMINAUDIT) && (op->o_user_type & kPrimaryAdmin) != kPrimaryAdmin)
    return static_cast<int>(scope.rc = 50);
  if (!getFileName(type)) return static_cast<int>(scope.rc = 80);
  return static_cast<int>(scope.rc = clearFile(type));
}

int reinitLogAccess(slapi_pblock*) {
  ldtr_function_local<0x3E0A0B00, 33, 0x1000> scope(nullptr);
  fetchFileNames(false);
  return 0;
}

// An administrator the password policy does not cover, or a trusted request.
bool mayUse(const Operation* op) {
  if (op->o_internal) return true;
  int f = op->o_user_type;
  return (f & kAdmin) && !(f & kNotAdminMask) && (f & kPolicySubject) != kPolicySubject;
}

}  // namespace

extern "C" int LAStartFn(slapi_pblock* pb) {
  ldtr_function_local<0x3E0A0200, 33, 0x1000> scope(nullptr);
  char* oid = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) != 0 || !oid) {
    LA_DEBUG("Error - slapi_pblock_get failed to get slapi extended op request oid: SLAPI_EXT_OP_REQ_OID in "
             "file %s near line %d\n", __FILE__, __LINE__);
    return static_cast<int>(scope.rc = 80);
  }
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || !op) {
    LA_DEBUG("Error - slapi_pblock_get failed to get slapi operation: SLAPI_OPERATION in file %s near line "
             "%d\n", __FILE__, __LINE__);
    return static_cast<int>(scope.rc = 80);
  }
  if (!mayUse(op)) return static_cast<int>(scope.rc = 50);
  if (pthread_mutex_lock(&fileName_mutex) != 0) {
    LA_DEBUG("Error - Could not lock LogAccess:fileName_mutex in file %s near line %d\n", __FILE__, __LINE__);
    return static_cast<int>(scope.rc = 80);
  }
  int rc;
  if (numLines_OID && strcasecmp(oid, numLines_OID) == 0) rc = doNumLines(pb);
  else if (getLines_OID && strcasecmp(oid, getLines_OID) == 0) rc = doGetLines(pb);
  else if (clearLog_OID && strcasecmp(oid, clearLog_OID) == 0) rc = doClearLog(pb);
  else if (update_OID && strcasecmp(oid, update_OID) == 0) rc = op->o_internal ? reinitLogAccess(pb) : 50;
  else rc = 80;
  if (pthread_mutex_unlock(&fileName_mutex) != 0) {
    LA_DEBUG("Error - Could not unlock LogAccess:fileName_mutex in file %s near line %d\n", __FILE__,
             __LINE__);
    rc = 80;
  }
  return static_cast<int>(scope.rc = rc);
}

extern "C" int LogAccessInit(slapi_pblock* pb) {
  ldtr_function_local<0x3E0A0100, 33, 0x1000> scope(nullptr);
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(&LAStartFn)) != 0) {
    LA_DEBUG("Error - LogAccessInit: Couldn't set extended op function. in file %s near line %d\n", __FILE__,
             __LINE__);
    return static_cast<int>(scope.rc = -1);
  }
  char** oids = static_cast<char**>(slapi_ch_malloc(5 * sizeof(char*)));
  if (!oids) {
    LA_DEBUG("Error - LogAccessInit: slapi_ch_malloc failed in file %s near line %d\n", __FILE__, __LINE__);
    return static_cast<int>(scope.rc = -1);
  }
  const char* src[4] = {kNumLinesOid, kGetLinesOid, kClearLogOid, kUpdateOid};
  for (int i = 0; i < 4; ++i) {
    oids[i] = slapi_ch_strdup(src[i]);
    if (!oids[i]) {
      for (int j = 0; j < i; ++j) free(oids[j]);
      free(oids);
      return static_cast<int>(scope.rc = -1);
    }
  }
  oids[4] = nullptr;
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, oids) != 0) {
    LA_DEBUG("LogAccessInit: Couldn't set OIDs.\n");
    for (int j = 0; j < 4; ++j) free(oids[j]);
    free(oids);
    return static_cast<int>(scope.rc = -1);
  }
  pthread_mutex_lock(&fileName_mutex);
  numLines_OID = oids[0];
  getLines_OID = oids[1];
  clearLog_OID = oids[2];
  update_OID = oids[3];
  fetchFileNames(true);
  pthread_mutex_unlock(&fileName_mutex);
  return 0;
}
