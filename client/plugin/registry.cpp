// registry.cpp - the process-wide registry of client plug-ins, keyed by
// plug-in type and mechanism: loading a plug-in library, calling its
// initialisation function, keeping what it offers, and telling callers
// what is registered. Registration is serialised by the library's SASL
// parameter-block lock; the list itself is also guarded by a short lock of
// its own, so that look-ups may run while another thread registers.
//
// Each entry's functions are resolved in that entry's own library handle:
// with several plug-in libraries loaded, a plug-in's initialisation is
// never looked for in whichever library happened to be loaded last.
#include "client/plugin/plugin_internal.h"

#include "client/common/debug.h"
#include "client/include/ldap_locks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

using namespace dirclient;

namespace {

constexpr char kDefaultInit[] = "ldap_plugin_init";
constexpr int kQueryLimit = 64;

LinkList gpt_table = {nullptr, nullptr};
std::mutex gptListLock;
// Libraries whose code has run but that no entry holds (a failed
// initialisation, a second registration of a key): they stay loaded, as
// registered ones do, since their code may still be referred to.
LinkList keptLibs = {nullptr, nullptr};

void keepLoaded(LDAPLibHandle *lib) {
  auto *n = static_cast<LinkNode *>(std::calloc(1, sizeof(LinkNode)));
  if (!n)
    return;
  n->data = lib;
  ldap_link_attach(&keptLibs, n);
}

bool same(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

char *copyOrNull(const char *s, bool *failed) {
  if (!s)
    return nullptr;
  char *c = strdup(s);
  if (!c)
    *failed = true;
  return c;
}

void freeEntryTexts(GptEntry *e) {
  std::free(e->type);
  std::free(e->mechanism);
  std::free(e->path);
  std::free(e->init_name);
  std::free(e->params);
}

// Calls the plug-in's initialisation with a new block that holds its type;
// *bind gets what it stored under key 301 (null when nothing). 0, 1 when
// the block could not be filled, 90, 195.
int callInit(LDAP_PLUGIN_FUNC init, const char *type, LDAP_PLUGIN_FUNC *bind) {
  LDAPPluginPBlock *pb = ldap_plugin_pblock_new();
  if (!pb)
    return 90;
  int rc = 0;
  if (ldap_plugin_pblock_set(pb, LDAP_PLUGIN_TYPE, const_cast<char *>(type)) != 0) {
    rc = 1;
  } else if (init(pb) != 0) {
    CL_DEBUG(kLevelError, "ldap_register_plugin_direct: plug-in initialisation failed\n");
    rc = 195;
  } else if (bind) {
    void *fn = nullptr;
    rc = ldap_plugin_pblock_get(pb, LDAP_PLUGIN_SASL_BIND_S_FN, &fn);
    *bind = reinterpret_cast<LDAP_PLUGIN_FUNC>(fn);
  }
  ldap_plugin_pblock_destroy(pb);
  return rc;
}

int registerLocked(const LDAPPluginInfo *info, int isPublic) {
  GptKey key{info->lpi_type, info->lpi_mechanism};
  const char *initName = info->lpi_init ? info->lpi_init : kDefaultInit;
  if (!isPublic) {
    if (GptEntry *e = ldap_gpt_get(&key)) {
      // Registered already: initialise that plug-in again, in its library.
      if (!e->init)
        return 194;
      return callInit(e->init, info->lpi_type, nullptr);
    }
  }
  LDAPLibHandle *lib = nullptr;
  int rc = ldap_load_plugin(info->lpi_path, &lib);
  if (rc != 0)
    return rc;
  auto init = reinterpret_cast<LDAP_PLUGIN_FUNC>(ldapGetSymAddress(lib, initName));
  if (!init) {
    CL_DEBUG(kLevelError, "ldap_register_plugin_direct: %s not found in %s\n", initName,
             info->lpi_path);
    ldapUnloadLib(lib);
    return 194;
  }
  LDAP_PLUGIN_FUNC bind = nullptr;
  if ((rc = callInit(init, info->lpi_type, &bind)) != 0) {
    keepLoaded(lib);
    return rc;
  }
  auto *e = static_cast<GptEntry *>(std::calloc(1, sizeof(GptEntry)));
  if (!e) {
    keepLoaded(lib);
    return 90;
  }
  bool failed = false;
  e->type = copyOrNull(info->lpi_type, &failed);
  e->mechanism = copyOrNull(info->lpi_mechanism, &failed);
  e->path = copyOrNull(info->lpi_path, &failed);
  e->init_name = copyOrNull(info->lpi_init, &failed);
  e->params = copyOrNull(info->lpi_params, &failed);
  if (failed) {
    freeEntryTexts(e);
    std::free(e);
    keepLoaded(lib);
    return 90;
  }
  e->bind = bind;
  e->init = init;
  e->lib = lib;
  e->node.data = e;
  if (ldap_gpt_set(e) != 0 || ldap_gpt_get(&key) != e) {
    // The key was registered first by another entry: that one stays.
    freeEntryTexts(e);
    std::free(e);
    keepLoaded(lib);
  }
  return 0;
}

} // namespace

extern "C" {

int ldap_gpt_eval(const LinkNode *node, const void *key) {
  const auto *e = reinterpret_cast<const GptEntry *>(node);
  const auto *k = static_cast<const GptKey *>(key);
  return same(e->type, k->type) && same(e->mechanism, k->mechanism);
}

GptEntry *ldap_gpt_get(const GptKey *key) {
  if (!key)
    return nullptr;
  std::lock_guard<std::mutex> g(gptListLock);
  LinkNode *found = nullptr;
  ldap_link_get(ldap_gpt_eval, &gpt_table, key, &found);
  return reinterpret_cast<GptEntry *>(found);
}

int ldap_is_plugin_registered(const GptKey *key) { return ldap_gpt_get(key) ? 1 : 0; }

int ldap_gpt_set(GptEntry *entry) {
  std::lock_guard<std::mutex> g(gptListLock);
  GptKey key{entry->type, entry->mechanism};
  LinkNode *found = nullptr;
  if (ldap_link_get(ldap_gpt_eval, &gpt_table, &key, &found) != 0)
    ldap_link_attach(&gpt_table, &entry->node);
  return 0;
}

int ldap_load_plugin(const char *path, LDAPLibHandle **lib) {
  *lib = nullptr;
  if (!path)
    return 193;
  // The extension of the file name is replaced; a dot in a directory name
  // is no extension.
  const char *slash = std::strrchr(path, '/');
  const char *dot = std::strrchr(path, '.');
  char *name = (dot && (!slash || dot > slash)) ? ldap_change_extension(path, '.', "so")
                                                : ldap_change_extension(path, 0, ".so");
  if (!name)
    return 90;
  *lib = ldapLoadLib(name, 0);
  CL_DEBUG(kLevelTrace, "ldap_load_plugin: %s %s\n", name, *lib ? "loaded" : "not loaded");
  std::free(name);
  return *lib ? 0 : 193;
}

int ldap_register_plugin_direct(const LDAPPluginInfo *info, int isPublic) {
  if (!info || !info->lpi_type || !info->lpi_mechanism || !info->lpi_path)
    return 89;
  ldap_read_conf_file(&conf_file); // its result does not stop the registration
  if (ldap_lock_sasl_pb_mutex() != 0)
    return 129;
  int rc = registerLocked(info, isPublic);
  ldap_unlock_sasl_pb_mutex();
  return rc;
}

int ldap_register_plugin(const LDAPPluginInfo *info) { return ldap_register_plugin_direct(info, 1); }

int ldap_query_plugin(LDAPPluginInfo ***list) {
  if (!list)
    return 89;
  *list = nullptr;
  if (ldap_lock_sasl_pb_mutex() != 0)
    return 129;
  int rc = 0;
  std::unique_lock<std::mutex> g(gptListLock);
  int n = ldap_link_count(&gpt_table);
  if (n >= kQueryLimit) {
    rc = 89;
  } else if (n > 0) {
    auto **out = static_cast<LDAPPluginInfo **>(std::calloc(n + 1, sizeof(LDAPPluginInfo *)));
    if (!out)
      rc = 90;
    int i = 0;
    for (LinkNode *p = gpt_table.first; out && p && rc == 0; p = p->next, ++i) {
      const auto *e = reinterpret_cast<const GptEntry *>(p);
      auto *r = static_cast<LDAPPluginInfo *>(std::calloc(1, sizeof(LDAPPluginInfo)));
      if (!r) {
        rc = 90;
        break;
      }
      out[i] = r;
      bool failed = false;
      r->lpi_type = copyOrNull(e->type, &failed);
      r->lpi_mechanism = copyOrNull(e->mechanism, &failed);
      r->lpi_path = copyOrNull(e->path, &failed);
      r->lpi_init = copyOrNull(e->init_name, &failed);
      r->lpi_params = copyOrNull(e->params, &failed);
      if (failed)
        rc = 90;
    }
    *list = out; // on 90, what was built so far
  }
  g.unlock();
  ldap_unlock_sasl_pb_mutex();
  return rc;
}

int ldap_free_query_plugin(LDAPPluginInfo ***list) {
  if (!list || !*list)
    return 0;
  if (ldap_lock_sasl_pb_mutex() != 0)
    return 129;
  for (LDAPPluginInfo **p = *list; *p; ++p) {
    std::free((*p)->lpi_type);
    std::free((*p)->lpi_mechanism);
    std::free((*p)->lpi_path);
    std::free((*p)->lpi_init);
    std::free((*p)->lpi_params);
    std::free(*p);
  }
  std::free(*list);
  *list = nullptr;
  ldap_unlock_sasl_pb_mutex();
  return 0;
}

} // extern "C"

namespace dirclient {

int ensurePluginRegistered(const char *type, const char *mechanism) {
  GptKey key{type, mechanism};
  if (ldap_is_plugin_registered(&key))
    return 0;
  LDAPPluginInfo info{};
  if (!confEntryInfo(type, mechanism, &info))
    return 12;
  return ldap_register_plugin_direct(&info, 0);
}

} // namespace dirclient
