// The attribute records of the loaded schema, looked up by any of their
// names or their OID (case-insensitive).
#include <string.h>
#include <strings.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/host/src/attrinfo.h"

namespace srvutil {

namespace {
// Every request looks names up, on every worker: a hash of the names
// folded to lower case, looked up without a copy of the name, under a
// lock the readers share.
unsigned char fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}
struct CaseHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    size_t h = 1469598103934665603ULL;
    for (char c : s) h = (h ^ fold(c)) * 1099511628211ULL;
    return h;
  }
};
struct CaseEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (fold(a[i]) != fold(b[i])) return false;
    return true;
  }
};
using ByName = std::unordered_map<std::string, asyntaxinfo*, CaseHash, CaseEqual>;
std::shared_mutex g_mutex;
ByName g_byName;
bool g_loaded = false;
std::atomic<unsigned long> g_generation{0};

asyntaxinfo* find(std::string_view name) {
  auto it = g_byName.find(name);
  return it == g_byName.end() ? nullptr : it->second;
}

asyntaxinfo* lookUp(const char* type) {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  if (asyntaxinfo* info = find(type)) return info;
  // While language tags are on, "cn;lang-en" is a description of cn.
  const char* semi = strchr(type, ';');
  if (!semi || !get_g_language_tags_enabled() || !onlyLanguageTags(type)) return nullptr;
  return find(std::string_view(type, static_cast<size_t>(semi - type)));
}

// A worker looks the same few names up for every entry it parses or
// checks: what it found last is kept per thread while the schema's
// generation holds, so that those look-ups take no lock the workers share
// (the lock's counter, written by every reader, went from processor to
// processor). A name with options is looked up every time: the meaning of
// a language tag follows a setting the generation does not count.
struct Memo {
  struct Slot {
    std::string name;
    asyntaxinfo* info = nullptr;
    bool used = false;
  };
  unsigned long generation = ~0UL;
  Slot slots[64];
};
thread_local Memo t_memo;
}  // namespace

asyntaxinfo* attrInfo(const char* type) {
  if (!type) return nullptr;
  if (strchr(type, ';')) return lookUp(type);
  // Read before the look-up: what is kept is never newer than its mark.
  const unsigned long generation = g_generation.load(std::memory_order_acquire);
  Memo& m = t_memo;
  if (m.generation != generation) {
    for (Memo::Slot& s : m.slots) s.used = false;
    m.generation = generation;
  }
  Memo::Slot& slot = m.slots[CaseHash{}(type) % (sizeof m.slots / sizeof m.slots[0])];
  if (slot.used && slot.name == type) return slot.info;
  asyntaxinfo* info = lookUp(type);
  try {
    slot.name = type;
    slot.info = info;
    slot.used = true;
  } catch (const std::bad_alloc&) {
    slot.used = false;
  }
  return info;
}

unsigned long attrInfoGeneration() { return g_generation.load(std::memory_order_acquire); }

bool schemaLoaded() {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  return g_loaded;
}

void registerAttrInfo(asyntaxinfo* info) {
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  g_loaded = true;
  if (info->asi_names)
    for (char** n = info->asi_names; *n; ++n) g_byName[*n] = info;
  if (info->asi_oid) g_byName[info->asi_oid] = info;
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void replaceAttrInfo(const std::vector<asyntaxinfo*>& records) {
  ByName fresh;
  for (asyntaxinfo* info : records) {
    for (char** n = info->asi_names; n && *n; ++n) fresh[*n] = info;
    if (info->asi_oid) fresh[info->asi_oid] = info;
  }
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  g_byName.swap(fresh);
  g_loaded = !records.empty();
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void clearAttrInfo(void (*freefn)(asyntaxinfo*)) {
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  std::map<asyntaxinfo*, bool> seen;
  for (auto& kv : g_byName) seen[kv.second] = true;
  g_byName.clear();
  g_loaded = false;
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  if (freefn)
    for (auto& kv : seen) freefn(kv.first);
}

}  // namespace srvutil
