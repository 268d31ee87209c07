// Binding back-end records from the plug-in registry, the configuration
// calls of the three phases, and the final phase of the relational
// records.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "offline/hostrt/backend_slots.h"
#include "offline/hostrt/cfg_common.h"
#include "platform/host/include/srv_globals.h"

namespace {

// A configuration call of be_config: block {130 be, 42 argc, 43 argv, -9
// phase} (phase 2 adds 40, 41 and -130). 1 when the block cannot be made
// or set, else be_config's result.
int configCall(_Backend* be, int phase, int argc, char** argv, bool finalPhase) {
  slapi_pblock* pb = slapi_pblock_new();
  if (!pb) return 1;
  int zero = 0;
  int rc = slapi_pblock_set(pb, SLAPI_BACKEND, be);
  if (finalPhase) {
    if (rc == 0) rc = slapi_pblock_set(pb, SLAPI_CONFIG_FILENAME, nullptr);
    if (rc == 0) rc = slapi_pblock_set(pb, SLAPI_CONFIG_LINENO, &zero);
  }
  if (argc >= 0) {
    if (rc == 0) rc = slapi_pblock_set(pb, SLAPI_CONFIG_ARGC, &argc);
    if (rc == 0) rc = slapi_pblock_set(pb, SLAPI_CONFIG_ARGV, argv);
  }
  if (rc == 0) rc = slapi_pblock_set(pb, SLAPI_CONFIG_PHASE, &phase);
  if (finalPhase && rc == 0) rc = slapi_pblock_set(pb, SLAPI_CONFIG_FURTHER, &zero);
  if (rc != 0) {
    HRT_ERROR("slapi_pblock_set error, rc = %d.\n", rc);
    slapi_pblock_destroy(pb);
    return 1;
  }
  slapi_set_thread_backend(be);
  rc = be->be_config(pb);
  slapi_pblock_destroy(pb);
  return rc;
}

}  // namespace

int callBackendConfig(_Backend* be, int argc, char** argv) {
  if (!be->be_config) return 1;
  int rc = configCall(be, 0, argc, argv, false);
  if (be->be_config_status == 0) be->be_config_status = rc;
  return rc;
}

int alertRDBMBackendsDoneConfig(int skipFinish) {
  int rc = 0;
  bool failed = false;
  for (_Backend* be = g_backends; be; be = be->be_next) {
    if (!be->be_type || strcmp(be->be_type, "rdbm") != 0) continue;
    if (failed || !be->be_config) {
      rc = 1;
      failed = true;
      if (be->be_config_status == 0) be->be_config_status = 1;
      continue;
    }
    if (skipFinish) be->be_skip_finish = 1;
    int one = configCall(be, 1, -1, nullptr, false);
    if (be->be_config_status == 0) be->be_config_status = one;
    if (one != 0) {
      if (be->be_caller == BE_CALLER_SERVER) {
        hostrt::message(0, 8, 64, "be_config");
        setSafeMode();
        continue;
      }
      rc = one;
      failed = true;
    }
  }
  return rc;
}

extern "C" int finish_be_init(_Backend* first, _Backend** firstRdbm) {
  if (firstRdbm) *firstRdbm = nullptr;
  if (first && first->be_readonly) {
    hostrt::message(27, 8, 7);
    HRT_TRACE("Database is in READONLY mode.\n");
    return 7;
  }
  // The first failure is the result: a later record that configures
  // well does not hide it.
  int result = 0;
  for (_Backend* be = first; be; be = be->be_next) {
    if (!be->be_type || strcmp(be->be_type, "rdbm") != 0) continue;
    if (firstRdbm && be->be_first_rdbm == 1) *firstRdbm = be;
    int rc = be->be_config ? configCall(be, 2, 0, nullptr, true) : 1;
    if (rc != 0) {
      HRT_ERROR("be_config failed! rc = %d.\n", rc);
      hostrt::messageInt(27, 8, 16, rc);
      if (result == 0) result = rc;
    }
  }
  return result;
}

SlapiFunc getPluginFunc(_Backend* be, int hostSlot, const char* label, int& rc) {
  void** array = nullptr;
  rc = getAllPluginFuncs(be, hostSlot, &array);
  SlapiFunc fn = nullptr;
  if (rc == 0) {
    fn = array && array[0] ? reinterpret_cast<SlapiFunc>(array[0]) : nullptr;
    if (fn) HRT_TRACE("getPluginFunc: %s function is defined\n", label);
  } else if (rc == 80) {
    HRT_TRACE("getPluginFunc: %s function is not defined\n", label);
  } else {
    HRT_ERROR("Error - getPluginFunc: Load function failed, rc=%d. Function number=%d\n", rc,
              hostSlot);
  }
  free(array);
  return fn;
}

namespace {

// Looks the slots up in order into their record. A slot the library did
// not register (80) stays empty: no library registers every slot. Any
// other code ends the binding, except after the slots in `tolerated`.
int assignSlots(_Backend* be, void* record, const int* order, size_t n,
                const hostrt::SlotInfo* (*slotOf)(int), std::initializer_list<int> tolerated) {
  for (size_t i = 0; i < n; ++i) {
    const hostrt::SlotInfo* s = slotOf(order[i]);
    int rc = 0;
    *hostrt::slotIn(record, *s) =
        reinterpret_cast<void*>(getPluginFunc(be, s->hostSlot, s->label, rc));
    bool ignore = rc == 80;
    for (int t : tolerated) ignore = ignore || t == s->hostSlot;
    if (rc != 0 && !ignore) return rc;
  }
  return 0;
}

}  // namespace

int assignBackendFuncs(_Backend* be) {
  return assignSlots(be, be, hostrt::kBackendLookupOrder, 60, hostrt::backendSlot, {-124, -125});
}

int assignReplicationFuncs(_Backend* be) {
  return assignSlots(be, be->be_replInfoCB, hostrt::kReplLookupOrder, 22, hostrt::replSlot,
                     {-129});
}
