// Modification lists: from entries, copies and release.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/srv_mods.h"
#include "platform/host/src/srvutil_internal.h"

namespace {

size_t countMods(LDAPMod** arr) {
  size_t n = 0;
  if (arr)
    while (arr[n]) ++n;
  return n;
}

void freeMod(LDAPMod* m) {
  if (!m) return;
  free(m->mod_type);
  if (m->mod_op & LDAP_MOD_BVALUES) {
    if (m->mod_bvalues)
      for (struct berval** v = m->mod_bvalues; *v; ++v) srvutil::bvFree(*v);
    free(m->mod_bvalues);
  } else {
    charray_free(m->mod_values);
  }
  free(m);
}

}  // namespace

extern "C" {

LDAPMod* duplicateBVMod(const LDAPMod* m) {
  if (!m) return nullptr;
  auto* d = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
  if (!d) return nullptr;
  d->mod_op = m->mod_op;
  bool ok = !m->mod_type || (d->mod_type = strdup(m->mod_type)) != nullptr;
  if (m->mod_op & LDAP_MOD_BVALUES) {
    size_t n = 0;
    if (m->mod_bvalues)
      while (m->mod_bvalues[n]) ++n;
    if (ok && m->mod_bvalues) {
      d->mod_bvalues = static_cast<struct berval**>(calloc(n + 1, sizeof(struct berval*)));
      ok = d->mod_bvalues != nullptr;
      for (size_t i = 0; ok && i < n; ++i)
        ok = (d->mod_bvalues[i] =
                  srvutil::bvDup(m->mod_bvalues[i]->bv_val, m->mod_bvalues[i]->bv_len)) != nullptr;
    }
  } else if (ok && m->mod_values) {
    ok = (d->mod_values = charray_dup(m->mod_values)) != nullptr;
  }
  if (!ok) {
    freeMod(d);
    return nullptr;
  }
  return d;
}

LDAPMod** DuplicateMods(LDAPMod** arr, int) {
  if (!arr) return nullptr;
  size_t n = countMods(arr);
  auto** out = static_cast<LDAPMod**>(calloc(n + 1, sizeof(LDAPMod*)));
  for (size_t i = 0; out && i < n; ++i) {
    out[i] = duplicateBVMod(arr[i]);
    if (!out[i]) {
      FreeMods(out);
      return nullptr;
    }
  }
  return out;
}

void FreeMods(LDAPMod** arr) {
  if (!arr) return;
  for (LDAPMod** m = arr; *m; ++m) freeMod(*m);
  free(arr);
}

void free_ldmarr(LDAPMod** arr) { FreeMods(arr); }

void free_ldmll(LDAPMod* chain) {
  while (chain) {
    LDAPMod* n = chain->mod_next;
    freeMod(chain);
    chain = n;
  }
}

LDAPMod** EntryToLDAPMod(const attr* attrs) {
  size_t n = 0;
  for (const attr* a = attrs; a; a = a->a_next) ++n;
  auto** out = static_cast<LDAPMod**>(calloc(n + 1, sizeof(LDAPMod*)));
  size_t i = 0;
  for (const attr* a = attrs; out && a; a = a->a_next, ++i) {
    LDAPMod m{};
    m.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
    m.mod_type = a->a_type;
    m.mod_bvalues = a->a_vals;
    out[i] = duplicateBVMod(&m);
    if (!out[i]) {
      FreeMods(out);
      return nullptr;
    }
  }
  return out;
}

int slapi_dse_attr_selected(const char* type, char** attrs) {
  if (!type) return 0;
  if (!attrs || !attrs[0]) return 1;
  for (char** a = attrs; *a; ++a)
    if (strcmp(*a, "*") == 0 || strcasecmp(*a, type) == 0) return 1;
  return 0;
}

}  // extern "C"
