// repl_config.cpp - the replication configuration read from the server's
// configuration entries, and the plug-in's exception family.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {
const char kCfgDn[] = "CN=REPLICATION,CN=CONFIGURATION";
const char kLogDn[] = "CN=REPLICATION,CN=LOG MANAGEMENT,CN=CONFIGURATION";
const char* orNull(const char* s) { return s ? s : "NULL"; }
const char* orNA(const char* s) { return s ? s : "N/A"; }

// Holds a mutex for a scope.
struct Locked {
  pthread_mutex_t* m;
  explicit Locked(pthread_mutex_t* mm) : m(mm) { pthread_mutex_lock(m); }
  ~Locked() { pthread_mutex_unlock(m); }
};
}  // namespace

void ReplException::printMessage() {
  debug("Error - ReplException: Exception in file %s near line %d.\n", orNA(file_), line_);
}
void ReplOutOfMemoryException::printMessage() {
  debug("Error - ReplOutOfMemoryException: Allocation failed for %s in file %s near line %d.\n", orNA(what_),
        orNA(file_), line_);
  slapi_printmessage(0, 8, 7);
}
void ReplConfigException::printMessage() {
  debug("Error - ReplConfigException: %s\n", orNA(message_));
  slapi_printmessage(5, 8, 64);
}
void ReplConfigEntryException::printMessage() {
  debug("Error - ReplConfigEntryException: Unable to retrieve replication configuration entry DN=[%s]\n", orNull(dn_));
  slapi_printmessage(5, 8, 65, orNull(dn_));
}
void ReplConfigAttrException::printMessage() {
  debug("Error - ReplConfigAttrException: Missing attribute %s on replication configuration entry DN=[%s]\n",
        orNull(attribute_), orNull(dn_));
  slapi_printmessage(5, 8, 66, orNull(dn_), orNull(attribute_));
}
void ReplConfigFormatException::printMessage() {
  debug("Error - ReplConfigFormatException: Bad configuration setting for entry dn:%s %s:%s\n", orNull(dn_),
        orNull(attribute_), orNull(value_));
  slapi_printmessage(5, 8, 67, orNull(dn_), orNull(attribute_), orNull(value_));
}

ReplConfig* ReplConfig::_instance = nullptr;
const char* const ReplConfig::REPL_CFG_ENTRY_FILTER = "OBJECTCLASS=orv-slapdReplicationConfiguration";
const char* const ReplConfig::REPL_CFG_LOG_FILTER = "OBJECTCLASS=orv-slapdLogConfig";

ReplConfig::ReplConfig() {
  try {
    int rc = pthread_mutex_init(&mutex, nullptr);
    if (rc != 0) {
      debug("Error - ReplConfig::ReplConfig: pthread_mutex_init failed, rc=%d\n", rc);
      throw ReplConfigException(__FILE__, __LINE__, "replication configuration mutex not initialized\n");
    }
    mutexMade = true;
    read_entry(kCfgDn, REPL_CFG_ENTRY_FILTER);
    read_entry(kLogDn, REPL_CFG_LOG_FILTER);
    valid = is_complete();
  } catch (ReplException& x) {
    x.printMessage();
    valid = false;
  } catch (...) {
    debug("Error - ReplConfig::ReplConfig: caught unknown exception\n");
    valid = false;
  }
}

ReplConfig::~ReplConfig() {
  if (mutexMade) {
    int rc = pthread_mutex_destroy(&mutex);
    if (rc) debug("Error - ReplConfig::~ReplConfig: pthread_mutex_destroy failed, rc=%d\n", rc);
  }
  free(logFile);
}

void ReplConfig::destroyInstance() {
  delete _instance;
  _instance = nullptr;
  g_repl_config = nullptr;
}

void ReplConfig::read_entry(const char* dn, const char* filter) {
  if (!dn) throw ReplConfigException(__FILE__, __LINE__, "replication configuration DN is NULL\n");
  int code = 0;
  {
    Locked lock(&mutex);
    slapi_pblock* res = slapi_search_internal(dn, 0, filter, nullptr, nullptr, 0);
    if (!res) throw ReplConfigException(__FILE__, __LINE__, "internal search for replication configuration entry failed");
    int rc = 1;
    slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
    code = rc;
    if (rc == 0) {
      int n = 0;
      slapi_pblock_get(res, SLAPI_NENTRIES, &n);
      entry** es = nullptr;
      slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
      if (n == 0) {
        code = 32;
      } else if (!es || !es[0]) {
        code = 1;
      } else {
        for (attr* a = es[0]->e_attrs; code == 0 && a; a = a->a_next) {
          const char* v = repl::firstValue(a);
          if (!a->a_type || !v) continue;
          if (strcasecmp(a->a_type, "orv-slapdReplConflictMaxEntrySize") == 0) {
            conflictMaxEntrySize = atoi(v);
          } else if (strcasecmp(a->a_type, "orv-slapdReplContextCacheSize") == 0) {
            contextCacheSize = atoi(v);
          } else if (strcasecmp(a->a_type, "orv-slapdMaxPendingChangesDisplayed") == 0) {
            maxPendingChangesDisplayed = atoi(v);
          } else if (strcasecmp(a->a_type, "orv-slapdReplMaxErrors") == 0) {
            maxErrors = atoi(v);
          } else if (strcasecmp(a->a_type, "orv-replicationOnHold") == 0) {
            if (strcasecmp(v, "TRUE") == 0) suspendAllAtStart = true;
          } else if (strcasecmp(a->a_type, "orv-slapdLog") == 0) {
            char* copy = strdup(v);
            if (!copy) {
              code = 90;
            } else {
              free(logFile);
              logFile = copy;
            }
          }
        }
      }
    }
    repl::freeResult(res);
  }
  if (code == 32) throw ReplConfigEntryException(__FILE__, __LINE__, dn);
  if (code == 1)
    throw ReplConfigException(__FILE__, __LINE__,
                              "processing internal search results for replication configuration entry failed");
  if (code == 90) throw ReplOutOfMemoryException(__FILE__, __LINE__, "lost and found log filename");
}

bool ReplConfig::is_complete() {
  Locked lock(&mutex);
  if (maxErrors == VALUE_UNSET) {
    maxErrors = VALUE_UNLIMITED;
    debug("ReplConfig::is_complete: DN=[%s] missing attribute=[%s], setting to unlimited.\n", kCfgDn,
          "orv-slapdReplMaxErrors");
  }
  if (maxPendingChangesDisplayed == VALUE_UNSET) {
    maxPendingChangesDisplayed = DEFAULT_REPL_MAX_PENDING_CHANGES_DISPLAYED;
    debug("ReplConfig::is_complete: DN=[%s] missing attribute=[%s], using default value %ld.\n", kCfgDn,
          "orv-slapdMaxPendingChangesDisplayed", maxPendingChangesDisplayed);
  }
  if (contextCacheSize == VALUE_UNSET) {
    contextCacheSize = DEFAULT_REPL_CONTEXT_CACHE_SIZE;
    debug("ReplConfig::is_complete: DN=[%s] missing attribute=[%s], using default value %ld.\n", kCfgDn,
          "orv-slapdReplContextCacheSize", contextCacheSize);
  }
  if (conflictMaxEntrySize == VALUE_UNSET) {
    conflictMaxEntrySize = 0;
    debug("ReplConfig::is_complete: DN=[%s] missing attribute=[%s], setting to unlimited (0).\n", kCfgDn,
          "orv-slapdReplConflictMaxEntrySize");
  }
  if (!logFile) throw ReplConfigAttrException(__FILE__, __LINE__, kLogDn, "orv-slapdLog");
  return true;
}

void ReplConfig::show() {
  Locked lock(&mutex);
  debug("ReplConfig::show: Valid=%c RC Cache Max=%ld Max Errors=%ld Max Displayed=%ld\n", valid ? 'T' : 'F',
        contextCacheSize, maxErrors, maxPendingChangesDisplayed);
  debug("ReplConfig::show: %s\n", suspendAllAtStart ? "All RAs suspended at start" : "RAs not suspended at start");
  debug("ReplConfig::show: Conflict - Max Entry Size=%ld bytes Log=[%s]\n", conflictMaxEntrySize,
        logFile ? logFile : "");
}

bool ReplConfig::resetConfiguredValue(const char* attribute, const char* value) {
  Locked lock(&mutex);
  debug("ReplConfig::resetConfiguredValue: attribute=[%s] value=[%s]\n", orNull(attribute), orNull(value));
  if (!attribute || !value) {
    debug("Error - ReplConfig::resetConfiguredValue: attribute and value must not be NULL\n");
    return false;
  }
  long v = atoi(value);
  if (v < 0) return false;
  if (strcasecmp(attribute, "orv-slapdReplConflictMaxEntrySize") == 0) {
    conflictMaxEntrySize = v;
  } else if (strcasecmp(attribute, "orv-slapdMaxPendingChangesDisplayed") == 0) {
    maxPendingChangesDisplayed = v;
  } else if (strcasecmp(attribute, "orv-slapdReplMaxErrors") == 0) {
    maxErrors = v;
  } else {
    return false;
  }
  return true;
}

char* ReplConfig::getLogFile() {
  Locked lock(&mutex);
  return logFile ? strdup(logFile) : nullptr;
}
long ReplConfig::getConflictMaxEntrySize() {
  Locked lock(&mutex);
  return conflictMaxEntrySize;
}
long ReplConfig::getContextCacheSize() {
  Locked lock(&mutex);
  return contextCacheSize;
}
long ReplConfig::getMaxErrors() {
  Locked lock(&mutex);
  return maxErrors;
}
long ReplConfig::getMaxPendingChangesDisplayed() {
  Locked lock(&mutex);
  return maxPendingChangesDisplayed;
}
bool ReplConfig::getSuspendAllAtStart() {
  Locked lock(&mutex);
  return suspendAllAtStart;
}

extern "C" int _Repl_Reset_Configuration(const char* attribute, const char* value) {
  return g_repl_config && g_repl_config->resetConfiguredValue(attribute, value) ? 0 : 1;
}
