// Routing to back ends by suffix, the thread's current back end, and the
// change-log back ends of suffixes.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"

namespace {

// Suffixes may be configured in any form; routing compares normal forms.
bool suffix_matches(const char* suffix, const char* ndn, size_t* depth) {
  return dn_issuffix_configured(ndn, suffix, depth) != 0;
}

// One registered change-log suffix. ndn holds the normalized form, so differently written DNs find
// the same entry.
struct ClSuffix {
  std::string ndn;
  _Backend* be;
};
// Guards g_cl_suffixes for lookups as well as changes.
std::mutex g_cl_mutex;
std::vector<ClSuffix> g_cl_suffixes;

}  // namespace

extern "C" {

// Expects a normalized DN. The deepest matching suffix wins: for "cn=a,ou=b,o=c", "ou=b,o=c" beats
// "o=c". At equal depth the back end earlier in the list stays.
_Backend* select_backend_opt(const char* ndn) {
  if (!ndn) return nullptr;
  _Backend* best = nullptr;
  size_t bestDepth = 0;
  for (_Backend* be = g_backends; be; be = be->be_next) {
    for (char** s = be->be_suffix; s && *s; ++s) {
      size_t depth = 0;
      if (suffix_matches(*s, ndn, &depth) && (!best || depth > bestDepth)) {
        best = be;
        bestDepth = depth;
      }
    }
  }
  return best;
}

_Backend* select_backend(const char* dn) {
  char* ndn = slapi_dn_normalize_v3(dn);
  if (!ndn) return nullptr;
  _Backend* be = select_backend_opt(ndn);
  free(ndn);
  return be;
}

// Tests for equality with a suffix, not for lying below it. The suffixes are normalized here, but
// ndn must already be.
int be_issuffix_norm(_Backend* be, const char* ndn) {
  if (!be || !ndn) return 0;
  for (char** s = be->be_suffix; s && *s; ++s) {
    char* ns = slapi_dn_normalize_v3(*s);
    bool same = ns && strcmp(ns, ndn) == 0;
    free(ns);
    if (same) return 1;
  }
  return 0;
}

int slapi_set_thread_backend(_Backend* be) {
  // The key's value is a record whose first word is the back end; a record
  // a plug-in set on this thread is used as it is.
  thread_local _Backend* own[2] = {nullptr, nullptr};
  svrthread_key_init();
  auto** rec = static_cast<_Backend**>(pthread_getspecific(svrthread_key));
  if (!rec) {
    // The array is thread-local, so the address stored under the key stays valid while the thread
    // runs and is reused by later calls.
    rec = own;
    if (pthread_setspecific(svrthread_key, rec) != 0) return 1;
  }
  rec[0] = be;
  return 0;
}

_Backend* slapi_get_thread_backend(void) {
  svrthread_key_init();
  auto** rec = static_cast<_Backend**>(pthread_getspecific(svrthread_key));
  return rec ? rec[0] : nullptr;
}

// Null means a missing or unusable suffix as well as one that isn't registered.
_Backend* slapi_cl_get_be(const char* suffix) {
  char* ndn = suffix ? slapi_dn_normalize_v3(suffix) : nullptr;
  if (!ndn) return nullptr;
  _Backend* be = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_cl_mutex);
    for (const auto& c : g_cl_suffixes)
      if (c.ndn == ndn) be = c.be;
  }
  free(ndn);
  return be;
}

// Adds or replaces the suffix's entry; a null back end removes it, and removing an unknown suffix
// still returns 0.
int slapi_register_changelog_suffix(const char* suffix, _Backend* be) {
  if (!suffix) return 89;
  char* ndn = slapi_dn_normalize_v3(suffix);
  if (!ndn) return 89;
  std::lock_guard<std::mutex> lock(g_cl_mutex);
  for (auto it = g_cl_suffixes.begin(); it != g_cl_suffixes.end(); ++it)
    if (it->ndn == ndn) {
      if (be)
        it->be = be;
      else
        g_cl_suffixes.erase(it);
      free(ndn);
      return 0;
    }
  if (!be) {
    free(ndn);
    return 0;
  }
  // Copying the text or growing the vector can throw. Catching it here frees ndn and keeps the
  // exception from leaving a C function.
  try {
    g_cl_suffixes.push_back({ndn, be});
  } catch (...) {
    free(ndn);
    return 90;
  }
  free(ndn);
  return 0;
}

// The list and its texts are copies for the caller to free; without registered suffixes it is
// null.
char** slapi_get_changelog_suffixes(void) {
  char** out = nullptr;
  std::lock_guard<std::mutex> lock(g_cl_mutex);
  for (const auto& c : g_cl_suffixes) charray_add(&out, strdup(c.ndn.c_str()));
  return out;
}

}  // extern "C"
