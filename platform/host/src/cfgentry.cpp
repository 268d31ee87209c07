// A host entry from an entry of the configuration file's result chain.
#include <stdlib.h>
#include <string.h>

#include "config/include/cfg_api.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/src/srvutil_internal.h"

extern "C" {

entry* CFGMessage2Entry(CFG* h, CFGMessage* node) {
  if (!h || !node) return nullptr;
  char* dn = cfg_get_dn(h, node);
  if (!dn) return nullptr;
  entry* e = slapi_entry_alloc();
  bool ok = e != nullptr;
  if (ok) {
    slapi_entry_set_dn(e, dn);
    ok = e->e_dn != nullptr;
    // A DN that does not normalise keeps its text as the normal form.
    if (ok && !e->e_ndn) ok = (e->e_ndn = strdup(dn)) != nullptr;
  }
  cfg_memfree(dn);
  void* cursor = nullptr;
  char* name = ok ? cfg_first_attribute(h, node, &cursor) : nullptr;
  while (ok && name) {
    char** values = cfg_get_values(h, node, name);
    for (char** v = values; ok && v && *v; ++v) {
      struct berval bv;
      bv.bv_val = *v;
      bv.bv_len = static_cast<ber_len_t>(strlen(*v));
      struct berval* one[2] = {&bv, nullptr};
      ok = attr_merge(e, name, one, 0, 0, nullptr) == 0;
    }
    cfg_value_free(values);
    cfg_memfree(name);
    name = ok ? cfg_next_attribute(h, node, cursor) : nullptr;
  }
  if (cursor) cfg_ber_free(cursor);
  if (!ok) {
    entry_free(e);
    return nullptr;
  }
  return e;
}

}  // extern "C"
