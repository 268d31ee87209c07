// DNs given more than once. The parent-DN tree holds parents and
// suffixes only, so a leaf entry given twice would get two rows with one
// DN: the first pass keeps a 64-bit hash of every DN (eight bytes an
// entry), the hashes seen twice are kept after it, and the second pass
// remembers the DNs of those alone, refusing the second entry.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"

namespace {

struct Dups {
  std::vector<uint64_t> hashes;
  std::unordered_set<uint64_t> twice;
  std::unordered_set<std::string> parsed;
};

uint64_t hashOf(const char* s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    h ^= *p;
    h *= 1099511628211ull;
  }
  return h;
}

Dups* dups(bulk_info* b, bool make) {
  if (!b->dn_dups && make) {
    b->dn_dups = new (std::nothrow) Dups();
    if (!b->dn_dups) mi_no_memory();
  }
  return static_cast<Dups*>(b->dn_dups);
}

}  // namespace

void mi_dups_add(bulk_info* b, const char* ndn) {
  Dups* d = dups(b, true);
  try {
    d->hashes.push_back(hashOf(ndn));
  } catch (const std::bad_alloc&) {
    mi_no_memory();
  }
}

void mi_dups_settle(bulk_info* b) {
  Dups* d = dups(b, true);
  std::sort(d->hashes.begin(), d->hashes.end());
  for (size_t i = 1; i < d->hashes.size(); ++i)
    if (d->hashes[i] == d->hashes[i - 1]) d->twice.insert(d->hashes[i]);
  std::vector<uint64_t>().swap(d->hashes);
}

bool mi_dups_parsed(bulk_info* b, const char* ndn) {
  Dups* d = dups(b, false);
  return d && !d->twice.empty() && d->twice.count(hashOf(ndn)) && d->parsed.count(ndn);
}

void mi_dups_mark(bulk_info* b, const char* ndn) {
  Dups* d = dups(b, false);
  if (d && !d->twice.empty() && d->twice.count(hashOf(ndn))) d->parsed.insert(ndn);
}

void mi_dups_free(bulk_info* b) {
  delete static_cast<Dups*>(b->dn_dups);
  b->dn_dups = nullptr;
}
