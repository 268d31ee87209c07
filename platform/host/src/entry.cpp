// Entries and attributes: life cycle, look-up, merging and deletion.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/src/srvutil_internal.h"

using srvutil::bvDup;
using srvutil::bvFree;

namespace {

void freeAttr(attr* a) {
  if (!a) return;
  free(a->a_type);
  if (a->a_vals) {
    for (struct berval** v = a->a_vals; *v; ++v) bvFree(*v);
    free(a->a_vals);
  }
  if (a->a_nvals) avl_free(a->a_nvals, reinterpret_cast<AVL_FREE>(srvutil::bvFree));
  free(a);
}

int syntaxOf(const char* type, asyntaxinfo* info) {
  if (info) return static_cast<int>(info->asi_syntax);
  asyntaxinfo* i = srvutil::attrInfo(type);
  return i ? static_cast<int>(i->asi_syntax) : SYNTAX_CIS;
}

size_t valueCount(const attr* a) {
  size_t n = 0;
  if (a->a_vals)
    while (a->a_vals[n]) ++n;
  return n;
}

}  // namespace

extern "C" {

entry* slapi_entry_alloc(void) { return static_cast<entry*>(calloc(1, sizeof(entry))); }

void entry_free(entry* e) {
  if (!e) return;
  free(e->e_dn);
  free(e->e_ndn);
  if (e->e_flags & ENTRY_FLAG_PACKED) {
    // Only the normalised values were allocated on their own.
    for (attr* a = e->e_attrs; a; a = a->a_next)
      if (a->a_nvals) avl_free(a->a_nvals, reinterpret_cast<AVL_FREE>(srvutil::bvFree));
    free(e->e_attrs);
  } else {
    for (attr* a = e->e_attrs; a;) {
      attr* n = a->a_next;
      freeAttr(a);
      a = n;
    }
  }
  free(e->e_checksum);
  free(e->e_op_checksum);
  for (int i = 0; i < 4; ++i)
    if (e->e_saved_pw[i]) {
      for (struct berval** v = e->e_saved_pw[i]; *v; ++v) bvFree(*v);
      free(e->e_saved_pw[i]);
    }
  free(e);
}

void slapi_entry_free(entry* e) { entry_free(e); }

int entry_unpack(entry* e) {
  if (!e || !(e->e_flags & ENTRY_FLAG_PACKED)) return 0;
  attr* head = nullptr;
  attr** tail = &head;
  bool ok = true;
  for (const attr* a = e->e_attrs; a && ok; a = a->a_next) {
    auto* c = static_cast<attr*>(calloc(1, sizeof(attr)));
    if (!c) {
      ok = false;
      break;
    }
    *tail = c;
    tail = &c->a_next;
    c->a_syntax = a->a_syntax;
    c->a_info = a->a_info;
    size_t n = valueCount(a);
    if (!(c->a_type = strdup(a->a_type)) ||
        (a->a_vals && !(c->a_vals = static_cast<struct berval**>(calloc(n + 1, sizeof(struct berval*)))))) {
      ok = false;
      break;
    }
    for (size_t i = 0; i < n && ok; ++i)
      ok = (c->a_vals[i] = bvDup(a->a_vals[i]->bv_val, a->a_vals[i]->bv_len)) != nullptr;
  }
  if (!ok) {
    for (attr* a = head; a;) {
      attr* n = a->a_next;
      freeAttr(a);
      a = n;
    }
    return -1;
  }
  // The normalised values move over as they are.
  attr* c = head;
  for (attr* a = e->e_attrs; a; a = a->a_next, c = c->a_next) {
    c->a_nvals = a->a_nvals;
    a->a_nvals = nullptr;
  }
  free(e->e_attrs);
  e->e_attrs = head;
  e->e_flags = static_cast<unsigned char>(e->e_flags & ~ENTRY_FLAG_PACKED);
  return 0;
}

entry* slapi_entry_dup(const entry* e) {
  if (!e) return nullptr;
  entry* d = slapi_entry_alloc();
  if (!d) return nullptr;
  d->e_id = e->e_id;
  d->e_flags = static_cast<unsigned char>(e->e_flags & ~(ENTRY_FLAG_CACHED | ENTRY_FLAG_PACKED));
  d->e_peid = e->e_peid;
  d->e_subordinates = e->e_subordinates;
  memcpy(d->e_create_ts, e->e_create_ts, ENTRY_STAMP_LEN);
  memcpy(d->e_modify_ts, e->e_modify_ts, ENTRY_STAMP_LEN);
  d->e_classification = e->e_classification;
  bool ok = true;
  if (e->e_dn && !(d->e_dn = strdup(e->e_dn))) ok = false;
  if (e->e_ndn && !(d->e_ndn = strdup(e->e_ndn))) ok = false;
  for (const attr* a = e->e_attrs; a && ok; a = a->a_next)
    if (attr_merge(d, a->a_type, a->a_vals, 0, 0, a->a_info) != 0) ok = false;
  if (!ok) {
    entry_free(d);
    return nullptr;
  }
  return d;
}

void slapi_entry_set_dn(entry* e, const char* dn) {
  if (!e) return;
  free(e->e_dn);
  free(e->e_ndn);
  e->e_dn = dn ? strdup(dn) : nullptr;
  e->e_ndn = dn ? slapi_dn_normalize_v3(dn) : nullptr;
}

void slapi_entry_set_dn_as_given(entry* e, const char* dn) {
  if (!e) return;
  free(e->e_dn);
  free(e->e_ndn);
  e->e_dn = dn ? strdup(dn) : nullptr;
  e->e_ndn = nullptr;
}

char* slapi_entry_get_dn(const entry* e) { return e ? e->e_dn : nullptr; }

const char* slapi_entry_get_ndn(entry* e) {
  if (!e) return nullptr;
  if (!e->e_ndn && e->e_dn) e->e_ndn = slapi_dn_normalize_v3(e->e_dn);
  return e->e_ndn;
}

void attr_normalize(char* type) {
  if (!type) return;
  for (char* p = type; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
}

attr* attr_find(const entry* e, const char* type, int, asyntaxinfo*) {
  if (!e || !type) return nullptr;
  for (attr* a = e->e_attrs; a; a = a->a_next)
    if (strcasecmp(a->a_type, type) == 0) return a;
  return nullptr;
}

int slapi_entry_attr_find(const entry* e, const char* type, attr** a) {
  attr* f = attr_find(e, type, 0, nullptr);
  if (a) *a = f;
  return f ? 0 : -1;
}

int slapi_attr_get_values(const attr* a, struct berval*** vals) {
  if (!a || !vals) return -1;
  *vals = a->a_vals;
  return 0;
}

int attr_merge(entry* e, const char* type, struct berval** vals, int skipdup, int normalize,
               asyntaxinfo* info) {
  if (!e || !type || !*type || entry_unpack(e) != 0) return -1;
  attr* a = attr_find(e, type, 0, nullptr);
  if (!a) {
    a = static_cast<attr*>(calloc(1, sizeof(attr)));
    if (!a || !(a->a_type = strdup(type))) {
      free(a);
      return -1;
    }
    a->a_info = info ? info : srvutil::attrInfo(type);
    a->a_syntax = syntaxOf(type, a->a_info);
    attr** tail = &e->e_attrs;
    while (*tail) tail = &(*tail)->a_next;
    *tail = a;
  }
  if (!vals) return 0;
  size_t have = valueCount(a), add = 0;
  while (vals[add]) ++add;
  auto* grown =
      static_cast<struct berval**>(realloc(a->a_vals, (have + add + 1) * sizeof(struct berval*)));
  if (!grown) return -1;
  a->a_vals = grown;
  a->a_vals[have] = nullptr;
  // Duplicates are tested exactly unless asked to compare normalised forms.
  int syntax = normalize ? a->a_syntax : SYNTAX_BIN;
  for (size_t i = 0; i < add; ++i) {
    if (skipdup && value_find(a, vals[i], syntax, 3) == 0) continue;
    struct berval* c = bvDup(vals[i]->bv_val, vals[i]->bv_len);
    if (!c) return -1;
    a->a_vals[have++] = c;
    a->a_vals[have] = nullptr;
  }
  return 0;
}

int slapi_entry_attr_merge(entry* e, const char* type, struct berval** vals) {
  return attr_merge(e, type, vals, 0, 0, nullptr);
}

int attr_delete(entry* e, const char* type, int) {
  if (!e || !type || entry_unpack(e) != 0) return -1;
  for (attr** p = &e->e_attrs; *p; p = &(*p)->a_next) {
    if (strcasecmp((*p)->a_type, type) == 0) {
      attr* gone = *p;
      *p = gone->a_next;
      freeAttr(gone);
      return 0;
    }
  }
  return 1;
}

int delete_values_from_entry(entry* e, const LDAPMod* mod) {
  if (!e || !mod || !mod->mod_type) return -1;
  if (entry_unpack(e) != 0) return SRV_LDAP_NO_MEMORY;
  attr* a = attr_find(e, mod->mod_type, 0, nullptr);
  if (!a) return SRV_LDAP_NO_SUCH_ATTRIBUTE;
  bool binary = (mod->mod_op & LDAP_MOD_BVALUES) != 0;
  size_t nmod = 0;
  if (binary ? mod->mod_bvalues != nullptr : mod->mod_values != nullptr)
    while (binary ? mod->mod_bvalues[nmod] != nullptr : mod->mod_values[nmod] != nullptr) ++nmod;
  if (nmod == 0) {
    attr_delete(e, mod->mod_type, 0);
    return 0;
  }
  // The i-th value of the modification, text or binary.
  auto modValue = [&](size_t i) {
    struct berval bv;
    if (binary) {
      bv = *mod->mod_bvalues[i];
    } else {
      bv.bv_val = mod->mod_values[i];
      bv.bv_len = static_cast<ber_len_t>(strlen(mod->mod_values[i]));
    }
    return bv;
  };
  // Every value must be present before any is removed.
  for (size_t i = 0; i < nmod; ++i) {
    struct berval bv = modValue(i);
    if (value_find(a, &bv, a->a_syntax, 3) != 0) return SRV_LDAP_NO_SUCH_ATTRIBUTE;
  }
  for (size_t i = 0; i < nmod; ++i) {
    struct berval bv = modValue(i);
    size_t n = valueCount(a);
    for (size_t j = 0; j < n; ++j) {
      if (value_cmp(a->a_vals[j], &bv, a->a_syntax, 3) == 0) {
        bvFree(a->a_vals[j]);
        memmove(&a->a_vals[j], &a->a_vals[j + 1], (n - j) * sizeof(struct berval*));
        break;
      }
    }
  }
  if (valueCount(a) == 0) attr_delete(e, mod->mod_type, 0);
  return 0;
}

int flatattr_apply(const entry* e, flatattr_fn fn, void* arg) {
  if (!e || !fn) return -1;
  for (const attr* a = e->e_attrs; a; a = a->a_next) {
    if (!a->a_vals) continue;
    for (struct berval** v = a->a_vals; *v; ++v) {
      int rc = fn(a->a_type, *v, arg);
      if (rc == AVL_NOMORE) return 0;
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int attr_syntax_for_filter(const char* type) {
  if (!type) return 0;
  if (!srvutil::schemaLoaded()) return SYNTAX_CIS;
  // Options (";binary", ";lang-xx") do not change the syntax.
  std::string base(type);
  size_t semi = base.find(';');
  if (semi != std::string::npos) base.resize(semi);
  asyntaxinfo* i = srvutil::attrInfo(base.c_str());
  return i ? static_cast<int>(i->asi_syntax) : 0;
}

}  // extern "C"

extern "C" {

int attr_merge_fast(entry* e, const char* type, struct berval** vals, int index, int nvals,
                    int* count, int* cap, asyntaxinfo* info) {
  if (!e || !type || !*type || !count || !cap || nvals < 0 || index < 0) return -1;
  if (!vals && nvals > 0) return -1;
  if (entry_unpack(e) != 0) return -1;
  attr* a = attr_find(e, type, 0, nullptr);
  if (!a || index == 0) {
    // A new attribute restarts the caller's counters from what it holds.
    if (a) {
      *count = static_cast<int>(valueCount(a));
      *cap = *count;
    } else {
      if (attr_merge(e, type, nullptr, 0, 0, info) != 0) return -1;
      a = attr_find(e, type, 0, nullptr);
      *count = 0;
      *cap = 0;
    }
  }
  if (static_cast<size_t>(*count) != valueCount(a)) return -1;  // counters out of step
  if (*count + nvals + 1 > *cap) {
    int want = *cap ? *cap : 4;
    while (want < *count + nvals + 1) want *= 2;
    auto* grown = static_cast<struct berval**>(realloc(a->a_vals, want * sizeof(struct berval*)));
    if (!grown) return -1;
    a->a_vals = grown;
    a->a_vals[*count] = nullptr;
    *cap = want;
  }
  for (int i = 0; i < nvals; ++i) {
    struct berval* c = bvDup(vals[i]->bv_val, vals[i]->bv_len);
    if (!c) return -1;
    a->a_vals[(*count)++] = c;
    a->a_vals[*count] = nullptr;
  }
  return 0;
}

static int bvBytesCmp(const void* x, const void* y) {
  auto* a = static_cast<const struct berval*>(x);
  auto* b = static_cast<const struct berval*>(y);
  size_t n = a->bv_len < b->bv_len ? a->bv_len : b->bv_len;
  int r = n ? memcmp(a->bv_val, b->bv_val, n) : 0;
  if (r) return r;
  return a->bv_len < b->bv_len ? -1 : (a->bv_len > b->bv_len ? 1 : 0);
}

int create_normalized_values(attr* a) {
  if (!a) return -1;
  if (a->a_nvals) {
    avl_free(a->a_nvals, reinterpret_cast<AVL_FREE>(srvutil::bvFree));
    a->a_nvals = nullptr;
  }
  for (struct berval** v = a->a_vals; v && *v; ++v) {
    std::string n;
    if (!srvutil::normalizedValue((*v)->bv_val, (*v)->bv_len, a->a_syntax, n))
      n.assign((*v)->bv_val, (*v)->bv_len);  // an invalid value stays as given
    struct berval* c = bvDup(n.data(), n.size());
    if (!c) return SRV_LDAP_NO_MEMORY;
    int rc = avl_insert(&a->a_nvals, c, bvBytesCmp, avl_dup_error);
    if (rc != 0) bvFree(c);  // the same normal form twice: kept once
  }
  return 0;
}

}  // extern "C"
