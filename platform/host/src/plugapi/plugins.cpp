// The plug-in registry: loading, the chains of the back ends and of the
// audit functions, slot look-ups over a chain, and extended operations.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "support/include/debuglog.h"
#include "platform/host/src/plugapi/plugapi_internal.h"

namespace plugapi {

// Loads plug-ins from shared libraries, links them into chains and answers which functions they
// offer for a slot or an extended operation. newPlugin runs the library's init function, which
// fills the plug-in's own parameter block; insertion and newExtendedOp come after that, since
// look-ups read what init stored there. The registry mutex guards the chains, while an extended
// operation list has a mutex of its own. Look-ups copy function pointers into null-terminated
// arrays that the caller frees, so plug-in functions can run after the lock is released.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace plugapi

namespace {

using plugapi::registry_mutex;

// A zeroed back end used as the head of a chain, so audit plug-ins go through the same append and
// slot look-up as the others.
_Backend g_audit_chain{};

int append(_Backend* be, Slapi_Plugin* p) {
  if (!be || !p) return 89;
  std::lock_guard<std::mutex> lock(registry_mutex());
  // A plug-in has a single plg_next, so it can sit in one chain at a time; linking it twice would
  // join two chains or close a loop.
  if (p->plg_inserted) return 89;
  // Walking the links themselves treats an empty chain like a full one. Adding at the tail makes
  // insertion order the order in which look-ups return functions.
  auto** tail = reinterpret_cast<Slapi_Plugin**>(&be->be_plugins);
  while (*tail) tail = &(*tail)->plg_next;
  *tail = p;
  p->plg_inserted = 1;
  return 0;
}

// Leaves the struct and the library handle to the caller. newPlugin also uses it on a half-built
// plug-in, whose unset fields are null from calloc.
void free_fields(Slapi_Plugin* p) {
  free(p->plg_libpath);
  free(p->plg_initfunc);
  charray_free(p->plg_argv);
  slapi_pblock_destroy(p->plg_pb);
}

}  // namespace

struct ExtendedOpList {
  // A null be means the operation is offered whatever back end is asked for. The OIDs are copies,
  // so look-ups do not depend on the plug-in's own list.
  struct Item {
    _Backend* be;
    Slapi_Plugin* plugin;
    SlapiPbFunc fn;
    std::vector<std::string> oids;
  };
  std::mutex mutex;
  std::vector<Item> items;
};

namespace {
ExtendedOpList g_ext_ops;
}

extern "C" {

_Backend* audit_backend = &g_audit_chain;
ExtendedOpList* pGExtendedOps = &g_ext_ops;

Slapi_Plugin* newPlugin(int type, const char* lib, const char* initName, int argc, char** argv) {
  if (!initName || argc < 0 || (argc > 0 && !argv)) return nullptr;
  // A null library is the program itself (its exported init functions).
  void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "newPlugin: cannot load %s: %s\n", lib ? lib : "(program)",
               why ? why : "");
    return nullptr;
  }
  auto init = reinterpret_cast<SlapiPluginInit>(dlsym(handle, initName));
  if (!init)
    PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "newPlugin: %s has no function %s\n", lib ? lib : "(program)",
               initName);
  // Zeroed memory also gives the null plg_next and the plg_inserted of 0 that append relies on.
  auto* p = static_cast<Slapi_Plugin*>(calloc(1, sizeof(Slapi_Plugin)));
  if (!init || !p) {
    free(p);
    dlclose(handle);
    return nullptr;
  }
  p->plg_type = type;
  p->plg_handle = handle;
  p->plg_libpath = lib ? strdup(lib) : nullptr;
  p->plg_initfunc = strdup(initName);
  p->plg_argc = argc;
  // The extra zeroed element keeps the array null-terminated even if the copying below stops
  // early: argc 2 gives three elements.
  p->plg_argv = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  p->plg_pb = slapi_pblock_new();
  bool ok = p->plg_initfunc && p->plg_argv && p->plg_pb && (!lib || p->plg_libpath);
  for (int i = 0; ok && i < argc; ++i) {
    p->plg_argv[i] = strdup(argv[i] ? argv[i] : "");
    ok = p->plg_argv[i] != nullptr;
  }
  // The block stores the plg_argv pointer itself but a copy of argc, so the array must live as
  // long as the block.
  ok = ok && slapi_pblock_set(p->plg_pb, SLAPI_PLUGIN_ARGV, p->plg_argv) == 0 &&
       slapi_pblock_set(p->plg_pb, SLAPI_PLUGIN_ARGC, &argc) == 0;
  // Init runs only when everything before it succeeded. Any nonzero return, not just a negative
  // one, unloads the library and discards the plug-in.
  int rc = ok ? init(p->plg_pb) : 90;
  if (rc != 0) {
    PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "newPlugin: %s of %s failed, rc=%d\n", initName,
               lib ? lib : "(program)", rc);
    free_fields(p);
    free(p);
    dlclose(handle);
    return nullptr;
  }
  return p;
}

void slapi_plugin_free(Slapi_Plugin* p) {
  if (!p) return;
  free_fields(p);
  if (p->plg_handle) dlclose(p->plg_handle);
  free(p);
}

int insertPlugin(_Backend* be, Slapi_Plugin* p) { return append(be, p); }

int insertAuditPlugin(_Backend* chain, Slapi_Plugin* p) { return append(chain, p); }

int getAllPluginFuncs(_Backend* be, int slot, void*** array) {
  if (!array) return 89;
  *array = nullptr;
  if (!be) return 89;
  std::vector<void*> found;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    for (auto* p = static_cast<Slapi_Plugin*>(be->be_plugins); p; p = p->plg_next) {
      void* f = nullptr;
      if (slapi_pblock_get(p->plg_pb, slot, &f) == 0 && f) found.push_back(f);
    }
  }
  // No match is reported as 80 rather than as an empty array, so on success there is at least one
  // function to call.
  if (found.empty()) return 80;
  auto** out = static_cast<void**>(calloc(found.size() + 1, sizeof(void*)));
  if (!out) return 90;
  for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
  *array = out;
  return 0;
}

void slapi_plugins_release(_Backend* be, int unload) {
  if (!be) return;
  Slapi_Plugin* p;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    p = static_cast<Slapi_Plugin*>(be->be_plugins);
    // The chain is detached under the lock and taken apart outside it, so new look-ups find it
    // empty while plug-ins are being freed. With unload 0 the plug-ins survive, unlinked, and can
    // be inserted again.
    be->be_plugins = nullptr;
  }
  while (p) {
    Slapi_Plugin* next = p->plg_next;
    p->plg_next = nullptr;
    p->plg_inserted = 0;
    if (unload) slapi_plugin_free(p);
    p = next;
  }
}

int newExtendedOp(_Backend* be, ExtendedOpList* list, Slapi_Plugin* p, int) {
  if (!list || !p) return 89;
  void* fn = nullptr;
  char** oids = nullptr;
  if (slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_EXT_OP_FN, &fn) != 0 || !fn ||
      slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids) != 0 || !oids)
    return 80;
  // The item is built before the lock is taken, which keeps the string copying outside it; running
  // out of memory leaves the list unchanged.
  try {
    ExtendedOpList::Item item{be, p, reinterpret_cast<SlapiPbFunc>(fn), {}};
    for (char** o = oids; *o; ++o) item.oids.emplace_back(*o);
    std::lock_guard<std::mutex> lock(list->mutex);
    list->items.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    return 90;
  }
  return 0;
}

int getExtendedOpFuncs(ExtendedOpList* list, _Backend* be, const char* oid, SlapiPbFunc** array) {
  if (!array) return 89;
  *array = nullptr;
  if (!list || !oid) return 89;
  std::vector<SlapiPbFunc> found;
  {
    std::lock_guard<std::mutex> lock(list->mutex);
    // The first pass takes items registered without a back end, the second those of be. If A was
    // registered for be and B for none, the result is B, A whatever their order in the list. A
    // null be ends after the first pass.
    for (int pass = 0; pass < 2; ++pass) {
      _Backend* want = pass == 0 ? nullptr : be;
      if (pass == 1 && !be) break;
      for (const auto& item : list->items) {
        if (item.be != want) continue;
        for (const auto& o : item.oids)
          if (strcasecmp(o.c_str(), oid) == 0) {
            found.push_back(item.fn);
            // One item gives its function once, even if its list repeats the OID.
            break;
          }
      }
    }
  }
  if (found.empty()) return 80;
  auto* out = static_cast<SlapiPbFunc*>(calloc(found.size() + 1, sizeof(SlapiPbFunc)));
  if (!out) return 90;
  for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
  *array = out;
  return 0;
}

// An OID offered by several plug-ins appears once. The strings are copies, so the result stays
// valid after clearExtendedOps.
char** getExtendedOpOids(ExtendedOpList* list) {
  if (!list) return nullptr;
  char** out = nullptr;
  std::lock_guard<std::mutex> lock(list->mutex);
  for (const auto& item : list->items)
    for (const auto& o : item.oids)
      if (!charray_inlist(out, o.c_str())) charray_add(&out, strdup(o.c_str()));
  return out;
}

void clearExtendedOps(ExtendedOpList* list) {
  if (!list) return;
  std::lock_guard<std::mutex> lock(list->mutex);
  // Drops the entries only; the plug-ins they point to are not freed here.
  list->items.clear();
}

}  // extern "C"
