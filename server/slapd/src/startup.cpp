// orvslapd after the configuration reader: the back ends' final phase and
// start functions, the store's monitor and settings hooks, the audit
// configuration, the poll schedule, and the closing of the back ends.
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/txn_flow.h"
#include "server/slapd/include/slapd_settings.h"
#include "server/slapd/src/slapd_internal.h"

namespace {

// Records taken off the list in configuration-only mode, chained through
// be_next: the process keeps them, as the reader made them.
_Backend* g_retired = nullptr;

bool ofType(const _Backend* be, const char* type) {
  return be->be_type && strcasecmp(be->be_type, type) == 0;
}

// Configuration-only mode: only the schema and configuration back ends
// serve. The others are closed (unless the reader closed them already)
// and taken off the list, so that no request reaches them.
void restrictToConfigurationOnly(bool alreadyClosed) {
  for (_Backend** p = &g_backends; *p;) {
    _Backend* be = *p;
    if (ofType(be, "ldcf") || ofType(be, "config")) {
      p = &be->be_next;
      continue;
    }
    HRT_TRACE("orvslapd: configuration-only mode: the %s back end does not serve\n",
              be->be_type ? be->be_type : "");
    if (!alreadyClosed && be->be_close) {
      slapi_set_thread_backend(be);
      be->be_close(be);
    }
    *p = be->be_next;
    be->be_next = g_retired;
    g_retired = be;
  }
  slapi_global.backends = g_backends;
}

void enterConfigurationOnly(const char* what, bool alreadyClosed) {
  if (what) hostrt::message(0, 8, 64, what);
  setSafeMode();
  restrictToConfigurationOnly(alreadyClosed);
}

// Every plug-in of every back end that set slot, in list and insertion
// order, called as f(pb) with {130: back end}.
void callStartFunctions() {
  for (_Backend* be = g_backends; be; be = be->be_next) {
    void** fns = nullptr;
    if (getAllPluginFuncs(be, SLAPI_PLUGIN_START_FN, &fns) != 0) continue;
    for (void** f = fns; f && *f; ++f) {
      slapi_pblock* pb = slapi_pblock_new();
      if (!pb || slapi_pblock_set(pb, SLAPI_BACKEND, be) != 0) {
        HRT_ERROR("orvslapd: no block for a start function of the %s back end\n", be->be_type);
        slapi_pblock_destroy(pb);
        continue;
      }
      slapi_set_thread_backend(be);
      int rc = reinterpret_cast<SlapiPbFunc>(*f)(pb);
      // A start function that fails leaves the others to start.
      if (rc != 0) HRT_ERROR("orvslapd: a start function of the %s back end returned %d\n",
                             be->be_type ? be->be_type : "", rc);
      slapi_pblock_destroy(pb);
    }
    free(fns);
  }
}

// The replication records of the back ends say that the server runs:
// the plug-in then keeps its contexts' change caches and starts its
// agents, which the offline programs, whose records stay at 0, never do.
void markReplicationRunning() {
  for (_Backend* be = g_backends; be; be = be->be_next)
    if (be->be_replInfoCB) be->be_replInfoCB->running = 1;
}

void callStoreHooks() {
  for (_Backend* be = g_backends; be; be = be->be_next) {
    if (be->be_set_monitor_globals) {
      slapi_set_thread_backend(be);
      reinterpret_cast<int (*)(_Backend*)>(reinterpret_cast<void*>(be->be_set_monitor_globals))(be);
    }
    if (be->be_init_localconfig_vals) {
      slapi_set_thread_backend(be);
      using LocalConfigFn = int (*)(_Backend*, SlapdLocalConfig*);
      reinterpret_cast<LocalConfigFn>(reinterpret_cast<void*>(be->be_init_localconfig_vals))(
          be, &g_slapdLocalConfig);
    }
  }
}

// The poll thread.
std::mutex g_pollMutex;
std::condition_variable g_pollCond;
bool g_pollStop = false;
std::thread g_pollThread;

// The replication plug-in's change-table clean-up of every back end.
void cleanupReplication() {
  for (_Backend* be = g_backends; be; be = be->be_next) {
    ReplInfoCB* r = be->be_replInfoCB;
    if (!r || !r->replCleanup) continue;
    slapi_set_thread_backend(be);
    int rc = reinterpret_cast<int (*)(_Backend*)>(reinterpret_cast<void*>(r->replCleanup))(be);
    if (rc != 0) HRT_TRACE("orvslapd: the change-table clean-up of the %s back end met %d errors\n", be->be_type, rc);
  }
}

void pollOnce() {
  for (_Backend* be = g_backends; be; be = be->be_next) {
    if (!be->be_poll) continue;
    slapi_set_thread_backend(be);
    be->be_poll(be);
  }
  cleanupReplication();
  // The change log's trimming by age, which its plug-in registers in the
  // change-log back end's block.
  for (_Backend* be = g_backends; be; be = be->be_next) {
    void* cleanup = nullptr;
    if (!be->be_pb || slapi_pblock_get(be->be_pb, SLAPI_CL_CLEANUP_FN, &cleanup) != 0 || !cleanup) continue;
    slapi_set_thread_backend(be);
    reinterpret_cast<void (*)(void)>(cleanup)();
  }
}

}  // namespace

extern "C" {
SlapdLocalConfig g_slapdLocalConfig = {0, 0, 0, 0, 0};
}

namespace slapd {

void startBackends(int readerRc) {
  if (readerRc != 0) {
    HRT_ERROR("orvslapd: reading the configuration failed, rc = %d\n", readerRc);
    // A reader ending with 10 has closed the back ends itself.
    enterConfigurationOnly("read_config32", readerRc == 10);
  } else if (g_safe_mode) {
    restrictToConfigurationOnly(false);
  }
  // A proxy server's back end reads its own configuration (its servers,
  // groups and partitions) once the reader is done, before the server
  // listens; a failure leaves the server in configuration-only mode.
  for (_Backend* be = g_backends; be && !g_safe_mode && g_srvType == 0; be = be->be_next) {
    if (!ofType(be, "proxy")) continue;
    int rc = callProxyConfig(be);
    if (rc != 0) {
      HRT_ERROR("orvslapd: the proxy back end's configuration failed, rc = %d\n", rc);
      enterConfigurationOnly("proxy_back_config", false);
    }
  }
  if (!g_safe_mode) {
    _Backend* first = nullptr;
    int rc = finish_be_init(g_backends, &first);
    if (rc != 0) enterConfigurationOnly("finish_be_init", false);
  }
  if (!g_safe_mode) {
    markReplicationRunning();
    callStartFunctions();
    callStoreHooks();
  }
  slapi_set_thread_backend(nullptr);
  sendAuditConfiguration();
  sendServerEvent(0, g_safe_mode ? "Server started in configuration only mode.\n"
                                 : "Server started.\n");
}

void startPolling(int intervalSeconds) {
  g_pollStop = false;
  g_pollThread = std::thread([intervalSeconds] {
    std::unique_lock<std::mutex> lock(g_pollMutex);
    while (!g_pollStop) {
      lock.unlock();
      pollOnce();
      lock.lock();
      g_pollCond.wait_for(lock, std::chrono::seconds(intervalSeconds), [] { return g_pollStop; });
    }
  });
}

void stopPolling() {
  {
    std::lock_guard<std::mutex> lock(g_pollMutex);
    g_pollStop = true;
  }
  g_pollCond.notify_all();
  if (g_pollThread.joinable()) g_pollThread.join();
  // Once more with the server stopping: the replication agents end before
  // the back ends close.
  cleanupReplication();
}

void closeBackends() {
  int rolledBack = txn_flow_shutdown();
  if (rolledBack > 0) HRT_TRACE("orvslapd: %d open transactions rolled back\n", rolledBack);
  // The configuration back end goes after the others: their threads (the
  // store's attribute-cache loader) search it until their close ends them,
  // and its close frees what a running search uses. The schema back end
  // goes last.
  _Backend* schema = nullptr;
  for (int configuration = 0; configuration < 2; ++configuration) {
    for (_Backend* be = g_backends; be; be = be->be_next) {
      if (ofType(be, "ldcf")) {
        schema = be;
        continue;
      }
      if (ofType(be, "config") != (configuration == 1) || !be->be_close) continue;
      slapi_set_thread_backend(be);
      int rc = be->be_close(be);
      if (rc != 0) HRT_ERROR("orvslapd: closing the %s back end returned %d\n", be->be_type, rc);
    }
  }
  slapi_set_thread_backend(schema);
  ldcf_back_close(nullptr);
  slapi_set_thread_backend(nullptr);
}

}  // namespace slapd
