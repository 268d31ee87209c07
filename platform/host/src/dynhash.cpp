// Dynamic hash tables: separate chains that double when the load passes the
// limit. Duplicate keys are allowed; every change reports the bytes it
// allocated (positive) or released (negative) through *bytes.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/src/srvutil_internal.h"

struct dyn_hash_table {
  dyn_hash_node** buckets;
  unsigned long nbuckets;
  long count;
  int caseIgnore;
  int maxLoad;
};

namespace {

unsigned long hashKey(const char* k, int caseIgnore) {
  unsigned long h = 5381;
  for (; *k; ++k) {
    unsigned char c = static_cast<unsigned char>(*k);
    if (caseIgnore && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    h = h * 33 + c;
  }
  return h;
}

bool keyEqual(const dyn_hash_table* h, const char* a, const char* b) {
  return h->caseIgnore ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

void report(long* bytes, long delta) {
  if (bytes) *bytes += delta;
}

void grow(dyn_hash_table* h, long* bytes) {
  unsigned long n = h->nbuckets * 2;
  auto** nb = static_cast<dyn_hash_node**>(calloc(n, sizeof(dyn_hash_node*)));
  if (!nb) return;  // keeps working with longer chains
  for (unsigned long i = 0; i < h->nbuckets; ++i) {
    for (dyn_hash_node* x = h->buckets[i]; x;) {
      dyn_hash_node* next = x->next;
      unsigned long b = hashKey(x->key, h->caseIgnore) % n;
      x->next = nb[b];
      nb[b] = x;
      x = next;
    }
  }
  free(h->buckets);
  report(bytes, static_cast<long>((n - h->nbuckets) * sizeof(dyn_hash_node*)));
  h->buckets = nb;
  h->nbuckets = n;
}

}  // namespace

extern "C" {

int dyn_hash_create_hash_table(dyn_hash_table** out, int caseIgnore, int initSegments,
                               int segmentSize, int maxLoad, long* bytes) {
  if (!out) return -1;
  *out = nullptr;
  auto* h = static_cast<dyn_hash_table*>(calloc(1, sizeof(dyn_hash_table)));
  if (!h) return -1;
  unsigned long n = static_cast<unsigned long>(initSegments > 0 ? initSegments : 1) *
                    static_cast<unsigned long>(segmentSize > 0 ? segmentSize : 16);
  if (n > (1UL << 20)) n = 1UL << 20;
  h->buckets = static_cast<dyn_hash_node**>(calloc(n, sizeof(dyn_hash_node*)));
  if (!h->buckets) {
    free(h);
    return -1;
  }
  h->nbuckets = n;
  h->caseIgnore = caseIgnore;
  // The load hint is the number of nodes per bucket allowed before doubling.
  h->maxLoad = maxLoad > 0 && maxLoad < 64 ? maxLoad : 4;
  report(bytes, static_cast<long>(sizeof(dyn_hash_table) + n * sizeof(dyn_hash_node*)));
  *out = h;
  return 0;
}

int dyn_hash_put(dyn_hash_table* h, dyn_hash_node* node, long* bytes, int) {
  if (!h || !node || !node->key) return -1;
  unsigned long b = hashKey(node->key, h->caseIgnore) % h->nbuckets;
  node->next = h->buckets[b];
  h->buckets[b] = node;
  ++h->count;
  report(bytes, static_cast<long>(sizeof(dyn_hash_node) + strlen(node->key) + 1));
  if (static_cast<unsigned long>(h->count) > h->nbuckets * static_cast<unsigned long>(h->maxLoad))
    grow(h, bytes);
  return 0;
}

dyn_hash_node* dyn_hash_get_bucket(dyn_hash_table* h, const char* key) {
  if (!h || !key) return nullptr;
  return h->buckets[hashKey(key, h->caseIgnore) % h->nbuckets];
}

dyn_hash_node* dyn_hash_find(dyn_hash_table* h, const char* key) {
  for (dyn_hash_node* x = dyn_hash_get_bucket(h, key); x; x = x->next)
    if (keyEqual(h, x->key, key)) return x;
  return nullptr;
}

int dyn_hash_delete(dyn_hash_table* h, const char* key, dyn_hash_node* node, long* bytes,
                    dyn_hash_free_fn freecb) {
  if (!h || (!key && !node)) return -1;
  const char* k = key ? key : node->key;
  unsigned long b = hashKey(k, h->caseIgnore) % h->nbuckets;
  for (dyn_hash_node** p = &h->buckets[b]; *p; p = &(*p)->next) {
    dyn_hash_node* x = *p;
    if (node ? x == node : keyEqual(h, x->key, k)) {
      *p = x->next;
      --h->count;
      report(bytes, -static_cast<long>(sizeof(dyn_hash_node) + strlen(x->key) + 1));
      x->next = nullptr;
      if (freecb) freecb(x);
      return 0;
    }
  }
  return -1;
}

int dyn_hash_flush(dyn_hash_table* h, long* bytes, dyn_hash_free_fn freecb) {
  if (!h) return -1;
  for (unsigned long i = 0; i < h->nbuckets; ++i) {
    while (dyn_hash_node* x = h->buckets[i]) {
      h->buckets[i] = x->next;
      report(bytes, -static_cast<long>(sizeof(dyn_hash_node) + strlen(x->key) + 1));
      x->next = nullptr;
      if (freecb) freecb(x);
    }
  }
  h->count = 0;
  return 0;
}

void dyn_hash_destroy_hash_table(dyn_hash_table* h, long* bytes, dyn_hash_free_fn freecb) {
  if (!h) return;
  dyn_hash_flush(h, bytes, freecb);
  report(bytes, -static_cast<long>(sizeof(dyn_hash_table) + h->nbuckets * sizeof(dyn_hash_node*)));
  free(h->buckets);
  free(h);
}

long dyn_hash_node_count(dyn_hash_table* h) { return h ? h->count : 0; }

long dyn_hash_bucket_length(dyn_hash_table* h, const char* key) {
  long n = 0;
  for (dyn_hash_node* x = dyn_hash_get_bucket(h, key); x; x = x->next) ++n;
  return n;
}

void dyn_hash_iterator_init(dyn_hash_table* h, dyn_hash_iterator* it) {
  if (!it) return;
  it->table = h;
  it->bucket = 0;
  it->node = nullptr;
}

dyn_hash_node* dyn_hash_iterator_get_next(dyn_hash_iterator* it) {
  if (!it || !it->table) return nullptr;
  if (it->node && it->node->next) return it->node = it->node->next;
  unsigned long start = it->node ? it->bucket + 1 : it->bucket;
  for (unsigned long b = start; b < it->table->nbuckets; ++b) {
    if (it->table->buckets[b]) {
      it->bucket = b;
      return it->node = it->table->buckets[b];
    }
  }
  it->bucket = it->table->nbuckets;
  it->node = nullptr;
  return nullptr;
}

dyn_hash_node* dyn_hash_iterator_get_first(dyn_hash_iterator* it) {
  if (!it) return nullptr;
  it->bucket = 0;
  it->node = nullptr;
  return dyn_hash_iterator_get_next(it);
}

}  // extern "C"
