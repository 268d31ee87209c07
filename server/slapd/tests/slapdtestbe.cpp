// A back end for the server program's tests: the in-memory test back end
// (compiled in) with the calls a relational store gets from the server
// (configuration phases 0-2, start function, poll, monitor and settings
// hooks, close) written one per line to the file $SLAPD_TESTBE_LOG, and an
// audit function that writes what it is handed. The attribute
// "orv-slapdTestFail" with the value "phase1" or "phase2" makes that phase
// fail. With $SLAPD_TESTBE_CONFIG_READER set, the start function starts a
// thread that reads the configuration back end over and over, as a store's
// own threads read their configuration entries, until this back end's
// close ends it.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "server/slapd/include/slapd_settings.h"

#define SLAPDTESTBE_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" int testbe_init(slapi_pblock* pb);

namespace {

std::mutex g_logMutex;
SlapiBeFunc g_storeClose = nullptr;
std::string g_failPhase;
std::atomic<bool> g_readerStop{false};
std::thread g_reader;

void note(const std::string& line) {
  const char* path = getenv("SLAPD_TESTBE_LOG");
  if (!path) return;
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

int config(slapi_pblock* pb) {
  int phase = -1, argc = 0;
  char** argv = nullptr;
  slapi_pblock_get_int(pb, SLAPI_CONFIG_PHASE, &phase);
  std::string line = "config " + std::to_string(phase);
  if (phase == 0) {
    slapi_pblock_get_int(pb, SLAPI_CONFIG_ARGC, &argc);
    slapi_pblock_get(pb, SLAPI_CONFIG_ARGV, &argv);
    for (int i = 0; i < argc && argv; ++i) line += std::string(" ") + argv[i];
    if (argc == 2 && strcasecmp(argv[0], "orv-slapdTestFail") == 0) g_failPhase = argv[1];
  }
  if (phase == 2) line += " state=" + std::to_string(g_server_state);
  note(line);
  if (g_failPhase == "phase" + std::to_string(phase)) return 80;
  return 0;
}

// Searches of the configuration entry until the close; the counts go to
// the log then.
void readConfiguration() {
  long searches = 0, failed = 0;
  while (!g_readerStop.load()) {
    slapi_pblock* pb = slapi_search_internal("cn=configuration", 0, "(objectclass=*)", nullptr, nullptr, 0);
    int rc = -1;
    slapi_pblock_get_int(pb, SLAPI_PLUGIN_INTOP_RESULT, &rc);
    slapi_free_search_results_internal(pb);
    slapi_pblock_destroy(pb);
    if (rc != 0) ++failed;
    if (++searches == 1) note("reader running");
  }
  note("reader searches=" + std::to_string(searches) + " failed=" + std::to_string(failed));
}

int start(slapi_pblock* pb) {
  _Backend* be = nullptr;
  slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  note(std::string("start ") + (be && be->be_suffix ? be->be_suffix[0] : "-"));
  if (getenv("SLAPD_TESTBE_CONFIG_READER") && !g_reader.joinable()) g_reader = std::thread(readConfiguration);
  return 1;  // a failing start function must not stop the start-up
}

int poll(_Backend*) {
  note("poll");
  return 0;
}

int monitor(_Backend*) {
  note("monitor");
  return 0;
}

int localConfig(_Backend*, SlapdLocalConfig* cfg) {
  note(std::string("localconfig ") + (cfg ? "record" : "none"));
  if (cfg) cfg->entryCacheSize = 4321;
  return 0;
}

int closeBackEnd(_Backend* be) {
  if (g_reader.joinable()) {
    g_readerStop = true;
    g_reader.join();
  }
  note("close");
  return g_storeClose ? g_storeClose(be) : 0;
}

int audit(slapi_pblock* pb) {
  audit_data* d = nullptr;
  if (slapi_pblock_get(pb, SLAPI_AUDIT_DATA, &d) != 0 || !d) return 0;
  if (d->type == AUDIT_DATA_CONFIG) {
    auto* c = static_cast<audit_config_info*>(d->data);
    note(std::string("audit config file=") + (c->fileName ? c->fileName : "-") +
         " audit=" + std::to_string(c->audit) + " bind=" + std::to_string(c->bind) +
         " search=" + std::to_string(c->search) + " version=" + std::to_string(c->version));
  } else if (d->type == AUDIT_DATA_EVENT) {
    auto* e = static_cast<audit_event*>(d->data);
    std::string text = e->text ? e->text : "";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    note("audit event " + std::to_string(e->kind) + " " + text);
  }
  return 0;
}

int set(slapi_pblock* pb, int slot, void* fn) { return slapi_pblock_set(pb, slot, fn); }

}  // namespace

SLAPDTESTBE_EXPORT int slapdtestbe_init(slapi_pblock* pb) {
  // What a loaded library finds of the program by name.
  std::string found = "exports";
  for (const char* name : {"new_backend", "finish_be_init", "clean_backend", "CheckDnSuffix"})
    found += std::string(" ") + name + "=" + (dlsym(RTLD_DEFAULT, name) ? "1" : "0");
  note(found);
  int rc = testbe_init(pb);
  if (rc != 0) return rc;
  void* storeClose = nullptr;
  slapi_pblock_get(pb, SLAPI_PLUGIN_CLOSE_FN, &storeClose);
  g_storeClose = reinterpret_cast<SlapiBeFunc>(storeClose);
  if (set(pb, SLAPI_PLUGIN_DB_CONFIG_FN, reinterpret_cast<void*>(config)) ||
      set(pb, SLAPI_PLUGIN_START_FN, reinterpret_cast<void*>(start)) ||
      set(pb, SLAPI_PLUGIN_POLL_FN, reinterpret_cast<void*>(poll)) ||
      set(pb, -116, reinterpret_cast<void*>(monitor)) ||
      set(pb, -111, reinterpret_cast<void*>(localConfig)) ||
      set(pb, SLAPI_PLUGIN_CLOSE_FN, reinterpret_cast<void*>(closeBackEnd)))
    return 80;
  return 0;
}

SLAPDTESTBE_EXPORT int slapdtestbe_audit_init(slapi_pblock* pb) {
  return set(pb, SLAPI_PLUGIN_AUDIT_FN, reinterpret_cast<void*>(audit));
}

