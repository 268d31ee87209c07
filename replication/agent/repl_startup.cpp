// repl_startup.cpp - the plug-in's registration and its start: the model
// of contexts, subentries and agreements read from the directory, the
// object-class classification of replication entries and the thread
// records of the agents.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_agent.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_session.h"
#include "replication/include/repl_status.h"
#include "replication/include/replica.h"
#include "support/include/debuglog.h"
#include "trace/include/traceapi.h"

ReplConfig* g_repl_config = nullptr;
ReplErrorLog* g_repl_error_log = nullptr;
pthread_mutex_t lostAndFound_open_error_mutex;
pthread_mutex_t lostAndFound_full_error_mutex;

namespace repl {

namespace {
const unsigned long kRecordWord = 0x03400000;
const unsigned long kDebugLevel = 0xC80E0000;
char kManageDsaItOid[] = "2.16.840.1.113730.3.4.2";
LDAPControl g_manageDsaIt = {kManageDsaItOid, {0, nullptr}, 0};
}  // namespace

LDAPControl* manageDsaItControls[2] = {&g_manageDsaIt, nullptr};

void debug(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ldtr_formater_global(kRecordWord).debug(kDebugLevel, "%s", text);
}

int searchOutcome(slapi_pblock* res, const char* base, const SearchTexts& t, entry*** entries, int* n) {
  *entries = nullptr;
  *n = 0;
  if (!res) {
    debug(t.noBlock, base);
    return 1;
  }
  int rc = 1;
  if (slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc) != 0) return 1;
  if (rc == 32) {
    debug(t.noSuchObject, base);
    return 0;
  }
  if (rc != 0) return rc;
  int count = 0;
  slapi_pblock_get(res, SLAPI_NENTRIES, &count);
  if (count == 0) {
    debug(t.noEntries, base);
    return 0;
  }
  entry** es = nullptr;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
  if (!es || !es[0]) {
    debug(t.noArray, base);
    return 1;
  }
  *entries = es;
  *n = count;
  return 0;
}

void freeResult(slapi_pblock* res) {
  if (!res) return;
  slapi_free_search_results_internal(res);
  slapi_pblock_destroy(res);
}

const char* firstValue(attr* a) {
  return a && a->a_vals && a->a_vals[0] && a->a_vals[0]->bv_val ? a->a_vals[0]->bv_val : nullptr;
}

char* normalize(const char* dn) {
  if (!dn) return nullptr;
  ldap_escDN* d = dn_normalize_esc(dn);
  char* out = d && d->errcode == 0 && d->ndn ? strdup(d->ndn) : nullptr;
  free_ldap_escDN(&d);
  return out;
}

}  // namespace repl

using repl::debug;

namespace {

const repl::SearchTexts kCtxtTexts = {
    "Error - startReplFn: initReplication-internal search replctxt failed with base=%s\n",
    "startReplFn: initReplication-search replctxt returns NO entry for suffix %s\n",
    "startReplFn: initReplication-search replctxt returns 0 entry for suffix %s\n",
    "Error - startReplFn:initReplication-search replctxt error for suffix %s\n"};
const repl::SearchTexts kOtherSubTexts = {
    "Error - startReplFn: initReplication-internal search subentry failed with base=%s\n",
    "startReplFn: initReplication-search repl subentry returns NO entry for suffix %s\n",
    "startReplFn: initReplication-search repl subentry returns 0 entry for suffix %s\n",
    "Error - startReplFn: initReplication-search subentry error for suffix %s\n"};
const repl::SearchTexts kOwnSubTexts = {
    "Error - startReplFn: initReplication-2nd internal search subentry failed with base=%s\n",
    "startReplFn: initReplication-2nd search returns NO subentry for suffix %s\n",
    "startReplFn: initReplication-2nd search subentry returns 0 subentry for suffix %s\n",
    "Error - startReplFn: initReplication-2nd search subentry internal error for suffix %s\n"};
const repl::SearchTexts kAgmtTexts = {
    "Error - searchInsertReplAgmtInternal: Internal search replAgmt failed with base=%s\n",
    "searchInsertReplAgmtInternal:internal search returns no replagmt with base=%s\n",
    "searchInsertReplAgmtInternal:internal search returns no replagmt with base=%s\n",
    "Error - searchInsertReplAgmtInternal: Internal search replagmt error with base=%s\n"};

// Suffixes that never hold replication contexts (compared exactly).
bool skippedSuffix(const char* s) {
  return strcmp(s, "CN=LOCALHOST") == 0 || strcmp(s, "CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION") == 0;
}

template <typename F>
F word(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

using InitFn = int (*)(_Backend*);
using InitChangeTableFn = int (*)(_Backend*, uint32_t, char**, uint32_t*);
using LastChangeIdFn = int (*)(_Backend*, int32_t, uint32_t*);
using InsertStatusFn = int (*)(_Backend*, Connection*, int32_t, uint32_t);
using FixupFn = int (*)(_Backend*, const int32_t*, int);

// Runs f on each entry of a subtree search of every searched suffix of be
// while the code is 0; the first non-zero code.
template <typename F>
int forEachEntry(_Backend* be, const char* filter, const repl::SearchTexts& texts, F f) {
  int rc = 0;
  for (char** s = be->be_suffix; rc == 0 && s && *s; ++s) {
    if (skippedSuffix(*s)) continue;
    slapi_pblock* res = slapi_search_internal(*s, 2, filter, repl::manageDsaItControls, nullptr, 0);
    entry** es = nullptr;
    int n = 0;
    rc = repl::searchOutcome(res, *s, texts, &es, &n);
    for (int i = 0; rc == 0 && i < n && es[i]; ++i) rc = f(es[i]);
    repl::freeResult(res);
  }
  return rc;
}

// Walks the live agreements of every context of be.
template <typename F>
void forEachLiveAgreement(_Backend* be, F f) {
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  if (!cb || !cb->replCtxts) return;
  for (int level = 0; level < cb->levels && level < REPL_CTXT_SLOTS; ++level)
    for (replCtxt* c = static_cast<replCtxt*>(cb->replCtxts[level]); c; c = c->next)
      for (replAgmt* ra = c->agreements; ra; ra = ra->next)
        if (ra->ra_deleted == 0) f(ra);
}

void fixupReplstatTables(_Backend* be, bool collect, int& count) {
  if (!collect) {
    count = 0;
    forEachLiveAgreement(be, [&](replAgmt*) { ++count; });
    return;
  }
  const int n = count;
  int32_t* eids = nullptr;
  if (n > 0) {
    eids = static_cast<int32_t*>(calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (!eids) {
      debug("initReplication: malloc agreementEids failed!\n");
      return;
    }
  }
  count = 0;
  forEachLiveAgreement(be, [&](replAgmt* ra) {
    if (count < n) eids[count++] = static_cast<int32_t>(ra->eid);
  });
  word<FixupFn>(be->be_repl_fixup_replstatus)(be, eids, count);
  free(eids);
}

}  // namespace

extern "C" int replInit(slapi_pblock* pb) {
  int argc = 0;
  char** argv = nullptr;
  if (slapi_pblock_get(pb, SLAPI_PLUGIN_ARGC, &argc) != 0 || slapi_pblock_get(pb, SLAPI_PLUGIN_ARGV, &argv) != 0) {
    debug("Error - replInit: couldn't get plugin args\n");
    return -1;
  }
  const struct {
    int slot;
    void* fn;
  } slots[] = {
      {SLAPI_PLUGIN_START_FN, reinterpret_cast<void*>(startReplFn)},
      {-77, reinterpret_cast<void*>(_DumpReplCtxt)},
      {-78, reinterpret_cast<void*>(_replAgmtSupplied)},
      {-79, reinterpret_cast<void*>(_replAgmtIsOperationalAttr)},
      {-80, reinterpret_cast<void*>(_replAgmtAppendStatus)},
      {-61, reinterpret_cast<void*>(_GetReplCtxtNameAndType)},
      {-133, reinterpret_cast<void*>(_Repl_Reset_Configuration)},
      {-128, reinterpret_cast<void*>(_Repl_DB_Transaction_Done)},
      {-129, reinterpret_cast<void*>(_Repl_Set_Context_Cache_Size)},
      {-49, reinterpret_cast<void*>(_AddAddChangeEntry)},
      {-52, reinterpret_cast<void*>(_AddDeleteChangeEntry)},
      {-55, reinterpret_cast<void*>(_AddModifyChangeEntry)},
      {-58, reinterpret_cast<void*>(_AddModRdnChangeEntry)},
      {-50, reinterpret_cast<void*>(_AddAddChangeEntryPre)},
      {-53, reinterpret_cast<void*>(_AddDeleteChangeEntryPre)},
      {-56, reinterpret_cast<void*>(_AddModifyChangeEntryPre)},
      {-59, reinterpret_cast<void*>(_AddModRdnChangeEntryPre)},
      {-51, reinterpret_cast<void*>(_AddAddChangeEntryPost)},
      {-54, reinterpret_cast<void*>(_AddDeleteChangeEntryPost)},
      {-57, reinterpret_cast<void*>(_AddModifyChangeEntryPost)},
      {-60, reinterpret_cast<void*>(_AddModRdnChangeEntryPost)},
      {-127, reinterpret_cast<void*>(_LogLostAndFoundEntry)},
      {-126, reinterpret_cast<void*>(_CleanupReplicationChangeTables)},
  };
  for (const auto& s : slots)
    if (slapi_pblock_set(pb, s.slot, s.fn) != 0) {
      debug("replInit: couldn't set at least one function pointer in the parameter block\n");
      return -1;
    }
  pthread_mutex_init(&lostAndFound_open_error_mutex, nullptr);
  pthread_mutex_init(&lostAndFound_full_error_mutex, nullptr);
  slapi_register_supported_control("1.3.6.1.4.1.32473.1.10.23", 120);
  slapi_register_supported_control("1.3.6.1.4.1.32473.1.10.27", 120);
  slapi_register_supported_control("1.3.6.1.4.1.32473.1.10.24", 24);
  replRegisterConsumerCapabilities();
  return 0;
}

replThread* NewThread(int kind) {
  auto* t = static_cast<replThread*>(calloc(1, sizeof(replThread)));
  if (!t) {
    debug("Error - NewThread: failed to allocate storage for a new thread structure\n");
    slapi_printmessage(0, 8, 7);
    return nullptr;
  }
  memcpy(t->eye, "LDAPTH  ", 8);
  t->kind = kind;
  memset(&t->tid, 0xff, sizeof t->tid);
  pthread_cond_init(&t->cond, nullptr);
  return t;
}

void AvailThread(replThread* t) {
  if (!t) return;
  pthread_cond_destroy(&t->cond);
  free(t);
}

// In the server each agreement gets its agent; the offline tools load
// the agreements without one.
int createReplThread(_Backend* be, replAgmt* ra) {
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  if (!cb || cb->running == 0) return 0;
  if (!ra) return 90;
  return createAgentThread(be, ra);
}

int checkReplResObjClass(entry* e, int* kind, attr* objectClasses) {
  static const struct {
    int kind;
    size_t len;
    const char* name;
  } kClasses[] = {{1, 22, "orv-replicationcontext"},
                  {2, 16, "orv-replicagroup"},
                  {3, 19, "orv-replicasubentry"},
                  {4, 24, "orv-replicationAgreement"}};
  *kind = 0;
  attr* a = objectClasses ? objectClasses : (e ? attr_find(e, "objectclass", 0, nullptr) : nullptr);
  if (!a) {
    debug("Error - checkReplResObjClass: attr_find failed.\n");
    return 1;
  }
  for (int row = 3; row >= 0; --row)
    for (berval** v = a->a_vals; v && *v; ++v)
      if ((*v)->bv_len == kClasses[row].len && (*v)->bv_val &&
          strncasecmp((*v)->bv_val, kClasses[row].name, kClasses[row].len) == 0) {
        *kind = kClasses[row].kind;
        return 0;
      }
  return 0;
}

int searchInsertReplAgmtInternal(_Backend* be, const char* subentryDn) {
  slapi_pblock* res = slapi_search_internal(subentryDn, 2, "(objectclass=ORV-REPLICATIONAGREEMENT)",
                                            repl::manageDsaItControls, nullptr, 0);
  entry** es = nullptr;
  int n = 0;
  int rc = repl::searchOutcome(res, subentryDn, kAgmtTexts, &es, &n);
  for (int i = 0; rc == 0 && i < n && es[i]; ++i) {
    entry* e = es[i];
    replCtxt* ctxt = getReplCtxtByEntry(be, e->e_dn);
    if (!ctxt) continue;
    ctxt->isSupplier = 1;
    if (be->be_repl_init_change_table) {
      uint32_t next = 0;
      char* table = nullptr;
      int crc = word<InitChangeTableFn>(be->be_repl_init_change_table)(be, ctxt->eid, &table, &next);
      if (crc == 0) {
        free(ctxt->changeTableName);
        ctxt->changeTableName = table;
        if (next > ctxt->nextChangeId) {
          ctxt->nextChangeId = next;
          debug("searchInsertReplAgmtInternal: replication context next change ID set to %u for EID=%u\n", next,
                ctxt->eid);
        }
      } else {
        free(table);
        debug("Error - searchInsertReplAgmtInternal: be_repl_init_change_table failed rc=%d\n", crc);
      }
    }
    replAgmt* ra = createReplAgmt(ctxt, e);
    if (!ra) {
      debug("Error - searchInsertReplAgmtInternal:createReplAgmt failed!\n");
      rc = 21;
      break;
    }
    uint32_t last = 0;
    rc = be->be_repl_get_lastChangeId
             ? word<LastChangeIdFn>(be->be_repl_get_lastChangeId)(be, static_cast<int32_t>(ra->eid), &last)
             : 1;
    if (rc == 16) {
      last = 0;
      rc = be->be_repl_insert_to_status
               ? word<InsertStatusFn>(be->be_repl_insert_to_status)(be, nullptr, static_cast<int32_t>(ra->eid), 0)
               : 1;
      if (rc) debug("Error - searchInsertReplAgmtInternal:be_repl_insert_to_status failed!\n");
    } else if (rc) {
      debug("Error - searchInsertReplAgmtInternal:be_repl_get_lastChangeId failed!\n");
    }
    if (rc) {
      freeReplAgmt(ra);
      free(ra);
      break;
    }
    ra->lastChangeId = last;
    if (last > ctxt->nextChangeId) {
      ctxt->nextChangeId = last;
      debug("searchInsertReplAgmtInternal: replication context next change ID reset to %u for EID=%u\n", last,
            ctxt->eid);
    }
    insertReplAgmt(ctxt, ra);
    rc = createReplThread(be, ra);
  }
  repl::freeResult(res);
  return rc;
}

extern "C" int startReplFn(slapi_pblock*) {
  ReplConfig* cfg = ReplConfig::_instance;
  if (!cfg) {
    cfg = new (std::nothrow) ReplConfig();
    ReplConfig::_instance = cfg;
  }
  g_repl_config = cfg;
  if (!cfg) {
    debug("Error - startReplFn: unable to create replication configuration\n");
    return 1;
  }
  if (!cfg->isValid()) {
    debug("Error - startReplFn: unable to create valid replication configuration\n");
    ReplConfig::destroyInstance();
    return 1;
  }
  cfg->show();
  // The longest wait between tries on a consumer: a decimal number of
  // seconds, 1 or more; unset or anything else keeps 60.
  if (char* v = ldap_getenv("ORVSLAPD_REPL_RETRY_SECONDS")) {
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 86400) g_repl_retry_seconds = static_cast<int>(n);
    free(v);
  }

  int rc = 0;
  bool found = false;
  for (_Backend* be = g_backends; rc == 0 && be; be = be->be_next) {
    if (!be->be_first_rdbm) continue;
    if (be->be_repl_init) {
      int irc = word<InitFn>(be->be_repl_init)(be);
      if (!ReplErrorLog::_instance) {
        try {
          ReplErrorLog::_instance = new ReplErrorLog(be);
        } catch (ReplErrorLogException& x) {
          x.printMessage();
        } catch (...) {
        }
      }
      g_repl_error_log = ReplErrorLog::_instance;
      if (!g_repl_error_log || !g_repl_error_log->isValid()) {
        debug("Error - startReplFn: unable to create valid replication error_log\n");
        ReplErrorLog::destroyInstance();
        return 1;
      }
      g_repl_error_log->show();
      if (irc != 0) return irc;
    }
    rc = replicationMigration(be);
    if (rc) return rc;
    rc = forEachEntry(be, "(objectclass=ORV-REPLICATIONCONTEXT)", kCtxtTexts, [&](entry* e) {
      replCtxt* c = createReplCtxt(be, e);
      if (!c) return 90;
      // A context deeper than the table is not kept (nor leaked).
      if (c->rdnCount < 1 || c->rdnCount > REPL_CTXT_SLOTS) {
        debug("startReplFn: the context %s has too many RDNs and is not kept\n", c->name);
        freeReplCtxt(c);
        return 0;
      }
      insertReplCtxt(be, c);
      found = true;
      return 0;
    });
  }
  if (rc == 0 && found) {
    char* other = nullptr;
    char* own = nullptr;
    const char* id = g_serverId ? g_serverId : "";
    if (asprintf(&other, "(&(objectclass=ORV-REPLICASUBENTRY)(!(orv-replicaServerId=%s)))", id) < 0) return 90;
    for (_Backend* be = g_backends; rc == 0 && be; be = be->be_next) {
      if (!be->be_first_rdbm) continue;
      rc = forEachEntry(be, other, kOtherSubTexts, [&](entry* e) { return fillReplCtxt(be, e, 1); });
    }
    if (rc == 0 && asprintf(&own, "(&(objectclass=ORV-REPLICASUBENTRY)(orv-replicaServerId=%s))", id) < 0) {
      free(other);
      return 90;
    }
    for (_Backend* be = g_backends; rc == 0 && be; be = be->be_next) {
      if (!be->be_first_rdbm) continue;
      rc = forEachEntry(be, own, kOwnSubTexts, [&](entry* e) {
        int frc = fillReplCtxt(be, e, -2);
        if (frc != 0) {
          debug("startReplFn: initReplication-fillReplCtxt failed rc=%d\n", frc);
          return frc;
        }
        int arc = searchInsertReplAgmtInternal(be, e->e_dn);
        if (arc) debug("Error - startReplFn: initReplication-searchInsertReplAgmtInternal failed rc=%d\n", arc);
        return arc;
      });
      if (rc == 0 && be->be_repl_fixup_replstatus) {
        int count = 0;
        fixupReplstatTables(be, false, count);
        fixupReplstatTables(be, true, count);
      }
    }
    free(other);
    free(own);
  }
  _DumpReplCtxt(nullptr);
  return rc;
}
