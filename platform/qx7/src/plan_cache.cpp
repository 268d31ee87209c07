/*
 * plan_cache.cpp - the translation cache and the statements a connection
 * keeps prepared (see plan_cache.h).
 */
#include "platform/qx7/src/plan_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace qx7 {

// Keeps translated plans for the whole process and prepared statements for a connection. Both
// caches pair a list in order of use with a hash index whose keys are views into text owned by the
// list's entries, so an index entry must go before its text does. Plans are guarded by a lock in
// each shard, while StatementCache takes none itself. A process-wide counter of schema changes
// lets find refuse statements prepared under an earlier count.
PlanCache::PlanCache(size_t shards, size_t perShard, size_t maxText)
    : shards_(shards ? shards : 1), perShard_(perShard ? perShard : 1), maxText_(maxText) {}

std::shared_ptr<const Plan> PlanCache::get(const std::string& text, bool noscan) {
  if (text.size() > maxText_) return std::make_shared<const Plan>(translate(text, noscan));
  const std::string_view key(text);
  const size_t h = std::hash<std::string_view>{}(key);
  // The option alters the hash, so both translations of one text need not share a shard; if they
  // do, the separate indexes keep them apart.
  Shard& sh = shards_[(h ^ (noscan ? 0x9e3779b9u : 0u)) % shards_.size()];
  auto& index = sh.index[noscan ? 1 : 0];
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    auto it = index.find(key);
    if (it != index.end()) {
      // Splicing relinks the node without copying it, so the iterator and the text view in the
      // index stay valid.
      sh.order.splice(sh.order.begin(), sh.order, it->second);
      return it->second->plan;
    }
  }
  // Translated outside the lock: another thread may translate the same
  // text meanwhile; the first to finish is kept, both results are equal.
  auto plan = std::make_shared<const Plan>(translate(text, noscan));
  std::lock_guard<std::mutex> lock(sh.mu);
  auto it = index.find(key);
  if (it != index.end()) {
    sh.order.splice(sh.order.begin(), sh.order, it->second);
    return it->second->plan;
  }
  sh.order.push_front(Node{text, noscan, plan});
  // The key must view the node's own text, since the caller's string may be gone after the call.
  index.emplace(std::string_view(sh.order.front().text), sh.order.begin());
  while (sh.order.size() > perShard_) {
    Node& last = sh.order.back();
    sh.index[last.noscan ? 1 : 0].erase(std::string_view(last.text));
    sh.order.pop_back();
  }
  return plan;
}

size_t PlanCache::size() const {
  size_t n = 0;
  for (const Shard& sh : shards_) {
    // Shards are locked one after another, so the sum is no snapshot while other threads add
    // plans.
    std::lock_guard<std::mutex> lock(sh.mu);
    n += sh.order.size();
  }
  return n;
}

bool statementCacheOn() {
  // The environment is read once, at the first call; later changes to it have no effect.
  static const bool on = [] {
    const char* v = getenv("QX7_STMT_CACHE");
    return !(v && strcmp(v, "off") == 0);
  }();
  return on;
}

std::shared_ptr<const Plan> translateCached(const std::string& text, bool noscan) {
  // 16 shards of 256: far more texts than the callers have, few enough
  // to stay small; texts over 16 KiB carry their values.
  static PlanCache* cache = new PlanCache(16, 256, 16384);  // lives for the process
  if (!statementCacheOn()) return std::make_shared<const Plan>(translate(text, noscan));
  return cache->get(text, noscan);
}

namespace {
std::atomic<uint64_t> g_schemaEpoch{0};
}

uint64_t schemaEpoch() { return g_schemaEpoch.load(std::memory_order_acquire); }
void noteSchemaChange() { g_schemaEpoch.fetch_add(1, std::memory_order_acq_rel); }

std::shared_ptr<ServerStatement> StatementCache::find(const std::string& sql, uint64_t epoch,
                                                      std::vector<std::string>& deallocate) {
  auto it = index_.find(std::string_view(sql));
  if (it == index_.end()) return nullptr;
  // Any difference counts: a statement stamped 3 is let go when epoch is 4, and the null result is
  // the same as for a text never kept.
  if ((*it->second)->schemaEpoch != epoch) {
    evict(it->second, deallocate);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, it->second);
  return *it->second;
}

void StatementCache::keep(const std::shared_ptr<ServerStatement>& st, std::vector<std::string>& deallocate) {
  // With no capacity, or when another statement has this text, st stays out of the cache and its
  // kept flag is untouched.
  if (capacity_ == 0 || index_.count(std::string_view(st->sql))) return;
  order_.push_front(st);
  st->kept = true;
  index_.emplace(std::string_view(st->sql), order_.begin());
  while (order_.size() > capacity_) evict(std::prev(order_.end()), deallocate);
}

void StatementCache::drop(const std::shared_ptr<ServerStatement>& st, std::vector<std::string>& deallocate) {
  auto it = index_.find(std::string_view(st->sql));
  // Compares the objects, not just the text, so a different statement kept under the same SQL is
  // not evicted in place of st.
  if (it == index_.end() || *it->second != st) return;
  evict(it->second, deallocate);
}

void StatementCache::evict(std::list<std::shared_ptr<ServerStatement>>::iterator it,
                           std::vector<std::string>& deallocate) {
  // This copy keeps the statement alive after the list lets go, as its text and name are still
  // read below.
  std::shared_ptr<ServerStatement> st = *it;
  index_.erase(std::string_view(st->sql));
  order_.erase(it);
  st->kept = false;
  // Here `st` is the last reference unless a handle holds one too.
  if (st.use_count() == 1) deallocate.push_back(st->name);
}

void StatementCache::forgetAll() {
  // Handles may still share these statements, so the flag is cleared; no names are queued for
  // deallocation.
  for (auto& st : order_) st->kept = false;
  index_.clear();
  order_.clear();
}

}  // namespace qx7
