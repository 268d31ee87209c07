// Modification lists: from entries, copies and release.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/src/srvutil_internal.h"

namespace {

size_t countMods(LDAPMod** arr) {
  size_t n = 0;
  if (arr)
    while (arr[n]) ++n;
  return n;
}

// Frees the modification with its type and values. The LDAP_MOD_BVALUES bit alone decides how the
// values are read, so it must match the way they were stored.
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

// Deep copy in the same value form as the original. The copy belongs to no chain, as mod_next
// stays null. Null means a null argument or no memory.
LDAPMod* duplicateBVMod(const LDAPMod* m) {
  if (!m) return nullptr;
  auto* d = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
  if (!d) return nullptr;
  // Set before anything can fail, so that freeMod picks the right kind of values when it cleans up
  // a partial copy.
  d->mod_op = m->mod_op;
  bool ok = !m->mod_type || (d->mod_type = strdup(m->mod_type)) != nullptr;
  if (m->mod_op & LDAP_MOD_BVALUES) {
    size_t n = 0;
    if (m->mod_bvalues)
      while (m->mod_bvalues[n]) ++n;
    if (ok && m->mod_bvalues) {
      // The zeroed extra slot ends the array, and it also keeps a partly filled one terminated for
      // freeMod.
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

// Null means either a null list or no memory; an empty list gives an array holding only the
// terminator.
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
    // Read before freeMod, which releases the node holding the link.
    LDAPMod* n = chain->mod_next;
    freeMod(chain);
    chain = n;
  }
}

// One add modification per attribute, in list order. The result shares nothing with the entry and
// is released with FreeMods.
LDAPMod** EntryToLDAPMod(const attr* attrs) {
  size_t n = 0;
  for (const attr* a = attrs; a; a = a->a_next) ++n;
  auto** out = static_cast<LDAPMod**>(calloc(n + 1, sizeof(LDAPMod*)));
  size_t i = 0;
  for (const attr* a = attrs; out && a; a = a->a_next, ++i) {
    // A temporary that only borrows the attribute's type and values; duplicateBVMod makes the real
    // copy, and m itself must not go to freeMod.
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

// Returns 1 if type is covered by the requested names. No list, or an empty one, selects
// everything. Each name is tried by plain text first, then as "+", then as another name of the
// same attribute.
int slapi_dse_attr_selected(const char* type, char** attrs) {
  if (!type) return 0;
  if (!attrs || !attrs[0]) return 1;
  // The schema's record of the type, looked up once and only when a name
  // asked for is not the type's own text (cn asked, commonName held).
  const asyntaxinfo* info = nullptr;
  bool looked = false;
  auto record = [&] {
    if (!looked) {
      // The schema is asked for the bare type, so options such as ";lang-en" are cut off first.
      const char* semi = strchr(type, ';');
      info = ldcf_api_attr_get_info(semi ? std::string(type, semi).c_str() : type, 0);
      looked = true;
    }
    return info;
  };
  for (char** a = attrs; *a; ++a) {
    if (strcmp(*a, "*") == 0 || strcasecmp(*a, type) == 0 || srvutil::descriptionSelects(*a, type)) return 1;
    // "+" selects the operational attributes.
    if (strcmp(*a, "+") == 0) {
      // A type the schema does not know is not selected by "+".
      if (record() && info->asi_usage != 0) return 1;
      continue;
    }
    // Another name (or the OID) of the same type: the type's options
    // follow the name asked for.
    const char* wsemi = strchr(*a, ';');
    const size_t wl = wsemi ? static_cast<size_t>(wsemi - *a) : strlen(*a);
    if (!record()) continue;
    // The OID must match exactly, the names ignoring case. Lengths are compared as well, so "c"
    // does not match "cn".
    bool alias = info->asi_oid && strlen(info->asi_oid) == wl && strncmp(info->asi_oid, *a, wl) == 0;
    for (char** n = info->asi_names; !alias && n && *n; ++n)
      alias = strlen(*n) == wl && strncasecmp(*n, *a, wl) == 0;
    if (!alias) continue;
    const char* tsemi = strchr(type, ';');
    // Puts the requested name in front of the type's own options: with "cn" asked and
    // "commonName;lang-en" held, the test runs on "cn;lang-en".
    const std::string respelled = std::string(*a, wl) + (tsemi ? tsemi : "");
    if (srvutil::descriptionSelects(*a, respelled.c_str())) return 1;
  }
  return 0;
}

}  // extern "C"

// Differences and encodings of modification lists.
namespace {

// Appends m (taken over) to the null-terminated *arr. False when out of
// memory (m is then freed).
bool appendMod(LDAPMod*** arr, size_t& n, LDAPMod* m) {
  // n does not count the terminator, hence two more slots: one for m and one for the null. If
  // realloc fails, *arr is still valid and the caller has to free it.
  auto** grown = static_cast<LDAPMod**>(realloc(*arr, (n + 2) * sizeof(LDAPMod*)));
  if (!grown) {
    freeMod(m);
    return false;
  }
  *arr = grown;
  grown[n++] = m;
  grown[n] = nullptr;
  return true;
}

}  // namespace

extern "C" {

// Builds the changes that bring a target in line with e: a replace for each attribute of e, and a
// delete for each name in targetAttrs that e lacks. Values are not compared. With cn and sn in e
// and targets cn and mail, the result is replace cn, replace sn, delete mail.
int diffEntriesToMods(const entry* e, char** targetAttrs, LDAPMod*** out) {
  if (!e || !out) return 89;
  *out = nullptr;
  LDAPMod** arr = nullptr;
  size_t n = 0;
  for (const attr* a = e->e_attrs; a; a = a->a_next) {
    LDAPMod m{};
    m.mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
    m.mod_type = a->a_type;
    m.mod_bvalues = a->a_vals;
    LDAPMod* d = duplicateBVMod(&m);
    // appendMod has freed d if it failed, so only the array is left to release.
    if (!d || !appendMod(&arr, n, d)) {
      FreeMods(arr);
      return SRV_LDAP_NO_MEMORY;
    }
  }
  for (char** t = targetAttrs; t && *t; ++t) {
    if (attr_find(e, *t, 0, nullptr)) continue;
    auto* d = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
    if (!d || !(d->mod_type = strdup(*t))) {
      free(d);
      FreeMods(arr);
      return SRV_LDAP_NO_MEMORY;
    }
    // No values are attached, which in LDAP deletes the whole attribute.
    d->mod_op = LDAP_MOD_DELETE | LDAP_MOD_BVALUES;
    if (!appendMod(&arr, n, d)) {
      FreeMods(arr);
      return SRV_LDAP_NO_MEMORY;
    }
  }
  // With nothing to change, callers still get an array, holding just the null.
  if (!arr) arr = static_cast<LDAPMod**>(calloc(1, sizeof(LDAPMod*)));
  if (!arr) return SRV_LDAP_NO_MEMORY;
  *out = arr;
  return 0;
}

// Encodes the list as DER; a null or empty list gives an empty sequence. A modification without a
// type is refused with 89. On success the caller owns *out.
int createBerFromMods(LDAPMod** mods, BerElement** out) {
  if (!out) return 89;
  *out = nullptr;
  BerElement* ber = ber_alloc_t(1);
  if (!ber) return SRV_LDAP_NO_MEMORY;
  // SEQUENCE OF SEQUENCE { operation, SEQUENCE { type, SET OF value } }
  bool ok = ber_start_seq(ber, 0x30) != -1;
  for (LDAPMod** m = mods; ok && m && *m; ++m) {
    const LDAPMod* mod = *m;
    if (!mod->mod_type) {
      ber_free(ber, 1);
      return 89;
    }
    // LDAP_MOD_BVALUES only describes the memory layout, so it is masked out of the encoded
    // operation.
    ok = ber_start_seq(ber, 0x30) != -1 && ber_put_enum(ber, mod->mod_op & ~LDAP_MOD_BVALUES, 0x0a) != -1 &&
         ber_start_seq(ber, 0x30) != -1 && ber_put_string(ber, mod->mod_type, 0x04) != -1 &&
         ber_start_set(ber, 0x31) != -1;
    if (mod->mod_op & LDAP_MOD_BVALUES) {
      // Values with a length may contain NUL bytes; the string form below ends at the first one.
      for (struct berval** v = mod->mod_bvalues; ok && v && *v; ++v)
        ok = ber_put_ostring(ber, (*v)->bv_val, (*v)->bv_len, 0x04) != -1;
    } else {
      for (char** v = mod->mod_values; ok && v && *v; ++v) ok = ber_put_string(ber, *v, 0x04) != -1;
    }
    // Closes the value set, then the type-and-values sequence, then the modification, in the
    // reverse order of opening.
    ok = ok && ber_put_set(ber) != -1 && ber_put_seq(ber) != -1 && ber_put_seq(ber) != -1;
  }
  ok = ok && ber_put_seq(ber) != -1;
  if (!ok) {
    ber_free(ber, 1);
    return SRV_LDAP_NO_MEMORY;
  }
  *out = ber;
  return 0;
}

}  // extern "C"
