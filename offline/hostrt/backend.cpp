// Back-end records of the offline programs: made, linked into g_backends
// and, for the in-process types, bound directly to their entry points by
// name (the relational store and the replication change writers are
// linked into the program; the schema back end is the host's); bound
// from the plug-in registry when a configuration line names a library.
#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "offline/hostrt/backend_slots.h"
#include "offline/hostrt/cfg_common.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"

extern "C" {
int defsize = SLAPD_DEFAULT_SIZELIMIT;
int deftime = SLAPD_DEFAULT_TIMELIMIT;
}

namespace {

bool g_rdbmMade = false;  // process-wide, never reset

using RefList = List<RefObject*>;

void freeRecord(_Backend* be) {
  if (!be) return;
  if (be->be_replInfoCB) {
    free(be->be_replInfoCB->replCtxts);
    pthread_mutex_destroy(&be->be_replInfoCB->mutex);
    free(be->be_replInfoCB);
  }
  delete static_cast<RefList*>(be->be_ref_list);
  free(be->be_type);
  charray_free(be->be_suffix);
  charray_free(be->be_suffix_configured);
  free(be->be_root_dn);
  hostrt::freeSecret(be->be_root_pw);
  free(be->be_config_entry_dn);
  free(be);
}

void unlink(_Backend* be) {
  for (_Backend** p = &g_backends; *p; p = &(*p)->be_next)
    if (*p == be) {
      *p = be->be_next;
      return;
    }
}

// Binds the slots of a column of the slot table to the entry points of
// that name that the process carries (absent ones stay empty).
void bindByName(void* record, const hostrt::SlotInfo* table, size_t n, bool ldcf) {
  for (size_t i = 0; i < n; ++i) {
    const char* name = ldcf ? table[i].ldcfName : table[i].rdbmName;
    if (!name) continue;
    void* fn = dlsym(RTLD_DEFAULT, name);
    if (!fn) HRT_TRACE("new_backend: %s is not available\n", name);
    *hostrt::slotIn(record, table[i]) = fn;
  }
}

}  // namespace

void callBackendInit(_Backend* be) {
  if (!be || !be->be_init) return;
  slapi_set_thread_backend(be);
  be->be_init(be);  // its result is the back end's own business
}

extern "C" _Backend* new_backend(const char* type, int /*reserved*/, be_callers caller) {
  auto* be = static_cast<_Backend*>(calloc(1, sizeof(_Backend)));
  if (!be) {
    HRT_ERROR("Error - new_backend: Failed to allocate backend structure\n");
    return nullptr;
  }
  be->be_replInfoCB = static_cast<ReplInfoCB*>(calloc(1, sizeof(ReplInfoCB)));
  if (!be->be_replInfoCB) {
    HRT_ERROR("Error - new_backend: Failed to allocate ReplInfoCB structure\n");
    free(be);
    return nullptr;
  }
  be->be_replInfoCB->replCtxts = static_cast<void**>(calloc(REPL_CTXT_SLOTS, sizeof(void*)));
  if (!be->be_replInfoCB->replCtxts) {
    HRT_ERROR("Error - new_backend: Failed to allocate replCtxts for ReplInfoCB structure\n");
    free(be->be_replInfoCB);
    free(be);
    return nullptr;
  }
  pthread_mutex_init(&be->be_replInfoCB->mutex, nullptr);
  be->be_ref_list = new (std::nothrow) RefList(0);
  if (!be->be_ref_list) {
    HRT_ERROR("Error - new_backend: Failed to allocate be_ref_list\n");
    freeRecord(be);
    return nullptr;
  }

  _Backend** tail = &g_backends;
  while (*tail) tail = &(*tail)->be_next;
  *tail = be;

  be->be_size_limit = defsize;
  be->be_time_limit = deftime;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutex_init(&be->be_mutex2, &attr);
  pthread_mutexattr_destroy(&attr);
  for (pthread_mutex_t* m : {&be->be_cl_mutex, &be->be_ref_list_mutex, &be->be_ref_list_mutex2,
                             &be->be_mutex1, &be->be_mutex3})
    pthread_mutex_init(m, nullptr);
  bindByName(be->be_replInfoCB, hostrt::kReplSlots, 22, false);

  const bool isLdcf = type && strcasecmp(type, "ldcf") == 0;
  const bool isRdbm = type && strcasecmp(type, "rdbm") == 0;
  if (isLdcf) bindByName(be, hostrt::kBackendSlots, 60, true);
  if (isRdbm) {
    pthread_mutex_init(&be->be_rdbm_mutex, nullptr);
    pthread_cond_init(&be->be_rdbm_cond, nullptr);
    be->be_caller = caller;
    bindByName(be, hostrt::kBackendSlots, 60, false);
  }

  be->be_type = type ? strdup(type) : nullptr;
  if (!be->be_type) {
    HRT_ERROR("Failed to dup type structure\n");
    unlink(be);
    freeRecord(be);
    return nullptr;
  }
  if (isRdbm) {
    be->be_first_rdbm = g_rdbmMade ? 0 : 1;
    g_rdbmMade = true;
  }
  callBackendInit(be);
  return be;
}

extern "C" void clean_backend(const char* type) {
  HRT_TRACE("clean_backend: freeing resources for backend type %s\n", type ? type : "");
  if (!type) return;
  for (_Backend** p = &g_backends; *p;) {
    _Backend* be = *p;
    if (be->be_type && strcmp(be->be_type, type) == 0) {
      *p = be->be_next;
      freeRecord(be);
    } else {
      p = &be->be_next;
    }
  }
}

extern "C" int CheckDnSuffix(const char* dn, const char* suffix) {
  HRT_TRACE("Comparing DN=[%s] to suffix=[%s]\n", dn ? dn : "", suffix ? suffix : "");
  if (!dn || !suffix) return 1;
  size_t n = strlen(dn), m = strlen(suffix);
  if (m > n) return 1;
  // Only a whole RDN matches: "xo=abc" does not end with the suffix
  // "o=abc", though its last characters do.
  if (m < n && m > 0) {
    size_t i = n - m;
    while (i > 0 && dn[i - 1] == ' ') --i;
    if (i == 0 || dn[i - 1] != ',') return 1;
  }
  return strcasecmp(dn + (n - m), suffix) == 0 ? 0 : 1;
}
